#include "infoimbalance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "distance.h"
#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace infoimbalance {

namespace {

constexpr double kRel = 1.5e-8;
constexpr double kAbs = 1.5e-16;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Prediction points handled by one task of the worker pool: large enough to
// reuse the O(L) scratch of a task, small enough for prompt interrupts.
constexpr std::size_t kBatch = 64;

// Ranks of the selected neighbours are counted directly (one scan of the L
// distances per neighbour and weight) as long as that costs less than a
// sort of all L distances; beyond, all ranks are computed once by sorting.
constexpr std::size_t kCountBudget = 24;

using distance::Metric;

inline bool isFinite(double d) { return std::fabs(d) <= std::numeric_limits<double>::max(); }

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
  std::uint64_t q;  // library position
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
    if (v >= n || h >= n - v)
      throw std::out_of_range("Library or prediction index out of range.");
}

// Tolerant-tie ranks of all L distances, sorted by the candidate order.
void fullRanks(const std::vector<double>& dist, const IndexList& lib,
               std::vector<std::size_t>& order, std::vector<double>& ranks) {
  const std::size_t L = dist.size();
  order.resize(L);
  ranks.resize(L);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return before(dist[a], lib[a], dist[b], lib[b]);
  });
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

// Ranks of the distances `vals` among all of `dist`, counted without
// sorting. A finite value v whose nearest smaller distance is not nearly
// equal to it starts its tie group, so its rank follows from the number of
// smaller distances and of those nearly equal from above. Returns false when
// some v has a nearly equal smaller distance: its group may start further
// down, and only the sorted walk can tell.
bool countedRanks(const std::vector<double>& dist, const std::vector<double>& vals,
                  std::vector<std::size_t>& below, std::vector<std::size_t>& group,
                  std::vector<double>& out) {
  const std::size_t m = vals.size(), L = dist.size();
  below.assign(m, 0);
  group.assign(m, 0);
  out.resize(m);
  // Distances are never negative, so the tolerance of v against a smaller
  // value is that of v alone; `reach` bounds the larger nearly equal values.
  std::vector<double> tol(m), reach(m);
  for (std::size_t j = 0; j < m; ++j) {
    const double v = vals[j];
    tol[j] = std::max(kAbs, kRel * std::max(1.0, std::fabs(v)));
    reach[j] = v + 4.0 * tol[j];
  }
  std::size_t finite = 0;
  for (std::size_t q = 0; q < L; ++q) {
    const double y = dist[q];
    if (!isFinite(y)) continue;
    ++finite;
    for (std::size_t j = 0; j < m; ++j) {
      const double v = vals[j];
      if (y < v) {
        ++below[j];
        if (v - y <= tol[j]) return false;
      } else if (y <= reach[j] && nearlyEqual(y, v)) {
        ++group[j];
      }
    }
  }
  for (std::size_t j = 0; j < m; ++j) {
    const double s = isFinite(vals[j]) ? static_cast<double>(below[j]) : static_cast<double>(finite);
    const double e = isFinite(vals[j]) ? s + static_cast<double>(group[j]) - 1.0
                                       : static_cast<double>(L) - 1.0;
    out[j] = ((s + 1.0) + (e + 1.0)) / 2.0;
  }
  return true;
}

// Per-task working memory, O(L).
struct Scratch {
  std::vector<double> ydist, ranks, vals, sel_ranks, point_i, point_l;
  std::vector<std::size_t> order, below, group;
  std::vector<Candidate> cand;
  bool ranked = false;  // `ranks` holds the full ranks of the current point
};

// Keeps the m first candidates in candidate order at the front of `cand`.
void selectFirst(std::vector<Candidate>& cand, std::size_t nc, std::size_t m,
                 const IndexList& lib) {
  auto cmp = [&](const Candidate& a, const Candidate& b) {
    return before(a.dist, lib[a.q], b.dist, lib[b.q]);
  };
  if (m == nc) return;
  if (m == 1) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < nc; ++c)
      if (cmp(cand[c], cand[best])) best = c;
    std::swap(cand[0], cand[best]);
    return;
  }
  std::nth_element(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(m - 1),
                   cand.begin() + static_cast<std::ptrdiff_t>(nc), cmp);
}

