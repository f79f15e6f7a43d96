// Library and prediction sets of the geometry routines: 1-based R
// observation numbers checked against the number of observations.
#ifndef LUMORA_RCPP_SUBSET_H
#define LUMORA_RCPP_SUBSET_H

#include <Rcpp.h>

#include <cstdint>

#include "types.h"

// Returns `idx` 0-based, order and duplicates kept. The first element below
// 1 or above n (NA included) stops with "<role> contains out-of-bounds index
// at position <1-based position> (value: <value>)".
inline lumora::IndexList subset_r2std(const Rcpp::IntegerVector& idx, std::uint64_t n,
                                      const char* role) {
  lumora::IndexList out;
  out.reserve(static_cast<std::size_t>(idx.size()));
  for (R_xlen_t i = 0; i < idx.size(); ++i) {
    const int v = idx[i];
    if (v < 1 || static_cast<std::uint64_t>(v) > n)
      Rcpp::stop("%s contains out-of-bounds index at position %d (value: %d)", role,
                 static_cast<int>(i + 1), v);
    out.push_back(static_cast<std::uint64_t>(v - 1));
  }
  return out;
}

#endif
