// Routines of the surrogate significance tests (one or many tests per call).
#include <Rcpp.h>

#include <cmath>
#include <string>
#include <vector>

#include "convert.h"
#include "parallel.h"
#include "surrogate.h"

namespace sg = lumora::surrogate;
using lumora::convert::abs_count;
using lumora::convert::index_r2std;

namespace {

// One Roles entry per test from three parallel lists of 1-based column
// numbers.
std::vector<sg::Roles> roles_r2std(const Rcpp::List& targets, const Rcpp::List& interacts,
                                   const Rcpp::List& conds, std::uint64_t ncol) {
  const R_xlen_t n = targets.size();
  if (interacts.size() != n || conds.size() != n)
    Rcpp::stop("targets, interacts and conds must have the same length");
  std::vector<sg::Roles> out(static_cast<std::size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    auto& r = out[static_cast<std::size_t>(i)];
    r.target = index_r2std(Rcpp::IntegerVector(targets[i]), ncol, "Target");
    r.interact = index_r2std(Rcpp::IntegerVector(interacts[i]), ncol, "Interact");
    r.conds = index_r2std(Rcpp::IntegerVector(conds[i]), ncol, "Conds");
  }
  return out;
}

Rcpp::List results_std2r(const std::vector<sg::TestResult>& res, std::uint64_t nsurr) {
  const R_xlen_t n = static_cast<R_xlen_t>(res.size());
  Rcpp::NumericVector stat(n), p(n), mean(n);
  Rcpp::NumericMatrix null(static_cast<int>(nsurr), static_cast<int>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    const auto& r = res[static_cast<std::size_t>(i)];
    stat[i] = r.statistic;
    p[i] = r.p_value;
    mean[i] = r.null_mean;
    std::copy(r.null.begin(), r.null.end(), null.begin() + i * static_cast<R_xlen_t>(nsurr));
  }
  return Rcpp::List::create(Rcpp::Named("statistic") = stat, Rcpp::Named("p_value") = p,
                            Rcpp::Named("null_mean") = mean, Rcpp::Named("null") = null);
}

sg::Settings settings(const std::string& measure, const std::string& method, int target_lag,
                      int interact_lag, bool single_lag, double base, bool normalize, int width) {
  sg::Settings s;
  s.measure = sg::parseMeasure(measure);
  s.method = sg::parseMethod(method);
  s.target_lag = abs_count(target_lag);
  s.interact_lag = abs_count(interact_lag);
  s.single_lag = single_lag;
  s.base = std::fabs(base);
  s.normalize = normalize;
  s.width = abs_count(width);
  return s;
}

// The spectral basis with, for a truncated basis, the patches that randomise
// the remainder: the attribute "patches" of `basis`, a list of the patches'
// 1-based rows (`rows`) and of their square eigenbases, one column per
// vector (`basis`).
void spectral_r2std(sg::Settings& set, const Rcpp::NumericMatrix& basis) {
  if (basis.ncol() == 0 || basis.nrow() == 0) return;
  set.basis = lumora::convert::mat_r2std(basis, false);
  const SEXP attr = basis.attr("patches");
  if (Rf_isNull(attr)) return;
  const Rcpp::List patches(attr);
  const Rcpp::List rows = patches["rows"], vectors = patches["basis"];
  if (rows.size() != vectors.size()) Rcpp::stop("every spectral patch needs its basis");
  const auto n = static_cast<std::uint64_t>(basis.nrow());
  for (R_xlen_t p = 0; p < rows.size(); ++p) {
    set.patches.rows.push_back(index_r2std(Rcpp::IntegerVector(rows[p]), n, "Patch"));
    set.patches.basis.push_back(
        lumora::convert::mat_r2std(Rcpp::NumericMatrix(vectors[p]), false));
  }
}

}  // namespace

