// Counts along the sorted condition against the k-d trees: one conditional
// MI of one or two target variables, one source and one condition, in the
// form the surrogate tests use (CmiFixedPart), the two ways forced in turn
// (interleaved repetitions, medians, one thread). Both must give the same
// double. Built against the core's objects after `make install`:
//
//   g++ -O2 -std=gnu++17 -Isrc/core bench/runs.cpp src/core/*.o -pthread -o build/runs
//   for n in 1000 10000 100000 1000000; do for k in 3 30; do build/runs $n $k 3; done; done
//
// Arguments: N, k, repetitions, target variables (1 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ksginfo.h"

namespace ksg = lumora::ksginfo;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: runs N k repetitions [target variables]\n");
    return 1;
  }
  const std::size_t n = std::strtoul(argv[1], nullptr, 10);
  const std::uint64_t k = std::strtoul(argv[2], nullptr, 10);
  const int reps = std::atoi(argv[3]);
  const int dx = argc > 4 ? std::atoi(argv[4]) : 1;
  // Source: AR(1); condition: noise; target(s): the lagged source plus half
  // the condition plus noise.
  std::mt19937_64 gen(1);
  std::normal_distribution<double> norm;
  lumora::RealMatrix m(2 + static_cast<std::size_t>(dx), std::vector<double>(n));
  double a = 0.0;
  for (std::size_t i = 0; i < n; ++i) m[0][i] = a = 0.5 * a + norm(gen);
  for (std::size_t i = 0; i < n; ++i) m[1][i] = norm(gen);
  lumora::IndexList target;
  for (int c = 0; c < dx; ++c) {
    const std::size_t col = 2 + static_cast<std::size_t>(c);
    for (std::size_t i = 0; i < n; ++i)
      m[col][i] = (i > 0 ? m[0][i - 1] : 0.0) + 0.5 * m[1][i] + norm(gen);
    target.push_back(col);
  }
  const ksg::CmiFixedPart fixed(m, target, {1}, k, 0);
  const ksg::SearchMode modes[] = {ksg::SearchMode::Indexes, ksg::SearchMode::Runs};
  std::vector<double> ms[2];
  double value[2] = {0.0, 0.0};
  lumora::RealMatrix ys(1, m[0]);
  for (int r = 0; r < reps; ++r) {
    std::shuffle(ys[0].begin(), ys[0].end(), gen);  // a surrogate of the source
    for (int w = 0; w < 2; ++w) {
      const int way = (r % 2 == 0) ? w : 1 - w;
      ksg::setSearchMode(modes[way]);
      const auto t0 = std::chrono::steady_clock::now();
      const double v = fixed.cmi(ys, {0}, 2.718281828459045, false);
      ms[way].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      value[way] = v;
    }
    if (value[0] != value[1]) {
      std::fprintf(stderr, "the two ways differ: %.17g %.17g\n", value[0], value[1]);
      return 2;
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
  };
  const double trees = median(ms[0]), runs = median(ms[1]);
  std::printf("N = %zu, k = %llu, target variables %d: trees %.3f ms, runs %.3f ms, ratio %.2f\n",
              n, static_cast<unsigned long long>(k), dx, trees, runs, trees / runs);
  return 0;
}
