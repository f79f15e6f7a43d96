#include "distance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "parallel.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace lumora {
namespace distance {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pairs are computed in square tiles of kTile x kTile observations, and
// within a tile for kLanes column observations at a time, whose coordinates
// are stored interleaved so that the lanes advance together: the sum of each
// pair still runs over the coordinates in order from 0, as in
// completeDistance, so the values are the same to the last bit.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kTile = 64;

// Observations [j0, j0 + kLanes) with their coordinates interleaved:
// block[c * kLanes + l] is coordinate c of observation j0 + l (0 past n).
void interleave(const double* table, std::size_t n, std::size_t m, std::size_t j0, double* block) {
  for (std::size_t c = 0; c < m; ++c)
    for (std::size_t l = 0; l < kLanes; ++l)
      block[c * kLanes + l] = j0 + l < n ? table[(j0 + l) * m + c] : 0.0;
}

// completeDistance of observation a against the kLanes observations of
// `block`, written to acc.
template <Metric M>
inline void laneDistances(const double* a, const double* block, std::size_t m, double* acc) {
  double s[kLanes] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (std::size_t c = 0; c < m; ++c) {
    const double ac = a[c];
    const double* b = block + c * kLanes;
    for (std::size_t l = 0; l < kLanes; ++l) {
      const double d = std::fabs(ac - b[l]);
      if (M == Metric::Euclidean) {
        s[l] += d * d;
      } else if (M == Metric::Manhattan) {
        s[l] += d;
      } else {
        s[l] = d > s[l] ? d : s[l];
      }
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) acc[l] = M == Metric::Euclidean ? std::sqrt(s[l]) : s[l];
}

// 1 for each of the n rows of an n x m row-major table without a NaN.
std::vector<char> completeRows(const double* table, std::size_t n, std::size_t m) {
  std::vector<char> complete(n, 1);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < m; ++c)
      if (std::isnan(table[i * m + c])) {
        complete[i] = 0;
        break;
      }
  return complete;
}

}  // namespace

void checkSubsets(const IndexList& lib, const IndexList& pred, std::size_t n) {
  auto check = [n](const IndexList& idx, const char* role) {
    for (auto i : idx)
      if (i >= n)
        throw std::out_of_range(std::string(role) + " index " + std::to_string(i) +
                                " not smaller than the number of observations " +
                                std::to_string(n));
  };
  check(lib, "lib");
  check(pred, "pred");
}

Metric parseMethod(const std::string& method) {
  if (method == "euclidean") return Metric::Euclidean;
  if (method == "manhattan") return Metric::Manhattan;
  if (method == "maximum") return Metric::Maximum;
  throw std::invalid_argument("Unsupported distance method: " + method);
}

std::vector<double> observationTable(const RealMatrix& mat, bool byrow, std::size_t& n,
                                     std::size_t& m) {
  const std::size_t outer = mat.size();
  const std::size_t inner = outer == 0 ? 0 : mat.front().size();
  for (const auto& v : mat)
    if (v.size() != inner)
      throw std::invalid_argument("All rows/columns must have the same length.");
  n = byrow ? outer : inner;
  m = byrow ? inner : outer;
  std::vector<double> table(n * m);
  for (std::size_t o = 0; o < outer; ++o)
    for (std::size_t i = 0; i < inner; ++i) {
      if (byrow)
        table[o * m + i] = mat[o][i];
      else
        table[i * m + o] = mat[o][i];
    }
  return table;
}

std::vector<char> completeObservations(const std::vector<double>& table, std::size_t n,
                                       std::size_t m) {
  return completeRows(table.data(), n, m);
}

double distance(const std::vector<double>& x, const std::vector<double>& y,
                const std::string& method, bool na_rm, bool na_rescale) {
  if (x.empty() || y.empty() || x.size() != y.size()) return kNaN;
  std::size_t usable = 0;
  return withMetric(parseMethod(method), [&](auto tag) {
    return pairDistance<decltype(tag)::value>(x.data(), y.data(), x.size(), na_rm, na_rescale,
                                              usable);
  });
}

