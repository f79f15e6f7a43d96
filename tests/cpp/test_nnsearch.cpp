#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ksginfo.h"
#include "nnsearch.h"

namespace nns = lumora::nnsearch;

namespace {

// Two columns, row-major, of one of several shapes: smooth, on a coarse grid
// (many ties), with duplicated rows, or spread over many magnitudes.
std::vector<double> two_columns(std::size_t n, int shape, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z(0, 1);
  std::uniform_int_distribution<int> grid(0, 6);
  std::vector<double> t(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double a = z(gen), b = z(gen);
    switch (shape) {
      case 0:
        t[2 * i] = a;
        t[2 * i + 1] = 0.6 * a + 0.8 * b;
        break;
      case 1:
        t[2 * i] = grid(gen);
        t[2 * i + 1] = grid(gen) * 0.5;
        break;
      case 2:
        t[2 * i] = i >= 5 && i % 4 == 0 ? t[2 * (i - 5)] : a;
        t[2 * i + 1] = i >= 5 && i % 4 == 0 ? t[2 * (i - 5) + 1] : (i % 3 == 0 ? 0.0 : -0.0);
        break;
      default:
        t[2 * i] = std::ldexp(a, static_cast<int>(i % 40) - 20);
        t[2 * i + 1] = std::ldexp(b, static_cast<int>(i % 7) * 9 - 30);
    }
  }
  return t;
}

// The k-th smallest maximum-norm distance from observation i found by the
// strips with the branch-free fixed k smallest.
double fixed_top(const nns::Strips2D& strips, std::size_t i, std::uint64_t k) {
  auto top = [&](auto heap) {
    heap.reset(k);
    strips.nearestMax(i, heap);
    return heap.top();
  };
  return k == 1 ? top(nns::TopK<1>()) : k == 2 ? top(nns::TopK<2>()) : top(nns::TopK<3>());
}

}  // namespace

TEST(Nnsearch, FixedKSmallestAgreeWhenDistancesOverflow) {
  // Differences of values near the largest double overflow to +Inf; the
  // fixed k smallest, which hold +Inf before they fill, and the heap must
  // still agree, whichever k.
  const double big = std::numeric_limits<double>::max() / 2;
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t n : {std::size_t{4}, std::size_t{60}, std::size_t{700}}) {
    std::vector<double> t(2 * n);
    std::vector<std::size_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) {
      ids[i] = i;
      t[2 * i] = (i % 3 == 0 ? 1.9 : 0.01) * big * (u(gen) < 0 ? -1 : 1) + u(gen);
      t[2 * i + 1] = (i % 2 == 0 ? 1.9 * big : 1.0) * u(gen);
    }
    const nns::Strips2D strips(t, ids);
    for (std::uint64_t k = 1; k <= 3 && k < n; ++k)
      for (std::size_t i = 0; i < n; ++i) {
        nns::KSmallest heap;
        heap.reset(k);
        strips.nearestMax(i, heap);
        ASSERT_EQ(fixed_top(strips, i, k), heap.top()) << "n=" << n << " k=" << k << " i=" << i;
      }
  }
}

TEST(Nnsearch, SelectionGivesTheHeapsKthSmallest) {
  // Rows of distances around the sample size: short rows selected whole,
  // long ones through the sampled pivot; smooth, tied on a coarse grid,
  // with a run of equal values, and a row whose sampled places hold the
  // smallest values so that the pivot keeps fewer than k; a gap [lo, hi)
  // at the start, inside and at the end; k from 1 to every value.
  struct Case {
    std::size_t n;
    int shape;
  };
  const Case cases[] = {{7, 0}, {1024, 1}, {1100, 0}, {1100, 1}, {3000, 2}, {3000, 3}, {5000, 0}};
  std::mt19937_64 gen(5);
  std::normal_distribution<double> z(0, 1);
  std::uniform_int_distribution<int> grid(0, 9);
  std::vector<double> buf;
  for (const Case& c : cases) {
    std::vector<double> d(c.n);
    for (std::size_t j = 0; j < c.n; ++j) {
      switch (c.shape) {
        case 0: d[j] = std::fabs(z(gen)); break;
        case 1: d[j] = grid(gen) * 0.5; break;
        case 2: d[j] = j % 3 == 0 ? 1.0 : std::fabs(z(gen)); break;
        default: d[j] = 1.0 + static_cast<double>(j % 5); break;
      }
    }
    if (c.shape == 3)
      for (std::size_t t = 0; t < 256; ++t) d[t * c.n / 256] = 0.0;  // the sampled places
    const std::pair<std::size_t, std::size_t> gaps[] = {
        {0, 0}, {0, 1}, {c.n / 2, c.n / 2 + 3}, {c.n - 2, c.n}};
    for (const auto& g : gaps) {
      std::vector<double> rest(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(g.first));
      rest.insert(rest.end(), d.begin() + static_cast<std::ptrdiff_t>(g.second), d.end());
      std::vector<double> sorted(rest);
      std::sort(sorted.begin(), sorted.end());
      const std::size_t m = rest.size();
      for (const std::size_t k : {std::size_t{1}, std::size_t{17}, m / 7 + 1, m / 2, m - 1, m}) {
        if (k == 0 || k > m) continue;
        nns::KSmallest heap;
        heap.reset(k);
        for (const double v : rest) heap.offer(v);
        const double got = nns::kthSmallest(d.data(), c.n, g.first, g.second, k, buf);
        EXPECT_EQ(got, heap.top()) << "n=" << c.n << " shape=" << c.shape << " k=" << k;
        EXPECT_EQ(got, sorted[k - 1]) << "n=" << c.n << " shape=" << c.shape << " k=" << k;
      }
    }
  }
}

