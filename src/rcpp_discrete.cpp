// Routines of the discrete (plug-in) measures, of SURD on discrete data and
// of the discretisation methods.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "convert.h"
#include "discretize.h"
#include "infotheo.h"
#include "rcpp_surd.h"
#include "surd.h"
#include "transferentropy.h"

using lumora::IndexList;
using lumora::convert::abs_count;
using lumora::convert::index_r2std;

// Each measure routine has an extended form, <name>Ext, that also takes the
// number of workers coding the columns and, besides a matrix, a list of
// columns (a data frame, read in place); the R functions call it, and the
// plain routine is its extended form on a matrix with one worker.
//
// The discrete routines code only the columns they use, each on its own and
// into 32-bit codes read in place (convert::pat_r2view); the counts, and so
// the values, are those of the shared codebook of pat_r2std.
namespace {

// Codes the columns of every role, after the roles are checked.
lumora::convert::ColumnCodes codeRoles(SEXP mat, std::initializer_list<const IndexList*> roles,
                                       int threads) {
  IndexList used;
  for (const auto* r : roles) used.insert(used.end(), r->begin(), r->end());
  return lumora::convert::pat_r2view(mat, used, abs_count(threads));
}

// SURD on the columns `used` (0-based: the target, then the agents) of a
// matrix that passed pat_columns, the target `lag` rows ahead of the
// agents. The columns are coded in place and the lag is an offset into the
// target's codes, so nothing is copied: coding a whole column instead of
// its lagged rows shifts or spaces its codes but keeps their order, so the
// joint table, and with it every value, is the one of a lagged copy.
Rcpp::List surdOfColumns(SEXP data, const IndexList& used, std::size_t lag, int max_order,
                         int threads, double base, bool normalize) {
  const auto codes = lumora::convert::pat_r2view(data, used, abs_count(threads));
  const auto& all = codes.view;
  lumora::infotheo::CodeView view;
  view.rows = all.rows - lag;
  for (std::size_t j = 0; j < used.size(); ++j) {
    const std::size_t c = used[j];
    view.cols.push_back(all.cols[c] + (j == 0 ? lag : 0));
    if (!all.tops.empty()) view.tops.push_back(all.tops[c]);
    if (!all.shifts.empty()) view.shifts.push_back(all.shifts[c]);
    if (!all.lows.empty()) view.lows.push_back(all.lows[c]);
  }
  const auto res = lumora::surd::surd(view, abs_count(max_order), abs_count(threads),
                                      std::fabs(base), normalize);
  return lumora::surdr::surdList(res);
}

}  // namespace

namespace {

// Plug-in entropy of n coded values: fewer than 64 go the hashed way of
// infotheo::entropy; from 64 on the codes (at most as many as the values)
// are counted as the coding hands them out, `fill` adding them to a tally.
template <typename Codes, typename Fill>
double pluginEntropy(R_xlen_t n, const Codes& codes, const Fill& fill, double base, bool na_rm) {
  if (n < 64) return lumora::infotheo::entropy(codes(), std::fabs(base), na_rm);
  lumora::infotheo::CodeTally tally(na_rm);
  fill(tally);
  return tally.entropy(std::fabs(base));
}

// The result of an extended routine: the value, with the attribute
// "measured" listing the columns (1-based) whose coding found them to look
// like measurements rather than classes, so that the R functions can say so
// without another pass over the data.
Rcpp::NumericVector flagged(double value, const std::vector<char>& measured) {
  Rcpp::NumericVector out(1, value);
  std::vector<int> cols;
  for (std::size_t c = 0; c < measured.size(); ++c)
    if (measured[c]) cols.push_back(static_cast<int>(c) + 1);
  if (!cols.empty()) out.attr("measured") = Rcpp::IntegerVector(cols.begin(), cols.end());
  return out;
}

Rcpp::NumericVector flagged(double value) {
  return flagged(value, {});
}

}  // namespace

// [[Rcpp::export(rng = false)]]
double RcppDiscEntropy(SEXP vec, double base, bool na_rm) {
  return pluginEntropy(
      Rf_xlength(vec), [&] { return lumora::convert::vec_r2std(vec); },
      [&](lumora::infotheo::CodeTally& t) { lumora::convert::vec_r2tally(vec, t); }, base, na_rm);
}