// Mean Y rank of the m first candidates. Sums of ranks (multiples of 1/2
// far below 2^52) are exact in any order, so the value does not depend on
// the order the selection leaves them in.
double meanRankOf(Scratch& sc, std::size_t m, const IndexList& lib, bool count) {
  double sum = 0.0;
  if (!sc.ranked && count) {
    sc.vals.resize(m);
    for (std::size_t j = 0; j < m; ++j) sc.vals[j] = sc.ydist[sc.cand[j].q];
    if (countedRanks(sc.ydist, sc.vals, sc.below, sc.group, sc.sel_ranks)) {
      for (std::size_t j = 0; j < m; ++j) sum += sc.sel_ranks[j];
      return sum / static_cast<double>(m);
    }
  }
  if (!sc.ranked) {
    fullRanks(sc.ydist, lib, sc.order, sc.ranks);
    sc.ranked = true;
  }
  for (std::size_t j = 0; j < m; ++j) sum += sc.ranks[sc.cand[j].q];
  return sum / static_cast<double>(m);
}

// Runs body(p, scratch) for p = 0 .. P - 1 in batches on the worker pool.
template <typename Body>
void forEachPoint(std::size_t P, std::size_t L, std::size_t threads, Body&& body) {
  const std::size_t batches = (P + kBatch - 1) / kBatch;
  parallel::parallelFor(batches, threads, [&](std::size_t b) {
    Scratch sc;
    sc.ydist.resize(L);
    sc.cand.resize(L);
    const std::size_t end = std::min(P, (b + 1) * kBatch);
    for (std::size_t p = b * kBatch; p < end; ++p) {
      sc.ranked = false;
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
      std::size_t nc = 0;
      for (std::size_t q = 0; q < L; ++q) {
        const std::uint64_t l = lib[q];
        if (l == i) {
          sc.ydist[q] = kNaN;
          continue;
        }
        sc.ydist[q] = spaceDistance<M>(Y, i, l, na_rescale);
        sc.cand[nc++] = Candidate{q, spaceDistance<M>(X, i, l, na_rescale)};
      }
      const std::size_t m = std::min(kk, nc);
      if (m == 0) return;
      selectFirst(sc.cand, nc, m, lib);
      mean_ranks[p] = meanRankOf(sc, m, lib, count);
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
  const std::size_t dY = Y.m, dX = X.m, d = dY + dX;
  std::vector<char> zero(W);
  for (std::size_t w = 0; w < W; ++w) zero[w] = nearlyEqual(alphas[w], 0.0);
  std::vector<double> mean_ranks(W * P, 0.0);

  distance::withMetric(metric, [&](auto tag) {
    constexpr Metric M = decltype(tag)::value;
    // The combined point of observation j: My[j], then alpha * Mx[j].
    auto combine = [&](std::vector<double>& out, std::size_t j, double alpha) {
      const double* y = Y.row(j);
      const double* x = X.row(j);
      std::copy(y, y + dY, out.begin());
      for (std::size_t c = 0; c < dX; ++c) out[dY + c] = alpha * x[c];
    };
    forEachPoint(P, L, parallel::effectiveThreads(threads), [&](std::size_t p, Scratch& sc) {
      const std::uint64_t i = pred[p];
      for (std::size_t q = 0; q < L; ++q)
        sc.ydist[q] = lib[q] == i ? kNaN : spaceDistance<M>(Y, i + h, lib[q] + h, na_rescale);
      sc.point_i.resize(d);
      sc.point_l.resize(d);
      for (std::size_t w = 0; w < W; ++w) {
        std::size_t nc = 0;
        if (zero[w]) {
          for (std::size_t q = 0; q < L; ++q)
            if (lib[q] != i) sc.cand[nc++] = Candidate{q, spaceDistance<M>(Y, i, lib[q], na_rescale)};
        } else {
          combine(sc.point_i, i, alphas[w]);
          for (std::size_t q = 0; q < L; ++q) {
            if (lib[q] == i) continue;
            combine(sc.point_l, lib[q], alphas[w]);
            std::size_t usable = 0;
            sc.cand[nc++] = Candidate{
                q, distance::pairDistance<M>(sc.point_i.data(), sc.point_l.data(), d, true,
                                             na_rescale, usable)};
          }
        }
        const std::size_t m = std::min(kk, nc);
        if (m == 0) continue;
        selectFirst(sc.cand, nc, m, lib);
        mean_ranks[w * P + p] = meanRankOf(sc, m, lib, count);
      }
    });
  });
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
  const auto values = imbalanceGain(Mx, My, weightGrid(alphas), lib, pred, h, k, threads, method,
                                    na_rescale);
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
