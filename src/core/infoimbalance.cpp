#include "infoimbalance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "distance.h"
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

// Ranks of the selected neighbours are counted directly (one scan of the L
// distances per neighbour and weight) as long as that costs less than a
// sort of all L distances; beyond, all ranks are computed once by sorting.
constexpr std::size_t kCountBudget = 64;

// Doubles of combined-space tables held at once by the imbalance gain
// (32 MB); the standalone test build uses a tiny budget so that its tests
// cross the boundaries between groups of weights.
#ifdef LUMORA_STANDALONE
constexpr std::size_t kCombinedBudget = 200;
#else
constexpr std::size_t kCombinedBudget = std::size_t{1} << 22;
#endif

using distance::Metric;

inline bool isFinite(double d) {
  return std::fabs(d) <= std::numeric_limits<double>::max();
}

inline bool nearlyEqual(double a, double b) {
  return numericutils::doubleNearlyEqual(a, b, kRel, kAbs);
}

// Candidate order: finite before non-finite, finite ascending, then by
// observation index.
inline bool before(double da, std::uint64_t ia, double db, std::uint64_t ib) {
  const bool fa = isFinite(da), fb = isFinite(db);
  if (fa != fb) return fa;
  if (fa && da != db) return da < db;
  return ia < ib;
}

struct Candidate {
  std::size_t q;      // library position
  std::uint64_t obs;  // its observation
  double dist;
};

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
    const bool finite = isFinite(f);
    std::size_t e = s;
    while (e + 1 < L) {
      const double l = dist[order[e + 1]];
      const bool same = finite ? (isFinite(l) && nearlyEqual(l, f)) : !isFinite(l);
      if (!same) break;
      ++e;
    }
    const double r = (static_cast<double>(s + 1) + static_cast<double>(e + 1)) / 2.0;
    for (std::size_t j = s; j <= e; ++j) ranks[order[j]] = r;
    s = e + 1;
  }
}

// Rank of the finite distance v among all L distances of a point, counted
// without sorting. When no smaller distance is nearly equal to v, v starts its tie
// group, so its rank follows from the number of smaller distances and of
// those nearly equal from above. Returns false otherwise: the group may then
// start further down, and only the sorted walk can tell.
//
// `d` holds n of the distances and `base` counts the others that lie below
// v by more than its tolerance; the rest lie above every value nearly equal
// to v.
bool countedRank(const double* d, std::size_t n, std::size_t base, double v, double& rank) {
  // Distances are never negative, so the tolerance against a smaller value
  // is that of v alone; `reach` bounds the larger nearly equal values.
  const double tol = std::max(kAbs, kRel * std::max(1.0, v));
  const double reach = v + 4.0 * tol;
  // Branch-free counts; NaN and infinite distances fail every comparison.
  // Four independent lanes keep the additions from waiting on each other.
  std::size_t below[4] = {base, 0, 0, 0}, near[4] = {0, 0, 0, 0}, above[4] = {0, 0, 0, 0};
  std::size_t q = 0;
  for (; q + 4 <= n; q += 4)
    for (std::size_t u = 0; u < 4; ++u) {
      const double y = d[q + u];
      const bool lt = y < v;
      below[u] += lt;
      near[u] += lt & (v - y <= tol);
      above[u] += (y >= v) & (y <= reach);
    }
  for (; q < n; ++q) {
    const double y = d[q];
    const bool lt = y < v;
    below[0] += lt;
    near[0] += lt & (v - y <= tol);
    above[0] += (y >= v) & (y <= reach);
  }
  for (std::size_t u = 1; u < 4; ++u) {
    below[0] += below[u];
    near[0] += near[u];
    above[0] += above[u];
  }
  if (near[0] > 0) return false;
  std::size_t group = 1;  // v itself
  if (above[0] > 1) {
    group = 0;
    for (q = 0; q < n; ++q) {
      const double y = d[q];
      if (y >= v && y <= reach && nearlyEqual(y, v)) ++group;
    }
  }
  const double s = static_cast<double>(below[0]);
  const double e = s + static_cast<double>(group) - 1.0;
  rank = ((s + 1.0) + (e + 1.0)) / 2.0;
  return true;
}

