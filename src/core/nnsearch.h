// Exact neighbour search structures: a sorted array for one coordinate and
// a k-d tree for several, over observations whose coordinates are all
// finite.
//
// Every distance that decides a result is computed with the pair distance
// expressions of lumora::distance (completeDistance), so the answers are the
// very doubles an exhaustive scan gives. The trees prune with bounds that
// never exceed a true distance (lower bounds) or fall below one (upper
// bounds): floating-point subtraction is monotone, so the gap between a
// query and a box edge, computed in doubles, is at most the computed
// distance to any point beyond that edge.
//
// Observations with a missing or infinite coordinate are not indexed; the
// callers scan them.
#ifndef LUMORA_NNSEARCH_H
#define LUMORA_NNSEARCH_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "distance.h"
#include "parallel.h"

namespace lumora {
namespace nnsearch {

// A neighbour candidate: its distance and 0-based observation number.
struct Candidate {
  double dist;
  std::uint64_t index;
};

// A Theiler window: observations whose steps differ by at most `w` are no
// neighbours of each other (an observation never is its own). The step of
// observation i is i, or steps[i] when `steps` is given and not empty
// (strictly increasing, one per observation: the time of each row kept).
// w = 0 leaves out the observation itself only.
class Window {
 public:
  Window() = default;
  Window(std::uint64_t w, const std::vector<std::uint64_t>* steps)
      : w_(w), steps_(steps != nullptr && !steps->empty() ? steps : nullptr) {}
  bool active() const { return w_ > 0; }
  std::uint64_t width() const { return w_; }
  std::uint64_t step(std::size_t i) const { return steps_ != nullptr ? (*steps_)[i] : i; }
  bool excludes(std::size_t i, std::size_t j) const {
    const std::uint64_t a = step(i), b = step(j);
    return (a > b ? a - b : b - a) <= w_;
  }
  // The observations [first, last) of n that the window excludes for i (i
  // among them).
  std::pair<std::size_t, std::size_t> range(std::size_t i, std::size_t n) const {
    if (steps_ == nullptr) {
      const std::uint64_t before = std::min<std::uint64_t>(i, w_);
      const std::uint64_t after = std::min<std::uint64_t>(n - 1 - i, w_);
      return {i - static_cast<std::size_t>(before), i + static_cast<std::size_t>(after) + 1};
    }
    const std::uint64_t t = (*steps_)[i];
    const std::uint64_t lo = t - std::min(t, w_);
    const std::uint64_t hi = t > std::numeric_limits<std::uint64_t>::max() - w_
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : t + w_;
    const auto b = steps_->begin(), e = steps_->begin() + static_cast<std::ptrdiff_t>(n);
    return {static_cast<std::size_t>(std::lower_bound(b, e, lo) - b),
            static_cast<std::size_t>(std::upper_bound(b, e, hi) - b)};
  }
  // The fewest other observations any of n has outside its window.
  std::size_t fewestOthers(std::size_t n) const {
    std::size_t most = 0;
    if (steps_ == nullptr) {
      most = static_cast<std::size_t>(
          std::min<std::uint64_t>(n, 2 * std::min<std::uint64_t>(w_, n) + 1));
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        const auto r = range(i, n);
        most = std::max(most, r.second - r.first);
      }
    }
    return n - most;
  }

 private:
  std::uint64_t w_ = 0;
  const std::vector<std::uint64_t>* steps_ = nullptr;
};

// Lexicographic (distance, index) order of candidates.
inline bool lexLess(const Candidate& a, const Candidate& b) {
  return a.dist < b.dist || (a.dist == b.dist && a.index < b.index);
}

// The k smallest values offered; top() is the k-th smallest once full()
// holds. Small k keep a sorted array (an offer that enters shifts a few
// values), larger k a binary max-heap.
class KSmallest {
 public:
  void reset(std::size_t k) {
    k_ = k;
    n_ = 0;
    heap_.clear();
    sorted_ = k <= kSortedUpTo;
  }
  bool full() const { return size() >= k_; }
  double top() const { return sorted_ ? small_[n_ - 1] : heap_.front(); }
  std::size_t size() const { return sorted_ ? n_ : heap_.size(); }
  void offer(double d) {
    if (sorted_) {
      std::size_t j;
      if (n_ < k_) {
        j = n_++;
      } else if (k_ > 0 && d < small_[n_ - 1]) {
        j = n_ - 1;
      } else {
        return;
      }
      for (; j > 0 && small_[j - 1] > d; --j) small_[j] = small_[j - 1];
      small_[j] = d;
      return;
    }
    if (heap_.size() < k_) {
      heap_.push_back(d);
      std::push_heap(heap_.begin(), heap_.end());
    } else if (k_ > 0 && d < heap_.front()) {
      std::pop_heap(heap_.begin(), heap_.end());
      heap_.back() = d;
      std::push_heap(heap_.begin(), heap_.end());
    }
  }

