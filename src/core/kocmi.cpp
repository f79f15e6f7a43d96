#include "kocmi.h"

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "infotheo.h"
#include "ksginfo.h"
#include "numericutils.h"
#include "parallel.h"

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
  if (!contain_null) check(agent, "the agent");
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
  const double obs = contain_null ? kNaN : est(agent);
  std::vector<double> diff(knockoff.size(), kNaN);
  parallel::parallelFor(knockoff.size(), threads, [&](std::size_t i) {
    const double knock = est(knockoff[i]);
    const double ref = contain_null ? est(null_knockoff[i]) : obs;
    diff[i] = ref - knock;
  });
  return diff;
}

}  // namespace

double cmi(const std::vector<double>& x, const std::vector<double>& y, const RealMatrix& z,
           std::uint64_t k, std::uint64_t alg, bool na_rescale) {
  if (k == 0) throw std::invalid_argument("[KOCMI] k must be at least 1");
  IndexList zi;
  std::uint64_t xi = 0, yi = 0;
  const RealMatrix vars = stack(x, y, z, zi, xi, yi);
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
  return hxz + hyz - hz - hxyz;
}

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
  const std::uint64_t w = static_cast<double>(draws) >= 1e8 ? threads : 1;

  const double nn = static_cast<double>(n);
  const double mean = sum / nn;
  double ss = 0.0;
  for (const double v : kept) ss += (v - mean) * (v - mean);
  const double sd = std::sqrt(ss / (nn - 1));
  if (!numericutils::doubleNearlyEqual(sd, 0.0, 1.5e-8, 1.5e-16)) res.t_stat = mean / sd;

  if (nboots == 0) return res;  // no permutation: p stays NaN (0 / 0)
  // Permutation j owns an engine seeded from (seed, j), built where it runs:
  // its signs depend on the seed and j only, and no table of nboots engines
  // (2.5 KB each) is held at once.
  const std::uint32_t seed_word = static_cast<std::uint32_t>(seed & 0xFFFFFFFFu);
  const double observed = std::fabs(mean);
  std::vector<std::uint64_t> hit(nboots, 0);
  parallel::parallelFor(nboots, w, [&](std::size_t j) {
    std::seed_seq seq{seed_word, static_cast<std::uint32_t>(j & 0xFFFFFFFFu)};
    std::mt19937_64 engine(seq);
    double s = 0.0;
    // The top bit of each draw picks the sign: set means +1.
    for (const double v : kept) s += (engine() >> 63) ? v : -v;
    hit[j] = std::fabs(s / nn) >= observed ? 1 : 0;
  });
  std::uint64_t hits = 0;
  for (const auto h : hit) hits += h;
  res.p_value = static_cast<double>(hits) / static_cast<double>(nboots);
  return res;
}

std::vector<double> differences(const std::vector<double>& target, const std::vector<double>& agent,
                                const RealMatrix& conds, const RealMatrix& knockoff,
                                const RealMatrix& null_knockoff, std::uint64_t k, std::uint64_t alg,
                                std::uint64_t threads, bool contain_null, bool na_rescale) {
  check_lengths(target, agent, conds, knockoff, null_knockoff, contain_null);
  if (k == 0) throw std::invalid_argument("[KOCMI] k must be at least 1");
  return knockoff_differences(
      agent, knockoff, null_knockoff, threads, contain_null,
      [&](const std::vector<double>& a) { return cmi(target, a, conds, k, alg, na_rescale); });
}

std::vector<double> differences(const std::vector<std::uint64_t>& target,
                                const std::vector<std::uint64_t>& agent, const CodeMatrix& conds,
                                const CodeMatrix& knockoff, const CodeMatrix& null_knockoff,
                                std::uint64_t threads, bool contain_null, double base) {
  check_lengths(target, agent, conds, knockoff, null_knockoff, contain_null);
  return knockoff_differences(
      agent, knockoff, null_knockoff, threads, contain_null,
      [&](const std::vector<std::uint64_t>& a) { return cmi(target, a, conds, base, true); });
}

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
  const auto diff =
      differences(target, agent, conds, knockoff, null_knockoff, threads, contain_null, base);
  return permutation_test_mean(diff, nboots, threads, seed);
}

}  // namespace kocmi
}  // namespace lumora
