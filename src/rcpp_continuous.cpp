// Routines of the nearest-neighbour (KSG) estimators on continuous data.
// Each estimator routine has an extended form, <name>Ext, that also takes
// the worker count, the Theiler window and (where rows were dropped) the
// time steps of the rows; the R functions call the extended forms. The
// plain routine is its extended form with one worker, no window and the
// row numbers as steps, so the two agree to the bit.
#include <Rcpp.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert.h"
#include "ksginfo.h"
#include "transferentropy.h"

using lumora::convert::abs_count;
using lumora::convert::index_r2std;
using lumora::convert::mat_r2std;

namespace {

// The steps of the rows (time points of the rows kept, whole numbers >= 0),
// or none when NULL: then the row numbers are the steps.
std::vector<std::uint64_t> steps_r2std(const Rcpp::Nullable<Rcpp::NumericVector>& steps) {
  // An empty result stands for "no steps given", so a NULL and a vector of length zero mean the
  // same to the estimators.
  std::vector<std::uint64_t> out;
  if (steps.isNull()) return out;
  const Rcpp::NumericVector v(steps.get());
  out.reserve(static_cast<std::size_t>(v.size()));
  for (const double s : v) {
    // The negated comparison also rejects NaN and NA, for which s >= 0 is false. Infinity equals
    // its own floor and is stopped only by the upper bound, 2^53, past which doubles no longer
    // hold each whole number and neighbouring steps could merge.
    if (!(s >= 0) || s != std::floor(s) || s >= 9007199254740992.0)
      throw std::invalid_argument("steps must be whole numbers of at least 0");
    out.push_back(static_cast<std::uint64_t>(s));
  }
  return out;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
double RcppContEntropyExt(const Rcpp::NumericVector& x, int k, int alg, double base, int theiler,
                          Rcpp::Nullable<Rcpp::NumericVector> steps) {
  // The values are copied out of the R vector because the estimator is handed a std::vector.
  const std::vector<double> v(x.begin(), x.end());
  // The sign of base is dropped here and in the routines below, so -2 and 2 give the same units.
  return lumora::ksginfo::entropy(v, abs_count(k), abs_count(alg), std::fabs(base),
                                  abs_count(theiler), steps_r2std(steps));
}

// [[Rcpp::export(rng = false)]]
double RcppContEntropy(const Rcpp::NumericVector& x, int k, int alg, double base) {
  // R_NilValue makes the Nullable null, so steps_r2std returns its empty list.
  return RcppContEntropyExt(x, k, alg, base, 0, R_NilValue);
}

// [[Rcpp::export(rng = false)]]
double RcppContJEExt(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& columns, int k,
                     int alg, double base, bool na_rescale, int threads, int theiler,
                     Rcpp::Nullable<Rcpp::NumericVector> steps) {
  // The result holds one vector per matrix column, which is why vars.size() serves as the bound
  // for the column indices here and in the routines below.
  const auto vars = mat_r2std(mat, false);
  const auto cols = index_r2std(columns, vars.size(), "Column");
  return lumora::ksginfo::je(vars, cols, abs_count(k), abs_count(alg), std::fabs(base), na_rescale,
                             abs_count(threads), abs_count(theiler), steps_r2std(steps));
}

// [[Rcpp::export(rng = false)]]
double RcppContJE(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& columns, int k,
                  int alg, double base, bool na_rescale) {
  // The last three arguments are one worker, a window of 0 and no steps. The two counts are
  // adjacent ints, so swapping them would still compile.
  return RcppContJEExt(mat, columns, k, alg, base, na_rescale, 1, 0, R_NilValue);
}

// H(target | conds) = H(conds, target) - H(conds); with alg 1 the two 1/k
// terms cancel.
// [[Rcpp::export(rng = false)]]
double RcppContCEExt(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                     const Rcpp::IntegerVector& conds, int k, int alg, double base, bool na_rescale,
                     int threads, int theiler, Rcpp::Nullable<Rcpp::NumericVector> steps) {
  const auto vars = mat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto c = index_r2std(conds, vars.size(), "Conds");
  // Without this check an empty target would make joint equal to conds, and the result would be a
  // plausible 0 instead of an error.
  if (t.empty()) throw std::invalid_argument("target cannot be empty");
  // Without conditions the second term would be the entropy of no columns at all; the caller has
  // to ask for the joint entropy instead.
  if (c.empty()) throw std::invalid_argument("conds cannot be empty");
  // Conditions first, then the target. A column named in both roles is listed twice, as nothing
  // here removes it.
  lumora::IndexList joint(c);
  joint.insert(joint.end(), t.begin(), t.end());
  const double b = std::fabs(base);
  // The settings are converted once and shared, so the two entropies below differ in nothing but
  // their columns; a different k, window or step list in one of them would make the difference
  // meaningless.
  const auto kk = abs_count(k), a = abs_count(alg);
  const auto workers = abs_count(threads);
  const auto w = abs_count(theiler);
  const auto st = steps_r2std(steps);
  // Two separate estimates are subtracted and the difference is returned as it comes, without
  // clamping at zero.
  return lumora::ksginfo::je(vars, joint, kk, a, b, na_rescale, workers, w, st) -
         lumora::ksginfo::je(vars, c, kk, a, b, na_rescale, workers, w, st);
}

// [[Rcpp::export(rng = false)]]
double RcppContCE(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                  const Rcpp::IntegerVector& conds, int k, int alg, double base, bool na_rescale) {
  // The same neutral arguments as in RcppContJE: one worker, no window, no steps.
  return RcppContCEExt(mat, target, conds, k, alg, base, na_rescale, 1, 0, R_NilValue);
}

// [[Rcpp::export(rng = false)]]
double RcppContMIExt(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                     const Rcpp::IntegerVector& interact, int k, int alg, double base,
                     bool na_rescale, bool normalize, int threads, int theiler,
                     Rcpp::Nullable<Rcpp::NumericVector> steps) {
  const auto vars = mat_r2std(mat, false);
  // Unlike RcppContCEExt, this routine does not test for empty roles itself and leaves them to
  // ksginfo::mi.
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  return lumora::ksginfo::mi(vars, t, i, abs_count(k), abs_count(alg), std::fabs(base), na_rescale,
                             normalize, abs_count(threads), abs_count(theiler), steps_r2std(steps));
}

// [[Rcpp::export(rng = false)]]
double RcppContMI(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                  const Rcpp::IntegerVector& interact, int k, int alg, double base, bool na_rescale,
                  bool normalize) {
  // The normalize flag sits before the worker count here, and a bool converts to int without an
  // error, so the order of the trailing arguments matters.
  return RcppContMIExt(mat, target, interact, k, alg, base, na_rescale, normalize, 1, 0,
                       R_NilValue);
}

// [[Rcpp::export(rng = false)]]
double RcppContCMIExt(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                      const Rcpp::IntegerVector& interact, const Rcpp::IntegerVector& conds, int k,
                      int alg, double base, bool na_rescale, bool normalize, int threads,
                      int theiler, Rcpp::Nullable<Rcpp::NumericVector> steps) {
  const auto vars = mat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  const auto c = index_r2std(conds, vars.size(), "Conds");
  // The three index lists have the same type, so the order target, interact, conds is the only
  // thing that tells the roles apart.
  return lumora::ksginfo::cmi(vars, t, i, c, abs_count(k), abs_count(alg), std::fabs(base),
                              na_rescale, normalize, abs_count(threads), abs_count(theiler),
                              steps_r2std(steps));
}

// [[Rcpp::export(rng = false)]]
double RcppContCMI(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                   const Rcpp::IntegerVector& interact, const Rcpp::IntegerVector& conds, int k,
                   int alg, double base, bool na_rescale, bool normalize) {
  // Passes one worker, no window and no steps, as RcppContMI does.
  return RcppContCMIExt(mat, target, interact, conds, k, alg, base, na_rescale, normalize, 1, 0,
                        R_NilValue);
}

// [[Rcpp::export(rng = false)]]
double RcppContTEExt(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                     const Rcpp::IntegerVector& interact, int target_lag, int interact_lag, int k,
                     int alg, double base, bool na_rescale, bool normalize, bool single_lag,
                     int threads, int theiler) {
  // There is no steps argument here, unlike in the other extended forms: lags are counted in rows,
  // so consecutive rows must be consecutive times. Rows dropped beforehand would shift the lagged
  // copies without any sign of it.
  const auto vars = mat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  // The thread count and the window select the overload that takes both. Its NaN and 0 results for
  // short series, empty roles and zero lags reach R as ordinary return values; k = 0 throws.
  return lumora::transferentropy::transferEntropy(
      vars, t, i, abs_count(target_lag), abs_count(interact_lag), abs_count(k), abs_count(alg),
      std::fabs(base), na_rescale, normalize, single_lag, abs_count(threads), abs_count(theiler));
}

// [[Rcpp::export(rng = false)]]
double RcppContTE(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                  const Rcpp::IntegerVector& interact, int target_lag, int interact_lag, int k,
                  int alg, double base, bool na_rescale, bool normalize, bool single_lag) {
  // One worker and a window of 0; no steps follow, as the extended form takes none.
  return RcppContTEExt(mat, target, interact, target_lag, interact_lag, k, alg, base, na_rescale,
                       normalize, single_lag, 1, 0);
}

// Rows of `mat` (no missing values) tied at a distance that counts as zero:
// those sharing a cell of width `width` with at least k others in every
// column of `columns`.
// [[Rcpp::export(rng = false)]]
double RcppContTiedRows(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& columns, int k,
                        double width) {
  // This routine reads the matrix in place instead of going through mat_r2std, so it checks the
  // column indices itself.
  const std::size_t n = static_cast<std::size_t>(mat.nrow());
  std::vector<const double*> cols;
  for (const int c : columns) {
    // Indices are 1-based. NA is the smallest int and so fails c < 1. The check has to precede the
    // pointer arithmetic below.
    if (c < 1 || c > mat.ncol()) throw std::out_of_range("Column index out of range");
    // R stores matrices column by column, so with 100 rows column 3 starts at element 200. The
    // cast comes before the product because an int product can overflow: 50000 times 50000 is past
    // the int maximum of 2147483647. The pointers refer to R's memory and are valid while mat is.
    cols.push_back(mat.begin() + static_cast<std::ptrdiff_t>(c - 1) * mat.nrow());
  }
  // Returned as a double, since an R integer has 32 bits and could not hold a larger count.
  return static_cast<double>(lumora::ksginfo::cellTiedRows(cols, n, abs_count(k), width));
}

// Local values of the nearest-neighbour estimates: `measure` "je" (columns
// `target`), "mi" or "cmi"; one value per row, their mean the estimate.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppContLocal(const Rcpp::NumericMatrix& mat, const std::string& measure,
                                  const Rcpp::IntegerVector& target,
                                  const Rcpp::IntegerVector& interact,
                                  const Rcpp::IntegerVector& conds, int k, int alg, double base,
                                  int threads = 1) {
  const auto vars = mat_r2std(mat, false);
  // The target is converted for each measure, but interact and conds only in the branches that use
  // them, so bad indices in an unused role go unnoticed.
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto kk = abs_count(k), a = abs_count(alg);
  const double b = std::fabs(base);
  std::vector<double> out;
  if (measure == "je") {
    out = lumora::ksginfo::jeLocal(vars, t, kk, a, b, abs_count(threads));
  } else if (measure == "mi") {
    const auto i = index_r2std(interact, vars.size(), "Interact");
    out = lumora::ksginfo::miLocal(vars, t, i, kk, a, b, abs_count(threads));
  } else if (measure == "cmi") {
    const auto i = index_r2std(interact, vars.size(), "Interact");
    const auto c = index_r2std(conds, vars.size(), "Conds");
    out = lumora::ksginfo::cmiLocal(vars, t, i, c, kk, a, b, abs_count(threads));
  } else {
    // Rcpp::stop throws, so an unknown name never falls through to return an empty vector.
    Rcpp::stop("Unknown measure: %s", measure.c_str());
  }
  // Copies the values into a vector that R owns, as out ends with this call.
  return Rcpp::NumericVector(out.begin(), out.end());
}

// Mixed data: the columns `classes` hold classes (equal values are one
// class), the others numbers; see lumora::ksginfo::mixedMi. Only the first
// algorithm, no window.
// [[Rcpp::export(rng = false)]]
double RcppMixedMI(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                   const Rcpp::IntegerVector& interact, const Rcpp::IntegerVector& classes, int k,
                   double base, int threads) {
  const auto vars = mat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  // Class columns are numbered like the roles, by their position in the whole matrix and not
  // within target or interact.
  const auto c = index_r2std(classes, vars.size(), "Classes");
  return lumora::ksginfo::mixedMi(vars, t, i, c, abs_count(k), std::fabs(base), abs_count(threads));
}

// [[Rcpp::export(rng = false)]]
double RcppMixedCMI(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                    const Rcpp::IntegerVector& interact, const Rcpp::IntegerVector& conds,
                    const Rcpp::IntegerVector& classes, int k, double base, int threads) {
  const auto vars = mat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  // Here z holds the conditions and c the classes, while in RcppContCMIExt c holds the conditions.
  // Both are index lists, so a mix-up in the call below would still compile.
  const auto z = index_r2std(conds, vars.size(), "Conds");
  const auto c = index_r2std(classes, vars.size(), "Classes");
  return lumora::ksginfo::mixedCmi(vars, t, i, z, c, abs_count(k), std::fabs(base),
                                   abs_count(threads));
}

// [[Rcpp::export(rng = false)]]
double RcppMixedTE(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                   const Rcpp::IntegerVector& interact, const Rcpp::IntegerVector& classes,
                   int target_lag, int interact_lag, int k, double base, bool single_lag,
                   int threads) {
  const auto vars = mat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  // These name the original columns, not lagged ones; mixedTransferEntropy carries each mark over
  // to the lagged copies of that column. As in RcppContTEExt, rows are taken as consecutive times.
  const auto c = index_r2std(classes, vars.size(), "Classes");
  return lumora::transferentropy::mixedTransferEntropy(
      vars, t, i, c, abs_count(target_lag), abs_count(interact_lag), abs_count(k), std::fabs(base),
      single_lag, abs_count(threads));
}

// Local values of the mixed estimates: `measure` "mi" or "cmi"; one value
// per row, their mean the estimate.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppMixedLocal(const Rcpp::NumericMatrix& mat, const std::string& measure,
                                   const Rcpp::IntegerVector& target,
                                   const Rcpp::IntegerVector& interact,
                                   const Rcpp::IntegerVector& conds,
                                   const Rcpp::IntegerVector& classes, int k, double base,
                                   int threads) {
  const auto vars = mat_r2std(mat, false);
  // Target, interact and classes serve both measures and are converted up front, so a bad index
  // among them is reported before an unknown measure name.
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  const auto c = index_r2std(classes, vars.size(), "Classes");
  // w is the worker count here, whereas in RcppContCEExt the same name holds the Theiler window.
  const auto kk = abs_count(k), w = abs_count(threads);
  const double b = std::fabs(base);
  std::vector<double> out;
  if (measure == "mi") {
    out = lumora::ksginfo::mixedMiLocal(vars, t, i, c, kk, b, w);
  } else if (measure == "cmi") {
    // Conditions are read for "cmi" only; with "mi" their contents are ignored.
    const auto z = index_r2std(conds, vars.size(), "Conds");
    out = lumora::ksginfo::mixedCmiLocal(vars, t, i, z, c, kk, b, w);
  } else {
    // Throws as in RcppContLocal, so out has been assigned by one of the two branches whenever the
    // return is reached.
    Rcpp::stop("Unknown measure: %s", measure.c_str());
  }
  return Rcpp::NumericVector(out.begin(), out.end());
}
