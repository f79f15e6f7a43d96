#include "infoimbalance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "distance.h"
#include "nnsearch.h"
#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace infoimbalance {

namespace {

constexpr double kRel = 1.5e-8;
constexpr double kAbs = 1.5e-16;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Prediction points handled by one task of the worker pool at most: enough
// to reuse the O(L) scratch of a task, few enough for prompt interrupts.
constexpr std::size_t kBatch = 64;

// The indexed search hands a point over to the scan when a tie group it
// must resolve is large: a walk over more than kMaxWalk distinct distances
// (a long chain of near-ties in Y) or a boundary group in X of more than
// max(kMinGroup, L / 16) members (heavily tied X, where the scan's sort
// costs no more).
constexpr std::size_t kMaxWalk = 32;
constexpr std::size_t kMinGroup = 64;

using distance::Metric;

inline bool isFinite(double d) {
  return std::fabs(d) <= std::numeric_limits<double>::max();
}

inline bool nearlyEqual(double a, double b) {
  return numericutils::doubleNearlyEqual(a, b, kRel, kAbs);
}

// Whether l belongs to the tie group that starts with the value f.
inline bool sameGroup(double f, double l) {
  return isFinite(f) ? isFinite(l) && nearlyEqual(l, f) : !isFinite(l);
}

// Candidate order: finite before non-finite, finite ascending, then by
// observation index.
inline bool before(double da, std::uint64_t ia, double db, std::uint64_t ib) {
  const bool fa = isFinite(da), fb = isFinite(db);
  if (fa != fb) return fa;
  if (fa && da != db) return da < db;
  return ia < ib;
}

// One space as a contiguous observation-major table.
struct Space {
  std::vector<double> table;
  std::vector<char> complete;
  std::size_t n = 0, m = 0;
  const double* row(std::size_t i) const { return table.data() + i * m; }
};

Space makeSpace(const RealMatrix& M) {
  for (const auto& obs : M)
    if (obs.size() != M.front().size())
      throw std::invalid_argument(
          "Every observation of Mx and My must have as many coordinates as the first one.");
  Space s;
  s.table = distance::observationTable(M, true, s.n, s.m);
  s.complete = distance::completeObservations(s.table, s.n, s.m);
  return s;
}

void checkSpaces(const RealMatrix& Mx, const RealMatrix& My) {
  if (Mx.empty() || My.empty()) throw std::invalid_argument("Mx and My must not be empty.");
  if (Mx.size() != My.size())
    throw std::invalid_argument("Mx and My must contain the same number of observations.");
}

// Every index plus the horizon must name an observation.
void checkIndices(const IndexList& idx, std::size_t n, std::uint64_t h) {
  for (std::uint64_t v : idx)
    if (v >= n || h >= n - v) throw std::out_of_range("Library or prediction index out of range.");
}

// Whether some coordinate of the rows idx[j] + shift is finite. Without
// one, every distance of the space is NaN or infinite and tells nothing.
bool anyFinite(const Space& s, const IndexList& idx, std::size_t shift) {
  for (std::uint64_t v : idx) {
    const double* r = s.row(v + shift);
    for (std::size_t c = 0; c < s.m; ++c)
      if (isFinite(r[c])) return true;
  }
  return false;
}

// Tolerant-tie ranks of all L distances, sorted by the candidate order.
void fullRanks(const std::vector<double>& dist, const IndexList& lib,
               std::vector<std::size_t>& order, std::vector<double>& ranks) {
  const std::size_t L = dist.size();
  order.resize(L);
  ranks.resize(L);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return before(dist[a], lib[a], dist[b], lib[b]); });
  std::size_t s = 0;
  while (s < L) {
    const double f = dist[order[s]];
    std::size_t e = s;
    while (e + 1 < L && sameGroup(f, dist[order[e + 1]])) ++e;
    const double r = (static_cast<double>(s + 1) + static_cast<double>(e + 1)) / 2.0;
    for (std::size_t j = s; j <= e; ++j) ranks[order[j]] = r;
    s = e + 1;
  }
}

