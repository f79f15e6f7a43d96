#include "ksginfo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "distance.h"
#include "nnsearch.h"
#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace ksginfo {

namespace {

using numericutils::digamma;

constexpr double kRel = 1.5e-8;
constexpr double kAbs = 1.5e-16;
constexpr double kE = 2.718281828459045;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* const kNeighborError = "k larger than valid neighbor count";

void check_k(std::uint64_t k) {
  if (k == 0) throw std::invalid_argument("k must be at least 1");
}

double to_base(double nats, double base) {
  if (numericutils::doubleNearlyEqual(base, kE, kRel, kAbs)) return nats;
  return nats / std::log(base);
}

// Contribution of a neighbour radius to the log-radius sum: a (nearly) zero
// radius, from tied observations, adds 0 instead of -Inf. An infinite radius
// (from infinite data) adds +Inf: the tolerant comparison alone would call
// it nearly 0, since its relative tolerance grows with the magnitude.
double log_radius(double eps) {
  if (eps < 0 || (std::isfinite(eps) && numericutils::doubleNearlyEqual(2 * eps, 0.0, kRel, kAbs)))
    return 0.0;
  return std::log(2 * eps);
}

double as_double(std::uint64_t n) {
  return static_cast<double>(n);
}

// Checks the variable lists of one call (non-empty, inside `mat`, all of one
// length) and returns the number of observations.
std::size_t observations(const RealMatrix& mat,
                         std::initializer_list<std::pair<const IndexList*, const char*>> lists) {
  for (const auto& l : lists)
    if (l.first->empty()) throw std::invalid_argument(std::string(l.second) + " cannot be empty");
  std::size_t n = 0;
  bool first = true;
  for (const auto& l : lists) {
    for (const auto v : *l.first) {
      if (v >= mat.size()) throw std::out_of_range(std::string(l.second) + " index out of range");
      if (first) {
        n = mat[v].size();
        first = false;
      } else if (mat[v].size() != n) {
        throw std::invalid_argument("variables differ in length");
      }
    }
  }
  return n;
}

// A variable set as an observation-major table: row i holds observation
// i's values of the set's variables, each variable once (a repeated
// variable repeats a coordinate and cannot change a maximum).
struct Space {
  std::size_t dim = 0;
  std::vector<double> table;
  const double* row(std::size_t i) const { return table.data() + i * dim; }
};

IndexList distinct(const IndexList& idx) {
  IndexList set(idx);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

// The space of the columns `cols` (distinct variables, n values each).
Space make_space(const std::vector<const std::vector<double>*>& cols, std::size_t n) {
  Space s;
  s.dim = cols.size();
  parallel::InterruptPoller poll;
  poll();
  s.table.resize(n * s.dim);
  for (std::size_t c = 0; c < s.dim; ++c) {
    poll();
    for (std::size_t i = 0; i < n; ++i) s.table[i * s.dim + c] = (*cols[c])[i];
  }
  return s;
}

std::vector<const std::vector<double>*> columns_of(const RealMatrix& mat, const IndexList& idx) {
  std::vector<const std::vector<double>*> cols;
  for (const auto v : distinct(idx)) cols.push_back(&mat[v]);
  return cols;
}

Space make_space(const RealMatrix& mat, const IndexList& idx, std::size_t n) {
  return make_space(columns_of(mat, idx), n);
}

// Maximum-norm distance of observations i and j in a space, over the
// coordinates both have (the shared pair distance); NaN when they share
// none.
double pair_max(const Space& s, std::size_t i, std::size_t j) {
  std::size_t usable = 0;
  return distance::pairDistance<distance::Metric::Maximum>(s.row(i), s.row(j), s.dim, true, false,
                                                           usable);
}

// The observations of a space split by whether all their coordinates are
// finite (inside, served by the indexes) or not (outside, scanned); both
// lists ascending.
struct RowSplit {
  std::vector<char> finite;
  std::vector<std::size_t> inside, outside;
};

RowSplit split_rows(const Space& s, std::size_t n) {
  RowSplit r;
  r.finite = nnsearch::finiteRows(s.table, n, s.dim);
  for (std::size_t i = 0; i < n; ++i) (r.finite[i] ? r.inside : r.outside).push_back(i);
  return r;
}

// A space indexed for the observations whose coordinates are all finite: a
// sorted array for one coordinate, blocked strips for two (radii only), a
// k-d tree otherwise.
struct Index {
  const Space* space = nullptr;
  nnsearch::Sorted1D sorted;
  nnsearch::Strips2D strips;
  nnsearch::KDTree tree;
  bool use_strips = false;

  Index(const Space& s, const std::vector<std::size_t>& finite, bool radii_only = false)
      : space(&s), use_strips(radii_only && s.dim == 2) {
    if (s.dim == 1) {
      sorted = nnsearch::Sorted1D(s.table, finite);
    } else if (use_strips) {
      strips = nnsearch::Strips2D(s.table, finite);
    } else {
      tree = nnsearch::KDTree(s.table, s.dim, finite);
    }
  }
  // Observation numbers in an order that keeps neighbours close.
  std::vector<std::size_t> order() const {
    if (space->dim == 1) return {sorted.ids().begin(), sorted.ids().end()};
    if (use_strips) return {strips.ids().begin(), strips.ids().end()};
    return tree.ids();
  }
  void nearest(std::size_t i, nnsearch::KSmallest& heap) const {
    if (space->dim == 1) {
      sorted.nearest(i, heap);
    } else if (use_strips) {
      strips.nearestMax(i, heap);
    } else {
      tree.nearestMax(space->row(i), i, heap);
    }
  }
  void nearest(std::size_t i, const nnsearch::Window& window, nnsearch::KSmallest& heap) const {
    if (space->dim == 1) {
      sorted.nearest(i, window, heap);
    } else if (use_strips) {
      strips.nearestMax(i, window, heap);
    } else {
      tree.nearestMax(space->row(i), i, window, heap);
    }
  }
  std::uint64_t count(std::size_t i, double eps, bool strict) const {
    return space->dim == 1 ? sorted.count(i, eps, strict)
                           : tree.countMax(space->row(i), eps, strict);
  }
};

// The neighbour radius of every observation in the joint space and its
// neighbour counts in each marginal space: eps[i] is the k-th smallest
// defined distance from i to another observation, counts[w][i] the number
// of other observations at a defined distance below eps[i] (strict) or not
// above it in marginal space w. Observations whose coordinates are all
// finite are answered by the indexes plus a scan of the others; the rest by
// a scan of every observation. Either way each value is the one the
// distance rows would give.
struct Neighborhoods {
  std::vector<double> eps;
  std::vector<std::vector<std::uint64_t>> counts;
};

// The neighbourhoods of two single variables x and y, each a marginal
// space, with every value finite and n below 2^32: both are sorted once
// (side by side on two workers), the joint radii come from blocked strips
// over the two sorts and the counts from the sorts themselves. Fills eps[i],
// cx[i] and cy[i] (counts without i itself) for every observation. The
// radii and the counts in x are found in order of x, the counts in y
// afterwards in order of y, so that each count reads its sort near the
// previous one. Returns false, doing nothing, for any other call.
// With `block_radii` (the second algorithm) the counts are inclusive and
// each takes its own radius: the largest distance in x (in y) among the k
// nearest joint neighbours, ties at the k-th distance by the smaller
// observation number, which the strips' search keeps with their distances
// in x and y.
bool pair_search(const RealMatrix& mat, const IndexList& x, const IndexList& y, std::size_t n,
                 std::uint64_t k, bool strict, std::uint64_t threads, const nnsearch::Window& win,
                 double* eps, std::uint32_t* cx, std::uint32_t* cy, bool block_radii = false) {
  const IndexList mx = distinct(x), my = distinct(y);
  if (mx.size() != 1 || my.size() != 1 || mx[0] == my[0]) return false;
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  const std::vector<double>& xv = mat[mx[0]];
  const std::vector<double>& yv = mat[my[0]];
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i) finite = finite && std::isfinite(xv[i]) && std::isfinite(yv[i]);
  if (!finite) return false;

  const std::size_t workers = parallel::effectiveThreads(threads);
  nnsearch::Sorted1D sorts[2];
  parallel::parallelFor(2, workers, [&](std::size_t c) {
    sorts[c] = nnsearch::Sorted1D(c == 0 ? xv : yv);
  });
  const nnsearch::Sorted1D &sx = sorts[0], &sy = sorts[1];
  const nnsearch::Strips2D strips(sx, sy);
  // The sorts count i itself, at distance 0, and the others in its window.
  auto count = [strict, n, &win](const nnsearch::Sorted1D& sort, const std::vector<double>& v,
                                 std::size_t pos, double r) {
    const std::uint64_t own = strict ? (0.0 < r ? 1 : 0) : (0.0 <= r ? 1 : 0);
    std::uint64_t near = 0;
    if (win.active()) {
      const std::size_t i = sort.ids()[pos];
      const auto range = win.range(i, n);
      for (std::size_t j = range.first; j < range.second; ++j) {
        const double d = std::fabs(v[i] - v[j]);
        near += j != i && (strict ? d < r : d <= r);
      }
    }
    return static_cast<std::uint32_t>(sort.countAt(pos, r, strict) - own - near);
  };

  constexpr std::size_t kBlock = 512;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  const std::vector<std::size_t>& by_x = sx.ids();
  // The radius in y of each observation, when it has its own.
  std::vector<double> ry(block_radii ? n : 0);
  auto search = [&](const auto& heap) {
    parallel::parallelFor(blocks, workers, [&](std::size_t b) {
      auto h = heap;
      const std::size_t end = std::min(n, (b + 1) * kBlock);
      for (std::size_t p = b * kBlock; p < end; ++p) {
        const std::size_t i = by_x[p];
        h.reset(static_cast<std::size_t>(k));
        if (win.active()) {
          strips.nearestMax(i, win, h);
        } else {
          strips.nearestMax(i, h);
        }
        if (h.size() < k) throw std::runtime_error(kNeighborError);
        eps[i] = h.top();
        double rx = eps[i];
        if constexpr (std::is_same<std::decay_t<decltype(h)>, nnsearch::KNearestXY>::value) {
          rx = 0.0;
          double r = 0.0;
          for (const auto& c : h.items()) {
            rx = std::max(rx, c.dx);
            r = std::max(r, c.dy);
          }
          ry[i] = r;
        }
        cx[i] = count(sx, xv, p, rx);
      }
    });
  };
  // The second algorithm keeps the neighbours themselves. Otherwise finite
  // data give no NaN distance and at least k of them (n > k), which the
  // branch-free k smallest need; they serve the small k, whose copies stay
  // in registers.
  if (block_radii) {
    search(nnsearch::KNearestXY());
  } else {
    switch (k) {
      case 1: search(nnsearch::TopK<1>()); break;
      case 2: search(nnsearch::TopK<2>()); break;
      case 3: search(nnsearch::TopK<3>()); break;
      case 4: search(nnsearch::TopK<4>()); break;
      case 5: search(nnsearch::TopK<5>()); break;
      default: search(nnsearch::KSmallest()); break;
    }
  }
  const std::vector<std::size_t>& by_y = sy.ids();
  parallel::parallelFor(blocks, workers, [&](std::size_t b) {
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t q = b * kBlock; q < end; ++q) {
      const std::size_t i = by_y[q];
      cy[i] = count(sy, yv, q, block_radii ? ry[i] : eps[i]);
    }
  });
  return true;
}

