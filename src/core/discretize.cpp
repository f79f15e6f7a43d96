#include "discretize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <utility>


#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace discretize {

namespace {

// The error of a column without a single valid value.
[[noreturn]] void noValidValue() {
  throw std::invalid_argument(
      "[Discretize] Input vector contains no valid numeric values (all values are NaN).");
}

// A class width this close to zero means all values coincide, by the
// package's tolerant comparison.
bool widthIsZero(double w) {
  return numericutils::doubleNearlyEqual(w, 0.0, 1.5e-8, 1.5e-16);
}

// Index of the first of breaks[begin, end) that closes the class of v (v <=
// break for right-closed classes, v < break otherwise); `end` when none
// does. The breaks ascend; the search stays inside the range whatever they
// hold.
std::size_t firstClosingBreak(const std::vector<double>& breaks, std::size_t begin, std::size_t end,
                              double v, bool right) {
  while (begin < end) {
    const std::size_t mid = begin + (end - begin) / 2;
    const bool closes = right ? v <= breaks[mid] : v < breaks[mid];
    if (closes) {
      end = mid;
    } else {
      begin = mid + 1;
    }
  }
  return begin;
}

// n zero classes.
Classes zeros(std::size_t n) { return Classes(n, 0); }

// Calls fn(e) for every valid element in order; throws remove_nan's error
// when there is none. The same values as remove_nan, without a copy.
template <typename Fn>
void forValid(const std::vector<double>& x, Fn fn) {
  bool any = false;
  for (double e : x) {
    if (std::isnan(e)) continue;
    any = true;
    fn(e);
  }
  if (!any) (void)remove_nan(x);
}

// Class of every valid element by ascending breaks: 1 + the number of breaks
// that do not close its class; missing elements keep 0.
Classes classifyByBreaks(const std::vector<double>& x, const std::vector<double>& breaks,
                         bool right) {
  Classes out = zeros(x.size());
  for (std::size_t e = 0; e < x.size(); ++e) {
    if (!std::isnan(x[e])) out[e] = firstClosingBreak(breaks, 0, breaks.size(), x[e], right) + 1;
  }
  return out;
}

// Applies the position rule of "sd", "equal" and "geometric" to every valid
// element; missing elements keep 0.
template <typename Position>
Classes classifyByPosition(const std::vector<double>& x, std::uint64_t n, bool right,
                           Position position) {
  Classes out = zeros(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isnan(x[i])) out[i] = positionClass(position(x[i]), n, right);
  }
  return out;
}

Classes allOnes(const std::vector<double>& x) {
  Classes out = zeros(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isnan(x[i])) out[i] = 1;
  }
  return out;
}

void requireValid(const std::vector<double>& x) {
  (void)remove_nan(x);
}

// Sorted values minus their mean, formed as offsets from the smallest value
// minus the mean offset. Offsets between nearby values are exact, so data
// shifted by a constant (years, projected metres) centre to the same numbers,
// and equal values centre to exactly 0.
std::vector<double> centred(const std::vector<double>& s) {
  std::vector<double> c(s.size());
  double acc = 0.0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    c[i] = s[i] - s.front();
    acc += c[i];
  }
  const double mean_offset = acc / static_cast<double>(s.size());
  for (auto& v : c) v -= mean_offset;
  return c;
}