// Mean Y rank of the m neighbours of a point: the `below` neighbours before
// the X tie group at the boundary count with their rank sum `full`; the
// group's `gsize` members share the remaining m - below places, each
// place taking their mean rank `group / gsize`. Ranks are multiples of 1/2
// far below 2^52, so both sums are exact in any order, and without a tie
// at the boundary (gsize = m - below) this is the plain mean.
double sharedMean(double full, std::size_t below, double group, std::size_t gsize, std::size_t m) {
  const double shared = static_cast<double>(m - below) * group / static_cast<double>(gsize);
  return (full + shared) / static_cast<double>(m);
}

// Distance between observations i and j of a space by metric M (na_rm on).
template <Metric M>
inline double spaceDistance(const Space& s, std::size_t i, std::size_t j, bool na_rescale) {
  std::size_t usable = 0;
  return distance::tableDistance<M>(s.table, s.complete, i, j, s.m, true, na_rescale, usable);
}

// The library entries of a space, rows lib[q] + shift: those with every
// coordinate finite in a k-d tree (its ids are the rows), the others listed
// for a scan.
struct Index {
  nnsearch::KDTree tree;
  std::vector<std::size_t> rest;  // library positions
  std::vector<char> finite;       // per row of the space
};

Index makeIndex(const Space& s, const IndexList& lib, std::size_t shift) {
  Index ix;
  ix.finite = nnsearch::finiteRows(s.table, s.n, s.m);
  if (s.m == 0) std::fill(ix.finite.begin(), ix.finite.end(), 0);
  std::vector<std::size_t> rows;
  for (std::size_t q = 0; q < lib.size(); ++q) {
    if (ix.finite[lib[q] + shift]) {
      rows.push_back(lib[q] + shift);
    } else {
      ix.rest.push_back(q);
    }
  }
  ix.tree = nnsearch::KDTree(s.table, s.m, rows);
  return ix;
}

// One pass: for each prediction point i = pred[p], its neighbours among
// the library rows in X and their ranks by the distance in Y between rows
// i + h and lib[q] + h.
struct Pass {
  const Space& X;
  const Space& Y;
  const IndexList& lib;
  const IndexList& pred;
  std::size_t h, k;
  bool na_rescale;
  const std::vector<std::uint32_t>& copies;  // library entries per observation
};

// Per-task working memory.
struct Scratch {
  std::vector<double> ydist, ranks, yextra;
  std::vector<std::size_t> order;
  std::vector<std::pair<double, std::size_t>> cand;
  std::vector<nnsearch::Candidate> near;
  std::vector<std::uint64_t> members;
  std::vector<std::pair<double, double>> memo;  // (Y distance, rank) of the current point
  nnsearch::KNearest knn;
  // Points left to start by scanning their Y distances, and the length of
  // the last such run (see YView).
  std::size_t scan_streak = 0, backoff = 0;
};

// The plain form: all L distances in Y ranked by a sort, all candidates in
// X sorted. O(L log L) per point; the reference of the indexed form, and
// its fallback.
template <Metric M>
double scanMean(const Pass& a, std::size_t p, Scratch& sc) {
  const std::uint64_t i = a.pred[p];
  const std::size_t L = a.lib.size();
  sc.ydist.resize(L);
  for (std::size_t q = 0; q < L; ++q)
    sc.ydist[q] =
        a.lib[q] == i ? kNaN : spaceDistance<M>(a.Y, i + a.h, a.lib[q] + a.h, a.na_rescale);
  fullRanks(sc.ydist, a.lib, sc.order, sc.ranks);
  sc.cand.clear();
  for (std::size_t q = 0; q < L; ++q)
    if (a.lib[q] != i) sc.cand.emplace_back(spaceDistance<M>(a.X, i, a.lib[q], a.na_rescale), q);
  const std::size_t m = std::min(a.k, sc.cand.size());
  if (m == 0) return 0.0;
  std::sort(sc.cand.begin(), sc.cand.end(), [&](const auto& u, const auto& v) {
    return before(u.first, a.lib[u.second], v.first, a.lib[v.second]);
  });
  double full = 0.0;
  std::size_t s = 0;
  for (;;) {
    const double f = sc.cand[s].first;
    std::size_t e = s;
    while (e + 1 < sc.cand.size() && sameGroup(f, sc.cand[e + 1].first)) ++e;
    double sum = 0.0;
    for (std::size_t j = s; j <= e; ++j) sum += sc.ranks[sc.cand[j].second];
    if (e + 1 >= m) return sharedMean(full, s, sum, e - s + 1, m);
    full += sum;
    s = e + 1;
  }
}

