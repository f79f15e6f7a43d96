#include "ksginfo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace ksginfo {

namespace {

using numericutils::digamma;

constexpr double kRel = 1.5e-8;
constexpr double kAbs = 1.5e-16;
constexpr double kE = 2.718281828459045;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kNeighborError = "k larger than valid neighbor count";

void check_k(std::uint64_t k) {
  if (k == 0) throw std::invalid_argument("k must be at least 1");
}

double to_base(double nats, double base) {
  if (numericutils::doubleNearlyEqual(base, kE, kRel, kAbs)) return nats;
  return nats / std::log(base);
}

// Contribution of a neighbour radius to the log-radius sum: a (nearly) zero
// radius, from tied observations, adds 0 instead of -Inf. An infinite radius
// (from infinite data) adds +Inf: the tolerant comparison alone would call
// it nearly 0, since its relative tolerance grows with the magnitude.
double log_radius(double eps) {
  if (eps < 0 || (std::isfinite(eps) && numericutils::doubleNearlyEqual(2 * eps, 0.0, kRel, kAbs)))
    return 0.0;
  return std::log(2 * eps);
}

double as_double(std::uint64_t n) {
  return static_cast<double>(n);
}

// Checks the variable lists of one call (non-empty, inside `mat`, all of one
// length) and returns the number of observations.
std::size_t observations(const RealMatrix& mat,
                         std::initializer_list<std::pair<const IndexList*, const char*>> lists) {
  for (const auto& l : lists)
    if (l.first->empty()) throw std::invalid_argument(std::string(l.second) + " cannot be empty");
  std::size_t n = 0;
  bool first = true;
  for (const auto& l : lists) {
    for (const auto v : *l.first) {
      if (v >= mat.size()) throw std::out_of_range(std::string(l.second) + " index out of range");
      if (first) {
        n = mat[v].size();
        first = false;
      } else if (mat[v].size() != n) {
        throw std::invalid_argument("variables differ in length");
      }
    }
  }
  return n;
}

// A variable set as pointers to its columns. Duplicates are dropped: they
// repeat a coordinate and cannot change a maximum.
using Block = std::vector<const double*>;

Block make_block(const RealMatrix& mat, const IndexList& idx) {
  IndexList set(idx);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  Block block;
  for (const auto v : set) block.push_back(mat[v].data());
  return block;
}

// out[j] = maximum-norm distance between observations i and j over the
// columns of `block`: the largest |x_i - x_j| over the columns where both
// values are present, starting from 0 (so a NaN difference of two equal
// infinities leaves it unchanged), NaN when no column has both values.
void block_distances(const Block& block, std::size_t n, std::size_t i, std::vector<double>& out) {
  bool first = true;
  for (const double* col : block) {
    const double xi = col[i];
    if (std::isnan(xi)) continue;
    if (first) {
      // The first usable column writes every slot, without reading it.
      for (std::size_t j = 0; j < n; ++j) {
        const double d = std::fabs(xi - col[j]);
        out[j] = std::isnan(col[j]) ? kNaN : (d > 0 ? d : 0.0);
      }
      first = false;
      continue;
    }
    for (std::size_t j = 0; j < n; ++j) {
      const double xj = col[j];
      if (std::isnan(xj)) continue;
      const double d = std::fabs(xi - xj);
      double m = out[j];
      if (std::isnan(m)) m = 0.0;
      out[j] = d > m ? d : m;
    }
  }
  if (first) std::fill(out.begin(), out.end(), kNaN);
}

// Distances over the union of two variable sets: the larger of the two,
// or the one that is defined.
void combine(const std::vector<double>& a, const std::vector<double>& b, std::vector<double>& out) {
  for (std::size_t j = 0; j < a.size(); ++j) {
    const double x = a[j], y = b[j];
    out[j] = std::isnan(x) ? y : (std::isnan(y) ? x : (x < y ? y : x));
  }
}

// k-th smallest of dist[j] over j != i, NaN left out, ties counted with
// their multiplicity. A max-heap holds the k smallest values seen; once it
// is full, most candidates are rejected by one comparison with its top
// (which a NaN fails too).
double kth_smallest(const std::vector<double>& dist, std::size_t i, std::uint64_t k,
                    std::vector<double>& heap) {
  heap.clear();
  const std::size_t n = dist.size();
  std::size_t j = 0;
  for (; j < n && heap.size() < k; ++j) {
    if (j == i || std::isnan(dist[j])) continue;
    heap.push_back(dist[j]);
    std::push_heap(heap.begin(), heap.end());
  }
  if (heap.size() < k) throw std::runtime_error(kNeighborError);
  double top = heap.front();
  for (; j < n; ++j) {
    const double d = dist[j];
    if (d < top && j != i) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = d;
      std::push_heap(heap.begin(), heap.end());
      top = heap.front();
    }
  }
  return top;
}

