#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "distance.h"
#include "ksginfo.h"
#include "numericutils.h"
#include "transferentropy.h"

using lumora::IndexList;
using lumora::RealMatrix;
namespace ksg = lumora::ksginfo;
using lumora::numericutils::digamma;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kE = 2.718281828459045;

// ---- A literal reference: full N x N distance matrices, one row copy per
// observation, selection by nth_element, the formulas written out. The
// estimators must give the very same doubles without the matrices.

// A Theiler window for the reference: pairs whose steps (the row numbers,
// or `steps`) differ by 1 .. w get no distance, which leaves them out of
// every radius and count exactly as the window must.
struct Win {
  std::uint64_t w = 0;
  std::vector<std::uint64_t> steps;
};

void mask(RealMatrix& d, const Win& win) {
  const auto step = [&](std::size_t i) { return win.steps.empty() ? i : win.steps[i]; };
  for (std::size_t i = 0; i < d.size(); ++i)
    for (std::size_t j = 0; j < d.size(); ++j) {
      const std::uint64_t a = step(i), b = step(j);
      if (i != j && (a > b ? a - b : b - a) <= win.w) d[i][j] = kNaN;
    }
}

// psi(N) of the entropies, with a window the mean over the observations of
// psi(M + 1), M the number of observations outside the window.
double ref_psi_n(std::size_t n, const Win& win) {
  if (win.w == 0) return digamma(n);
  const auto step = [&](std::size_t i) { return win.steps.empty() ? i : win.steps[i]; };
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t outside = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t a = step(i), b = step(j);
      outside += (a > b ? a - b : b - a) > win.w;
    }
    sum += digamma(static_cast<double>(outside + 1));
  }
  return sum / static_cast<double>(n);
}

// Distance matrix over the variables `cols`, from the pair distance
// ("maximum", missing coordinates skipped); diagonal 0.
RealMatrix ref_matrix(const RealMatrix& mat, const IndexList& cols, bool na_rescale,
                      const Win& win = {}) {
  const std::size_t n = mat[cols[0]].size();
  RealMatrix d(n, std::vector<double>(n, kNaN));
  RealMatrix points(n);
  for (std::size_t i = 0; i < n; ++i)
    for (auto c : cols) points[i].push_back(mat[c][i]);
  for (std::size_t i = 0; i < n; ++i) {
    d[i][i] = 0;
    for (std::size_t j = i + 1; j < n; ++j)
      d[i][j] = d[j][i] =
          lumora::distance::distance(points[i], points[j], "maximum", true, na_rescale);
  }
  mask(d, win);
  return d;
}

double ref_radius(const RealMatrix& d, std::size_t i, std::uint64_t k) {
  std::vector<double> row = d[i];
  row[i] = kNaN;
  row.erase(std::remove_if(row.begin(), row.end(), [](double v) { return std::isnan(v); }),
            row.end());
  if (row.size() < k) throw std::runtime_error("k larger than valid neighbor count");
  std::nth_element(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(k - 1), row.end());
  return row[k - 1];
}

double ref_log(double eps) {
  return (2 * eps <= 1.5e-8 || eps < 0) ? 0.0 : std::log(2 * eps);  // Inf stays Inf
}

double ref_count(const RealMatrix& d, std::size_t i, double eps, std::uint64_t alg) {
  std::uint64_t c = 0;
  for (std::size_t j = 0; j < d.size(); ++j)
    if (j != i && !std::isnan(d[i][j]) && (alg == 0 ? d[i][j] < eps : d[i][j] <= eps)) ++c;
  return static_cast<double>(c);
}

// Second algorithm, written out from the full matrices: the k nearest of i
// in `joint` by (distance, index); each block's radius is the largest block
// distance among them (0 if none is defined); a pair counts when it lies
// inside the radius of every block where it has a distance, and has one.
std::vector<std::size_t> ref_nearest(const RealMatrix& joint, std::size_t i, std::uint64_t k) {
  std::vector<std::size_t> idx;
  for (std::size_t j = 0; j < joint.size(); ++j)
    if (j != i && !std::isnan(joint[i][j])) idx.push_back(j);
  if (idx.size() < k) throw std::runtime_error("k larger than valid neighbor count");
  std::stable_sort(idx.begin(), idx.end(),
                   [&](std::size_t a, std::size_t b) { return joint[i][a] < joint[i][b]; });
  idx.resize(k);
  return idx;
}

double ref_block_radius(const RealMatrix& d, std::size_t i, const std::vector<std::size_t>& nb) {
  double r = 0;
  for (auto j : nb)
    if (!std::isnan(d[i][j])) r = std::max(r, d[i][j]);
  return r;
}

double ref_count_blocks(const std::vector<const RealMatrix*>& ds, const std::vector<double>& rs,
                        std::size_t i) {
  std::uint64_t c = 0;
  for (std::size_t j = 0; j < ds[0]->size(); ++j) {
    if (j == i) continue;
    bool any = false, inside = true;
    for (std::size_t b = 0; b < ds.size(); ++b) {
      const double v = (*ds[b])[i][j];
      if (std::isnan(v)) continue;
      any = true;
      inside = inside && v <= rs[b];
    }
    c += any && inside;
  }
  return static_cast<double>(c);
}

double ref_base(double h, double base) {
  return std::fabs(base - kE) <= 1.5e-8 * base ? h : h / std::log(base);
}

IndexList cat(std::initializer_list<IndexList> parts) {
  IndexList out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

double ref_entropy(const std::vector<double>& x, std::uint64_t k, std::uint64_t alg, double base,
                   const Win& win = {}) {
  const std::size_t n = x.size();
  RealMatrix d(n, std::vector<double>(n, kNaN));
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(x[i])) continue;
    d[i][i] = 0;
    for (std::size_t j = i + 1; j < n; ++j)
      if (!std::isnan(x[j])) d[i][j] = d[j][i] = std::fabs(x[i] - x[j]);
  }
  mask(d, win);
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += ref_log(ref_radius(d, i, k));
  double h = s / n + ref_psi_n(n, win) - digamma(k);
  if (alg == 1) h += 1.0 / k;
  return ref_base(h, base);
}

