// Lagged copies of a data table (observations x variables) on a time
// series, a regular grid and an irregular lattice. Lag 0 is the data
// itself; a cell that receives no value is NaN. byrow true returns
// observations x variables like the input, false the transpose.
#ifndef LUMORA_LAGG_H
#define LUMORA_LAGG_H

#include <cstdint>
#include <utility>
#include <vector>

#include "types.h"

namespace lumora {
namespace lagg {

// Each column shifted down by `lag` rows; the first `lag` rows are NaN.
// Throws "Input matrix is empty." and "lag must be smaller than number of
// observations.".
RealMatrix lagg(const RealMatrix& mat, std::uint64_t lag, bool byrow);

// On a grid of `nrow` rows held row-major (cell (r, c) is row r * ncol + c):
// the mean of the non-NaN values on the ring of cells at Chebyshev distance
// exactly `lag`. Throws "Input matrix is empty.", "Invalid grid
// dimensions." and "lag too large for grid dimensions.".
RealMatrix lagg(const RealMatrix& mat, std::uint64_t nrow, std::uint64_t lag, bool byrow);

// On the directed graph of `nb` (N units): the mean of the non-NaN values
// of the units at shortest-path distance exactly `lag`; N result rows (for
// lag 0 with byrow a copy of `mat`). Throws "Input matrix is empty.", and
// std::invalid_argument when `mat` has fewer than N rows or `nb` holds a
// number not smaller than N.
RealMatrix lagg(const RealMatrix& mat, const NeighborList& nb, std::uint64_t lag, bool byrow);

// Offsets (row, column) of the cells at Chebyshev distance exactly L >= 1 on
// a grid: the queen ring of order L.
std::vector<std::pair<std::int32_t, std::int32_t>> queenRing(std::int32_t L);

// The cells (row-major numbers) of the queen ring at Chebyshev distance L
// around cell (r, c) of an R x C grid that lie inside the grid, in the
// order of queenRing; visits only those cells.
void gridRingCells(std::int64_t r, std::int64_t c, std::int64_t R, std::int64_t C, std::int64_t L,
                   std::vector<std::uint64_t>& cells);

// Throws std::invalid_argument naming the unit and the number when `nb`
// holds a neighbour number not smaller than its number of units.
void checkNeighbors(const NeighborList& nb);

}  // namespace lagg
}  // namespace lumora

#endif
