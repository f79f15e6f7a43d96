// Routines of the distance metrics and matrices.
#include <Rcpp.h>

#include <string>

#include "convert.h"
#include "distance.h"

using lumora::convert::mat_r2std;
using lumora::convert::mat_std2r;
using lumora::convert::subset_r2std;

// [[Rcpp::export(rng = false)]]
double RcppDist4Vec(const Rcpp::NumericVector& x, const Rcpp::NumericVector& y,
                    const std::string& method, bool na_rm, bool na_rescale) {
  const std::vector<double> a(x.begin(), x.end()), b(y.begin(), y.end());
  return lumora::distance::distance(a, b, method, na_rm, na_rescale);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppDist4Mat(const Rcpp::NumericMatrix& mat, const std::string& method,
                                 bool na_rm, bool na_rescale, bool byrow) {
  const auto data = mat_r2std(mat, true);
  // The result is exactly symmetric, so its vectors can be written as the
  // columns of the R matrix: a contiguous copy instead of a transposing one.
  return mat_std2r(lumora::distance::distance(data, method, na_rm, na_rescale, byrow), false);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppDist4MatSub(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& lib,
                                    const Rcpp::IntegerVector& pred, const std::string& method,
                                    bool na_rm, bool na_rescale, bool byrow) {
  const auto data = mat_r2std(mat, true);
  const auto n = static_cast<std::uint64_t>(byrow ? mat.nrow() : mat.ncol());
  const auto l = subset_r2std(lib, n, "lib");
  const auto p = subset_r2std(pred, n, "pred");
  return mat_std2r(lumora::distance::distance(data, l, p, method, na_rm, na_rescale, byrow), true);
}
