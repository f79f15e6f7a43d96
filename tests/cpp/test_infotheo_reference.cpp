// The counting forms of the joint table and the plug-in entropies against
// the sorting and hashing forms they replaced: equal to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <unordered_map>

#include "infotheo.h"
#include "transferentropy.h"

using lumora::CodeMatrix;
using lumora::IndexList;
namespace it = lumora::infotheo;

namespace reference {

std::vector<std::size_t> sorted_rows(const std::vector<std::uint64_t>& table, std::size_t m) {
  const std::size_t n = m == 0 ? 0 : table.size() / m;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::uint64_t* t = table.data();
  std::sort(order.begin(), order.end(), [t, m](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(t + a * m, t + a * m + m, t + b * m, t + b * m + m);
  });
  return order;
}

bool same_row(const std::vector<std::uint64_t>& table, std::size_t m, std::size_t a,
              std::size_t b) {
  return std::equal(table.begin() + a * m, table.begin() + a * m + m, table.begin() + b * m);
}

it::JointTable joint_table(const CodeMatrix& vars) {
  it::JointTable out;
  out.nvars = vars.size();
  if (vars.empty() || vars.front().empty()) return out;
  const std::size_t m = vars.size(), n = vars.front().size();
  std::vector<std::uint64_t> table(n * m);
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t j = 0; j < m; ++j) table[t * m + j] = vars[j][t];
  const auto order = sorted_rows(table, m);
  std::uint64_t count = 1;
  auto emit = [&](std::size_t row) {
    out.patterns.insert(out.patterns.end(), table.begin() + row * m, table.begin() + row * m + m);
    out.counts.push_back(count);
  };
  for (std::size_t k = 1; k < n; ++k) {
    if (same_row(table, m, order[k], order[k - 1])) {
      ++count;
    } else {
      emit(order[k - 1]);
      count = 1;
    }
  }
  emit(order[n - 1]);
  return out;
}

double entropy(const std::vector<std::uint64_t>& codes, double base, bool na_rm) {
  if (codes.empty()) return std::nan("");
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
  counts.reserve(static_cast<std::size_t>(1.3 * static_cast<double>(codes.size())));
  std::uint64_t n = 0;
  for (const auto c : codes) {
    if (na_rm && c == 0) continue;
    ++counts[c];
    ++n;
  }
  if (n == 0) return std::nan("");
  std::vector<std::uint64_t> freq;
  for (const auto& kv : counts) freq.push_back(kv.second);
  return it::countsEntropy(freq, base);
}

double je(const CodeMatrix& vars, const IndexList& idx, double base, bool na_rm) {
  if (vars.empty() || idx.empty()) return std::nan("");
  IndexList set;
  for (const auto i : idx)
    if (i < vars.size()) set.push_back(i);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  if (set.empty()) return std::nan("");
  const std::size_t m = set.size(), n = vars.front().size();
  std::vector<std::uint64_t> table;
  for (std::size_t t = 0; t < n; ++t) {
    if (na_rm &&
        std::any_of(set.begin(), set.end(), [&](std::uint64_t j) { return vars[j][t] == 0; }))
      continue;
    for (const auto j : set) table.push_back(vars[j][t]);
  }
  const std::size_t rows = table.size() / m;
  if (rows == 0) return std::nan("");
  const auto order = sorted_rows(table, m);
  std::vector<std::uint64_t> runs{1};
  for (std::size_t k = 1; k < rows; ++k) {
    if (same_row(table, m, order[k], order[k - 1]))
      ++runs.back();
    else
      runs.push_back(1);
  }
  return it::countsEntropy(runs, base);
}

}  // namespace reference

