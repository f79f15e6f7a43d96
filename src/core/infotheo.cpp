#include "infotheo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

IndexList concat(const IndexList& a, const IndexList& b) {
  IndexList out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Largest size of a dense count array for n rows: linear in n, so that the
// array costs no more to clear and to walk than the rows cost to read.
std::size_t denseLimit(std::size_t n) {
  return 2 * n + 4096;
}

// Product of the radixes, or SIZE_MAX once it passes `limit`.
std::size_t radixProduct(const std::vector<std::size_t>& radix, std::size_t limit) {
  std::size_t p = 1;
  for (const auto r : radix) {
    if (r != 0 && p > limit / r) return SIZE_MAX;
    p *= r;
  }
  return p;
}

// Ranks the codes of one column among its distinct values: digit[t] is the
// rank of the code of row rows[t], `values` the distinct codes ascending.
void rankColumn(const std::vector<std::uint64_t>& col, const std::vector<std::size_t>* rows,
                std::size_t n, std::vector<std::uint32_t>& digit,
                std::vector<std::uint64_t>& values) {
  auto code = [&](std::size_t t) { return col[rows ? (*rows)[t] : t]; };
  std::uint64_t top = 0;
  for (std::size_t t = 0; t < n; ++t) top = std::max(top, code(t));
  values.clear();
  digit.resize(n);
  if (top <= 4 * static_cast<std::uint64_t>(n) + 1024) {
    std::vector<std::uint32_t> rank(static_cast<std::size_t>(top) + 1, 0);
    for (std::size_t t = 0; t < n; ++t) rank[code(t)] = 1;
    std::uint32_t next = 0;
    for (std::size_t c = 0; c < rank.size(); ++c) {
      if (!rank[c]) continue;
      values.push_back(c);
      rank[c] = next++;
    }
    for (std::size_t t = 0; t < n; ++t) digit[t] = rank[code(t)];
    return;
  }
  // Codes far above the row count (possible only for codes made outside
  // the package's coding): rank through a sorted copy.
  for (std::size_t t = 0; t < n; ++t) values.push_back(code(t));
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (std::size_t t = 0; t < n; ++t)
    digit[t] = static_cast<std::uint32_t>(std::lower_bound(values.begin(), values.end(), code(t)) -
                                          values.begin());
}

// Distinct rows of the variables `set` (ascending, valid indices), in
// ascending lexicographic order, with their counts and one observation that
// shows each. With na_rm, rows with a 0 in a selected variable are left out.
//
// Rows are counted, never compared: when the product of the column ranges
// is at most linear in n, each row's mixed-radix number (first variable most
// significant, so number order is lexicographic order) indexes a dense
// count array. Otherwise the columns are folded in one at a time: the group
// of the columns so far and the next column's rank form a pair whose groups
// are found by a dense array or, when that would be too large, by two
// counting-sort passes; group numbers keep lexicographic order throughout.
struct RowGroups {
  std::vector<std::uint64_t> counts;
  std::vector<std::size_t> example;  // an observation of each group, when asked for
};

// Sorts observation numbers by their rows (kept for more rows than 32-bit
// group numbers hold).
RowGroups sortedGroups(const CodeMatrix& vars, const IndexList& set,
                       const std::vector<std::size_t>* rows, std::size_t n) {
  const std::size_t m = set.size();
  std::vector<std::uint64_t> table(n * m);
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t k = 0; k < m; ++k) table[t * m + k] = vars[set[k]][rows ? (*rows)[t] : t];
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::uint64_t* p = table.data();
  std::stable_sort(order.begin(), order.end(), [p, m](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(p + a * m, p + a * m + m, p + b * m, p + b * m + m);
  });
  RowGroups out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = order[i];
    if (i == 0 || !std::equal(p + t * m, p + t * m + m, p + order[i - 1] * m)) {
      out.counts.push_back(0);
      out.example.push_back(rows ? (*rows)[t] : t);
    }
    ++out.counts.back();
  }
  return out;
}