// A marginal space with its index over the observations `indexed` marks:
// those finite in the joint space when it serves one call, those finite in
// the marginal itself when it is built once for many calls that share it.
// The observations the index does not hold are scanned.
// A marginal that serves one call leaves its index to the search, which
// builds it only when it takes the indexes' path; one built for many calls
// has it built once, up front.
struct Marginal {
  Space space;
  std::vector<char> indexed;
  std::vector<std::size_t> ids;  // the observations `indexed` marks
  std::unique_ptr<Index> index;
};

std::unique_ptr<Marginal> make_marginal(Space space, std::vector<char> indexed,
                                        const std::vector<std::size_t>& ids, bool index_now) {
  auto m = std::make_unique<Marginal>();
  m->space = std::move(space);
  m->indexed = std::move(indexed);
  m->ids = ids;
  if (index_now) m->index = std::make_unique<Index>(m->space, m->ids);
  return m;
}

std::atomic<int> search_mode{static_cast<int>(SearchMode::Cheaper)};

// The distance rows of a scan. The coordinates of all spaces, each
// distinct one once and laid out one after the other (n values each), and
// for every space (joint first, then the marginals) the coordinates it has.
// A space that holds all coordinates of a smaller one starts from that
// one's distances (the conditions of (X, Z), (Y, Z) and Z are differenced
// once for the three): the maximum is the same double either way.
struct ScanPlan {
  std::size_t n = 0;
  std::vector<double> coords;
  struct Step {
    std::size_t space;
    std::ptrdiff_t base;             // an earlier space's row to start from, or -1
    std::vector<std::size_t> extra;  // coordinates to add
  };
  std::vector<Step> steps;  // in an order where every base comes first

  ScanPlan(const std::vector<const Space*>& spaces, std::size_t n_) : n(n_) {
    std::vector<std::vector<std::size_t>> sets(spaces.size());
    std::size_t count = 0;
    for (std::size_t s = 0; s < spaces.size(); ++s) {
      const Space& sp = *spaces[s];
      for (std::size_t c = 0; c < sp.dim; ++c) {
        // the same values (bit for bit) are the same coordinate
        std::size_t id = 0;
        for (; id < count; ++id) {
          bool same = true;
          for (std::size_t i = 0; i < n && same; ++i)
            same = std::memcmp(&coords[id * n + i], &sp.table[i * sp.dim + c], sizeof(double)) == 0;
          if (same) break;
        }
        if (id == count) {
          coords.resize((count + 1) * n);
          for (std::size_t i = 0; i < n; ++i) coords[count * n + i] = sp.table[i * sp.dim + c];
          ++count;
        }
        sets[s].push_back(id);
      }
      std::sort(sets[s].begin(), sets[s].end());
      sets[s].erase(std::unique(sets[s].begin(), sets[s].end()), sets[s].end());
    }
    std::vector<std::size_t> order(spaces.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return sets[x].size() < sets[y].size(); });
    for (std::size_t p = 0; p < order.size(); ++p) {
      const std::size_t s = order[p];
      Step st{s, -1, sets[s]};
      for (std::size_t q = 0; q < p; ++q) {
        const auto& t = sets[order[q]];
        if (std::includes(sets[s].begin(), sets[s].end(), t.begin(), t.end()) &&
            (st.base < 0 || t.size() >= sets[static_cast<std::size_t>(st.base)].size())) {
          st.base = static_cast<std::ptrdiff_t>(order[q]);
        }
      }
      if (st.base >= 0) {
        const auto& t = sets[static_cast<std::size_t>(st.base)];
        st.extra.clear();
        std::set_difference(sets[s].begin(), sets[s].end(), t.begin(), t.end(),
                            std::back_inserter(st.extra));
      }
      steps.push_back(std::move(st));
    }
  }

  // rows[s * n + j] = the maximum-norm distance of observations i and j in
  // space s (finite values): the same doubles as pair_max.
  void fill(std::size_t i, double* rows) const {
    for (const Step& st : steps) {
      double* d = rows + st.space * n;
      std::size_t e = 0;
      if (st.base >= 0) {
        const double* from = rows + static_cast<std::size_t>(st.base) * n;
        if (st.extra.empty()) {
          std::copy(from, from + n, d);
          continue;
        }
        widen(from, st.extra[0], i, d);
        e = 1;
      } else {
        const double* x = coords.data() + st.extra[0] * n;
        const double v = x[i];
        for (std::size_t j = 0; j < n; ++j) d[j] = std::fabs(v - x[j]);
        e = 1;
      }
      for (; e < st.extra.size(); ++e) widen(d, st.extra[e], i, d);
    }
  }

 private:
  // d[j] = max(from[j], |x_i - x_j|) for coordinate c; four at a time, each
  // group loaded before it is stored, so that the compiler may pack them.
  void widen(const double* from, std::size_t c, std::size_t i, double* d) const {
    const double* x = coords.data() + c * n;
    const double v = x[i];
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      const double a0 = std::fabs(v - x[j]), a1 = std::fabs(v - x[j + 1]),
                   a2 = std::fabs(v - x[j + 2]), a3 = std::fabs(v - x[j + 3]);
      const double b0 = from[j], b1 = from[j + 1], b2 = from[j + 2], b3 = from[j + 3];
      d[j] = std::max(b0, a0);
      d[j + 1] = std::max(b1, a1);
      d[j + 2] = std::max(b2, a2);
      d[j + 3] = std::max(b3, a3);
    }
    for (; j < n; ++j) d[j] = std::max(from[j], std::fabs(v - x[j]));
  }
};

std::atomic<int> row_selection{static_cast<int>(RowSelection::Cheaper)};

// Whether the scan takes the k-th smallest distance of a row by selection
// rather than through a heap of the k smallest. Measured on one core
// (conditional MI, n = 2000 and 10^4): the two cost the same at k = 16;
// the heap is up to 25 % cheaper below, selection 1.5 times cheaper at
// k = 64 and 4 to 7 times at k = 1000 to 2000, where the heap's offers
// dominate.
bool prefer_selection(std::uint64_t k) {
  const int mode = row_selection.load(std::memory_order_relaxed);
  if (mode != static_cast<int>(RowSelection::Cheaper))
    return mode == static_cast<int>(RowSelection::Select);
  return k > 16;
}

// Whether scanning every pair costs less than the indexes, from costs per
// observation measured on one core: a scan about 3.5 ns per other
// observation plus 0.2 us per neighbour when it keeps a heap of the k
// smallest, and 3 ns per other observation plus 0.03 us per neighbour plus
// 4 us when it selects (k above 16); a k-d tree search about 0.18 us x
// (k + 17), doubling with every 1.3 joint dimensions and growing slowly
// with n. Small samples in many dimensions (the conditioned tests of a
// causal network) and large k are scanned, long series in few dimensions
// with small k searched.
bool prefer_scan(std::size_t n, std::size_t joint_dim, std::uint64_t k) {
  const int mode = search_mode.load(std::memory_order_relaxed);
  if (mode != static_cast<int>(SearchMode::Cheaper))
    return mode == static_cast<int>(SearchMode::Scan);
  const double nn = as_double(n), kk = as_double(k);
  const double scan = prefer_selection(k) ? 3e-3 * nn + 0.03 * kk + 4.0 : 3.5e-3 * nn + 0.2 * kk;
  const double tree = 0.175 * std::exp2(0.75 * (as_double(joint_dim) - 3.0)) * (kk + 17.0) *
                      std::max(1.0, 1.0 + 0.3 * std::log2(nn / 2000.0));
  return scan < tree;
}

// The number of j in [0, m) for which in(j) is 1.0 (the others give 0.0),
// four at a time into counts held as doubles (exact below 2^53), which the
// compiler packs into vector compares and adds.
template <typename In>
std::uint64_t count_in(std::size_t m, In in) {
  double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
  std::size_t j = 0;
  for (; j + 4 <= m; j += 4) {
    c0 += in(j);
    c1 += in(j + 1);
    c2 += in(j + 2);
    c3 += in(j + 3);
  }
  for (; j < m; ++j) c0 += in(j);
  return static_cast<std::uint64_t>(c0 + c1 + c2 + c3);
}

template <bool Strict>
double within_eps(double d, double eps) {
  return (Strict ? d < eps : d <= eps) ? 1.0 : 0.0;
}

// The number of the m values of d below eps (Strict) or not above it.
template <bool Strict>
std::uint64_t inside(const double* d, std::size_t m, double eps) {
  return count_in(m, [d, eps](std::size_t j) { return within_eps<Strict>(d[j], eps); });
}

