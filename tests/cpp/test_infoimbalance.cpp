#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "distance.h"
#include "infoimbalance.h"
#include "numericutils.h"

using lumora::IndexList;
using lumora::RealMatrix;
namespace ii = lumora::infoimbalance;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// ---- The literal two-pass form: a full P x L rank table, every distance
// through the pair form of lumora::distance, full sorts. The fast forms must
// give exactly its numbers.

bool finite(double d) {
  return std::fabs(d) <= std::numeric_limits<double>::max();
}

bool candidateLess(double da, std::uint64_t ia, double db, std::uint64_t ib) {
  if (finite(da) != finite(db)) return finite(da);
  if (finite(da) && da != db) return da < db;
  return ia < ib;
}

std::vector<double> literalRanks(const std::vector<double>& d, const IndexList& lib) {
  const std::size_t L = d.size();
  std::vector<std::size_t> order(L);
  for (std::size_t q = 0; q < L; ++q) order[q] = q;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidateLess(d[a], lib[a], d[b], lib[b]);
  });
  std::vector<double> ranks(L);
  std::size_t s = 0;
  while (s < L) {
    const double f = d[order[s]];
    std::size_t e = s;
    while (e + 1 < L) {
      const double l = d[order[e + 1]];
      const bool same =
          finite(f) ? finite(l) && lumora::numericutils::doubleNearlyEqual(l, f, 1.5e-8, 1.5e-16)
                    : !finite(l);
      if (!same) break;
      ++e;
    }
    for (std::size_t j = s; j <= e; ++j) ranks[order[j]] = ((s + 1.0) + (e + 1.0)) / 2.0;
    s = e + 1;
  }
  return ranks;
}

double pairDist(const std::vector<double>& a, const std::vector<double>& b,
                const std::string& method, bool na_rescale) {
  return lumora::distance::distance(a, b, method, true, na_rescale);
}

bool sameTieGroup(double f, double l) {
  return finite(f) ? finite(l) && lumora::numericutils::doubleNearlyEqual(l, f, 1.5e-8, 1.5e-16)
                   : !finite(l);
}

// Mean rank of the k nearest candidates with X ties shared: candidates
// sorted by distance form tie groups (as the ranks do); a group wholly
// within the first k counts its ranks, the group that straddles place k
// fills the remaining places with its mean rank.
double literalMeanRank(const std::vector<double>& rank_row, std::vector<std::size_t> qs,
                       const std::vector<double>& dist, const IndexList& lib, std::size_t k) {
  std::sort(qs.begin(), qs.end(), [&](std::size_t a, std::size_t b) {
    return candidateLess(dist[a], lib[a], dist[b], lib[b]);
  });
  const std::size_t m = std::min(k, qs.size());
  if (m == 0) return 0.0;
  double sum = 0.0;
  std::size_t s = 0;
  while (s < m) {
    std::size_t e = s;
    while (e + 1 < qs.size() && sameTieGroup(dist[qs[s]], dist[qs[e + 1]])) ++e;
    double group = 0.0;
    for (std::size_t j = s; j <= e; ++j) group += rank_row[qs[j]];
    const std::size_t places = std::min(e + 1, m) - s;
    sum += static_cast<double>(places) * group / static_cast<double>(e - s + 1);
    s = e + 1;
  }
  return sum / static_cast<double>(m);
}

// Pass 1 fills the rank table (Y rows shifted by h), pass 2 ranks the
// neighbours found in the space given by `point` (one vector per
// observation).
template <typename Point>
double literalDelta(const RealMatrix& My, Point point, const IndexList& lib, const IndexList& pred,
                    std::size_t h, std::size_t k, const std::string& method, bool na_rescale) {
  const std::size_t P = pred.size(), L = lib.size();
  if (P == 0 || L == 0 || k == 0) return kNaN;
  k = std::min(k, L);
  std::vector<std::vector<double>> table(P, std::vector<double>(L));
  for (std::size_t p = 0; p < P; ++p) {
    std::vector<double> d(L);
    for (std::size_t q = 0; q < L; ++q)
      d[q] =
          lib[q] == pred[p] ? kNaN : pairDist(My[pred[p] + h], My[lib[q] + h], method, na_rescale);
    table[p] = literalRanks(d, lib);
  }
  double sum = 0.0;
  for (std::size_t p = 0; p < P; ++p) {
    std::vector<double> dist(L, kNaN);
    std::vector<std::size_t> qs;
    for (std::size_t q = 0; q < L; ++q) {
      if (lib[q] == pred[p]) continue;
      dist[q] = pairDist(point(pred[p]), point(lib[q]), method, na_rescale);
      qs.push_back(q);
    }
    sum += literalMeanRank(table[p], qs, dist, lib, k);
  }
  return (2.0 / static_cast<double>(L)) * (sum / static_cast<double>(P));
}