// The entropy of column `col` (1-based) of a matrix or of a list of columns
// (a data frame's, read in place), as RcppDiscEntropy gives it for that
// column alone.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppDiscEntropyExt(SEXP data, int col, double base, bool na_rm) {
  const auto ncol = lumora::convert::pat_columns(data, true);
  if (col < 1 || static_cast<std::size_t>(col) > ncol)
    Rcpp::stop("Column index %d out of bounds [1, %d]", col, static_cast<int>(ncol));
  const std::size_t c = static_cast<std::size_t>(col - 1);
  const R_xlen_t n = TYPEOF(data) == VECSXP ? Rf_xlength(VECTOR_ELT(data, c)) : Rf_nrows(data);
  bool measured = false;
  const double h = pluginEntropy(
      n, [&] { return lumora::convert::col_r2std(data, c, measured); },
      [&](lumora::infotheo::CodeTally& t) { measured = lumora::convert::col_r2tally(data, c, t); },
      base, na_rm);
  std::vector<char> m(c + 1, 0);
  m[c] = measured;
  return flagged(h, m);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppDiscJEExt(SEXP mat, const Rcpp::IntegerVector& idx, double base, bool na_rm,
                                  int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto cols = index_r2std(idx, ncol, "Column");
  const auto codes = codeRoles(mat, {&cols}, threads);
  return flagged(lumora::infotheo::je(codes.view, cols, std::fabs(base), na_rm), codes.measured);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscJE(SEXP mat, const Rcpp::IntegerVector& idx, double base, bool na_rm) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscJEExt(mat, idx, base, na_rm, 1)[0];
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppDiscCEExt(SEXP mat, const Rcpp::IntegerVector& target,
                                  const Rcpp::IntegerVector& conds, double base, bool na_rm,
                                  int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  const auto c = index_r2std(conds, ncol, "Conds");
  const auto codes = codeRoles(mat, {&t, &c}, threads);
  return flagged(lumora::infotheo::ce(codes.view, t, c, std::fabs(base), na_rm), codes.measured);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCE(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& conds,
                  double base, bool na_rm) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscCEExt(mat, target, conds, base, na_rm, 1)[0];
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppDiscMIExt(SEXP mat, const Rcpp::IntegerVector& target,
                                  const Rcpp::IntegerVector& interact, double base, bool na_rm,
                                  bool normalize, int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  if (!t.empty() && interact.size() == 0) throw std::invalid_argument("interact cannot be empty");
  const auto i = index_r2std(interact, ncol, "Interact");
  if (t.empty()) return flagged(std::numeric_limits<double>::quiet_NaN());
  const auto codes = codeRoles(mat, {&t, &i}, threads);
  return flagged(lumora::infotheo::mi(codes.view, t, i, std::fabs(base), na_rm, normalize),
                 codes.measured);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscMI(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                  double base, bool na_rm, bool normalize) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscMIExt(mat, target, interact, base, na_rm, normalize, 1)[0];
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppDiscCMIExt(SEXP mat, const Rcpp::IntegerVector& target,
                                   const Rcpp::IntegerVector& interact,
                                   const Rcpp::IntegerVector& conds, double base, bool na_rm,
                                   bool normalize, int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  const auto i = index_r2std(interact, ncol, "Interact");
  const auto c = index_r2std(conds, ncol, "Conds");
  const auto codes = codeRoles(mat, {&t, &i, &c}, threads);
  return flagged(lumora::infotheo::cmi(codes.view, t, i, c, std::fabs(base), na_rm, normalize),
                 codes.measured);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCMI(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                   const Rcpp::IntegerVector& conds, double base, bool na_rm, bool normalize) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscCMIExt(mat, target, interact, conds, base, na_rm, normalize, 1)[0];
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppDiscTEExt(SEXP mat, const Rcpp::IntegerVector& target,
                                  const Rcpp::IntegerVector& interact, int target_lag,
                                  int interact_lag, double base, bool na_rm, bool normalize,
                                  bool single_lag, int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  const auto i = index_r2std(interact, ncol, "Interact");
  const auto codes = codeRoles(mat, {&t, &i}, threads);
  return flagged(lumora::transferentropy::transferEntropy(codes.view, t, i, abs_count(target_lag),
                                                          abs_count(interact_lag), std::fabs(base),
                                                          na_rm, normalize, single_lag),
                 codes.measured);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscTE(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                  int target_lag, int interact_lag, double base, bool na_rm, bool normalize,
                  bool single_lag) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscTEExt(mat, target, interact, target_lag, interact_lag, base, na_rm, normalize,
                       single_lag, 1)[0];
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppDiscSURD(SEXP data, int max_order, int threads, double base, bool normalize) {
  IndexList all(lumora::convert::pat_columns(data));
  for (std::size_t j = 0; j < all.size(); ++j) all[j] = j;
  return surdOfColumns(data, all, 0, max_order, threads, base, normalize);
}

// SURD on the columns `cols` (1-based: the target, then the agents) of an
// integer, double or character matrix, the target `lag` rows ahead of the
// agents, without a lagged copy (see surdOfColumns).
// [[Rcpp::export(rng = false)]]
Rcpp::List RcppDiscSURDLagged(SEXP data, const Rcpp::IntegerVector& cols, int lag, int max_order,
                              int threads, double base, bool normalize) {
  const auto ncol = lumora::convert::pat_columns(data);
  const std::size_t nrow = static_cast<std::size_t>(Rf_nrows(data));
  if (lag < 0 || (lag > 0 && static_cast<std::size_t>(lag) >= nrow))
    Rcpp::stop("lag must be below the number of rows");
  const auto used = index_r2std(cols, ncol, "Column");
  if (used.empty()) Rcpp::stop("cols must name the target");
  return surdOfColumns(data, used, static_cast<std::size_t>(lag), max_order, threads, base,
                       normalize);
}

namespace {

lumora::infotheo::Estimator estimatorOf(const std::string& name) {
  using lumora::infotheo::Estimator;
  if (name == "emp") return Estimator::emp;
  if (name == "mm") return Estimator::mm;
  if (name == "shrink") return Estimator::shrink;
  if (name == "sg") return Estimator::sg;
  Rcpp::stop("Unknown estimator: %s", name.c_str());
}

}  // namespace

// The plug-in measures with each entropy estimated by `estimator` ("emp",
// "mm", "shrink" or "sg") from the counts of its joint states. `measure`
// names the quantity: "je" H(target), "ce" H(target | conds), "mi"
// I(target; interact), "cmi" I(target; interact | conds), "te" the
// transfer entropy from interact to target with the two lags. Roles a
// measure does not use are ignored.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppDiscEstimate(SEXP mat, const std::string& measure,
                                     const Rcpp::IntegerVector& target,
                                     const Rcpp::IntegerVector& interact,
                                     const Rcpp::IntegerVector& conds, int target_lag,
                                     int interact_lag, double base, bool na_rm, bool normalize,
                                     bool single_lag, const std::string& estimator,
                                     int threads = 1) {
  const auto est = estimatorOf(estimator);
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const double b = std::fabs(base);
  if (measure == "je") {
    const auto cols = index_r2std(target, ncol, "Column");
    const auto codes = codeRoles(mat, {&cols}, threads);
    return flagged(lumora::infotheo::je(codes.view, cols, b, na_rm, est), codes.measured);
  }
  const auto t = index_r2std(target, ncol, "Target");
  if (measure == "ce") {
    const auto c = index_r2std(conds, ncol, "Conds");
    const auto codes = codeRoles(mat, {&t, &c}, threads);
    return flagged(lumora::infotheo::ce(codes.view, t, c, b, na_rm, est), codes.measured);
  }
  if (measure == "mi" && !t.empty() && interact.size() == 0)
    throw std::invalid_argument("interact cannot be empty");
  const auto i = index_r2std(interact, ncol, "Interact");
  if (measure == "mi") {
    if (t.empty()) return flagged(std::numeric_limits<double>::quiet_NaN());
    const auto codes = codeRoles(mat, {&t, &i}, threads);
    return flagged(lumora::infotheo::mi(codes.view, t, i, b, na_rm, normalize, est),
                   codes.measured);
  }
  if (measure == "cmi") {
    const auto c = index_r2std(conds, ncol, "Conds");
    const auto codes = codeRoles(mat, {&t, &i, &c}, threads);
    return flagged(lumora::infotheo::cmi(codes.view, t, i, c, b, na_rm, normalize, est),
                   codes.measured);
  }
  if (measure == "te") {
    const auto codes = codeRoles(mat, {&t, &i}, threads);
    return flagged(lumora::transferentropy::transferEntropy(codes.view, t, i, abs_count(target_lag),
                                                            abs_count(interact_lag), b, na_rm,
                                                            normalize, single_lag, est),
                   codes.measured);
  }
  Rcpp::stop("Unknown measure: %s", measure.c_str());
}

namespace {

// Column `col1` (1-based) of a matrix or a list of columns, as the vector
// that holds it, the offset of its first value there and its length; an
// index outside the columns is an error.
struct ColumnSlice {
  SEXP vec;
  R_xlen_t start, len;
  bool classed;  // a classed column of a list: factor, date, ...
};

ColumnSlice columnSlice(SEXP data, int col1) {
  const bool list = TYPEOF(data) == VECSXP;
  const R_xlen_t ncol = list ? Rf_xlength(data) : Rf_ncols(data);
  if (col1 == NA_INTEGER || col1 < 1 || col1 > ncol)
    Rcpp::stop("Column index %d out of bounds [1, %d]", col1, static_cast<int>(ncol));
  const R_xlen_t c = col1 - 1;
  if (list) {
    SEXP vec = VECTOR_ELT(data, c);
    return {vec, 0, Rf_xlength(vec), OBJECT(vec) != 0};
  }
  const R_xlen_t nrow = Rf_nrows(data);
  return {data, c * nrow, nrow, false};
}

}  // namespace

// Which of the columns `cols` (1-based) of a matrix, a list of columns or a
// plain vector (one column) look like measurements rather than classes, by
// convert::looks_measured (a classed vector, such as dates, never does),
// for callers that do not code the columns themselves. The count of
// distinct values stops as soon as the repeats rule the column out, so a
// column of classes costs one pass or less.
// [[Rcpp::export(rng = false)]]
Rcpp::LogicalVector RcppLooksContinuous(SEXP data, const Rcpp::IntegerVector& cols) {
  Rcpp::LogicalVector out(cols.size());
  for (R_xlen_t j = 0; j < cols.size(); ++j) {
    const ColumnSlice col = columnSlice(data, cols[j]);
    if (TYPEOF(col.vec) != REALSXP || col.classed) continue;
    const double* v = REAL(col.vec) + col.start;
    const R_xlen_t len = col.len;
    // Values counted and fractions found in one branch-free pass: a finite
    // magnitude below 2^52 is whole exactly when adding and taking away 2^52
    // (which rounds it to a whole number) leaves it as it is; from 2^52 on
    // every double is whole. NaN fails both comparisons.
    constexpr double two52 = 4503599627370496.0;
    R_xlen_t n = 0, fractions = 0;
    for (R_xlen_t i = 0; i < len; ++i) {
      const double a = std::fabs(v[i]);
      n += a == a;
      fractions += (a < two52) & ((a + two52) - two52 != a);
    }
    if (n < 10 || fractions == 0) continue;
    std::unordered_set<double> seen;
    seen.reserve(static_cast<std::size_t>(n));
    const auto present = static_cast<std::size_t>(n);
    std::size_t repeats = 0;
    for (R_xlen_t i = 0;
         i < len && lumora::convert::looks_measured(present, present - repeats, true); ++i) {
      if (std::isnan(v[i])) continue;
      if (!seen.insert(v[i] + 0.0).second) ++repeats;  // -0 and +0 are one value
    }
    out[j] = lumora::convert::looks_measured(present, present - repeats, true);
  }
  return out;
}

namespace {

// Whether the values v[0 .. n - 1] (NaN or NA left out) hold more than
// `max_classes` distinct values, or a value that is not a whole finite
// number. Whole numbers within a range of `max_classes` are classes after
// one pass over their extremes; otherwise the distinct values are counted
// in a small table, stopping at one too many. A fraction usually shows in
// the first values, which are looked at first.
template <typename T>
bool holdsNumbers(const T* v, R_xlen_t n, int max_classes) {
  auto missing = [](T x) {
    if constexpr (std::is_same<T, int>::value) return x == NA_INTEGER;
    else return std::isnan(x);
  };
  auto whole = [](T x) {
    if constexpr (std::is_same<T, int>::value) return true;
    else return std::isfinite(x) && x == std::trunc(x);
  };
  for (R_xlen_t i = 0; i < std::min<R_xlen_t>(n, 64); ++i)
    if (!missing(v[i]) && !whole(v[i])) return true;
  // Extremes and fractions in one pass without branches: NA (the smallest
  // int) and NaN drop out of the comparisons; a finite magnitude below 2^52
  // is whole exactly when adding and taking away 2^52 leaves it as it is,
  // and an infinite value counts as a fraction.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  bool fraction = false;
  if constexpr (std::is_same<T, int>::value) {
    int ilo = std::numeric_limits<int>::max(), ihi = std::numeric_limits<int>::min();
    for (R_xlen_t i = 0; i < n; ++i) {
      const int x = v[i];
      ilo = std::min(ilo, x == NA_INTEGER ? std::numeric_limits<int>::max() : x);
      ihi = std::max(ihi, x);
    }
    if (ihi != NA_INTEGER) {
      lo = ilo;
      hi = ihi;
    }
  } else {
    constexpr double two52 = 4503599627370496.0;
    constexpr double inf = std::numeric_limits<double>::infinity();
    R_xlen_t fractions = 0;
    for (R_xlen_t i = 0; i < n; ++i) {
      const double x = v[i];
      const double a = std::fabs(x);
      fractions += ((a < two52) & ((a + two52) - two52 != a)) | (a == inf);
      lo = x < lo ? x : lo;
      hi = x > hi ? x : hi;
    }
    fraction = fractions > 0;
  }
  if (fraction) return true;
  if (!(hi >= lo) || hi - lo < max_classes) return false;  // none present, or few
  std::vector<double> seen;
  seen.reserve(static_cast<std::size_t>(max_classes) + 1);
  double last = std::numeric_limits<double>::quiet_NaN();
  for (R_xlen_t i = 0; i < n; ++i) {
    if (missing(v[i])) continue;
    const double x = static_cast<double>(v[i]) + 0.0;  // -0 and +0 are one value
    if (x == last) continue;
    last = x;
    if (std::find(seen.begin(), seen.end(), x) != seen.end()) continue;
    if (seen.size() == static_cast<std::size_t>(max_classes)) return true;
    seen.push_back(x);
  }
  return false;
}

}  // namespace

// Which of the columns `cols` (1-based) of a matrix or a list of columns hold
// numbers rather than classes, for the estimator chosen from the data:
// strings, logical values and classed columns (factors, dates) are classes;
// numbers are classes when every value present is whole and there are at
// most `max_classes` distinct ones (holdsNumbers).
// [[Rcpp::export(rng = false)]]
Rcpp::LogicalVector RcppColumnKinds(SEXP data, const Rcpp::IntegerVector& cols,
                                    int max_classes) {
  Rcpp::LogicalVector out(cols.size());
  for (R_xlen_t j = 0; j < cols.size(); ++j) {
    const ColumnSlice col = columnSlice(data, cols[j]);
    const int type = TYPEOF(col.vec);
    if (type != REALSXP && type != INTSXP) continue;  // strings, logical values
    if (col.classed) continue;                        // factors, dates and other classes
    out[j] = type == INTSXP ? holdsNumbers(INTEGER(col.vec) + col.start, col.len, max_classes)
                            : holdsNumbers(REAL(col.vec) + col.start, col.len, max_classes);
  }
  return out;
}

// Discretisation methods.

namespace {

// The method names RcppDisc accepts; built on first use and kept.
const std::unordered_set<std::string>& methodNames() {
  static const std::unordered_set<std::string> names = {"sd",       "equal",    "geometric",
                                                        "quantile", "manual",   "natural",
                                                        "jenks",    "headtail", "headtails"};
  return names;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::IntegerVector RcppDisc(const Rcpp::NumericVector& x, int n, const std::string& method,
                             int large_n, double sample_frac, int seed, double thr, int max_iter,
                             Rcpp::Nullable<Rcpp::NumericVector> breakpoints, bool right) {
  const std::vector<double> xs(x.begin(), x.end());
  std::vector<double> bs;
  if (breakpoints.isNotNull()) {
    const Rcpp::NumericVector b(breakpoints.get());
    bs.assign(b.begin(), b.end());
  }
  if (methodNames().count(method) == 0) {
    Rcpp::stop(
        "Unknown discretization method. Available methods are: sd, equal, geometric, quantile, "
        "manual, natural (or jenks) and headtail(s)");
  }
  lumora::discretize::Classes classes;
  try {
    classes =
        lumora::discretize::discretize(xs, method, abs_count(n), abs_count(large_n), sample_frac,
                                       abs_count(seed), thr, abs_count(max_iter), bs, right);
  } catch (const std::bad_alloc&) {
    Rcpp::stop("not enough memory to discretize %d values into %d classes by method \"%s\"",
               xs.size(), abs_count(n), method);
  }
  Rcpp::IntegerVector out(classes.size());
  for (std::size_t i = 0; i < classes.size(); ++i) out[i] = static_cast<int>(classes[i]);
  return out;
}
