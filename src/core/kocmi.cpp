/*
 * Tests whether an agent series shares more information with a target, given conditioning series,
 * than knockoff copies of it do. A conditional mutual information (CMI) is estimated for the
 * reference and for each copy, on real values or on discrete codes, and the reference-minus-copy
 * differences go into a sign-flip test of their mean. The reference is the agent itself, or a null
 * copy paired with each knockoff. Separately, localCopies builds copies of an agent by exchanging
 * blocks between neighbours in conditioning space. Random engines are keyed by a seed and an
 * index, and parallel tasks write to their own slots.
 */
#include "kocmi.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "infotheo.h"
#include "ksginfo.h"
#include "neighbor.h"
#include "numericutils.h"
#include "parallel.h"
#include "surrogate.h"

namespace lumora {
namespace kocmi {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kE = 2.718281828459045;

// One variable list z..., x, y and the index sets of its parts.
template <typename T>
std::vector<std::vector<T>> stack(const std::vector<T>& x, const std::vector<T>& y,
                                  const std::vector<std::vector<T>>& z, IndexList& zi,
                                  std::uint64_t& xi, std::uint64_t& yi) {
  // With two conditioning series the list is z0, z1, x, y, so zi = {0, 1}, xi = 2 and yi = 3. All
  // lengths are checked before anything is copied, and the three index outputs are left untouched
  // when a check throws.
  if (z.empty()) throw std::invalid_argument("[KOCMI] conds cannot be empty");
  for (const auto& v : z)
    if (v.size() != x.size())
      throw std::invalid_argument("[KOCMI] x, y and the conditioning series differ in length");
  if (y.size() != x.size())
    throw std::invalid_argument("[KOCMI] x, y and the conditioning series differ in length");
  std::vector<std::vector<T>> vars(z);
  zi.resize(z.size());
  for (std::size_t c = 0; c < z.size(); ++c) zi[c] = c;
  xi = z.size();
  yi = z.size() + 1;
  vars.push_back(x);
  vars.push_back(y);
  return vars;
}

std::string count_text(std::size_t n) {
  return std::to_string(n);
}

// Every series a call estimates on must have the target's length.
template <typename T>
void check_lengths(const std::vector<T>& target, const std::vector<T>& agent,
                   const std::vector<std::vector<T>>& conds,
                   const std::vector<std::vector<T>>& knockoff,
                   const std::vector<std::vector<T>>& null_knockoff, bool contain_null) {
  // The copies are paired by position, null_knockoff[i] with knockoff[i], so the two lists must be
  // equally long before any of them is read.
  if (contain_null && null_knockoff.size() != knockoff.size())
    throw std::invalid_argument(
        "[KOCMI] The size of `knockoff` and `null_knockoff` should be the same");
  if (conds.empty()) throw std::invalid_argument("[KOCMI] conds cannot be empty");
  const std::size_t n = target.size();
  auto check = [&](const std::vector<T>& v, const std::string& what) {
    if (v.size() != n)
      throw std::invalid_argument("[KOCMI] " + what + " has " + count_text(v.size()) +
                                  " observations but the target has " + count_text(n) + ".");
  };
  // With null copies the agent is never estimated on, so its length does not matter; without them
  // it is the reference for every copy.
  if (!contain_null) check(agent, "the agent");
  // Positions in the messages count from 1, so conds[0] is reported as conditioning series 1.
  for (std::size_t c = 0; c < conds.size(); ++c)
    check(conds[c], "conditioning series " + count_text(c + 1));
  for (std::size_t i = 0; i < knockoff.size(); ++i)
    check(knockoff[i], "knockoff copy " + count_text(i + 1));
  if (contain_null)
    for (std::size_t i = 0; i < null_knockoff.size(); ++i)
      check(null_knockoff[i], "null knockoff copy " + count_text(i + 1));
}

// ref_i - knock_i for every copy i, on `threads` workers; `est(a)` is the
// CMI of the target and series a given the conditions.
template <typename T, typename Est>
std::vector<double> knockoff_differences(const std::vector<T>& agent,
                                         const std::vector<std::vector<T>>& knockoff,
                                         const std::vector<std::vector<T>>& null_knockoff,
                                         std::uint64_t threads, bool contain_null, Est est) {
  // Without null copies the reference is the same for every i, so it is estimated once before the
  // workers start and then only read by them.
  const double obs = contain_null ? kNaN : est(agent);
  std::vector<double> diff(knockoff.size(), kNaN);
  parallel::parallelFor(knockoff.size(), threads, [&](std::size_t i) {
    const double knock = est(knockoff[i]);
    const double ref = contain_null ? est(null_knockoff[i]) : obs;
    // Each task writes only its own element, so the order of the differences follows the copies
    // and not the scheduling. A NaN estimate gives a NaN difference, which permutation_test_mean
    // later drops.
    diff[i] = ref - knock;
  });
  return diff;
}

// The seed sequence of two 32-bit words, generating the 624 words an
// MT19937-64 asks for by the algorithm of std::seed_seq::generate, with the
// indices k, k + p, k + q and k - 1 (mod 624) stepped instead of divided.
struct TwoWordSeedSeq {
  using result_type = std::uint32_t;
  std::uint32_t v0, v1;