namespace {

// Bitwise equality that also holds for two NaNs.
void expectSame(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return;
  EXPECT_EQ(a, b);
}

// Random code columns: `card` symbols per column, shifted by `offset` (to
// make codes far above the row count), a share `missing` of zeros.
CodeMatrix randomCodes(std::mt19937_64& rng, std::size_t n, std::size_t vars, std::uint64_t card,
                       std::uint64_t offset, double missing) {
  std::uniform_int_distribution<std::uint64_t> sym(1, card);
  std::bernoulli_distribution gap(missing);
  CodeMatrix out(vars, std::vector<std::uint64_t>(n));
  for (auto& v : out)
    for (auto& c : v) c = gap(rng) ? 0 : sym(rng) + offset;
  return out;
}

}  // namespace

TEST(CountingReference, EntropiesAndTablesMatchTheSortingForms) {
  std::mt19937_64 rng(7);
  struct Case {
    std::size_t n, vars;
    std::uint64_t card, offset;
    double missing;
  };
  // small and large row counts; few symbols (dense counting), many symbols
  // (columns folded one at a time, by dense pairs or counting sorts), codes
  // far above n; with and without zeros
  const Case cases[] = {{1, 1, 3, 0, 0.0},      {5, 3, 2, 0, 0.3},      {63, 2, 5, 0, 0.1},
                        {64, 2, 5, 0, 0.1},     {500, 4, 3, 0, 0.0},    {2000, 3, 10, 0, 0.05},
                        {2000, 3, 400, 0, 0.0}, {3000, 5, 30, 0, 0.2},  {800, 2, 5, 1u << 20, 0.1},
                        {800, 3, 900, 0, 0.0},  {4000, 2, 4000, 0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " card " << c.card << " offset " << c.offset);
    const auto vars = randomCodes(rng, c.n, c.vars, c.card, c.offset, c.missing);
    for (bool na_rm : {false, true}) {
      expectSame(it::entropy(vars[0], 2.0, na_rm), reference::entropy(vars[0], 2.0, na_rm));
      IndexList all(c.vars);
      std::iota(all.begin(), all.end(), std::uint64_t{0});
      const IndexList sets[] = {{0}, {c.vars - 1, 0}, all, {0, 0, 99}};
      for (const auto& s : sets)
        expectSame(it::je(vars, s, 2.0, na_rm), reference::je(vars, s, 2.0, na_rm));
    }
    const auto got = it::joint_table(vars), want = reference::joint_table(vars);
    EXPECT_EQ(got.patterns, want.patterns);
    EXPECT_EQ(got.counts, want.counts);
  }
}

TEST(CountingReference, EntropyOfCodesSeenInEveryOrder) {
  // The terms are summed in the order the old hash map walked them; codes
  // first met in ascending, descending and mixed order cover that walk.
  std::mt19937_64 rng(11);
  for (std::size_t n : {64u, 100u, 1000u, 10000u}) {
    for (std::uint64_t card : {2u, 7u, 50u, 600u}) {
      std::vector<std::uint64_t> codes(n);
      std::uniform_int_distribution<std::uint64_t> sym(0, std::min<std::uint64_t>(card, n));
      for (auto& c : codes) c = sym(rng);
      expectSame(it::entropy(codes, std::exp(1.0), false),
                 reference::entropy(codes, std::exp(1.0), false));
      std::sort(codes.begin(), codes.end());
      expectSame(it::entropy(codes, 2.0, true), reference::entropy(codes, 2.0, true));
      std::reverse(codes.begin(), codes.end());
      expectSame(it::entropy(codes, 2.0, false), reference::entropy(codes, 2.0, false));
    }
  }
}