// The dynamic programme over every pair of a class end and a lower limit:
// m^2 n steps. Used for data with infinite values, whose totals are not
// numbers and which the faster search below cannot order. `data` is sorted
// and n >= 2.
std::vector<double> quadraticBreaks(const std::vector<double>& data, std::uint64_t n) {
  const std::size_t m = data.size();
  const std::size_t rows = m + 1;
  if (n >= std::numeric_limits<std::size_t>::max() / sizeof(double) / rows) {
    throw std::invalid_argument("[Discretize] jenksBreaks: too many classes for the data size");
  }
  const std::size_t cols = static_cast<std::size_t>(n) + 1;

  // The programme forms each class's squared deviation as sum of squares
  // minus squared sum over count, which cancels badly far from zero (years,
  // projected metres); centred values give the same totals without that.
  const std::vector<double> c = centred(data);

  // Entry (l, j), stored column by column at j * rows + l: the best lower
  // limit (1-based) of the last class and the smallest total for the first
  // l values in j classes. Column storage makes each candidate scan below
  // one contiguous pass.
  std::vector<std::uint64_t> limit(rows * cols, 0);
  std::vector<double> total(rows * cols, std::numeric_limits<double>::infinity());
  for (std::size_t j = 1; j < cols; ++j) {
    limit[j * rows + 1] = 1;
    total[j * rows + 1] = 0.0;
  }
  // ssd[lo]: squared deviation of the last class holding values lo .. l.
  std::vector<double> ssd(rows, 0.0);
  parallel::InterruptPoller poll(m - 1);  // also counts progress
  for (std::size_t l = 2; l <= m; ++l) {
    poll();
    double sum = 0.0, sq = 0.0, w = 0.0;
    for (std::size_t lo = l; lo >= 1; --lo) {
      const double val = c[lo - 1];
      sum += val;
      sq += val * val;
      w += 1.0;
      ssd[lo] = sq - sum * sum / w;
    }
    for (std::size_t j = 2; j < cols; ++j) {
      const double* prev = &total[(j - 1) * rows];
      double best = total[j * rows + l];
      std::uint64_t arg = limit[j * rows + l];
      // Candidates from the largest lower limit down, replacing on <=: a
      // tie goes to the smallest lower limit.
      for (std::size_t lo = l; lo >= 2; --lo) {
        const double t = ssd[lo] + prev[lo - 1];
        if (t <= best) {
          best = t;
          arg = lo;
        }
      }
      total[j * rows + l] = best;
      limit[j * rows + l] = arg;
    }
    limit[rows + l] = 1;
    total[rows + l] = ssd[1];
  }

  // Break j - 1 is the largest value of class j - 1. A limit below 2 only
  // arises with fewer values than classes (or infinite values, whose totals
  // are NaN); the walk then stays on row 0 instead of stepping before it.
  std::vector<double> breaks(cols - 2);
  std::size_t k = m;
  for (std::size_t j = cols - 1; j >= 2; --j) {
    const std::uint64_t p = limit[j * rows + k];
    if (p >= 2) {
      breaks[j - 2] = data[p - 2];
    } else {
      breaks[j - 2] = j == cols - 1 ? data[m - 1] : data[0];
    }
    k = p >= 1 ? static_cast<std::size_t>(p - 1) : 0;
  }
  return breaks;
}

// Natural breaks in O(n m log m): the same programme as quadraticBreaks,
// with the two facts that make it fast.
//
// 1. The within-class sum of squares makes the cost matrix of each column
//    totally monotone, so the best lower limit never decreases as the class
//    end grows; a divide-and-conquer over the class ends finds every best
//    total with O(m log m) candidates per column. Sums come from prefix
//    sums of the centred values, so each candidate costs O(1).
// 2. The prefix sums round differently from the programme's own running
//    sums (accumulated from the class end downwards), which decide between
//    candidates whose totals differ by rounding alone. So the lower limits
//    that make the breaks are settled afterwards: a candidate whose total is
//    clearly the best is the programme's choice; among candidates within
//    rounding distance of each other, the programme's own totals are
//    recomputed bit for bit (its running sums for the last class, and the
//    same recomputation, recursively, for the classes before). Ties go to
//    the smallest lower limit, as in the programme. Only when the data hold
//    so many exact ties (a handful of distinct values among many) that this
//    recomputation would cost more than the search itself, the programme
//    itself runs when the data are small enough for it (kQuadraticUpTo
//    values, about as long as the search takes on 100 times as many);
//    above that the search takes the smallest lower limit among the tied
//    candidates without recomputing: the breaks are then equally good, but
//    may be another of the tied optima than the programme's rounding picks.
constexpr std::size_t kQuadraticUpTo = 10000;

