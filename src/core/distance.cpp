#include "distance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "parallel.h"

namespace lumora {
namespace distance {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
  std::vector<char> complete(n, 1);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < m; ++c)
      if (std::isnan(table[i * m + c])) {
        complete[i] = 0;
        break;
      }
  return complete;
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

RealMatrix distance(const RealMatrix& mat, const std::string& method, bool na_rm, bool na_rescale,
                    bool byrow) {
  if (mat.empty()) return {};
  const Metric metric = parseMethod(method);
  std::size_t n = 0, m = 0;
  const auto table = observationTable(mat, byrow, n, m);
  const auto complete = completeObservations(table, n, m);
  RealMatrix out(n, std::vector<double>(n, kNaN));
  withMetric(metric, [&](auto tag) {
    std::size_t usable = 0;
    parallel::InterruptPoller poll;
    for (std::size_t i = 0; i < n; ++i) {
      poll();
      auto& row = out[i];
      row[i] = 0.0;
      for (std::size_t j = i + 1; j < n; ++j)
        row[j] = tableDistance<decltype(tag)::value>(table, complete, i, j, m, na_rm, na_rescale,
                                                     usable);
    }
  });
  // Mirror the upper triangle tile by tile: writing a column of a large
  // matrix one element per row would miss the cache on every element.
  constexpr std::size_t kTile = 64;
  for (std::size_t i0 = 0; i0 < n; i0 += kTile)
    for (std::size_t j0 = i0; j0 < n; j0 += kTile) {
      const std::size_t i1 = std::min(n, i0 + kTile), j1 = std::min(n, j0 + kTile);
      for (std::size_t i = i0; i < i1; ++i)
        for (std::size_t j = std::max(j0, i + 1); j < j1; ++j) out[j][i] = out[i][j];
    }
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