TEST(CountingReference, ViewsAndOneCountMatchTheSeparateSortingForms) {
  // Code columns read in place as 32-bit views, and joint entropies summed
  // from one count of the union of their sets, against the sorting form of
  // each joint entropy; transfer entropy on lagged views against lagged
  // copies.
  std::mt19937_64 rng(5);
  struct Case {
    std::size_t n, vars;
    std::uint64_t card;
    double missing;
  };
  // one dense count of every set; a union too large to count densely
  // (each set on its own); rows with zeros
  const Case cases[] = {{1, 3, 2, 0.0},     {70, 3, 3, 0.3},      {2000, 4, 10, 0.0},
                        {2000, 3, 10, 0.1}, {3000, 3, 400, 0.05}, {500, 5, 2, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " card " << c.card);
    const auto vars = randomCodes(rng, c.n, c.vars, c.card, 0, c.missing);
    std::vector<std::vector<std::uint32_t>> narrow;
    it::CodeView view;
    view.rows = c.n;
    for (const auto& v : vars) narrow.emplace_back(v.begin(), v.end());
    for (const auto& v : narrow) view.cols.push_back(v.data());
    const IndexList t{0}, i{c.vars - 1, 1}, z{2};
    // without and with known bounds of the codes, above their largest code
    for (bool na_rm : {false, true}) {
      for (bool bounded : {false, true}) {
        view.tops.assign(bounded ? c.vars : 0, c.card + 7);
        auto h = [&](IndexList s) { return reference::je(vars, s, 2.0, na_rm); };
        const std::vector<IndexList> sets = {t, i, {2, 0}, {0, 1, 2}, {}, {1, 1}};
        const auto joint = it::jointEntropies(view, sets, 2.0, na_rm);
        for (std::size_t s = 0; s < sets.size(); ++s) {
          expectSame(joint[s], sets[s].empty() ? std::nan("") : h(sets[s]));
          expectSame(it::je(view, sets[s], 2.0, na_rm), joint[s]);
        }
        for (bool normalize : {false, true}) {
          const double ht = h(t), hi = h(i), hj = h({c.vars - 1, 1, 0});
          const double mi = (ht + hi) - hj;
          expectSame(it::mi(view, t, i, 2.0, na_rm, normalize), normalize && hj > 0 ? mi / hj : mi);
          const double hzti = h({0, 1, 2, c.vars - 1}), hz = h(z);
          const double cmi = ((h({2, 0}) + h({2, c.vars - 1, 1})) - hz) - hzti;
          expectSame(it::cmi(view, t, i, z, 2.0, na_rm, normalize),
                     normalize && hzti - hz > 0 ? cmi / (hzti - hz) : cmi);
          expectSame(it::cmi(vars, t, i, z, 2.0, na_rm, normalize),
                     it::cmi(view, t, i, z, 2.0, na_rm, normalize));
          for (const auto& lags : {std::pair<int, int>{1, 1}, {3, 1}, {2, 2}})
            for (bool single : {false, true})
              expectSame(lumora::transferentropy::transferEntropy(
                             view, t, i, lags.first, lags.second, 2.0, na_rm, normalize, single),
                         lumora::transferentropy::transferEntropy(
                             vars, t, i, lags.first, lags.second, 2.0, na_rm, normalize, single));
        }
        expectSame(it::ce(view, t, z, 2.0, na_rm), h({0, 2}) - h(z));
        EXPECT_EQ(it::rowCounts(view, i, na_rm), it::rowCounts(vars, i, na_rm));
        expectSame(it::entropy(narrow[1].data(), c.n,
                               *std::max_element(narrow[1].begin(), narrow[1].end()), 2.0, na_rm),
                   reference::entropy(vars[1], 2.0, na_rm));
      }
    }
    const auto got = it::joint_table(view), want = reference::joint_table(vars);
    EXPECT_EQ(got.patterns, want.patterns);
    EXPECT_EQ(got.counts, want.counts);
  }
}