RowGroups groupRows(const CodeMatrix& vars, const IndexList& set, bool na_rm, bool want_examples) {
  RowGroups out;
  const std::size_t n_all = vars.empty() ? 0 : vars.front().size();
  const std::size_t m = set.size();
  if (m == 0 || n_all == 0) return out;

  // Observations taking part.
  std::vector<std::size_t> kept;
  const std::vector<std::size_t>* rows = nullptr;
  std::size_t n = n_all;
  if (na_rm) {
    bool any_missing = false;
    for (const auto j : set) {
      const auto& v = vars[j];
      if (std::find(v.begin(), v.end(), std::uint64_t{0}) != v.end()) {
        any_missing = true;
        break;
      }
    }
    if (any_missing) {
      kept.reserve(n_all);
      for (std::size_t t = 0; t < n_all; ++t) {
        bool ok = true;
        for (const auto j : set)
          if (vars[j][t] == 0) {
            ok = false;
            break;
          }
        if (ok) kept.push_back(t);
      }
      rows = &kept;
      n = kept.size();
      if (n == 0) return out;
    }
  }
  auto obs = [&](std::size_t t) { return rows ? (*rows)[t] : t; };
  if (n >= (std::size_t{1} << 32)) return sortedGroups(vars, set, rows, n);
  const std::size_t limit = denseLimit(n);

  // One pass over the codes as they are, when their ranges are small.
  std::vector<std::size_t> radix(m);
  for (std::size_t k = 0; k < m; ++k) {
    const auto& v = vars[set[k]];
    std::uint64_t top = 0;
    if (rows) {
      for (std::size_t t = 0; t < n; ++t) top = std::max(top, v[(*rows)[t]]);
    } else {
      for (const auto c : v) top = std::max(top, c);
    }
    radix[k] = top >= limit ? SIZE_MAX : static_cast<std::size_t>(top) + 1;
  }
  std::size_t cells = radixProduct(radix, limit);
  if (cells != SIZE_MAX) {
    std::vector<const std::uint64_t*> col(m);
    for (std::size_t k = 0; k < m; ++k) col[k] = vars[set[k]].data();
    std::vector<std::uint32_t> count(cells, 0);
    std::vector<std::size_t> first(want_examples ? cells : 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t t = obs(i);
      std::size_t index = col[0][t];
      for (std::size_t k = 1; k < m; ++k) index = index * radix[k] + col[k][t];
      if (count[index]++ == 0 && want_examples) first[index] = t;
    }
    for (std::size_t c = 0; c < cells; ++c) {
      if (!count[c]) continue;
      out.counts.push_back(count[c]);
      if (want_examples) out.example.push_back(first[c]);
    }
    return out;
  }

  // Fold the columns in one at a time.
  std::vector<std::uint32_t> group, digit, next_group(n);
  std::vector<std::uint64_t> values;
  rankColumn(vars[set[0]], rows, n, group, values);
  std::size_t n_groups = values.size();
  std::vector<std::size_t> order(n), spare(n), start;
  for (std::size_t k = 1; k < m; ++k) {
    rankColumn(vars[set[k]], rows, n, digit, values);
    const std::size_t r = values.size();
    std::uint32_t fresh = 0;
    if (n_groups <= limit / r) {
      std::vector<std::uint32_t> rank(n_groups * r, 0);
      for (std::size_t t = 0; t < n; ++t) rank[group[t] * r + digit[t]] = 1;
      for (auto& x : rank) {
        const std::uint32_t seen = x;
        x = fresh;
        fresh += seen;
      }
      for (std::size_t t = 0; t < n; ++t) next_group[t] = rank[group[t] * r + digit[t]];
    } else {
      // Stable counting sorts, next column first, then the group so far:
      // rows end up in lexicographic order of (group, digit).
      start.assign(r + 1, 0);
      for (std::size_t t = 0; t < n; ++t) ++start[digit[t] + 1];
      for (std::size_t c = 1; c <= r; ++c) start[c] += start[c - 1];
      for (std::size_t t = 0; t < n; ++t) spare[start[digit[t]]++] = t;
      start.assign(n_groups + 1, 0);
      for (std::size_t t = 0; t < n; ++t) ++start[group[t] + 1];
      for (std::size_t c = 1; c <= n_groups; ++c) start[c] += start[c - 1];
      for (std::size_t i = 0; i < n; ++i) order[start[group[spare[i]]]++] = spare[i];
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = order[i], p = i ? order[i - 1] : 0;
        if (i && (group[t] != group[p] || digit[t] != digit[p])) ++fresh;
        next_group[t] = fresh;
      }
      ++fresh;
    }
    group.swap(next_group);
    n_groups = fresh;
  }
  out.counts.assign(n_groups, 0);
  for (std::size_t t = 0; t < n; ++t) ++out.counts[group[t]];
  if (want_examples) {
    out.example.assign(n_groups, 0);
    for (std::size_t t = n; t-- > 0;) out.example[group[t]] = obs(t);
  }
  return out;
}