 private:
  static constexpr std::size_t kSortedUpTo = 16;
  std::size_t k_ = 0, n_ = 0;
  bool sorted_ = true;
  double small_[kSortedUpTo] = {};
  std::vector<double> heap_;
};

// The K smallest of the distances offered, when every distance is a number
// (no NaN) and at least K are offered: unfilled slots hold +Inf, so top()
// can be compared from the first offer on, and an offer is a fixed network
// of min and max with no branch on the data. Stopping a walk once a
// distance reaches top() gives the same K-th smallest as KSmallest: before
// K offers top() is +Inf, and only distances of +Inf, which could not lower
// it, are then left out. K is fixed at compile time so that a copy lives in
// registers.
template <std::size_t K>
class TopK {
 public:
  void reset(std::size_t) {
    for (std::size_t j = 0; j < K; ++j) a_[j] = std::numeric_limits<double>::infinity();
  }
  static constexpr bool full() { return true; }
  double top() const { return a_[K - 1]; }
  static constexpr std::size_t size() { return K; }
  void offer(double d) {
    for (std::size_t j = K - 1; j > 0; --j) a_[j] = std::max(a_[j - 1], std::min(a_[j], d));
    a_[0] = std::min(a_[0], d);
  }

 private:
  double a_[K] = {};
};

// The k-th smallest of the values d[0..lo) and d[hi..n) (none NaN, 1 <= k
// <= their number): the value a KSmallest fed the same values holds at
// top(). Cheaper than the heap for large k: a pivot read from an evenly
// spaced sample of the values lies a little above the k-th smallest, the
// values not above it (usually not many more than k) are packed into
// `buf`, and only those are selected; when the sample misleads (fewer than
// k are kept), all values are. `buf` is scratch, reused between calls.
double kthSmallest(const double* d, std::size_t n, std::size_t lo, std::size_t hi, std::size_t k,
                   std::vector<double>& buf);

// The k nearest points of a Strips2D search in (distance, observation
// number) order, each with its distances in the two coordinates, for
// block radii that follow the same neighbours. A point at the k-th
// distance may still enter with a smaller number, so a walk stops only
// at a gap above top() (kTies).
class KNearestXY {
 public:
  struct Item {
    double d;
    std::size_t id;
    double dx, dy;
  };
  static constexpr bool kTies = true;
  void reset(std::size_t k) {
    k_ = k;
    items_.clear();
    sorted_ = k <= kSortedUpTo;
    full_ = k == 0;
  }
  bool full() const { return full_; }
  std::size_t size() const { return items_.size(); }
  double top() const { return top_.d; }
  // Most offers of a walk do not enter: they are turned away here against
  // a copy of the last of the k, the others placed out of line. Small k
  // keep a sorted array, larger k a binary max-heap.
  void offer(const Item& c) {
    if (full_ && !(k_ > 0 && less(c, top_))) return;
    enter(c);
    full_ = items_.size() >= k_;
    if (full_) top_ = last();
  }
  // The k nearest, in no particular order.
  const std::vector<Item>& items() const { return items_; }

 private:
  static bool less(const Item& a, const Item& b) {
    return a.d < b.d || (a.d == b.d && a.id < b.id);
  }
  const Item& last() const { return sorted_ ? items_.back() : items_.front(); }
  void enter(const Item& c);

