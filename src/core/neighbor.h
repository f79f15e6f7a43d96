// k-nearest-neighbour lists, from data or from a distance matrix.
//
// Every list is nearest first. Two distances that are nearly equal
// (|a - b| <= max(1.5e-16, 1.5e-8 * max(1, |a|, |b|)), or exactly equal, so
// that equal infinities tie too) are ordered by the smaller index. An
// observation is never its own candidate; with include_self it heads its own
// list and counts towards k (k = 0 then still gives the list (i)). A pair
// without a distance is no candidate, and a list is shorter than k when
// fewer candidates exist.
#ifndef LUMORA_NEIGHBOR_H
#define LUMORA_NEIGHBOR_H

#include <cstdint>
#include <string>

#include "types.h"

namespace lumora {
namespace neighbor {

// The search from data indexes the observations whose coordinates are
// finite (and at most 1e100 in magnitude) in a k-d tree and scans the rest.
// Where the tolerant order could depend on the order candidates are met (a
// chain of nearly equal distances wider than the tolerance, an infinite
// distance, a library with repeated members) it scans every candidate, so
// the lists are always those of the exhaustive scan (NN4MatScan). The
// overloads with `threads` run the observations on that many workers.
//
// Lists of the k nearest observations of `mat` (byrow as in
// lumora::distance) under `method`, skipping NaN coordinates; a pair without
// a usable coordinate is no candidate, and a NaN distance from infinite
// coordinates is a candidate placed after every finite one. Throws
// "Unsupported distance method: <name>".
NeighborList NN4Mat(const RealMatrix& mat, std::uint64_t k, const std::string& method,
                    bool include_self, bool na_rescale, bool byrow);
NeighborList NN4Mat(const RealMatrix& mat, std::uint64_t k, const std::string& method,
                    bool include_self, bool na_rescale, bool byrow, std::uint64_t threads);

// As above for the observations of `pred` only, with candidates from `lib`
// (self entry only when the observation is in `lib`); other lists are empty.
// Indices not smaller than n throw std::out_of_range.
NeighborList NN4Mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    std::uint64_t k, const std::string& method, bool include_self, bool na_rescale,
                    bool byrow);
NeighborList NN4Mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    std::uint64_t k, const std::string& method, bool include_self, bool na_rescale,
                    bool byrow, std::uint64_t threads);

// The exhaustive scan behind NN4Mat (every candidate offered in order), on
// the calling thread: the reference the indexed search is tested against.
// `all` selects the full form (lib and pred unused).
NeighborList NN4MatScan(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                        bool all, std::uint64_t k, const std::string& method, bool include_self,
                        bool na_rescale, bool byrow);

// Lists from a square distance matrix whose row i holds the distances from
// observation i; NaN elements are no candidates, the diagonal is never read.
// Throws std::invalid_argument when the matrix is not square.
NeighborList NN4DistMat(const RealMatrix& distmat, std::uint64_t k, bool include_self);

// As above for the observations of `pred` only, with candidates from `lib`.
NeighborList NN4DistMat(const RealMatrix& distmat, const IndexList& lib, const IndexList& pred,
                        std::uint64_t k, bool include_self);

}  // namespace neighbor
}  // namespace lumora

#endif
