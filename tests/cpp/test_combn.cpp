/*
 * Checks the subset enumeration on small inputs with hand-written results, then its counting
 * function against the enumeration itself, and last its response to interruption. The interruption
 * test first runs to the end under a host that counts the questions put to it, then uses that
 * count to choose where later runs must stop.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "combn.h"
#include "parallel.h"

namespace cb = lumora::combn;
using Sets = std::vector<std::vector<std::uint64_t>>;

TEST(Combn, LexicographicInPositionOrder) {
  // Unsorted on purpose: the expected sets follow positions, so 7 comes before 3, and sorting the
  // input would fail here.
  const std::vector<std::uint64_t> e = {7, 3, 9, 1};
  EXPECT_EQ(cb::combn(e, 2), (Sets{{7, 3}, {7, 9}, {7, 1}, {3, 9}, {3, 1}, {9, 1}}));
  EXPECT_EQ(cb::combn(e, 4), (Sets{{7, 3, 9, 1}}));
  // Choosing nothing yields one empty set, while choosing more than there are yields no set.
  EXPECT_EQ(cb::combn(e, 0), (Sets{{}}));
  EXPECT_TRUE(cb::combn(e, 5).empty());
  EXPECT_TRUE(cb::combn(std::vector<std::uint64_t>{}, 1).empty());
}

TEST(Combn, SubsetsGrowBySize) {
  const std::vector<std::uint64_t> e = {1, 2, 3};
  EXPECT_EQ(cb::genSubsets(e, 3), (Sets{{1}, {2}, {3}, {1, 2}, {1, 3}, {2, 3}, {1, 2, 3}}));
  EXPECT_EQ(cb::genSubsets(e, 1), (Sets{{1}, {2}, {3}}));
  EXPECT_EQ(cb::genSubsets(e, 10), cb::genSubsets(e, 3));  // capped at the element count
  EXPECT_TRUE(cb::genSubsets(e, 0).empty());
}

TEST(Combn, SubsetCountMatchesEnumerationAndCaps) {
  // All ten elements are zero, so the sizes agree only if subsets are told apart by position and
  // not by value.
  std::vector<std::uint64_t> e(10);
  for (std::uint64_t k = 0; k <= 11; ++k)
    EXPECT_EQ(cb::countSubsets(10, k, 1u << 20), cb::genSubsets(e, k).size()) << k;
  EXPECT_EQ(cb::countSubsets(10, 10, 100), 100u);          // 1023 capped
  EXPECT_EQ(cb::countSubsets(64, 64, 1000000), 1000000u);  // 2^64 - 1 capped, no overflow
  EXPECT_EQ(cb::countSubsets(0, 3, 100), 0u);
}

namespace {

// A host asked at every poll that answers "stop" from question `after` + 1 on.
class StopAfterQuestions : public lumora::parallel::Monitor {
 public:
  explicit StopAfterQuestions(long after) : after_(after) {}
  // The count rises before the comparison, so `after` = 0 stops at the first question.
  bool interrupted() override { return ++asked > after_; }
  std::unique_ptr<lumora::parallel::ProgressDisplay> progress(std::size_t) override {
    return nullptr;
  }
  std::chrono::milliseconds pollPeriod() const override { return std::chrono::milliseconds(0); }
  long asked = 0;

 private:
  long after_;
};

}  // namespace

TEST(Combn, EnumerationPollsAndStopsOnInterrupt) {
  // 2^20 - 1 subsets of 20 agents: a long enumeration must keep asking the
  // host, and stop wherever the host says so.
  std::vector<std::uint64_t> e(20);
  for (std::uint64_t i = 0; i < e.size(); ++i) e[i] = i + 1;
  long questions = 0;
  {
    StopAfterQuestions calm(1L << 40);
    lumora::parallel::MonitorScope scope(calm);
    EXPECT_EQ(cb::genSubsets(e, 20).size(), (std::size_t{1} << 20) - 1);
    questions = calm.asked;
  }
  EXPECT_GE(questions, 100);
  // Stops at the first, a middle and the very last question; with 100 questions these are numbers
  // 1, 51 and 100.
  for (const long after : {0L, questions / 2, questions - 1}) {
    StopAfterQuestions host(after);
    lumora::parallel::MonitorScope scope(host);
    EXPECT_THROW(cb::genSubsets(e, 20), lumora::parallel::Interrupted) << "stop after " << after;
  }
  StopAfterQuestions now(0);
  lumora::parallel::MonitorScope scope(now);
  EXPECT_THROW(cb::combn(e, 10), lumora::parallel::Interrupted);
}
