#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel.h"

namespace par = lumora::parallel;

TEST(Parallel, EffectiveThreadCount) {
  EXPECT_EQ(par::effectiveThreads(0), 1u);
  EXPECT_EQ(par::effectiveThreads(1), 1u);
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw > 0) {
    EXPECT_EQ(par::effectiveThreads(100000), hw);
  }
}

TEST(Parallel, EveryItemRunsOnceForAnyThreadCount) {
  // Repeated to shake out races between workers.
  for (int rep = 0; rep < 20; ++rep) {
    for (std::size_t threads : {1u, 2u, 3u, 8u}) {
      for (std::size_t n : {0u, 1u, 2u, 7u, 1000u}) {
        std::vector<int> hits(n, 0);
        par::parallelFor(n, threads, [&](std::size_t i) { hits[i] += 1; });
        EXPECT_EQ(std::accumulate(hits.begin(), hits.end(), 0), static_cast<int>(n));
        for (int h : hits) EXPECT_EQ(h, 1);
      }
    }
  }
}

TEST(Parallel, WorkerExceptionReachesCaller) {
  for (std::size_t threads : {1u, 2u}) {
    EXPECT_THROW(par::parallelFor(100, threads,
                                  [](std::size_t i) {
                                    if (i == 57) throw std::runtime_error("item failed");
                                  }),
                 std::runtime_error);
  }
}

TEST(Parallel, InterruptPollIsHarmlessStandalone) {
  par::InterruptPoller poll(std::chrono::milliseconds(0));
  for (int i = 0; i < 10; ++i) poll();
  SUCCEED();
}