class BreakSearch {
 public:
  BreakSearch(const std::vector<double>& data, std::uint64_t n)
      : data_(data), n_(static_cast<std::size_t>(n)), m_(data.size()), c_(centred(data)) {
    s1_.assign(m_ + 1, 0.0);
    s2_.assign(m_ + 1, 0.0);
    for (std::size_t i = 1; i <= m_; ++i) {
      s1_[i] = s1_[i - 1] + c_[i - 1];
      s2_[i] = s2_[i - 1] + c_[i - 1] * c_[i - 1];
    }
    // Rounding distance: well above the rounding of either form of the
    // totals, far below the gaps between genuinely different partitions.
    delta_ = 1e-11 * s2_[m_];
    budget_ = 16 * (m_ + 16) * n_;
  }

  bool finite() const { return std::isfinite(s2_[m_]) && std::isfinite(s1_[m_]); }

  std::vector<double> breaks() {
    // Best totals of columns 1 .. n - 1 for every class end; the last
    // column only matters at the end of the data.
    total_.assign(n_, std::vector<double>());
    auto& first = total_[1];
    first.assign(m_ + 1, 0.0);
    for (std::size_t l = 2; l <= m_; ++l) first[l] = ssd(1, l);
    // One progress step per column, and one for settling the limits.
    parallel::InterruptPoller columns(n_ - 1);
    for (std::size_t j = 2; j < n_; ++j) {
      total_[j].assign(m_ + 1, 0.0);
      if (m_ >= 2) solve(j, 2, m_, 2, m_);
      columns();
    }
    std::vector<double> breaks;
    try {
      breaks = walkBack(true);
    } catch (const BudgetSpent&) {
      if (m_ <= kQuadraticUpTo) {
        breaks = quadraticBreaks(data_, n_);
      } else {
        budget_ = std::numeric_limits<std::size_t>::max();
        breaks = walkBack(false);
      }
    }
    columns();
    return breaks;
  }

 private:
  struct BudgetSpent {};

  // Squared deviation of the class of values lo .. l (1-based) from the
  // prefix sums.
  double ssd(std::size_t lo, std::size_t l) const {
    const double sum = s1_[l] - s1_[lo - 1], sq = s2_[l] - s2_[lo - 1];
    return sq - sum * sum / static_cast<double>(l - lo + 1);
  }

  // Best totals of column j for the class ends rlo .. rhi, whose best lower
  // limits lie in olo .. ohi.
  void solve(std::size_t j, std::size_t rlo, std::size_t rhi, std::size_t olo, std::size_t ohi) {
    while (rlo <= rhi) {
      if (rhi - rlo >= 256) poll_();
      const std::size_t mid = rlo + (rhi - rlo) / 2, top = std::min(ohi, mid);
      const std::vector<double>& prev = total_[j - 1];
      double best = std::numeric_limits<double>::infinity();
      std::size_t arg = top;
      for (std::size_t lo = top;; --lo) {
        const double t = ssd(lo, mid) + prev[lo - 1];
        if (t <= best) {
          best = t;
          arg = lo;
        }
        if (lo <= olo || lo <= 2) break;
      }
      total_[j][mid] = best;
      if (mid > rlo) solve(j, rlo, mid - 1, olo, arg);
      rlo = mid + 1;
      olo = arg;
    }
  }

  void spend(std::size_t steps) {
    if (steps > budget_) throw BudgetSpent{};
    budget_ -= steps;
  }

