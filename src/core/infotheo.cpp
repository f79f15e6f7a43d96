#include "infotheo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace lumora {
namespace infotheo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Converts an entropy in nats to `base`. A zero entropy is 0 in every base,
// so the base is only checked when there is something to divide.
double to_base(double h, double base) {
  if (h <= 0) return 0.0;
  if (!(base > 0) || std::fabs(base - 1.0) < 1e-12)
    throw std::invalid_argument("Log base must be positive and not equal to 1.");
  return h / std::log(base);
}

// Sorts row numbers of a row-major table of width m by their rows.
std::vector<std::size_t> sorted_rows(const std::vector<std::uint64_t>& table, std::size_t m) {
  const std::size_t n = m == 0 ? 0 : table.size() / m;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::uint64_t* t = table.data();
  std::sort(order.begin(), order.end(), [t, m](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(t + a * m, t + a * m + m, t + b * m, t + b * m + m);
  });
  return order;
}

bool same_row(const std::vector<std::uint64_t>& table, std::size_t m, std::size_t a,
              std::size_t b) {
  return std::equal(table.begin() + a * m, table.begin() + a * m + m, table.begin() + b * m);
}

IndexList concat(const IndexList& a, const IndexList& b) {
  IndexList out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

JointTable joint_table(const CodeMatrix& vars) {
  JointTable out;
  out.nvars = vars.size();
  if (vars.empty() || vars.front().empty()) return out;
  const std::size_t m = vars.size(), n = vars.front().size();
  std::vector<std::uint64_t> table(n * m);
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t j = 0; j < m; ++j) table[t * m + j] = vars[j][t];
  const auto order = sorted_rows(table, m);
  std::uint64_t count = 1;
  auto emit = [&](std::size_t row) {
    out.patterns.insert(out.patterns.end(), table.begin() + row * m, table.begin() + row * m + m);
    out.counts.push_back(count);
  };
  for (std::size_t k = 1; k < n; ++k) {
    if (same_row(table, m, order[k], order[k - 1])) {
      ++count;
    } else {
      emit(order[k - 1]);
      count = 1;
    }
  }
  emit(order[n - 1]);
  return out;
}

double countsEntropy(const std::vector<std::uint64_t>& counts, double base) {
  std::uint64_t n = 0;
  for (const auto c : counts) n += c;
  if (n == 0) return kNaN;
  const double total = static_cast<double>(n);
  double h = 0.0;
  for (const auto c : counts) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / total;
    h -= p * std::log(p);
  }
  return to_base(h, base);
}

double entropy(const std::vector<std::uint64_t>& codes, double base, bool na_rm) {
  if (codes.empty()) return kNaN;
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
  counts.reserve(static_cast<std::size_t>(1.3 * static_cast<double>(codes.size())));
  std::uint64_t n = 0;
  for (const auto c : codes) {
    if (na_rm && c == 0) continue;
    ++counts[c];
    ++n;
  }
  if (n == 0) return kNaN;
  std::vector<std::uint64_t> freq;
  freq.reserve(counts.size());
  for (const auto& kv : counts) freq.push_back(kv.second);
  return countsEntropy(freq, base);
}

double je(const CodeMatrix& vars, const IndexList& idx, double base, bool na_rm) {
  if (vars.empty() || idx.empty()) return kNaN;
  IndexList set;
  set.reserve(idx.size());
  for (const auto i : idx)
    if (i < vars.size()) set.push_back(i);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  if (set.empty()) return kNaN;

  const std::size_t m = set.size(), n = vars.front().size();
  std::vector<std::uint64_t> table;
  table.reserve(n * m);
  for (std::size_t t = 0; t < n; ++t) {
    if (na_rm &&
        std::any_of(set.begin(), set.end(), [&](std::uint64_t j) { return vars[j][t] == 0; }))
      continue;
    for (const auto j : set) table.push_back(vars[j][t]);
  }
  const std::size_t rows = table.size() / m;
  if (rows == 0) return kNaN;

  const auto order = sorted_rows(table, m);
  std::vector<std::uint64_t> runs{1};
  for (std::size_t k = 1; k < rows; ++k) {
    if (same_row(table, m, order[k], order[k - 1]))
      ++runs.back();
    else
      runs.push_back(1);
  }
  return countsEntropy(runs, base);
}

double ce(const CodeMatrix& vars, const IndexList& target, const IndexList& conds, double base,
          bool na_rm) {
  if (vars.empty() || target.empty()) return kNaN;
  if (conds.empty()) throw std::invalid_argument("conds cannot be empty");
  return je(vars, concat(conds, target), base, na_rm) - je(vars, conds, base, na_rm);
}

double cmi(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize) {
  if (vars.empty() || target.empty()) return kNaN;
  if (interact.empty() || conds.empty())
    throw std::invalid_argument("interact / conds cannot be empty");
  const double h_zt = je(vars, concat(conds, target), base, na_rm);
  const double h_zi = je(vars, concat(conds, interact), base, na_rm);
  const double h_z = je(vars, conds, base, na_rm);
  const double h_zti = je(vars, concat(concat(conds, target), interact), base, na_rm);
  const double value = ((h_zt + h_zi) - h_z) - h_zti;
  if (!normalize) return value;
  const double denom = ce(vars, concat(interact, target), conds, base, na_rm);
  return denom > 0 ? value / denom : value;
}

}  // namespace infotheo
}  // namespace lumora