// The distances in Y from one prediction point i (row i + h). They are
// answered by range queries on the k-d tree of the library plus a sorted
// list of the distances to the library rows outside it, as long as the
// point's queries stay within a budget of about L / 8 visits. Beyond (a
// large radius in several dimensions, where a count touches boxes all
// along a sphere), all L distances are computed once and every query scans
// them, which is the cost of the plain form without its sort. After such
// a switch the next points of the task start by scanning (1, 3, 7, ... up
// to 32 of them while the tree keeps failing), since neighbouring points
// fare alike.
template <Metric M>
class YView {
 public:
  YView(const Pass& a, const Index& iy, std::uint64_t i, Scratch& sc)
      : a_(a), iy_(iy), i_(i), sc_(sc), q_(a.Y.row(i + a.h)), budget_(a.lib.size() / 8 + 64) {
    if (sc.scan_streak > 0) {
      --sc.scan_streak;
      startScanning(false);
      return;
    }
    sc.yextra.clear();
    for (std::size_t q : iy.rest) {
      const double d = spaceDistance<M>(a.Y, i + a.h, a.lib[q] + a.h, a.na_rescale);
      if (isFinite(d)) sc.yextra.push_back(d);
    }
    std::sort(sc.yextra.begin(), sc.yextra.end());
  }
  ~YView() {
    if (!scanning_) sc_.backoff = 0;
  }
  YView(const YView&) = delete;
  YView& operator=(const YView&) = delete;

  // Numbers of distances < t and <= t.
  void count(double t, std::uint64_t& less, std::uint64_t& within) {
    if (!scanning_ && iy_.tree.countRange<M>(q_, t, less, within, budget_)) {
      // the point's own entries sit at distance 0 in the tree
      const std::uint64_t self = a_.copies[i_];
      if (0.0 < t) less -= self;
      if (0.0 <= t) within -= self;
      const auto& x = sc_.yextra;
      less += static_cast<std::uint64_t>(std::lower_bound(x.begin(), x.end(), t) - x.begin());
      within += static_cast<std::uint64_t>(std::upper_bound(x.begin(), x.end(), t) - x.begin());
      return;
    }
    startScanning(true);
    if (!(t == scanned_t_)) scan(t);
    less = scanned_less_;
    within = scanned_within_;
  }

  // The largest distance below t and the smallest above it (-Inf, +Inf
  // when none).
  void around(double t, double& below, double& above) {
    if (!scanning_ && iy_.tree.around<M>(q_, t, i_ + a_.h, below, above, budget_)) {
      const auto& x = sc_.yextra;
      auto it = std::lower_bound(x.begin(), x.end(), t);
      if (it != x.begin()) below = std::max(below, *(it - 1));
      it = std::upper_bound(x.begin(), x.end(), t);
      if (it != x.end()) above = std::min(above, *it);
      return;
    }
    startScanning(true);
    if (!(t == scanned_t_)) scan(t);
    below = scanned_below_;
    above = scanned_above_;
  }

 private:
  void startScanning(bool tree_failed) {
    if (scanning_) return;
    scanning_ = true;
    if (tree_failed) {
      sc_.backoff = std::min<std::size_t>(2 * sc_.backoff + 1, 32);
      sc_.scan_streak = sc_.backoff;
    }
    const std::size_t L = a_.lib.size();
    sc_.ydist.resize(L);
    for (std::size_t q = 0; q < L; ++q)
      sc_.ydist[q] = a_.lib[q] == i_ ? kNaN
                                     : spaceDistance<M>(a_.Y, i_ + a_.h, a_.lib[q] + a_.h,
                                                        a_.na_rescale);
  }