  // Lower limits of column j, class end x, whose totals lie within the
  // rounding distance of the best, in descending order.
  std::vector<std::size_t> nearBest(std::size_t j, std::size_t x) {
    const std::vector<double>& prev = total_[j - 1];
    std::vector<double>& t = scratch_;
    if (t.size() < x + 1) t.resize(x + 1);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t lo = x; lo >= 2; --lo) {
      t[lo] = ssd(lo, x) + prev[lo - 1];
      best = std::min(best, t[lo]);
    }
    std::vector<std::size_t> near;
    for (std::size_t lo = x; lo >= 2; --lo)
      if (t[lo] <= best + delta_) near.push_back(lo);
    return near;
  }

  // The programme's own squared deviation of the classes lo .. x for every
  // lo of `limits` (descending): its running sums from x downwards.
  std::vector<double> runningSsd(std::size_t x, const std::vector<std::size_t>& limits) {
    spend(x - limits.back() + 1);
    std::vector<double> out;
    out.reserve(limits.size());
    double sum = 0.0, sq = 0.0, w = 0.0;
    std::size_t i = 0;
    for (std::size_t lo = x; i < limits.size(); --lo) {
      const double val = c_[lo - 1];
      sum += val;
      sq += val * val;
      w += 1.0;
      if (lo == limits[i]) {
        out.push_back(sq - sum * sum / w);
        ++i;
      }
    }
    return out;
  }

  // The programme's total of column j at class end x, bit for bit, and its
  // lower limit.
  double programmeTotal(std::size_t j, std::size_t x, std::size_t* limit) {
    if (x <= 1) {
      if (limit) *limit = x;
      return 0.0;
    }
    if (j == 1) {
      if (limit) *limit = 1;
      return runningSsd(x, {1}).front();
    }
    const std::uint64_t key = static_cast<std::uint64_t>(j) * (m_ + 1) + x;
    const auto known = memo_.find(key);
    if (!limit && known != memo_.end()) return known->second;
    spend(x);
    const auto near = nearBest(j, x);
    const auto own = runningSsd(x, near);
    double best = std::numeric_limits<double>::infinity();
    std::size_t arg = 0;
    for (std::size_t i = 0; i < near.size(); ++i) {
      const double t = own[i] + programmeTotal(j - 1, near[i] - 1, nullptr);
      if (t <= best) {
        best = t;
        arg = near[i];
      }
    }
    memo_[key] = best;
    if (limit) *limit = arg;
    return best;
  }

  // Lower limit of the last class for column j and class end x.
  std::size_t lowerLimit(std::size_t j, std::size_t x, bool exact) {
    if (x <= 1) return x;
    spend(x);
    const auto near = nearBest(j, x);
    if (near.size() == 1 || !exact) return near.back();
    std::size_t limit = 0;
    programmeTotal(j, x, &limit);
    return limit;
  }

  // Break j - 1 is the largest value of class j - 1; see quadraticBreaks
  // for limits below 2.
  std::vector<double> walkBack(bool exact) {
    std::vector<double> breaks(n_ - 1);
    std::size_t k = m_;
    for (std::size_t j = n_; j >= 2; --j) {
      const std::size_t p = lowerLimit(j, k, exact);
      if (p >= 2) {
        breaks[j - 2] = data_[p - 2];
      } else {
        breaks[j - 2] = j == n_ ? data_[m_ - 1] : data_[0];
      }
      k = p >= 1 ? p - 1 : 0;
    }
    return breaks;
  }

  const std::vector<double>& data_;
  std::size_t n_, m_;
  std::vector<double> c_, s1_, s2_;
  std::vector<double> scratch_;  // candidate totals of nearBest
  double delta_ = 0.0;
  std::size_t budget_ = 0;
  std::vector<std::vector<double>> total_;
  std::unordered_map<std::uint64_t, double> memo_;
  parallel::InterruptPoller poll_;
};
}  // namespace

