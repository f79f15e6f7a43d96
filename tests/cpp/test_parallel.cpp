#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel.h"

namespace par = lumora::parallel;

namespace {

// A host that reports an interrupt from the `after`-th question on and
// records what the progress display is shown.
class FakeMonitor : public par::Monitor {
 public:
  explicit FakeMonitor(int after = -1) : after_(after) {}
  bool interrupted() override {
    ++asked;
    if (std::this_thread::get_id() != owner) foreign = true;
    return after_ >= 0 && asked > after_;
  }
  std::unique_ptr<par::ProgressDisplay> progress(std::size_t total) override {
    if (std::this_thread::get_id() != owner) foreign = true;
    totals.push_back(total);
    return std::make_unique<Display>(*this);
  }
  int asked = 0;
  bool foreign = false;  // a question from another thread than the owner's
  std::vector<std::size_t> totals;
  std::vector<std::size_t> shown;
  std::thread::id owner = std::this_thread::get_id();

 private:
  struct Display : par::ProgressDisplay {
    explicit Display(FakeMonitor& m) : m(m) {}
    void update(std::size_t done, std::size_t) override { m.shown.push_back(done); }
    FakeMonitor& m;
  };
  int after_;
};

void pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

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
  FakeMonitor host;
  par::MonitorScope scope(host);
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
  EXPECT_FALSE(host.foreign);
}

TEST(Parallel, ErrorOfTheLowestFailingItemReachesCaller) {
  // Items 57 and 58 fail; a loop in order reports 57, so must any workers.
  for (std::size_t threads : {1u, 2u, 4u}) {
    for (int rep = 0; rep < 10; ++rep) {
      try {
        par::parallelFor(100, threads, [](std::size_t i) {
          if (i == 57 || i == 58) throw std::runtime_error("item " + std::to_string(i));
        });
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 57") << threads;
      }
    }
  }
}

TEST(Parallel, InterruptStopsWorkersPromptly) {
  // 1000 items of 5 ms take 2.5 s on two workers; the host asks to stop at
  // its second question (about 0.2 s in), and the loop must end soon after.
  for (std::size_t threads : {1u, 2u}) {
    FakeMonitor host(1);
    par::MonitorScope scope(host);
    std::atomic<std::size_t> ran{0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(par::parallelFor(1000, threads,
                                  [&](std::size_t) {
                                    pause(5);
                                    ++ran;
                                  }),
                 par::Interrupted);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(secs, 1.0) << threads;
    EXPECT_LT(ran.load(), 1000u);
    EXPECT_FALSE(host.foreign);
    // The next loop runs in full.
    FakeMonitor calm;
    par::MonitorScope again(calm);
    std::vector<int> hits(50, 0);
    par::parallelFor(50, threads, [&](std::size_t i) { hits[i] = 1; });
    EXPECT_EQ(std::accumulate(hits.begin(), hits.end(), 0), 50);
  }
}

TEST(Parallel, InterruptReachesLoopsInsideItems) {
  // A long item polls on its worker: the stop flag of its loop ends it.
  FakeMonitor host(1);
  par::MonitorScope scope(host);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(par::parallelFor(2, 2,
                                [](std::size_t) {
                                  par::InterruptPoller poll;
                                  for (int i = 0; i < 2000; ++i) {
                                    poll();
                                    pause(2);
                                  }
                                }),
               par::Interrupted);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  // A loop started inside an item runs on that worker, in order.
  std::vector<std::vector<int>> seen(3);
  par::parallelFor(3, 2, [&](std::size_t i) {
    par::parallelFor(4, 2, [&](std::size_t j) { seen[i].push_back(static_cast<int>(j)); });
  });
  for (const auto& s : seen) EXPECT_EQ(s, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Parallel, ProgressCountsEveryItemOnTheOwnersThread) {
  for (std::size_t threads : {1u, 2u}) {
    FakeMonitor host;
    par::MonitorScope scope(host);
    par::parallelFor(40, threads, [](std::size_t) { pause(10); });
    ASSERT_EQ(host.totals, std::vector<std::size_t>{40});
    ASSERT_FALSE(host.shown.empty());
    EXPECT_EQ(host.shown.back(), 40u);
    EXPECT_TRUE(std::is_sorted(host.shown.begin(), host.shown.end()));
    EXPECT_GT(host.asked, 0);  // about every 100 ms of a 0.2-0.4 s loop
    EXPECT_FALSE(host.foreign);
  }
  // Without a monitor nothing is asked and loops still run.
  std::vector<int> hits(10, 0);
  par::parallelFor(10, 2, [&](std::size_t i) { hits[i] = 1; });
  EXPECT_EQ(std::accumulate(hits.begin(), hits.end(), 0), 10);
}