double ref_je(const RealMatrix& m, const IndexList& cols, std::uint64_t k, std::uint64_t alg,
              double base, const Win& win = {}) {
  const RealMatrix d = ref_matrix(m, cols, true, win);
  const std::size_t n = d.size();
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += ref_log(ref_radius(d, i, k));
  double h = static_cast<double>(cols.size()) * s / n + ref_psi_n(n, win) - digamma(k);
  if (alg == 1) h += 1.0 / k;
  return ref_base(h, base);
}

double ref_mi(const RealMatrix& m, const IndexList& x, const IndexList& y, std::uint64_t k,
              std::uint64_t alg, double base, bool normalize, const Win& win = {}) {
  const RealMatrix dj = ref_matrix(m, cat({x, y}), false, win), dx = ref_matrix(m, x, false, win),
                   dy = ref_matrix(m, y, false, win);
  const std::size_t n = dj.size();
  double s = 0, t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double eps = ref_radius(dj, i, k);
    s += ref_log(eps);
    if (alg == 1) {
      const auto nb = ref_nearest(dj, i, k);
      t += digamma(ref_count_blocks({&dx}, {ref_block_radius(dx, i, nb)}, i)) +
           digamma(ref_count_blocks({&dy}, {ref_block_radius(dy, i, nb)}, i));
      continue;
    }
    const double nx = ref_count(dx, i, eps, alg), ny = ref_count(dy, i, eps, alg);
    t += alg == 0 ? digamma(nx + 1) + digamma(ny + 1) : digamma(nx) + digamma(ny);
  }
  double w = ref_psi_n(n, win) + digamma(k) - t / n;
  if (alg == 1) w -= 1.0 / k;
  const double est = w > 0 ? w : 0;
  if (normalize) {
    double e = static_cast<double>(x.size() + y.size()) * s / n + ref_psi_n(n, win) - digamma(k);
    if (alg == 1) e += 1.0 / k;
    return e > 0 ? est / e : kNaN;
  }
  return ref_base(est, base);
}

double ref_cmi(const RealMatrix& m, const IndexList& x, const IndexList& y, const IndexList& z,
               std::uint64_t k, std::uint64_t alg, double base, bool normalize,
               const Win& win = {}) {
  const RealMatrix df = ref_matrix(m, cat({z, x, y}), true, win),
                   dxz = ref_matrix(m, cat({z, x}), true, win),
                   dyz = ref_matrix(m, cat({z, y}), true, win), dz = ref_matrix(m, z, true, win),
                   dx = ref_matrix(m, x, true, win), dy = ref_matrix(m, y, true, win);
  const std::size_t n = df.size();
  double s = 0, t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double eps = ref_radius(df, i, k);
    s += ref_log(eps);
    if (alg == 1) {
      const auto nb = ref_nearest(df, i, k);
      const double rx = ref_block_radius(dx, i, nb), ry = ref_block_radius(dy, i, nb),
                   rz = ref_block_radius(dz, i, nb);
      const double a = ref_count_blocks({&dx, &dz}, {rx, rz}, i),
                   b = ref_count_blocks({&dy, &dz}, {ry, rz}, i),
                   c = ref_count_blocks({&dz}, {rz}, i);
      t += digamma(a) - 1 / a + digamma(b) - 1 / b - digamma(c);
      continue;
    }
    const double a = ref_count(dxz, i, eps, alg), b = ref_count(dyz, i, eps, alg),
                 c = ref_count(dz, i, eps, alg);
    t += alg == 0 ? digamma(a + 1) + digamma(b + 1) - digamma(c + 1)
                  : digamma(a) + digamma(b) - digamma(c);
  }
  double est = digamma(k) - t / n;
  if (alg == 1) est -= 2.0 / k;
  if (normalize) {
    double e = static_cast<double>(x.size() + y.size()) * s / n + ref_psi_n(n, win) - digamma(k);
    if (alg == 1) e += 1.0 / k;
    return e > 0 ? est / e : kNaN;
  }
  return ref_base(est, base);
}

// Same double (NaN matches NaN), or the same error message on both sides.
template <typename A, typename B>
void expect_same(A actual, B reference, const std::string& what) {
  std::string err_a, err_r;
  double a = 0, r = 0;
  try {
    a = actual();
  } catch (const std::exception& e) {
    err_a = e.what();
  }
  try {
    r = reference();
  } catch (const std::exception& e) {
    err_r = e.what();
  }
  EXPECT_EQ(err_a, err_r) << what;
  if (err_a.empty() && err_r.empty()) {
    if (std::isnan(r)) {
      EXPECT_TRUE(std::isnan(a)) << what;
    } else {
      EXPECT_EQ(a, r) << what;  // exact: bit for bit
    }
  }
}

// Columns with ties (values on a coarse grid) and scattered NaN; column 3
// is missing wherever column 0 is not, so some pairs share no variable.
RealMatrix tied_data(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> grid(0, 6);
  std::uniform_real_distribution<double> u(0, 1);
  RealMatrix m(4, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    m[0][i] = grid(gen) * 0.5;
    m[1][i] = m[0][i] + grid(gen) * 0.25;
    m[2][i] = u(gen);
    m[3][i] = grid(gen);
  }
  for (std::size_t i = 0; i < n; i += 5) m[0][i] = kNaN;
  for (std::size_t i = 2; i < n; i += 7) m[1][i] = kNaN;
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isnan(m[0][i])) m[3][i] = kNaN;
  return m;
}

std::string label(const char* f, std::uint64_t k, std::uint64_t alg, double base, bool norm) {
  return std::string(f) + " k=" + std::to_string(k) + " alg=" + std::to_string(alg) +
         " base=" + std::to_string(base) + " norm=" + std::to_string(norm);
}

}  // namespace

