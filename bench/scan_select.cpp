// The ways a conditional MI finds its neighbours, forced in turn: the
// k-d trees, the scan of every pair with a heap of the k smallest per row,
// and the scan with selection per row (interleaved repetitions, medians,
// one thread). All must give the same double. X, Y and Z of `dz`
// condition variables; Y depends on X and Z. Built against the core's
// objects after `make install`:
//
//   g++ -O2 -std=gnu++17 -Isrc/core bench/scan_select.cpp src/core/*.o -pthread -o build/scan_select
//   build/scan_select 10000 1000 3
//
// Arguments: N, k, repetitions, condition variables (1 by default).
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
    std::fprintf(stderr, "usage: scan_select N k repetitions [condition variables]\n");
    return 1;
  }
  const std::size_t n = std::strtoul(argv[1], nullptr, 10);
  const std::uint64_t k = std::strtoul(argv[2], nullptr, 10);
  const int reps = std::atoi(argv[3]);
  const int dz = argc > 4 ? std::atoi(argv[4]) : 1;
  std::mt19937_64 gen(1);
  std::normal_distribution<double> norm;
  lumora::RealMatrix m(2 + static_cast<std::size_t>(dz), std::vector<double>(n));
  lumora::IndexList conds;
  for (std::size_t c = 0; c < m.size(); ++c)
    for (std::size_t i = 0; i < n; ++i) m[c][i] = norm(gen);
  for (int c = 0; c < dz; ++c) conds.push_back(2 + static_cast<std::size_t>(c));
  for (std::size_t i = 0; i < n; ++i) m[1][i] += m[0][i] + m[2][i];

  struct Way {
    const char* name;
    ksg::SearchMode search;
    ksg::RowSelection row;
  };
  const Way ways[] = {{"trees", ksg::SearchMode::Indexes, ksg::RowSelection::Cheaper},
                      {"scan+heap", ksg::SearchMode::Scan, ksg::RowSelection::Heap},
                      {"scan+select", ksg::SearchMode::Scan, ksg::RowSelection::Select}};
  constexpr int kWays = 3;
  std::vector<double> ms[kWays];
  double value[kWays] = {};
  for (int r = 0; r < reps; ++r) {
    for (int w = 0; w < kWays; ++w) {
      const int way = (w + r) % kWays;
      ksg::setSearchMode(ways[way].search);
      ksg::setRowSelection(ways[way].row);
      const auto t0 = std::chrono::steady_clock::now();
      value[way] = ksg::cmi(m, {0}, {1}, conds, k, 0, 2.718281828459045, false, false, 1);
      ms[way].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    for (int w = 1; w < kWays; ++w)
      if (value[w] != value[0]) {
        std::fprintf(stderr, "the ways differ: %.17g %.17g\n", value[0], value[w]);
        return 2;
      }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
  };
  std::printf("N = %zu, k = %llu, conditions %d:", n, static_cast<unsigned long long>(k), dz);
  for (int w = 0; w < kWays; ++w) std::printf(" %s %.1f ms", ways[w].name, median(ms[w]));
  std::printf("\n");
  return 0;
}
