// The tiled, threaded distance matrix against the row-by-row form it
// replaced: equal to the last bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "distance.h"

using lumora::RealMatrix;
namespace ds = lumora::distance;

namespace reference {

// Computes the upper triangle one pair at a time and mirrors it. It shares the table, the
// completeness flags and the pair kernel with the library, so a mismatch points to the tiling, the
// threading or the lane code rather than to the metric itself.
RealMatrix distance(const RealMatrix& mat, const std::string& method, bool na_rm, bool na_rescale,
                    bool byrow) {
  if (mat.empty()) return {};
  const ds::Metric metric = ds::parseMethod(method);
  std::size_t n = 0, m = 0;
  const auto table = ds::observationTable(mat, byrow, n, m);
  const auto complete = ds::completeObservations(table, n, m);
  RealMatrix out(n, std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()));
  // The tag carries the metric as a compile-time constant, which tableDistance needs as its
  // template argument.
  ds::withMetric(metric, [&](auto tag) {
    std::size_t usable = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // The diagonal is set without measuring, so an observation with missing coordinates is still
      // at distance 0 from itself.
      out[i][i] = 0.0;
      for (std::size_t j = i + 1; j < n; ++j)
        out[i][j] = ds::tableDistance<decltype(tag)::value>(table, complete, i, j, m, na_rm,
                                                            na_rescale, usable);
    }
  });
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) out[j][i] = out[i][j];
  return out;
}

}  // namespace reference

namespace {

// Bitwise equality, so that NaN equals NaN.
bool sameBits(double a, double b) {
  // Comparing bytes is stricter than ==: it also tells 0.0 from -0.0, and one NaN pattern from
  // another.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameMatrix(const RealMatrix& a, const RealMatrix& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (std::size_t j = 0; j < a[i].size(); ++j)
      if (!sameBits(a[i][j], b[i][j])) return false;
  }
  return true;
}

}  // namespace

TEST(DistanceMatrixReference, TilesAndThreadsGiveTheRowByRowValues) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> norm;
  std::uniform_real_distribution<double> unif;
  const double inf = std::numeric_limits<double>::infinity();
  // sizes around the lane and tile widths; a share of NaN and infinite values
  struct Case {
    std::size_t n, m;
    double missing;
  };
  // 64 and 65 observations differ by a single row, and n = 1 leaves only the diagonal.
  const Case cases[] = {{1, 3, 0.0},   {7, 1, 0.0},    {9, 10, 0.1},  {64, 5, 0.0},
                        {65, 2, 0.05}, {130, 7, 0.02}, {200, 12, 0.0}};
  for (const auto& c : cases) {
    RealMatrix obs(c.n, std::vector<double>(c.m));
    for (auto& row : obs)
      for (auto& v : row) {
        // One draw decides the kind of value: with missing = 0.1, u below 0.1 gives NaN, from 0.1
        // up to 0.12 infinity, and the rest a normal value. With missing = 0 neither special
        // branch can be taken.
        const double u = unif(rng);
        v = u < c.missing ? std::nan("") : u < 1.2 * c.missing ? inf : norm(rng) * 10;
      }
    // the same data as variables (byrow false)
    RealMatrix vars(c.m, std::vector<double>(c.n));
    for (std::size_t i = 0; i < c.n; ++i)
      for (std::size_t j = 0; j < c.m; ++j) vars[j][i] = obs[i][j];
    for (const char* method : {"euclidean", "manhattan", "maximum"})
      for (bool na_rm : {false, true})
        for (bool na_rescale : {false, true}) {
          SCOPED_TRACE(testing::Message() << "n " << c.n << " m " << c.m << " " << method
                                          << " na_rm " << na_rm << " rescale " << na_rescale);
          const auto want = reference::distance(obs, method, na_rm, na_rescale, true);
          EXPECT_TRUE(sameMatrix(ds::distance(obs, method, na_rm, na_rescale, true), want));
          EXPECT_TRUE(sameMatrix(ds::distance(vars, method, na_rm, na_rescale, false), want));
          std::size_t n = 0, m = 0;
          const auto table = ds::observationTable(obs, true, n, m);
          for (std::size_t threads : {1u, 3u}) {
            // No distance is negative, so a cell that fillDistanceMatrix leaves unwritten keeps -1
            // and fails the comparison. The buffer is row-major, n by n.
            std::vector<double> full(n * n, -1.0);
            ds::fillDistanceMatrix(table.data(), n, m, ds::parseMethod(method), na_rm, na_rescale,
                                   full.data(), threads);
            // The cells are folded into one flag, so a broken run reports once per thread count
            // instead of up to n * n times.
            bool same = true;
            for (std::size_t i = 0; i < n; ++i)
              for (std::size_t j = 0; j < n; ++j)
                same = same && sameBits(full[i * n + j], want[i][j]);
            EXPECT_TRUE(same) << "threads " << threads;
          }
        }
  }
}

TEST(DistanceMatrixReference, NoCoordinates) {
  // observations without coordinates: NaN off the diagonal, as before
  const RealMatrix empty_rows(3);
  const auto got = ds::distance(empty_rows, "euclidean", true, true, true);
  const auto want = reference::distance(empty_rows, "euclidean", true, true, true);
  EXPECT_TRUE(sameMatrix(got, want));
}