  template <typename It>
  void generate(It begin, It end) const {
    // For 624 words t is 11, hence p = (624 - 11) / 2 = 306 and q = 317, the offsets that ap and
    // aq start from.
    constexpr std::size_t n = 624, t = 11, p = (n - t) / 2, q = p + t;
    std::uint32_t b[n];
    // std::mt19937_64 has 312 state words of 64 bits and asks for two 32-bit words for each, 624
    // in all. The constants and the fixed buffer hold for that length only.
    if (static_cast<std::size_t>(end - begin) != n)
      throw std::logic_error("TwoWordSeedSeq generates 624 words only");
    for (auto& x : b) x = 0x8b8b8b8bu;
    auto mix = [](std::uint32_t x) { return x ^ (x >> 27); };
    // a stands for k, ap for k + p, aq for k + q and am for k - 1, which wraps to 623 at the
    // start. All four must step together, or the words no longer match those of std::seed_seq.
    std::size_t a = 0, ap = p, aq = q, am = n - 1;
    auto next = [](std::size_t& i) { i = i + 1 == n ? 0 : i + 1; };
    // m = max(s + 1, n) = n steps with the two words entering at k = 1, 2.
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t r1 = 1664525u * mix(b[a] ^ b[ap] ^ b[am]);
      // The first step adds the number of seed words, 2; the next two add k plus a seed word; from
      // k = 3 on only k is added. The sums wrap modulo 2^32, as the algorithm requires.
      const std::uint32_t add = k == 0   ? 2u
                                : k == 1 ? 1u + v0
                                : k == 2 ? 2u + v1
                                         : static_cast<std::uint32_t>(a);
      const std::uint32_t r2 = r1 + add;
      // These two are updated before b[a] is overwritten, in the order the standard algorithm
      // prescribes.
      b[ap] += r1;
      b[aq] += r2;
      b[a] = r2;
      next(a), next(ap), next(aq), next(am);
    }
    // After 624 steps every index has wrapped back to its start, which is where the second pass,
    // from k = 624, has to begin modulo 624. This pass mixes with sums and updates with xor, the
    // reverse of the first.
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t r3 = 1566083941u * mix(b[a] + b[ap] + b[am]);
      const std::uint32_t r4 = r3 - static_cast<std::uint32_t>(a);
      b[ap] ^= r3;
      b[aq] ^= r4;
      b[a] = r4;
      next(a), next(ap), next(aq), next(am);
    }
    std::copy(b, b + n, begin);
  }
};