  // One pass over the point's distances answers both queries at t (a
  // rank asks for the neighbours of a distance and then its counts).
  // Branch-free: NaN fails every comparison.
  void scan(double t) {
    const double inf = std::numeric_limits<double>::infinity();
    double below = -inf, above = inf;
    std::uint64_t less = 0, within = 0;
    for (double d : sc_.ydist) {
      below = std::max(below, d < t ? d : -inf);
      above = std::min(above, d > t ? d : inf);
      less += d < t;
      within += d <= t;
    }
    scanned_t_ = t;
    scanned_below_ = below;
    scanned_above_ = above;
    scanned_less_ = less;
    scanned_within_ = within;
  }

  const Pass& a_;
  const Index& iy_;
  std::uint64_t i_;
  Scratch& sc_;
  const double* q_;
  std::size_t budget_;
  bool scanning_ = false;
  double scanned_t_ = std::numeric_limits<double>::quiet_NaN();
  double scanned_below_ = 0, scanned_above_ = 0;
  std::uint64_t scanned_less_ = 0, scanned_within_ = 0;
};

// Tolerant-tie rank of the finite Y distance v, as fullRanks would give
// it: the group of v starts at a value whose predecessor is not nearly
// equal to it (a definite start, found by walking down the distinct
// distances) and the groups are then followed upwards to v. False when
// the walk grows too long.
template <Metric M>
bool rankOf(YView<M>& y, double v, double& rank) {
  double below = 0, above = 0;
  y.around(v, below, above);
  double u = v, u_above = above;
  std::size_t steps = 0;
  while (isFinite(below) && nearlyEqual(u, below)) {
    if (++steps > kMaxWalk) return false;
    u_above = u;
    u = below;
    double b = 0, a = 0;
    y.around(u, b, a);
    below = b;
  }
  // u starts a group; `u_above` is the distance after it.
  double f = u, next = u_above;
  for (;;) {
    double last = f;
    while (isFinite(next) && nearlyEqual(next, f)) {
      if (++steps > kMaxWalk) return false;
      last = next;
      double b = 0;
      y.around(last, b, next);
    }
    if (v <= last) {
      std::uint64_t less = 0, within = 0, l2 = 0, w2 = 0;
      y.count(f, less, within);
      if (last != f) y.count(last, l2, w2);
      const double e = static_cast<double>(last != f ? w2 : within);
      rank = (static_cast<double>(less) + 1.0 + e) / 2.0;
      return true;
    }
    if (++steps > kMaxWalk) return false;
    f = next;
    double b = 0;
    y.around(f, b, next);
  }
}

// The indexed form of scanMean: the m + 1 nearest library entries in X
// from the k-d tree, the tie group at the boundary completed by a range
// query when the (m + 1)-th ties with it, and the Y rank of each neighbour
// counted on the tree of Y. False (and the scan takes over) for the rare
// points whose ties it does not resolve cheaply.
template <Metric M>
bool indexedMean(const Pass& a, const Index& ix, const Index& iy, std::size_t p, Scratch& sc,
                 double& out) {
  const std::uint64_t i = a.pred[p];
  const std::size_t L = a.lib.size();
  const std::size_t m = std::min<std::size_t>(a.k, L - a.copies[i]);
  if (m == 0) {
    out = 0.0;
    return true;
  }
  // X: the m + 1 nearest; rows outside the tree are scanned (their
  // non-finite distances order as +Inf).
  const double* qx = a.X.row(i);
  sc.knn.reset(m + 1);
  ix.tree.nearest<M>(qx, i, sc.knn);
  const double inf = std::numeric_limits<double>::infinity();
  for (std::size_t q : ix.rest) {
    const double d = spaceDistance<M>(a.X, i, a.lib[q], a.na_rescale);
    sc.knn.offer({isFinite(d) ? d : inf, a.lib[q]});
  }
  sc.near.assign(sc.knn.heap().begin(), sc.knn.heap().end());
  std::sort(sc.near.begin(), sc.near.end(), nnsearch::lexLess);
  if (!isFinite(sc.near[m - 1].dist)) return false;
  std::size_t start = 0;
  for (std::size_t s = 0; s < m;) {
    std::size_t e = s;
    while (e + 1 < m && nearlyEqual(sc.near[e + 1].dist, sc.near[s].dist)) ++e;
    start = s;
    s = e + 1;
  }
  const double f = sc.near[start].dist;

  sc.members.clear();
  if (sc.near.size() > m && isFinite(sc.near[m].dist) && nearlyEqual(sc.near[m].dist, f)) {
    const double hi = f + 4.0 * std::max(kAbs, kRel * std::max(1.0, f));
    auto take = [&](std::uint64_t id, double d) {
      if (d >= f && isFinite(d) && nearlyEqual(d, f)) sc.members.push_back(id);
    };
    ix.tree.forEachWithin<M>(qx, f, hi, i, take);
    for (std::size_t q : ix.rest) take(a.lib[q], spaceDistance<M>(a.X, i, a.lib[q], a.na_rescale));
    if (sc.members.size() > std::max(kMinGroup, L / 16)) return false;
  } else {
    for (std::size_t j = start; j < m; ++j) sc.members.push_back(sc.near[j].index);
  }

  // Y: ranks from row i + h.
  YView<M> y(a, iy, i, sc);
  std::uint64_t less = 0, finite = 0;
  y.count(std::numeric_limits<double>::max(), less, finite);
  sc.memo.clear();
  auto rank = [&](std::uint64_t obs, double& r) {
    const double v = spaceDistance<M>(a.Y, i + a.h, obs + a.h, a.na_rescale);
    if (!isFinite(v)) {
      r = (static_cast<double>(finite) + 1.0 + static_cast<double>(L)) / 2.0;
      return true;
    }
    for (const auto& e : sc.memo)
      if (e.first == v) {
        r = e.second;
        return true;
      }
    if (!rankOf(y, v, r)) return false;
    sc.memo.emplace_back(v, r);
    return true;
  };
  double full = 0.0, group = 0.0, r = 0.0;
  for (std::size_t j = 0; j < start; ++j) {
    if (!rank(sc.near[j].index, r)) return false;
    full += r;
  }
  for (std::uint64_t obs : sc.members) {
    if (!rank(obs, r)) return false;
    group += r;
  }
  out = sharedMean(full, start, group, sc.members.size(), m);
  return true;
}

