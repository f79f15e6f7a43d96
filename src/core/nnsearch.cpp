#include "nnsearch.h"

#include <cstring>
#include <initializer_list>
#include <numeric>
#include <type_traits>

namespace lumora {
namespace nnsearch {

namespace {

// Points per leaf: small enough to prune well, large enough that the box
// tests do not dominate.
constexpr std::size_t kLeaf = 12;

// Points per block of Strips2D, times n^(-1/2).
constexpr double kStripScale = 1.0;

// A k-d tree build polls for interrupts at every node of at least this many
// points: a few hundred polls for 10^6 points, each after a partition of
// thousands of points.
constexpr std::size_t kPollNode = 2048;

// Passes over all points poll once per this many.
constexpr std::size_t kPollRows = std::size_t{1} << 16;

// Inputs shorter than this are sorted by comparisons.
constexpr std::size_t kRadixFrom = 256;

}  // namespace

namespace {

// Keys that order as the doubles do: the sign bit flipped for positives,
// all bits for negatives.
std::uint64_t sort_key(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u ^ ((u >> 63) != 0 ? ~std::uint64_t{0} : std::uint64_t{1} << 63);
}
double key_value(std::uint64_t u) {
  u ^= (u >> 63) != 0 ? std::uint64_t{1} << 63 : ~std::uint64_t{0};
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// Stable LSD radix passes over key[b, e) (and order[b, e) with Carry), one
// per digit of kBits bits at each shift; a digit that all keys share is
// skipped, as it leaves the order as it is.
constexpr int kBits = 11;
constexpr std::size_t kBins = std::size_t{1} << kBits;

template <bool Carry>
void radix_passes(std::uint64_t* key, std::size_t* order, std::size_t n,
                  std::initializer_list<int> shifts, std::vector<std::uint64_t>& key2,
                  std::vector<std::size_t>& id2, parallel::InterruptPoller& poll) {
  poll();
  const std::size_t passes = shifts.size();
  std::vector<std::size_t> hist(passes * kBins, 0);
  for (std::size_t p = 0; p < n; ++p) {
    std::size_t d = 0;
    for (const int s : shifts) ++hist[d++ * kBins + ((key[p] >> s) & (kBins - 1))];
  }
  key2.resize(n);
  if (Carry) id2.resize(n);
  std::uint64_t* k_from = key;
  std::size_t* i_from = order;
  std::uint64_t* k_to = key2.data();
  std::size_t* i_to = Carry ? id2.data() : nullptr;
  std::size_t d = 0;
  for (const int s : shifts) {
    std::size_t* h = hist.data() + d++ * kBins;
    if (h[(k_from[0] >> s) & (kBins - 1)] == n) continue;
    poll();
    std::size_t sum = 0;
    for (std::size_t b = 0; b < kBins; ++b) {
      const std::size_t c = h[b];
      h[b] = sum;
      sum += c;
    }
    for (std::size_t p = 0; p < n; ++p) {
      const std::size_t to = h[(k_from[p] >> s) & (kBins - 1)]++;
      k_to[to] = k_from[p];
      if (Carry) i_to[to] = i_from[p];
    }
    std::swap(k_from, k_to);
    if (Carry) std::swap(i_from, i_to);
  }
  if (k_from != key) {
    std::copy(k_from, k_from + n, key);
    if (Carry) std::copy(i_from, i_from + n, order);
  }
}

// Sorts the keys, stably (equal keys keep their input order; with Carry,
// `order` moves along with the keys). Three radix passes order the keys by
// their top 33 bits, which for continuous data leaves few keys sharing
// them; each run of keys that do is then ordered by the remaining bits: by
// insertion when short, by comparisons when of middling length, by three
// more radix passes when long.
template <bool Carry, typename Order>
void radix_sort(std::vector<std::uint64_t>& key, Order& order) {
  constexpr int kLow = 31;  // bits below the top 33
  constexpr std::size_t kInsertion = 32, kCompare = 4096;
  const std::size_t n = key.size();
  std::vector<std::uint64_t> key2;
  std::vector<std::size_t> id2;
  parallel::InterruptPoller poll;
  radix_passes<Carry>(key.data(), Carry ? order.data() : nullptr, n, {31, 42, 53}, key2, id2,
                      poll);
  std::vector<std::pair<std::uint64_t, std::size_t>> pairs;
  constexpr std::size_t kPollKeys = std::size_t{1} << 16;
  std::size_t next_poll = kPollKeys;
  for (std::size_t b = 0; b < n;) {
    if (b >= next_poll) {
      poll();
      next_poll = b + kPollKeys;
    }
    const std::uint64_t top = key[b] >> kLow;
    std::size_t e = b + 1;
    while (e < n && (key[e] >> kLow) == top) ++e;
    const std::size_t len = e - b;
    if (len <= 1 || std::is_sorted(key.begin() + b, key.begin() + e)) {
      // Already in order, as runs of equal values are.
    } else if (len <= kInsertion) {
      for (std::size_t p = b + 1; p < e; ++p) {
        const std::uint64_t k = key[p];
        const std::size_t id = Carry ? order[p] : 0;
        std::size_t q = p;
        for (; q > b && key[q - 1] > k; --q) {
          key[q] = key[q - 1];
          if (Carry) order[q] = order[q - 1];
        }
        key[q] = k;
        if (Carry) order[q] = id;
      }
    } else if (len <= kCompare) {
      pairs.resize(len);
      for (std::size_t p = 0; p < len; ++p) pairs[p] = {key[b + p], Carry ? order[b + p] : 0};
      std::stable_sort(pairs.begin(), pairs.end(),
                       [](const std::pair<std::uint64_t, std::size_t>& u,
                          const std::pair<std::uint64_t, std::size_t>& v) {
                         return u.first < v.first;
                       });
      for (std::size_t p = 0; p < len; ++p) {
        key[b + p] = pairs[p].first;
        if (Carry) order[b + p] = pairs[p].second;
      }
    } else {
      radix_passes<Carry>(key.data() + b, Carry ? order.data() + b : nullptr, len, {0, 11, 22},
                          key2, id2, poll);
    }
    b = e;
  }
}

// sortValues over ids[p] (or p itself, all values, when ids is null).
template <typename Sorted, typename Order>
void sort_values(const std::vector<double>& values, const std::vector<std::size_t>* ids,
                 Sorted& sorted, Order& order) {
  const std::size_t n = ids != nullptr ? ids->size() : values.size();
  auto id_at = [ids](std::size_t p) { return ids != nullptr ? (*ids)[p] : p; };
  sorted.resize(n);
  order.resize(n);
  if (n < kRadixFrom) {
    std::vector<std::pair<double, std::size_t>> pairs(n);
    for (std::size_t p = 0; p < n; ++p) pairs[p] = {values[id_at(p)], id_at(p)};
    // The order of the radix keys, so that -0 comes before +0 here too.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const std::pair<double, std::size_t>& u,
                        const std::pair<double, std::size_t>& v) {
                       return sort_key(u.first) < sort_key(v.first);
                     });
    for (std::size_t p = 0; p < n; ++p) {
      sorted[p] = pairs[p].first;
      order[p] = pairs[p].second;
    }
    return;
  }
  std::vector<std::uint64_t> key(n);
  for (std::size_t p = 0; p < n; ++p) {
    key[p] = sort_key(values[id_at(p)]);
    order[p] = id_at(p);
  }
  radix_sort<true>(key, order);
  // The keys give back the values bit for bit, without reading the values
  // at scattered places.
  for (std::size_t p = 0; p < n; ++p) sorted[p] = key_value(key[p]);
}

}  // namespace

void sortValues(const std::vector<double>& values, const std::vector<std::size_t>& ids,
                std::vector<double>& sorted, std::vector<std::size_t>& order) {
  sort_values(values, &ids, sorted, order);
}

void sortOnly(std::vector<double>& values) {
  const std::size_t n = values.size();
  if (n < kRadixFrom) {
    std::sort(values.begin(), values.end());
    return;
  }
  std::vector<std::uint64_t> key(n);
  for (std::size_t p = 0; p < n; ++p) key[p] = sort_key(values[p]);
  std::vector<std::size_t> none;
  radix_sort<false>(key, none);
  for (std::size_t p = 0; p < n; ++p) values[p] = key_value(key[p]);
}

Sorted1D::Sorted1D(const std::vector<double>& values, const std::vector<std::size_t>& ids)
    : rank_(values.size(), 0) {
  sort_values(values, &ids, v_, id_);
  for (std::size_t p = 0; p < id_.size(); ++p) rank_[id_[p]] = p;
}

Sorted1D::Sorted1D(const std::vector<double>& values) : rank_(values.size(), 0) {
  sort_values(values, nullptr, v_, id_);
  for (std::size_t p = 0; p < id_.size(); ++p) rank_[id_[p]] = p;
}

double kthSmallest(const double* d, std::size_t n, std::size_t lo, std::size_t hi, std::size_t k,
                   std::vector<double>& buf) {
  const std::size_t gap = hi - lo, m = n - gap;
  buf.resize(m);
  auto select_all = [&] {
    std::copy(d, d + lo, buf.begin());
    std::copy(d + hi, d + n, buf.begin() + static_cast<std::ptrdiff_t>(lo));
    std::nth_element(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k - 1), buf.end());
    return buf[k - 1];
  };
  constexpr std::size_t kSample = 256;
  if (m <= 4 * kSample) return select_all();
  // The sample's value of rank k s / m plus a margin of about two standard
  // deviations of that rank: at least k values lie at or below it in all
  // but a few per cent of rows.
  for (std::size_t t = 0; t < kSample; ++t) {
    const std::size_t j = t * m / kSample;
    buf[t] = d[j < lo ? j : j + gap];
  }
  const double expect = static_cast<double>(k) * kSample / static_cast<double>(m);
  const std::size_t rank =
      std::min(kSample - 1, static_cast<std::size_t>(expect + 2.0 * std::sqrt(expect) + 2.0));
  std::nth_element(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(rank),
                   buf.begin() + kSample);
  const double pivot = buf[rank];
  // Packing without a branch: every value is written, the next slot taken
  // only by those not above the pivot.
  std::size_t kept = 0;
  double* out = buf.data();
  for (std::size_t j = 0; j < lo; ++j) {
    out[kept] = d[j];
    kept += d[j] <= pivot;
  }
  for (std::size_t j = hi; j < n; ++j) {
    out[kept] = d[j];
    kept += d[j] <= pivot;
  }
  if (kept < k) return select_all();
  std::nth_element(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k - 1),
                   buf.begin() + static_cast<std::ptrdiff_t>(kept));
  return buf[k - 1];
}