// Per-task working memory, O(L).
struct Scratch {
  std::vector<double> ydist, ranks, band, pending;
  std::vector<std::pair<double, double>> memo;  // (distance, rank) of the current point
  std::vector<std::size_t> order;
  std::vector<Candidate> cand, sel;
  bool ranked = false;  // `ranks` holds the full ranks of the current point
  std::size_t finite = 0;
  bool counted_finite = false;
};

struct CandidateLess {
  bool operator()(const Candidate& a, const Candidate& b) const {
    return before(a.dist, a.obs, b.dist, b.obs);
  }
};
constexpr CandidateLess candidateLess{};

// Up to this many neighbours are selected in one streaming pass that keeps
// them sorted; more are selected from all candidates with nth_element.
constexpr std::size_t kStream = 32;

// Selects into sc.sel the min(k, candidates) first candidates in candidate
// order among the library positions whose observation is not i; dist(q)
// gives the distance of position q.
template <typename DistFn>
void selectNeighbours(Scratch& sc, const IndexList& lib, std::uint64_t i, std::size_t k,
                      DistFn&& dist) {
  const std::size_t L = lib.size();
  sc.sel.clear();
  if (k <= kStream) {
    for (std::size_t q = 0; q < L; ++q) {
      if (lib[q] == i) continue;
      const Candidate c{q, lib[q], dist(q)};
      if (sc.sel.size() == k) {
        // A larger distance than the last kept one comes after it (the
        // comparison is false whenever a NaN is involved).
        if (c.dist > sc.sel.back().dist || !candidateLess(c, sc.sel.back())) continue;
        sc.sel.pop_back();
      }
      sc.sel.push_back(c);
      for (std::size_t j = sc.sel.size() - 1; j > 0 && candidateLess(sc.sel[j], sc.sel[j - 1]); --j)
        std::swap(sc.sel[j], sc.sel[j - 1]);
    }
    return;
  }
  if (sc.cand.size() < L) sc.cand.resize(L);
  std::size_t nc = 0;
  for (std::size_t q = 0; q < L; ++q)
    if (lib[q] != i) sc.cand[nc++] = Candidate{q, lib[q], dist(q)};
  const std::size_t m = std::min(k, nc);
  if (m < nc)
    std::nth_element(sc.cand.begin(), sc.cand.begin() + static_cast<std::ptrdiff_t>(m - 1),
                     sc.cand.begin() + static_cast<std::ptrdiff_t>(nc), candidateLess);
  sc.sel.assign(sc.cand.begin(), sc.cand.begin() + static_cast<std::ptrdiff_t>(m));
}

