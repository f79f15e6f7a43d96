#include "nnsearch.h"

#include <numeric>

namespace lumora {
namespace nnsearch {

namespace {

// Points per leaf: small enough to prune well, large enough that the box
// tests do not dominate.
constexpr std::size_t kLeaf = 12;

}  // namespace

Sorted1D::Sorted1D(const std::vector<double>& values, const std::vector<std::size_t>& ids)
    : rank_(values.size(), 0) {
  // Sorting (value, id) pairs in place is much kinder to the cache than
  // sorting ids through the values.
  std::vector<std::pair<double, std::size_t>> pairs(ids.size());
  for (std::size_t p = 0; p < ids.size(); ++p) pairs[p] = {values[ids[p]], ids[p]};
  std::sort(pairs.begin(), pairs.end());
  v_.resize(pairs.size());
  id_.resize(pairs.size());
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    v_[p] = pairs[p].first;
    id_[p] = pairs[p].second;
    rank_[id_[p]] = p;
  }
}

std::uint64_t Sorted1D::count(std::size_t id, double eps, bool strict) const {
  const std::size_t pos = rank_[id], n = v_.size();
  const double x = v_[pos];
  auto within = [&](std::size_t p) {
    const double d = std::fabs(x - v_[p]);
    return strict ? d < eps : d <= eps;
  };
  if (!within(pos)) return 0;
  // Right end: the first position after pos that is not within.
  std::size_t lo = pos, step = 1;  // lo is within
  while (lo + step < n && within(lo + step)) {
    lo += step;
    step *= 2;
  }
  std::size_t hi = std::min(n, lo + step);  // hi is not within (or n)
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    (within(mid) ? lo : hi) = mid;
  }
  const std::size_t last = hi;
  // Left end: the first position that is within.
  hi = pos;
  step = 1;
  while (hi >= step && within(hi - step)) {
    hi -= step;
    step *= 2;
  }
  // hi is within; hi - step is not (or below 0)
  std::size_t out = hi >= step ? hi - step : 0;
  if (hi < step && within(0)) return static_cast<std::uint64_t>(last);
  // out is not within, hi is
  while (hi - out > 1) {
    const std::size_t mid = out + (hi - out) / 2;
    (within(mid) ? hi : out) = mid;
  }
  return static_cast<std::uint64_t>(last - hi);
}

void Sorted1D::nearest(std::size_t id, KSmallest& heap) const {
  const std::size_t n = v_.size(), pos = rank_[id];
  const double x = v_[pos];
  // Walk outwards from x, past its own place; on each side the distances
  // only grow.
  std::size_t left = pos, right = pos + 1;  // next candidates: left - 1 and right
  for (;;) {
    const bool has_left = left > 0, has_right = right < n;
    if (!has_left && !has_right) return;
    const double dl = has_left ? std::fabs(x - v_[left - 1]) : 0.0;
    const double dr = has_right ? std::fabs(x - v_[right]) : 0.0;
    const bool take_left = has_left && (!has_right || dl <= dr);
    const double d = take_left ? dl : dr;
    if (heap.full() && !(d < heap.top())) return;
    if (take_left) {
      --left;
    } else {
      ++right;
    }
    heap.offer(d);
  }
}