TEST(Nnsearch, SortIsStableByValue) {
  // The order is that of a stable sort of the observation numbers by value,
  // -0 before +0, whether the values differ in their leading bits, share
  // them in short, middling or long runs, or repeat; sortOnly gives the
  // same values.
  auto before = [](double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  };
  std::mt19937_64 gen(17);
  std::normal_distribution<double> z(0, 1);
  for (std::size_t n : {std::size_t{5}, std::size_t{300}, std::size_t{20000}})
    for (int shape = 0; shape < 5; ++shape) {
      std::vector<double> v(n);
      for (std::size_t i = 0; i < n; ++i) {
        const double e = z(gen);
        switch (shape) {
          case 0: v[i] = e; break;
          case 1: v[i] = 1 + 1e-12 * e; break;                            // one run
          case 2: v[i] = static_cast<double>(i % 50) + 1e-12 * e; break;  // middling runs
          case 3: v[i] = i % 7 == 0 ? (e < 0 ? -0.0 : 0.0) : std::round(3 * e); break;
          default: v[i] = i % 11 == 0 ? (e < 0 ? -INFINITY : INFINITY) : std::ldexp(e, i % 9);
        }
      }
      std::vector<std::size_t> ids;
      for (std::size_t i = 0; i < n; ++i)
        if (i % 4 != 3) ids.push_back(n - 1 - i);
      std::vector<std::size_t> ref(ids);
      std::stable_sort(ref.begin(), ref.end(),
                       [&](std::size_t a, std::size_t b) { return before(v[a], v[b]); });
      std::vector<double> sorted;
      std::vector<std::size_t> order;
      nns::sortValues(v, ids, sorted, order);
      ASSERT_EQ(order, ref) << "n=" << n << " shape=" << shape;
      for (std::size_t p = 0; p < order.size(); ++p)
        ASSERT_EQ(std::signbit(sorted[p]), std::signbit(v[order[p]])) << "n=" << n;
      std::vector<double> only(v), all(v);
      nns::sortOnly(only);
      std::stable_sort(all.begin(), all.end(), before);
      ASSERT_EQ(only, all) << "n=" << n << " shape=" << shape;  // zeros of either sign
    }
}

TEST(Nnsearch, StripsGiveTheTreeRadii) {
  // The blocked strips answer exactly what the k-d tree answers: the k-th
  // smallest maximum-norm distance to another indexed point, on every row,
  // also when only some rows are indexed.
  for (std::size_t n : {std::size_t{9}, std::size_t{300}, std::size_t{3000}})
    for (int shape = 0; shape < 4; ++shape) {
      const std::vector<double> t = two_columns(n, shape, 11 + shape);
      std::vector<std::size_t> all(n), some;
      for (std::size_t i = 0; i < n; ++i) {
        all[i] = i;
        if (i % 5 != 2) some.push_back(i);
      }
      for (const auto* ids : {&all, &some}) {
        std::vector<double> xv(n), yv(n);
        for (std::size_t i = 0; i < n; ++i) {
          xv[i] = t[2 * i];
          yv[i] = t[2 * i + 1];
        }
        const nns::Sorted1D byx(xv, *ids), byy(yv, *ids);
        const nns::Strips2D own(t, *ids), shared(byx, byy);
        const nns::KDTree tree(t, 2, *ids);
        nns::KSmallest h1, h2, h3;
        for (std::uint64_t k : {1u, 3u, 10u, 20u})
          for (const auto i : *ids) {
            if (k >= ids->size()) continue;
            h1.reset(k);
            h2.reset(k);
            h3.reset(k);
            tree.nearestMax(t.data() + 2 * i, i, h1);
            own.nearestMax(i, h2);
            shared.nearestMax(i, h3);
            ASSERT_EQ(h2.top(), h1.top()) << "n=" << n << " shape=" << shape << " k=" << k;
            ASSERT_EQ(h3.top(), h1.top()) << "n=" << n << " shape=" << shape << " k=" << k;
            if (k <= 3) {
              ASSERT_EQ(fixed_top(shared, i, k), h1.top()) << "n=" << n << " shape=" << shape;
            }
          }
      }
    }
}