// Mean Y rank of the selected neighbours (0 when there is none). Sums of
// ranks (multiples of 1/2 far below 2^52) are exact in any order.
double meanRank(Scratch& sc, const IndexList& lib, bool count) {
  const std::size_t m = sc.sel.size(), L = sc.ydist.size();
  if (m == 0) return 0.0;
  double sum = 0.0;
  if (!sc.ranked && count) {
    // Ranks depend only on the distance, so values met before for this
    // point (by another weight) are looked up; the rest are counted.
    sc.pending.clear();
    for (std::size_t j = 0; j < m; ++j) {
      const double v = sc.ydist[sc.sel[j].q];
      if (!isFinite(v)) {
        // the last group: every non-finite distance
        if (!sc.counted_finite) {
          sc.finite = 0;
          for (double y : sc.ydist) sc.finite += isFinite(y);
          sc.counted_finite = true;
        }
        sum += ((static_cast<double>(sc.finite) + 1.0) + static_cast<double>(L)) / 2.0;
        continue;
      }
      const auto hit =
          std::find_if(sc.memo.begin(), sc.memo.end(),
                       [v](const std::pair<double, double>& e) { return e.first == v; });
      if (hit != sc.memo.end()) {
        sum += hit->second;
      } else {
        sc.pending.push_back(v);
      }
    }
    // With several values to count, the distances far below all of them are
    // counted once and only those in the band around them are kept, so each
    // value scans the band instead of all L distances.
    const double* d = sc.ydist.data();
    std::size_t n = L, base = 0;
    if (sc.pending.size() >= 2) {
      const auto range = std::minmax_element(sc.pending.begin(), sc.pending.end());
      const double vmin = *range.first, vmax = *range.second;
      const double tol = std::max(kAbs, kRel * std::max(1.0, vmax));
      const double lo = vmin - 2.0 * tol, hi = vmax + 4.0 * tol;
      if (sc.band.size() < L) sc.band.resize(L);
      double* band = sc.band.data();
      std::size_t nb = 0;
      for (std::size_t q = 0; q < L; ++q) {
        const double y = d[q];
        base += y < lo;
        band[nb] = y;
        nb += (y >= lo) & (y <= hi);
      }
      d = band;
      n = nb;
    }
    bool ok = true;
    for (std::size_t j = 0; j < sc.pending.size() && ok; ++j) {
      double r = 0.0;
      ok = countedRank(d, n, base, sc.pending[j], r);
      if (ok) {
        sc.memo.emplace_back(sc.pending[j], r);
        sum += r;
      }
    }
    if (ok) return sum / static_cast<double>(m);
    sum = 0.0;
  }
  if (!sc.ranked) {
    fullRanks(sc.ydist, lib, sc.order, sc.ranks);
    sc.ranked = true;
  }
  for (std::size_t j = 0; j < m; ++j) sum += sc.ranks[sc.sel[j].q];
  return sum / static_cast<double>(m);
}

// Runs body(p, scratch) for p = 0 .. P - 1 in batches on the worker pool.
template <typename Body>
void forEachPoint(std::size_t P, std::size_t L, std::size_t threads, Body&& body) {
  // At least four tasks per worker, so that uneven tasks balance out.
  const std::size_t batch = std::max<std::size_t>(1, std::min(kBatch, P / (4 * threads)));
  const std::size_t batches = (P + batch - 1) / batch;
  parallel::parallelFor(batches, threads, [&](std::size_t b) {
    Scratch sc;
    sc.ydist.resize(L);
    const std::size_t end = std::min(P, (b + 1) * batch);
    for (std::size_t p = b * batch; p < end; ++p) {
      sc.ranked = false;
      sc.counted_finite = false;
      sc.memo.clear();
      body(p, sc);
    }
  });
}

// Distance between observations i and j of a space by metric M (na_rm on).
template <Metric M>
inline double spaceDistance(const Space& s, std::size_t i, std::size_t j, bool na_rescale) {
  std::size_t usable = 0;
  return distance::tableDistance<M>(s.table, s.complete, i, j, s.m, true, na_rescale, usable);
}

double imbalanceValue(const std::vector<double>& mean_ranks, std::size_t offset, std::size_t P,
                      std::size_t L) {
  double sum = 0.0;
  for (std::size_t p = 0; p < P; ++p) sum += mean_ranks[offset + p];
  return (2.0 / static_cast<double>(L)) * (sum / static_cast<double>(P));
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
  const std::size_t P = pred.size(), L = lib.size();
  if (P == 0 || L == 0 || k == 0) return kNaN;
  checkSpaces(Mx, My);
  checkIndices(lib, Mx.size(), 0);
  checkIndices(pred, Mx.size(), 0);
  const Metric metric = distance::parseMethod(method);
  const Space X = makeSpace(Mx), Y = makeSpace(My);
  const std::size_t kk = static_cast<std::size_t>(std::min<std::uint64_t>(k, L));
  const bool count = kk <= kCountBudget;
  std::vector<double> mean_ranks(P, 0.0);

  distance::withMetric(metric, [&](auto tag) {
    constexpr Metric M = decltype(tag)::value;
    forEachPoint(P, L, parallel::effectiveThreads(threads), [&](std::size_t p, Scratch& sc) {
      const std::uint64_t i = pred[p];
      for (std::size_t q = 0; q < L; ++q)
        sc.ydist[q] = lib[q] == i ? kNaN : spaceDistance<M>(Y, i, lib[q], na_rescale);
      selectNeighbours(sc, lib, i, kk,
                       [&](std::size_t q) { return spaceDistance<M>(X, i, lib[q], na_rescale); });
      mean_ranks[p] = meanRank(sc, lib, count);
    });
  });
  return imbalanceValue(mean_ranks, 0, P, L);
}