// Runs body(p, scratch) for p = 0 .. P - 1 in batches on the worker pool.
template <typename Body>
void forEachPoint(std::size_t P, std::size_t threads, Body&& body) {
  // At least four tasks per worker, so that uneven tasks balance out.
  const std::size_t batch = std::max<std::size_t>(1, std::min(kBatch, P / (4 * threads)));
  const std::size_t batches = (P + batch - 1) / batch;
  parallel::parallelFor(batches, threads, [&](std::size_t b) {
    Scratch sc;
    const std::size_t end = std::min(P, (b + 1) * batch);
    for (std::size_t p = b * batch; p < end; ++p) body(p, sc);
  });
}

// Mean ranks of all prediction points of a pass, by the indexes (iy of Y
// with shift h, ix of X) or, when `indexed` is false, by the scan alone.
template <Metric M>
void meanRanks(const Pass& a, const Index* ix, const Index* iy, std::size_t threads,
               std::vector<double>& out) {
  // Points are visited in the order of the X tree, so that consecutive
  // searches walk the same branches; each result goes to its own slot, so
  // the order changes no value.
  const std::size_t P = a.pred.size();
  std::vector<std::size_t> visit(P);
  std::iota(visit.begin(), visit.end(), std::size_t{0});
  if (ix != nullptr) {
    std::vector<std::size_t> place(a.X.n, std::numeric_limits<std::size_t>::max());
    const auto& ids = ix->tree.ids();
    for (std::size_t t = 0; t < ids.size(); ++t) place[ids[t]] = t;
    std::stable_sort(visit.begin(), visit.end(), [&](std::size_t u, std::size_t v) {
      return place[a.pred[u]] < place[a.pred[v]];
    });
  }
  forEachPoint(P, threads, [&](std::size_t j, Scratch& sc) {
    const std::size_t p = visit[j];
    const std::uint64_t i = a.pred[p];
    double v = 0.0;
    // A point whose own rows are not finite has no place in the trees.
    if (ix == nullptr || !ix->finite[i] || !iy->finite[i + a.h] ||
        !indexedMean<M>(a, *ix, *iy, p, sc, v))
      v = scanMean<M>(a, p, sc);
    out[p] = v;
  });
}

std::vector<std::uint32_t> libraryCopies(const IndexList& lib, std::size_t n) {
  std::vector<std::uint32_t> copies(n, 0);
  for (std::uint64_t v : lib) ++copies[v];
  return copies;
}