void KNearestXY::enter(const Item& c) {
  if (sorted_) {
    std::size_t j = items_.size();
    if (j < k_) {
      items_.push_back(c);
    } else {
      --j;
    }
    for (; j > 0 && less(c, items_[j - 1]); --j) items_[j] = items_[j - 1];
    items_[j] = c;
    return;
  }
  if (items_.size() < k_) {
    items_.push_back(c);
    std::push_heap(items_.begin(), items_.end(), less);
  } else {
    std::pop_heap(items_.begin(), items_.end(), less);
    items_.back() = c;
    std::push_heap(items_.begin(), items_.end(), less);
  }
}

std::uint64_t Sorted1D::count(std::size_t id, double eps, bool strict) const {
  return countAt(rank_[id], eps, strict);
}

std::uint64_t Sorted1D::countAt(std::size_t pos, double eps, bool strict) const {
  const auto r = rangeAt(pos, eps, strict);
  return static_cast<std::uint64_t>(r.second - r.first);
}

std::pair<std::size_t, std::size_t> Sorted1D::rangeAt(std::size_t pos, double eps,
                                                      bool strict) const {
  return strict ? rangeWithin<true>(pos, eps) : rangeWithin<false>(pos, eps);
}

// Galloping from x's place at pos: the number of places, counted from pos,
// up to which the ends of the values within eps of x can lie (upwards and
// downwards). The windows stay near pos, so the bisections that follow read
// memory close to it instead of jumping across the whole array.
namespace {
template <typename Within>
std::size_t windowUp(const double* v, std::size_t n, std::size_t pos, double x, Within within) {
  std::size_t len = 1;
  while (len < n - pos && within(std::fabs(x - v[pos + len]))) len *= 4;
  return std::min(len, n - pos);
}
template <typename Within>
std::size_t windowDown(const double* v, std::size_t pos, double x, Within within) {
  std::size_t len = 1;
  while (len <= pos && within(std::fabs(x - v[pos - len]))) len *= 4;
  return std::min(len, pos + 1);
}
}  // namespace