// Whether a space has a finite coordinate at the rows idx + shift.
bool anyFiniteAt(const RealMatrix& M, const IndexList& idx, std::size_t shift) {
  for (std::uint64_t i : idx)
    for (double v : M[i + shift])
      if (finite(v)) return true;
  return false;
}

double literalInfoImbalance(const RealMatrix& Mx, const RealMatrix& My, const IndexList& lib,
                            const IndexList& pred, std::size_t k, const std::string& method,
                            bool na_rescale) {
  for (const auto* M : {&Mx, &My})
    if (!lib.empty() && !pred.empty() && (!anyFiniteAt(*M, lib, 0) || !anyFiniteAt(*M, pred, 0)))
      return kNaN;
  return literalDelta(
      My, [&](std::size_t j) { return Mx[j]; }, lib, pred, 0, k, method, na_rescale);
}

std::vector<double> literalGain(const RealMatrix& Mx, const RealMatrix& My,
                                const std::vector<double>& alphas, const IndexList& lib,
                                const IndexList& pred, std::size_t h, std::size_t k,
                                const std::string& method, bool na_rescale) {
  std::vector<double> out;
  bool usable = true;
  for (std::size_t shift : {std::size_t{0}, h})
    for (const auto* idx : {&lib, &pred})
      usable = usable && (idx->empty() || (anyFiniteAt(My, *idx, shift) && anyFiniteAt(Mx, *idx, 0)));
  for (double a : alphas) {
    if (!usable) {
      out.push_back(kNaN);
      continue;
    }
    const bool zero = lumora::numericutils::doubleNearlyEqual(a, 0.0, 1.5e-8, 1.5e-16);
    auto point = [&](std::size_t j) {
      std::vector<double> v = My[j];
      if (!zero)
        for (double x : Mx[j]) v.push_back(a * x);
      return v;
    };
    out.push_back(literalDelta(My, point, lib, pred, h, k, method, na_rescale));
  }
  return out;
}

// ---- Data with exact ties, near-ties, NaN and infinite coordinates.

RealMatrix awkwardSpace(std::mt19937_64& rng, std::size_t n, std::size_t dim) {
  std::uniform_int_distribution<int> grid(0, 4);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  RealMatrix m(n, std::vector<double>(dim));
  for (auto& row : m)
    for (auto& v : row) {
      const double u = unif(rng);
      if (u < 0.35) {
        v = grid(rng);  // exact ties
      } else if (u < 0.5) {
        v = grid(rng) + (unif(rng) < 0.5 ? 1e-9 : 1e-7);  // near ties and near misses
      } else if (u < 0.56) {
        v = kNaN;
      } else if (u < 0.58) {
        v = unif(rng) < 0.5 ? kInf : -kInf;
      } else {
        v = 5.0 * unif(rng);
      }
    }
  return m;
}

IndexList randomIndices(std::mt19937_64& rng, std::size_t n, std::size_t count) {
  std::uniform_int_distribution<std::uint64_t> pick(0, n - 1);
  IndexList idx(count);
  for (auto& v : idx) v = pick(rng);  // repeats included
  return idx;
}

bool sameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

}  // namespace