double imbalanceValue(const std::vector<double>& mean_ranks, std::size_t L) {
  double sum = 0.0;
  for (double r : mean_ranks) sum += r;
  return (2.0 / static_cast<double>(L)) * (sum / static_cast<double>(mean_ranks.size()));
}

double infoImbalanceWith(const RealMatrix& Mx, const RealMatrix& My, const IndexList& lib,
                         const IndexList& pred, std::uint64_t k, std::uint64_t threads,
                         const std::string& method, bool na_rescale, bool indexed) {
  const std::size_t P = pred.size(), L = lib.size();
  if (P == 0 || L == 0 || k == 0) return kNaN;
  checkSpaces(Mx, My);
  checkIndices(lib, Mx.size(), 0);
  checkIndices(pred, Mx.size(), 0);
  const Metric metric = distance::parseMethod(method);
  const Space X = makeSpace(Mx), Y = makeSpace(My);
  if (!anyFinite(X, lib, 0) || !anyFinite(X, pred, 0) || !anyFinite(Y, lib, 0) ||
      !anyFinite(Y, pred, 0))
    return kNaN;
  const auto copies = libraryCopies(lib, X.n);
  const Pass pass{X, Y, lib, pred, 0, static_cast<std::size_t>(std::min<std::uint64_t>(k, L)),
                  na_rescale, copies};
  std::vector<double> mean_ranks(P, 0.0);
  distance::withMetric(metric, [&](auto tag) {
    constexpr Metric M = decltype(tag)::value;
    Index ix, iy;
    if (indexed) {
      ix = makeIndex(X, lib, 0);
      iy = makeIndex(Y, lib, 0);
    }
    meanRanks<M>(pass, indexed ? &ix : nullptr, indexed ? &iy : nullptr,
                 parallel::effectiveThreads(threads), mean_ranks);
  });
  return imbalanceValue(mean_ranks, L);
}

std::vector<double> imbalanceGainWith(const RealMatrix& Mx, const RealMatrix& My,
                                      const std::vector<double>& alphas, const IndexList& lib,
                                      const IndexList& pred, std::uint64_t h, std::uint64_t k,
                                      std::uint64_t threads, const std::string& method,
                                      bool na_rescale, bool indexed) {
  const std::size_t P = pred.size(), L = lib.size(), W = alphas.size();
  if (P == 0 || L == 0 || k == 0) return std::vector<double>(W, kNaN);
  checkSpaces(Mx, My);
  checkIndices(lib, Mx.size(), h);
  checkIndices(pred, Mx.size(), h);
  const Metric metric = distance::parseMethod(method);
  const Space X = makeSpace(Mx), Y = makeSpace(My);
  if (!anyFinite(X, lib, 0) || !anyFinite(X, pred, 0) || !anyFinite(Y, lib, 0) ||
      !anyFinite(Y, pred, 0) || !anyFinite(Y, lib, h) || !anyFinite(Y, pred, h))
    return std::vector<double>(W, kNaN);
  const auto copies = libraryCopies(lib, X.n);
  const std::size_t kk = static_cast<std::size_t>(std::min<std::uint64_t>(k, L));
  const std::size_t t = parallel::effectiveThreads(threads);
  std::vector<double> out(W), mean_ranks(P, 0.0);

  distance::withMetric(metric, [&](auto tag) {
    constexpr Metric M = decltype(tag)::value;
    // The ranks in the future of Y are indexed once for all weights; the
    // neighbour space of each weight once per weight, so that only one
    // combined space is held at a time.
    Index iy, iy0;
    if (indexed) iy = makeIndex(Y, lib, h);
    bool have_iy0 = false;
    for (std::size_t w = 0; w < W; ++w) {
      // The combined space: My[j], then alpha * Mx[j]; a weight nearly
      // equal to 0 leaves Mx out (Y itself is used).
      Space C;
      const bool zero = nearlyEqual(alphas[w], 0.0);
      if (!zero) {
        C.n = Y.n;
        C.m = Y.m + X.m;
        C.table.resize(C.n * C.m);
        for (std::size_t j = 0; j < C.n; ++j) {
          double* row = C.table.data() + j * C.m;
          std::copy(Y.row(j), Y.row(j) + Y.m, row);
          for (std::size_t d = 0; d < X.m; ++d) row[Y.m + d] = alphas[w] * X.row(j)[d];
        }
        C.complete = distance::completeObservations(C.table, C.n, C.m);
      }
      const Space& S = zero ? Y : C;
      Index ic;
      if (indexed && !zero) ic = makeIndex(S, lib, 0);
      if (indexed && zero && !have_iy0) {
        iy0 = makeIndex(Y, lib, 0);
        have_iy0 = true;
      }
      const Pass pass{S, Y, lib, pred, h, kk, na_rescale, copies};
      meanRanks<M>(pass, indexed ? (zero ? &iy0 : &ic) : nullptr, indexed ? &iy : nullptr, t,
                   mean_ranks);
      out[w] = imbalanceValue(mean_ranks, L);
    }
  });
  return out;
}

}  // namespace