// The set of values within eps of x is one interval around x's place; its
// two ends are found by galloping to a window, then by bisections of fixed
// length with no branches on the data (the two run side by side, which
// hides their memory latency).
template <bool Strict>
std::pair<std::size_t, std::size_t> Sorted1D::rangeWithin(std::size_t pos, double eps) const {
  const std::size_t n = v_.size();
  const double x = v_[pos];
  const double* v = v_.data();
  auto within = [eps](double d) { return Strict ? d < eps : d <= eps; };
  if (!within(0.0)) return {pos, pos};
  // hi: the last position >= pos within; lo: the first position <= pos.
  std::size_t hi = pos, hlen = windowUp(v, n, pos, x, within), lo = pos,
              llen = windowDown(v, pos, x, within);
  while (hlen > 1 || llen > 1) {
    const std::size_t hh = hlen / 2, lh = llen / 2;
    hi = within(std::fabs(x - v[hi + hh])) ? hi + hh : hi;
    lo = within(std::fabs(x - v[lo - lh])) ? lo - lh : lo;
    hlen -= hh;
    llen -= lh;
  }
  return {lo, hi + 1};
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

void Sorted1D::nearest(std::size_t id, const Window& window, KSmallest& heap) const {
  const std::size_t n = v_.size(), pos = rank_[id];
  const double x = v_[pos];
  // As above; the walk passes over the values in the window without
  // offering them, and still stops at the first distance that cannot enter.
  std::size_t left = pos, right = pos + 1;
  for (;;) {
    const bool has_left = left > 0, has_right = right < n;
    if (!has_left && !has_right) return;
    const double dl = has_left ? std::fabs(x - v_[left - 1]) : 0.0;
    const double dr = has_right ? std::fabs(x - v_[right]) : 0.0;
    const bool take_left = has_left && (!has_right || dl <= dr);
    const double d = take_left ? dl : dr;
    if (heap.full() && !(d < heap.top())) return;
    const std::size_t other = take_left ? id_[--left] : id_[right++];
    if (!window.excludes(id, other)) heap.offer(d);
  }
}

Strips2D::Strips2D(const std::vector<double>& table, const std::vector<std::size_t>& ids) {
  if (ids.empty()) return;
  std::vector<double> xv(table.size() / 2), yv(table.size() / 2);
  for (const auto id : ids) {
    xv[id] = table[2 * id];
    yv[id] = table[2 * id + 1];
  }
  own_x_ = std::make_shared<const Sorted1D>(xv, ids);
  own_y_ = std::make_shared<const Sorted1D>(yv, ids);
  build(*own_x_, *own_y_);
}

Strips2D::Strips2D(const Sorted1D& byx, const Sorted1D& byy) {
  if (byx.size() > 0) build(byx, byy);
}

void Strips2D::build(const Sorted1D& byx, const Sorted1D& byy) {
  byx_ = &byx;
  const std::size_t n = byx.size();
  // Blocks of about sqrt(n) points are about as wide as a neighbour radius
  // for small k, so that a query visits two or three of them.
  block_ = std::max<std::size_t>(
      8, static_cast<std::size_t>(kStripScale * std::sqrt(static_cast<double>(n))));
  const std::vector<std::size_t>& rank = byx.ranks();
  const std::vector<double>& xs = byx.values();
  pos_.assign(rank.size(), 0);
  id_at_.assign(n, 0);
  bx_.resize(n);
  by_.resize(n);
  byy_ = &byy;
  blocks_ = (n + block_ - 1) / block_;
  ranks_per_cell_ = block_;
  const std::size_t cells = (n + ranks_per_cell_ - 1) / ranks_per_cell_ + 1;
  below_.assign(cells * blocks_, 0);
  // Dealing the points out to their blocks in order of the second
  // coordinate leaves each block sorted by it; the fill of every block is
  // noted at the start of each cell of ranks.
  std::vector<std::size_t> fill(blocks_);
  for (std::size_t b = 0; b < blocks_; ++b) fill[b] = b * block_;
  const std::vector<std::size_t>& yids = byy.ids();
  const std::vector<double>& ys = byy.values();
  for (std::size_t q = 0; q < n; ++q) {
    if (q % ranks_per_cell_ == 0) {
      std::uint32_t* row = below_.data() + (q / ranks_per_cell_) * blocks_;
      for (std::size_t b = 0; b < blocks_; ++b) row[b] = static_cast<std::uint32_t>(fill[b] - b * block_);
    }
    const std::size_t id = yids[q], p = rank[id], to = fill[p / block_]++;
    by_[to] = ys[q];
    bx_[to] = xs[p];
    pos_[id] = to;
    id_at_[to] = id;
  }
}

// The first place of `block` whose second coordinate is not below y, y
// lying in cell `cell` of the ranks of the second coordinate: the walk
// skips the block's points of earlier cells and passes the few left below y.
std::size_t Strips2D::start(std::size_t block, std::size_t cell, double y) const {
  const std::size_t b = block * block_, e = std::min(bx_.size(), b + block_);
  std::size_t mid = b + below_[cell * blocks_ + block];
  while (mid < e && by_[mid] < y) ++mid;
  return mid;
}

// Offers the points of `block` whose second-coordinate gap to (x, y) can
// still beat the heap, walking outwards from y; places p with skip(p) are
// left out. On each side the gap only grows, so the walk stops at the first
// that cannot enter: its distance, at least the gap, could not either. The
// walk goes up from place `mid` and down from the place before it, so every
// point at or above mid must have a second coordinate not below y, every
// point before it one not above y.
template <typename Heap, typename Skip>
[[gnu::always_inline]] inline void Strips2D::scanBlock(std::size_t block, double x, double y,
                                                       std::size_t mid, Skip skip,
                                                       Heap& out) const {
  // The fixed k smallest are copied to a local the compiler keeps in
  // registers (as far as it knows, `out` might share memory with the
  // points); the others are used in place.
  constexpr bool kInPlace = !std::is_trivially_copyable<Heap>::value;
  std::conditional_t<kInPlace, Heap&, Heap> heap = out;
  const std::size_t b = block * block_, e = std::min(bx_.size(), b + block_);
  const double* ys = by_.data();
  auto visit = [&](std::size_t p) {
    const double dy = std::fabs(y - ys[p]);
    if (heap.full() && beyond<Heap>(dy, heap.top())) return false;
    if (skip(p)) return true;
    const double dx = std::fabs(x - bx_[p]);
    if constexpr (std::is_same<Heap, KNearestXY>::value) {
      heap.offer({dx > dy ? dx : dy, id_at_[p], dx, dy});
    } else {
      heap.offer(dx > dy ? dx : dy);
    }
    return true;
  };
  for (std::size_t p = mid; p < e && visit(p); ++p) {
  }
  for (std::size_t p = mid; p > b && visit(p - 1); --p) {
  }
  if constexpr (!kInPlace) out = heap;
}

template <typename Heap>
void Strips2D::nearestMax(std::size_t id, Heap& out) const {
  const std::size_t self = bx_.empty() ? 0 : pos_[id];
  nearestMaxWith(
      id, [self](std::size_t p) { return p == self; }, out);
}

template <typename Heap>
void Strips2D::nearestMax(std::size_t id, const Window& window, Heap& out) const {
  nearestMaxWith(
      id, [this, id, &window](std::size_t p) { return window.excludes(id, id_at_[p]); }, out);
}

template <typename Heap, typename Skip>
void Strips2D::nearestMaxWith(std::size_t id, Skip skip, Heap& out) const {
  const std::size_t n = bx_.size();
  if (n == 0) return;
  // As in scanBlock: a fixed k smallest is worked on as a local copy.
  constexpr bool kInPlace = !std::is_trivially_copyable<Heap>::value;
  std::conditional_t<kInPlace, Heap&, Heap> heap = out;
  const double* xs = byx_->values().data();
  const std::size_t self = pos_[id], b0 = self / block_, blocks = (n + block_ - 1) / block_;
  const double x = bx_[self], y = by_[self];
  const std::size_t cell = byy_->ranks()[id] / ranks_per_cell_;
  // In its own block the walk starts at the point itself.
  scanBlock(b0, x, y, self, skip, heap);
  // Then the other blocks by their gap in the first coordinate, which no
  // point of theirs undercuts.
  std::size_t left = b0, right = b0 + 1;  // next candidates: left - 1 and right
  for (;;) {
    const bool has_left = left > 0, has_right = right < blocks;
    if (!has_left && !has_right) break;
    const double gl = has_left ? std::fabs(x - xs[left * block_ - 1]) : 0.0;
    const double gr = has_right ? std::fabs(x - xs[right * block_]) : 0.0;
    const bool take_left = has_left && (!has_right || gl <= gr);
    if (heap.full() && beyond<Heap>(take_left ? gl : gr, heap.top())) break;
    if (take_left) {
      --left;
      scanBlock(left, x, y, start(left, cell, y), skip, heap);
    } else {
      scanBlock(right, x, y, start(right, cell, y), skip, heap);
      ++right;
    }
  }
  if constexpr (!kInPlace) out = heap;
}

template void Strips2D::nearestMax<KNearestXY>(std::size_t, KNearestXY&) const;
template void Strips2D::nearestMax<KNearestXY>(std::size_t, const Window&, KNearestXY&) const;
template void Strips2D::nearestMax<KSmallest>(std::size_t, KSmallest&) const;
template void Strips2D::nearestMax<TopK<1>>(std::size_t, TopK<1>&) const;
template void Strips2D::nearestMax<TopK<2>>(std::size_t, TopK<2>&) const;
template void Strips2D::nearestMax<TopK<3>>(std::size_t, TopK<3>&) const;
template void Strips2D::nearestMax<TopK<4>>(std::size_t, TopK<4>&) const;
template void Strips2D::nearestMax<TopK<5>>(std::size_t, TopK<5>&) const;
template void Strips2D::nearestMax<KSmallest>(std::size_t, const Window&, KSmallest&) const;
template void Strips2D::nearestMax<TopK<1>>(std::size_t, const Window&, TopK<1>&) const;
template void Strips2D::nearestMax<TopK<2>>(std::size_t, const Window&, TopK<2>&) const;
template void Strips2D::nearestMax<TopK<3>>(std::size_t, const Window&, TopK<3>&) const;
template void Strips2D::nearestMax<TopK<4>>(std::size_t, const Window&, TopK<4>&) const;
template void Strips2D::nearestMax<TopK<5>>(std::size_t, const Window&, TopK<5>&) const;

KDTree::KDTree(const std::vector<double>& table, std::size_t dim,
               const std::vector<std::size_t>& ids)
    : dim_(dim), id_(ids) {
  if (ids.empty() || dim == 0) return;
  parallel::InterruptPoller poll;
  // The points are copied first, so that the build works on contiguous
  // rows.
  pts_.resize(ids.size() * dim_);
  for (std::size_t p = 0; p < ids.size(); ++p) {
    if (p % kPollRows == 0) poll();
    std::copy(table.begin() + static_cast<std::ptrdiff_t>(ids[p] * dim_),
              table.begin() + static_cast<std::ptrdiff_t>((ids[p] + 1) * dim_),
              pts_.begin() + static_cast<std::ptrdiff_t>(p * dim_));
  }
  std::vector<double> lo(dim_), hi(dim_);
  for (std::size_t c = 0; c < dim_; ++c) {
    poll();
    lo[c] = hi[c] = pts_[c];
    for (std::size_t p = 1; p < ids.size(); ++p) {
      lo[c] = std::min(lo[c], pts_[p * dim_ + c]);
      hi[c] = std::max(hi[c], pts_[p * dim_ + c]);
    }
  }
  nodes_.reserve(2 * (ids.size() / kLeaf + 1));
  std::vector<std::size_t> order(ids.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  build(0, order.size(), order, lo, hi, poll);
  // Put points and numbers in tree order.
  std::vector<double> pts(pts_.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    if (p % kPollRows == 0) poll();
    std::copy(pts_.begin() + static_cast<std::ptrdiff_t>(order[p] * dim_),
              pts_.begin() + static_cast<std::ptrdiff_t>((order[p] + 1) * dim_),
              pts.begin() + static_cast<std::ptrdiff_t>(p * dim_));
    id_[p] = ids[order[p]];
  }
  pts_.swap(pts);
  box_.resize(2 * nodes_.size() * dim_);
  tighten(0, poll);
}

// Splits [begin, end) of `order` (positions of pts_) at the median of the
// widest side of the box lo..hi, which holds every point of the range but
// need not be tight; tighten() makes the boxes tight afterwards.
std::size_t KDTree::build(std::size_t begin, std::size_t end, std::vector<std::size_t>& order,
                          const std::vector<double>& lo, const std::vector<double>& hi,
                          parallel::InterruptPoller& poll) {
  if (end - begin >= kPollNode) poll();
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
  const std::size_t left = build(begin, mid, order, lo, left_hi, poll);
  const std::size_t right = build(mid, end, order, right_lo, hi, poll);
  nodes_[node].left = left;
  nodes_[node].right = right;
  return node;
}

// Tight bounding boxes, from the leaves up.
void KDTree::tighten(std::size_t node, parallel::InterruptPoller& poll) {
  const Node nd = nodes_[node];
  if (nd.end - nd.begin >= kPollNode) poll();
  double* l = box_.data() + 2 * node * dim_;
  double* h = l + dim_;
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
  tighten(nd.left, poll);
  tighten(nd.right, poll);
  for (std::size_t c = 0; c < dim_; ++c) {
    l[c] = std::min(lo(nd.left)[c], lo(nd.right)[c]);
    h[c] = std::max(hi(nd.left)[c], hi(nd.right)[c]);
  }
}

namespace {

// The maximum-norm distance of two finite points of D coordinates (m when
// D is 0), the doubles completeDistance gives.
template <std::size_t D>
inline double max_distance(const double* a, const double* b, std::size_t m) {
  return distance::completeDistance<distance::Metric::Maximum>(a, b, D > 0 ? D : m);
}

}  // namespace

// For a point p in the box, |p_c - q_c| is at least the computed gap from q
// to the nearer edge and at most the computed distance to the farther one
// (the bounds of countMaxNode and countBoxNode).
template <std::size_t D>
inline double KDTree::lowerMax(std::size_t node, const double* q) const {
  return lower<distance::Metric::Maximum, D>(node, q);
}

template <typename Skip>
void KDTree::nearestMaxFrom(const double* q, Skip skip, KSmallest& heap) const {
  if (nodes_.empty()) return;
  switch (dim_) {
    case 2: nearestMaxNode<2>(0, q, skip, heap); break;
    case 3: nearestMaxNode<3>(0, q, skip, heap); break;
    default: nearestMaxNode<0>(0, q, skip, heap); break;
  }
}

void KDTree::nearestMax(const double* q, std::size_t self, KSmallest& heap) const {
  nearestMaxFrom(q, [self](std::size_t id) { return id == self; }, heap);
}

void KDTree::nearestMax(const double* q, std::size_t self, const Window& window,
                        KSmallest& heap) const {
  nearestMaxFrom(q, [self, &window](std::size_t id) { return window.excludes(self, id); }, heap);
}

template <std::size_t D, typename Skip>
void KDTree::nearestMaxNode(std::size_t node, const double* q, Skip skip, KSmallest& heap) const {
  const Node& nd = nodes_[node];
  if (nd.left == 0) {
    if (nd.end - nd.begin > kLeaf) {
      // Only a leaf of identical points grows this large: one distance,
      // offered as often as it can enter.
      std::size_t copies = nd.end - nd.begin;
      for (std::size_t p = nd.begin; p < nd.end; ++p) copies -= skip(id_[p]);
      if (copies == 0) return;
      const double d = max_distance<D>(q, point(nd.begin), dim_);
      for (std::size_t c = 0; c < copies && (!heap.full() || d < heap.top()); ++c) heap.offer(d);
      return;
    }
    for (std::size_t p = nd.begin; p < nd.end; ++p) {
      if (skip(id_[p])) continue;
      heap.offer(max_distance<D>(q, point(p), dim_));
    }
    return;
  }
  const double dl = lowerMax<D>(nd.left, q), dr = lowerMax<D>(nd.right, q);
  const bool left_first = dl <= dr;
  const std::size_t first = left_first ? nd.left : nd.right;
  const std::size_t second = left_first ? nd.right : nd.left;
  const double d1 = left_first ? dl : dr, d2 = left_first ? dr : dl;
  // A distance equal to the current k-th one cannot change its value.
  if (!heap.full() || d1 < heap.top()) nearestMaxNode<D>(first, q, skip, heap);
  if (!heap.full() || d2 < heap.top()) nearestMaxNode<D>(second, q, skip, heap);
}

std::uint64_t KDTree::countMax(const double* q, double eps, bool strict) const {
  if (nodes_.empty()) return 0;
  switch (dim_) {
    case 2: return strict ? countMaxNode<true, 2>(0, q, eps) : countMaxNode<false, 2>(0, q, eps);
    case 3: return strict ? countMaxNode<true, 3>(0, q, eps) : countMaxNode<false, 3>(0, q, eps);
    default: return strict ? countMaxNode<true, 0>(0, q, eps) : countMaxNode<false, 0>(0, q, eps);
  }
}

template <bool Strict, std::size_t D>
std::uint64_t KDTree::countMaxNode(std::size_t node, const double* q, double eps) const {
  // One pass over the box: out as soon as one coordinate's gap reaches eps
  // (the maximum-norm lower bound would), whole when every farthest edge
  // stays inside (the upper bound would).
  const std::size_t dim = D > 0 ? D : dim_;
  const double* l = lo(node);
  const double* h = hi(node);
  bool whole = true;
  for (std::size_t c = 0; c < dim; ++c) {
    const double gap = q[c] < l[c] ? l[c] - q[c] : (q[c] > h[c] ? q[c] - h[c] : 0.0);
    if (Strict ? !(gap < eps) : !(gap <= eps)) return 0;
    const double far = std::max(h[c] - q[c], q[c] - l[c]);
    whole = whole && (Strict ? far < eps : far <= eps);
  }
  const Node& nd = nodes_[node];
  if (whole) return nd.end - nd.begin;
  if (nd.left == 0) {
    std::uint64_t c = 0;
    for (std::size_t p = nd.begin; p < nd.end; ++p) {
      const double d = max_distance<D>(q, point(p), dim_);
      c += Strict ? d < eps : d <= eps;
    }
    return c;
  }
  return countMaxNode<Strict, D>(nd.left, q, eps) + countMaxNode<Strict, D>(nd.right, q, eps);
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
  parallel::InterruptPoller poll;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % kPollRows == 0) poll();
    for (std::size_t c = 0; c < m; ++c)
      if (!std::isfinite(table[i * m + c])) {
        out[i] = 0;
        break;
      }
  }
  return out;
}

}  // namespace nnsearch
}  // namespace lumora
