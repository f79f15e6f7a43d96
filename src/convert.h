// Conversions between R objects and the core containers: the bridge
// between the routines and the R-free core.
#ifndef LUMORA_CONVERT_H
#define LUMORA_CONVERT_H

#include <Rcpp.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "infotheo.h"
#include "types.h"

namespace lumora {
namespace convert {

// Codes an integer, double or character R matrix into one code vector per
// column (byrow false) or per row (byrow true); one codebook, 0 = missing.
CodeMatrix pat_r2std(SEXP x, bool byrow);

// Codes every element of an integer, double or character vector (a matrix is
// read as one vector, column after column); 0 = missing.
std::vector<std::uint64_t> vec_r2std(SEXP x);

// Checks that x is an integer, double or character matrix, with the errors
// of pat_r2std, and returns its number of columns. With `allow_list`, x may
// also be a list of integer, double, character or logical vectors of one
// length (the columns of a data frame).
std::size_t pat_columns(SEXP x, bool allow_list = false);

// Codes of some columns of a matrix or list that passed pat_columns, read in place
// by `view` (one entry per matrix column; the columns not asked for are
// null). Each column is coded on its own: its distinct values ranked as
// the shared codebook of pat_r2std ranks them, so rows compare, and
// counts come out, in the same order. The codes are 32-bit, in one buffer,
// and the numeric columns are coded on `threads` workers.
// Integer columns without missing values in a small range are not coded:
// the view reads them in place, shifted to value - min + 1.
struct ColumnCodes {
  std::vector<std::uint32_t> codes;
  infotheo::CodeView view;             // with the largest code of each coded column
  std::vector<char> measured;          // per column: coded, and looks_measured
  std::vector<std::vector<int>> kept;  // codes made for columns read in place
};
ColumnCodes pat_r2view(SEXP x, const IndexList& cols, std::uint64_t threads);

// The codes of vec_r2std, handed to `tally` one by one in element order,
// without a code vector.
void vec_r2tally(SEXP x, infotheo::CodeTally& tally);

// vec_r2std and vec_r2tally of column `col` (0-based) of an integer, double
// or character matrix, or of a list of columns (a data frame's: logical
// vectors as 0/1, factors as their labels), read in place; a plain vector
// is a matrix of one column.
// Both tell whether the column looks like measurements (looks_measured).
std::vector<std::uint64_t> col_r2std(SEXP data, std::size_t col, bool& measured);
bool col_r2tally(SEXP data, std::size_t col, infotheo::CodeTally& tally);

// Whether a column looks like measurements rather than classes: at least 10
// values present, some finite one not a whole number, and at least 0.9 times
// as many distinct values as values present.
bool looks_measured(std::size_t present, std::size_t distinct, bool fraction);

// Copies a numeric R matrix into one vector per row (byrow true) or per
// column (byrow false); NaN is copied as is.
RealMatrix mat_r2std(const Rcpp::NumericMatrix& mat, bool byrow);

// Builds an R matrix from a RealMatrix, outer vectors as rows (byrow true) or
// as columns (byrow false).
Rcpp::NumericMatrix mat_std2r(const RealMatrix& mat, bool byrow);

// Converts an R neighbour list (1-based unit numbers) into 0-based entries.
// A lone 0 marks a unit without neighbours; any other number outside 1..N is
// an error naming the unit and the number.
NeighborList nb2std(const Rcpp::List& nb);

// Converts a NeighborList back into an R list of 1-based integer vectors.
Rcpp::List std2nb(const NeighborList& nb);

// Validates 1-based R indices against `count` and returns them 0-based, order
// and duplicates kept. `role` heads the message ("Target", "Column", ...).
IndexList index_r2std(const Rcpp::IntegerVector& idx, std::uint64_t count, const char* role);

// Validates 1-based library or prediction observation numbers against n and
// returns them 0-based, order and duplicates kept. The first element below 1
// or above n (NA included) stops with "<role> contains out-of-bounds index at
// position <1-based position> (value: <value>)".
IndexList subset_r2std(const Rcpp::IntegerVector& idx, std::uint64_t n, const char* role);

// A count-like integer argument as the core takes it: its magnitude, so
// that -3 acts as 3.
inline std::uint64_t abs_count(int x) {
  return static_cast<std::uint64_t>(std::llabs(static_cast<long long>(x)));
}

}  // namespace convert
}  // namespace lumora

#endif