// The neighbourhoods of search() by scanning every pair, for spaces whose
// observations are all finite: the same radii and counts.
Neighborhoods scan_search(const Space& sj, const std::vector<const Marginal*>& mw, std::size_t n,
                          std::uint64_t k, bool strict, std::uint64_t threads,
                          const nnsearch::Window& win) {
  std::vector<const Space*> spaces{&sj};
  for (const Marginal* m : mw) spaces.push_back(&m->space);
  const ScanPlan plan(spaces, n);
  Neighborhoods out;
  out.eps.assign(n, kNaN);
  out.counts.assign(mw.size(), std::vector<std::uint64_t>(n, 0));
  // Blocks of about 4 million differences, so that interrupts are seen soon.
  const std::size_t block =
      std::clamp<std::size_t>((std::size_t{1} << 22) / plan.coords.size(), 1, 64);
  const std::size_t blocks = (n + block - 1) / block;
  const bool select = prefer_selection(k);
  parallel::parallelFor(blocks, threads, [&](std::size_t b) {
    nnsearch::KSmallest heap;
    std::vector<double> rows(spaces.size() * n), buf;
    // The k-th smallest of d[j], j outside [lo, hi), through a heap of the
    // k smallest: the first k distances fill it; after that only one below
    // the current k-th can enter.
    auto heap_kth = [&](const double* d, std::size_t lo, std::size_t hi) {
      heap.reset(static_cast<std::size_t>(k));
      std::size_t j = 0;
      for (; j < n && !heap.full(); ++j)
        if (j < lo || j >= hi) heap.offer(d[j]);
      if (!heap.full()) throw std::runtime_error(kNeighborError);
      double top = heap.top();
      auto offer = [&](std::size_t from, std::size_t to) {
        for (std::size_t q = from; q < to; ++q)
          if (d[q] < top) {
            heap.offer(d[q]);
            top = heap.top();
          }
      };
      if (j < lo) {
        offer(j, lo);
        offer(hi, n);
      } else {
        offer(std::max(j, hi), n);
      }
      return top;
    };
    // The same value by selection.
    auto select_kth = [&](const double* d, std::size_t lo, std::size_t hi) {
      if (n - (hi - lo) < k) throw std::runtime_error(kNeighborError);
      return nnsearch::kthSmallest(d, n, lo, hi, static_cast<std::size_t>(k), buf);
    };
    const std::size_t end = std::min(n, (b + 1) * block);
    for (std::size_t i = b * block; i < end; ++i) {
      // The observations outside [lo, hi) take part: all but i itself and
      // its window.
      const auto [lo, hi] = win.active() ? win.range(i, n) : std::make_pair(i, i + 1);
      plan.fill(i, rows.data());
      const double* d = rows.data();
      const double eps = select ? select_kth(d, lo, hi) : heap_kth(d, lo, hi);
      out.eps[i] = eps;
      for (std::size_t w = 0; w < mw.size(); ++w) {
        const double* dw = rows.data() + (w + 1) * n;
        out.counts[w][i] = strict
                               ? inside<true>(dw, lo, eps) + inside<true>(dw + hi, n - hi, eps)
                               : inside<false>(dw, lo, eps) + inside<false>(dw + hi, n - hi, eps);
      }
    }
  });
  return out;
}

// The number of the m values x[0..m) with |v - x_j| below eps (Strict) or
// not above it.
template <bool Strict>
std::uint64_t near(const double* x, std::size_t m, double v, double eps) {
  return count_in(m,
                  [x, v, eps](std::size_t j) { return within_eps<Strict>(std::fabs(v - x[j]), eps); });
}

// Counts in marginal spaces that all hold one coordinate which is also a
// marginal of its own (the condition of a conditional mutual information
// with one condition): the observations within eps of i in that coordinate
// are one run of its sorted order, and a space's count is the number of the
// run's members within eps in the space's other coordinates. Those are laid
// out in the sorted order, so that a count reads consecutive values. For
// finite data the maximum of the differences is below eps exactly when
// each is, so the counts are the indexes' counts.
struct AxisCounts {
  const nnsearch::Sorted1D* axis = nullptr;  // null: not used
  std::size_t n = 0;
  std::vector<std::size_t> dims;          // per marginal, its other coordinates
  std::vector<std::vector<double>> rest;  // them, one after the other (n values each)

  // raw[w]: the number of observations (i among them) within eps of i in
  // marginal w; `d` is scratch.
  template <bool Strict>
  void count(std::size_t i, double eps, std::uint64_t* raw, std::vector<double>& d) const {
    counts<Strict>(i, eps, [eps](std::size_t) { return eps; }, raw, d);
  }
  // The box counts of the second algorithm: raw[w] is the number of
  // observations (i among them) within run_eps of i in the shared
  // coordinate and within rest_eps[w] in the other coordinates of
  // marginal w (both inclusive).
  void countBoxes(std::size_t i, double run_eps, const double* rest_eps, std::uint64_t* raw,
                  std::vector<double>& d) const {
    counts<false>(i, run_eps, [rest_eps](std::size_t w) { return rest_eps[w]; }, raw, d);
  }

 private:
  template <bool Strict, typename Eps>
  void counts(std::size_t i, double run_eps, Eps eps_of, std::uint64_t* raw,
              std::vector<double>& d) const {
    const std::size_t pos = axis->ranks()[i];
    const auto run = axis->rangeAt(pos, run_eps, Strict);
    const std::size_t m = run.second - run.first;
    for (std::size_t w = 0; w < dims.size(); ++w) {
      const double eps = eps_of(w);
      const double* x = rest[w].data() + run.first;
      const double* at = rest[w].data() + pos;
      if (dims[w] == 0 || m == 0) {
        raw[w] = m;
      } else if (dims[w] == 1) {
        raw[w] = near<Strict>(x, m, *at, eps);
      } else {
        d.resize(m);
        for (std::size_t j = 0; j < m; ++j) d[j] = std::fabs(*at - x[j]);
        for (std::size_t c = 1; c < dims[w]; ++c) {
          const double* xc = x + c * n;
          const double v = at[c * n];
          for (std::size_t j = 0; j < m; ++j) d[j] = std::max(d[j], std::fabs(v - xc[j]));
        }
        raw[w] = inside<Strict>(d.data(), m, eps);
      }
    }
  }
};

// Whether reading runs of the sorted shared coordinate costs less than the
// marginals' k-d trees. A run holds about n^(1 - 1/D) k^(1/D) observations
// for a joint space of D coordinates, and each of the `values` other
// coordinates of the marginals is read along it. Measured on one core
// (conditional MI of one condition, one or two target variables, n = 10^3
// to 10^6, k = 3 to 30), the runs took 0.5 to 0.9 of the trees' time up to
// about 10^4 values read per observation, the same near 1.3 * 10^4, and
// up to twice as long beyond.
bool prefer_axis(std::size_t n, std::size_t joint_dim, std::uint64_t k, std::size_t values) {
  const int mode = search_mode.load(std::memory_order_relaxed);
  if (mode != static_cast<int>(SearchMode::Cheaper))
    return mode == static_cast<int>(SearchMode::Runs);
  const double nn = as_double(n), dd = as_double(joint_dim);
  const double run = std::pow(nn, 1.0 - 1.0 / dd) * std::pow(as_double(k), 1.0 / dd);
  return run * as_double(values) <= 1e4;
}

// The shared-coordinate counts of the marginals `mw` when every
// observation is finite and indexed in each, one marginal is a single
// coordinate that every other one holds (the same doubles), and they cost
// less; otherwise an object whose `axis` is null. `built` keeps an index
// made here.
AxisCounts axis_counts(const std::vector<const Marginal*>& mw, std::size_t n,
                       std::size_t joint_dim, std::uint64_t k,
                       std::vector<std::unique_ptr<Index>>& built) {
  AxisCounts ac;
  std::size_t a = 0;
  while (a < mw.size() && mw[a]->space.dim != 1) ++a;
  if (a == mw.size()) return ac;
  for (const Marginal* m : mw)
    if (m->ids.size() != n) return ac;
  const std::vector<double>& axis_col = mw[a]->space.table;
  // Per marginal, the place of the shared coordinate among its own.
  std::vector<std::size_t> at(mw.size());
  std::size_t values = 0;
  for (std::size_t w = 0; w < mw.size(); ++w) {
    const Space& sp = mw[w]->space;
    std::size_t c = 0;
    for (; c < sp.dim; ++c) {
      bool same = true;
      for (std::size_t i = 0; i < n && same; ++i)
        same = std::memcmp(&axis_col[i], &sp.table[i * sp.dim + c], sizeof(double)) == 0;
      if (same) break;
    }
    if (c == sp.dim) return ac;
    at[w] = c;
    values += sp.dim - 1;
  }
  if (!prefer_axis(n, joint_dim, k, values)) return ac;
  const Index* ia = mw[a]->index.get();
  if (ia == nullptr) {
    built.push_back(std::make_unique<Index>(mw[a]->space, mw[a]->ids));
    ia = built.back().get();
  }
  ac.axis = &ia->sorted;
  ac.n = n;
  ac.dims.resize(mw.size());
  ac.rest.resize(mw.size());
  const std::vector<std::size_t>& by_axis = ac.axis->ids();
  parallel::InterruptPoller poll;
  for (std::size_t w = 0; w < mw.size(); ++w) {
    const Space& sp = mw[w]->space;
    ac.dims[w] = sp.dim - 1;
    ac.rest[w].resize(ac.dims[w] * n);
    std::size_t o = 0;
    for (std::size_t c = 0; c < sp.dim; ++c) {
      if (c == at[w]) continue;
      poll();
      double* out = ac.rest[w].data() + o * n;
      for (std::size_t p = 0; p < n; ++p) out[p] = sp.table[by_axis[p] * sp.dim + c];
      ++o;
    }
  }
  return ac;
}

