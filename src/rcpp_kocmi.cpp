// KOCMI: pick the target, agent and conditioning columns, take the knockoff
// copies, keep the data continuous or discretise every series, and run the
// knockoff CMI test.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"
#include "discretize.h"
#include "kocmi.h"
#include "parallel.h"

using lumora::convert::abs_count;

namespace {

// Fixed discretisation settings: the sampling seed of natural breaks is a
// constant so that results are reproducible.
std::vector<std::uint64_t> toClasses(const std::vector<double>& x, const std::string& method,
                                     std::uint64_t n) {
  // Only x, the method and n vary between calls, so target, agent, conditions and copies are all
  // classed under the same settings.
  return lumora::discretize::discretize(x, method, n, 3000, 0.15, 123456789, 0.4, 100,
                                        std::vector<double>(), true);
}

// Classes each inner vector by itself through the overload above, so the classes of one series do
// not depend on the values of another. An empty matrix gives an empty result, which is what the
// null copies become when they are not in use.
lumora::CodeMatrix toClasses(const lumora::RealMatrix& m, const std::string& method,
                             std::uint64_t n) {
  lumora::CodeMatrix out;
  out.reserve(m.size());
  for (const auto& x : m) out.push_back(toClasses(x, method, n));
  return out;
}

// A matrix of copies, one per column; its rows must be the observations.
lumora::RealMatrix copies(SEXP x, int nrow, const char* what) {
  // Rcpp raises an R error here if x has no matrix dimensions, and converts an integer matrix to
  // double.
  const Rcpp::NumericMatrix m(x);
  if (m.nrow() != nrow) Rcpp::stop("%s has %d rows but data has %d rows.", what, m.nrow(), nrow);
  // With false the inner vectors are columns, so each copy becomes one series, laid out like the
  // conditioning series in z.
  return lumora::convert::mat_r2std(m, false);
}

// c is 0-based and must already be checked against the column count. The values are copied into a
// vector of their own, so the result does not depend on R's memory.
std::vector<double> column(const Rcpp::NumericMatrix& mat, int c) {
  const auto col = mat.column(c);
  return std::vector<double>(col.begin(), col.end());
}

// Uses just the first element and returns it 0-based: c(3, 9) with 4 columns gives 2, and the 9 is
// neither used nor checked. NA is R's smallest integer, so it fails the v < 1 test.
int first_index(const Rcpp::IntegerVector& idx, int ncol, const char* role) {
  if (idx.size() == 0) Rcpp::stop("%s indices should not be empty", role);
  const int v = idx[0];
  if (v < 1 || v > ncol) Rcpp::stop("%s index %d out of bounds [1, %d]", role, v, ncol);
  return v - 1;
}

// Checks and converts the arguments, then computes the knockoff differences
// (ref - knock, one per copy).
std::vector<double> kocmiDifferences(
    const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
    const Rcpp::IntegerVector& agent, const Rcpp::IntegerVector& conds,
    const Rcpp::NumericMatrix& knockoff, const Rcpp::Nullable<Rcpp::NumericMatrix>& null_knockoff,
    const std::string& method, int nboots, int k, int alg, int threads, double base,
    const std::string& disc_method, bool contain_null, bool na_rescale) {
  // Must come before null_knockoff is read below. When contain_null is false, a supplied
  // null_knockoff is ignored.
  if (contain_null && null_knockoff.isNull())
    Rcpp::stop(
        "[KOCMI] When `contain_null` is true, the `null_knockoff` matrix for the source variable "
        "must be supplied.");
  // This just warns and the run goes on; the sign is dropped later, in signFlipTest.
  if (nboots < 0) Rcpp::warning("`nboots` is negative, using absolute value: %d", nboots);

  const int nrow = mat.nrow(), ncol = mat.ncol();
  const int t = first_index(target, ncol, "Target");
  const int a = first_index(agent, ncol, "Agent");
  if (conds.size() == 0) Rcpp::stop("Conditioning indices should not be empty");
  std::vector<int> cols;
  for (const int c : conds) {
    // NA and negative values are out of bounds like 0.
    if (c < 1 || c > ncol) Rcpp::stop("Conditioning index %d out of bounds [1, %d]", c, ncol);
    cols.push_back(c - 1);
  }
  // std::unique removes adjacent repeats alone, hence the sort first. Conditions 4, 2, 4 become
  // columns 3, 1, 3 and then 1, 3, so neither their order nor repeats change the conditioning set.
  std::sort(cols.begin(), cols.end());
  cols.erase(std::unique(cols.begin(), cols.end()), cols.end());

  const std::vector<double> y = column(mat, t), x = column(mat, a);
  lumora::RealMatrix z;
  for (const int c : cols) z.push_back(column(mat, c));
  // Stays empty unless contain_null is set; both variants of the computation receive it together
  // with that flag.
  lumora::RealMatrix nulls;
  if (contain_null) nulls = copies(null_knockoff.get(), nrow, "null_knockoff");
  const lumora::RealMatrix knock = copies(knockoff, nrow, "knockoff");

  // Any method other than exactly "cont" takes the discrete path below. alg and na_rescale matter
  // just here, while disc_method and base matter just there.
  if (method == "cont")
    return lumora::kocmi::differences(y, x, z, knock, nulls, abs_count(k), abs_count(alg),
                                      abs_count(threads), contain_null, na_rescale);

  // The same k that goes to the continuous computation as it is serves here as the n of the
  // discretisation, so its meaning depends on method.
  const std::uint64_t n = abs_count(k);
  const auto cy = toClasses(y, disc_method, n), cx = toClasses(x, disc_method, n);
  const auto cz = toClasses(z, disc_method, n), ck = toClasses(knock, disc_method, n),
             cn = toClasses(nulls, disc_method, n);
  // Passing code vectors instead of doubles selects the discrete overload. The base loses its
  // sign, so -2 acts as 2.
  return lumora::kocmi::differences(cy, cx, cz, ck, cn, abs_count(threads), contain_null,
                                    std::fabs(base));
}

// The seeded sign-flip test of the knockoff differences.
lumora::kocmi::PermutationTestResult signFlipTest(const std::vector<double>& diff, int nboots,
                                                  int threads, int seed) {
  // The sign of the seed is dropped too, so seeds 7 and -7 give the same test.
  return lumora::kocmi::permutation_test_mean(
      diff, abs_count(nboots), abs_count(threads),
      abs_count(seed));
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppKOCMI(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                              const Rcpp::IntegerVector& agent, const Rcpp::IntegerVector& conds,
                              const Rcpp::NumericMatrix& knockoff,
                              Rcpp::Nullable<Rcpp::NumericMatrix> null_knockoff,
                              const std::string& method, int nboots, int k, int alg, int threads,
                              int seed, double base, const std::string& disc_method,
                              bool contain_null, bool na_rescale) {
  // All argument checks run in here, so bad input stops before any resampling. The seed is not
  // passed, as it affects the sign-flip test alone.
  const auto diff =
      kocmiDifferences(mat, target, agent, conds, knockoff, null_knockoff, method, nboots, k, alg,
                       threads, base, disc_method, contain_null, na_rescale);
  const auto res = signFlipTest(diff, nboots, threads, seed);
  // The values are stored by position, so their order must match the names set on the next line.
  Rcpp::NumericVector out = Rcpp::NumericVector::create(res.t_stat, res.p_value);
  out.attr("names") = Rcpp::CharacterVector::create("t_stat", "p_value");
  return out;
}

// The same test with its knockoff differences, for kocmi()'s estimate.
// [[Rcpp::export(rng = false)]]
Rcpp::List RcppKOCMIDetail(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                           const Rcpp::IntegerVector& agent, const Rcpp::IntegerVector& conds,
                           const Rcpp::NumericMatrix& knockoff,
                           Rcpp::Nullable<Rcpp::NumericMatrix> null_knockoff,
                           const std::string& method, int nboots, int k, int alg, int threads,
                           int seed, double base, const std::string& disc_method, bool contain_null,
                           bool na_rescale) {
  // Same calls with the same arguments as RcppKOCMI, so both report the same statistic and
  // p-value; keep the two in step when changing either.
  const auto diff =
      kocmiDifferences(mat, target, agent, conds, knockoff, null_knockoff, method, nboots, k, alg,
                       threads, base, disc_method, contain_null, na_rescale);
  const auto res = signFlipTest(diff, nboots, threads, seed);
  // The differences keep the column order of the knockoff matrix as they are handed back to R.
  return Rcpp::List::create(Rcpp::Named("t_stat") = res.t_stat,
                            Rcpp::Named("p_value") = res.p_value,
                            Rcpp::Named("differences") = Rcpp::wrap(diff));
}