Classes discretize(const std::vector<double>& x, const std::string& method, std::uint64_t n,
                   std::uint64_t large_n, double sample_frac, std::uint64_t seed, double thr,
                   std::uint64_t max_iter, const std::vector<double>& breakpoints, bool right) {
  const bool natural = method == "natural" || method == "jenks";
  const bool headtail = method == "headtail" || method == "headtails";
  const bool quantile = method == "quantile";
  if (!natural && !headtail && !quantile && !byPosition(method) && method != "manual")
    throw std::invalid_argument("Unknown discretization method");
  if (method == "manual") return manualDisc(x, breakpoints, right);  // breaks take +-Inf as is
  if (x.empty()) return {};
  if (byPosition(method)) {
    const PositionRule rule(x.data(), x.size(), method, n, right);
    Classes out;
    out.reserve(x.size());
    out.resize(x.size());
    rule.classify(x.data(), x.size(), out.data());
    return out;
  }

  // Breaks come from the finite values; -Inf then joins the lowest class and
  // +Inf the highest. Infinite values would otherwise make every width,
  // mean or position infinite and put all finite values in one class.
  bool any_inf = false, any_finite = false;
  for (const double v : x) {
    if (std::isinf(v)) {
      any_inf = true;
    } else if (!std::isnan(v)) {
      any_finite = true;
    }
  }
  // The finite values with the infinite ones made missing; without
  // infinite values that is x itself, which is then not copied.
  std::vector<double> finite;
  if (any_inf) {
    finite = x;
    for (auto& v : finite)
      if (std::isinf(v)) v = std::numeric_limits<double>::quiet_NaN();
  }
  const std::vector<double>& finite_x = any_inf ? finite : x;
  if (natural && n > 0 && any_finite) {
    // More classes than distinct values split no further (each distinct value
    // is a class of its own either way) but cost memory in proportion to n.
    std::vector<double> d = remove_nan(finite_x);
    const std::size_t count = d.size();
    std::sort(d.begin(), d.end());
    const auto distinct = static_cast<std::uint64_t>(std::unique(d.begin(), d.end()) - d.begin());
    n = std::min(n, distinct);
    // A sample holds at most its size in distinct values, so the same holds
    // for the breaks sought in it.
    if (count > large_n && sample_frac > 0.0 && sample_frac <= 1.0) {
      const auto s =
          static_cast<std::uint64_t>(std::round(sample_frac * static_cast<double>(count)));
      n = std::min(n, std::max<std::uint64_t>(s, 1));
    }
  }
  if (!any_inf) {
    if (quantile) return quantileDisc(x, n, right);
    if (natural) return naturalDisc(x, n, large_n, sample_frac, seed, right);
    return htDisc(x, thr, max_iter, right);
  }

  Classes out;
  if (any_finite) {
    out = discretize(finite, method, n, large_n, sample_frac, seed, thr, max_iter, breakpoints,
                     right);
  } else {
    out.assign(x.size(), 0);
  }
  std::uint64_t top = 1;
  if (headtail) {
    for (const auto c : out) top = std::max(top, c);
  } else {
    top = std::min<std::uint64_t>(std::max<std::uint64_t>(n, quantile ? 0 : 1),
                                  std::numeric_limits<std::int32_t>::max());
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isinf(x[i])) out[i] = x[i] < 0 ? std::min<std::uint64_t>(1, top) : top;
  }
  return out;
}

std::vector<double> remove_nan(const std::vector<double>& x) {
  std::vector<double> v;
  v.reserve(x.size());
  for (double e : x) {
    if (!std::isnan(e)) v.push_back(e);
  }
  if (v.empty()) noValidValue();
  return v;
}

Classes sdDisc(const std::vector<double>& x, std::uint64_t n, bool right) {
  // The sums run over the valid values in order, as over remove_nan(x).
  std::size_t count = 0;
  double sum = 0.0;
  forValid(x, [&](double e) {
    sum += e;
    ++count;
  });
  const double m = static_cast<double>(count);
  const double mean = sum / m;
  double s = 0.0;
  if (count >= 2) {
    double ss = 0.0;
    forValid(x, [&](double e) { ss += (e - mean) * (e - mean); });
    s = std::sqrt(ss / (m - 1.0));
  }
  if (widthIsZero(s)) return allOnes(x);
  const double half = static_cast<double>(n) * 0.5;
  return classifyByPosition(x, n, right, [&](double e) { return (e - mean) / s + half; });
}

// Smallest and largest valid value; remove_nan's error when there is none.
std::pair<double, double> validRange(const std::vector<double>& x) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  // The first smallest and the last largest, as std::minmax_element picks
  // them (the sign of a zero can tell).
  forValid(x, [&](double e) {
    if (e < lo) lo = e;
    if (!(e < hi)) hi = e;
  });
  return {lo, hi};
}