// The k nearest j != i by dist[j], NaN left out, written to `out`; among
// equal distances the smaller index comes first. Returns the k-th distance
// (the radius kth_smallest gives). A max-heap of (distance, index) holds the
// k smallest pairs seen; as j grows, an equal distance never displaces.
double k_nearest(const std::vector<double>& dist, std::size_t i, std::uint64_t k,
                 std::vector<std::pair<double, std::size_t>>& heap) {
  heap.clear();
  const std::size_t n = dist.size();
  std::size_t j = 0;
  for (; j < n && heap.size() < k; ++j) {
    if (j == i || std::isnan(dist[j])) continue;
    heap.emplace_back(dist[j], j);
    std::push_heap(heap.begin(), heap.end());
  }
  if (heap.size() < k) throw std::runtime_error(kNeighborError);
  for (; j < n; ++j) {
    const double d = dist[j];
    if (d < heap.front().first && j != i) {
      std::pop_heap(heap.begin(), heap.end());
      heap.back() = {d, j};
      std::push_heap(heap.begin(), heap.end());
    }
  }
  return heap.front().first;
}

// Radius of one block in the second algorithm: the largest block distance
// among the chosen neighbours, over those with a defined distance (0 if
// none has one).
double block_radius(const std::vector<double>& dist,
                    const std::vector<std::pair<double, std::size_t>>& nearest) {
  double r = 0.0;
  for (const auto& p : nearest) {
    const double d = dist[p.second];
    if (d > r) r = d;
  }
  return r;
}

// Number of j != i inside the radius of every block that has a distance to
// j (at least one must): a block without a shared variable does not
// constrain the pair, as in the pair-by-pair distance.
std::uint64_t count_within_blocks(const std::vector<double>& da, double ra,
                                  const std::vector<double>& db, double rb, std::size_t i) {
  std::uint64_t c = 0;
  const std::size_t n = da.size();
  for (std::size_t j = 0; j < n; ++j) {
    const double a = da[j], b = db[j];
    const bool na = std::isnan(a), nb = std::isnan(b);
    c += (!na || !nb) && (na || a <= ra) && (nb || b <= rb);
  }
  const double a = da[i], b = db[i];
  c -= (!std::isnan(a) || !std::isnan(b)) && (std::isnan(a) || a <= ra) &&
       (std::isnan(b) || b <= rb);
  return c;
}

// Number of j != i with dist[j] < eps (strict) or <= eps; NaN never counts.
std::uint64_t count_within(const std::vector<double>& dist, std::size_t i, double eps,
                           bool strict) {
  std::uint64_t c = 0;
  if (strict) {
    for (const double d : dist) c += d < eps;
    c -= dist[i] < eps;
  } else {
    for (const double d : dist) c += d <= eps;
    c -= dist[i] <= eps;
  }
  return c;
}

// Fails at once when no observation can have k neighbours.
void check_enough(std::size_t n, std::uint64_t k) {
  if (n > 0 && k > n - 1) throw std::runtime_error(kNeighborError);
}

// psi(n) + psi(k)-style terms of a marginal count: psi(n + 1) for the first
// algorithm, psi(n) otherwise.
double count_term(std::uint64_t count, std::uint64_t alg) {
  return alg == 0 ? digamma(as_double(count + 1)) : digamma(as_double(count));
}

}  // namespace