TEST(Nnsearch, SortedCountsAndOrderAgreeWithAScan) {
  for (std::size_t n : {std::size_t{5}, std::size_t{255}, std::size_t{4000}})
    for (int shape = 0; shape < 4; ++shape) {
      const std::vector<double> t = two_columns(n, shape, 3 + shape);
      std::vector<double> v(n);
      std::vector<std::size_t> ids;
      for (std::size_t i = 0; i < n; ++i) {
        v[i] = t[2 * i + 1] + (i % 9 == 0 ? -t[2 * i] : 0.0);
        if (i % 3 != 1) ids.push_back(i);
      }
      std::vector<double> sorted;
      std::vector<std::size_t> order;
      nns::sortValues(v, ids, sorted, order);
      ASSERT_EQ(order.size(), ids.size());
      for (std::size_t p = 0; p < order.size(); ++p) {
        ASSERT_EQ(sorted[p], v[order[p]]);
        if (p > 0) {
          ASSERT_LE(sorted[p - 1], sorted[p]);
        }
      }
      std::vector<double> only(v), ref(v);
      nns::sortOnly(only);
      std::sort(ref.begin(), ref.end());
      ASSERT_EQ(only, ref);
      std::vector<std::size_t> check(order);
      std::sort(check.begin(), check.end());
      ASSERT_EQ(check, ids);

      const nns::Sorted1D s(v, ids);
      for (std::size_t q = 0; q < ids.size(); q += 7)
        for (const double eps : {0.0, 1e-300, 0.01, 0.5, 3.0, std::fabs(v[ids[q]])})
          for (bool strict : {true, false}) {
            std::uint64_t expect = 0;
            for (const auto j : ids) {
              const double d = std::fabs(v[ids[q]] - v[j]);
              expect += strict ? d < eps : d <= eps;
            }
            ASSERT_EQ(s.count(ids[q], eps, strict), expect) << "eps=" << eps;
            ASSERT_EQ(s.countAt(s.ranks()[ids[q]], eps, strict), expect) << "eps=" << eps;
          }
    }
}

TEST(Nnsearch, CellTiedRowsCountsCrowdedCells) {
  // Reference: for each row, the rows with equal cells in every column.
  auto ref = [](const std::vector<std::vector<double>>& cols, std::uint64_t k, double w) {
    const std::size_t n = cols[0].size();
    std::uint64_t tied = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t same = 0;
      for (std::size_t j = 0; j < n; ++j) {
        bool eq = true;
        for (const auto& c : cols) eq = eq && std::floor(c[i] / w) == std::floor(c[j] / w);
        same += eq;
      }
      tied += same > k;
    }
    return tied;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<std::vector<double>>> cases = {
      {{1, 1, 1, 2, 2, 3}},
      {{0, -0.0, 1e-9, -1e-9, inf, inf, -inf, 5, 5, 5}},
      {{1, 1, 1, 1, 2, 2}, {3, 3, 4, 4, 4, 4}},
      {{1, 1, 1, 1, 1, 1}, {inf, inf, inf, 0, -0.0, 0}, {7, 7, 7, 7, 7, 8}},
      {{0.1, 0.2, 0.3, 0.4}, {1, 1, 1, 1}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<const double*> ptrs;
    for (const auto& col : cases[c]) ptrs.push_back(col.data());
    for (std::uint64_t k : {1u, 2u, 3u})
      EXPECT_EQ(lumora::ksginfo::cellTiedRows(ptrs, cases[c][0].size(), k, 7.5e-9),
                ref(cases[c], k, 7.5e-9))
          << "case " << c << " k=" << k;
  }
}