  static constexpr std::size_t kSortedUpTo = 16;
  std::size_t k_ = 0;
  bool sorted_ = true, full_ = true;
  Item top_ = {};
  std::vector<Item> items_;
};

// Sorts `values` (none NaN) ascending in place; a radix sort for long
// inputs. Only the values are sorted, so the sign of zeros may be mixed.
void sortOnly(std::vector<double>& values);

// Sorts the values values[id], id of `ids` (none NaN), ascending, -0
// before +0; equal values keep the order of `ids`. A radix sort for long
// inputs.
void sortValues(const std::vector<double>& values, const std::vector<std::size_t>& ids,
                std::vector<double>& sorted, std::vector<std::size_t>& order);

// The k nearest candidates in (distance, index) order, plus every candidate
// seen within a slack above the current k-th distance: the neighbour lists
// need to know whether a tolerant comparison could reorder the boundary.
// Small k keep the k nearest as a sorted array, larger k as a heap.
class SlackKnn {
 public:
  void reset(std::size_t k) {
    k_ = k;
    heap_.clear();
    extra_.clear();
    sorted_ = k <= kSortedUpTo;
    bound_ = std::numeric_limits<double>::infinity();
  }
  bool full() const { return heap_.size() >= k_; }
  // Distances above this bound can neither enter the k nearest nor matter
  // for the boundary check.
  double bound() const { return bound_; }
  // The last of the k nearest (the heap must not be empty).
  const Candidate& last() const { return sorted_ ? heap_.back() : heap_.front(); }
  void offer(const Candidate& c) {
    if (heap_.size() < k_) {
      if (sorted_) {
        heap_.push_back(c);
        place(heap_.size() - 1, c);
      } else {
        heap_.push_back(c);
        std::push_heap(heap_.begin(), heap_.end(), lexLess);
      }
      if (full()) update();
      return;
    }
    if (k_ > 0 && lexLess(c, last())) {
      extra_.push_back(last());
      if (sorted_) {
        place(k_ - 1, c);
      } else {
        std::pop_heap(heap_.begin(), heap_.end(), lexLess);
        heap_.back() = c;
        std::push_heap(heap_.begin(), heap_.end(), lexLess);
      }
      update();
    } else if (c.dist <= bound_) {
      extra_.push_back(c);
    }
  }
  // Four times the widest tolerance of the neighbour order at d.
  static double slack(double d) { return 4.0 * std::max(1.5e-16, 1.5e-8 * std::max(1.0, d)); }
  // The k nearest, in no particular order, and the others kept.
  std::vector<Candidate>& heap() { return heap_; }
  std::vector<Candidate>& extra() { return extra_; }

 private:
  // Puts c at slot j or before, shifting the farther ones up.
  void place(std::size_t j, const Candidate& c) {
    for (; j > 0 && lexLess(c, heap_[j - 1]); --j) heap_[j] = heap_[j - 1];
    heap_[j] = c;
  }
  void update() {
    const double d = last().dist;
    bound_ = d + slack(d);
  }

  static constexpr std::size_t kSortedUpTo = 32;
  std::size_t k_ = 0;
  bool sorted_ = true;
  double bound_ = std::numeric_limits<double>::infinity();
  std::vector<Candidate> heap_, extra_;
};

// The k nearest candidates in (distance, index) order.
class KNearest {
 public:
  void reset(std::size_t k) {
    k_ = k;
    heap_.clear();
  }
  bool full() const { return heap_.size() >= k_; }
  // A candidate at this distance may still enter (with a smaller index).
  double bound() const {
    return full() && k_ > 0 ? heap_.front().dist : std::numeric_limits<double>::infinity();
  }
  void offer(const Candidate& c) {
    if (heap_.size() < k_) {
      heap_.push_back(c);
      std::push_heap(heap_.begin(), heap_.end(), lexLess);
    } else if (k_ > 0 && lexLess(c, heap_.front())) {
      std::pop_heap(heap_.begin(), heap_.end(), lexLess);
      heap_.back() = c;
      std::push_heap(heap_.begin(), heap_.end(), lexLess);
    }
  }
  const std::vector<Candidate>& heap() const { return heap_; }