// The neighbourhoods in the joint space `sj` (its rows split by `rows`)
// with the counts in the marginals `mw`.
Neighborhoods search(const Space& sj, const RowSplit& rows, const std::vector<const Marginal*>& mw,
                     std::size_t n, std::uint64_t k, bool strict, std::uint64_t threads,
                     const nnsearch::Window& win) {
  if (rows.outside.empty() && prefer_scan(n, sj.dim, k))
    return scan_search(sj, mw, n, k, strict, threads, win);
  const auto& finite = rows.finite;
  const auto& inside = rows.inside;
  const auto& outside = rows.outside;
  const Index ij(sj, inside, true);
  // The marginals' counts: runs of a shared sorted coordinate when that
  // serves, otherwise their indexes, built here where the caller left them.
  std::vector<std::unique_ptr<Index>> built;
  const AxisCounts axis =
      outside.empty() ? axis_counts(mw, n, sj.dim, k, built) : AxisCounts{};
  std::vector<const Index*> ix(mw.size(), nullptr);
  for (std::size_t w = 0; w < mw.size() && axis.axis == nullptr; ++w) {
    ix[w] = mw[w]->index.get();
    if (ix[w] == nullptr) {
      built.push_back(std::make_unique<Index>(mw[w]->space, mw[w]->ids));
      ix[w] = built.back().get();
    }
  }

  Neighborhoods out;
  out.eps.assign(n, kNaN);
  out.counts.assign(mw.size(), std::vector<std::uint64_t>(n, 0));
  auto within = [strict](double d, double eps) { return strict ? d < eps : d <= eps; };

  // Whether j takes part for i: not i itself, nor in its window.
  auto other = [&win](std::size_t i, std::size_t j) {
    return win.active() ? !win.excludes(i, j) : j != i;
  };
  auto observe = [&](std::size_t i, nnsearch::KSmallest& heap, std::vector<std::uint64_t>& raw,
                     std::vector<double>& scratch) {
    heap.reset(static_cast<std::size_t>(k));
    if (finite[i]) {
      for (const auto j : outside) {
        if (!other(i, j)) continue;
        const double d = pair_max(sj, i, j);
        if (!std::isnan(d)) heap.offer(d);
      }
      if (win.active()) {
        ij.nearest(i, win, heap);
      } else {
        ij.nearest(i, heap);
      }
      if (heap.size() < k) throw std::runtime_error(kNeighborError);
      const double eps = heap.top();
      out.eps[i] = eps;
      const auto range = win.active() ? win.range(i, n) : std::make_pair(i, i + 1);
      if (axis.axis != nullptr) {
        if (strict) {
          axis.count<true>(i, eps, raw.data(), scratch);
        } else {
          axis.count<false>(i, eps, raw.data(), scratch);
        }
      } else {
        for (std::size_t w = 0; w < mw.size(); ++w) raw[w] = ix[w]->count(i, eps, strict);
      }
      for (std::size_t w = 0; w < mw.size(); ++w) {
        // The index counts i itself, at distance 0, and the indexed
        // observations in its window; the others are scanned.
        const Marginal& m = *mw[w];
        std::uint64_t c = raw[w] - (within(0.0, eps) ? 1 : 0);
        for (std::size_t j = range.first; j < range.second; ++j)
          if (j != i && m.indexed[j]) c -= within(pair_max(m.space, i, j), eps);
        for (const auto j : outside)
          if (!m.indexed[j] && other(i, j)) c += within(pair_max(m.space, i, j), eps);
        out.counts[w][i] = c;
      }
      return;
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (!other(i, j)) continue;
      const double d = pair_max(sj, i, j);
      if (!std::isnan(d)) heap.offer(d);
    }
    if (heap.size() < k) throw std::runtime_error(kNeighborError);
    const double eps = heap.top();
    out.eps[i] = eps;
    for (std::size_t w = 0; w < mw.size(); ++w) {
      std::uint64_t c = 0;
      for (std::size_t j = 0; j < n; ++j)
        if (other(i, j)) c += within(pair_max(mw[w]->space, i, j), eps);
      out.counts[w][i] = c;
    }
  };

  // Blocks of observations on the worker pool, visited in the joint
  // index's order (close points after each other, which keeps the searched
  // parts of the indexes in cache); each writes only its own slots, and the
  // callers sum the slots in observation order.
  std::vector<std::size_t> order(ij.order());
  order.insert(order.end(), outside.begin(), outside.end());
  constexpr std::size_t kBlock = 256;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  parallel::parallelFor(blocks, threads, [&](std::size_t b) {
    nnsearch::KSmallest heap;
    std::vector<std::uint64_t> raw(mw.size());
    std::vector<double> scratch;
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t p = b * kBlock; p < end; ++p) observe(order[p], heap, raw, scratch);
  });
  return out;
}

// The neighbourhoods of the variables `joint` of `mat` with the counts in
// the marginal spaces `marginals`, all indexed for this call.
Neighborhoods neighborhoods(const RealMatrix& mat, const IndexList& joint,
                            const std::vector<IndexList>& marginals, std::size_t n, std::uint64_t k,
                            bool strict, std::uint64_t threads, const nnsearch::Window& win) {
  const Space sj = make_space(mat, joint, n);
  const RowSplit rows = split_rows(sj, n);
  std::vector<std::unique_ptr<Marginal>> own;
  std::vector<const Marginal*> mw;
  for (const auto& w : marginals) {
    own.push_back(make_marginal(make_space(mat, w, n), rows.finite, rows.inside, false));
    mw.push_back(own.back().get());
  }
  return search(sj, rows, mw, n, k, strict, threads, win);
}

// The second algorithm's neighbourhoods. eps[i] is the k-th smallest joint
// distance as above; the k nearest joint neighbours, by (distance, index),
// give each block b of `blocks` its radius r_b, the largest block distance
// among them (0 when none is defined). counts[s][i] is the number of other
// observations that have a distance in at least one block of specs[s] and
// lie inside r_b in every block b of specs[s] where they have one. For two
// finite observations that is a box test, coordinate by coordinate, which
// the k-d trees answer.
Neighborhoods block_neighborhoods(const RealMatrix& mat, const IndexList& joint,
                                  const std::vector<IndexList>& blocks,
                                  const std::vector<std::vector<std::size_t>>& specs, std::size_t n,
                                  std::uint64_t k, std::uint64_t threads,
                                  const nnsearch::Window& win) {
  const Space sj = make_space(mat, joint, n);
  std::vector<Space> sb;
  for (const auto& b : blocks) sb.push_back(make_space(mat, b, n));
  const RowSplit rows = split_rows(sj, n);
  const auto& finite = rows.finite;
  const auto& inside = rows.inside;
  const auto& outside = rows.outside;
  const nnsearch::KDTree tj(sj.table, sj.dim, inside);

  // Each requested count: the union of its blocks' variables and for each
  // of its coordinates the blocks that contain it.
  struct Spec {
    std::unique_ptr<Marginal> m;
    std::vector<std::vector<std::size_t>> owners;
    std::size_t rest = 0;  // with runs: the block that bounds the other coordinates
  };
  std::vector<Spec> sp;
  std::vector<const Marginal*> mw;
  for (const auto& spec : specs) {
    IndexList cols;
    for (const auto b : spec) cols.insert(cols.end(), blocks[b].begin(), blocks[b].end());
    Spec x;
    x.m = make_marginal(make_space(mat, cols, n), finite, inside, false);
    const IndexList set = distinct(cols);
    x.owners.resize(set.size());
    for (std::size_t c = 0; c < set.size(); ++c)
      for (const auto b : spec)
        if (std::find(blocks[b].begin(), blocks[b].end(), set[c]) != blocks[b].end())
          x.owners[c].push_back(b);
    mw.push_back(x.m.get());
    sp.push_back(std::move(x));
  }
  // The counts along runs of a sorted single coordinate, as for the first
  // algorithm, when one block is that coordinate alone, every count holds
  // it, no other block has its variable, and each count has at most one
  // other block (whose radius then bounds all its other coordinates).
  std::vector<std::unique_ptr<Index>> built;
  AxisCounts axis;
  std::size_t axis_block = blocks.size();
  for (std::size_t b = 0; b < blocks.size() && outside.empty(); ++b) {
    const IndexList col = distinct(blocks[b]);
    bool fits = col.size() == 1;
    for (std::size_t o = 0; o < blocks.size() && fits; ++o)
      fits = o == b || std::find(blocks[o].begin(), blocks[o].end(), col[0]) == blocks[o].end();
    for (std::size_t s = 0; s < specs.size() && fits; ++s) {
      fits =
          specs[s].size() <= 2 && std::find(specs[s].begin(), specs[s].end(), b) != specs[s].end();
      for (const auto o : specs[s])
        if (o != b) sp[s].rest = o;
    }
    if (fits) {
      axis = axis_counts(mw, n, sj.dim, k, built);
      if (axis.axis != nullptr) axis_block = b;
      break;
    }
  }
  // Otherwise each count has its own index: a sorted array for one
  // coordinate, a k-d tree for more.
  for (std::size_t s = 0; s < sp.size() && axis.axis == nullptr; ++s)
    sp[s].m->index = std::make_unique<Index>(sp[s].m->space, inside);

  Neighborhoods out;
  out.eps.assign(n, kNaN);
  out.counts.assign(specs.size(), std::vector<std::uint64_t>(n, 0));

  // Whether j takes part for i: not i itself, nor in its window.
  auto other = [&win](std::size_t i, std::size_t j) {
    return win.active() ? !win.excludes(i, j) : j != i;
  };
  auto observe = [&](std::size_t i, nnsearch::KNearest& knn, std::vector<double>& r,
                     std::vector<double>& box, std::vector<std::uint64_t>& raw,
                     std::vector<double>& scratch) {
    knn.reset(static_cast<std::size_t>(k));
    if (finite[i]) {
      for (const auto j : outside) {
        if (!other(i, j)) continue;
        const double d = pair_max(sj, i, j);
        if (!std::isnan(d)) knn.offer({d, j});
      }
      if (win.active()) {
        tj.nearest<distance::Metric::Maximum>(sj.row(i), i, win, knn);
      } else {
        tj.nearest<distance::Metric::Maximum>(sj.row(i), i, knn);
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        if (!other(i, j)) continue;
        const double d = pair_max(sj, i, j);
        if (!std::isnan(d)) knn.offer({d, j});
      }
    }
    if (knn.heap().size() < k) throw std::runtime_error(kNeighborError);
    out.eps[i] = knn.heap().front().dist;  // the largest of the k
    for (std::size_t b = 0; b < sb.size(); ++b) {
      double rb = 0.0;
      for (const auto& c : knn.heap()) {
        const double d = pair_max(sb[b], i, static_cast<std::size_t>(c.index));
        if (d > rb) rb = d;
      }
      r[b] = rb;
    }
    if (axis.axis != nullptr) {
      for (std::size_t s = 0; s < specs.size(); ++s) box[s] = r[sp[s].rest];
      axis.countBoxes(i, r[axis_block], box.data(), raw.data(), scratch);
    }
    for (std::size_t s = 0; s < specs.size(); ++s) {
      auto counts_pair = [&](std::size_t j) {
        bool any = false, in = true;
        for (const auto b : specs[s]) {
          const double d = pair_max(sb[b], i, j);
          if (std::isnan(d)) continue;
          any = true;
          in = in && d <= r[b];
        }
        return any && in;
      };
      std::uint64_t c = 0;
      if (finite[i]) {
        const Spec& x = sp[s];
        const Space& xs = x.m->space;
        if (axis.axis != nullptr) {
          c = raw[s];
        } else {
          box.resize(x.owners.size());
          for (std::size_t d = 0; d < x.owners.size(); ++d) {
            double rc = std::numeric_limits<double>::infinity();
            for (const auto b : x.owners[d]) rc = std::min(rc, r[b]);
            box[d] = rc;
          }
          c = xs.dim == 1 ? x.m->index->sorted.count(i, box[0], false)
                          : x.m->index->tree.countBox(xs.row(i), box.data());
        }
        c -= 1;  // i itself is inside
        // So are the indexed observations of its window that pass the box
        // test, which for two finite observations is counts_pair.
        if (win.active()) {
          const auto range = win.range(i, n);
          for (std::size_t j = range.first; j < range.second; ++j)
            if (j != i && finite[j]) c -= counts_pair(j);
        }
        for (const auto j : outside)
          if (other(i, j)) c += counts_pair(j);
      } else {
        for (std::size_t j = 0; j < n; ++j)
          if (other(i, j)) c += counts_pair(j);
      }
      out.counts[s][i] = c;
    }
  };

  std::vector<std::size_t> order(tj.ids());  // close points after each other
  order.insert(order.end(), outside.begin(), outside.end());
  constexpr std::size_t kBlock = 256;
  const std::size_t nblocks = (n + kBlock - 1) / kBlock;
  parallel::parallelFor(nblocks, threads, [&](std::size_t b) {
    nnsearch::KNearest knn;
    std::vector<double> r(sb.size()), box(specs.size()), scratch;
    std::vector<std::uint64_t> raw(specs.size());
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t p = b * kBlock; p < end; ++p) observe(order[p], knn, r, box, raw, scratch);
  });
  return out;
}