// Scales every series to unit standard deviation (constant ones stay).
RealMatrix standardised(const RealMatrix& z) {
  // Only the scale changes and the mean stays in, which is enough because the callers use
  // differences between rows. The values 2, 4, 6 have a standard deviation of 2 and become 1, 2,
  // 3.
  RealMatrix out(z);
  for (auto& v : out) {
    const double n = static_cast<double>(v.size());
    if (v.size() < 2) continue;
    double mean = 0;
    for (const double x : v) mean += x;
    mean /= n;
    double ss = 0;
    for (const double x : v) ss += (x - mean) * (x - mean);
    const double sd = std::sqrt(ss / (n - 1));
    // The negated test also catches a NaN deviation, so a series holding NaN or infinite values is
    // left as it is instead of being spoilt throughout.
    if (!(sd > 0) || !std::isfinite(sd)) continue;
    for (double& x : v) x /= sd;
  }
  return out;
}

}  // namespace

std::mt19937_64 permutationEngine(std::uint64_t seed, std::uint64_t j) {
  // Only the low 32 bits of each number enter, so seeds that differ by a multiple of 2^32 give the
  // same engine.
  TwoWordSeedSeq seq{static_cast<std::uint32_t>(seed & 0xFFFFFFFFu),
                     static_cast<std::uint32_t>(j & 0xFFFFFFFFu)};
  return std::mt19937_64(seq);
}

// Fits, for each row i, a least-squares plane of the agent on the conditions over the rows near[i]
// and returns its d slopes. A row keeps zero slopes when it has too few neighbours or no stable
// solution. With one condition at 1, 2, 3 and the agent at 2, 4, 6, the means are 2 and 4, b = 4,
// a = 2 and the slope is 2.
RealMatrix localGradients(const std::vector<double>& agent, const RealMatrix& conds,
                          const NeighborList& near) {
  const std::size_t d = conds.size(), n = agent.size();
  RealMatrix grad(n, std::vector<double>(d, 0.0));
  std::vector<double> a(d * d), b(d), mz(d);
  for (std::size_t i = 0; i < n && i < near.size(); ++i) {
    const auto& rows = near[i];
    // A mean and d slopes need at least d + 1 rows; with fewer the system cannot have a unique
    // solution.
    if (rows.size() <= d) continue;
    const double cnt = static_cast<double>(rows.size());
    double mx = 0;
    std::fill(mz.begin(), mz.end(), 0.0);
    for (const auto r : rows) {
      mx += agent[r];
      for (std::size_t c = 0; c < d; ++c) mz[c] += conds[c][r];
    }
    mx /= cnt;
    for (auto& v : mz) v /= cnt;
    // Normal equations of the centred values, solved by Gaussian
    // elimination with partial pivoting.
    std::fill(a.begin(), a.end(), 0.0);
    // The buffers are shared by all rows i, so the sums of the previous row must be cleared first.
    std::fill(b.begin(), b.end(), 0.0);
    for (const auto r : rows) {
      const double dx = agent[r] - mx;
      for (std::size_t c = 0; c < d; ++c) {
        const double dc = conds[c][r] - mz[c];
        b[c] += dc * dx;
        for (std::size_t e = 0; e < d; ++e) a[c * d + e] += dc * (conds[e][r] - mz[e]);
      }
    }
    // The largest diagonal entry, the greatest sum of squares of any condition here, is the
    // yardstick for the pivots. Zero means that no condition varies among these rows.
    double scale = 0;
    for (std::size_t c = 0; c < d; ++c) scale = std::max(scale, a[c * d + c]);
    bool ok = std::isfinite(scale) && scale > 0;
    for (std::size_t c = 0; ok && c < d; ++c) {
      std::size_t piv = c;
      for (std::size_t r = c + 1; r < d; ++r)
        if (std::fabs(a[r * d + c]) > std::fabs(a[piv * d + c])) piv = r;
      // A pivot this small relative to the spread means that the rows do
      // not span this direction: no slope can be told.
      if (!(std::fabs(a[piv * d + c]) > 1e-10 * scale)) {
        // The comparison is negated so that a NaN pivot is also refused; the row then keeps its
        // zero slopes.
        ok = false;
        break;
      }
      if (piv != c) {
        for (std::size_t e = 0; e < d; ++e) std::swap(a[c * d + e], a[piv * d + e]);
        std::swap(b[c], b[piv]);
      }
      for (std::size_t r = c + 1; r < d; ++r) {
        const double f = a[r * d + c] / a[c * d + c];
        // Columns before c are already eliminated and never read again, so the update starts at c.
        for (std::size_t e = c; e < d; ++e) a[r * d + e] -= f * a[c * d + e];
        b[r] -= f * b[c];
      }
    }
    if (!ok) continue;
    std::vector<double> g(d);
    // Back substitution from the last slope to the first, each using those already found. Testing
    // before the decrement lets the unsigned counter stop after 0.
    for (std::size_t c = d; c-- > 0;) {
      double v = b[c];
      for (std::size_t e = c + 1; e < d; ++e) v -= a[c * d + e] * g[e];
      g[c] = v / a[c * d + c];
    }
    bool finite = true;
    for (const double v : g) finite = finite && std::isfinite(v);
    if (finite) grad[i] = g;
  }
  return grad;
}