std::vector<double> imbalanceGain(const RealMatrix& Mx, const RealMatrix& My,
                                  const std::vector<double>& alphas, const IndexList& lib,
                                  const IndexList& pred, std::uint64_t h, std::uint64_t k,
                                  std::uint64_t threads, const std::string& method,
                                  bool na_rescale) {
  const std::size_t P = pred.size(), L = lib.size(), W = alphas.size();
  if (P == 0 || L == 0 || k == 0) return std::vector<double>(W, kNaN);
  checkSpaces(Mx, My);
  checkIndices(lib, Mx.size(), h);
  checkIndices(pred, Mx.size(), h);
  const Metric metric = distance::parseMethod(method);
  const Space X = makeSpace(Mx), Y = makeSpace(My);
  const std::size_t kk = static_cast<std::size_t>(std::min<std::uint64_t>(k, L));
  // Counting costs a scan per neighbour and weight; sorting is done once.
  const bool count = kk * std::max<std::size_t>(W, 1) <= kCountBudget;

  // The combined space of each weight: My[j], then alpha * Mx[j]; a weight
  // nearly equal to 0 leaves Mx out (Y itself is used). One table of
  // N x (dY + dX) per weight, computed once instead of once per pair. The
  // weights are processed in groups whose tables fit kCombinedBudget; each
  // group recomputes the Y distances of a point.
  std::vector<char> zero(W);
  for (std::size_t w = 0; w < W; ++w) zero[w] = nearlyEqual(alphas[w], 0.0);
  const std::size_t per_weight = std::max<std::size_t>(1, Y.n * (Y.m + X.m));
  const std::size_t group = std::max<std::size_t>(1, kCombinedBudget / per_weight);
  std::vector<double> mean_ranks(W * P, 0.0);

  for (std::size_t w0 = 0; w0 < W; w0 += group) {
    const std::size_t w1 = std::min(W, w0 + group);
    std::vector<Space> combined(w1 - w0);
    for (std::size_t w = w0; w < w1; ++w) {
      if (zero[w]) continue;
      Space& c = combined[w - w0];
      c.n = Y.n;
      c.m = Y.m + X.m;
      c.table.resize(c.n * c.m);
      for (std::size_t j = 0; j < c.n; ++j) {
        double* out = c.table.data() + j * c.m;
        std::copy(Y.row(j), Y.row(j) + Y.m, out);
        for (std::size_t d = 0; d < X.m; ++d) out[Y.m + d] = alphas[w] * X.row(j)[d];
      }
      c.complete = distance::completeObservations(c.table, c.n, c.m);
    }
    distance::withMetric(metric, [&](auto tag) {
      constexpr Metric M = decltype(tag)::value;
      forEachPoint(P, L, parallel::effectiveThreads(threads), [&](std::size_t p, Scratch& sc) {
        const std::uint64_t i = pred[p];
        for (std::size_t q = 0; q < L; ++q)
          sc.ydist[q] = lib[q] == i ? kNaN : spaceDistance<M>(Y, i + h, lib[q] + h, na_rescale);
        for (std::size_t w = w0; w < w1; ++w) {
          const Space& S = zero[w] ? Y : combined[w - w0];
          selectNeighbours(sc, lib, i, kk, [&](std::size_t q) {
            return spaceDistance<M>(S, i, lib[q], na_rescale);
          });
          mean_ranks[w * P + p] = meanRank(sc, lib, count);
        }
      });
    });
  }
  std::vector<double> out(W);
  for (std::size_t w = 0; w < W; ++w) out[w] = imbalanceValue(mean_ranks, w * P, P, L);
  return out;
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