 private:
  std::size_t k_ = 0;
  std::vector<Candidate> heap_;
};

// Sorted values of one coordinate with their observation numbers.
class Sorted1D {
 public:
  Sorted1D() = default;
  // `values[id]` for every id of `ids` (all finite).
  Sorted1D(const std::vector<double>& values, const std::vector<std::size_t>& ids);
  // Every value of `values` (all finite).
  explicit Sorted1D(const std::vector<double>& values);
  std::size_t size() const { return v_.size(); }
  // Observation numbers in ascending order of value, those values, and the
  // position of each indexed observation in that order.
  const std::vector<std::size_t>& ids() const { return id_; }
  const std::vector<double>& values() const { return v_; }
  const std::vector<std::size_t>& ranks() const { return rank_; }
  // Number of indexed values v with |x - v| < eps (strict) or <= eps, x
  // being the value of indexed observation `id` (itself included). The set
  // is one interval of the sorted values around x, since x - v is monotone
  // in v in floating point too; it is found by galloping outwards.
  std::uint64_t count(std::size_t id, double eps, bool strict) const;
  // The same for the value at place `pos` of the sorted order.
  std::uint64_t countAt(std::size_t pos, double eps, bool strict) const;
  // The places [first, second) of those values (empty when eps admits no
  // distance, not even 0).
  std::pair<std::size_t, std::size_t> rangeAt(std::size_t pos, double eps, bool strict) const;
  // Offers |x - v| for the indexed values nearest the value x of indexed
  // observation `id`, other than its own, to `heap`, until no further value
  // can enter.
  void nearest(std::size_t id, KSmallest& heap) const;
  // The same, leaving out the observations in the window of `id`.
  void nearest(std::size_t id, const Window& window, KSmallest& heap) const;

 private:
  template <bool Strict>
  std::pair<std::size_t, std::size_t> rangeWithin(std::size_t pos, double eps) const;

  std::vector<double> v_;
  std::vector<std::size_t> id_;
  std::vector<std::size_t> rank_;  // position of each indexed observation
};

// Points of two coordinates for maximum-norm neighbour search: the points
// in order of the first coordinate, cut into blocks of consecutive points,
// each block sorted by the second coordinate. A query visits blocks outwards
// from its own while their first-coordinate gap can still beat the current
// k-th distance, and inside a block walks outwards from its second
// coordinate while that gap can. In two dimensions this touches far fewer
// points than a strip of the first coordinate alone and far fewer nodes
// than a k-d tree.
class Strips2D {
 public:
  Strips2D() = default;
  // Rows `ids` (all finite) of a row-major table of two columns.
  Strips2D(const std::vector<double>& table, const std::vector<std::size_t>& ids);
  // The same observations sorted by each coordinate; both must outlive
  // the strips.
  Strips2D(const Sorted1D& byx, const Sorted1D& byy);
  std::size_t size() const { return byx_ == nullptr ? 0 : byx_->size(); }
  // Observation numbers in order of the first coordinate.
  const std::vector<std::size_t>& ids() const {
    static const std::vector<std::size_t> none;
    return byx_ == nullptr ? none : byx_->ids();
  }
  // Offers the maximum-norm distances from indexed observation `id` to the
  // other indexed points to `heap` (a KSmallest, a TopK or a KNearestXY),
  // skipping what cannot enter it.
  template <typename Heap>
  void nearestMax(std::size_t id, Heap& heap) const;
  // The same, leaving out the observations in the window of `id`.
  template <typename Heap>
  void nearestMax(std::size_t id, const Window& window, Heap& heap) const;

 private:
  void build(const Sorted1D& byx, const Sorted1D& byy);
  // Whether a gap g puts a point out of reach of a full `Heap` whose top
  // is `top`: at top already for the k smallest distances, only above it
  // when ties may still enter.
  template <typename Heap>
  static bool beyond(double g, double top) {
    if constexpr (std::is_same<Heap, KNearestXY>::value) {
      return !(g <= top);
    } else {
      return !(g < top);
    }
  }
  std::size_t start(std::size_t block, std::size_t cell, double y) const;
  // Skip(p) tells whether the point at place p of bx_/by_ is left out.
  template <typename Heap, typename Skip>
  void scanBlock(std::size_t block, double x, double y, std::size_t mid, Skip skip,
                 Heap& heap) const;
  template <typename Heap, typename Skip>
  void nearestMaxWith(std::size_t id, Skip skip, Heap& heap) const;