Classes equalDisc(const std::vector<double>& x, std::uint64_t n, bool right) {
  const auto [lo, hi] = validRange(x);
  const double w = (hi - lo) / static_cast<double>(n);
  if (widthIsZero(w)) return allOnes(x);
  return classifyByPosition(x, n, right, [&](double e) { return (e - lo) / w; });
}

Classes geometricDisc(const std::vector<double>& x, std::uint64_t n, bool right) {
  const auto [lo, hi] = validRange(x);
  if (lo <= 0) {
    throw std::invalid_argument("[Discretize] geometricDisc requires strictly positive data");
  }
  const double log_ratio = std::log(std::pow(hi / lo, 1.0 / static_cast<double>(n)));
  return classifyByPosition(x, n, right, [&](double e) { return std::log(e / lo) / log_ratio; });
}

Classes quantileDisc(const std::vector<double>& x, std::uint64_t n, bool right) {
  auto s = remove_nan(x);
  if (n == 0) return Classes(x.size(), 0);
  const std::uint64_t m = s.size();
  if (n > m) {
    // More classes than values: the quantiles are evaluated where the search
    // needs them instead of being tabulated, so a huge n costs no memory. The
    // same formula gives the same classes.
    std::sort(s.begin(), s.end());
    const auto q = [&](std::uint64_t k) {
      const double p = static_cast<double>(k * (m - 1)) / static_cast<double>(n);
      const auto i = static_cast<std::uint64_t>(std::floor(p));
      const double f = p - static_cast<double>(i);
      return f == 0.0 ? s[i] : (1.0 - f) * s[i] + f * s[std::min(i + 1, m - 1)];
    };
    Classes out(x.size(), 0);
    for (std::size_t e = 0; e < x.size(); ++e) {
      if (std::isnan(x[e])) continue;
      std::uint64_t lo = 1, hi = n + 1;
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (right ? x[e] <= q(mid) : x[e] < q(mid)) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      out[e] = std::min<std::uint64_t>(lo, n);
    }
    return out;
  }
  // Type-7 quantiles at k / n: position p = k (m - 1) / n, the product
  // formed exactly in integers before the one division, between the order
  // statistics i = floor(p) and i + 1.
  std::vector<std::uint64_t> lower(n + 1);
  std::vector<double> frac(n + 1);
  std::vector<std::uint64_t> needed;
  needed.reserve(2 * (n + 1));
  for (std::uint64_t k = 0; k <= n; ++k) {
    const double p = static_cast<double>(k * (m - 1)) / static_cast<double>(n);
    lower[k] = static_cast<std::uint64_t>(std::floor(p));
    frac[k] = p - static_cast<double>(lower[k]);
    needed.push_back(lower[k]);
    needed.push_back(std::min(lower[k] + 1, m - 1));
  }
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
  // A handful of order statistics are cheaper to select than to sort for.
  if (needed.size() <= 32) {
    auto from = s.begin();
    for (std::uint64_t i : needed) {
      std::nth_element(from, s.begin() + i, s.end());
      from = s.begin() + i + 1;
    }
  } else {
    std::sort(s.begin(), s.end());
  }
  std::vector<double> q(n + 1);
  for (std::uint64_t k = 0; k <= n; ++k) {
    const std::uint64_t i = lower[k];
    const double f = frac[k];
    // f = 0 takes the order statistic as is, which also keeps an infinite
    // neighbour from turning it into 0 * inf = NaN.
    q[k] = f == 0.0 ? s[i] : (1.0 - f) * s[i] + f * s[std::min(i + 1, m - 1)];
  }
  Classes out(x.size(), 0);
  for (std::size_t e = 0; e < x.size(); ++e) {
    if (std::isnan(x[e])) continue;
    out[e] = std::min<std::uint64_t>(firstClosingBreak(q, 1, n + 1, x[e], right), n);
  }
  return out;
}