// The selected variables of `idx` that exist, ascending, without duplicates.
IndexList variableSet(const CodeMatrix& vars, const IndexList& idx) {
  IndexList set;
  set.reserve(idx.size());
  for (const auto i : idx)
    if (i < vars.size()) set.push_back(i);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

}  // namespace

JointTable joint_table(const CodeMatrix& vars) {
  JointTable out;
  out.nvars = vars.size();
  if (vars.empty() || vars.front().empty()) return out;
  const std::size_t m = vars.size();
  IndexList all(m);
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  auto groups = groupRows(vars, all, false, true);
  out.patterns.reserve(groups.counts.size() * m);
  for (const auto t : groups.example)
    for (std::size_t j = 0; j < m; ++j) out.patterns.push_back(vars[j][t]);
  out.counts = std::move(groups.counts);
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

namespace {

// Entropy by a hash map sized for 1.3 n entries, summed in the map's order:
// the form for codes far above their number.
double hashedEntropy(const std::vector<std::uint64_t>& codes, double base, bool na_rm) {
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

}  // namespace

double entropy(const std::vector<std::uint64_t>& codes, double base, bool na_rm) {
  if (codes.empty()) return kNaN;
  const std::size_t n = codes.size();
  const std::uint64_t top = *std::max_element(codes.begin(), codes.end());
  if (n < 64 || top > n) return hashedEntropy(codes, base, na_rm);
  // Codes up to n (as the package's coding makes them) are counted in a
  // dense array. The terms are summed from the code seen last for the first
  // time back to the code seen first, the order of the hash-map walk that
  // summed them before, so the value is unchanged to the last bit.
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(top) + 1, 0);
  std::vector<std::uint64_t> seen;
  std::uint64_t total = 0;
  for (const auto c : codes) {
    if (na_rm && c == 0) continue;
    if (counts[c]++ == 0) seen.push_back(c);
    ++total;
  }
  if (total == 0) return kNaN;
  std::vector<std::uint64_t> freq;
  freq.reserve(seen.size());
  for (std::size_t i = seen.size(); i-- > 0;) freq.push_back(counts[seen[i]]);
  return countsEntropy(freq, base);
}

double je(const CodeMatrix& vars, const IndexList& idx, double base, bool na_rm) {
  if (vars.empty() || idx.empty()) return kNaN;
  const IndexList set = variableSet(vars, idx);
  if (set.empty()) return kNaN;
  const auto groups = groupRows(vars, set, na_rm, false);
  if (groups.counts.empty()) return kNaN;
  return countsEntropy(groups.counts, base);
}

std::vector<std::uint64_t> rowCounts(const CodeMatrix& vars, const IndexList& idx, bool na_rm) {
  return groupRows(vars, variableSet(vars, idx), na_rm, false).counts;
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