TEST(InfoImbalance, FastFormsEqualTheLiteralTwoPassForm) {
  std::mt19937_64 rng(20261215);
  const std::vector<std::string> methods{"euclidean", "manhattan", "maximum"};
  // k from 1 (linear selection) over a few (counted ranks) to many (sorted
  // ranks), weights zero, tiny, negative, NaN and large.
  const std::vector<std::size_t> ks{1, 3, 7, 40};
  const std::vector<double> alphas{0.0, 1e-20, 0.5, -2.0, 1e-6, 3.0, kNaN};
  for (int rep = 0; rep < 24; ++rep) {
    const std::size_t n = 12 + rep * 3, h = rep % 3;
    const auto Mx = awkwardSpace(rng, n, 1 + rep % 3);
    const auto My = awkwardSpace(rng, n, 1 + (rep + 1) % 2);
    const auto lib = randomIndices(rng, n - h, n / 2 + rep % 5);
    const auto pred = randomIndices(rng, n - h, n / 3 + 1);
    const std::string& method = methods[rep % 3];
    const bool rescale = rep % 2 == 0;
    for (std::size_t k : ks) {
      const double expect = literalInfoImbalance(Mx, My, lib, pred, k, method, rescale);
      const auto expect_gain = literalGain(Mx, My, alphas, lib, pred, h, k, method, rescale);
      const std::vector<double> one_weight(alphas.begin() + 2, alphas.begin() + 3);
      const auto expect_one = literalGain(Mx, My, one_weight, lib, pred, h, k, method, rescale);
      for (std::uint64_t threads : {1, 2, 3}) {
        // the indexed search and the scan
        for (bool scan : {false, true}) {
          const double got = (scan ? ii::infoImbalanceScan : ii::infoImbalance)(
              Mx, My, lib, pred, k, threads, method, rescale);
          EXPECT_TRUE(sameValue(got, expect))
              << "rep " << rep << " k " << k << " scan " << scan << ": " << got << " vs " << expect;
          const auto gain = (scan ? ii::imbalanceGainScan : ii::imbalanceGain)(
              Mx, My, alphas, lib, pred, h, k, threads, method, rescale);
          ASSERT_EQ(gain.size(), alphas.size());
          for (std::size_t w = 0; w < alphas.size(); ++w)
            EXPECT_TRUE(sameValue(gain[w], expect_gain[w]))
                << "rep " << rep << " k " << k << " scan " << scan << " weight " << w << ": "
                << gain[w] << " vs " << expect_gain[w];
        }
        // a weight on its own
        const auto one =
            ii::imbalanceGain(Mx, My, one_weight, lib, pred, h, k, threads, method, rescale);
        EXPECT_TRUE(sameValue(one[0], expect_one[0])) << "rep " << rep << " k " << k;
      }
    }
  }
}

TEST(InfoImbalance, LargeRandomDataEqualTheLiteralFormAcrossBatches) {
  // More prediction points than one task of the pool holds.
  std::mt19937_64 rng(7);
  std::normal_distribution<double> norm;
  const std::size_t n = 300;
  RealMatrix Mx(n, std::vector<double>(2)), My(n, std::vector<double>(1));
  for (std::size_t i = 0; i < n; ++i) {
    Mx[i] = {norm(rng), norm(rng)};
    My[i] = {std::round(Mx[i][0] * 20) / 20 + 0.01 * norm(rng)};
  }
  IndexList all(n);
  for (std::size_t i = 0; i < n; ++i) all[i] = i;
  for (std::size_t k : {1, 5}) {
    const double expect = literalInfoImbalance(Mx, My, all, all, k, "euclidean", true);
    for (std::uint64_t t : {1, 2, 3})
      EXPECT_EQ(ii::infoImbalance(Mx, My, all, all, k, t, "euclidean", true), expect);
  }
}

// Coordinates on a grid of 0.1 (sums and differences of such values are
// near-ties off by rounding), exact duplicates, chains of values 1e-8 apart
// (each nearly equal to the next, not to the one after), and a few rows
// with a missing or infinite coordinate.
RealMatrix tiedSpace(std::mt19937_64& rng, std::size_t n, std::size_t dim) {
  std::uniform_int_distribution<int> grid(0, 30), kind(0, 99);
  RealMatrix m(n, std::vector<double>(dim));
  for (auto& row : m)
    for (auto& v : row) {
      const int u = kind(rng);
      v = u < 80 ? grid(rng) / 10.0 : (u < 97 ? 1.0 + 1e-8 * grid(rng) : (u < 99 ? kNaN : kInf));
    }
  return m;
}

