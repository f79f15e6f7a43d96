#include "embed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "lagg.h"
#include "parallel.h"

namespace lumora {
namespace embed {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// First lag and step of the coordinates.
struct LagSequence {
  std::uint64_t first;
  std::uint64_t step;
};

LagSequence lag_sequence(std::uint64_t tau, std::uint64_t exclude_self) {
  if (tau == 0) return {0, 1};
  return {exclude_self != 0 ? tau : 0, tau};
}

// How many coordinates of the sequence have a lag not above `max_lag`, at
// most E; computed without forming lags that could overflow.
std::uint64_t coords_within(const LagSequence& seq, std::uint64_t E, std::uint64_t max_lag) {
  if (seq.first > max_lag) return 0;
  return std::min<std::uint64_t>(E, (max_lag - seq.first) / seq.step + 1);
}

void check_dimension(std::uint64_t E) {
  if (E == 0) throw std::invalid_argument("Embedding dimension E must be >= 1.");
}

// Keeps the columns that hold at least one number, in order.
RealMatrix drop_empty_columns(RealMatrix&& table) {
  const std::size_t cols = table.empty() ? 0 : table.front().size();
  std::vector<std::size_t> keep;
  for (std::size_t j = 0; j < cols; ++j)
    for (const auto& row : table)
      if (!std::isnan(row[j])) {
        keep.push_back(j);
        break;
      }
  if (keep.empty()) throw std::invalid_argument("No valid embeddings can be generated.");
  if (keep.size() == cols) return std::move(table);
  RealMatrix out(table.size(), std::vector<double>(keep.size()));
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t k = 0; k < keep.size(); ++k) out[i][k] = table[i][keep[k]];
  return out;
}

// Cumulative neighbour sets one level further: each set together with the
// neighbours of its members, ascending. A set holding every unit is copied.
// `stamp` (N elements) marks the members of the set being built with
// offset + u + 1; `offset` advances by N per call, so marks never repeat and
// the scratch never needs clearing.
std::vector<IndexList> grow(const std::vector<IndexList>& prev, const NeighborList& nb,
                            std::vector<std::uint64_t>& stamp, std::uint64_t& offset) {
  const std::size_t N = nb.size();
  std::vector<IndexList> next(N);
  for (std::size_t u = 0; u < N; ++u) {
    if (prev[u].size() == N) {
      next[u] = prev[u];
      continue;
    }
    const std::uint64_t mark = offset + u + 1;
    IndexList set(prev[u]);
    for (auto v : prev[u]) stamp[v] = mark;
    for (auto v : prev[u])
      for (auto w : nb[v])
        if (stamp[w] != mark) {
          stamp[w] = mark;
          set.push_back(w);
        }
    std::sort(set.begin(), set.end());
    next[u] = std::move(set);
  }
  offset += N;
  return next;
}

std::vector<IndexList> singletons(std::size_t N) {
  std::vector<IndexList> sets(N);
  for (std::size_t u = 0; u < N; ++u) sets[u] = {u};
  return sets;
}

// Elements of the sorted set `outer` that are not in the sorted set `inner`.
void difference(const IndexList& outer, const IndexList& inner, IndexList& out) {
  out.clear();
  std::set_difference(outer.begin(), outer.end(), inner.begin(), inner.end(),
                      std::back_inserter(out));
}

// Mean of the non-NaN values of `vec` at `units`; NaN when none counts.
double mean_at(const std::vector<double>& vec, const IndexList& units) {
  double sum = 0.0;
  std::size_t count = 0;
  for (auto w : units)
    if (!std::isnan(vec[w])) {
      sum += vec[w];
      ++count;
    }
  return count > 0 ? sum / static_cast<double>(count) : kNaN;
}

}  // namespace

std::vector<IndexList> laggedNeighbors4Lattice(const NeighborList& nb, std::uint64_t lag,
                                               bool cumulative) {
  lagg::checkNeighbors(nb);
  const std::size_t N = nb.size();
  if (N == 0) return {};
  const std::uint64_t L = std::min<std::uint64_t>(lag, N - 1);
  auto prev = singletons(N);
  if (L == 0) return prev;
  // Cumulative sets at L - 1, level by level (no recursion, so a long chain
  // cannot exhaust the stack); once a level adds nothing, none will.
  std::vector<std::uint64_t> stamp(N, 0);
  std::uint64_t offset = 0;
  parallel::InterruptPoller poll;
  for (std::uint64_t level = 1; level < L; ++level) {
    poll();
    auto next = grow(prev, nb, stamp, offset);
    const bool same = next == prev;
    prev = std::move(next);
    if (same) break;
  }
  auto cur = grow(prev, nb, stamp, offset);
  if (cumulative) return cur;
  std::vector<IndexList> ring(N);
  for (std::size_t u = 0; u < N; ++u) difference(cur[u], prev[u], ring[u]);
  return ring;
}

RealMatrix embed(const std::vector<double>& vec, std::uint64_t E, std::uint64_t tau,
                 std::uint64_t exclude_self) {
  check_dimension(E);
  const std::size_t T = vec.size();
  const LagSequence seq = lag_sequence(tau, exclude_self);
  if (T == 0 || coords_within(seq, E, T - 1) < E)
    throw std::invalid_argument(
        "Embedding parameters require a lag larger than available data length.");
  RealMatrix out(T, std::vector<double>(E, kNaN));
  for (std::uint64_t k = 0; k < E; ++k) {
    const std::uint64_t d = seq.first + k * seq.step;
    for (std::size_t j = d; j < T; ++j) out[j][k] = vec[j - d];
  }
  return drop_empty_columns(std::move(out));
}