  std::size_t block_ = 1, blocks_ = 0, ranks_per_cell_ = 1;
  const Sorted1D* byx_ = nullptr;  // the points in order of the first coordinate
  const Sorted1D* byy_ = nullptr;  // and of the second
  std::shared_ptr<const Sorted1D> own_x_, own_y_;  // the sorts, when built here
  std::vector<double> bx_, by_;   // the points block by block, each block by second coordinate
  std::vector<std::size_t> pos_;  // position in bx_/by_ of each indexed observation
  std::vector<std::size_t> id_at_;  // and the observation at each position
  // below_[g * blocks_ + b]: points of block b among the first g *
  // ranks_per_cell_ in order of the second coordinate; a query starts its
  // walk inside a block there instead of bisecting.
  std::vector<std::uint32_t> below_;
};

// k-d tree over the rows `ids` of a row-major table of `dim` columns.
class KDTree {
 public:
  KDTree() = default;
  KDTree(const std::vector<double>& table, std::size_t dim, const std::vector<std::size_t>& ids);
  std::size_t size() const { return id_.size(); }
  // Observation numbers in tree order (neighbours in space lie close).
  const std::vector<std::size_t>& ids() const { return id_; }

  // Offers the maximum-norm distances from q to the indexed points other
  // than observation `self` to `heap`, pruning what cannot enter it.
  void nearestMax(const double* q, std::size_t self, KSmallest& heap) const;
  // The same, leaving out the observations in the window of `self`.
  void nearestMax(const double* q, std::size_t self, const Window& window, KSmallest& heap) const;
  // Number of indexed points at maximum-norm distance < eps (strict) or
  // <= eps from q, q's own point included when indexed.
  std::uint64_t countMax(const double* q, double eps, bool strict) const;
  // Number of indexed points p with |q_c - p_c| <= r[c] in every
  // coordinate c, q's own point included when indexed.
  std::uint64_t countBox(const double* q, const double* r) const;
  // Offers the indexed points other than `self` under metric M to `knn`
  // (a SlackKnn or a KNearest), pruning boxes beyond knn.bound().
  template <distance::Metric M, typename Sink>
  void nearest(const double* q, std::size_t self, Sink& knn) const {
    if (!nodes_.empty())
      nearestNode<M>(
          0, q, [self](std::size_t id) { return id == self; }, knn);
  }
  // The same, leaving out the observations in the window of `self`.
  template <distance::Metric M, typename Sink>
  void nearest(const double* q, std::size_t self, const Window& window, Sink& knn) const {
    if (!nodes_.empty())
      nearestNode<M>(
          0, q, [self, &window](std::size_t id) { return window.excludes(self, id); }, knn);
  }

  // Range counts under metric M: `less` and `within` receive the numbers
  // of indexed points at computed distance < t and <= t from q (q's own
  // point included when indexed). The distances compared are the doubles
  // completeDistance gives, so the counts are exact. Each node and point
  // visited costs one unit of `budget`; false when it runs out first (the
  // counts are then incomplete).
  template <distance::Metric M>
  bool countRange(const double* q, double t, std::uint64_t& less, std::uint64_t& within,
                  std::size_t& budget) const {
    less = within = 0;
    return nodes_.empty() || countRangeNode<M>(0, q, t, less, within, budget);
  }
  // The largest computed distance below t (-Inf when none) and the
  // smallest above t (+Inf when none) from q to the indexed points other
  // than observation `self`; `budget` as for countRange.
  template <distance::Metric M>
  bool around(const double* q, double t, std::size_t self, double& below, double& above,
              std::size_t& budget) const {
    below = -std::numeric_limits<double>::infinity();
    above = std::numeric_limits<double>::infinity();
    return nodes_.empty() || aroundNode<M>(0, q, t, self, below, above, budget);
  }
  // Calls fn(id, d) for every indexed point other than `self` whose
  // computed distance d from q lies in [lo, hi].
  template <distance::Metric M, typename Fn>
  void forEachWithin(const double* q, double lo, double hi, std::size_t self, Fn&& fn) const {
    if (!nodes_.empty()) withinNode<M>(0, q, lo, hi, self, fn);
  }

 private:
  struct Node {
    std::size_t begin, end;   // points [begin, end) of pts_
    std::size_t left, right;  // children; left == 0 marks a leaf
  };