// Builds m copies of the agent by giving each block of rows the values of a donor block whose
// conditioning values are near, optionally corrected for the remaining gap in the conditions. Also
// reports as radius the median distance from a block to its last listed neighbour.
LocalCopies localCopies(const std::vector<double>& agent, const RealMatrix& conds,
                        std::uint64_t kperm, std::uint64_t block, std::uint64_t shift,
                        std::uint64_t m, std::uint64_t seed, std::uint64_t first,
                        std::uint64_t threads) {
  if (conds.empty()) throw std::invalid_argument("[KOCMI] conds cannot be empty");
  const std::size_t n = agent.size();
  for (const auto& v : conds)
    if (v.size() != n)
      throw std::invalid_argument("[KOCMI] the agent and the conditioning series differ in length");
  if (kperm == 0) throw std::invalid_argument("[KOCMI] kperm must be at least 1");
  // A block of 0 would divide by zero below, and this check also rejects an empty agent, since no
  // block then lies between 1 and 0.
  if (block == 0 || block > n)
    throw std::invalid_argument("[KOCMI] block must be between 1 and the series length");
  // The neighbour search, the slopes and the correction all use these scaled values, so the slopes
  // and the gaps they multiply are in the same units.
  const RealMatrix z = standardised(conds);
  // One point per block: its conditioning values, the rows of a block
  // running past the end taken from the start.
  const std::size_t len = static_cast<std::size_t>(block), blocks = (n + len - 1) / len;
  RealMatrix points;
  points.reserve(z.size() * len);
  for (std::size_t o = 0; o < len; ++o)
    for (const auto& v : z) {
      std::vector<double> coord(blocks);
      // With n = 10 and len = 4 there are (10 + 3) / 4 = 3 blocks, and the last one covers rows 8,
      // 9, 0 and 1. Each offset of each condition is one coordinate, so blocks are compared over
      // their whole length.
      for (std::size_t b = 0; b < blocks; ++b) coord[b] = v[(b * len + o) % n];
      points.push_back(std::move(coord));
    }
  const std::size_t workers = parallel::effectiveThreads(threads);
  const NeighborList nn = neighbor::NN4Mat(points, kperm, "maximum", true, false, false, workers);

  LocalCopies res;
  std::vector<double> reach(blocks, kNaN);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (nn[b].empty()) continue;
    const std::uint64_t far = nn[b].back();
    double d = 0;
    // The same maximum distance as in the search, taken over all offsets and conditions.
    for (const auto& c : points) d = std::max(d, std::fabs(c[b] - c[far]));
    reach[b] = d;
  }
  // Blocks without neighbours still hold NaN, which has no place in an ordering, so they must go
  // before nth_element runs.
  reach.erase(std::remove_if(reach.begin(), reach.end(), [](double d) { return std::isnan(d); }),
              reach.end());
  if (!reach.empty()) {
    const std::size_t h = reach.size() / 2;
    std::nth_element(reach.begin(), reach.begin() + static_cast<std::ptrdiff_t>(h), reach.end());
    res.radius = reach[h];
    // For an even count reach[h] is the upper middle value, and the lower one is the largest of
    // those left before it. Distances 1, 2, 3, 4 give h = 2, values 3 and 2, and a radius of 2.5.
    if (reach.size() % 2 == 0) {
      const double lower =
          *std::max_element(reach.begin(), reach.begin() + static_cast<std::ptrdiff_t>(h));
      res.radius = (res.radius + lower) / 2;
    }
  }

  RealMatrix grad;
  // Only the first `shift` conditions are corrected for, capped at the number there are; a shift
  // of 0 skips the slopes altogether.
  const std::size_t along = static_cast<std::size_t>(std::min<std::uint64_t>(shift, z.size()));
  if (along > 0 && m > 0) {
    // These neighbourhoods are of single rows, not blocks. As kperm is at least 1, at least d + 2
    // rows are asked for, more than the d that localGradients rejects.
    const std::uint64_t around = 2 * kperm + z.size();
    grad = localGradients(agent, z,
                          neighbor::NN4Mat(z, around, "maximum", true, false, false, workers));
  }
  res.copies.assign(static_cast<std::size_t>(m), std::vector<double>());
  parallel::parallelFor(static_cast<std::size_t>(m), workers, [&](std::size_t j) {
    // Copy j draws from an engine chosen by first + j, not by worker, so a later batch can go on
    // from the number where an earlier one stopped.
    auto eng = surrogate::engine(seed, first + j);
    const IndexList donor = surrogate::localPermutation(nn, eng);
    std::vector<double> copy(n);
    for (std::size_t t = 0; t < n; ++t) {
      // The donor block supplies the row at the same offset, wrapping at the end. With n = 10 and
      // len = 4, t = 6 is offset 2 of block 1; if its donor is block 2, s = (8 + 2) % 10 = 0.
      const std::size_t s = (donor[t / len] * len + t % len) % n;
      double v = agent[s];
      if (along > 0 && s != t)
        for (std::size_t c = 0; c < along; ++c) v += grad[t][c] * (z[c][t] - z[c][s]);
      copy[t] = v;
    }
    res.copies[j] = std::move(copy);
  });
  return res;
}