RealMatrix embed(const std::vector<double>& vec, const NeighborList& nb, std::uint64_t E,
                 std::uint64_t tau, std::uint64_t exclude_self) {
  check_dimension(E);
  const std::size_t N = vec.size();
  if (nb.size() != N)
    throw std::invalid_argument("The neighbour list has " + std::to_string(nb.size()) +
                                " spatial units but there are " + std::to_string(N) + " values.");
  lagg::checkNeighbors(nb);
  const LagSequence seq = lag_sequence(tau, exclude_self);
  // Coordinates whose lag exceeds N - 1 could only be NaN and would be
  // dropped, so they are not allocated.
  const std::uint64_t ncoord = N == 0 ? 0 : coords_within(seq, E, N - 1);
  RealMatrix out(N, std::vector<double>(static_cast<std::size_t>(ncoord), kNaN));
  if (ncoord > 0 && seq.first == 0)
    for (std::size_t u = 0; u < N; ++u) out[u][0] = vec[u];
  const std::uint64_t max_lag = ncoord == 0 ? 0 : seq.first + (ncoord - 1) * seq.step;

  // Walk the cumulative levels once; at each coordinate lag l the ring is the
  // set at l minus the set at l - 1.
  auto prev = singletons(N);
  std::vector<std::uint64_t> stamp(N, 0);
  std::uint64_t offset = 0;
  IndexList ring;
  parallel::InterruptPoller poll;
  for (std::uint64_t level = 1; level <= max_lag; ++level) {
    poll();
    auto cur = grow(prev, nb, stamp, offset);
    if (cur == prev) break;  // no unit is further away: every later ring is empty
    if (level >= seq.first && (level - seq.first) % seq.step == 0) {
      const std::size_t k = static_cast<std::size_t>((level - seq.first) / seq.step);
      for (std::size_t u = 0; u < N; ++u) {
        difference(cur[u], prev[u], ring);
        out[u][k] = mean_at(vec, ring);
      }
    }
    prev = std::move(cur);
  }
  return drop_empty_columns(std::move(out));
}

RealMatrix embed(const RealMatrix& mat, std::uint64_t E, std::uint64_t tau,
                 std::uint64_t exclude_self) {
  if (mat.empty() || mat.front().empty() || E == 0) return {};
  const std::size_t nrow = mat.size(), ncol = mat.front().size();
  for (const auto& row : mat)
    if (row.size() != ncol)
      throw std::invalid_argument("All rows/columns must have the same length.");
  constexpr std::size_t kMax32 = std::numeric_limits<std::int32_t>::max();
  if (nrow > kMax32 || ncol > kMax32) throw std::invalid_argument("Invalid grid dimensions.");
  const std::uint64_t m = std::max(nrow, ncol);
  const LagSequence seq = lag_sequence(tau, exclude_self);
  const std::uint64_t ncoord = coords_within(seq, E, m - 1);
  if (ncoord == 0) return {};

  const auto cells = gridMat2Vec(mat);
  RealMatrix out(cells.size(), std::vector<double>(static_cast<std::size_t>(ncoord), kNaN));
  const auto R = static_cast<std::int64_t>(nrow), C = static_cast<std::int64_t>(ncol);
  parallel::InterruptPoller poll;
  for (std::uint64_t k = 0; k < ncoord; ++k) {
    const auto L = static_cast<std::int32_t>(seq.first + k * seq.step);
    if (L == 0) {
      for (std::size_t i = 0; i < cells.size(); ++i) out[i][k] = cells[i];
      continue;
    }
    std::vector<std::uint64_t> ring;
    for (std::int64_t r = 0; r < R; ++r) {
      for (std::int64_t c = 0; c < C; ++c) {
        poll();
        double sum = 0.0;
        std::size_t count = 0;
        lagg::gridRingCells(r, c, R, C, L, ring);
        for (const auto cell : ring) {
          const double v = cells[static_cast<std::size_t>(cell)];
          if (!std::isnan(v)) {
            sum += v;
            ++count;
          }
        }
        if (count > 0)
          out[static_cast<std::size_t>(r * C + c)][k] = sum / static_cast<double>(count);
      }
    }
  }
  return drop_empty_columns(std::move(out));
}

std::vector<double> gridMat2Vec(const RealMatrix& mat) {
  std::vector<double> out;
  std::size_t total = 0;
  for (const auto& row : mat) total += row.size();
  out.reserve(total);
  for (const auto& row : mat) out.insert(out.end(), row.begin(), row.end());
  return out;
}

RealMatrix gridVec2Mat(const std::vector<double>& vec, std::uint64_t nrow) {
  if (nrow == 0 || vec.size() % nrow != 0)
    throw std::invalid_argument("gridVec2Mat: incompatible dimensions.");
  const std::size_t ncol = vec.size() / nrow;
  RealMatrix out(static_cast<std::size_t>(nrow));
  for (std::size_t i = 0; i < nrow; ++i)
    out[i].assign(vec.begin() + static_cast<std::ptrdiff_t>(i * ncol),
                  vec.begin() + static_cast<std::ptrdiff_t>((i + 1) * ncol));
  return out;
}

}  // namespace embed
}  // namespace lumora
