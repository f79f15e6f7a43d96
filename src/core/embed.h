// Delay embeddings of a series, a lattice and a grid, and the lattice
// neighbour sets at a lag order.
//
// Coordinates use the lags f, f + s, ..., f + (E - 1) s: with tau > 0 and
// exclude_self non-zero f = s = tau (the observation's own value is left
// out); with tau > 0 and exclude_self zero f = 0, s = tau; with tau = 0 f = 0,
// s = 1. Coordinate k of a series holds the value k lags back, of a grid or
// lattice the mean of the non-NaN values on the ring at that lag. Values
// that cannot be formed are NaN, and columns that are NaN in every row are
// dropped ("No valid embeddings can be generated." when none is left).
#ifndef LUMORA_EMBED_H
#define LUMORA_EMBED_H

#include <cstdint>
#include <vector>

#include "types.h"

namespace lumora {
namespace embed {

// Per unit, the units within `lag` steps of it in the directed graph of `nb`
// (the unit included) when `cumulative`, else those exactly `lag` steps away;
// ascending, no duplicates. A lag above N - 1 acts as N - 1. Throws
// std::invalid_argument when `nb` holds a number not smaller than N.
std::vector<IndexList> laggedNeighbors4Lattice(const NeighborList& nb, std::uint64_t lag,
                                               bool cumulative);

// T x E embedding of a series. Throws "Embedding dimension E must be >= 1."
// and "Embedding parameters require a lag larger than available data
// length." when the largest lag is not smaller than T.
RealMatrix embed(const std::vector<double>& vec, std::uint64_t E, std::uint64_t tau,
                 std::uint64_t exclude_self);

// N x E embedding of a lattice with one value per unit of `nb`; lags above
// N - 1 give NaN. Throws "Embedding dimension E must be >= 1." and
// std::invalid_argument when `nb` does not have one entry per value or holds
// a number not smaller than N.
RealMatrix embed(const std::vector<double>& vec, const NeighborList& nb, std::uint64_t E,
                 std::uint64_t tau, std::uint64_t exclude_self);

// (nrow * ncol) x E embedding of a grid held as grid rows of grid columns,
// cells in row-major order; lags are capped at max(nrow, ncol) - 1. An empty
// grid, E = 0 or no usable lag give an empty result.
RealMatrix embed(const RealMatrix& mat, std::uint64_t E, std::uint64_t tau,
                 std::uint64_t exclude_self);

// The rows of a grid concatenated (row-major cell order).
std::vector<double> gridMat2Vec(const RealMatrix& mat);

// A grid of `nrow` rows filled row by row from `vec`. Throws "gridVec2Mat:
// incompatible dimensions." when nrow is 0 or does not divide the length.
RealMatrix gridVec2Mat(const std::vector<double>& vec, std::uint64_t nrow);

}  // namespace embed
}  // namespace lumora

#endif
