// Routines of the lag generation on series, grids and lattices.
#include <Rcpp.h>

#include "convert.h"
#include "lagg.h"

using lumora::convert::abs_count;
using lumora::convert::mat_r2std;
using lumora::convert::mat_std2r;

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppGenTSLag(const Rcpp::NumericMatrix& mat, int lag) {
  // Rows become the inner vectors, and the result is turned back with the same flag, so the
  // orientation survives the round trip.
  const auto data = mat_r2std(mat, true);
  return mat_std2r(lumora::lagg::lagg(data, abs_count(lag), true), true);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppGenGridLag(const Rcpp::NumericMatrix& mat, int nrow, int lag) {
  const auto data = mat_r2std(mat, true);
  // nrow and lag are both plain counts, so swapping them would still compile.
  return mat_std2r(lumora::lagg::lagg(data, abs_count(nrow), abs_count(lag), true), true);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericMatrix RcppGenLatticeLag(const Rcpp::NumericMatrix& mat, const Rcpp::List& nb,
                                      int lag) {
  const auto data = mat_r2std(mat, true);
  // Passing the converted neighbour list instead of a row count selects the lattice overload.
  const auto units = lumora::convert::nb2std(nb);
  return mat_std2r(lumora::lagg::lagg(data, units, abs_count(lag), true), true);
}