RealMatrix subset(const RealMatrix& mat, const IndexList& idx) {
  RealMatrix out;
  out.reserve(idx.size());
  for (const auto v : idx) out.push_back(mat[v]);
  return out;
}

double entropy(const std::vector<double>& x, std::uint64_t k, std::uint64_t alg, double base) {
  check_k(k);
  const std::size_t n = x.size();
  if (n == 0) return kNaN;
  // A missing value has no distance to anything, so its observation fails.
  for (const double v : x)
    if (std::isnan(v)) throw std::runtime_error(kNeighborError);
  check_enough(n, k);

  // In one dimension the k nearest of a value are found by walking outwards
  // from its place in sorted order: on each side the distances grow (float
  // subtraction is monotone), so merging the two sides yields the k smallest
  // distances, the very values a full distance row would give.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return x[a] < x[b]; });
  std::vector<double> sorted(n), radius(n);
  for (std::size_t p = 0; p < n; ++p) sorted[p] = x[order[p]];

  parallel::InterruptPoller poll(n);  // also counts progress
  for (std::size_t p = 0; p < n; ++p) {
    poll();
    const double v = sorted[p];
    std::size_t left = p, right = p + 1;  // next candidates: left - 1 and right
    double eps = kNaN;
    for (std::uint64_t found = 0; found < k; ++found) {
      // Equal infinities have no defined distance and are skipped.
      while (left > 0 && std::isnan(std::fabs(v - sorted[left - 1]))) --left;
      while (right < n && std::isnan(std::fabs(sorted[right] - v))) ++right;
      const bool has_left = left > 0, has_right = right < n;
      if (!has_left && !has_right) throw std::runtime_error(kNeighborError);
      const double dl = has_left ? std::fabs(v - sorted[left - 1]) : 0.0;
      const double dr = has_right ? std::fabs(sorted[right] - v) : 0.0;
      if (has_left && (!has_right || dl <= dr)) {
        eps = dl;
        --left;
      } else {
        eps = dr;
        ++right;
      }
    }
    radius[order[p]] = eps;
  }

  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += log_radius(radius[i]);
  double h = s / as_double(n) + digamma(as_double(n)) - digamma(as_double(k));
  if (alg == 1) h += 1.0 / as_double(k);
  return to_base(h, base);
}

double je(const RealMatrix& mat, const IndexList& columns, std::uint64_t k, std::uint64_t alg,
          double base, bool /*na_rescale: the maximum norm is never rescaled*/) {
  check_k(k);
  const std::size_t n = observations(mat, {{&columns, "columns"}});
  check_enough(n, k);
  const Block block = make_block(mat, columns);

  std::vector<double> dist(n), heap;
  heap.reserve(std::min<std::uint64_t>(k, n));
  double s = 0.0;
  parallel::InterruptPoller poll(n);  // also counts progress
  for (std::size_t i = 0; i < n; ++i) {
    poll();
    block_distances(block, n, i, dist);
    s += log_radius(kth_smallest(dist, i, k, heap));
  }
  double h =
      as_double(columns.size()) * s / as_double(n) + digamma(as_double(n)) - digamma(as_double(k));
  if (alg == 1) h += 1.0 / as_double(k);
  return to_base(h, base);
}