double cmi(const std::vector<double>& x, const std::vector<double>& y, const RealMatrix& z,
           std::uint64_t k, std::uint64_t alg, bool na_rescale) {
  if (k == 0) throw std::invalid_argument("[KOCMI] k must be at least 1");
  IndexList zi;
  std::uint64_t xi = 0, yi = 0;
  const RealMatrix vars = stack(x, y, z, zi, xi, yi);
  // Tested after stack, so missing conditions or unequal lengths still throw for an empty x.
  if (x.empty()) return kNaN;
  // Base e keeps the estimate in nats.
  return ksginfo::cmi(vars, {xi}, {yi}, zi, k, alg, kE, na_rescale, false);
}

double cmi(const std::vector<std::uint64_t>& x, const std::vector<std::uint64_t>& y,
           const CodeMatrix& z, double base, bool na_rm) {
  IndexList zi;
  std::uint64_t xi = 0, yi = 0;
  const CodeMatrix vars = stack(x, y, z, zi, xi, yi);
  IndexList xz{xi}, yz{yi}, xyz(zi);
  xz.insert(xz.end(), zi.begin(), zi.end());
  yz.insert(yz.end(), zi.begin(), zi.end());
  xyz.push_back(xi);
  xyz.push_back(yi);
  const double hxz = infotheo::je(vars, xz, base, na_rm);
  const double hyz = infotheo::je(vars, yz, base, na_rm);
  const double hz = infotheo::je(vars, zi, base, na_rm);
  const double hxyz = infotheo::je(vars, xyz, base, na_rm);
  // I(x; y | z) = H(x, z) + H(y, z) - H(z) - H(x, y, z). If x equals y with two equally frequent
  // codes and z is constant, base 2 gives 1 + 1 - 0 - 1 = 1.
  return hxz + hyz - hz - hxyz;
}