KDTree::KDTree(const std::vector<double>& table, std::size_t dim,
               const std::vector<std::size_t>& ids)
    : dim_(dim), id_(ids) {
  if (ids.empty() || dim == 0) return;
  // The points are copied first, so that the build works on contiguous
  // rows.
  pts_.resize(ids.size() * dim_);
  for (std::size_t p = 0; p < ids.size(); ++p)
    std::copy(table.begin() + static_cast<std::ptrdiff_t>(ids[p] * dim_),
              table.begin() + static_cast<std::ptrdiff_t>((ids[p] + 1) * dim_),
              pts_.begin() + static_cast<std::ptrdiff_t>(p * dim_));
  std::vector<double> lo(dim_), hi(dim_);
  for (std::size_t c = 0; c < dim_; ++c) {
    lo[c] = hi[c] = pts_[c];
    for (std::size_t p = 1; p < ids.size(); ++p) {
      lo[c] = std::min(lo[c], pts_[p * dim_ + c]);
      hi[c] = std::max(hi[c], pts_[p * dim_ + c]);
    }
  }
  nodes_.reserve(2 * (ids.size() / kLeaf + 1));
  std::vector<std::size_t> order(ids.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  build(0, order.size(), order, lo, hi);
  // Put points and numbers in tree order.
  std::vector<double> pts(pts_.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    std::copy(pts_.begin() + static_cast<std::ptrdiff_t>(order[p] * dim_),
              pts_.begin() + static_cast<std::ptrdiff_t>((order[p] + 1) * dim_),
              pts.begin() + static_cast<std::ptrdiff_t>(p * dim_));
    id_[p] = ids[order[p]];
  }
  pts_.swap(pts);
  lo_.resize(nodes_.size() * dim_);
  hi_.resize(nodes_.size() * dim_);
  tighten(0);
}

// Splits [begin, end) of `order` (positions of pts_) at the median of the
// widest side of the box lo..hi, which holds every point of the range but
// need not be tight; tighten() makes the boxes tight afterwards.
std::size_t KDTree::build(std::size_t begin, std::size_t end, std::vector<std::size_t>& order,
                          const std::vector<double>& lo, const std::vector<double>& hi) {
  const std::size_t node = nodes_.size();
  nodes_.push_back({begin, end, 0, 0});
  std::size_t widest = 0;
  double width = -1.0;
  for (std::size_t c = 0; c < dim_; ++c)
    if (hi[c] - lo[c] > width) {
      width = hi[c] - lo[c];
      widest = c;
    }
  if (end - begin <= kLeaf || !(width > 0)) return node;
  const std::size_t mid = begin + (end - begin) / 2;
  std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(begin),
                   order.begin() + static_cast<std::ptrdiff_t>(mid),
                   order.begin() + static_cast<std::ptrdiff_t>(end),
                   [&](std::size_t a, std::size_t b) {
                     return pts_[a * dim_ + widest] < pts_[b * dim_ + widest];
                   });
  const double cut = pts_[order[mid] * dim_ + widest];
  std::vector<double> left_hi(hi), right_lo(lo);
  left_hi[widest] = cut;
  right_lo[widest] = cut;
  const std::size_t left = build(begin, mid, order, lo, left_hi);
  const std::size_t right = build(mid, end, order, right_lo, hi);
  nodes_[node].left = left;
  nodes_[node].right = right;
  return node;
}

// Tight bounding boxes, from the leaves up.
void KDTree::tighten(std::size_t node) {
  const Node nd = nodes_[node];
  double* l = lo_.data() + node * dim_;
  double* h = hi_.data() + node * dim_;
  if (nd.left == 0) {
    for (std::size_t c = 0; c < dim_; ++c) {
      l[c] = h[c] = pts_[nd.begin * dim_ + c];
      for (std::size_t p = nd.begin + 1; p < nd.end; ++p) {
        l[c] = std::min(l[c], pts_[p * dim_ + c]);
        h[c] = std::max(h[c], pts_[p * dim_ + c]);
      }
    }
    return;
  }
  tighten(nd.left);
  tighten(nd.right);
  for (std::size_t c = 0; c < dim_; ++c) {
    l[c] = std::min(lo_[nd.left * dim_ + c], lo_[nd.right * dim_ + c]);
    h[c] = std::max(hi_[nd.left * dim_ + c], hi_[nd.right * dim_ + c]);
  }
}

// For a point p in the box, |p_c - q_c| is at least the computed gap from q
// to the nearer edge and at most the computed distance to the farther one
// (the bounds of countMaxNode and countBoxNode).
inline double KDTree::lowerMax(std::size_t node, const double* q) const {
  return lower<distance::Metric::Maximum>(node, q);
}

void KDTree::nearestMax(const double* q, std::size_t self, KSmallest& heap) const {
  if (!nodes_.empty()) nearestMaxNode(0, q, self, heap);
}