double mi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
          std::uint64_t k, std::uint64_t alg, double base, bool /*na_rescale*/, bool normalize) {
  check_k(k);
  const std::size_t n = observations(mat, {{&target, "target"}, {&interact, "interact"}});
  check_enough(n, k);
  const Block bx = make_block(mat, target), by = make_block(mat, interact);
  const bool strict = alg == 0;

  std::vector<double> dx(n), dy(n), dj(n), heap;
  std::vector<std::pair<double, std::size_t>> nearest;
  heap.reserve(std::min<std::uint64_t>(k, n));
  double s = 0.0, t = 0.0;
  parallel::InterruptPoller poll(n);  // also counts progress
  for (std::size_t i = 0; i < n; ++i) {
    poll();
    block_distances(bx, n, i, dx);
    block_distances(by, n, i, dy);
    combine(dx, dy, dj);
    if (alg == 1) {
      // Second algorithm: each marginal takes its own radius, the largest
      // distance in that block among the k joint neighbours.
      s += log_radius(k_nearest(dj, i, k, nearest));
      t += digamma(as_double(count_within(dx, i, block_radius(dx, nearest), false))) +
           digamma(as_double(count_within(dy, i, block_radius(dy, nearest), false)));
      continue;
    }
    const double eps = kth_smallest(dj, i, k, heap);
    s += log_radius(eps);
    t += count_term(count_within(dx, i, eps, strict), alg) +
         count_term(count_within(dy, i, eps, strict), alg);
  }
  const double nn = as_double(n), kk = as_double(k);
  double w = digamma(nn) + digamma(kk) - t / nn;
  if (alg == 1) w -= 1.0 / kk;
  const double est = w > 0 ? w : 0.0;  // also 0 for a NaN w
  if (normalize) {
    const double dims = as_double(target.size() + interact.size());
    double e = dims * s / nn + digamma(nn) - digamma(kk);
    if (alg == 1) e += 1.0 / kk;
    // A differential entropy can be 0 or negative: no ratio to report then.
    return e > 0 ? est / e : kNaN;
  }
  return to_base(est, base);
}

double cmi(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
           const IndexList& conds, std::uint64_t k, std::uint64_t alg, double base,
           bool /*na_rescale*/, bool normalize) {
  check_k(k);
  const std::size_t n =
      observations(mat, {{&target, "target"}, {&interact, "interact"}, {&conds, "conds"}});
  check_enough(n, k);
  const Block bx = make_block(mat, target), by = make_block(mat, interact),
              bz = make_block(mat, conds);
  const bool strict = alg == 0;

  std::vector<double> dx(n), dy(n), dz(n), dxz(n), dyz(n), df(n), heap;
  std::vector<std::pair<double, std::size_t>> nearest;
  heap.reserve(std::min<std::uint64_t>(k, n));
  double s = 0.0, t = 0.0;
  parallel::InterruptPoller poll(n);  // also counts progress
  for (std::size_t i = 0; i < n; ++i) {
    poll();
    block_distances(bx, n, i, dx);
    block_distances(by, n, i, dy);
    block_distances(bz, n, i, dz);
    combine(dz, dx, dxz);
    combine(dz, dy, dyz);
    combine(dxz, dy, df);
    if (alg == 1) {
      // Second algorithm (Frenzel-Pompe form): block radii from the k joint
      // neighbours; n_XZ counts the observations inside both the X and the Z
      // radius, n_YZ likewise; each of them adds 1/n.
      s += log_radius(k_nearest(df, i, k, nearest));
      const double rx = block_radius(dx, nearest), ry = block_radius(dy, nearest),
                   rz = block_radius(dz, nearest);
      const double nxz = as_double(count_within_blocks(dx, rx, dz, rz, i)),
                   nyz = as_double(count_within_blocks(dy, ry, dz, rz, i)),
                   nz = as_double(count_within(dz, i, rz, false));
      t += digamma(nxz) - 1.0 / nxz + digamma(nyz) - 1.0 / nyz - digamma(nz);
      continue;
    }
    const double eps = kth_smallest(df, i, k, heap);
    s += log_radius(eps);
    t += count_term(count_within(dxz, i, eps, strict), alg) +
         count_term(count_within(dyz, i, eps, strict), alg) -
         count_term(count_within(dz, i, eps, strict), alg);
  }
  const double nn = as_double(n), kk = as_double(k);
  double est = digamma(kk) - t / nn;
  if (alg == 1) est -= 2.0 / kk;
  if (normalize) {
    const double dims = as_double(target.size() + interact.size());
    double e = dims * s / nn + digamma(nn) - digamma(kk);
    if (alg == 1) e += 1.0 / kk;
    return e > 0 ? est / e : kNaN;
  }
  return to_base(est, base);
}

}  // namespace ksginfo
}  // namespace lumora