Classes manualDisc(const std::vector<double>& x, const std::vector<double>& breakpoints,
                   bool right) {
  if (breakpoints.empty()) {
    throw std::invalid_argument("[Discretize] manualDisc: breakpoints cannot be empty");
  }
  requireValid(x);
  auto b = breakpoints;
  if (std::any_of(b.begin(), b.end(), [](double e) { return std::isnan(e); })) {
    throw std::invalid_argument("[Discretize] manualDisc: breakpoints cannot contain NaN");
  }
  std::sort(b.begin(), b.end());
  return classifyByBreaks(x, b, right);
}

std::vector<double> jenksBreaks(std::vector<double> data, std::uint64_t n) {
  if (data.empty()) throw std::invalid_argument("[Discretize] jenksBreaks: data cannot be empty");
  if (std::any_of(data.begin(), data.end(), [](double e) { return std::isnan(e); })) {
    throw std::invalid_argument("[Discretize] jenksBreaks: data cannot contain NaN");
  }
  std::sort(data.begin(), data.end());
  if (n <= 1) return {};
  const std::size_t m = data.size();
  if (n >= std::numeric_limits<std::size_t>::max() / sizeof(double) / (m + 1)) {
    throw std::invalid_argument("[Discretize] jenksBreaks: too many classes for the data size");
  }
  if (!std::isfinite(data.front()) || !std::isfinite(data.back())) return quadraticBreaks(data, n);
  BreakSearch search(data, n);
  if (!search.finite()) return quadraticBreaks(data, n);
  return search.breaks();
}

Classes naturalDisc(const std::vector<double>& x, std::uint64_t n, std::uint64_t large_n,
                    double sample_frac, std::uint64_t seed, bool right) {
  if (n == 0) {
    throw std::invalid_argument(
        "[Discretize] naturalDisc: the number of classes must be at least 1");
  }
  auto v = remove_nan(x);
  const std::size_t count = v.size();
  if (count > large_n) {
    if (!(sample_frac > 0.0 && sample_frac <= 1.0)) {
      throw std::invalid_argument(
          "[Discretize] naturalDisc: sample_frac must lie in (0, 1] when the values are sampled");
    }
    std::size_t s = static_cast<std::size_t>(std::round(sample_frac * static_cast<double>(count)));
    if (s == 0) s = 1;
    std::vector<std::size_t> pos(count);
    std::iota(pos.begin(), pos.end(), std::size_t{0});
    std::mt19937_64 rng(seed);
    std::shuffle(pos.begin(), pos.end(), rng);
    std::vector<double> sample(s);
    for (std::size_t i = 0; i < s; ++i) sample[i] = v[pos[i]];
    v = std::move(sample);
  }
  return classifyByBreaks(x, jenksBreaks(std::move(v), n), right);
}

Classes htDisc(const std::vector<double>& x, double thr, std::uint64_t max_iter, bool right) {
  const auto v = remove_nan(x);
  const auto mm = std::minmax_element(v.begin(), v.end());
  const double vmin = *mm.first, vmax = *mm.second;
  std::vector<double> breaks{vmin};
  std::vector<double> cur = v;
  parallel::InterruptPoller poll;
  for (std::uint64_t it = 0; it < max_iter; ++it) {
    poll();
    const double mu =
        std::accumulate(cur.begin(), cur.end(), 0.0) / static_cast<double>(cur.size());
    // Only values of both infinite signs give a NaN mean; it splits nothing
    // and could not be sorted among the breaks.
    if (std::isnan(mu)) break;
    breaks.push_back(mu);
    std::vector<double> head;
    for (double e : cur) {
      if (e > mu) head.push_back(e);
    }
    if (head.empty()) break;
    // A mean rounded below equal values keeps every value in the head; the
    // next steps would repeat this one exactly.
    const bool unchanged = head.size() == cur.size();
    const double share = static_cast<double>(head.size()) / static_cast<double>(cur.size());
    cur = std::move(head);
    if (share >= thr || cur.size() == 1 || unchanged) break;
  }
  breaks.push_back(vmax);
  std::sort(breaks.begin(), breaks.end());
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  const std::size_t nb = breaks.size();
  if (nb <= 1) return allOnes(x);
  Classes out(x.size(), 0);
  for (std::size_t e = 0; e < x.size(); ++e) {
    if (std::isnan(x[e])) continue;
    out[e] = std::min<std::size_t>(firstClosingBreak(breaks, 1, nb, x[e], right), nb - 1);
  }
  return out;
}