TEST(KsgEntropy, WorkedExample) {
  // Every radius of 1, 2, 3, 4 with k = 1 is 1: H = ln 2 + psi(4) - psi(1)
  // = ln 2 + 1 + 1/2 + 1/3 nats.
  const std::vector<double> x = {1, 2, 3, 4};
  const double h = std::log(2.0) + 11.0 / 6;
  EXPECT_NEAR(ksg::entropy(x, 1, 0, kE), h, 1e-14);
  EXPECT_NEAR(ksg::entropy(x, 1, 1, kE), h + 1, 1e-14);
  EXPECT_NEAR(ksg::entropy(x, 1, 7, kE), h, 1e-14);  // other alg values add nothing
  EXPECT_NEAR(ksg::entropy(x, 1, 0, 2), h / std::log(2.0), 1e-14);
  // Tied values have radius 0, which adds 0 instead of -Inf.
  EXPECT_TRUE(std::isfinite(ksg::entropy({1, 1, 5, 9}, 1, 0, kE)));
  EXPECT_TRUE(std::isnan(ksg::entropy({}, 3, 0, kE)));
}

TEST(KsgEntropy, SortedSearchMatchesTheDistanceMatrix) {
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<int> grid(-5, 5);
  std::normal_distribution<double> nd;
  std::vector<double> ties(60), smooth(60);
  for (auto& v : ties) v = grid(gen) * 0.1;
  for (auto& v : smooth) v = nd(gen);
  // Infinities: equal infinities have no distance, others an infinite one.
  const std::vector<double> inf = {1,
                                   std::numeric_limits<double>::infinity(),
                                   2,
                                   3,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   -0.0,
                                   0.0};
  // Mostly equal infinities: fewer than k values at a distance from them.
  const double pinf = std::numeric_limits<double>::infinity();
  const std::vector<double> crowded = {pinf, pinf, 2, pinf, -pinf, pinf, pinf, 1};
  for (const std::vector<double>* x :
       std::vector<const std::vector<double>*>{&ties, &smooth, &inf, &crowded})
    for (std::uint64_t k : {1u, 2u, 3u, 5u, 7u, 59u, 60u})
      for (std::uint64_t alg : {0u, 1u, 2u})
        expect_same([&] { return ksg::entropy(*x, k, alg, kE); },
                    [&] { return ref_entropy(*x, k, alg, kE); }, label("entropy", k, alg, kE, 0));
}

TEST(KsgEstimators, RowByRowEqualsTheMatrixComputation) {
  // With and without missing values: an observation missing a whole block
  // leaves that block's inclusive count at 0, so the complete copy is what
  // exercises the second algorithm's radii and its tie order.
  RealMatrix full = tied_data(45, 11);
  for (auto& col : full)
    for (auto& v : col)
      if (std::isnan(v)) v = 1.0;
  const IndexList c0 = {0}, c1 = {1}, c2 = {2}, c3 = {3};
  for (const RealMatrix& m : {tied_data(45, 11), full})
    for (std::uint64_t k : {1u, 3u, 40u})
      for (std::uint64_t alg : {0u, 1u, 2u})
        for (bool norm : {false, true}) {
          const double base = alg == 1 ? 2.0 : kE;
          const auto what = [&](const char* f) { return label(f, k, alg, base, norm); };
          if (!norm) {
            for (const IndexList& cols : {c0, IndexList{0, 1}, IndexList{1, 1, 2}, IndexList{0, 3}})
              expect_same([&] { return ksg::je(m, cols, k, alg, base, true); },
                          [&] { return ref_je(m, cols, k, alg, base); }, what("je"));
          }
          expect_same([&] { return ksg::mi(m, c0, c1, k, alg, base, false, norm); },
                      [&] { return ref_mi(m, c0, c1, k, alg, base, norm); }, what("mi"));
          expect_same(
              [&] {
                return ksg::mi(m, {0, 2}, {1, 0}, k, alg, base, false, norm);
              },
              [&] {
                return ref_mi(m, {0, 2}, {1, 0}, k, alg, base, norm);
              },
              what("mi2"));
          expect_same([&] { return ksg::mi(m, c0, c3, k, alg, base, false, norm); },
                      [&] { return ref_mi(m, c0, c3, k, alg, base, norm); }, what("mi03"));
          expect_same([&] { return ksg::cmi(m, c0, c1, c2, k, alg, base, true, norm); },
                      [&] { return ref_cmi(m, c0, c1, c2, k, alg, base, norm); }, what("cmi"));
          expect_same(
              [&] {
                return ksg::cmi(m, c1, c2, {0, 3}, k, alg, base, true, norm);
              },
              [&] {
                return ref_cmi(m, c1, c2, {0, 3}, k, alg, base, norm);
              },
              what("cmi2"));
        }
}

// Six columns for the indexed search: coarse grids (ties), smooth values,
// duplicated observations, and, when `rough`, +-Inf and NaN scattered over
// a few rows so that the scanned rows meet the indexed ones.
RealMatrix search_data(std::size_t n, unsigned seed, bool rough) {
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> grid(0, 4);
  std::normal_distribution<double> z(0, 1);
  RealMatrix m(6, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    m[0][i] = z(gen);
    m[1][i] = 0.7 * m[0][i] + 0.5 * z(gen);
    m[2][i] = grid(gen);
    m[3][i] = m[2][i] * 0.25 + grid(gen);
    m[4][i] = z(gen) * 1e3;
    m[5][i] = grid(gen) + m[1][i];
  }
  for (std::size_t i = 7; i < n; i += 11)
    for (auto& col : m) col[i] = col[i - 7];  // duplicated points
  if (rough) {
    const double inf = std::numeric_limits<double>::infinity();
    m[0][3] = inf;
    m[1][3] = -inf;
    m[4][20] = -inf;
    m[2][21] = inf;
    m[1][40] = kNaN;
    m[3][41] = kNaN;
    m[5][42] = kNaN;
    m[0][43] = m[1][43] = kNaN;
  }
  return m;
}

