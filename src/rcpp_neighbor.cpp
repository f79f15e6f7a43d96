// Routines of the nearest-neighbour search. The searches from data run on
// the number of workers the caller passes.
#include <Rcpp.h>

#include <string>

#include "convert.h"
#include "neighbor.h"

using lumora::convert::abs_count;
using lumora::convert::mat_r2std;
using lumora::convert::std2nb;
using lumora::convert::subset_r2std;

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4Mat(const Rcpp::NumericMatrix& mat, int k, const std::string& method,
                      bool include_self, bool na_rescale, bool byrow, int threads = 1) {
  // The matrix is read by rows whatever byrow says; byrow goes on to the search, which uses it to
  // tell whether rows or columns are the observations.
  const auto data = mat_r2std(mat, true);
  return std2nb(lumora::neighbor::NN4Mat(data, abs_count(k), method, include_self, na_rescale,
                                         byrow, abs_count(threads)));
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4MatSub(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& lib,
                         const Rcpp::IntegerVector& pred, int k, const std::string& method,
                         bool include_self, bool na_rescale, bool byrow, int threads = 1) {
  const auto data = mat_r2std(mat, true);
  // lib and pred number observations, so their upper limit follows byrow: for a 100 x 5 matrix it
  // is 100 when byrow is true and 5 otherwise.
  const auto n = static_cast<std::uint64_t>(byrow ? mat.nrow() : mat.ncol());
  const auto l = subset_r2std(lib, n, "lib");
  const auto p = subset_r2std(pred, n, "pred");
  // l and p have the same type, so the compiler would not notice them swapped.
  return std2nb(lumora::neighbor::NN4Mat(data, l, p, abs_count(k), method, include_self, na_rescale,
                                         byrow, abs_count(threads)));
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4DistMat(const Rcpp::NumericMatrix& distmat, int k, bool include_self) {
  // The distances are given, so there is no metric, rescaling or thread count to pass.
  const auto d = mat_r2std(distmat, true);
  return std2nb(lumora::neighbor::NN4DistMat(d, abs_count(k), include_self));
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4DistMatSub(const Rcpp::NumericMatrix& distmat, const Rcpp::IntegerVector& lib,
                             const Rcpp::IntegerVector& pred, int k, bool include_self) {
  const auto d = mat_r2std(distmat, true);
  // The row count limits both lib and pred, which fits a square matrix whose row i and column i
  // stand for the same observation.
  const auto n = static_cast<std::uint64_t>(distmat.nrow());
  const auto l = subset_r2std(lib, n, "lib");
  const auto p = subset_r2std(pred, n, "pred");
  return std2nb(lumora::neighbor::NN4DistMat(d, l, p, abs_count(k), include_self));
}
