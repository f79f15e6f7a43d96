#include "neighbor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "distance.h"
#include "parallel.h"

namespace lumora {
namespace neighbor {

namespace {

struct Candidate {
  double dist;
  std::uint64_t index;
};

// Distances equal within 1.5e-8 relative / 1.5e-16 absolute tolerance. Exact
// equality is tested first so that two equal infinities count as a tie.
bool nearlyEqual(double a, double b) {
  if (a == b) return true;
  const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  return std::fabs(a - b) <= std::max(1.5e-16, 1.5e-8 * scale);
}

// The tolerant candidate order. It is not transitive (a chain of nearly
// equal distances), so it is only ever used by the bounded heap below, whose
// index arithmetic never leaves the range whatever the comparison answers.
// A NaN distance (infinite coordinates) goes after every number.
bool precedes(const Candidate& a, const Candidate& b) {
  const bool an = std::isnan(a.dist), bn = std::isnan(b.dist);
  if (an || bn) return an == bn ? a.index < b.index : bn;
  if (nearlyEqual(a.dist, b.dist)) return a.index < b.index;
  return a.dist < b.dist;
}

// Binary max-heap (the last of the kept candidates on top) over h[0..size).
void sift_down(std::vector<Candidate>& h, std::size_t i, std::size_t size) {
  for (;;) {
    std::size_t top = i;
    const std::size_t l = 2 * i + 1, r = l + 1;
    if (l < size && precedes(h[top], h[l])) top = l;
    if (r < size && precedes(h[top], h[r])) top = r;
    if (top == i) return;
    std::swap(h[i], h[top]);
    i = top;
  }
}

// Keeps the first L candidates in the tolerant order, sorted: heapify the
// first L, let every further candidate replace the top when it precedes it,
// then sort by repeatedly moving the top behind the shrinking heap.
void select_first(std::vector<Candidate>& cand, std::size_t L) {
  if (L == 0) {
    cand.clear();
    return;
  }
  for (std::size_t i = L / 2; i-- > 0;) sift_down(cand, i, L);
  for (std::size_t j = L; j < cand.size(); ++j)
    if (precedes(cand[j], cand[0])) {
      cand[0] = cand[j];
      sift_down(cand, 0, L);
    }
  cand.resize(L);
  for (std::size_t size = L; size > 1; --size) {
    std::swap(cand[0], cand[size - 1]);
    sift_down(cand, 0, size - 1);
  }
}

// The list of observation i from its candidates.
std::vector<std::uint64_t> make_list(std::uint64_t i, std::vector<Candidate>& cand,
                                     std::uint64_t k, bool self) {
  std::vector<std::uint64_t> list;
  if (self) list.push_back(i);
  if (k == 0) return list;
  const std::uint64_t room = self ? k - 1 : k;
  const auto L = static_cast<std::size_t>(std::min<std::uint64_t>(room, cand.size()));
  select_first(cand, L);
  list.reserve(list.size() + L);
  for (const auto& c : cand) list.push_back(c.index);
  return list;
}

void check_index(std::uint64_t i, std::size_t n, const char* role) {
  if (i >= n)
    throw std::out_of_range(std::string(role) + " index " + std::to_string(i) +
                            " not smaller than the number of observations " + std::to_string(n));
}

void check_subsets(const IndexList& lib, const IndexList& pred, std::size_t n) {
  for (auto l : lib) check_index(l, n, "lib");
  for (auto p : pred) check_index(p, n, "pred");
}

// Runs the search for each observation of `targets` (every observation when
// `all` is true), with candidates from `pool` (every observation when
// `all`). `dist(i, j, d)` stores the candidate distance in d and returns
// whether one exists.
template <typename Dist>
NeighborList search(std::size_t n, const IndexList& pool, const IndexList& targets, bool all,
                    std::uint64_t k, bool include_self, Dist dist) {
  NeighborList out(n);
  std::unordered_set<std::uint64_t> in_pool;
  if (!all && include_self) in_pool.insert(pool.begin(), pool.end());
  std::vector<Candidate> cand;
  cand.reserve(all ? n : pool.size());
  parallel::InterruptPoller poll;
  const std::size_t count = all ? n : targets.size();
  for (std::size_t t = 0; t < count; ++t) {
    poll();
    const std::uint64_t i = all ? t : targets[t];
    cand.clear();
    double d = 0.0;
    if (all) {
      for (std::uint64_t j = 0; j < n; ++j)
        if (j != i && dist(i, j, d)) cand.push_back({d, j});
    } else {
      for (auto j : pool)
        if (j != i && dist(i, j, d)) cand.push_back({d, j});
    }
    const bool self = include_self && (all || in_pool.count(i) > 0);
    out[i] = make_list(i, cand, k, self);
  }
  return out;
}

NeighborList nn_mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred, bool all,
                    std::uint64_t k, const std::string& method, bool include_self,
                    bool na_rescale, bool byrow) {
  const distance::Metric metric = distance::parseMethod(method);
  if (mat.empty()) return {};
  std::size_t n = 0, m = 0;
  const auto table = distance::observationTable(mat, byrow, n, m);
  if (!all) check_subsets(lib, pred, n);
  return distance::withMetric(metric, [&](auto tag) {
    const double* base = table.data();
    return search(n, lib, pred, all, k, include_self,
                  [&](std::uint64_t i, std::uint64_t j, double& d) {
                    std::size_t usable = 0;
                    d = distance::pairDistance<decltype(tag)::value>(base + i * m, base + j * m,
                                                                     m, true, na_rescale, usable);
                    return usable > 0;
                  });
  });
}

std::size_t check_square(const RealMatrix& distmat) {
  const std::size_t n = distmat.size();
  for (const auto& row : distmat)
    if (row.size() != n)
      throw std::invalid_argument("Distance matrix must be square (" + std::to_string(n) +
                                  " rows, a row of " + std::to_string(row.size()) + " values).");
  return n;
}

NeighborList nn_distmat(const RealMatrix& distmat, const IndexList& lib, const IndexList& pred,
                        bool all, std::uint64_t k, bool include_self) {
  const std::size_t n = check_square(distmat);
  if (!all) check_subsets(lib, pred, n);
  return search(n, lib, pred, all, k, include_self,
                [&](std::uint64_t i, std::uint64_t j, double& d) {
                  d = distmat[i][j];
                  return !std::isnan(d);
                });
}

}  // namespace

NeighborList NN4Mat(const RealMatrix& mat, std::uint64_t k, const std::string& method,
                    bool include_self, bool na_rescale, bool byrow) {
  return nn_mat(mat, {}, {}, true, k, method, include_self, na_rescale, byrow);
}

NeighborList NN4Mat(const RealMatrix& mat, const IndexList& lib, const IndexList& pred,
                    std::uint64_t k, const std::string& method, bool include_self,
                    bool na_rescale, bool byrow) {
  return nn_mat(mat, lib, pred, false, k, method, include_self, na_rescale, byrow);
}

NeighborList NN4DistMat(const RealMatrix& distmat, std::uint64_t k, bool include_self) {
  return nn_distmat(distmat, {}, {}, true, k, include_self);
}

NeighborList NN4DistMat(const RealMatrix& distmat, const IndexList& lib, const IndexList& pred,
                        std::uint64_t k, bool include_self) {
  return nn_distmat(distmat, lib, pred, false, k, include_self);
}

}  // namespace neighbor
}  // namespace lumora