// The finite observations are answered through the indexes, by a scan of
// every pair, or with the counts of one condition read from its sorted
// runs, whichever costs less; the searches' tests run every way.
const ksg::SearchMode kSearchModes[] = {ksg::SearchMode::Indexes, ksg::SearchMode::Scan,
                                        ksg::SearchMode::Runs};
struct SearchModeGuard {
  explicit SearchModeGuard(ksg::SearchMode mode, ksg::SearchMode after = ksg::SearchMode::Cheaper)
      : after_(after) {
    ksg::setSearchMode(mode);
  }
  ~SearchModeGuard() { ksg::setSearchMode(after_); }
  ksg::SearchMode after_;
};
const char* mode_name(ksg::SearchMode mode) {
  return mode == ksg::SearchMode::Scan ? "scan" : mode == ksg::SearchMode::Runs ? "runs" : "indexes";
}

TEST(KsgEstimators, IndexedSearchEqualsTheMatrixComputation) {
  for (const auto mode : kSearchModes) {
    const SearchModeGuard guard(mode);
    SCOPED_TRACE(mode_name(mode));
    const std::vector<IndexList> sets = {{0},       {2},          {0, 1},
                                         {2, 3, 4}, {0, 1, 2, 5}, {1, 2, 3, 4, 5}};
    for (bool rough : {false, true}) {
      const RealMatrix m = search_data(180, rough ? 7 : 8, rough);
      for (std::uint64_t k : {1u, 3u, 10u})
        for (std::uint64_t alg : {0u, 1u, 2u}) {
          const auto what = [&](const char* f, std::size_t d) {
            return label(f, k, alg, kE, false) + " dims=" + std::to_string(d) +
                   (rough ? " rough" : "");
          };
          for (const auto& cols : sets)
            expect_same([&] { return ksg::je(m, cols, k, alg, kE, false, 2); },
                        [&] { return ref_je(m, cols, k, alg, kE); }, what("je", cols.size()));
          // Joint dimensions 2 to 6.
          const std::vector<std::pair<IndexList, IndexList>> pairs = {
              {{0}, {1}}, {{2}, {3}}, {{0, 2}, {5}}, {{1}, {2, 3, 4}}, {{0, 1, 4}, {2, 3, 5}}};
          for (const auto& pr : pairs)
            expect_same(
                [&] { return ksg::mi(m, pr.first, pr.second, k, alg, kE, false, false, 2); },
                [&] { return ref_mi(m, pr.first, pr.second, k, alg, kE, false); },
                what("mi", pr.first.size() + pr.second.size()));
          const std::vector<std::vector<IndexList>> triples = {
              {{0}, {1}, {2}},       {{0}, {1}, {2, 3}},    {{4}, {5}, {0, 1, 2}},
              {{0, 1}, {2}, {3, 4, 5}}, {{0, 1}, {3, 4}, {2}}, {{2, 0}, {2}, {2}}};
          for (const auto& tr : triples)
            expect_same(
                [&] { return ksg::cmi(m, tr[0], tr[1], tr[2], k, alg, kE, false, false, 2); },
                [&] { return ref_cmi(m, tr[0], tr[1], tr[2], k, alg, kE, false); },
                what("cmi", tr[0].size() + tr[1].size() + tr[2].size()));
        }
    }
  }
}

TEST(KsgEstimators, ScanAndRunsEqualTheIndexedSearchOnLongSeries) {
  // Autocorrelated series with ties and duplicated points, long enough for
  // deep trees: the scan of every pair and the sorted runs of one condition
  // must give the indexed search's doubles for every estimator, both count
  // rules, large k and windows.
  RealMatrix m = search_data(1200, 31, false);
  for (auto& col : m)
    for (std::size_t i = 1; i < col.size(); ++i) col[i] += 0.8 * col[i - 1];
  const std::vector<std::vector<IndexList>> triples = {
      {{0}, {1}, {2}},          {{0}, {1}, {2, 3, 4}}, {{5}, {0, 1}, {2, 3, 4}},
      {{0}, {4}, {1, 2, 3, 5}}, {{0, 1}, {3, 4}, {5}}, {{5}, {0, 1, 2}, {4}}};
  auto both = [&](const auto& f, const std::string& what) {
    double v[3];
    for (int s = 0; s < 3; ++s) {
      const SearchModeGuard guard(kSearchModes[s]);
      v[s] = f();
    }
    EXPECT_EQ(v[0], v[1]) << what << " scan";
    EXPECT_EQ(v[0], v[2]) << what << " runs";
  };
  for (std::uint64_t k : {3u, 30u})
    for (std::uint64_t alg : {0u, 2u})
      for (std::uint64_t theiler : {0u, 5u}) {
        const std::string what =
            label("scan", k, alg, kE, false) + " theiler=" + std::to_string(theiler);
        for (const auto& tr : triples) {
          both(
              [&] {
                return ksg::cmi(m, tr[0], tr[1], tr[2], k, alg, kE, false, false, 2, theiler);
              },
              what + " cmi");
          IndexList joint(tr[0]);
          joint.insert(joint.end(), tr[2].begin(), tr[2].end());
          both([&] { return ksg::mi(m, joint, tr[1], k, alg, kE, false, false, 2, theiler); },
               what + " mi");
          both([&] { return ksg::je(m, joint, k, alg, kE, false, 2, theiler); }, what + " je");
        }
      }
}