TEST(InfoImbalance, IndexedSearchEqualsTheScanOnTiedData) {
  std::mt19937_64 rng(11);
  const std::vector<std::string> methods{"euclidean", "manhattan", "maximum"};
  const std::size_t n = 600;
  const std::vector<double> alphas{0.0, 0.3, 2.0};
  for (std::size_t rep = 0; rep < 6; ++rep) {
    const auto Mx = tiedSpace(rng, n, 1 + rep % 3);
    const auto My = tiedSpace(rng, n, 1 + (rep / 3) % 2);
    IndexList lib = randomIndices(rng, n - 2, n - 100), pred = randomIndices(rng, n - 2, 150);
    const std::string& method = methods[rep % 3];
    for (std::size_t k : {1, 4}) {
      const double scan = ii::infoImbalanceScan(Mx, My, lib, pred, k, 1, method, true);
      const auto gain_scan = ii::imbalanceGainScan(Mx, My, alphas, lib, pred, 2, k, 1, method, true);
      for (std::uint64_t threads : {1, 2}) {
        EXPECT_EQ(ii::infoImbalance(Mx, My, lib, pred, k, threads, method, true), scan)
            << "rep " << rep << " k " << k;
        EXPECT_EQ(ii::imbalanceGain(Mx, My, alphas, lib, pred, 2, k, threads, method, true),
                  gain_scan)
            << "rep " << rep << " k " << k;
      }
    }
  }
}

TEST(InfoImbalance, IndexedSearchEqualsTheScanInManyDimensions) {
  // Unrelated 5-D spaces: Y ranks of far neighbours need counts over large
  // spheres, which exceed the tree's budget and switch to scanning the
  // point's distances.
  std::mt19937_64 rng(17);
  std::normal_distribution<double> norm;
  const std::size_t n = 500;
  RealMatrix Mx(n, std::vector<double>(5)), My(n, std::vector<double>(5));
  for (auto* M : {&Mx, &My})
    for (auto& row : *M)
      for (auto& v : row) v = norm(rng);
  My[3][2] = kNaN;  // one row outside the tree
  IndexList all(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) all[i] = i;
  for (const std::string method : {"euclidean", "maximum"})
    for (std::size_t k : {1, 3}) {
      EXPECT_EQ(ii::infoImbalance(Mx, My, all, all, k, 2, method, true),
                ii::infoImbalanceScan(Mx, My, all, all, k, 1, method, true));
      EXPECT_EQ(ii::imbalanceGain(Mx, My, {0, 1}, all, all, 1, k, 1, method, true),
                ii::imbalanceGainScan(Mx, My, {0, 1}, all, all, 1, k, 1, method, true));
    }
}

