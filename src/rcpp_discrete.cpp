// Routines of the discrete (plug-in) measures, of SURD on discrete data and
// of the discretisation methods.
#include <Rcpp.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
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

// [[Rcpp::export(rng = false)]]
double RcppDiscEntropy(SEXP vec, double base, bool na_rm) {
  // From 64 values on, the codes (at most as many as the values) are
  // counted as the coding hands them out; fewer go the hashed way of
  // infotheo::entropy.
  if (Rf_xlength(vec) < 64) {
    const auto codes = lumora::convert::vec_r2std(vec);
    return lumora::infotheo::entropy(codes, std::fabs(base), na_rm);
  }
  lumora::infotheo::CodeTally tally(na_rm);
  lumora::convert::vec_r2tally(vec, tally);
  return tally.entropy(std::fabs(base));
}

// [[Rcpp::export(rng = false)]]
double RcppDiscJEExt(SEXP mat, const Rcpp::IntegerVector& idx, double base, bool na_rm,
                     int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto cols = index_r2std(idx, ncol, "Column");
  const auto codes = codeRoles(mat, {&cols}, threads);
  return lumora::infotheo::je(codes.view, cols, std::fabs(base), na_rm);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscJE(SEXP mat, const Rcpp::IntegerVector& idx, double base, bool na_rm) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscJEExt(mat, idx, base, na_rm, 1);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCEExt(SEXP mat, const Rcpp::IntegerVector& target,
                     const Rcpp::IntegerVector& conds, double base, bool na_rm, int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  const auto c = index_r2std(conds, ncol, "Conds");
  const auto codes = codeRoles(mat, {&t, &c}, threads);
  return lumora::infotheo::ce(codes.view, t, c, std::fabs(base), na_rm);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCE(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& conds,
                  double base, bool na_rm) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscCEExt(mat, target, conds, base, na_rm, 1);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscMIExt(SEXP mat, const Rcpp::IntegerVector& target,
                     const Rcpp::IntegerVector& interact, double base, bool na_rm, bool normalize,
                     int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  if (!t.empty() && interact.size() == 0) throw std::invalid_argument("interact cannot be empty");
  const auto i = index_r2std(interact, ncol, "Interact");
  if (t.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto codes = codeRoles(mat, {&t, &i}, threads);
  return lumora::infotheo::mi(codes.view, t, i, std::fabs(base), na_rm, normalize);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscMI(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                  double base, bool na_rm, bool normalize) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscMIExt(mat, target, interact, base, na_rm, normalize, 1);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCMIExt(SEXP mat, const Rcpp::IntegerVector& target,
                      const Rcpp::IntegerVector& interact, const Rcpp::IntegerVector& conds,
                      double base, bool na_rm, bool normalize, int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  const auto i = index_r2std(interact, ncol, "Interact");
  const auto c = index_r2std(conds, ncol, "Conds");
  const auto codes = codeRoles(mat, {&t, &i, &c}, threads);
  return lumora::infotheo::cmi(codes.view, t, i, c, std::fabs(base), na_rm, normalize);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCMI(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                   const Rcpp::IntegerVector& conds, double base, bool na_rm, bool normalize) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscCMIExt(mat, target, interact, conds, base, na_rm, normalize, 1);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscTEExt(SEXP mat, const Rcpp::IntegerVector& target,
                     const Rcpp::IntegerVector& interact, int target_lag, int interact_lag,
                     double base, bool na_rm, bool normalize, bool single_lag, int threads) {
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const auto t = index_r2std(target, ncol, "Target");
  const auto i = index_r2std(interact, ncol, "Interact");
  const auto codes = codeRoles(mat, {&t, &i}, threads);
  return lumora::transferentropy::transferEntropy(codes.view, t, i, abs_count(target_lag),
                                                  abs_count(interact_lag), std::fabs(base), na_rm,
                                                  normalize, single_lag);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscTE(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                  int target_lag, int interact_lag, double base, bool na_rm, bool normalize,
                  bool single_lag) {
  lumora::convert::pat_columns(mat);  // a matrix, as the extended form also takes lists
  return RcppDiscTEExt(mat, target, interact, target_lag, interact_lag, base, na_rm, normalize,
                       single_lag, 1);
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
double RcppDiscEstimate(SEXP mat, const std::string& measure, const Rcpp::IntegerVector& target,
                        const Rcpp::IntegerVector& interact, const Rcpp::IntegerVector& conds,
                        int target_lag, int interact_lag, double base, bool na_rm, bool normalize,
                        bool single_lag, const std::string& estimator, int threads = 1) {
  const auto est = estimatorOf(estimator);
  const auto ncol = lumora::convert::pat_columns(mat, true);
  const double b = std::fabs(base);
  if (measure == "je") {
    const auto cols = index_r2std(target, ncol, "Column");
    const auto codes = codeRoles(mat, {&cols}, threads);
    return lumora::infotheo::je(codes.view, cols, b, na_rm, est);
  }
  const auto t = index_r2std(target, ncol, "Target");
  if (measure == "ce") {
    const auto c = index_r2std(conds, ncol, "Conds");
    const auto codes = codeRoles(mat, {&t, &c}, threads);
    return lumora::infotheo::ce(codes.view, t, c, b, na_rm, est);
  }
  if (measure == "mi" && !t.empty() && interact.size() == 0)
    throw std::invalid_argument("interact cannot be empty");
  const auto i = index_r2std(interact, ncol, "Interact");
  if (measure == "mi") {
    if (t.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto codes = codeRoles(mat, {&t, &i}, threads);
    return lumora::infotheo::mi(codes.view, t, i, b, na_rm, normalize, est);
  }
  if (measure == "cmi") {
    const auto c = index_r2std(conds, ncol, "Conds");
    const auto codes = codeRoles(mat, {&t, &i, &c}, threads);
    return lumora::infotheo::cmi(codes.view, t, i, c, b, na_rm, normalize, est);
  }
  if (measure == "te") {
    const auto codes = codeRoles(mat, {&t, &i}, threads);
    return lumora::transferentropy::transferEntropy(codes.view, t, i, abs_count(target_lag),
                                                    abs_count(interact_lag), b, na_rm, normalize,
                                                    single_lag, est);
  }
  Rcpp::stop("Unknown measure: %s", measure.c_str());
}

// Which of the columns `cols` (1-based) of a matrix or list of columns look
// like measurements rather than classes: double values (not a classed
// vector such as a date; a plain vector is one column), at least 10 of them not missing, some finite one
// not a whole number, and at least 0.9 times as many distinct values as
// non-missing ones. The count of distinct values stops as soon as the
// repeats rule the column out, so class columns cost one pass or less.
// [[Rcpp::export(rng = false)]]
Rcpp::LogicalVector RcppLooksContinuous(SEXP data, const Rcpp::IntegerVector& cols) {
  const bool list = TYPEOF(data) == VECSXP;
  const R_xlen_t nrow = list ? 0 : Rf_nrows(data);
  const R_xlen_t ncol = list ? Rf_xlength(data) : Rf_ncols(data);
  Rcpp::LogicalVector out(cols.size());
  for (R_xlen_t j = 0; j < cols.size(); ++j) {
    if (cols[j] == NA_INTEGER || cols[j] < 1 || cols[j] > ncol)
      Rcpp::stop("Column index %d out of bounds [1, %d]", cols[j], static_cast<int>(ncol));
    const R_xlen_t c = cols[j] - 1;
    SEXP col = list ? VECTOR_ELT(data, c) : data;
    if (TYPEOF(col) != REALSXP || (list && OBJECT(col))) continue;
    const double* v = REAL(col) + (list ? 0 : c * nrow);
    const R_xlen_t len = list ? Rf_xlength(col) : nrow;
    R_xlen_t n = 0;
    bool fraction = false;
    for (R_xlen_t i = 0; i < len; ++i) {
      if (std::isnan(v[i])) continue;
      ++n;
      if (!fraction && std::isfinite(v[i]) && v[i] != std::trunc(v[i])) fraction = true;
    }
    if (n < 10 || !fraction) continue;
    const double need = 0.9 * static_cast<double>(n);  // distinct values needed
    std::unordered_set<double> seen;
    seen.reserve(static_cast<std::size_t>(n));
    R_xlen_t repeats = 0;
    for (R_xlen_t i = 0; i < len && static_cast<double>(n - repeats) >= need; ++i) {
      if (std::isnan(v[i])) continue;
      if (!seen.insert(v[i] + 0.0).second) ++repeats;  // -0 and +0 are one value
    }
    out[j] = static_cast<double>(n - repeats) >= need;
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