// Fails at once when some observation cannot have k neighbours outside its
// window.
void check_enough(std::size_t n, std::uint64_t k, const nnsearch::Window& win = {}) {
  if (n > 0 && k > win.fewestOthers(n)) throw std::runtime_error(kNeighborError);
}

// The psi(N) term of the estimators that have one: the k-th neighbour of
// an observation is drawn from the others it may have, N - 1 without a
// window, so psi(N) becomes the mean of psi(M_i + 1) over the
// observations, M_i the number outside the window of i (whatever their
// values). Summed in observation order, each term taken once per window
// size.
double digamma_n(std::size_t n, const nnsearch::Window& win) {
  if (!win.active() || n == 0) return digamma(as_double(n));
  // By the number of rows a window holds, i included: at most 2w + 1.
  const std::size_t most = static_cast<std::size_t>(
      std::min<std::uint64_t>(n, 2 * std::min<std::uint64_t>(win.width(), n) + 1));
  std::vector<double> memo(most + 1, kNaN);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = win.range(i, n);
    const std::size_t out = r.second - r.first;
    if (std::isnan(memo[out])) memo[out] = digamma(as_double(n - out + 1));
    sum += memo[out];
  }
  return sum / as_double(n);
}

// The window of a call over n observations, after checking its steps.
nnsearch::Window make_window(std::uint64_t theiler, const std::vector<std::uint64_t>& steps,
                             std::size_t n) {
  if (!steps.empty()) {
    if (steps.size() != n) throw std::invalid_argument("steps must give one step per observation");
    for (std::size_t i = 1; i < n; ++i)
      if (!(steps[i - 1] < steps[i])) throw std::invalid_argument("steps must be increasing");
  }
  return nnsearch::Window(theiler, &steps);
}

// psi(n) + psi(k)-style terms of a marginal count: psi(n + 1) for the first
// algorithm, psi(n) otherwise.
double count_term(std::uint64_t count, std::uint64_t alg) {
  return alg == 0 ? digamma(as_double(count + 1)) : digamma(as_double(count));
}

// The mutual information from the sums of the log radii (s) and of the
// count terms (t) over the n observations of `dims` variables.
double mi_result(double s, double t, std::size_t n, std::uint64_t k, std::uint64_t alg, double base,
                 bool normalize, std::size_t dims, double psi_n) {
  const double nn = as_double(n), kk = as_double(k);
  double w = psi_n + digamma(kk) - t / nn;
  if (alg == 1) w -= 1.0 / kk;
  const double est = w > 0 ? w : 0.0;  // also 0 for a NaN w
  if (normalize) {
    double e = as_double(dims) * s / nn + psi_n - digamma(kk);
    if (alg == 1) e += 1.0 / kk;
    // A differential entropy can be 0 or negative: no ratio to report then.
    return e > 0 ? est / e : kNaN;
  }
  return to_base(est, base);
}

// The spaces of a conditional mutual information, conditions first:
// (Z, X), (Z, Y) and (Z, X, Y).
struct CmiSpaces {
  IndexList xz, yz, joint;
};

CmiSpaces cmiSpaces(const IndexList& target, const IndexList& interact, const IndexList& conds) {
  CmiSpaces sp{conds, conds, {}};
  sp.xz.insert(sp.xz.end(), target.begin(), target.end());
  sp.yz.insert(sp.yz.end(), interact.begin(), interact.end());
  sp.joint = sp.xz;
  sp.joint.insert(sp.joint.end(), interact.begin(), interact.end());
  return sp;
}

// The sums of the log radii (s) and of the count terms (t) of the first
// algorithm's conditional mutual information, counts in (X, Z), (Y, Z), Z.
void cmi_sums(const Neighborhoods& nb, std::size_t n, std::uint64_t alg, double& s, double& t) {
  for (std::size_t i = 0; i < n; ++i) {
    s += log_radius(nb.eps[i]);
    t += count_term(nb.counts[0][i], alg) + count_term(nb.counts[1][i], alg) -
         count_term(nb.counts[2][i], alg);
  }
}

// The conditional mutual information from those sums over the n
// observations of `dims` target and interacting variables.
double cmi_result(double s, double t, std::size_t n, std::uint64_t k, std::uint64_t alg,
                  double base, bool normalize, std::size_t dims, const nnsearch::Window& win) {
  const double nn = as_double(n), kk = as_double(k);
  double est = digamma(kk) - t / nn;
  if (alg == 1) est -= 2.0 / kk;
  if (normalize) {
    double e = as_double(dims) * s / nn + digamma_n(n, win) - digamma(kk);
    if (alg == 1) e += 1.0 / kk;
    // A differential entropy can be 0 or negative: no ratio to report then.
    return e > 0 ? est / e : kNaN;
  }
  return to_base(est, base);
}

}  // namespace

void setSearchMode(SearchMode mode) {
  search_mode.store(static_cast<int>(mode));
}

void setRowSelection(RowSelection mode) {
  row_selection.store(static_cast<int>(mode));
}

RealMatrix subset(const RealMatrix& mat, const IndexList& idx) {
  RealMatrix out;
  out.reserve(idx.size());
  for (const auto v : idx) out.push_back(mat[v]);
  return out;
}

double entropy(const std::vector<double>& x, std::uint64_t k, std::uint64_t alg, double base,
               std::uint64_t theiler, const std::vector<std::uint64_t>& steps) {
  check_k(k);
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  const nnsearch::Window win = make_window(theiler, steps, n);
  // A missing value has no distance to anything, so its observation fails.
  for (const double v : x)
    if (std::isnan(v)) throw std::runtime_error(kNeighborError);
  check_enough(n, k, win);

  // In one dimension the k nearest of a value are found by walking outwards
  // from its place in sorted order: on each side the distances grow (float
  // subtraction is monotone), so merging the two sides yields the k smallest
  // distances, the very values a full distance row would give.
  std::vector<std::size_t> all(n), order;
  std::iota(all.begin(), all.end(), std::size_t{0});
  std::vector<double> sorted, radius(n);
  nnsearch::sortValues(x, all, sorted, order);

  // An infinite value lies at distance +Inf from every value other than the
  // equal infinities, which have no distance to it: its radius is +Inf when
  // k such values exist. (Walking past the equal infinities one by one would
  // take quadratic time when there are many.)
  std::size_t neg_inf = 0, pos_inf = 0;
  while (neg_inf < n && sorted[neg_inf] == -kInf) ++neg_inf;
  while (pos_inf < n && sorted[n - 1 - pos_inf] == kInf) ++pos_inf;

  parallel::InterruptPoller poll(n);  // also counts progress
  for (std::size_t p = 0; p < n; ++p) {
    poll();
    const double v = sorted[p];
    const std::size_t i = order[p];
    if (std::isinf(v)) {
      std::size_t others = n - (v > 0 ? pos_inf : neg_inf);
      if (win.active()) {
        // Less the values of its window that have a distance to it.
        const auto range = win.range(i, n);
        for (std::size_t j = range.first; j < range.second; ++j) others -= x[j] != v;
      }
      if (others < k) throw std::runtime_error(kNeighborError);
      radius[i] = kInf;
      continue;
    }
    // Equal infinities have no defined distance, and the values in the
    // window take no part: both are passed over.
    auto passed = [&](std::size_t q) {
      return std::isnan(std::fabs(v - sorted[q])) || (win.active() && win.excludes(i, order[q]));
    };
    std::size_t left = p, right = p + 1;  // next candidates: left - 1 and right
    double eps = kNaN;
    for (std::uint64_t found = 0; found < k; ++found) {
      while (left > 0 && passed(left - 1)) --left;
      while (right < n && passed(right)) ++right;
      const bool has_left = left > 0, has_right = right < n;
      if (!has_left && !has_right) throw std::runtime_error(kNeighborError);
      const double dl = has_left ? std::fabs(v - sorted[left - 1]) : 0.0;
      const double dr = has_right ? std::fabs(sorted[right] - v) : 0.0;
      if (has_left && (!has_right || dl <= dr)) {
        eps = dl;
        --left;
      } else {
        eps = dr;
        ++right;
      }
    }
    radius[i] = eps;
  }

  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += log_radius(radius[i]);
  double h = s / as_double(n) + digamma_n(n, win) - digamma(as_double(k));
  if (alg == 1) h += 1.0 / as_double(k);
  return to_base(h, base);
}