void fillDistanceMatrix(const double* table, std::size_t n, std::size_t m, Metric metric,
                        bool na_rm, bool na_rescale, double* out, std::size_t threads) {
  if (n == 0) return;
  const std::vector<char> complete = completeRows(table, n, m);
  // Observations interleaved block by block, once for all tiles.
  const std::size_t n_blocks = (n + kLanes - 1) / kLanes;
  std::vector<double> blocks(n_blocks * m * kLanes);
  for (std::size_t b = 0; b < n_blocks; ++b)
    interleave(table, n, m, b * kLanes, blocks.data() + b * m * kLanes);
  // Tile pairs (I, J) with I <= J; each writes its own tile and the mirror
  // tile, so no two items write the same element.
  const std::size_t n_tiles = (n + kTile - 1) / kTile;
  std::vector<std::pair<std::size_t, std::size_t>> tiles;
  tiles.reserve(n_tiles * (n_tiles + 1) / 2);
  for (std::size_t I = 0; I < n_tiles; ++I)
    for (std::size_t J = I; J < n_tiles; ++J) tiles.emplace_back(I, J);
  // The output is fresh memory, written once: backed by huge pages its first
  // writes fault a few hundred times instead of once per 4 KiB page, which
  // on virtual machines costs more than the distances themselves (measured
  // 8 times slower at n = 5000 without). The hint covers whole huge pages
  // inside the output only and changes no value.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(out);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + n * n * sizeof(double)) & ~(kHuge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  // The fresh pages are touched once on the calling thread: first touches
  // from several threads at once queue in the kernel.
  if (threads > 1) std::fill(out, out + n * n, 0.0);
  withMetric(metric, [&](auto tag) {
    constexpr Metric M = decltype(tag)::value;
    parallel::parallelFor(tiles.size(), threads, [&](std::size_t item) {
      const std::size_t i0 = tiles[item].first * kTile, j0 = tiles[item].second * kTile;
      const std::size_t i1 = std::min(n, i0 + kTile), j1 = std::min(n, j0 + kTile);
      // The tile is computed into a local buffer, then copied out row by
      // row into both halves, so that every write runs along a row.
      double tile[kTile * kTile];
      double acc[kLanes];
      for (std::size_t i = i0; i < i1; ++i) {
        const double* a = table + i * m;
        double* row = tile + (i - i0) * kTile;
        for (std::size_t jb = j0; jb < j1; jb += kLanes) {
          const std::size_t lanes = std::min(kLanes, j1 - jb);
          if (m == 0) {
            std::fill(acc, acc + kLanes, kNaN);
          } else {
            laneDistances<M>(a, blocks.data() + (jb / kLanes) * m * kLanes, m, acc);
          }
          for (std::size_t l = 0; l < lanes; ++l) row[jb - j0 + l] = acc[l];
        }
        // Pairs with a missing value, and the diagonal, take the general
        // expression and 0.
        for (std::size_t j = j0; j < j1; ++j) {
          if (j == i) {
            row[j - j0] = 0.0;
          } else if (!(complete[i] && complete[j])) {
            std::size_t usable = 0;
            row[j - j0] = pairDistance<M>(a, table + j * m, m, na_rm, na_rescale, usable);
          }
        }
      }
      for (std::size_t i = i0; i < i1; ++i)
        std::copy(tile + (i - i0) * kTile, tile + (i - i0) * kTile + (j1 - j0), out + i * n + j0);
      for (std::size_t j = j0; j < j1; ++j) {
        double* dst = out + j * n;
        for (std::size_t i = i0; i < i1; ++i) dst[i] = tile[(i - i0) * kTile + (j - j0)];
      }
    });
  });
}

RealMatrix distance(const RealMatrix& mat, const std::string& method, bool na_rm, bool na_rescale,
                    bool byrow) {
  if (mat.empty()) return {};
  const Metric metric = parseMethod(method);
  std::size_t n = 0, m = 0;
  const auto table = observationTable(mat, byrow, n, m);
  std::vector<double> full(n * n);
  fillDistanceMatrix(table.data(), n, m, metric, na_rm, na_rescale, full.data(), 1);
  RealMatrix out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i].assign(full.begin() + static_cast<std::ptrdiff_t>(i * n),
                  full.begin() + static_cast<std::ptrdiff_t>((i + 1) * n));
  return out;
}

RealMatrix distance(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    const std::string& method, bool na_rm, bool na_rescale, bool byrow) {
  if (mat.empty()) return {};
  const Metric metric = parseMethod(method);
  std::size_t n = 0, m = 0;
  const auto table = observationTable(mat, byrow, n, m);
  checkSubsets(lib, pred, n);
  const auto complete = completeObservations(table, n, m);
  RealMatrix out(n, std::vector<double>(n, kNaN));
  withMetric(metric, [&](auto tag) {
    std::size_t usable = 0;
    parallel::InterruptPoller poll;
    for (auto p : pred) {
      poll();
      for (auto l : lib)
        out[p][l] = l == p ? 0.0
                           : tableDistance<decltype(tag)::value>(table, complete, p, l, m, na_rm,
                                                                 na_rescale, usable);
    }
  });
  return out;
}

}  // namespace distance
}  // namespace lumora