// Surrogate tests on discrete data: for test i, the measure of
// targets[[i]], interacts[[i]] and conds[[i]] with `nsurr` surrogates of
// the interacting columns. `grid_rows` serves the toroidal shifts, `basis`
// (one column per spectral vector) the spectral randomisation. Returns the
// statistics, p-values and null means (one per test) and the surrogate
// values (one column per test).
// [[Rcpp::export(rng = false)]]
Rcpp::List RcppDiscSurrogateTest(SEXP mat, const Rcpp::List& targets, const Rcpp::List& interacts,
                                 const Rcpp::List& conds, const std::string& measure,
                                 const std::string& method, int target_lag, int interact_lag,
                                 bool single_lag, double base, bool na_rm, bool normalize,
                                 int width, int nsurr, int seed, int threads, int grid_rows,
                                 const Rcpp::NumericMatrix& basis, int block = 1) {
  const auto vars = lumora::convert::pat_r2std(mat, false);
  const auto roles = roles_r2std(targets, interacts, conds, vars.size());
  auto set =
      settings(measure, method, target_lag, interact_lag, single_lag, base, normalize, width);
  set.na_rm = na_rm;
  set.grid_rows = abs_count(grid_rows);
  set.block = abs_count(block);
  spectral_r2std(set, basis);
  const auto res = sg::surrogateTests(vars, roles, set, abs_count(nsurr), abs_count(seed),
                                      abs_count(threads));
  return results_std2r(res, abs_count(nsurr));
}

// The same on continuous data with the nearest-neighbour estimators.
// [[Rcpp::export(rng = false)]]
Rcpp::List RcppContSurrogateTest(const Rcpp::NumericMatrix& mat, const Rcpp::List& targets,
                                 const Rcpp::List& interacts, const Rcpp::List& conds,
                                 const std::string& measure, const std::string& method,
                                 int target_lag, int interact_lag, bool single_lag, int k, int alg,
                                 double base, bool normalize, int width, int nsurr, int seed,
                                 int threads, int grid_rows, const Rcpp::NumericMatrix& basis,
                                 int theiler = 0,
                                 Rcpp::Nullable<Rcpp::NumericVector> steps = R_NilValue,
                                 int block = 1) {
  const auto vars = lumora::convert::mat_r2std(mat, false);
  const auto roles = roles_r2std(targets, interacts, conds, vars.size());
  auto set =
      settings(measure, method, target_lag, interact_lag, single_lag, base, normalize, width);
  set.k = abs_count(k);
  set.alg = abs_count(alg);
  set.grid_rows = abs_count(grid_rows);
  spectral_r2std(set, basis);
  set.theiler = abs_count(theiler);
  set.block = abs_count(block);
  if (steps.isNotNull())
    for (const double v : Rcpp::NumericVector(steps.get()))
      set.steps.push_back(static_cast<std::uint64_t>(v));  // whole numbers >= 0, checked in R
  const auto res = sg::surrogateTests(vars, roles, set, abs_count(nsurr), abs_count(seed),
                                      abs_count(threads));
  return results_std2r(res, abs_count(nsurr));
}

// Surrogate tests on mixed data: as RcppContSurrogateTest with the mixed
// estimates, the columns `classes` being classes (see surrogate::Settings).
// [[Rcpp::export(rng = false)]]
Rcpp::List RcppMixedSurrogateTest(const Rcpp::NumericMatrix& mat, const Rcpp::List& targets,
                                  const Rcpp::List& interacts, const Rcpp::List& conds,
                                  const Rcpp::IntegerVector& classes, const std::string& measure,
                                  const std::string& method, int target_lag, int interact_lag,
                                  bool single_lag, int k, double base, int width, int nsurr,
                                  int seed, int threads, int grid_rows,
                                  const Rcpp::NumericMatrix& basis, int block) {
  const auto vars = lumora::convert::mat_r2std(mat, false);
  const auto roles = roles_r2std(targets, interacts, conds, vars.size());
  auto set = settings(measure, method, target_lag, interact_lag, single_lag, base, false, width);
  set.mixed = true;
  set.classes = index_r2std(classes, vars.size(), "Classes");
  set.k = abs_count(k);
  set.grid_rows = abs_count(grid_rows);
  spectral_r2std(set, basis);
  set.block = abs_count(block);
  const auto res =
      sg::surrogateTests(vars, roles, set, abs_count(nsurr), abs_count(seed), abs_count(threads));
  return results_std2r(res, abs_count(nsurr));
}