TEST(InfoImbalance, ValuesDoNotDependOnTheRowOrder) {
  // Rows shuffled (library and prediction sets mapped along, the library
  // also reordered): tied neighbours share their ranks, so every point
  // keeps its mean rank and the sums, taken in the same point order, agree
  // exactly.
  std::mt19937_64 rng(5);
  const std::size_t n = 400;
  for (std::size_t rep = 0; rep < 3; ++rep) {
    const auto Mx = tiedSpace(rng, n, 1 + rep);
    const auto My = tiedSpace(rng, n, 1);
    std::vector<std::size_t> perm(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    RealMatrix Sx(n), Sy(n);
    for (std::size_t i = 0; i < n; ++i) {
      Sx[perm[i]] = Mx[i];
      Sy[perm[i]] = My[i];
    }
    IndexList lib(n), pred(n), slib(n), spred(n);
    for (std::size_t i = 0; i < n; ++i) {
      lib[i] = pred[i] = i;
      spred[i] = perm[i];
      slib[i] = perm[n - 1 - i];
    }
    for (std::size_t k : {1, 3}) {
      const double a = ii::infoImbalance(Mx, My, lib, pred, k, 1, "euclidean", true);
      EXPECT_EQ(ii::infoImbalance(Sx, Sy, slib, spred, k, 2, "euclidean", true), a);
      EXPECT_EQ(ii::infoImbalanceScan(Sx, Sy, slib, spred, k, 1, "euclidean", true), a);
    }
  }
  // An uninformative X (every row alike) gives exactly 1: all candidates
  // share one tie group, whose mean Y rank is (1 + ... + (L - 1)) / (L - 1)
  // = L / 2 (the point itself ranks last, at L).
  const RealMatrix flat(50, std::vector<double>{0.0});
  RealMatrix y(50, std::vector<double>(1));
  for (std::size_t i = 0; i < 50; ++i) y[i][0] = std::sin(static_cast<double>(i));
  IndexList all(50);
  for (std::size_t i = 0; i < 50; ++i) all[i] = i;
  for (std::size_t k : {1, 7})
    EXPECT_EQ(ii::infoImbalance(flat, y, all, all, k, 1, "euclidean", true), 1.0);
  // A space without a finite coordinate gives NaN.
  const RealMatrix none(50, std::vector<double>{kNaN}), inf(50, std::vector<double>{kInf});
  EXPECT_TRUE(std::isnan(ii::infoImbalance(none, y, all, all, 1, 1, "euclidean", true)));
  EXPECT_TRUE(std::isnan(ii::infoImbalance(y, inf, all, all, 1, 1, "euclidean", true)));
  const IndexList early(all.begin(), all.end() - 1);
  for (double v : ii::imbalanceGain(inf, y, {0, 1}, early, early, 1, 1, 1, "euclidean", true))
    EXPECT_TRUE(std::isnan(v));
}

TEST(InfoImbalance, TieRanksGroupAgainstTheFirstValue) {
  // 1 and 1 + 1e-9 share a rank; 1 + 1e-7 is a group of its own. 2e-8 apart
  // steps: 0, 1e-8 join the group of 0 (within 1.5e-8 of it) while 2e-8 does
  // not, although it is within 1.5e-8 of 1e-8.
  const IndexList idx{0, 1, 2, 3, 4, 5, 6, 7};
  const auto r = ii::tieRanks({1.0, 1.0 + 1e-9, 1.0 + 1e-7, 0.0, 1e-8, 2e-8, kNaN, kInf}, idx);
  const std::vector<double> expect{4.5, 4.5, 6, 1.5, 1.5, 3, 7.5, 7.5};
  EXPECT_EQ(r, expect);
  EXPECT_THROW(ii::tieRanks({1.0}, {}), std::invalid_argument);
}

TEST(InfoImbalance, SmallCasesByHand) {
  // Points 0, 1, 3, 7 on a line; identical spaces with distinct distances:
  // the nearest X neighbour is the nearest Y neighbour, rank 1, so 2 / L.
  const RealMatrix line{{0}, {1}, {3}, {7}};
  const IndexList all{0, 1, 2, 3};
  EXPECT_DOUBLE_EQ(ii::infoImbalance(line, line, all, all, 1, 1, "euclidean", true), 2.0 / 4);
  // A library holding only the prediction point: no candidate, mean rank 0.
  EXPECT_EQ(ii::infoImbalance(line, line, {2}, {2}, 1, 1, "euclidean", true), 0.0);
  // Duplicate library entries are separate candidates and rank positions:
  // from 0, library (1, 1, 3): Y ranks 1.5, 1.5, 3; k = 2 takes both 1s.
  EXPECT_DOUBLE_EQ(ii::infoImbalance(line, line, {1, 1, 2}, {0}, 2, 1, "euclidean", true),
                   2.0 / 3 * 1.5);
  // NaN where there is nothing to measure.
  EXPECT_TRUE(std::isnan(ii::infoImbalance(line, line, {}, all, 1, 1, "euclidean", true)));
  EXPECT_TRUE(std::isnan(ii::infoImbalance(line, line, all, {}, 1, 1, "euclidean", true)));
  EXPECT_TRUE(std::isnan(ii::infoImbalance(line, line, all, all, 0, 1, "euclidean", true)));
  EXPECT_TRUE(std::isnan(ii::infoImbalance({}, {}, {}, all, 1, 1, "euclidean", true)));
  const auto nan_gain = ii::imbalanceGain(line, line, {0, 1}, all, {}, 0, 1, 1, "euclidean", true);
  EXPECT_TRUE(nan_gain.size() == 2 && std::isnan(nan_gain[0]) && std::isnan(nan_gain[1]));
}

TEST(InfoImbalance, ArgumentErrors) {
  const RealMatrix a{{0}, {1}, {2}}, b{{0}, {1}};
  const IndexList all{0, 1};
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([&] { ii::infoImbalance(a, b, all, all, 1, 1, "euclidean", true); }),
            "Mx and My must contain the same number of observations.");
  EXPECT_EQ(message([&] { ii::infoImbalance({}, b, all, all, 1, 1, "euclidean", true); }),
            "Mx and My must not be empty.");
  EXPECT_EQ(message([&] { ii::infoImbalance(b, b, all, all, 1, 1, "Euclidean", true); }),
            "Unsupported distance method: Euclidean");
  // An observation with fewer coordinates than the first is rejected instead
  // of being read past its end.
  const RealMatrix ragged{{0, 1}, {1}, {2, 2}};
  EXPECT_THROW(ii::infoImbalance(ragged, a, all, all, 1, 1, "euclidean", true),
               std::invalid_argument);
  EXPECT_THROW(ii::imbalanceGain(a, ragged, {1}, all, all, 0, 1, 1, "euclidean", true),
               std::invalid_argument);
  // Indices (plus the horizon) beyond the data.
  EXPECT_THROW(ii::infoImbalance(a, a, {0, 3}, all, 1, 1, "euclidean", true), std::out_of_range);
  EXPECT_THROW(ii::imbalanceGain(a, a, {1}, {0, 1}, {0}, 2, 1, 1, "euclidean", true),
               std::out_of_range);
}