TEST(CountingReference, IntegersReadInPlaceMatchTheirRankCodes) {
  // Integer columns read in place as value - min + 1 (a shift), beside a
  // coded column with or without zeros, against the same values coded as
  // ranks: negative values, gaps between values, a single value, values at
  // both ends of the int range.
  std::mt19937_64 rng(17);
  const std::vector<std::vector<std::int32_t>> alphabets = {
      {-5, -4, -3, -2, -1, 0, 1, 2}, {-7, 0, 4, 90, 1000}, {42}, {2147483647, -2147483647, 0}};
  for (std::size_t n : {1u, 70u, 3000u}) {
    for (const auto& alphabet : alphabets) {
      for (double missing : {0.0, 0.2}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " values " << alphabet.size()
                                        << " missing " << missing);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        const std::size_t m = 4;
        std::vector<std::vector<std::int32_t>> raw(3, std::vector<std::int32_t>(n));
        for (auto& v : raw)
          for (auto& x : v) x = alphabet[pick(rng)];
        raw[2][0] = alphabet.back();  // the columns need not share their range
        // ranks: the old codes, distinct values ascending from 1
        CodeMatrix ranks(m, std::vector<std::uint64_t>(n));
        for (std::size_t j = 0; j < 3; ++j) {
          std::vector<std::int32_t> values(raw[j]);
          std::sort(values.begin(), values.end());
          values.erase(std::unique(values.begin(), values.end()), values.end());
          for (std::size_t t = 0; t < n; ++t)
            ranks[j][t] = static_cast<std::uint64_t>(
                std::lower_bound(values.begin(), values.end(), raw[j][t]) - values.begin() + 1);
        }
        ranks[3] = randomCodes(rng, n, 1, 3, 0, missing)[0];
        std::vector<std::vector<std::uint32_t>> narrow;
        for (const auto& v : ranks) narrow.emplace_back(v.begin(), v.end());
        it::CodeView coded, in_place;
        coded.rows = in_place.rows = n;
        for (const auto& v : narrow) coded.cols.push_back(v.data());
        for (std::size_t j = 0; j < 3; ++j) {
          const auto [lo, hi] = std::minmax_element(raw[j].begin(), raw[j].end());
          in_place.cols.push_back(reinterpret_cast<const std::uint32_t*>(raw[j].data()));
          in_place.shifts.push_back(1u - static_cast<std::uint32_t>(*lo));
          in_place.lows.push_back(1);
          in_place.tops.push_back(static_cast<std::uint64_t>(std::int64_t{*hi} - *lo) + 1);
        }
        in_place.cols.push_back(narrow[3].data());
        in_place.shifts.push_back(0);
        in_place.lows.push_back(missing > 0 ? 0 : 1);
        in_place.tops.push_back(3);
        const IndexList t{0}, i{1, 3}, z{2};
        const std::vector<IndexList> sets = {t, i, {2, 0}, {0, 1, 2, 3}, {3}, {}};
        for (bool na_rm : {false, true}) {
          const auto want = it::jointEntropies(coded, sets, 2.0, na_rm);
          const auto got = it::jointEntropies(in_place, sets, 2.0, na_rm);
          for (std::size_t s = 0; s < sets.size(); ++s) {
            expectSame(got[s], want[s]);
            expectSame(it::je(in_place, sets[s], 2.0, na_rm), want[s]);
            EXPECT_EQ(it::rowCounts(in_place, sets[s], na_rm), it::rowCounts(coded, sets[s], na_rm));
          }
          for (bool normalize : {false, true}) {
            expectSame(it::mi(in_place, t, i, 2.0, na_rm, normalize),
                       it::mi(coded, t, i, 2.0, na_rm, normalize));
            expectSame(it::cmi(in_place, t, i, z, 2.0, na_rm, normalize),
                       it::cmi(coded, t, i, z, 2.0, na_rm, normalize));
            for (const auto& lags : {std::pair<int, int>{1, 1}, {3, 1}})
              for (bool single : {false, true})
                expectSame(lumora::transferentropy::transferEntropy(
                               in_place, t, i, lags.first, lags.second, 2.0, na_rm, normalize,
                               single),
                           lumora::transferentropy::transferEntropy(
                               coded, t, i, lags.first, lags.second, 2.0, na_rm, normalize,
                               single));
          }
          expectSame(it::ce(in_place, t, z, 2.0, na_rm), it::ce(coded, t, z, 2.0, na_rm));
        }
        // the joint table: the same counts, its rows the same values
        const auto got = it::joint_table(in_place, 2), want = it::joint_table(coded);
        EXPECT_EQ(got.counts, want.counts);
        ASSERT_EQ(got.patterns.size(), want.patterns.size());
        for (std::size_t r = 0; r < got.counts.size(); ++r) {
          for (std::size_t j = 0; j < 3; ++j) {
            const auto value = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(got.patterns[r * m + j]) - in_place.shifts[j]);
            const auto rank = static_cast<std::uint64_t>(
                std::find(raw[j].begin(), raw[j].end(), value) - raw[j].begin());
            ASSERT_LT(rank, n);
            EXPECT_EQ(ranks[j][rank], want.patterns[r * m + j]);
          }
          EXPECT_EQ(got.patterns[r * m + 3], want.patterns[r * m + 3]);
        }
      }
    }
  }
}

