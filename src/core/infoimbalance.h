// Information imbalance, imbalance gain and imbalance-gain causality: how
// well the neighbourhoods of observations in one space predict their
// neighbourhoods in another, measured by distance ranks.
//
// Conventions shared by the three measures:
// - Distances between observations are the pair distances of
//   lumora::distance with na_rm true (missing coordinates are skipped); a
//   pair without a usable coordinate is NaN.
// - Tie groups: sorted ascending (finite first), the values form groups; a
//   group starts at its first value f and takes every following value that
//   is nearly equal to f (|l - f| <= max(1.5e-16, 1.5e-8 max(1, |l|, |f|)))
//   or, when f is not finite, every following non-finite value.
// - Ranks in Y: the L library distances of a prediction point grouped so;
//   a group gets the mean of its 1-based positions. The prediction
//   observation itself has the distance NaN and so ranks in the last group.
// - Neighbours in X: the m = min(k, candidates) nearest library entries,
//   the prediction observation itself excluded, by tie groups of their X
//   distances. Groups wholly among the first m count with their Y ranks;
//   the group that straddles place m shares the remaining places, each
//   taking the mean Y rank of the whole group. So no tie is broken by row
//   order and the value does not depend on the order of the rows. The
//   mean rank is 0 without candidates.
// - Value: (2 / L) x (mean over the prediction points of the mean rank),
//   with L the library size.
// - A space without any finite coordinate at the rows in use gives NaN.
//
// The library is searched with k-d trees (one per space, over the entries
// whose coordinates are all finite; other rows are scanned per point), so
// a point costs about a neighbour search and a few range counts instead of
// a pass over the library; points whose ties a tree cannot settle cheaply
// (a huge tie group, non-finite neighbours) take the plain scan, which the
// *Scan functions apply to every point and which gives the same doubles.
// Every observation of a space must have as many coordinates as its first
// one (std::invalid_argument otherwise). Memory is O(L x dimensions) plus
// one mean rank per prediction point; results do not depend on the thread
// count.
#ifndef LUMORA_INFOIMBALANCE_H
#define LUMORA_INFOIMBALANCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "types.h"

namespace lumora {
namespace infoimbalance {

// Delta(X -> Y) with the neighbours of each pred observation searched among
// lib in Mx and ranked in My (both observation-major, same number of
// observations). NaN when lib or pred is empty, k = 0 or a space has no
// finite coordinate at the rows in use; k above L acts as L. Throws "Mx and My must not be empty.", "Mx and My must contain the same
// number of observations.", std::out_of_range for an index not below N and
// "Unsupported distance method: <name>".
double infoImbalance(const RealMatrix& Mx, const RealMatrix& My, const IndexList& lib,
                     const IndexList& pred, std::uint64_t k, std::uint64_t threads,
                     const std::string& method, bool na_rescale);

// infoImbalance by a scan of the library per point: O(P x L log L).
double infoImbalanceScan(const RealMatrix& Mx, const RealMatrix& My, const IndexList& lib,
                         const IndexList& pred, std::uint64_t k, std::uint64_t threads,
                         const std::string& method, bool na_rescale);

// One information imbalance per weight alpha, in the order of `alphas`, from
// the combined space (My[t], alpha * Mx[t]) to My[t + h]; a weight nearly
// equal to 0 leaves Mx out. The tree of Y(t + h) is built once; the
// combined space and its tree once per weight, one weight at a time. Every
// lib and pred index plus h must be below N (std::out_of_range otherwise).
// All NaN when lib or pred is empty, k = 0, or Mx or My has no finite
// coordinate at the rows in use; errors as infoImbalance.
std::vector<double> imbalanceGain(const RealMatrix& Mx, const RealMatrix& My,
                                  const std::vector<double>& alphas, const IndexList& lib,
                                  const IndexList& pred, std::uint64_t h, std::uint64_t k,
                                  std::uint64_t threads, const std::string& method,
                                  bool na_rescale);

// imbalanceGain by a scan of the library per point and weight.
std::vector<double> imbalanceGainScan(const RealMatrix& Mx, const RealMatrix& My,
                                      const std::vector<double>& alphas, const IndexList& lib,
                                      const IndexList& pred, std::uint64_t h, std::uint64_t k,
                                      std::uint64_t threads, const std::string& method,
                                      bool na_rescale);

// The weight grid of the causality score: the finite non-negative values of
// `alphas` and 0, ascending, with values nearly equal to the last kept one
// dropped. Starts with 0.
std::vector<double> weightGrid(const std::vector<double>& alphas);

// (w - v) / w with w the imbalance gain at weight 0 and v the smallest
// finite one over weightGrid(alphas). NaN when no value is finite or when w
// is not finite or nearly 0. Arguments and errors as imbalanceGain.
double imbalanceGainCausality(const RealMatrix& Mx, const RealMatrix& My,
                              const std::vector<double>& alphas, const IndexList& lib,
                              const IndexList& pred, std::uint64_t h, std::uint64_t k,
                              std::uint64_t threads, const std::string& method, bool na_rescale);

// Tolerant-tie ranks of `dist` (one value per library position) with ties
// of exactly equal or non-finite values broken by `index`.
std::vector<double> tieRanks(const std::vector<double>& dist, const IndexList& index);

}  // namespace infoimbalance
}  // namespace lumora

#endif
