// Natural breaks by divide and conquer against the quadratic programme they
// replaced: the same breaks, ties included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "discretize.h"

namespace reference {

// Offsets are taken from the first value before averaging, so for data far from zero the sum stays
// small: 1e9 + 1 and 1e9 + 3 give offsets 0 and 2, mean 1, result -1 and 1. The input must not be
// empty, since front() is read.
std::vector<double> centred(const std::vector<double>& s) {
  std::vector<double> c(s.size());
  double acc = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    c[i] = s[i] - s.front();
    acc += c[i];
  }
  const double mean_offset = acc / static_cast<double>(s.size());
  for (auto& v : c) v -= mean_offset;
  return c;
}

// Both tables are indexed [j * rows + l]: total holds the least within-class sum of squares for
// the l smallest values in j classes, limit the 1-based position where the last of those classes
// starts. The n - 1 breaks are then read back from the top class down.
std::vector<double> jenksBreaks(std::vector<double> data, std::uint64_t n) {
  std::sort(data.begin(), data.end());
  if (n <= 1) return {};
  const std::size_t m = data.size(), rows = m + 1, cols = static_cast<std::size_t>(n) + 1;
  const std::vector<double> c = centred(data);
  std::vector<std::uint64_t> limit(rows * cols, 0);
  std::vector<double> total(rows * cols, std::numeric_limits<double>::infinity());
  for (std::size_t j = 1; j < cols; ++j) {
    limit[j * rows + 1] = 1;
    total[j * rows + 1] = 0.0;
  }
  std::vector<double> ssd(rows, 0.0);
  for (std::size_t l = 2; l <= m; ++l) {
    double sum = 0.0, sq = 0.0, w = 0.0;
    // Growing the class downwards from l lets one pass give ssd[lo], the spread of values lo to l,
    // from running sums. For centred values -1 and 1: sq 2, sum 0, spread 2.
    for (std::size_t lo = l; lo >= 1; --lo) {
      const double val = c[lo - 1];
      sum += val;
      sq += val * val;
      w += 1.0;
      ssd[lo] = sq - sum * sum / w;
    }
    for (std::size_t j = 2; j < cols; ++j) {
      const double* prev = &total[(j - 1) * rows];
      double best = total[j * rows + l];
      std::uint64_t arg = limit[j * rows + l];
      for (std::size_t lo = l; lo >= 2; --lo) {
        const double t = ssd[lo] + prev[lo - 1];
        // With <= a tie goes to the smaller lo, met later in the loop, so the last class starts as
        // early as possible. A strict < would change the breaks of tied data.
        if (t <= best) {
          best = t;
          arg = lo;
        }
      }
      total[j * rows + l] = best;
      limit[j * rows + l] = arg;
    }
    // The one-class row can be filled last because the loop above reads it only at positions below
    // l.
    limit[rows + l] = 1;
    total[rows + l] = ssd[1];
  }
  std::vector<double> breaks(cols - 2);
  std::size_t k = m;
  for (std::size_t j = cols - 1; j >= 2; --j) {
    const std::uint64_t p = limit[j * rows + k];
    // A break is the largest value of the class below, at 0-based index p - 2. Where no class lies
    // below, the top break falls back to the maximum and the others to the minimum.
    breaks[j - 2] = p >= 2 ? data[p - 2] : (j == cols - 1 ? data[m - 1] : data[0]);
    k = p >= 1 ? static_cast<std::size_t>(p - 1) : 0;
  }
  return breaks;
}

}  // namespace reference

TEST(JenksReference, SameBreaksAsTheQuadraticProgramme) {
  std::mt19937_64 rng(17);
  std::normal_distribution<double> norm;
  // Data kinds: continuous; whole numbers with many repeats (exact ties
  // between partitions, decided by the programme's rounding); decimals;
  // shifted far from zero; a handful of distinct values (classes of equal
  // values tie at every split).
  auto draw = [&](int kind, std::size_t m) {
    std::uniform_int_distribution<int> small(1, 1 + static_cast<int>(rng() % 30));
    std::uniform_int_distribution<int> few(1, 3);
    std::vector<double> x(m);
    for (auto& v : x) {
      switch (kind) {
        case 0:
          v = norm(rng);
          break;
        case 1:
          v = small(rng);
          break;
        case 2:
          v = 0.1 * small(rng);
          break;
        case 3:
          v = 1e6 + norm(rng);
          break;
        case 4:
          v = 1e9 + small(rng);
          break;
        default:
          v = few(rng);
          break;
      }
    }
    return x;
  };
  for (int kind = 0; kind < 6; ++kind) {
    for (int trial = 0; trial < 25; ++trial) {
      const std::size_t m = 1 + rng() % (trial < 20 ? 120 : 900);
      const std::uint64_t k = 2 + rng() % 7;
      const auto x = draw(kind, m);
      EXPECT_EQ(lumora::discretize::jenksBreaks(x, k), reference::jenksBreaks(x, k))
          << "kind " << kind << " m " << m << " k " << k;
    }
  }
}

TEST(JenksReference, ConstantDataAndMoreClassesThanValues) {
  for (std::size_t m : {1u, 2u, 5u, 300u}) {
    const std::vector<double> same(m, 4.25);
    for (std::uint64_t k : {2u, 5u, 9u})
      EXPECT_EQ(lumora::discretize::jenksBreaks(same, k), reference::jenksBreaks(same, k));
  }
  const std::vector<double> three = {3, 1, 2};
  // Sorted 1, 2, 3 in six classes: the walk back gives 2, then 1, then the minimum for the
  // remaining breaks, so 1, 1, 1, 1, 2.
  EXPECT_EQ(lumora::discretize::jenksBreaks(three, 6), reference::jenksBreaks(three, 6));
}

TEST(JenksReference, InfiniteValuesKeepTheProgrammesBreaks) {
  const double inf = std::numeric_limits<double>::infinity();
  // Centring on -inf turns the values into NaN, so no comparison with best succeeds and limit
  // stays 0 at the full length. The breaks come from the fallbacks: for k = 3, -inf and inf.
  const std::vector<double> x = {1, 2, 3, inf, 10, 11, -inf, 12};
  for (std::uint64_t k : {2u, 3u, 4u})
    EXPECT_EQ(lumora::discretize::jenksBreaks(x, k), reference::jenksBreaks(x, k));
}