template <typename T>
PositionRule::ClassRange PositionRule::fill(const double* x, std::size_t len, T* out) const {
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max(), high = 0;
  auto one_value = [&](std::size_t i) {
    const std::uint64_t k = classOf(x[i]);
    out[i] = static_cast<T>(k);
    low = std::min(low, k);
    high = std::max(high, k);
  };
  for (std::size_t i = 0; i < len; ++i) one_value(i);
  return {low, high};
}

PositionRule::ClassRange PositionRule::classify(const double* x, std::size_t len,
                                                std::uint32_t* out) const {
  return fill(x, len, out);
}

PositionRule::ClassRange PositionRule::classify(const double* x, std::size_t len,
                                                std::uint64_t* out) const {
  return fill(x, len, out);
}

bool byPosition(const std::string& method) {
  return method == "sd" || method == "equal" || method == "geometric";
}

PositionRule::PositionRule(const double* x, std::size_t len, const std::string& method,
                           std::uint64_t n, bool right)
    : n_(n), right_(right) {
  if (!byPosition(method)) throw std::invalid_argument("Unknown discretization method");
  top_ = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1),
                                 std::numeric_limits<std::int32_t>::max());
  // The numbers of each method over the finite values in order: the same
  // sums and extremes as sdDisc, equalDisc and geometricDisc form over the
  // values with the infinite ones made missing.
  std::size_t count = 0;  // of finite values; for a range only whether there is one
  bool any_infinite = false;
  double sum = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
  if (method == "sd") {
    for (std::size_t i = 0; i < len; ++i) {
      const double e = x[i];
      if (std::isfinite(e)) {
        sum += e;
        ++count;
      } else {
        any_infinite |= std::isinf(e);
      }
    }
  } else {
    // The smallest and the largest finite value. validRange keeps the first
    // smallest and the last largest; which of two equal extremes is kept
    // shows only in the sign of a zero, which changes no class.
    for (std::size_t i = 0; i < len; ++i) {
      const double e = x[i];
      if (std::isfinite(e)) {
        ++count;
        if (e < lo) lo = e;
        if (!(e < hi)) hi = e;
      } else {
        any_infinite |= std::isinf(e);
      }
    }
  }
  if (count == 0) {
    // Infinite values alone take the end classes; no value at all is the
    // error of every method.
    if (!any_infinite && len > 0) noValidValue();
    return;
  }
  const double m = static_cast<double>(count);
  if (method == "sd") {
    const double mean = sum / m;
    double s = 0.0;
    if (count >= 2) {
      double ss = 0.0;
      for (std::size_t i = 0; i < len; ++i)
        if (std::isfinite(x[i])) ss += (x[i] - mean) * (x[i] - mean);
      s = std::sqrt(ss / (m - 1.0));
    }
    if (widthIsZero(s)) return;
    kind_ = Kind::kSd;
    a_ = mean;
    b_ = s;
    c_ = static_cast<double>(n) * 0.5;
  } else if (method == "equal") {
    const double w = (hi - lo) / static_cast<double>(n);
    if (widthIsZero(w)) return;
    kind_ = Kind::kEqual;
    a_ = lo;
    b_ = w;
  } else {
    if (lo <= 0) {
      throw std::invalid_argument("[Discretize] geometricDisc requires strictly positive data");
    }
    kind_ = Kind::kGeometric;
    a_ = lo;
    b_ = std::log(std::pow(hi / lo, 1.0 / static_cast<double>(n)));
  }
}

}  // namespace discretize
}  // namespace lumora
