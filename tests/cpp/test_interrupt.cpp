// Long core computations stop with Interrupted wherever the host's
// interrupt arrives: in index construction, sorting, the preparation of
// counts and the parallel passes alike, on one thread and on two.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "infoimbalance.h"
#include "ksginfo.h"
#include "nnsearch.h"
#include "parallel.h"
#include "surd.h"

namespace par = lumora::parallel;
using lumora::IndexList;
using lumora::RealMatrix;

namespace {

// A host asked at every poll (no time between questions) that answers
// "stop" from its question number `after` + 1 on.
class StopAfter : public par::Monitor {
 public:
  explicit StopAfter(long after) : after_(after) {}
  bool interrupted() override { return ++asked > after_; }
  std::unique_ptr<par::ProgressDisplay> progress(std::size_t) override { return nullptr; }
  std::chrono::milliseconds pollPeriod() const override { return std::chrono::milliseconds(0); }
  long asked = 0;

 private:
  long after_;
};

std::vector<double> normals(std::mt19937_64& rng, std::size_t n) {
  std::normal_distribution<double> z;
  std::vector<double> v(n);
  for (auto& x : v) x = z(rng);
  return v;
}

// One long computation, run on `threads` workers, with its result flattened
// to numbers for comparison.
struct Case {
  std::string name;
  std::function<std::vector<double>(std::uint64_t threads)> run;
};

std::vector<Case> cases() {
  std::mt19937_64 rng(7);
  // Row-major points for the tree and the imbalance spaces.
  const std::size_t n_tree = 30000;
  auto table = std::make_shared<std::vector<double>>(normals(rng, n_tree * 3));
  auto values = std::make_shared<std::vector<double>>(normals(rng, 200000));
  // Variable-major columns for the estimators.
  const std::size_t n_ksg = 20000;
  auto cols = std::make_shared<RealMatrix>();
  for (int c = 0; c < 3; ++c) cols->push_back(normals(rng, n_ksg));
  for (std::size_t i = 0; i < n_ksg; ++i) (*cols)[0][i] += (*cols)[1][i];
  const std::size_t n_surd = 30000;
  auto series = std::make_shared<RealMatrix>();
  for (int c = 0; c < 7; ++c) series->push_back(normals(rng, n_surd));
  const std::size_t n_ig = 3000;
  auto mx = std::make_shared<RealMatrix>(n_ig, std::vector<double>(2));
  auto my = std::make_shared<RealMatrix>(n_ig, std::vector<double>(1));
  for (std::size_t i = 0; i < n_ig; ++i) {
    (*mx)[i] = {normals(rng, 1)[0], normals(rng, 1)[0]};
    (*my)[i] = {(*mx)[i][0] + normals(rng, 1)[0]};
  }

  return {
      // The builds run as items of a loop, so that on two threads they
      // poll on the workers.
      {"k-d tree build",
       [=](std::uint64_t threads) {
         std::vector<std::size_t> ids(n_tree);
         std::iota(ids.begin(), ids.end(), std::size_t{0});
         std::vector<std::vector<double>> order(2);
         par::parallelFor(2, threads, [&](std::size_t b) {
           const lumora::nnsearch::KDTree tree(*table, 3, ids);
           order[b].assign(tree.ids().begin(), tree.ids().end());
         });
         order[0].insert(order[0].end(), order[1].begin(), order[1].end());
         return order[0];
       }},
      {"sort of one coordinate",
       [=](std::uint64_t threads) {
         std::vector<std::vector<double>> order(2);
         par::parallelFor(2, threads, [&](std::size_t b) {
           const lumora::nnsearch::Sorted1D sorted(*values);
           order[b].assign(sorted.ids().begin(), sorted.ids().end());
         });
         order[0].insert(order[0].end(), order[1].begin(), order[1].end());
         return order[0];
       }},
      {"KSG mutual information (k-d trees)",
       [=](std::uint64_t threads) {
         return std::vector<double>{lumora::ksginfo::mi(*cols, {0}, {1, 2}, 4, 0, std::exp(1.0),
                                                        false, false, threads)};
       }},
      {"KSG mutual information (two sorts)",
       [=](std::uint64_t threads) {
         return std::vector<double>{
             lumora::ksginfo::mi(*cols, {0}, {1}, 4, 0, std::exp(1.0), false, false, threads)};
       }},
      {"KSG conditional mutual information",
       [=](std::uint64_t threads) {
         return std::vector<double>{lumora::ksginfo::cmi(*cols, {0}, {1}, {2}, 4, 1, std::exp(1.0),
                                                         false, false, threads)};
       }},
      // Six agents of six classes: more joint states than the dense count
      // takes, so the joint table is folded column by column.
      {"SURD of continuous series",
       [=](std::uint64_t threads) {
         std::vector<const double*> agents;
         for (std::size_t c = 1; c < series->size(); ++c) agents.push_back((*series)[c].data());
         const lumora::surd::ClassSetting six{6, "equal"};
         const auto res = lumora::surd::surdOfSeries(
             (*series)[0].data(), agents, n_surd, six,
             std::vector<lumora::surd::ClassSetting>(agents.size(), six), {}, 1, 6, threads,
             std::exp(1.0), false);
         std::vector<double> out(res.mi_values);
         out.push_back(res.info_leak);
         return out;
       }},
      // Sixteen agents: 65 535 subsets, whose enumeration, sorts and
      // bookkeeping on the calling thread take most of the call.
      {"SURD over many agent subsets",
       [=](std::uint64_t threads) {
         std::mt19937_64 draw(11);
         lumora::CodeMatrix codes(17, std::vector<std::uint64_t>(64));
         for (auto& column : codes)
           for (auto& v : column) v = 1 + (draw() >> 63);
         const auto res = lumora::surd::surd(codes, 16, threads, std::exp(1.0), false);
         std::vector<double> out(res.mi_values);
         out.push_back(res.info_leak);
         return out;
       }},
      {"imbalance gain",
       [=](std::uint64_t threads) {
         IndexList rows(n_ig - 1);
         std::iota(rows.begin(), rows.end(), std::uint64_t{0});
         return lumora::infoimbalance::imbalanceGain(*mx, *my, {0.0, 0.5, 1.0, 2.0}, rows, rows,
                                                     1, 1, threads, "euclidean", false);
       }},
  };
}

bool sameNumbers(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

}  // namespace

TEST(Interrupt, EveryStageOfLongCallsStopsWithTheInterruptError) {
  for (const auto& c : cases()) {
    const std::vector<double> reference = c.run(1);
    for (std::uint64_t threads : {1u, 2u}) {
      // How often the call asks when never told to stop; polling leaves
      // the result as it is.
      long questions = 0;
      {
        StopAfter calm(LONG_MAX);
        par::MonitorScope scope(calm);
        EXPECT_TRUE(sameNumbers(c.run(threads), reference)) << c.name << ", threads " << threads;
        questions = calm.asked;
      }
      ASSERT_GE(questions, 8) << c.name << ", threads " << threads;
      // On one thread every question comes from a poll of the call, in the
      // same order each time, so the stop can be placed anywhere in it. On
      // two the waiting thread adds questions at its own pace, as many as
      // the loops last: stops among the first questions only.
      const std::vector<long> stops =
          threads == 1 ? std::vector<long>{0, questions / 4, questions / 2, 3 * questions / 4,
                                           questions - 1}
                       : std::vector<long>{0, 1, 2};
      for (const long after : stops) {
        StopAfter host(after);
        par::MonitorScope scope(host);
        EXPECT_THROW(c.run(threads), par::Interrupted)
            << c.name << ", threads " << threads << ", stop after " << after << " of "
            << questions;
      }
      // Nothing of the stopped calls is left to change the next one.
      EXPECT_TRUE(sameNumbers(c.run(threads), reference)) << c.name << ", threads " << threads;
    }
  }
}

// A host with a poll period of 20 ms that says "stop" at its first question.
class StopWithPeriod : public par::Monitor {
 public:
  bool interrupted() override { return ++asked > 0; }
  std::unique_ptr<par::ProgressDisplay> progress(std::size_t) override { return nullptr; }
  std::chrono::milliseconds pollPeriod() const override { return std::chrono::milliseconds(20); }
  long asked = 0;
};

TEST(Interrupt, RunsOfLoopsShorterThanThePeriodStillAsk) {
  // 100 loops of about 2 ms each: none lasts a period, together they last
  // ten, so a call made of them must ask and stop (an imbalance gain over
  // many weights is such a run).
  for (const std::uint64_t threads : {1u, 2u}) {
    StopWithPeriod host;
    par::MonitorScope scope(host);
    auto run = [&] {
      for (int loop = 0; loop < 100; ++loop)
        par::parallelFor(4, threads, [](std::size_t) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        });
    };
    EXPECT_THROW(run(), par::Interrupted) << "threads " << threads;
    EXPECT_GE(host.asked, 1) << "threads " << threads;
  }
}
