// SURD on continuous data: the columns and settings are read here, then
// lagged, classed and decomposed by the core.
#include "rcpp_surd.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "numericutils.h"
#include "parallel.h"
#include "surd.h"

using lumora::convert::abs_count;

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppSURD(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                    const Rcpp::IntegerVector& agent, int lag, int max_order, int threads,
                    double base, bool normalize, const Rcpp::IntegerVector& n,
                    const Rcpp::CharacterVector& method, Rcpp::Nullable<Rcpp::List> nb,
                    Rcpp::Nullable<int> nrow) {
  using lumora::surd::ClassSetting;
  using lumora::surd::Layout;
  const int ncol = mat.ncol();
  if (target.size() == 0) Rcpp::stop("Target indices should not be empty");
  const int t = target[0];
  if (t < 1 || t > ncol) Rcpp::stop("Target index %d out of bounds [1, %d]", t, ncol);
  const auto agents =
      lumora::convert::index_r2std(agent, static_cast<std::uint64_t>(ncol), "Agent");

  if (n.size() == 0) Rcpp::stop("n must hold at least one class count");
  if (method.size() == 0) Rcpp::stop("method must hold at least one method name");
  for (int k : n)
    if (k < 0) Rcpp::stop("Class counts in n must not be negative (got %d)", k);
  // Element 1 for the target; the agent at position i takes element
  // 2 + (i mod (L - 1)), or element 1 when there is only one.
  auto setting = [&](R_xlen_t pos) {
    const R_xlen_t in = n.size() >= 2 ? 1 + pos % (n.size() - 1) : 0;
    const R_xlen_t im = method.size() >= 2 ? 1 + pos % (method.size() - 1) : 0;
    return ClassSetting{static_cast<std::uint64_t>(n[in]), Rcpp::as<std::string>(method[im])};
  };
  const ClassSetting target_setting{static_cast<std::uint64_t>(n[0]),
                                    Rcpp::as<std::string>(method[0])};

  // Agents in ascending column order; a repeated column keeps the settings
  // of its first listing.
  std::vector<std::pair<std::uint64_t, R_xlen_t>> listed;
  for (std::size_t i = 0; i < agents.size(); ++i)
    listed.emplace_back(agents[i], static_cast<R_xlen_t>(i));
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  listed.erase(std::unique(listed.begin(), listed.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               listed.end());
  if (listed.empty()) Rcpp::stop("Agent indices should not be empty");

  // Columns are read in place through pointers taken here: the workers
  // must not call into R.
  std::vector<const double*> columns;
  std::vector<ClassSetting> settings;
  for (const auto& a : listed) {
    columns.push_back(&mat(0, static_cast<int>(a.first)));
    settings.push_back(setting(a.second));
  }
  Layout layout;
  if (nb.isNotNull()) {
    layout.kind = Layout::Kind::kLattice;
    // Read when the core asks, after the target is classed, on this thread.
    layout.units = [&nb] {
      SEXP obj = nb.get();
      if (!Rf_isNewList(obj)) obj = Rcpp::Function("as.list")(obj);
      return lumora::convert::nb2std(Rcpp::List(obj));
    };
  } else if (nrow.isNotNull()) {
    layout.kind = Layout::Kind::kGrid;
    layout.nrow = abs_count(Rcpp::as<int>(nrow.get()));
  }
  const auto res = lumora::surd::surdOfSeries(
      &mat(0, t - 1), columns, static_cast<std::size_t>(mat.nrow()), target_setting, settings,
      layout, abs_count(lag), abs_count(max_order), abs_count(threads), std::fabs(base), normalize);
  return lumora::surdr::surdList(res);
}

// Whether any of the columns `cols` (1-based) of a double matrix holds a
// missing value (NA or NaN), read in blocks of rows on `threads` workers:
// the check that lets surd() read a complete matrix in place, without a
// serial pass over all of it.
// [[Rcpp::export(rng = false)]]
bool RcppAnyMissing(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& cols, int threads) {
  const auto used =
      lumora::convert::index_r2std(cols, static_cast<std::uint64_t>(mat.ncol()), "Column");
  const std::size_t rows = static_cast<std::size_t>(mat.nrow());
  if (rows == 0 || used.empty()) return false;
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  const std::size_t blocks = (rows + kBlock - 1) / kBlock;
  const double* data = &mat[0];
  std::vector<char> found(used.size() * blocks, 0);
  lumora::parallel::parallelFor(found.size(), abs_count(threads), [&](std::size_t item) {
    const std::size_t c = item / blocks, b = item % blocks;
    const double* v = data + used[c] * rows;
    const std::size_t end = std::min(rows, (b + 1) * kBlock);
    found[item] = static_cast<char>(lumora::numericutils::anyNaN(v + b * kBlock, end - b * kBlock));
  });
  return std::find(found.begin(), found.end(), 1) != found.end();
}

// The labels ("V1_V3") and agent names ("x, z") of the subsets of up to
// `max_order` of the agents named `agents`, by size, each size in the order
// of combn(): every subset of the size before, extended by each later agent
// in turn. Made here rather than by paste0() in R, so that Ctrl-C stops it
// at once also for millions of subsets; each string is its parent's string
// (already in the result) with one agent appended.
// [[Rcpp::export(rng = false)]]
Rcpp::List RcppSurdLabels(const Rcpp::CharacterVector& agents, int max_order) {
  const std::size_t a = static_cast<std::size_t>(agents.size());
  const std::size_t top =
      std::min<std::size_t>(a, static_cast<std::size_t>(std::max(0, max_order)));
  std::vector<std::string> agent(a);
  for (std::size_t i = 0; i < a; ++i) agent[i] = Rf_translateCharUTF8(agents[i]);
  // Subsets of each size: C(a, m) from C(a, m - 1).
  double total = 0, count = 1;
  for (std::size_t m = 1; m <= top; ++m) {
    count = count * static_cast<double>(a - m + 1) / static_cast<double>(m);
    total += count;
  }
  if (total > 2e9) Rcpp::stop("too many agent subsets to label");
  const auto n = static_cast<R_xlen_t>(std::llround(total));
  Rcpp::CharacterVector labels(n), names(n);
  Rcpp::IntegerVector size(n);
  std::vector<std::uint32_t> last(static_cast<std::size_t>(n));
  std::string label, name;
  R_xlen_t at = 0;
  auto put = [&](std::size_t m, std::size_t j) {
    if ((at & 0xFFFF) == 0) Rcpp::checkUserInterrupt();
    SET_STRING_ELT(labels, at,
                   Rf_mkCharLenCE(label.data(), static_cast<int>(label.size()), CE_UTF8));
    SET_STRING_ELT(names, at, Rf_mkCharLenCE(name.data(), static_cast<int>(name.size()), CE_UTF8));
    size[at] = static_cast<int>(m);
    last[static_cast<std::size_t>(at)] = static_cast<std::uint32_t>(j);
    ++at;
  };
  R_xlen_t from = 0, to = 0;  // the subsets of the size before
  if (top >= 1) {
    for (std::size_t i = 0; i < a; ++i) {
      label = "V" + std::to_string(i + 1);
      name = agent[i];
      put(1, i);
    }
    to = at;
  }
  for (std::size_t m = 2; m <= top; ++m) {
    for (R_xlen_t p = from; p < to; ++p) {
      SEXP pl = STRING_ELT(labels, p), pn = STRING_ELT(names, p);
      for (std::size_t j = last[static_cast<std::size_t>(p)] + 1; j < a; ++j) {
        label.assign(CHAR(pl), static_cast<std::size_t>(LENGTH(pl)));
        label += "_V" + std::to_string(j + 1);
        name.assign(CHAR(pn), static_cast<std::size_t>(LENGTH(pn)));
        name += ", " + agent[j];
        put(m, j);
      }
    }
    from = to;
    to = at;
  }
  return Rcpp::List::create(Rcpp::Named("label") = labels, Rcpp::Named("name") = names,
                            Rcpp::Named("size") = size);
}

// The positions (1-based) among the labels of RcppSurdLabels(a agents,
// max_order) of the labels `vars` ("V1_V3"), NA for a label that is not
// there; as match() gives them, but counted from the agent numbers (each
// size lists its subsets in lexicographic order), so no table of millions
// of strings is built, and Ctrl-C stops it.
// [[Rcpp::export(rng = false)]]
Rcpp::IntegerVector RcppSurdPositions(const Rcpp::CharacterVector& vars, int a, int max_order) {
  const int top = std::min(a, std::max(0, max_order));
  // binom[n][k] for n <= a; offset[m]: subsets of sizes below m.
  std::vector<std::vector<double>> binom(static_cast<std::size_t>(a) + 1);
  for (int n = 0; n <= a; ++n) {
    binom[n].assign(static_cast<std::size_t>(n) + 1, 1.0);
    for (int k = 1; k < n; ++k) binom[n][k] = binom[n - 1][k - 1] + binom[n - 1][k];
  }
  auto choose = [&](int n, int k) { return k < 0 || n < 0 || k > n ? 0.0 : binom[n][k]; };
  std::vector<double> offset(static_cast<std::size_t>(top) + 2, 0.0);
  for (int m = 1; m <= top; ++m) offset[m + 1] = offset[m] + choose(a, m);
  Rcpp::IntegerVector out(vars.size(), NA_INTEGER);
  std::vector<int> idx;
  for (R_xlen_t i = 0; i < vars.size(); ++i) {
    if ((i & 0xFFFF) == 0) Rcpp::checkUserInterrupt();
    if (vars[i] == NA_STRING) continue;
    // "V<n>" parts joined by "_", agent numbers strictly increasing in 1 .. a.
    const char* s = CHAR(vars[i]);
    idx.clear();
    bool ok = true;
    while (ok && *s) {
      if (*s != 'V' || s[1] < '1' || s[1] > '9') {
        ok = false;
        break;
      }
      ++s;
      long v = 0;
      while (*s >= '0' && *s <= '9' && v <= a) v = v * 10 + (*s++ - '0');
      if (v > a || (!idx.empty() && v <= idx.back())) ok = false;
      idx.push_back(static_cast<int>(v));
      if (*s == '_') {
        ++s;
        if (!*s) ok = false;
      } else if (*s) {
        ok = false;
      }
    }
    const int m = static_cast<int>(idx.size());
    if (!ok || m == 0 || m > top) continue;
    // Lexicographic rank of the combination among those of size m.
    double rank = 0;
    int prev = 0;
    for (int q = 0; q < m; ++q) {
      for (int j = prev + 1; j < idx[q]; ++j) rank += choose(a - j, m - q - 1);
      prev = idx[q];
    }
    out[i] = static_cast<int>(offset[m] + rank) + 1;
  }
  return out;
}