TEST(KsgEstimators, ScanSelectionEqualsTheScanHeap) {
  // The scan takes each row's k-th smallest distance through a heap of the
  // k smallest or by selection; both, and the indexed search, must give
  // the same doubles: smooth and tied columns (the gridded ones), one to
  // three conditions, k from the heap's range to nearly every other
  // observation, with and without a window.
  RealMatrix m = search_data(1100, 41, false);
  for (auto& col : m)
    for (std::size_t i = 1; i < col.size(); ++i) col[i] += 0.5 * col[i - 1];
  const RealMatrix grid = search_data(1100, 42, false);
  m.push_back(grid[2]);  // 6: integers 0 to 4, many ties
  m.push_back(grid[3]);  // 7: a quarter grid
  struct Case {
    IndexList x, y, z;
    std::uint64_t k, theiler;
  };
  const Case cases[] = {{{0}, {1}, {2}, 20, 0},        {{0}, {1}, {2}, 300, 0},
                        {{6}, {7}, {2}, 150, 0},       {{6}, {7}, {3}, 1099, 0},
                        {{0}, {5}, {2, 3, 4}, 64, 0},  {{0}, {1}, {6}, 200, 10},
                        {{6}, {1}, {7}, 1000, 30},     {{0, 1}, {4}, {6, 7}, 40, 3}};
  const ksg::RowSelection ways[] = {ksg::RowSelection::Heap, ksg::RowSelection::Select};
  for (const Case& c : cases)
    for (std::uint64_t alg : {0u, 2u}) {
      const std::string what = label("cmi", c.k, alg, kE, false) +
                               " theiler=" + std::to_string(c.theiler) +
                               " x=" + std::to_string(c.x[0]) + " z=" + std::to_string(c.z.size());
      double v[3];
      std::string err[3];
      for (int w = 0; w < 3; ++w) {
        const SearchModeGuard guard(w < 2 ? ksg::SearchMode::Scan : ksg::SearchMode::Indexes);
        ksg::setRowSelection(w < 2 ? ways[w] : ksg::RowSelection::Cheaper);
        try {
          v[w] = ksg::cmi(m, c.x, c.y, c.z, c.k, alg, kE, false, false, 2, c.theiler);
        } catch (const std::exception& e) {
          err[w] = e.what();
        }
        ksg::setRowSelection(ksg::RowSelection::Cheaper);
      }
      EXPECT_EQ(err[0], err[1]) << what;
      EXPECT_EQ(err[0], err[2]) << what;
      if (err[0].empty()) {
        EXPECT_EQ(v[0], v[1]) << what << " select";
        EXPECT_EQ(v[0], v[2]) << what << " indexes";
      }
    }
}

TEST(KsgEstimators, PairSearchEqualsTheMatrixComputationOnLongSeries) {
  // Two finite single series long enough for the radix sorts and many
  // strips: smooth, gridded with ties, and duplicated points; the small k
  // take the fixed k smallest, k = 7 the heap. The second algorithm takes
  // its block radii from the points within the joint radius, where the
  // gridded pair has many ties at the k-th distance that only the
  // observation numbers order; with and without a window.
  RealMatrix m = search_data(600, 9, false);
  // 6, 7: dependent integers on a grid of about 31 x 31 cells, most
  // holding one point or none, so that the points at the k-th distance
  // differ in their block distances.
  std::mt19937_64 gen(10);
  std::uniform_int_distribution<int> cell(0, 30), step(0, 12);
  m.emplace_back(600);
  m.emplace_back(600);
  for (std::size_t i = 0; i < 600; ++i) {
    m[6][i] = cell(gen);
    m[7][i] = m[6][i] + step(gen);
  }
  for (const auto& pr :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {2, 3}, {4, 5}, {6, 7}})
    for (std::uint64_t k : {1u, 3u, 7u})
      for (std::uint64_t alg : {0u, 1u, 2u})
        for (std::uint64_t w : {0u, 4u}) {
          if (w > 0 && k != 3) continue;
          const Win win{w, {}};
          expect_same(
              [&] { return ksg::mi(m, {pr.first}, {pr.second}, k, alg, kE, false, false, 2, w); },
              [&] { return ref_mi(m, {pr.first}, {pr.second}, k, alg, kE, false, win); },
              label("mi", k, alg, kE, false) + " long pair " + std::to_string(pr.first) +
                  " theiler=" + std::to_string(w));
        }
}

TEST(KsgEstimators, ThreadCountNeverChangesTheResult) {
  const RealMatrix m = search_data(1500, 3, true);
  for (std::uint64_t alg : {0u, 1u}) {
    const double one = ksg::cmi(m, {0}, {1}, {2, 3}, 3, alg, kE, false, false, 1);
    for (std::uint64_t threads : {2u, 3u})
      EXPECT_EQ(ksg::cmi(m, {0}, {1}, {2, 3}, 3, alg, kE, false, false, threads), one);
    EXPECT_EQ(ksg::mi(m, {0}, {5}, 3, alg, kE, false, false, 2),
              ksg::mi(m, {0}, {5}, 3, alg, kE, false, false, 1));
  }
}

TEST(KsgEstimators, TransferEntropyIsCmiOfTheLaggedColumns) {
  const RealMatrix m = tied_data(40, 5);
  // Target column 1, source column 2, p = 2, q = 1, all lags: aligned rows
  // t = 2..39, columns y_t | x_{t-1} | y_{t-1}, y_{t-2}.
  RealMatrix lagged(4, std::vector<double>(38));
  for (std::size_t r = 0; r < 38; ++r) {
    lagged[0][r] = m[1][r + 2];
    lagged[1][r] = m[2][r + 1];
    lagged[2][r] = m[1][r + 1];
    lagged[3][r] = m[1][r];
  }
  for (std::uint64_t alg : {0u, 1u})
    for (bool norm : {false, true})
      expect_same(
          [&] {
            return lumora::transferentropy::transferEntropy(m, {1, 1}, {2}, 2, 1, 3, alg, 2.0,
                                                            false, norm, false);
          },
          [&] {
            return ref_cmi(lagged, {0}, {1}, {2, 3}, 3, alg, 2.0, norm);
          },
          label("te", 3, alg, 2.0, norm));
  // single_lag: only y_{t-2} and x_{t-1}.
  expect_same(
      [&] {
        return lumora::transferentropy::transferEntropy(m, {1}, {2}, 2, 1, 3, 0, kE, false, false,
                                                        true);
      },
      [&] { return ref_cmi(lagged, {0}, {1}, {3}, 3, 0, kE, false); }, "te single");
}