TEST(InfoImbalance, WeightGrid) {
  const std::vector<double> expect{0, 0.5};
  EXPECT_EQ(ii::weightGrid({0.5, 0.5, 1e-20, kNaN, -1}), expect);
  EXPECT_EQ(ii::weightGrid({kInf, -kInf, -3}), std::vector<double>{0});
  const std::vector<double> kept{0, 1e-6, 1, 1 + 1e-7};
  EXPECT_EQ(ii::weightGrid({1 + 1e-7, 1, 1 + 1e-9, 1e-6}), kept);
}

TEST(InfoImbalance, CausalityScore) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unif(0.0, 1.0);
  const std::size_t n = 60;
  RealMatrix Mx(n, std::vector<double>(1)), My(n, std::vector<double>(1));
  for (std::size_t i = 0; i < n; ++i) {
    Mx[i][0] = unif(rng);
    My[i][0] = unif(rng);
  }
  IndexList idx(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) idx[i] = i;
  const std::vector<double> alphas{2, 0.5, 1};
  const auto grid = ii::weightGrid(alphas);
  const auto values = ii::imbalanceGain(Mx, My, grid, idx, idx, 1, 2, 1, "euclidean", true);
  const double w = values[0], v = *std::min_element(values.begin(), values.end());
  EXPECT_DOUBLE_EQ(ii::imbalanceGainCausality(Mx, My, alphas, idx, idx, 1, 2, 2, "euclidean", true),
                   (w - v) / w);
  // Only weight 0 left: v = w, score 0.
  EXPECT_EQ(ii::imbalanceGainCausality(Mx, My, {-1, kNaN}, idx, idx, 1, 2, 1, "euclidean", true),
            0.0);
  // Nothing to measure: NaN.
  EXPECT_TRUE(
      std::isnan(ii::imbalanceGainCausality(Mx, My, alphas, {}, idx, 1, 2, 1, "euclidean", true)));
  // Imbalance 0 at weight 0 (a library holding only the prediction point
  // leaves no candidate): NaN rather than a division by 0.
  const RealMatrix two{{0}, {5}};
  EXPECT_EQ(ii::imbalanceGain(two, two, {0, 1}, {0}, {0}, 0, 1, 1, "euclidean", true)[0], 0.0);
  EXPECT_TRUE(
      std::isnan(ii::imbalanceGainCausality(two, two, {1}, {0}, {0}, 0, 1, 1, "euclidean", true)));
}
