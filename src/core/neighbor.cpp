#include "neighbor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "distance.h"
#include "nnsearch.h"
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

// Working memory of one worker, reused from observation to observation.
struct Scratch {
  Selection sel;
  nnsearch::SlackKnn knn;
};

// The list of observation i: the self entry when allowed, then the first
// candidates in the tolerant order, every candidate offered in increasing
// position of `pool` (every observation when `all`). `dist(i, j, d)`
// stores the candidate distance in d and returns whether one exists.
template <typename Dist>
std::vector<std::uint64_t> scan_list(std::uint64_t i, std::size_t n, const IndexList& pool,
                                     bool all, bool self, std::uint64_t k, Selection& sel,
                                     Dist& dist) {
  std::vector<std::uint64_t> list;
  // The observation heads its own list and counts towards k; k = 0 still
  // lists it.
  if (self) list.push_back(i);
  const std::uint64_t room = k == 0 ? 0 : (self ? k - 1 : k);
  if (room == 0) return list;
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
  return list;
}

// Runs `list_of(i, self, scratch)` for each observation of `targets`
// (every observation when `all`) on the worker pool and gathers the lists.
// A later duplicate in `targets` stores the same list again.
template <typename ListOf>
NeighborList gather(std::size_t n, const IndexList& pool, const IndexList& targets, bool all,
                    bool include_self, std::uint64_t threads, ListOf list_of,
                    const std::vector<std::size_t>* order = nullptr) {
  std::unordered_set<std::uint64_t> in_pool;
  if (!all && include_self) in_pool.insert(pool.begin(), pool.end());
  const std::size_t count = all ? n : targets.size();
  NeighborList lists(count);
  constexpr std::size_t kBlock = 128;
  parallel::parallelFor((count + kBlock - 1) / kBlock, threads,
                        [&](std::size_t b) {
                          Scratch scratch;
                          const std::size_t end = std::min(count, (b + 1) * kBlock);
                          for (std::size_t t = b * kBlock; t < end; ++t) {
                            // In the full form, `order` may visit the observations
                            // in an order that keeps neighbours close.
                            const std::uint64_t i = all ? (order ? (*order)[t] : t) : targets[t];
                            const bool self = include_self && (all || in_pool.count(i) > 0);
                            lists[all ? i : t] = list_of(i, self, scratch);
                          }
                        });
  if (all) return lists;
  NeighborList out(n);
  for (std::size_t t = 0; t < count; ++t) out[targets[t]] = std::move(lists[t]);
  return out;
}

template <typename Dist>
NeighborList search(std::size_t n, const IndexList& pool, const IndexList& targets, bool all,
                    std::uint64_t k, bool include_self, std::uint64_t threads, Dist dist) {
  return gather(n, pool, targets, all, include_self, threads,
                [&](std::uint64_t i, bool self, Scratch& scratch) {
                  return scan_list(i, n, pool, all, self, k, scratch.sel, dist);
                });
}

// Values up to this magnitude cannot overflow any distance of up to 2^40
// coordinates.
constexpr double kIndexable = 1e100;

// The list of the scan, from the candidates of i that the search collected:
// the k nearest in (distance, index) order and every other one within the
// slack above the k-th distance (all of them when there are fewer than k).
// Sorted by distance, the candidates fall into clusters of nearly equal
// distances. When every cluster up to the one holding the k-th entry is a
// clique (its first and last distances are nearly equal), the tolerant
// order is a strict total order there: clusters by distance, inside a
// cluster by index, and every member precedes every farther candidate.
// The bounded heap of the scan then keeps exactly the first `room`
// candidates of that order, whatever it met before. Returns false
// otherwise (a chain of nearly equal distances longer than the tolerance,
// or an infinite distance), and the caller scans.
bool agreed_list(nnsearch::SlackKnn& knn, std::size_t room, std::vector<std::uint64_t>& list) {
  std::vector<nnsearch::Candidate>& cand = knn.extra();
  const bool full = knn.full();
  double limit = std::numeric_limits<double>::infinity();
  if (full && !knn.heap().empty()) {
    const double kth = knn.last().dist;
    limit = kth + nnsearch::SlackKnn::slack(kth);
  }
  cand.insert(cand.end(), knn.heap().begin(), knn.heap().end());
  std::sort(cand.begin(), cand.end(), nnsearch::lexLess);
  // Only candidates up to the limit were surely all seen.
  while (!cand.empty() && cand.back().dist > limit) cand.pop_back();
  const std::size_t size = cand.size();
  std::size_t taken = 0, start = 0;
  while (taken < room && start < size) {
    std::size_t end = start + 1;
    while (end < size && nearlyEqual(cand[end - 1].dist, cand[end].dist)) ++end;
    if (!std::isfinite(cand[end - 1].dist) || !nearlyEqual(cand[start].dist, cand[end - 1].dist))
      return false;
    std::sort(cand.begin() + static_cast<std::ptrdiff_t>(start),
              cand.begin() + static_cast<std::ptrdiff_t>(end),
              [](const nnsearch::Candidate& x, const nnsearch::Candidate& y) {
                return x.index < y.index;
              });
    for (std::size_t p = start; p < end && taken < room; ++p, ++taken)
      list.push_back(cand[p].index);
    start = end;
  }
  return true;
}