  std::size_t build(std::size_t begin, std::size_t end, std::vector<std::size_t>& order,
                    const std::vector<double>& lo, const std::vector<double>& hi,
                    parallel::InterruptPoller& poll);
  void tighten(std::size_t node, parallel::InterruptPoller& poll);
  const double* point(std::size_t p) const { return pts_.data() + p * dim_; }
  const double* lo(std::size_t node) const { return box_.data() + 2 * node * dim_; }
  const double* hi(std::size_t node) const { return box_.data() + (2 * node + 1) * dim_; }
  // The searches and counts in the maximum norm run with the dimension D
  // fixed at compile time for 2 and 3 (the loops over coordinates unroll)
  // and D = 0, the tree's own dimension, otherwise.
  template <std::size_t D>
  double lowerMax(std::size_t node, const double* q) const;
  template <std::size_t D, typename Skip>
  void nearestMaxNode(std::size_t node, const double* q, Skip skip, KSmallest& heap) const;
  template <typename Skip>
  void nearestMaxFrom(const double* q, Skip skip, KSmallest& heap) const;
  template <bool Strict, std::size_t D>
  std::uint64_t countMaxNode(std::size_t node, const double* q, double eps) const;

  // The metric-M norm of the per-coordinate gaps gap(q[c], lo[c], hi[c])
  // between q and the box of `node`, summed as the distance sums its
  // differences.
  // D fixes the dimension at compile time as for the maximum-norm searches.
  template <distance::Metric M, std::size_t D = 0, class Gap>
  double boxNorm(std::size_t node, const double* q, Gap gap) const {
    const double* l = lo(node);
    const double* h = hi(node);
    const std::size_t dim = D > 0 ? D : dim_;
    double acc = 0.0;
    for (std::size_t c = 0; c < dim; ++c) {
      const double g = gap(q[c], l[c], h[c]);
      if (M == distance::Metric::Euclidean) {
        acc += g * g;
      } else if (M == distance::Metric::Manhattan) {
        acc += g;
      } else if (g > acc) {
        acc = g;
      }
    }
    if (M == distance::Metric::Euclidean) acc = std::sqrt(acc);
    return acc;
  }

  // Lower bound of the metric-M distance from q to the box of `node`, built
  // from the per-coordinate gaps exactly as the distance is built from the
  // differences; the slight shrink guards against a compiler fusing the
  // sums differently in the two places.
  template <distance::Metric M, std::size_t D = 0>
  double lower(std::size_t node, const double* q) const {
    const double acc = boxNorm<M, D>(node, q, [](double x, double l, double h) {
      return x < l ? l - x : (x > h ? x - h : 0.0);
    });
    return M == distance::Metric::Maximum ? acc : acc * (1 - 1e-12);
  }

  std::uint64_t countBoxNode(std::size_t node, const double* q, const double* r) const;

  // Upper bound of the metric-M distance from q to any point of the box of
  // `node`, from the per-coordinate distances to the farther edge; grown
  // slightly for the same reason as lower() is shrunk.
  template <distance::Metric M>
  double upper(std::size_t node, const double* q) const {
    const double acc = boxNorm<M>(node, q, [](double x, double l, double h) {
      return std::max(std::fabs(h - x), std::fabs(x - l));
    });
    return M == distance::Metric::Maximum ? acc : acc * (1 + 1e-12);
  }

  // Whether the points of a leaf all coincide (its tight box is a point).
  bool identicalLeaf(std::size_t node) const {
    const double* l = lo(node);
    const double* h = hi(node);
    for (std::size_t c = 0; c < dim_; ++c)
      if (l[c] != h[c]) return false;
    return true;
  }

  // Spends `cost` units of `budget`; false when it does not cover them.
  static bool spend(std::size_t& budget, std::size_t cost) {
    if (budget < cost) return false;
    budget -= cost;
    return true;
  }

  template <distance::Metric M>
  bool countRangeNode(std::size_t node, const double* q, double t, std::uint64_t& less,
                      std::uint64_t& within, std::size_t& budget) const {
    if (!spend(budget, 1)) return false;
    if (lower<M>(node, q) > t) return true;
    const Node& nd = nodes_[node];
    if (upper<M>(node, q) < t) {
      less += nd.end - nd.begin;
      within += nd.end - nd.begin;
      return true;
    }
    if (nd.left == 0) {
      const bool same = identicalLeaf(node);
      const std::size_t n = same ? 1 : nd.end - nd.begin;
      const std::uint64_t copies = same ? nd.end - nd.begin : 1;
      if (!spend(budget, n)) return false;
      for (std::size_t p = nd.begin; p < nd.begin + n; ++p) {
        const double d = distance::completeDistance<M>(q, point(p), dim_);
        less += (d < t) * copies;
        within += (d <= t) * copies;
      }
      return true;
    }
    return countRangeNode<M>(nd.left, q, t, less, within, budget) &&
           countRangeNode<M>(nd.right, q, t, less, within, budget);
  }