TEST(CountingReference, TallyOfCountedCodesMatchesOneAtATime) {
  // Codes counted first and handed over value by value in the order of
  // their first appearance, against the same codes added one at a time.
  std::mt19937_64 rng(23);
  for (std::size_t n : {64u, 1000u}) {
    for (std::uint64_t card : {1u, 5u, 300u}) {
      std::uniform_int_distribution<std::uint64_t> sym(0, card);
      std::vector<std::uint64_t> codes(n);
      for (auto& c : codes) c = sym(rng);
      for (bool sorted : {false, true}) {
        if (sorted) std::sort(codes.begin(), codes.end(), std::greater<>());
        for (bool na_rm : {false, true}) {
          it::CodeTally one(na_rm), grouped(na_rm);
          std::vector<std::uint64_t> count(card + 1, 0);
          for (const auto c : codes) {
            one.add(c);
            ++count[c];
          }
          for (const auto c : codes) {
            grouped.add(c, count[c]);
            count[c] = 0;
          }
          expectSame(grouped.entropy(2.0), one.entropy(2.0));
        }
      }
    }
  }
}

TEST(CountingReference, JointTableOfShiftedColumnsOnWorkers) {
  // Enough rows for row ranges and enough cells (24^4, above 2^18) for the
  // observations to be partitioned by slices of cells before they are
  // counted: integers read in place against their rank codes on one thread.
  std::mt19937_64 rng(29);
  const std::size_t n = 200000, m = 4;
  std::uniform_int_distribution<std::int32_t> value(-11, 12);
  std::vector<std::vector<std::int32_t>> raw(m, std::vector<std::int32_t>(n));
  for (auto& v : raw)
    for (auto& x : v) x = value(rng);
  CodeMatrix ranks(m, std::vector<std::uint64_t>(n));
  it::CodeView in_place;
  in_place.rows = n;
  for (std::size_t j = 0; j < m; ++j) {
    const auto lo = *std::min_element(raw[j].begin(), raw[j].end());
    for (std::size_t t = 0; t < n; ++t) ranks[j][t] = static_cast<std::uint64_t>(raw[j][t] - lo) + 1;
    in_place.cols.push_back(reinterpret_cast<const std::uint32_t*>(raw[j].data()));
    in_place.shifts.push_back(1u - static_cast<std::uint32_t>(lo));
    in_place.lows.push_back(1);
  }
  const auto want = reference::joint_table(ranks);
  for (std::size_t workers : {1u, 2u, 3u}) {
    const auto got = it::joint_table(in_place, workers);
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_EQ(got.patterns, want.patterns);
  }
  // the same partitioned count over the rows left when missing codes are
  // dropped
  const auto gappy = randomCodes(rng, n, m, 22, 0, 0.05);
  for (bool na_rm : {false, true})
    expectSame(it::je(gappy, {0, 1, 2, 3}, 2.0, na_rm),
               reference::je(gappy, {0, 1, 2, 3}, 2.0, na_rm));
}