double je(const RealMatrix& mat, const IndexList& columns, std::uint64_t k, std::uint64_t alg,
          double base, bool na_rescale) {
  return je(mat, columns, k, alg, base, na_rescale, 1);
}

double je(const RealMatrix& mat, const IndexList& columns, std::uint64_t k, std::uint64_t alg,
          double base, bool /*na_rescale: the maximum norm is never rescaled*/,
          std::uint64_t threads, std::uint64_t theiler, const std::vector<std::uint64_t>& steps) {
  check_k(k);
  const std::size_t n = observations(mat, {{&columns, "columns"}});
  const nnsearch::Window win = make_window(theiler, steps, n);
  check_enough(n, k, win);
  const Neighborhoods nb = neighborhoods(mat, columns, {}, n, k, true, threads, win);
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += log_radius(nb.eps[i]);
  double h =
      as_double(columns.size()) * s / as_double(n) + digamma_n(n, win) - digamma(as_double(k));
  if (alg == 1) h += 1.0 / as_double(k);
  return to_base(h, base);
}

double mi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
          std::uint64_t k, std::uint64_t alg, double base, bool na_rescale, bool normalize) {
  return mi(mat, target, interact, k, alg, base, na_rescale, normalize, 1);
}

double mi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
          std::uint64_t k, std::uint64_t alg, double base, bool /*na_rescale*/, bool normalize,
          std::uint64_t threads, std::uint64_t theiler, const std::vector<std::uint64_t>& steps) {
  check_k(k);
  const std::size_t n = observations(mat, {{&target, "target"}, {&interact, "interact"}});
  const nnsearch::Window win = make_window(theiler, steps, n);
  check_enough(n, k, win);
  IndexList joint(target);
  joint.insert(joint.end(), interact.begin(), interact.end());
  double s = 0.0, t = 0.0;
  // Two single variables: the radii and counts into buffers that the
  // workers are first to touch; the count terms then come from a table
  // over the counts seen, which holds far fewer values than there are
  // observations. The second algorithm gives each marginal its own radius
  // (see pair_search).
  std::vector<double> lr_of(n);
  std::vector<std::uint32_t> cx_of(n), cy_of(n);
  if (pair_search(mat, target, interact, n, k, alg == 0, threads, win, lr_of.data(), cx_of.data(),
                  cy_of.data(), alg == 1)) {
    const std::size_t workers = parallel::effectiveThreads(threads);
    constexpr std::size_t kBlock = 4096;
    std::vector<std::uint32_t> most((n + kBlock - 1) / kBlock);
    parallel::parallelFor(most.size(), workers, [&](std::size_t b) {
      const std::size_t end = std::min(n, (b + 1) * kBlock);
      std::uint32_t m = 0;
      for (std::size_t i = b * kBlock; i < end; ++i) {
        lr_of[i] = log_radius(lr_of[i]);  // the radius gives way to its log
        m = std::max({m, cx_of[i], cy_of[i]});
      }
      most[b] = m;
    });
    const std::size_t terms = *std::max_element(most.begin(), most.end()) + std::size_t{1};
    std::vector<double> term(terms);
    parallel::parallelFor((terms + kBlock - 1) / kBlock, workers, [&](std::size_t b) {
      const std::size_t end = std::min(terms, (b + 1) * kBlock);
      for (std::size_t c = b * kBlock; c < end; ++c) term[c] = count_term(c, alg);
    });
    for (std::size_t i = 0; i < n; ++i) {
      s += lr_of[i];
      t += term[cx_of[i]] + term[cy_of[i]];
    }
    return mi_result(s, t, n, k, alg, base, normalize, target.size() + interact.size(),
                     digamma_n(n, win));
  }
  if (alg == 1) {
    // Second algorithm: each marginal takes its own radius, the largest
    // distance in that block among the k joint neighbours.
    const Neighborhoods nb =
        block_neighborhoods(mat, joint, {target, interact}, {{0}, {1}}, n, k, threads, win);
    for (std::size_t i = 0; i < n; ++i) {
      s += log_radius(nb.eps[i]);
      t += digamma(as_double(nb.counts[0][i])) + digamma(as_double(nb.counts[1][i]));
    }
  } else {
    const Neighborhoods nb =
        neighborhoods(mat, joint, {target, interact}, n, k, alg == 0, threads, win);
    // The terms of each observation on the workers, their sums in
    // observation order here.
    std::vector<double> lr(n), ct(n);
    constexpr std::size_t kBlock = 4096;
    parallel::parallelFor((n + kBlock - 1) / kBlock, threads,
                          [&](std::size_t b) {
                            const std::size_t end = std::min(n, (b + 1) * kBlock);
                            for (std::size_t i = b * kBlock; i < end; ++i) {
                              lr[i] = log_radius(nb.eps[i]);
                              ct[i] = count_term(nb.counts[0][i], alg) +
                                      count_term(nb.counts[1][i], alg);
                            }
                          });
    for (std::size_t i = 0; i < n; ++i) {
      s += lr[i];
      t += ct[i];
    }
  }
  return mi_result(s, t, n, k, alg, base, normalize, target.size() + interact.size(),
                   digamma_n(n, win));
}

double cmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
           const IndexList& conds, std::uint64_t k, std::uint64_t alg, double base, bool na_rescale,
           bool normalize) {
  return cmi(mat, target, interact, conds, k, alg, base, na_rescale, normalize, 1);
}

double cmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
           const IndexList& conds, std::uint64_t k, std::uint64_t alg, double base,
           bool /*na_rescale*/, bool normalize, std::uint64_t threads, std::uint64_t theiler,
           const std::vector<std::uint64_t>& steps) {
  check_k(k);
  const std::size_t n =
      observations(mat, {{&target, "target"}, {&interact, "interact"}, {&conds, "conds"}});
  const nnsearch::Window win = make_window(theiler, steps, n);
  check_enough(n, k, win);
  const auto [xz, yz, joint] = cmiSpaces(target, interact, conds);
  double s = 0.0, t = 0.0;
  if (alg == 1) {
    // Second algorithm (Frenzel-Pompe form): block radii from the k joint
    // neighbours; n_XZ counts the observations inside both the X and the Z
    // radius, n_YZ likewise; each of them adds 1/n.
    const Neighborhoods nb = block_neighborhoods(mat, joint, {target, interact, conds},
                                                 {{0, 2}, {1, 2}, {2}}, n, k, threads, win);
    for (std::size_t i = 0; i < n; ++i) {
      s += log_radius(nb.eps[i]);
      const double nxz = as_double(nb.counts[0][i]), nyz = as_double(nb.counts[1][i]),
                   nz = as_double(nb.counts[2][i]);
      t += digamma(nxz) - 1.0 / nxz + digamma(nyz) - 1.0 / nyz - digamma(nz);
    }
  } else {
    const Neighborhoods nb =
        neighborhoods(mat, joint, {xz, yz, conds}, n, k, alg == 0, threads, win);
    cmi_sums(nb, n, alg, s, t);
  }
  return cmi_result(s, t, n, k, alg, base, normalize, target.size() + interact.size(), win);
}

struct CmiFixedPart::Parts {
  std::size_t n = 0;
  std::uint64_t k = 0, alg = 0;
  std::size_t target_dims = 0;
  std::vector<std::uint64_t> steps;
  nnsearch::Window win;
  std::unique_ptr<Marginal> xz, z;  // (target, conds) and conds
};

CmiFixedPart::CmiFixedPart(const RealMatrix& mat, const IndexList& target, const IndexList& conds,
                           std::uint64_t k, std::uint64_t alg, std::uint64_t theiler,
                           const std::vector<std::uint64_t>& steps)
    : parts_(std::make_unique<Parts>()) {
  check_k(k);
  if (alg == 1) throw std::invalid_argument("the second algorithm has no shared spaces");
  Parts& p = *parts_;
  p.n = observations(mat, {{&target, "target"}, {&conds, "conds"}});
  p.k = k;
  p.alg = alg;
  p.target_dims = target.size();
  p.steps = steps;
  p.win = make_window(theiler, p.steps, p.n);
  check_enough(p.n, k, p.win);
  const CmiSpaces sp = cmiSpaces(target, {}, conds);
  auto own = [&](const IndexList& vars) {
    Space s = make_space(mat, vars, p.n);
    std::vector<char> finite = nnsearch::finiteRows(s.table, p.n, s.dim);
    std::vector<std::size_t> ids;
    for (std::size_t i = 0; i < p.n; ++i)
      if (finite[i]) ids.push_back(i);
    return make_marginal(std::move(s), std::move(finite), ids, true);
  };
  p.xz = own(sp.xz);
  p.z = own(conds);
}

CmiFixedPart::~CmiFixedPart() = default;