  template <distance::Metric M>
  bool aroundNode(std::size_t node, const double* q, double t, std::size_t self, double& below,
                  double& above, std::size_t& budget) const {
    if (!spend(budget, 1)) return false;
    // Every distance of the box lies in [dl, du]: it can raise `below`
    // only if du > below and dl < t, lower `above` only if dl < above and
    // du > t.
    const double dl = lower<M>(node, q), du = upper<M>(node, q);
    if (!((du > below && dl < t) || (dl < above && du > t))) return true;
    const Node& nd = nodes_[node];
    if (nd.left == 0) {
      if (!spend(budget, nd.end - nd.begin)) return false;
      const bool same = identicalLeaf(node);
      for (std::size_t p = nd.begin; p < nd.end; ++p) {
        if (id_[p] == self) continue;
        const double d = distance::completeDistance<M>(q, point(p), dim_);
        if (d < t && d > below) below = d;
        if (d > t && d < above) above = d;
        if (same) break;  // every other point gives the same distance
      }
      return true;
    }
    // The child nearer to t first, so that the bounds tighten early.
    const double gl = std::max(lower<M>(nd.left, q) - t, t - upper<M>(nd.left, q));
    const double gr = std::max(lower<M>(nd.right, q) - t, t - upper<M>(nd.right, q));
    const std::size_t first = gl <= gr ? nd.left : nd.right;
    return aroundNode<M>(first, q, t, self, below, above, budget) &&
           aroundNode<M>(first == nd.left ? nd.right : nd.left, q, t, self, below, above, budget);
  }

  template <distance::Metric M, typename Fn>
  void withinNode(std::size_t node, const double* q, double lo, double hi, std::size_t self,
                  Fn& fn) const {
    if (lower<M>(node, q) > hi || upper<M>(node, q) < lo) return;
    const Node& nd = nodes_[node];
    if (nd.left == 0) {
      for (std::size_t p = nd.begin; p < nd.end; ++p) {
        if (id_[p] == self) continue;
        const double d = distance::completeDistance<M>(q, point(p), dim_);
        if (d >= lo && d <= hi) fn(id_[p], d);
      }
      return;
    }
    withinNode<M>(nd.left, q, lo, hi, self, fn);
    withinNode<M>(nd.right, q, lo, hi, self, fn);
  }

  // Skip(id) tells whether observation id is left out.
  template <distance::Metric M, typename Sink, typename Skip>
  void nearestNode(std::size_t node, const double* q, Skip skip, Sink& knn) const {
    const Node& nd = nodes_[node];
    if (nd.left == 0) {
      for (std::size_t p = nd.begin; p < nd.end; ++p) {
        if (skip(id_[p])) continue;
        const double d = distance::completeDistance<M>(q, point(p), dim_);
        if (d <= knn.bound()) knn.offer({d, id_[p]});
      }
      return;
    }
    const double dl = lower<M>(nd.left, q), dr = lower<M>(nd.right, q);
    const std::size_t first = dl <= dr ? nd.left : nd.right;
    const std::size_t second = first == nd.left ? nd.right : nd.left;
    const double d1 = first == nd.left ? dl : dr, d2 = first == nd.left ? dr : dl;
    if (d1 <= knn.bound()) nearestNode<M>(first, q, skip, knn);
    if (d2 <= knn.bound()) nearestNode<M>(second, q, skip, knn);
  }

  std::size_t dim_ = 0;
  std::vector<double> pts_;      // indexed points, row-major, in tree order
  std::vector<std::size_t> id_;  // their observation numbers
  std::vector<Node> nodes_;
  std::vector<double> box_;      // per node its lower corner, then its upper one
};

// Per observation of a row-major table of n rows of m values, whether all
// its values are finite (no NaN, no infinity).
std::vector<char> finiteRows(const std::vector<double>& table, std::size_t n, std::size_t m);

}  // namespace nnsearch
}  // namespace lumora

#endif
