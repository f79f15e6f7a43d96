// Routines of the distance metrics and matrices.
#include <Rcpp.h>

#include <string>

#include "convert.h"
#include "distance.h"
#include "parallel.h"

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
                                 bool na_rm, bool na_rescale, bool byrow, int threads = 1) {
  const std::size_t nrow = static_cast<std::size_t>(mat.nrow());
  const std::size_t ncol = static_cast<std::size_t>(mat.ncol());
  if (nrow == 0 || ncol == 0) Rcpp::stop("Input matrix must have positive dimensions.");
  const auto metric = lumora::distance::parseMethod(method);
  const std::size_t n = byrow ? nrow : ncol, m = byrow ? ncol : nrow;
  // The observations as one observation-major table: the columns of the R
  // matrix already are one; its rows are gathered once.
  const double* p = mat.begin();
  std::vector<double> rows;
  if (byrow) {
    rows.resize(n * m);
    for (std::size_t c = 0; c < m; ++c)
      for (std::size_t r = 0; r < n; ++r) rows[r * m + c] = p[c * nrow + r];
    p = rows.data();
  }
  // The symmetric result is filled in place, its layout being the same by
  // rows and by columns.
  Rcpp::NumericMatrix out(Rcpp::no_init(static_cast<int>(n), static_cast<int>(n)));
  lumora::distance::fillDistanceMatrix(p, n, m, metric, na_rm, na_rescale, out.begin(),
                                       lumora::convert::abs_count(threads));
  return out;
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