double CmiFixedPart::cmi(const RealMatrix& ys, const IndexList& interact, double base,
                         bool normalize) const {
  const Parts& p = *parts_;
  const std::size_t n = p.n;
  if (interact.empty()) throw std::invalid_argument("interact cannot be empty");
  for (const auto v : interact) {
    if (v >= ys.size()) throw std::out_of_range("interact index out of range");
    if (ys[v].size() != n) throw std::invalid_argument("variables differ in length");
  }
  const auto ycols = columns_of(ys, interact);
  // A fixed space followed by the Y columns.
  auto with_y = [&](const Space& fixed) {
    Space s;
    s.dim = fixed.dim + ycols.size();
    s.table.resize(n * s.dim);
    for (std::size_t i = 0; i < n; ++i) {
      double* row = s.table.data() + i * s.dim;
      std::copy(fixed.row(i), fixed.row(i) + fixed.dim, row);
      for (std::size_t c = 0; c < ycols.size(); ++c) row[fixed.dim + c] = (*ycols[c])[i];
    }
    return s;
  };
  const Space sj = with_y(p.xz->space);
  const RowSplit rows = split_rows(sj, n);
  const auto yz = make_marginal(with_y(p.z->space), rows.finite, rows.inside, false);
  const Neighborhoods nb =
      search(sj, rows, {p.xz.get(), yz.get(), p.z.get()}, n, p.k, p.alg == 0, 1, p.win);
  double s = 0.0, t = 0.0;
  cmi_sums(nb, n, p.alg, s, t);
  return cmi_result(s, t, n, p.k, p.alg, base, normalize, p.target_dims + interact.size(), p.win);
}

std::vector<double> jeLocal(const RealMatrix& mat, const IndexList& columns, std::uint64_t k,
                            std::uint64_t alg, double base, std::uint64_t threads) {
  check_k(k);
  const std::size_t n = observations(mat, {{&columns, "columns"}});
  check_enough(n, k);
  const Neighborhoods nb = neighborhoods(mat, columns, {}, n, k, true, threads, {});
  double c = digamma(as_double(n)) - digamma(as_double(k));
  if (alg == 1) c += 1.0 / as_double(k);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = to_base(as_double(columns.size()) * log_radius(nb.eps[i]) + c, base);
  return out;
}

std::vector<double> miLocal(const RealMatrix& mat, const IndexList& target,
                            const IndexList& interact, std::uint64_t k, std::uint64_t alg,
                            double base, std::uint64_t threads) {
  check_k(k);
  const std::size_t n = observations(mat, {{&target, "target"}, {&interact, "interact"}});
  check_enough(n, k);
  IndexList joint(target);
  joint.insert(joint.end(), interact.begin(), interact.end());
  const Neighborhoods nb =
      alg == 1 ? block_neighborhoods(mat, joint, {target, interact}, {{0}, {1}}, n, k, threads, {})
               : neighborhoods(mat, joint, {target, interact}, n, k, alg == 0, threads, {});
  double c = digamma(as_double(n)) + digamma(as_double(k));
  if (alg == 1) c -= 1.0 / as_double(k);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // the second algorithm counts with psi(n), as count_term does for alg != 0
    const double t = count_term(nb.counts[0][i], alg) + count_term(nb.counts[1][i], alg);
    out[i] = to_base(c - t, base);
  }
  return out;
}

std::vector<double> cmiLocal(const RealMatrix& mat, const IndexList& target,
                             const IndexList& interact, const IndexList& conds, std::uint64_t k,
                             std::uint64_t alg, double base, std::uint64_t threads) {
  check_k(k);
  const std::size_t n =
      observations(mat, {{&target, "target"}, {&interact, "interact"}, {&conds, "conds"}});
  check_enough(n, k);
  const auto [xz, yz, joint] = cmiSpaces(target, interact, conds);
  std::vector<double> out(n);
  const double psi_k = digamma(as_double(k));
  if (alg == 1) {
    const Neighborhoods nb = block_neighborhoods(mat, joint, {target, interact, conds},
                                                 {{0, 2}, {1, 2}, {2}}, n, k, threads, {});
    for (std::size_t i = 0; i < n; ++i) {
      const double nxz = as_double(nb.counts[0][i]), nyz = as_double(nb.counts[1][i]),
                   nz = as_double(nb.counts[2][i]);
      const double t = digamma(nxz) - 1.0 / nxz + digamma(nyz) - 1.0 / nyz - digamma(nz);
      out[i] = to_base(psi_k - 2.0 / as_double(k) - t, base);
    }
  } else {
    const Neighborhoods nb = neighborhoods(mat, joint, {xz, yz, conds}, n, k, alg == 0, threads, {});
    for (std::size_t i = 0; i < n; ++i) {
      const double t = count_term(nb.counts[0][i], alg) + count_term(nb.counts[1][i], alg) -
                       count_term(nb.counts[2][i], alg);
      out[i] = to_base(psi_k - t, base);
    }
  }
  return out;
}

namespace {

// Observations grouped by equal values in the columns `cols` (-0 and 0
// alike): the members of each group in ascending order, and the group and
// place in it of each observation. With no column, one group of all.
struct Groups {
  std::vector<std::vector<std::size_t>> members;
  std::vector<std::size_t> of, place;
};

Groups group_rows(const std::vector<const std::vector<double>*>& cols, std::size_t n) {
  Groups g;
  g.of.assign(n, 0);
  g.place.resize(n);
  std::vector<std::size_t> ids(n);
  std::iota(ids.begin(), ids.end(), std::size_t{0});
  if (cols.empty()) {
    std::iota(g.place.begin(), g.place.end(), std::size_t{0});
    g.members.push_back(std::move(ids));
    return g;
  }
  auto less = [&cols](std::size_t a, std::size_t b) {
    for (const auto* c : cols) {
      const double x = (*c)[a], y = (*c)[b];
      if (x < y) return true;
      if (y < x) return false;
    }
    return false;
  };
  // Stable, so that each group keeps its members in ascending order.
  std::stable_sort(ids.begin(), ids.end(), less);
  for (std::size_t p = 0; p < n; ++p) {
    if (p == 0 || less(ids[p - 1], ids[p])) g.members.emplace_back();
    g.members.back().push_back(ids[p]);
    g.of[ids[p]] = g.members.size() - 1;
    g.place[ids[p]] = g.members.back().size() - 1;
  }
  return g;
}

// A variable set of mixed data: its observations split into strata by
// their classes, and in each stratum the numeric variables as a space of
// their own, indexed for neighbour search and counts.
struct MixedSpace {
  std::vector<const std::vector<double>*> classes, numbers;  // distinct variables
  Groups strata;
  std::vector<Space> spaces;                  // per stratum, its members' numbers
  std::vector<std::unique_ptr<Index>> index;  // per stratum of two or more, with numbers
  std::size_t dim() const { return numbers.size(); }
};

// The variables `vars` of `mat` as a mixed space; `radii_only` allows the
// blocked strips, which find neighbours but do not count.
std::unique_ptr<MixedSpace> make_mixed(const RealMatrix& mat, const IndexList& vars,
                                       const std::vector<char>& is_class, std::size_t n,
                                       bool radii_only, std::uint64_t threads) {
  auto s = std::make_unique<MixedSpace>();
  for (const auto v : distinct(vars)) (is_class[v] ? s->classes : s->numbers).push_back(&mat[v]);
  s->strata = group_rows(s->classes, n);
  const std::size_t groups = s->strata.members.size();
  s->spaces.resize(groups);
  s->index.resize(groups);
  if (s->dim() == 0) return s;
  parallel::parallelFor(groups, threads, [&](std::size_t g) {
    const auto& rows = s->strata.members[g];
    std::vector<const std::vector<double>*> cols;
    Space& sp = s->spaces[g];
    sp.dim = s->dim();
    sp.table.resize(rows.size() * sp.dim);
    for (std::size_t p = 0; p < rows.size(); ++p)
      for (std::size_t c = 0; c < sp.dim; ++c) sp.table[p * sp.dim + c] = (*s->numbers[c])[rows[p]];
    if (rows.size() < 2) return;
    std::vector<std::size_t> local(rows.size());
    std::iota(local.begin(), local.end(), std::size_t{0});
    s->index[g] = std::make_unique<Index>(sp, local, radii_only);
  });
  return s;
}

// Per observation: its radius, its neighbour number k_i (0 when it shares
// its classes with no other) and its count in each marginal, as the mixed
// estimators define them.
struct MixedNeighborhoods {
  std::vector<double> eps;
  std::vector<std::uint64_t> kn;
  std::vector<std::vector<std::uint64_t>> counts;
};

MixedNeighborhoods mixed_neighborhoods(const RealMatrix& mat, const IndexList& joint,
                                       const std::vector<IndexList>& marginals,
                                       const IndexList& classes, std::size_t n, std::uint64_t k,
                                       std::uint64_t threads) {
  std::vector<char> is_class(mat.size(), 0);
  for (const auto c : classes) {
    if (c >= mat.size()) throw std::out_of_range("classes index out of range");
    is_class[c] = 1;
  }
  bool any_class = false;
  for (const auto v : distinct(joint)) {
    any_class = any_class || is_class[v];
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(mat[v][i])) throw std::invalid_argument("values must be finite");
  }

  MixedNeighborhoods out;
  // Zero radii: the neighbours and the counts are the observations tied
  // with i, in the joint space and in each marginal.
  auto count_ties = [&]() {
    auto tied = [&](const IndexList& vars) {
      const Groups g = group_rows(columns_of(mat, vars), n);
      std::vector<std::uint64_t> t(n);
      for (std::size_t i = 0; i < n; ++i) t[i] = g.members[g.of[i]].size() - 1;
      return t;
    };
    const auto tj = tied(joint);
    std::vector<std::vector<std::uint64_t>> tw;
    for (const auto& w : marginals) tw.push_back(tied(w));
    for (std::size_t i = 0; i < n; ++i) {
      if (out.kn[i] == 0 || out.eps[i] != 0.0) continue;
      out.kn[i] = tj[i];
      for (std::size_t w = 0; w < marginals.size(); ++w) out.counts[w][i] = tw[w][i];
    }
  };