void KDTree::nearestMaxNode(std::size_t node, const double* q, std::size_t self,
                            KSmallest& heap) const {
  const Node& nd = nodes_[node];
  if (nd.left == 0) {
    if (nd.end - nd.begin > kLeaf) {
      // Only a leaf of identical points grows this large: one distance,
      // offered as often as it can enter.
      std::size_t copies = nd.end - nd.begin;
      for (std::size_t p = nd.begin; p < nd.end; ++p) copies -= id_[p] == self;
      if (copies == 0) return;
      const double d =
          distance::completeDistance<distance::Metric::Maximum>(q, point(nd.begin), dim_);
      for (std::size_t c = 0; c < copies && (!heap.full() || d < heap.top()); ++c) heap.offer(d);
      return;
    }
    for (std::size_t p = nd.begin; p < nd.end; ++p) {
      if (id_[p] == self) continue;
      heap.offer(distance::completeDistance<distance::Metric::Maximum>(q, point(p), dim_));
    }
    return;
  }
  const double dl = lowerMax(nd.left, q), dr = lowerMax(nd.right, q);
  const bool left_first = dl <= dr;
  const std::size_t first = left_first ? nd.left : nd.right;
  const std::size_t second = left_first ? nd.right : nd.left;
  const double d1 = left_first ? dl : dr, d2 = left_first ? dr : dl;
  // A distance equal to the current k-th one cannot change its value.
  if (!heap.full() || d1 < heap.top()) nearestMaxNode(first, q, self, heap);
  if (!heap.full() || d2 < heap.top()) nearestMaxNode(second, q, self, heap);
}

std::uint64_t KDTree::countMax(const double* q, double eps, bool strict) const {
  return nodes_.empty() ? 0 : countMaxNode(0, q, eps, strict);
}

std::uint64_t KDTree::countMaxNode(std::size_t node, const double* q, double eps,
                                   bool strict) const {
  // One pass over the box: out as soon as one coordinate's gap reaches eps
  // (the maximum-norm lower bound would), whole when every farthest edge
  // stays inside (the upper bound would).
  const double* l = lo(node);
  const double* h = hi(node);
  bool whole = true;
  for (std::size_t c = 0; c < dim_; ++c) {
    const double gap = q[c] < l[c] ? l[c] - q[c] : (q[c] > h[c] ? q[c] - h[c] : 0.0);
    if (strict ? !(gap < eps) : !(gap <= eps)) return 0;
    const double far = std::max(h[c] - q[c], q[c] - l[c]);
    whole = whole && (strict ? far < eps : far <= eps);
  }
  const Node& nd = nodes_[node];
  if (whole) return nd.end - nd.begin;
  if (nd.left == 0) {
    std::uint64_t c = 0;
    for (std::size_t p = nd.begin; p < nd.end; ++p) {
      const double d = distance::completeDistance<distance::Metric::Maximum>(q, point(p), dim_);
      c += strict ? d < eps : d <= eps;
    }
    return c;
  }
  return countMaxNode(nd.left, q, eps, strict) + countMaxNode(nd.right, q, eps, strict);
}

std::uint64_t KDTree::countBox(const double* q, const double* r) const {
  return nodes_.empty() ? 0 : countBoxNode(0, q, r);
}

std::uint64_t KDTree::countBoxNode(std::size_t node, const double* q, const double* r) const {
  const double* l = lo(node);
  const double* h = hi(node);
  bool whole = true;
  for (std::size_t c = 0; c < dim_; ++c) {
    const double gap = q[c] < l[c] ? l[c] - q[c] : (q[c] > h[c] ? q[c] - h[c] : 0.0);
    if (gap > r[c]) return 0;
    whole = whole && std::max(h[c] - q[c], q[c] - l[c]) <= r[c];
  }
  const Node& nd = nodes_[node];
  if (whole) return nd.end - nd.begin;
  if (nd.left == 0) {
    std::uint64_t count = 0;
    for (std::size_t p = nd.begin; p < nd.end; ++p) {
      const double* x = point(p);
      bool in = true;
      for (std::size_t c = 0; c < dim_ && in; ++c) in = std::fabs(q[c] - x[c]) <= r[c];
      count += in;
    }
    return count;
  }
  return countBoxNode(nd.left, q, r) + countBoxNode(nd.right, q, r);
}

std::vector<char> finiteRows(const std::vector<double>& table, std::size_t n, std::size_t m) {
  std::vector<char> out(n, 1);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < m; ++c)
      if (!std::isfinite(table[i * m + c])) {
        out[i] = 0;
        break;
      }
  return out;
}

}  // namespace nnsearch
}  // namespace lumora
