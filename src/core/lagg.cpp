#include "lagg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "parallel.h"

namespace lumora {
namespace lagg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Number of variables, after checking that the table has rows of one length.
std::size_t check_table(const RealMatrix& mat) {
  if (mat.empty()) throw std::invalid_argument("Input matrix is empty.");
  const std::size_t m = mat.front().size();
  for (const auto& row : mat)
    if (row.size() != m) throw std::invalid_argument("All rows/columns must have the same length.");
  return m;
}

RealMatrix nan_result(std::size_t n, std::size_t m, bool byrow) {
  return byrow ? RealMatrix(n, std::vector<double>(m, kNaN))
               : RealMatrix(m, std::vector<double>(n, kNaN));
}

// The first n rows of `mat`, as they are or transposed.
RealMatrix copy_rows(const RealMatrix& mat, std::size_t n, std::size_t m, bool byrow) {
  if (byrow) return RealMatrix(mat.begin(), mat.begin() + static_cast<std::ptrdiff_t>(n));
  RealMatrix out(m, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j) out[j][i] = mat[i][j];
  return out;
}

void put(RealMatrix& out, std::size_t obs, std::size_t var, double value, bool byrow) {
  if (byrow)
    out[obs][var] = value;
  else
    out[var][obs] = value;
}

// Per variable, the mean of the non-NaN values of rows `units` of `mat`,
// written to observation `obs` of `out` where at least one value counts.
// sum and count are scratch buffers of m elements.
void ring_mean(const RealMatrix& mat, const std::vector<std::uint64_t>& units, std::size_t obs,
               std::size_t m, bool byrow, std::vector<double>& sum, std::vector<std::size_t>& count,
               RealMatrix& out) {
  std::fill(sum.begin(), sum.end(), 0.0);
  std::fill(count.begin(), count.end(), 0);
  for (auto w : units) {
    const auto& row = mat[w];
    for (std::size_t j = 0; j < m; ++j)
      if (!std::isnan(row[j])) {
        sum[j] += row[j];
        ++count[j];
      }
  }
  for (std::size_t j = 0; j < m; ++j)
    if (count[j] > 0) put(out, obs, j, sum[j] / static_cast<double>(count[j]), byrow);
}

}  // namespace

RealMatrix lagg(const RealMatrix& mat, std::uint64_t lag, bool byrow) {
  const std::size_t m = check_table(mat);
  const std::size_t T = mat.size();
  if (lag >= T) throw std::invalid_argument("lag must be smaller than number of observations.");
  if (lag == 0) return copy_rows(mat, T, m, byrow);
  RealMatrix out = nan_result(T, m, byrow);
  for (std::size_t t = lag; t < T; ++t)
    for (std::size_t j = 0; j < m; ++j) put(out, t, j, mat[t - lag][j], byrow);
  return out;
}

RealMatrix lagg(const RealMatrix& mat, std::uint64_t nrow, std::uint64_t lag, bool byrow) {
  const std::size_t m = check_table(mat);
  const std::size_t N = mat.size();
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  // Ring offsets are signed 32-bit pairs, so the grid must fit in them.
  if (nrow == 0 || N % nrow != 0 || nrow > kMax32 || N / nrow > kMax32)
    throw std::invalid_argument("Invalid grid dimensions.");
  const std::uint64_t ncol = N / nrow;
  if (lag > std::max(nrow, ncol)) throw std::invalid_argument("lag too large for grid dimensions.");
  if (lag == 0) return copy_rows(mat, N, m, byrow);
  RealMatrix out = nan_result(N, m, byrow);

  const auto R = static_cast<std::int64_t>(nrow), C = static_cast<std::int64_t>(ncol);
  std::vector<std::uint64_t> cells;
  std::vector<double> sum(m);
  std::vector<std::size_t> count(m);
  parallel::InterruptPoller poll;
  for (std::int64_t r = 0; r < R; ++r) {
    for (std::int64_t c = 0; c < C; ++c) {
      poll();
      gridRingCells(r, c, R, C, static_cast<std::int64_t>(lag), cells);
      ring_mean(mat, cells, static_cast<std::size_t>(r * C + c), m, byrow, sum, count, out);
    }
  }
  return out;
}