TEST(KsgEstimators, TransferEntropyLengthAndLagRules) {
  namespace te = lumora::transferentropy;
  const RealMatrix m = tied_data(10, 3);
  // N = 10, L = 1: k = 3 leaves 9 aligned steps, k = 8 is too many.
  EXPECT_TRUE(std::isfinite(te::transferEntropy(m, {1}, {2}, 1, 1, 3, 0, kE, false, false, false)));
  EXPECT_TRUE(std::isnan(te::transferEntropy(m, {1}, {2}, 1, 1, 8, 0, kE, false, false, false)));
  EXPECT_EQ(te::transferEntropy(m, {1}, {2}, 0, 1, 3, 0, kE, false, false, false), 0.0);
  EXPECT_TRUE(std::isnan(te::transferEntropy(m, {1}, {2}, 0, 9, 3, 0, kE, false, false, false)));
  EXPECT_TRUE(std::isnan(te::transferEntropy(m, {}, {2}, 1, 1, 3, 0, kE, false, false, false)));
  EXPECT_TRUE(std::isnan(te::transferEntropy(m, {1}, {9}, 1, 1, 3, 0, kE, false, false, false)));
  EXPECT_TRUE(std::isnan(te::transferEntropy({}, {0}, {0}, 1, 1, 3, 0, kE, false, false, false)));
  EXPECT_THROW(te::transferEntropy(m, {1}, {2}, 1, 1, 0, 0, kE, false, false, false),
               std::invalid_argument);
}

// Steps 0, 2, 3, 6, ...: rows kept from a longer series, gaps of 1 to 3.
std::vector<std::uint64_t> gappy_steps(std::size_t n) {
  std::vector<std::uint64_t> steps(n);
  for (std::size_t i = 1; i < n; ++i) steps[i] = steps[i - 1] + 1 + (i * 7) % 3;
  return steps;
}

TEST(KsgEstimators, TheilerWindowEqualsTheMaskedMatrixComputation) {
  for (const auto mode : kSearchModes) {
    const SearchModeGuard guard(mode);
    SCOPED_TRACE(mode_name(mode));
    // Every search path with a window: sorted values, strips and k-d trees,
    // scanned rows (rough, tied_data), both algorithms' counts, the pair
    // search with its fixed k smallest (k <= 5) and its heap, and steps with
    // gaps. Widths from 1 to one that leaves few rows outside.
    const RealMatrix smooth = search_data(150, 4, false), rough = search_data(150, 5, true);
    const RealMatrix tied = tied_data(45, 12);
    const std::vector<IndexList> sets = {{0}, {2}, {0, 1}, {2, 3, 4}};
    for (const RealMatrix* m : {&smooth, &rough, &tied})
      for (const Win& win : {Win{1, {}}, Win{4, {}}, Win{9, gappy_steps(m->front().size())}})
        for (std::uint64_t k : {1u, 4u, 7u})
          for (std::uint64_t alg : {0u, 1u, 2u}) {
            const auto what = [&](const char* f, std::size_t d) {
              return label(f, k, alg, kE, false) + " dims=" + std::to_string(d) +
                     " w=" + std::to_string(win.w) + (win.steps.empty() ? "" : " steps") +
                     " n=" + std::to_string(m->front().size());
            };
            const std::size_t cols = m->size();
            const bool norm = k == 4;  // the normalised forms divide by a windowed entropy
            for (const auto& c : sets) {
              if (c.back() >= cols) continue;
              expect_same([&] { return ksg::je(*m, c, k, alg, kE, false, 2, win.w, win.steps); },
                          [&] { return ref_je(*m, c, k, alg, kE, win); }, what("je", c.size()));
            }
            expect_same([&] { return ksg::entropy((*m)[0], k, alg, kE, win.w, win.steps); },
                        [&] { return ref_entropy((*m)[0], k, alg, kE, win); }, what("entropy", 1));
            for (const auto& pr : std::vector<std::pair<IndexList, IndexList>>{
                     {{0}, {1}}, {{2}, {3}}, {{0, 2}, {1}}, {{1}, {2, 3}}})
              expect_same(
                  [&] {
                    return ksg::mi(*m, pr.first, pr.second, k, alg, kE, false, norm, 2, win.w,
                                   win.steps);
                  },
                  [&] { return ref_mi(*m, pr.first, pr.second, k, alg, kE, norm, win); },
                  what("mi", pr.first.size() + pr.second.size()));
            for (const auto& tr :
                 std::vector<std::vector<IndexList>>{{{0}, {1}, {2}}, {{1}, {2}, {0, 3}}})
              expect_same(
                  [&] {
                    return ksg::cmi(*m, tr[0], tr[1], tr[2], k, alg, kE, false, norm, 2, win.w,
                                    win.steps);
                  },
                  [&] { return ref_cmi(*m, tr[0], tr[1], tr[2], k, alg, kE, norm, win); },
                  what("cmi", 3));
          }
    // The pair search on a long smooth series, and an entropy with infinities.
    const RealMatrix longer = search_data(700, 6, false);
    for (std::uint64_t k : {1u, 3u, 6u})
      expect_same([&] { return ksg::mi(longer, {0}, {1}, k, 0, kE, false, false, 2, 25); },
                  [&] {
                    return ref_mi(longer, {0}, {1}, k, 0, kE, false, Win{25, {}});
                  },
                  label("mi long", k, 0, kE, false));
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> infs = {1, inf, 2, 3, inf, -inf, 0.5, inf, 4, -inf, 2.5};
    for (std::uint64_t w : {1u, 2u, 3u})
      for (std::uint64_t k : {1u, 2u, 4u})
        expect_same([&] { return ksg::entropy(infs, k, 0, kE, w); },
                    [&] {
                      return ref_entropy(infs, k, 0, kE, Win{w, {}});
                    },
                    label("entropy inf", k, 0, kE, false) + " w=" + std::to_string(w));
  }
}

