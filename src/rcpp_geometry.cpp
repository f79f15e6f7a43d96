// Routines of the geometry: distance metrics and matrices, nearest-neighbour
// search and lag generation on series, grids and lattices.
#include <Rcpp.h>

#include <string>
#include <vector>

#include "convert.h"
#include "distance.h"
#include "lagg.h"
#include "neighbor.h"
#include "parallel.h"

using lumora::convert::abs_count;
using lumora::convert::mat_r2std;
using lumora::convert::mat_std2r;
using lumora::convert::std2nb;
using lumora::convert::subset_r2std;

// Distance metrics and matrices. RcppDist4MatExt also takes the number of
// workers; RcppDist4Mat is it with one.

// [[Rcpp::export(rng = false)]]
double RcppDist4Vec(const Rcpp::NumericVector& x, const Rcpp::NumericVector& y,
                    const std::string& method, bool na_rm, bool na_rescale) {
  const std::vector<double> a(x.begin(), x.end()), b(y.begin(), y.end());
  return lumora::distance::distance(a, b, method, na_rm, na_rescale);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppDist4MatExt(const Rcpp::NumericMatrix& mat, const std::string& method,
                                    bool na_rm, bool na_rescale, bool byrow, int threads) {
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
Rcpp::NumericMatrix RcppDist4Mat(const Rcpp::NumericMatrix& mat, const std::string& method,
                                 bool na_rm, bool na_rescale, bool byrow) {
  return RcppDist4MatExt(mat, method, na_rm, na_rescale, byrow, 1);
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

// Nearest-neighbour search. The searches from data run on the number of
// workers the caller passes to the extended forms (<name>Ext); the plain
// routines search on one.

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4MatExt(const Rcpp::NumericMatrix& mat, int k, const std::string& method,
                         bool include_self, bool na_rescale, bool byrow, int threads) {
  const auto data = mat_r2std(mat, true);
  return std2nb(lumora::neighbor::NN4Mat(data, abs_count(k), method, include_self, na_rescale,
                                         byrow, abs_count(threads)));
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4Mat(const Rcpp::NumericMatrix& mat, int k, const std::string& method,
                      bool include_self, bool na_rescale, bool byrow) {
  return RcppNN4MatExt(mat, k, method, include_self, na_rescale, byrow, 1);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4MatSubExt(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& lib,
                            const Rcpp::IntegerVector& pred, int k, const std::string& method,
                            bool include_self, bool na_rescale, bool byrow, int threads) {
  const auto data = mat_r2std(mat, true);
  const auto n = static_cast<std::uint64_t>(byrow ? mat.nrow() : mat.ncol());
  const auto l = subset_r2std(lib, n, "lib");
  const auto p = subset_r2std(pred, n, "pred");
  return std2nb(lumora::neighbor::NN4Mat(data, l, p, abs_count(k), method, include_self, na_rescale,
                                         byrow, abs_count(threads)));
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4MatSub(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& lib,
                         const Rcpp::IntegerVector& pred, int k, const std::string& method,
                         bool include_self, bool na_rescale, bool byrow) {
  return RcppNN4MatSubExt(mat, lib, pred, k, method, include_self, na_rescale, byrow, 1);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4DistMat(const Rcpp::NumericMatrix& distmat, int k, bool include_self) {
  const auto d = mat_r2std(distmat, true);
  return std2nb(lumora::neighbor::NN4DistMat(d, abs_count(k), include_self));
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppNN4DistMatSub(const Rcpp::NumericMatrix& distmat, const Rcpp::IntegerVector& lib,
                             const Rcpp::IntegerVector& pred, int k, bool include_self) {
  const auto d = mat_r2std(distmat, true);
  const auto n = static_cast<std::uint64_t>(distmat.nrow());
  const auto l = subset_r2std(lib, n, "lib");
  const auto p = subset_r2std(pred, n, "pred");
  return std2nb(lumora::neighbor::NN4DistMat(d, l, p, abs_count(k), include_self));
}

// Lag generation on series, grids and lattices.

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppGenTSLag(const Rcpp::NumericMatrix& mat, int lag) {
  const auto data = mat_r2std(mat, true);
  return mat_std2r(lumora::lagg::lagg(data, abs_count(lag), true), true);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppGenGridLag(const Rcpp::NumericMatrix& mat, int nrow, int lag) {
  const auto data = mat_r2std(mat, true);
  return mat_std2r(lumora::lagg::lagg(data, abs_count(nrow), abs_count(lag), true), true);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppGenLatticeLag(const Rcpp::NumericMatrix& mat, const Rcpp::List& nb,
                                      int lag) {
  const auto data = mat_r2std(mat, true);
  const auto units = lumora::convert::nb2std(nb);
  return mat_std2r(lumora::lagg::lagg(data, units, abs_count(lag), true), true);
}

// The distances of the observation pairs (from[i], to[i]) (1-based) of a
// numeric matrix, by the metric of the neighbour search: missing
// coordinates skipped, summed metrics rescaled with `na_rescale`; an
// observation is at 0 from itself.
// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppPairDistances(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& from,
                                      const Rcpp::IntegerVector& to, const std::string& method,
                                      bool na_rescale, bool byrow) {
  const R_xlen_t n = byrow ? mat.nrow() : mat.ncol();
  const R_xlen_t m = byrow ? mat.ncol() : mat.nrow();
  if (from.size() != to.size()) Rcpp::stop("`from` and `to` must have the same length.");
  auto observation = [&](int i) {
    if (i == NA_INTEGER || i < 1 || i > n)
      Rcpp::stop("Observation %d out of bounds [1, %d]", i, static_cast<int>(n));
    std::vector<double> v(static_cast<std::size_t>(m));
    for (R_xlen_t c = 0; c < m; ++c) v[c] = byrow ? mat(i - 1, c) : mat(c, i - 1);
    return v;
  };
  Rcpp::NumericVector out(from.size());
  for (R_xlen_t p = 0; p < from.size(); ++p) {
    const auto a = observation(from[p]);
    const auto b = observation(to[p]);
    out[p] = from[p] == to[p] ? 0.0 : lumora::distance::distance(a, b, method, true, na_rescale);
  }
  return out;
}
