/*
 * Compares the mixed-data neighbour estimators of mutual and conditional mutual information with a
 * slow reference. ref_dist builds full distance matrices, ref_neighbours turns them into a radius
 * and counts per observation, and ref_mi and ref_cmi sum digamma terms over those counts in nats.
 * Further tests look for bit-equal agreement with the plain-number estimators, a hand-computed
 * class table, results unchanged by relabelling or thread count, and exceptions on bad input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "ksginfo.h"
#include "numericutils.h"
#include "transferentropy.h"

using lumora::IndexList;
using lumora::RealMatrix;
namespace ksg = lumora::ksginfo;
using lumora::numericutils::digamma;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The mixed estimators written out from full distance matrices: classes
// that differ put a pair at +Inf (no neighbour), equal classes add nothing,
// numbers enter by their largest absolute difference.
RealMatrix ref_dist(const RealMatrix& mat, const IndexList& cols, const std::vector<bool>& cls) {
  // Data are variable-major, mat[column][observation], so the first column sets n and the matrix
  // must not be empty.
  const std::size_t n = mat[0].size();
  RealMatrix d(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (const auto c : cols) {
        const double a = mat[c][i], b = mat[c][j];
        // The maximum keeps +Inf once one class differs, whatever the other columns hold. With a
        // numeric gap of 0.5, equal classes give 0.5 and unequal ones +Inf.
        d[i][j] = std::max(d[i][j], cls[c] ? (a == b ? 0.0 : kInf) : std::fabs(a - b));
      }
  return d;
}

// Per observation: k_i (0 without any neighbour) and the marginal counts.
struct RefNb {
  std::vector<std::uint64_t> kn;
  // Indexed by marginal, then observation. The observation itself is not counted, which is why the
  // sums below add 1.
  std::vector<std::vector<std::uint64_t>> counts;
};

RefNb ref_neighbours(const RealMatrix& mat, const IndexList& joint,
                     const std::vector<IndexList>& marg, const IndexList& classes,
                     std::uint64_t k) {
  std::vector<bool> cls(mat.size(), false);
  // Flags go by column number in mat, so the same vector serves the joint space and every
  // marginal.
  for (const auto c : classes) cls[c] = true;
  const RealMatrix dj = ref_dist(mat, joint, cls);
  std::vector<RealMatrix> dm;
  for (const auto& w : marg) dm.push_back(ref_dist(mat, w, cls));
  const std::size_t n = dj.size();
  RefNb r{std::vector<std::uint64_t>(n, 0),
          std::vector<std::vector<std::uint64_t>>(marg.size(), std::vector<std::uint64_t>(n, 0))};
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> row;
    for (std::size_t j = 0; j < n; ++j)
      if (j != i && dj[i][j] < kInf) row.push_back(dj[i][j]);
    // A lone observation keeps zero counts. It adds nothing to the sums but still belongs to the n
    // they are divided by.
    if (row.empty()) continue;
    std::sort(row.begin(), row.end());
    // A small stratum may hold fewer than k neighbours. With k = 8 and 3 finite distances, ki is 3
    // and the radius reaches the farthest of them.
    const std::uint64_t ki = std::min<std::uint64_t>(k, row.size());
    const double eps = row[ki - 1];
    // At radius 0 every tied point counts, even beyond k: sorted distances 0, 0, 0, 2 with k = 1
    // give k_i = 3.
    r.kn[i] = eps > 0 ? ki : std::count(row.begin(), row.end(), 0.0);
    // A positive radius counts strictly nearer points. At radius 0 a strict test would find none,
    // so exact ties are counted instead.
    for (std::size_t w = 0; w < marg.size(); ++w)
      for (std::size_t j = 0; j < n; ++j)
        if (j != i) r.counts[w][i] += eps > 0 ? dm[w][i][j] < eps : dm[w][i][j] == 0.0;
  }
  return r;
}

double ref_mi(const RealMatrix& mat, const IndexList& x, const IndexList& y,
              const IndexList& classes, std::uint64_t k) {
  IndexList joint(x);
  joint.insert(joint.end(), y.begin(), y.end());
  const RefNb r = ref_neighbours(mat, joint, {x, y}, classes, k);
  const std::size_t n = r.kn.size();
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (r.kn[i] > 0)
      sum += digamma(r.kn[i]) + digamma(n) - digamma(r.counts[0][i] + 1.0) -
             digamma(r.counts[1][i] + 1.0);
  // The mean is cut off at 0 here, whereas ref_cmi returns negative means as they are.
  return std::max(0.0, sum / n);
}

double ref_cmi(const RealMatrix& mat, const IndexList& x, const IndexList& y, const IndexList& z,
               const IndexList& classes, std::uint64_t k) {
  IndexList xz(z), yz(z), joint(z);
  xz.insert(xz.end(), x.begin(), x.end());
  yz.insert(yz.end(), y.begin(), y.end());
  joint.insert(joint.end(), x.begin(), x.end());
  joint.insert(joint.end(), y.begin(), y.end());
  // The order of the marginals fixes the signs below: counts 0 and 1 (xz, yz) are subtracted,
  // count 2 (z) is added.
  const RefNb r = ref_neighbours(mat, joint, {xz, yz, z}, classes, k);
  const std::size_t n = r.kn.size();
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (r.kn[i] > 0)
      sum += digamma(r.kn[i]) - digamma(r.counts[0][i] + 1.0) - digamma(r.counts[1][i] + 1.0) +
             digamma(r.counts[2][i] + 1.0);
  return sum / n;
}

// Columns 0-2 numbers (2 rounded, so tied), 3 and 4 classes (4 with one
// rare class, so that small strata and lone observations occur), 5 numbers
// that depend on class 3.
RealMatrix mixed_data(std::size_t n, unsigned seed) {
  // A fixed seed repeats the data within one standard library, but the distributions may draw
  // other values in another. The tests therefore compare two computations instead of stored
  // results.
  std::mt19937 gen(seed);
  std::normal_distribution<double> norm;
  std::uniform_int_distribution<int> three(0, 2);
  std::uniform_real_distribution<double> unif;
  RealMatrix m(6, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    m[0][i] = norm(gen);
    m[1][i] = m[0][i] + norm(gen);
    m[2][i] = std::round(2 * norm(gen));
    m[3][i] = 10.0 * three(gen);
    // The second draw happens only when the first did not pick the rare class, so the number of
    // draws per row varies.
    m[4][i] = unif(gen) < 0.05 ? 7.0 : (unif(gen) < 0.5 ? -1.0 : 1.0);
    m[5][i] = m[3][i] / 10.0 + norm(gen);
  }
  return m;
}

TEST(KsgMixed, EqualsTheMatrixComputation) {
  const RealMatrix m = mixed_data(150, 3);
  const IndexList classes = {3, 4};
  for (std::uint64_t k : {1u, 3u, 8u}) {
    SCOPED_TRACE(k);
    const std::vector<std::pair<IndexList, IndexList>> pairs = {
        {{3}, {5}},       {{4}, {0}}, {{3}, {4}},   {{2}, {3}}, {{0, 3}, {1}},
        {{0, 2}, {4, 5}}, {{2}, {0}}, {{2}, {0, 1}}};  // the last two: numbers alone, tied
    // The reference is in nats and the call uses base 2, hence the division by log 2. The
    // conditional case below passes e and needs no conversion.
    for (const auto& p : pairs)
      EXPECT_NEAR(ksg::mixedMi(m, p.first, p.second, classes, k, 2.0, 2),
                  ref_mi(m, p.first, p.second, classes, k) / std::log(2.0), 1e-12);
    const std::vector<std::vector<IndexList>> triples = {{{5}, {0}, {3}},    {{3}, {5}, {0}},
                                                         {{4}, {3}, {2}},    {{0}, {1}, {3, 4}},
                                                         {{3}, {4}, {2, 5}}, {{0}, {1}, {2}}};
    for (const auto& t : triples)
      EXPECT_NEAR(ksg::mixedCmi(m, t[0], t[1], t[2], classes, k, 2.718281828459045, 1),
                  ref_cmi(m, t[0], t[1], t[2], classes, k), 1e-12);
  }
}

// Equality is exact, so the mixed path must also add its terms in a way that rounds the same.
TEST(KsgMixed, NumbersWithoutTiesGiveTheFirstAlgorithmToTheBit) {
  const RealMatrix m = mixed_data(3000, 5);
  for (std::uint64_t k : {1u, 4u, 20u}) {
    EXPECT_EQ(ksg::mixedMi(m, {0}, {1}, {}, k, 2.0, 1),
              ksg::mi(m, {0}, {1}, k, 0, 2.0, false, false));
    EXPECT_EQ(ksg::mixedMi(m, {0, 5}, {1}, {}, k, 2.0, 2),
              ksg::mi(m, {0, 5}, {1}, k, 0, 2.0, false, false));
    EXPECT_EQ(ksg::mixedCmi(m, {0}, {1}, {5}, {}, k, 2.0, 2),
              ksg::cmi(m, {0}, {1}, {5}, k, 0, 2.0, false, false));
    // With no classes listed, column 3 enters as the numbers 0, 10 and 20. Its ties do no harm,
    // because the continuous columns keep the joint distances apart.
    EXPECT_EQ(ksg::mixedCmi(m, {0}, {1}, {5, 3}, {}, k, 2.0, 1),
              ksg::cmi(m, {0}, {1}, {5, 3}, k, 0, 2.0, false, false));
  }
}

TEST(KsgMixed, ClassesAloneGiveTheTieFormula) {
  // x = 0 0 0 1 1 1, y = 0 0 1 1 1 1: cells (0,0) x2, (0,1) x1, (1,1) x3.
  // The lone (0,1) row adds 0; the others psi(c_xy - 1) + psi(6) -
  // psi(c_x) - psi(c_y).
  const RealMatrix m = {{0, 0, 0, 1, 1, 1}, {0, 0, 1, 1, 1, 1}};
  const double psi6 = digamma(6.0);
  // Each (0,0) row has 1 twin, 3 rows sharing its x and 2 sharing its y, counting itself: psi(1),
  // psi(3), psi(2). Dividing by 6 includes the lone row.
  const double want = (2 * (digamma(1.0) + psi6 - digamma(3.0) - digamma(2.0)) +
                       3 * (digamma(2.0) + psi6 - digamma(3.0) - digamma(4.0))) /
                      6;
  // The sum comes to about -0.097, so the expected mean is 0. The local values are not cut off:
  // row 3 must give about -0.05.
  EXPECT_NEAR(ksg::mixedMi(m, {0}, {1}, {0, 1}, 1, 2.718281828459045, 1), std::max(0.0, want),
              1e-15);
  const auto local = ksg::mixedMiLocal(m, {0}, {1}, {0, 1}, 1, 2.718281828459045, 1);
  EXPECT_EQ(local[2], 0.0);
  EXPECT_NEAR(local[3], digamma(2.0) + psi6 - digamma(3.0) - digamma(4.0), 1e-15);
}

TEST(KsgMixed, ClassCodesAreLabels) {
  // Renaming classes, or scaling all numbers by a power of 2 (exactly),
  // leaves every neighbourhood as it was.
  RealMatrix m = mixed_data(400, 7);
  const double mi = ksg::mixedMi(m, {3}, {5}, {3}, 3, 2.0, 1);
  const double cmi = ksg::mixedCmi(m, {0}, {5}, {3}, {3}, 3, 2.0, 1);
  // One pass maps 0, 10 and 20 to 1e6, -3 and 0.5. The codes change order and spacing but stay
  // distinct, which is all a class comparison uses.
  for (auto& v : m[3]) v = v == 0 ? 1e6 : (v == 10 ? -3 : 0.5);
  // Both numeric columns need the same factor, since the joint distance takes the larger of their
  // differences.
  for (const std::size_t c : {0, 5})
    for (auto& v : m[c]) v *= 1024;
  EXPECT_EQ(ksg::mixedMi(m, {3}, {5}, {3}, 3, 2.0, 1), mi);
  EXPECT_EQ(ksg::mixedCmi(m, {0}, {5}, {3}, {3}, 3, 2.0, 1), cmi);
}

TEST(KsgMixed, ThreadsLocalValuesAndTransferEntropy) {
  const RealMatrix m = mixed_data(2500, 11);
  const IndexList classes = {3, 4};
  const double one = ksg::mixedCmi(m, {5}, {2}, {3, 0}, classes, 3, 2.0, 1);
  EXPECT_EQ(ksg::mixedCmi(m, {5}, {2}, {3, 0}, classes, 3, 2.0, 2), one);
  EXPECT_EQ(ksg::mixedCmi(m, {5}, {2}, {3, 0}, classes, 3, 2.0, 3), one);
  const auto local = ksg::mixedCmiLocal(m, {5}, {2}, {3, 0}, classes, 3, 2.0, 2);
  double mean = 0;
  for (const double v : local) mean += v / static_cast<double>(local.size());
  // Local values are averaged in another order of operations than the estimator may use, so this
  // check allows for rounding.
  EXPECT_NEAR(mean, one, 1e-12);

  // Source 3 (classes), target 5, one lag: the CMI of the aligned columns.
  const std::size_t n = m[0].size();
  // One lag costs one row: row t - 1 holds the target at t, then source and target at t - 1.
  RealMatrix a(3, std::vector<double>(n - 1));
  for (std::size_t t = 1; t < n; ++t) {
    a[0][t - 1] = m[5][t];
    a[1][t - 1] = m[3][t - 1];
    a[2][t - 1] = m[5][t - 1];
  }
  // Source column 3 has become column 1 of the aligned matrix, so the class list changes from {3,
  // 4} to {1}.
  EXPECT_EQ(
      lumora::transferentropy::mixedTransferEntropy(m, {5}, {3}, classes, 1, 1, 3, 2.0, false, 2),
      ksg::mixedCmi(a, {0}, {1}, {2}, {1}, 3, 2.0, 1));
}

TEST(KsgMixed, ContractErrors) {
  RealMatrix m = mixed_data(20, 1);
  EXPECT_THROW(ksg::mixedMi(m, {0}, {1}, {}, 0, 2.0, 1), std::invalid_argument);
  EXPECT_THROW(ksg::mixedMi(m, {}, {1}, {}, 1, 2.0, 1), std::invalid_argument);
  // The data have columns 0 to 5, so class column 9 does not exist.
  EXPECT_THROW(ksg::mixedMi(m, {0}, {1}, {9}, 1, 2.0, 1), std::out_of_range);
  // Twenty observations leave at most 19 neighbours each, so k = 20 cannot be met.
  EXPECT_THROW(ksg::mixedMi(m, {0}, {1}, {}, 20, 2.0, 1), std::runtime_error);
  m[1][4] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(ksg::mixedCmi(m, {0}, {1}, {3}, {3}, 1, 2.0, 1), std::invalid_argument);
}

}  // namespace