TEST(KsgEstimators, TheilerWindowInTransferEntropyCountsAlignedSteps) {
  // Aligned row r is step r + 2; the window compares rows of the lagged
  // matrix, whatever the lag.
  const RealMatrix m = search_data(60, 13, false);
  RealMatrix lagged(4, std::vector<double>(58));
  for (std::size_t r = 0; r < 58; ++r) {
    lagged[0][r] = m[1][r + 2];
    lagged[1][r] = m[0][r + 1];
    lagged[2][r] = m[1][r + 1];
    lagged[3][r] = m[1][r];
  }
  for (std::uint64_t alg : {0u, 1u})
    expect_same(
        [&] {
          return lumora::transferentropy::transferEntropy(m, {1}, {0}, 2, 1, 3, alg, kE, false,
                                                          false, false, 2, 5);
        },
        [&] {
          return ref_cmi(lagged, {0}, {1}, {2, 3}, 3, alg, kE, false, Win{5, {}});
        },
        label("te window", 3, alg, kE, false));
}

TEST(KsgEstimators, TheilerWindowIsThreadInvariantAndChecked) {
  const RealMatrix m = search_data(1200, 3, true);
  for (std::uint64_t alg : {0u, 1u}) {
    const double one = ksg::cmi(m, {0}, {1}, {2, 3}, 3, alg, kE, false, false, 1, 10);
    EXPECT_EQ(ksg::cmi(m, {0}, {1}, {2, 3}, 3, alg, kE, false, false, 3, 10), one);
    EXPECT_EQ(ksg::mi(m, {0}, {5}, 3, alg, kE, false, false, 2, 10),
              ksg::mi(m, {0}, {5}, 3, alg, kE, false, false, 1, 10));
  }
  auto message = [](auto f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  // Nine rows: a window of 3 leaves the middle row 9 - 1 - 6 = 2 others.
  const RealMatrix nine = {{1, 5, 2, 8, 3, 7, 4, 6, 9}, {2, 1, 4, 3, 6, 5, 8, 7, 9}};
  const std::string few = "k larger than valid neighbor count";
  EXPECT_EQ(message([&] { ksg::mi(nine, {0}, {1}, 2, 0, kE, false, false, 1, 3); }), "");
  EXPECT_EQ(message([&] { ksg::mi(nine, {0}, {1}, 3, 0, kE, false, false, 1, 3); }), few);
  EXPECT_EQ(message([&] { ksg::entropy(nine[0], 3, 0, kE, 3); }), few);
  EXPECT_EQ(message([&] { ksg::je(nine, {0, 1}, 3, 1, kE, false, 1, 3); }), few);
  EXPECT_EQ(message([&] { ksg::mi(nine, {0}, {1}, 3, 1, kE, false, false, 1, 3); }), few);
  // Steps must match the rows and increase.
  EXPECT_EQ(message([&] {
              ksg::mi(nine, {0}, {1}, 1, 0, kE, false, false, 1, 1, {0, 1});
            }),
            "steps must give one step per observation");
  EXPECT_EQ(message([&] {
              ksg::je(nine, {0}, 1, 0, kE, false, 1, 1, {0, 1, 2, 2, 4, 5, 6, 7, 8});
            }),
            "steps must be increasing");
}

TEST(KsgEstimators, FixedPartEqualsTheConditionalMutualInformation) {
  for (const auto mode : kSearchModes) {
    const SearchModeGuard guard(mode);
    SCOPED_TRACE(mode_name(mode));
    // Y comes from another matrix (here columns reordered or taken from
    // elsewhere, as a surrogate or knockoff copy would be); each estimate of
    // the shared form must be cmi on target, conds and Y side by side. Data
    // with ties, duplicated points, infinities and NaN in the fixed spaces
    // and in Y, repeated variables, windows with and without steps.
    struct Case {
      const char* name;
      RealMatrix mat;
      IndexList target, conds;
    };
    const RealMatrix rough = search_data(160, 12, true), tied = tied_data(140, 3);
    const std::vector<Case> cases = {
        {"smooth 1+1", search_data(160, 11, false), {0}, {2}},
        {"smooth 2+1", search_data(160, 11, false), {0, 1}, {2}},
        {"rough 1+2", rough, {1}, {2, 3}},
        {"rough 2+1, shared column", rough, {0, 4}, {4}},
        {"tied, NaN", tied, {1}, {0}},
        {"tied, no shared pair", tied, {2}, {3}},
    };
    for (const auto& c : cases) {
      const std::size_t n = c.mat.front().size();
      // Y: a column of the data reversed (rows moved, values kept) and a
      // column of another data set with its own NaN and infinity.
      RealMatrix ys(2, std::vector<double>(n));
      const RealMatrix other = search_data(n, 21, true);
      for (std::size_t i = 0; i < n; ++i) {
        ys[0][i] = c.mat[c.mat.size() - 1][n - 1 - i];
        ys[1][i] = other[1][i];
      }
      const std::vector<IndexList> interacts = {{0}, {1}, {1, 0, 1}};
      const auto steps = gappy_steps(n);
      for (std::uint64_t k : {1u, 3u, 7u})
        for (std::uint64_t alg : {0u, 2u})
          for (std::uint64_t theiler : {0u, 3u})
            for (bool with_steps : {false, true}) {
              if (with_steps && theiler == 0) continue;  // steps only place a window
              const std::vector<std::uint64_t> st =
                  with_steps ? steps : std::vector<std::uint64_t>{};
              std::unique_ptr<ksg::CmiFixedPart> fixed;
              std::string err;
              try {
                fixed = std::make_unique<ksg::CmiFixedPart>(c.mat, c.target, c.conds, k, alg,
                                                            theiler, st);
              } catch (const std::exception& e) {
                err = e.what();
              }
              for (const auto& y : interacts)
                for (bool norm : {false, true}) {
                  RealMatrix joined(c.mat);
                  IndexList yi;
                  for (const auto v : y) yi.push_back(c.mat.size() + v);
                  joined.insert(joined.end(), ys.begin(), ys.end());
                  const auto what = label(c.name, k, alg, 2.0, norm) +
                                    " theiler=" + std::to_string(theiler) +
                                    (with_steps ? " steps" : "") + " y=" + std::to_string(y.size());
                  expect_same(
                      [&] {
                        if (!fixed) throw std::runtime_error(err);
                        return fixed->cmi(ys, y, 2.0, norm);
                      },
                      [&] {
                        // through the indexes, whatever way the shared form took
                        const SearchModeGuard indexes(ksg::SearchMode::Indexes, mode);
                        return ksg::cmi(joined, c.target, yi, c.conds, k, alg, 2.0, false, norm, 1,
                                        theiler, st);
                      },
                      what);
                }
            }
    }
    // The second algorithm has no shared form; Y must fit the rows.
    const RealMatrix m = search_data(50, 1, false);
    EXPECT_THROW(ksg::CmiFixedPart(m, {0}, {1}, 3, 1), std::invalid_argument);
    const ksg::CmiFixedPart fixed(m, {0}, {1}, 3, 0);
    EXPECT_THROW(fixed.cmi({std::vector<double>(49)}, {0}, kE, false), std::invalid_argument);
    EXPECT_THROW(fixed.cmi({m[2]}, {1}, kE, false), std::out_of_range);
  }
}

TEST(KsgEstimators, ContractErrors) {
  const RealMatrix m = {{1, 2, 3, 4}, {2, 1, 4, 3}};
  auto message = [](auto f) -> std::string {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message([&] { ksg::entropy({1, 2, 3}, 0, 0, kE); }), "k must be at least 1");
  EXPECT_EQ(message([&] { ksg::je(m, {0}, 0, 0, kE, false); }), "k must be at least 1");
  EXPECT_EQ(message([&] { ksg::je(m, {}, 1, 0, kE, false); }), "columns cannot be empty");
  EXPECT_EQ(message([&] { ksg::mi(m, {}, {1}, 1, 0, kE, false, false); }),
            "target cannot be empty");
  EXPECT_EQ(message([&] { ksg::mi(m, {0}, {}, 1, 0, kE, false, false); }),
            "interact cannot be empty");
  EXPECT_EQ(message([&] { ksg::cmi(m, {0}, {1}, {}, 1, 0, kE, false, false); }),
            "conds cannot be empty");
  EXPECT_EQ(message([&] { ksg::je(m, {2}, 1, 0, kE, false); }), "columns index out of range");
  EXPECT_EQ(message([&] {
              ksg::je({{1, 2}, {1}}, {0, 1}, 1, 0, kE, false);
            }),
            "variables differ in length");
  // k = N - 1 works, k = N does not; a missing value fails the entropy.
  EXPECT_EQ(message([&] { ksg::je(m, {0, 1}, 3, 0, kE, false); }), "");
  EXPECT_EQ(message([&] {
              ksg::je(m, {0, 1}, 4, 0, kE, false);
            }),
            "k larger than valid neighbor count");
  EXPECT_EQ(message([&] {
              ksg::entropy({1, kNaN, 3}, 1, 0, kE);
            }),
            "k larger than valid neighbor count");
  // An observation missing in every variable of the radius space has no
  // neighbour; one missing only some variables takes part.
  const RealMatrix gap = {{1, kNaN, 3, 4}, {2, kNaN, 4, 3}};
  EXPECT_EQ(message([&] { ksg::mi(gap, {0}, {1}, 1, 0, kE, false, false); }),
            "k larger than valid neighbor count");
  const RealMatrix part = {{1, kNaN, 3, 4}, {2, 5, 4, 3}};
  EXPECT_EQ(message([&] { ksg::mi(part, {0}, {1}, 1, 0, kE, false, false); }), "");
}

TEST(KsgEstimators, SubsetCopiesInOrder) {
  const RealMatrix m = {{1, 2}, {3, 4}, {5, 6}};
  EXPECT_EQ(ksg::subset(m, {2, 0, 2}), (RealMatrix{{5, 6}, {1, 2}, {5, 6}}));
}

TEST(KsgLocal, TermsAverageToTheEstimates) {
  std::mt19937_64 gen(17);
  std::normal_distribution<double> norm(0.0, 1.0);
  const std::size_t n = 200;
  RealMatrix m(3, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    m[0][i] = norm(gen);
    m[1][i] = 0.8 * m[0][i] + 0.6 * norm(gen);
    m[2][i] = norm(gen);
  }
  auto mean = [](const std::vector<double>& v) {
    double s = 0.0;
    for (const double x : v) s += x;
    return s / static_cast<double>(v.size());
  };
  for (std::uint64_t alg = 0; alg < 3; ++alg) {
    EXPECT_NEAR(mean(ksg::jeLocal(m, {0, 2}, 3, alg, 2.0, 1)),
                ksg::je(m, {0, 2}, 3, alg, 2.0, false), 1e-12);
    EXPECT_NEAR(mean(ksg::miLocal(m, {1}, {0}, 3, alg, 2.0, 2)),
                ksg::mi(m, {1}, {0}, 3, alg, 2.0, false, false), 1e-12);
    EXPECT_NEAR(mean(ksg::cmiLocal(m, {1}, {0}, {2}, 3, alg, std::exp(1.0), 1)),
                ksg::cmi(m, {1}, {0}, {2}, 3, alg, std::exp(1.0), false, false), 1e-12);
  }
  EXPECT_THROW(ksg::miLocal(m, {1}, {0}, 0, 0, 2.0, 1), std::invalid_argument);
}