std::vector<double> tieRanks(const std::vector<double>& dist, const IndexList& index) {
  if (index.size() != dist.size())
    throw std::invalid_argument("tieRanks: one index per distance is needed.");
  std::vector<std::size_t> order;
  std::vector<double> ranks;
  fullRanks(dist, index, order, ranks);
  return ranks;
}

double infoImbalance(const RealMatrix& Mx, const RealMatrix& My, const IndexList& lib,
                     const IndexList& pred, std::uint64_t k, std::uint64_t threads,
                     const std::string& method, bool na_rescale) {
  return infoImbalanceWith(Mx, My, lib, pred, k, threads, method, na_rescale, true);
}

double infoImbalanceScan(const RealMatrix& Mx, const RealMatrix& My, const IndexList& lib,
                         const IndexList& pred, std::uint64_t k, std::uint64_t threads,
                         const std::string& method, bool na_rescale) {
  return infoImbalanceWith(Mx, My, lib, pred, k, threads, method, na_rescale, false);
}

std::vector<double> imbalanceGain(const RealMatrix& Mx, const RealMatrix& My,
                                  const std::vector<double>& alphas, const IndexList& lib,
                                  const IndexList& pred, std::uint64_t h, std::uint64_t k,
                                  std::uint64_t threads, const std::string& method,
                                  bool na_rescale) {
  return imbalanceGainWith(Mx, My, alphas, lib, pred, h, k, threads, method, na_rescale, true);
}

std::vector<double> imbalanceGainScan(const RealMatrix& Mx, const RealMatrix& My,
                                      const std::vector<double>& alphas, const IndexList& lib,
                                      const IndexList& pred, std::uint64_t h, std::uint64_t k,
                                      std::uint64_t threads, const std::string& method,
                                      bool na_rescale) {
  return imbalanceGainWith(Mx, My, alphas, lib, pred, h, k, threads, method, na_rescale, false);
}

std::vector<double> weightGrid(const std::vector<double>& alphas) {
  std::vector<double> v;
  for (double a : alphas)
    if (isFinite(a) && a >= 0.0) v.push_back(a);
  v.push_back(0.0);
  std::sort(v.begin(), v.end());
  std::vector<double> grid{v.front()};
  for (std::size_t j = 1; j < v.size(); ++j)
    if (!nearlyEqual(v[j], grid.back())) grid.push_back(v[j]);
  return grid;
}

double imbalanceGainCausality(const RealMatrix& Mx, const RealMatrix& My,
                              const std::vector<double>& alphas, const IndexList& lib,
                              const IndexList& pred, std::uint64_t h, std::uint64_t k,
                              std::uint64_t threads, const std::string& method, bool na_rescale) {
  const auto values =
      imbalanceGain(Mx, My, weightGrid(alphas), lib, pred, h, k, threads, method, na_rescale);
  double v = std::numeric_limits<double>::infinity();
  bool any = false;
  for (double x : values)
    if (isFinite(x) && (!any || x < v)) {
      v = x;
      any = true;
    }
  if (!any) return kNaN;
  const double w = values.front();
  if (!isFinite(w) || nearlyEqual(w, 0.0)) return kNaN;
  return (w - v) / w;
}

}  // namespace infoimbalance
}  // namespace lumora