  if (!any_class) {
    // Numbers alone: one stratum, so the first algorithm's own search gives
    // the radii and the strict counts; only tied radii change.
    out.kn.assign(n, k);
    std::vector<std::uint32_t> cx(n), cy(n);
    out.eps.assign(n, 0.0);
    if (marginals.size() == 2 &&
        pair_search(mat, marginals[0], marginals[1], n, k, true, threads, nnsearch::Window(),
                    out.eps.data(), cx.data(), cy.data())) {
      out.counts = {std::vector<std::uint64_t>(cx.begin(), cx.end()),
                    std::vector<std::uint64_t>(cy.begin(), cy.end())};
    } else {
      Neighborhoods nb = neighborhoods(mat, joint, marginals, n, k, true, threads, {});
      out.eps = std::move(nb.eps);
      out.counts = std::move(nb.counts);
    }
    if (std::find(out.eps.begin(), out.eps.end(), 0.0) != out.eps.end()) count_ties();
    return out;
  }

  const auto sj = make_mixed(mat, joint, is_class, n, true, threads);
  std::vector<std::unique_ptr<MixedSpace>> sm;
  for (const auto& w : marginals) sm.push_back(make_mixed(mat, w, is_class, n, false, threads));

  out.eps.assign(n, 0.0);
  out.kn.assign(n, 0);
  out.counts.assign(marginals.size(), std::vector<std::uint64_t>(n, 0));

  // The observations stratum by stratum, each in its index's order, so that
  // close points follow each other; blocks of them on the workers, each
  // writing only its own slots.
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t g = 0; g < sj->strata.members.size(); ++g) {
    const auto& rows = sj->strata.members[g];
    if (sj->index[g] != nullptr) {
      for (const auto p : sj->index[g]->order()) order.push_back(rows[p]);
    } else {
      order.insert(order.end(), rows.begin(), rows.end());
    }
  }
  constexpr std::size_t kBlock = 256;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::atomic<bool> any_tie{false};
  parallel::parallelFor(blocks, threads, [&](std::size_t b) {
    nnsearch::KSmallest heap;
    bool tie = false;
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t p = b * kBlock; p < end; ++p) {
      const std::size_t i = order[p];
      const std::size_t g = sj->strata.of[i];
      const std::size_t others = sj->strata.members[g].size() - 1;
      if (others == 0) continue;
      const std::uint64_t ki = std::min<std::uint64_t>(k, others);
      out.kn[i] = ki;
      if (sj->dim() == 0) {
        tie = true;  // equal classes are at distance 0
        continue;
      }
      heap.reset(static_cast<std::size_t>(ki));
      sj->index[g]->nearest(sj->strata.place[i], heap);
      out.eps[i] = heap.top();
      if (out.eps[i] == 0.0) {
        tie = true;
        continue;
      }
      for (std::size_t w = 0; w < sm.size(); ++w) {
        const MixedSpace& m = *sm[w];
        const std::size_t gw = m.strata.of[i];
        // Equal classes are at distance 0 < eps; the index counts i itself.
        out.counts[w][i] = m.dim() == 0
                               ? m.strata.members[gw].size() - 1
                               : m.index[gw]->count(m.strata.place[i], out.eps[i], true) - 1;
      }
    }
    if (tie) any_tie.store(true);
  });
  if (any_tie.load()) count_ties();
  return out;
}

// The mean parts of a mixed estimate: t sums the count terms and u the
// psi(k_i) - psi(k) of the observations whose k_i is not k (0 for the
// others, so that without them the sums are those of the first algorithm).
// `sign` gives each marginal's count term its sign; `lone` is the count
// term that makes an observation without neighbours add 0.
struct MixedTerms {
  std::vector<double> ct, tie;
};

MixedTerms mixed_terms(const MixedNeighborhoods& nb, std::size_t n, std::uint64_t k, double lone,
                       std::uint64_t threads) {
  MixedTerms m;
  m.ct.assign(n, 0.0);
  m.tie.assign(n, 0.0);
  const double psi_k = digamma(as_double(k));
  constexpr std::size_t kBlock = 4096;
  parallel::parallelFor((n + kBlock - 1) / kBlock, threads, [&](std::size_t b) {
    const std::size_t end = std::min(n, (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      if (nb.kn[i] == 0) {
        m.ct[i] = lone;
        continue;
      }
      const auto& c = nb.counts;
      // Two marginals for mutual information, three (X Z, Y Z, Z) for the
      // conditional form, summed as the first algorithm sums them.
      m.ct[i] = c.size() == 2
                    ? count_term(c[0][i], 0) + count_term(c[1][i], 0)
                    : count_term(c[0][i], 0) + count_term(c[1][i], 0) - count_term(c[2][i], 0);
      if (nb.kn[i] != k) m.tie[i] = digamma(as_double(nb.kn[i])) - psi_k;
    }
  });
  return m;
}

std::size_t mixed_check(const RealMatrix& mat,
                        std::initializer_list<std::pair<const IndexList*, const char*>> lists,
                        std::uint64_t k) {
  check_k(k);
  const std::size_t n = observations(mat, lists);
  check_enough(n, k);
  return n;
}

}  // namespace

double mixedMi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
               const IndexList& classes, std::uint64_t k, double base, std::uint64_t threads) {
  const std::size_t n = mixed_check(mat, {{&target, "target"}, {&interact, "interact"}}, k);
  IndexList joint(target);
  joint.insert(joint.end(), interact.begin(), interact.end());
  const auto nb = mixed_neighborhoods(mat, joint, {target, interact}, classes, n, k, threads);
  const double psi_n = digamma(as_double(n)), psi_k = digamma(as_double(k));
  const MixedTerms m = mixed_terms(nb, n, k, psi_n + psi_k, threads);
  double t = 0.0, u = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    t += m.ct[i];
    u += m.tie[i];
  }
  const double nn = as_double(n);
  const double w = psi_n + psi_k - t / nn + u / nn;
  return to_base(w > 0 ? w : 0.0, base);
}

namespace {

// The per-row terms of the mixed conditional MI, with the row count and
// psi(k), for its mean and for its local values.
struct MixedCmiTerms {
  std::size_t n;
  double psi_k;
  MixedTerms m;
};

MixedCmiTerms mixed_cmi_terms(const RealMatrix& mat, const IndexList& target,
                              const IndexList& interact, const IndexList& conds,
                              const IndexList& classes, std::uint64_t k, std::uint64_t threads) {
  const std::size_t n =
      mixed_check(mat, {{&target, "target"}, {&interact, "interact"}, {&conds, "conds"}}, k);
  const auto [xz, yz, joint] = cmiSpaces(target, interact, conds);
  const auto nb = mixed_neighborhoods(mat, joint, {xz, yz, conds}, classes, n, k, threads);
  const double psi_k = digamma(as_double(k));
  return {n, psi_k, mixed_terms(nb, n, k, psi_k, threads)};
}

}  // namespace

double mixedCmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
                const IndexList& conds, const IndexList& classes, std::uint64_t k, double base,
                std::uint64_t threads) {
  const MixedCmiTerms r = mixed_cmi_terms(mat, target, interact, conds, classes, k, threads);
  double t = 0.0, u = 0.0;
  for (std::size_t i = 0; i < r.n; ++i) {
    t += r.m.ct[i];
    u += r.m.tie[i];
  }
  const double nn = as_double(r.n);
  return to_base(r.psi_k - t / nn + u / nn, base);
}

std::vector<double> mixedMiLocal(const RealMatrix& mat, const IndexList& target,
                                 const IndexList& interact, const IndexList& classes,
                                 std::uint64_t k, double base, std::uint64_t threads) {
  const std::size_t n = mixed_check(mat, {{&target, "target"}, {&interact, "interact"}}, k);
  IndexList joint(target);
  joint.insert(joint.end(), interact.begin(), interact.end());
  const auto nb = mixed_neighborhoods(mat, joint, {target, interact}, classes, n, k, threads);
  const double c = digamma(as_double(n)) + digamma(as_double(k));
  const MixedTerms m = mixed_terms(nb, n, k, c, threads);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = to_base(c - m.ct[i] + m.tie[i], base);
  return out;
}

std::vector<double> mixedCmiLocal(const RealMatrix& mat, const IndexList& target,
                                  const IndexList& interact, const IndexList& conds,
                                  const IndexList& classes, std::uint64_t k, double base,
                                  std::uint64_t threads) {
  const MixedCmiTerms r = mixed_cmi_terms(mat, target, interact, conds, classes, k, threads);
  std::vector<double> out(r.n);
  for (std::size_t i = 0; i < r.n; ++i) out[i] = to_base(r.psi_k - r.m.ct[i] + r.m.tie[i], base);
  return out;
}

std::uint64_t cellTiedRows(const std::vector<const double*>& cols, std::size_t n,
                           std::uint64_t k, double width) {
  if (n == 0 || cols.empty()) return 0;
  auto cell = [width](double v) {
    const double c = std::floor(v / width);
    return c == 0 ? 0.0 : c;
  };
  // Rows can only be tied inside a run of equal cells of the first column
  // longer than k; for continuous data there is none, and one sort settles
  // it.
  std::vector<double> first(n);
  for (std::size_t i = 0; i < n; ++i) first[i] = cell(cols[0][i]);
  nnsearch::sortOnly(first);
  bool long_run = false;
  for (std::size_t i = 0; i + k < n && !long_run; ++i) long_run = first[i] == first[i + k];
  if (!long_run) return 0;
  if (cols.size() == 1) {
    std::uint64_t tied = 0;
    for (std::size_t b = 0; b < n;) {
      std::size_t e = b + 1;
      while (e < n && first[e] == first[b]) ++e;
      if (e - b > k) tied += e - b;
      b = e;
    }
    return tied;
  }
  // Otherwise the rows sorted by their cells, column after column, fall
  // into groups of equal cells.
  const std::size_t m = cols.size();
  std::vector<double> cells(n * m);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < m; ++c) cells[i * m + c] = cell(cols[c][i]);
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), std::size_t{0});
  const double* t = cells.data();
  std::sort(rows.begin(), rows.end(), [t, m](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(t + a * m, t + (a + 1) * m, t + b * m, t + (b + 1) * m);
  });
  std::uint64_t tied = 0;
  for (std::size_t b = 0; b < n;) {
    std::size_t e = b + 1;
    while (e < n && std::equal(t + rows[b] * m, t + (rows[b] + 1) * m, t + rows[e] * m)) ++e;
    if (e - b > k) tied += e - b;
    b = e;
  }
  return tied;
}

}  // namespace ksginfo
}  // namespace lumora