// Tests whether the mean of the values differs from 0 by flipping their signs at random, as signs
// are exchangeable when the values are symmetric about 0. NaN values are dropped first; with fewer
// than two left the result keeps its defaults.
PermutationTestResult permutation_test_mean(const std::vector<double>& values, std::uint64_t nboots,
                                            std::uint64_t threads, std::uint64_t seed) {
  std::vector<double> kept;
  kept.reserve(values.size());
  double sum = 0.0;
  for (const double v : values) {
    if (std::isnan(v)) continue;
    kept.push_back(v);
    sum += v;
  }
  PermutationTestResult res;
  const std::size_t n = kept.size();
  if (n < 2) return res;

  const std::uint64_t draws = nboots * static_cast<std::uint64_t>(n);
  // Extra threads are used only from 1e8 draws on, for example 100 values with 1e6 permutations.
  // The choice affects speed and not the result.
  const std::uint64_t w = static_cast<double>(draws) >= 1e8 ? threads : 1;

  const double nn = static_cast<double>(n);
  const double mean = sum / nn;
  double ss = 0.0;
  for (const double v : kept) ss += (v - mean) * (v - mean);
  const double sd = std::sqrt(ss / (nn - 1));
  // With a spread of practically zero the ratio would be meaningless, so t_stat keeps its default;
  // the permutations still run.
  if (!numericutils::doubleNearlyEqual(sd, 0.0, 1.5e-8, 1.5e-16)) res.t_stat = mean / sd;

  if (nboots == 0) return res;  // no permutation: p stays NaN (0 / 0)
  // Permutation j owns an engine seeded from (seed, j), built where it runs:
  // its signs depend on the seed and j only, and no table of nboots engines
  // (2.5 KB each) is held at once.
  const std::uint32_t seed_word = static_cast<std::uint32_t>(seed & 0xFFFFFFFFu);
  const double observed = std::fabs(mean);
  // One full word per permutation lets the workers write side by side without sharing an element,
  // which a std::vector<bool> would not allow.
  std::vector<std::uint64_t> hit(nboots, 0);
  parallel::parallelFor(nboots, w, [&](std::size_t j) {
    std::mt19937_64 engine = permutationEngine(seed_word, j);
    double s = 0.0;
    // The top bit of each draw picks the sign: set means +1.
    for (const double v : kept) s += (engine() >> 63) ? v : -v;
    // Two-sided, and ties count as hits. A draw of all plus signs adds the same numbers in the
    // same order as `sum`, so it meets `observed` exactly. For values 1 and 3 the mean is 2: equal
    // signs give 2 or -2 and hit, mixed signs give 1 or -1 and do not.
    hit[j] = std::fabs(s / nn) >= observed ? 1 : 0;
  });
  std::uint64_t hits = 0;
  for (const auto h : hit) hits += h;
  res.hits = hits;
  res.p_value = static_cast<double>(hits) / static_cast<double>(nboots);
  return res;
}

