#include "neighbor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "distance.h"
#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace neighbor {

namespace {

struct Candidate {
  double dist;
  std::uint64_t index;
};

// Distances equal within 1.5e-8 relative / 1.5e-16 absolute tolerance. Exact
// equality is tested first so that two equal infinities count as a tie.
inline bool nearlyEqual(double a, double b) {
  return a == b || numericutils::doubleNearlyEqual(a, b, 1.5e-8, 1.5e-16);
}

// The tolerant candidate order: nearly equal distances by the smaller index,
// others by distance; a NaN distance (from infinite coordinates) goes after
// every number. The order is not transitive (think of a chain of nearly
// equal distances), so it is only ever used by the bounded heap below, whose
// index arithmetic never leaves its range whatever the comparison answers.
// The cheap tests come first: most candidates are plainly farther than the
// last one kept.
inline bool precedes(const Candidate& a, const Candidate& b) {
  if (a.dist > b.dist) return a.index < b.index && nearlyEqual(a.dist, b.dist);
  if (a.dist < b.dist) return a.index < b.index || !nearlyEqual(a.dist, b.dist);
  if (a.dist == b.dist) return a.index < b.index;
  const bool an = std::isnan(a.dist), bn = std::isnan(b.dist);
  return an == bn ? a.index < b.index : bn;
}

// The first `cap` candidates offered, in the tolerant order: a binary
// max-heap with the last kept candidate on top. Candidates fill the heap
// until it holds `cap`; after that a candidate replaces the top when it
// precedes it. A partial sort that needs no candidate vector.
class Selection {
 public:
  void reset(std::size_t cap) {
    cap_ = cap;
    heap_.clear();
  }

  void offer(const Candidate& c) {
    if (heap_.size() < cap_) {
      heap_.push_back(c);
      sift_up(heap_.size() - 1);
    } else if (cap_ > 0 && precedes(c, heap_[0])) {
      heap_[0] = c;
      sift_down(0, heap_.size());
    }
  }

  // Appends the kept indices to `out`, first in the order first; empties
  // the selection.
  void drain(std::vector<std::uint64_t>& out) {
    for (std::size_t size = heap_.size(); size > 1; --size) {
      std::swap(heap_[0], heap_[size - 1]);
      sift_down(0, size - 1);
    }
    out.reserve(out.size() + heap_.size());
    for (const auto& c : heap_) out.push_back(c.index);
    heap_.clear();
  }

 private:
  void sift_up(std::size_t i) {
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!precedes(heap_[parent], heap_[i])) return;
      std::swap(heap_[parent], heap_[i]);
      i = parent;
    }
  }

  void sift_down(std::size_t i, std::size_t size) {
    for (;;) {
      std::size_t top = i;
      const std::size_t l = 2 * i + 1, r = l + 1;
      if (l < size && precedes(heap_[top], heap_[l])) top = l;
      if (r < size && precedes(heap_[top], heap_[r])) top = r;
      if (top == i) return;
      std::swap(heap_[i], heap_[top]);
      i = top;
    }
  }

  std::size_t cap_ = 0;
  std::vector<Candidate> heap_;
};

// Runs the search for each observation of `targets` (every observation when
// `all` is true), with candidates from `pool` (every observation when
// `all`). `dist(i, j, d)` stores the candidate distance in d and returns
// whether one exists.
template <typename Dist>
NeighborList search(std::size_t n, const IndexList& pool, const IndexList& targets, bool all,
                    std::uint64_t k, bool include_self, Dist dist) {
  NeighborList out(n);
  std::unordered_set<std::uint64_t> in_pool;
  if (!all && include_self) in_pool.insert(pool.begin(), pool.end());
  Selection sel;
  parallel::InterruptPoller poll;
  const std::size_t count = all ? n : targets.size();
  for (std::size_t t = 0; t < count; ++t) {
    poll();
    const std::uint64_t i = all ? t : targets[t];
    std::vector<std::uint64_t> list;
    // The observation heads its own list and counts towards k; k = 0 still
    // lists it.
    const bool self = include_self && (all || in_pool.count(i) > 0);
    if (self) list.push_back(i);
    const std::uint64_t room = k == 0 ? 0 : (self ? k - 1 : k);
    if (room > 0) {
      // Never more than the candidates there are, whatever k asks for.
      sel.reset(static_cast<std::size_t>(std::min<std::uint64_t>(room, all ? n : pool.size())));
      double d = 0.0;
      if (all) {
        for (std::uint64_t j = 0; j < n; ++j)
          if (j != i && dist(i, j, d)) sel.offer({d, j});
      } else {
        for (auto j : pool)
          if (j != i && dist(i, j, d)) sel.offer({d, j});
      }
      sel.drain(list);
    }
    out[i] = std::move(list);
  }
  return out;
}

NeighborList nn_mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred, bool all,
                    std::uint64_t k, const std::string& method, bool include_self, bool na_rescale,
                    bool byrow) {
  const distance::Metric metric = distance::parseMethod(method);
  if (mat.empty()) return {};
  std::size_t n = 0, m = 0;
  const auto table = distance::observationTable(mat, byrow, n, m);
  if (!all) distance::checkSubsets(lib, pred, n);
  const auto complete = distance::completeObservations(table, n, m);
  return distance::withMetric(metric, [&](auto tag) {
    return search(n, lib, pred, all, k, include_self,
                  [&](std::uint64_t i, std::uint64_t j, double& d) {
                    // NaN coordinates are always skipped; no usable one, no candidate
                    std::size_t usable = 0;
                    d = distance::tableDistance<decltype(tag)::value>(table, complete, i, j, m,
                                                                      true, na_rescale, usable);
                    return usable > 0;
                  });
  });
}

std::size_t check_square(const RealMatrix& distmat) {
  const std::size_t n = distmat.size();
  for (const auto& row : distmat)
    if (row.size() != n)
      throw std::invalid_argument("Distance matrix must be square (" + std::to_string(n) +
                                  " rows, a row of " + std::to_string(row.size()) + " values).");
  return n;
}

NeighborList nn_distmat(const RealMatrix& distmat, const IndexList& lib, const IndexList& pred,
                        bool all, std::uint64_t k, bool include_self) {
  const std::size_t n = check_square(distmat);
  if (!all) distance::checkSubsets(lib, pred, n);
  return search(n, lib, pred, all, k, include_self,
                [&](std::uint64_t i, std::uint64_t j, double& d) {
                  d = distmat[i][j];
                  return !std::isnan(d);
                });
}

}  // namespace

NeighborList NN4Mat(const RealMatrix& mat, std::uint64_t k, const std::string& method,
                    bool include_self, bool na_rescale, bool byrow) {
  return nn_mat(mat, {}, {}, true, k, method, include_self, na_rescale, byrow);
}

NeighborList NN4Mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    std::uint64_t k, const std::string& method, bool include_self, bool na_rescale,
                    bool byrow) {
  return nn_mat(mat, lib, pred, false, k, method, include_self, na_rescale, byrow);
}

NeighborList NN4DistMat(const RealMatrix& distmat, std::uint64_t k, bool include_self) {
  return nn_distmat(distmat, {}, {}, true, k, include_self);
}

NeighborList NN4DistMat(const RealMatrix& distmat, const IndexList& lib, const IndexList& pred,
                        std::uint64_t k, bool include_self) {
  return nn_distmat(distmat, lib, pred, false, k, include_self);
}

}  // namespace neighbor
}  // namespace lumora