void gridRingCells(std::int64_t r, std::int64_t c, std::int64_t R, std::int64_t C, std::int64_t L,
                   std::vector<std::uint64_t>& cells) {
  cells.clear();
  auto add = [&](std::int64_t rr, std::int64_t cc) {
    cells.push_back(static_cast<std::uint64_t>(rr * C + cc));
  };
  // A full row of the ring (dr = -L or +L): the columns c - L .. c + L that
  // lie in the grid.
  auto full_row = [&](std::int64_t rr) {
    if (rr < 0 || rr >= R) return;
    const std::int64_t from = std::max<std::int64_t>(c - L, 0);
    const std::int64_t to = std::min<std::int64_t>(c + L, C - 1);
    for (std::int64_t cc = from; cc <= to; ++cc) add(rr, cc);
  };
  full_row(r - L);
  // Rows strictly inside the ring hold its two side cells, dc = -L and +L.
  const std::int64_t first = std::max<std::int64_t>(r - L + 1, 0);
  const std::int64_t last = std::min<std::int64_t>(r + L - 1, R - 1);
  for (std::int64_t rr = first; rr <= last; ++rr) {
    if (c - L >= 0) add(rr, c - L);
    if (c + L < C) add(rr, c + L);
  }
  if (L > 0) full_row(r + L);
}

std::vector<std::pair<std::int32_t, std::int32_t>> queenRing(std::int32_t L) {
  std::vector<std::pair<std::int32_t, std::int32_t>> ring;
  for (std::int32_t dr = -L; dr <= L; ++dr)
    for (std::int32_t dc = -L; dc <= L; ++dc)
      if (std::max(std::abs(dr), std::abs(dc)) == L) ring.emplace_back(dr, dc);
  return ring;
}

void checkNeighbors(const NeighborList& nb) {
  const std::size_t N = nb.size();
  for (std::size_t u = 0; u < N; ++u)
    for (auto w : nb[u])
      if (w >= N)
        throw std::invalid_argument("Neighbour " + std::to_string(w + 1) + " of spatial unit " +
                                    std::to_string(u + 1) + " is out of bounds [1, " +
                                    std::to_string(N) + "]");
}

RealMatrix lagg(const RealMatrix& mat, const NeighborList& nb, std::uint64_t lag, bool byrow) {
  const std::size_t m = check_table(mat);
  const std::size_t N = nb.size();
  if (mat.size() < N)
    throw std::invalid_argument("Input matrix has " + std::to_string(mat.size()) +
                                " rows but the neighbour list has " + std::to_string(N) +
                                " spatial units.");
  checkNeighbors(nb);
  if (lag == 0) return copy_rows(mat, byrow ? mat.size() : N, m, byrow);
  RealMatrix out = nan_result(N, m, byrow);
  if (m == 0) return out;

  // Breadth-first search from every unit, stopped at level `lag`. A unit is
  // visited in the search from u when its stamp is u + 1, so nothing needs
  // clearing between searches and the cost stays within `lag` steps of u.
  std::vector<std::uint64_t> stamp(N, 0);
  std::vector<std::uint64_t> frontier, next;
  std::vector<double> sum(m);
  std::vector<std::size_t> count(m);
  parallel::InterruptPoller poll;
  for (std::size_t u = 0; u < N; ++u) {
    poll();
    const std::uint64_t mark = u + 1;
    stamp[u] = mark;
    frontier.assign(1, u);
    for (std::uint64_t level = 1;; ++level) {
      next.clear();
      for (auto v : frontier)
        for (auto w : nb[v])
          if (stamp[w] != mark) {
            stamp[w] = mark;
            next.push_back(w);
          }
      if (level == lag) {
        ring_mean(mat, next, u, m, byrow, sum, count, out);
        break;
      }
      if (next.empty()) break;
      std::swap(frontier, next);
    }
  }
  return out;
}

}  // namespace lagg
}  // namespace lumora