std::vector<double> differences(const std::vector<double>& target, const std::vector<double>& agent,
                                const RealMatrix& conds, const RealMatrix& knockoff,
                                const RealMatrix& null_knockoff, std::uint64_t k, std::uint64_t alg,
                                std::uint64_t threads, bool contain_null, bool na_rescale) {
  check_lengths(target, agent, conds, knockoff, null_knockoff, contain_null);
  // Checked here so that a zero k fails even when there are no copies to estimate, and is not
  // swallowed by the catch below.
  if (k == 0) throw std::invalid_argument("[KOCMI] k must be at least 1");
  // Every copy shares the target and the conditions: their spaces are
  // built once (the first algorithm; the second takes the general path,
  // which also reports any failure the shared one meets).
  std::unique_ptr<ksginfo::CmiFixedPart> fixed;
  // Here alg 1 is the value that goes through cmi for each copy; any other value first tries the
  // shared part.
  if (alg != 1 && !target.empty()) {
    IndexList zi;
    std::uint64_t xi = 0, yi = 0;
    try {
      // The target fills the second place only to satisfy stack; yi is not used, and each series
      // to be compared is supplied later.
      const RealMatrix vars = stack(target, target, conds, zi, xi, yi);
      fixed = std::make_unique<ksginfo::CmiFixedPart>(vars, IndexList{xi}, zi, k, alg);
    } catch (const std::exception&) {
      // Not an error yet: with no shared part the estimates below call cmi, which throws by itself
      // if the cause persists.
      fixed.reset();
    }
  }
  return knockoff_differences(agent, knockoff, null_knockoff, threads, contain_null,
                              [&](const std::vector<double>& a) {
                                if (fixed == nullptr)
                                  return cmi(target, a, conds, k, alg, na_rescale);
                                // The series is passed as a list of one variable, hence index 0.
                                // Several workers call this on the same object at once, so the
                                // call must not alter shared state.
                                return fixed->cmi({a}, {0}, kE, false);
                              });
}

// The discrete form has no shared part: every estimate stacks the series and counts the joint
// states afresh. Missing values are always left out, so code 0 never counts as a symbol.
std::vector<double> differences(const std::vector<std::uint64_t>& target,
                                const std::vector<std::uint64_t>& agent, const CodeMatrix& conds,
                                const CodeMatrix& knockoff, const CodeMatrix& null_knockoff,
                                std::uint64_t threads, bool contain_null, double base) {
  check_lengths(target, agent, conds, knockoff, null_knockoff, contain_null);
  return knockoff_differences(
      agent, knockoff, null_knockoff, threads, contain_null,
      [&](const std::vector<std::uint64_t>& a) { return cmi(target, a, conds, base, true); });
}

// A positive mean difference says that the reference tells more about the target than the
// knockoffs do. The test treats each copy's difference as one observation, so at least two usable
// copies are needed for a p-value.
PermutationTestResult kocmi(const std::vector<double>& target, const std::vector<double>& agent,
                            const RealMatrix& conds, const RealMatrix& knockoff,
                            const RealMatrix& null_knockoff, std::uint64_t nboots, std::uint64_t k,
                            std::uint64_t alg, std::uint64_t threads, std::uint64_t seed,
                            bool contain_null, bool na_rescale) {
  const auto diff = differences(target, agent, conds, knockoff, null_knockoff, k, alg, threads,
                                contain_null, na_rescale);
  return permutation_test_mean(diff, nboots, threads, seed);
}

PermutationTestResult kocmi(const std::vector<std::uint64_t>& target,
                            const std::vector<std::uint64_t>& agent, const CodeMatrix& conds,
                            const CodeMatrix& knockoff, const CodeMatrix& null_knockoff,
                            std::uint64_t nboots, std::uint64_t threads, std::uint64_t seed,
                            bool contain_null, double base) {
  // The order of the differences decides which random sign each one meets, so reordering the
  // knockoffs can change the p-value slightly under the same seed.
  const auto diff =
      differences(target, agent, conds, knockoff, null_knockoff, threads, contain_null, base);
  return permutation_test_mean(diff, nboots, threads, seed);
}

}  // namespace kocmi
}  // namespace lumora