// Distances from data: observations whose values are finite and moderate
// go into a k-d tree of the candidate pool, the others are scanned. Every
// distance is the pair distance of the scan.
template <distance::Metric M>
NeighborList indexed_search(const std::vector<double>& table, const std::vector<char>& complete,
                            std::size_t n, std::size_t m, const IndexList& pool,
                            const IndexList& targets, bool all, std::uint64_t k, bool include_self,
                            bool na_rescale, std::uint64_t threads) {
  auto dist = [&](std::uint64_t i, std::uint64_t j, double& d) {
    // NaN coordinates are always skipped; no usable one, no candidate
    std::size_t usable = 0;
    d = distance::tableDistance<M>(table, complete, i, j, m, true, na_rescale, usable);
    return usable > 0;
  };
  std::vector<char> indexable(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    bool ok = m > 0;
    for (std::size_t c = 0; c < m && ok; ++c) ok = std::fabs(table[i * m + c]) <= kIndexable;
    indexable[i] = ok;  // NaN and infinities fail the test too
  }
  std::vector<std::size_t> inside;
  std::vector<std::uint64_t> outside;
  for (std::size_t p = 0; p < (all ? n : pool.size()); ++p) {
    const std::uint64_t j = all ? p : pool[p];
    if (indexable[j]) {
      inside.push_back(static_cast<std::size_t>(j));
    } else {
      outside.push_back(j);
    }
  }
  const nnsearch::KDTree tree(table, m, inside);
  std::vector<std::size_t> order;
  if (all) {
    order = tree.ids();
    order.insert(order.end(), outside.begin(), outside.end());
  }
  return gather(
      n, pool, targets, all, include_self, threads,
      [&](std::uint64_t i, bool self, Scratch& scratch) {
        if (indexable[i]) {
          std::vector<std::uint64_t> list;
          const std::uint64_t room = k == 0 ? 0 : (self ? k - 1 : k);
          list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(room, n)) + 1);
          if (self) list.push_back(i);
          if (room == 0) return list;
          nnsearch::SlackKnn& knn = scratch.knn;
          knn.reset(static_cast<std::size_t>(std::min<std::uint64_t>(room, n)));
          bool finite = true;
          double d = 0.0;
          for (const auto j : outside) {
            if (j == i || !dist(i, j, d)) continue;
            if (!std::isfinite(d)) {
              finite = false;  // an infinite distance ties with everything
              break;
            }
            if (d <= knn.bound()) knn.offer({d, j});
          }
          if (finite) {
            tree.nearest<M>(table.data() + i * m, static_cast<std::size_t>(i), knn);
            if (agreed_list(knn, static_cast<std::size_t>(room), list)) return list;
          }
        }
        return scan_list(i, n, pool, all, self, k, scratch.sel, dist);
      },
      all ? &order : nullptr);
}

NeighborList nn_mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred, bool all,
                    std::uint64_t k, const std::string& method, bool include_self, bool na_rescale,
                    bool byrow, std::uint64_t threads, bool scan_only = false) {
  const distance::Metric metric = distance::parseMethod(method);
  if (mat.empty()) return {};
  std::size_t n = 0, m = 0;
  const auto table = distance::observationTable(mat, byrow, n, m);
  if (!all) distance::checkSubsets(lib, pred, n);
  const auto complete = distance::completeObservations(table, n, m);
  // A repeated library member is a repeated candidate, which the tree
  // cannot offer twice: such calls scan.
  bool unique = !scan_only;
  if (unique && !all) {
    IndexList sorted(lib);
    std::sort(sorted.begin(), sorted.end());
    unique = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }
  return distance::withMetric(metric, [&](auto tag) {
    constexpr distance::Metric M = decltype(tag)::value;
    if (unique)
      return indexed_search<M>(table, complete, n, m, lib, pred, all, k, include_self, na_rescale,
                               threads);
    return search(n, lib, pred, all, k, include_self, threads,
                  [&](std::uint64_t i, std::uint64_t j, double& d) {
                    std::size_t usable = 0;
                    d = distance::tableDistance<M>(table, complete, i, j, m, true, na_rescale,
                                                   usable);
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
  return search(n, lib, pred, all, k, include_self, 1,
                [&](std::uint64_t i, std::uint64_t j, double& d) {
                  d = distmat[i][j];
                  return !std::isnan(d);
                });
}

}  // namespace

NeighborList NN4Mat(const RealMatrix& mat, std::uint64_t k, const std::string& method,
                    bool include_self, bool na_rescale, bool byrow) {
  return NN4Mat(mat, k, method, include_self, na_rescale, byrow, 1);
}

NeighborList NN4Mat(const RealMatrix& mat, std::uint64_t k, const std::string& method,
                    bool include_self, bool na_rescale, bool byrow, std::uint64_t threads) {
  return nn_mat(mat, {}, {}, true, k, method, include_self, na_rescale, byrow, threads);
}

NeighborList NN4Mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    std::uint64_t k, const std::string& method, bool include_self, bool na_rescale,
                    bool byrow) {
  return NN4Mat(mat, lib, pred, k, method, include_self, na_rescale, byrow, 1);
}

NeighborList NN4Mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    std::uint64_t k, const std::string& method, bool include_self, bool na_rescale,
                    bool byrow, std::uint64_t threads) {
  return nn_mat(mat, lib, pred, false, k, method, include_self, na_rescale, byrow, threads);
}

NeighborList NN4MatScan(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                        bool all, std::uint64_t k, const std::string& method, bool include_self,
                        bool na_rescale, bool byrow) {
  return nn_mat(mat, lib, pred, all, k, method, include_self, na_rescale, byrow, 1, true);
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
