/*
 * Computes transfer entropy by turning a set of series into time-aligned columns and passing them
 * to a conditional mutual information estimator. The public overloads wrap two shared drivers,
 * discreteTE for codes and continuousTE for doubles, which settle the NaN, zero and error cases
 * and clean the index lists before a callback builds the columns. Alignment puts the present
 * target first, then the source past, then the target past, and records the positions of each
 * block so the estimator can tell the roles apart. Codes can be aligned as copies or as views into
 * the caller's storage, while doubles are copied. The drivers' checks must come first, because
 * alignment subtracts the lag from the series length without testing it.
 */
#include "transferentropy.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "infotheo.h"
#include "ksginfo.h"

namespace lumora {
namespace transferentropy {

namespace {

// Valid indices only, ascending, without duplicates.
IndexList clean_set(const IndexList& idx, std::size_t nvars) {
  // Indices beyond the variables are dropped silently rather than reported: {5, 2, 2, 0} with
  // nvars 3 becomes {0, 2}. The result can be empty, which the callers turn into NaN.
  IndexList out;
  for (const auto i : idx)
    if (i < nvars) out.push_back(i);
  std::sort(out.begin(), out.end());
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Appends to `out` the lagged copies of the variables in `set`, aligned so
// that aligned step r is time r + offset: the copy at lag exactly `lag`, or
// the copies at lags 1..lag.
template <typename Matrix>
void append_past(Matrix& out, const Matrix& vars, const IndexList& set, std::uint64_t lag,
                 bool single_lag, std::size_t offset, std::size_t steps) {
  using Column = typename Matrix::value_type;
  // Needs lag <= offset and at least offset - l + steps values in each variable of the set;
  // neither is checked here. Columns come out variable by variable, with lag 1 first within a
  // variable, and mixedTransferEntropy relies on that grouping.
  for (const auto v : set) {
    const std::uint64_t first = single_lag ? lag : 1;
    for (std::uint64_t l = first; l <= lag; ++l) {
      // With offset 3 and l = 1 the copy starts at time 2, so its row 0 sits beside the present
      // value at time 3.
      const auto begin = vars[v].begin() + static_cast<std::ptrdiff_t>(offset - l);
      out.push_back(Column(begin, begin + static_cast<std::ptrdiff_t>(steps)));
    }
  }
}

// Time-aligned columns of one transfer-entropy problem, in the order present
// target block, source-past block, target-past block, with the positions of
// each block. Aligned step r is time r + max(lags).
template <typename Matrix>
struct Aligned {
  Matrix columns;
  IndexList now, past_source, past_target;
};

template <typename Matrix>
Aligned<Matrix> align(const Matrix& vars, const IndexList& tgt, const IndexList& src,
                      std::uint64_t target_lag, std::uint64_t interact_lag, bool single_lag) {
  // Both pasts share the larger lag as offset, so the columns have equal length and row r means
  // the same time in each of them, even where one role has a shorter lag.
  const std::uint64_t lag = std::max(target_lag, interact_lag);
  const std::size_t offset = static_cast<std::size_t>(lag);
  // The length of the first variable stands for that of the others. It must exceed lag, or the
  // unsigned subtraction wraps. With 10 steps and lags 2 and 3, offset is 3 and steps is 7: rows 0
  // to 6 are times 3 to 9.
  const std::size_t steps = static_cast<std::size_t>(vars.front().size() - lag);
  Aligned<Matrix> a;
  for (const auto v : tgt) {
    const auto begin = vars[v].begin() + static_cast<std::ptrdiff_t>(offset);
    a.columns.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(steps));
  }
  append_past(a.columns, vars, src, interact_lag, single_lag, offset, steps);
  // Taken between the two append_past calls, as this is the only point where the column count
  // marks the border between source past and target past.
  const std::size_t past_source_end = a.columns.size();
  append_past(a.columns, vars, tgt, target_lag, single_lag, offset, steps);

  a.now.resize(tgt.size());
  a.past_source.resize(past_source_end - tgt.size());
  a.past_target.resize(a.columns.size() - past_source_end);
  // The blocks are consecutive, so counting up from each block's start gives its positions. One
  // target, two sources, interact_lag 2, target_lag 1 and no single_lag give now {0}, past_source
  // {1, 2, 3, 4} and past_target {5}.
  std::iota(a.now.begin(), a.now.end(), std::uint64_t{0});
  std::iota(a.past_source.begin(), a.past_source.end(), std::uint64_t{tgt.size()});
  std::iota(a.past_target.begin(), a.past_target.end(), std::uint64_t{past_source_end});
  return a;
}

// The aligned columns as views: aligned step r of the present is time
// r + max(lags), of a copy at lag l time r + max(lags) - l. Same order of
// columns as align.
Aligned<infotheo::CodeView> alignView(const infotheo::CodeView& vars, const IndexList& tgt,
                                      const IndexList& src, std::uint64_t target_lag,
                                      std::uint64_t interact_lag, bool single_lag) {
  // The caller must have made sure that vars.rows exceeds this offset, since the row count below
  // is an unsigned difference.
  const std::size_t offset = static_cast<std::size_t>(std::max(target_lag, interact_lag));
  Aligned<infotheo::CodeView> a;
  a.columns.rows = vars.rows - offset;
  auto& cols = a.columns.cols;
  // The per-column side lists are carried over only when they have one entry per column; otherwise
  // they stay empty in the result, so they are never indexed out of step with cols.
  const bool tops = vars.tops.size() == vars.cols.size();
  const bool shifts = vars.shifts.size() == vars.cols.size();
  const bool lows = vars.lows.size() == vars.cols.size();
  auto add = [&](std::uint64_t v, std::size_t start) {
    // Only the start moves and no codes are copied, so the result is usable only while the storage
    // behind vars lives.
    cols.push_back(vars.cols[v] + start);
    if (tops) a.columns.tops.push_back(vars.tops[v]);  // a bound of every part too
    if (shifts) a.columns.shifts.push_back(vars.shifts[v]);
    if (lows) a.columns.lows.push_back(vars.lows[v]);
  };
  for (const auto v : tgt) add(v, offset);
  // A copy at lag l starts at offset - l and runs for vars.rows - offset rows, so its last row is
  // vars.rows - l - 1, still inside the column.
  auto past = [&](const IndexList& set, std::uint64_t lag) {
    for (const auto v : set)
      for (std::uint64_t l = single_lag ? lag : 1; l <= lag; ++l)
        add(v, offset - static_cast<std::size_t>(l));
  };
  past(src, interact_lag);
  const std::size_t past_source_end = cols.size();
  past(tgt, target_lag);
  a.now.resize(tgt.size());
  a.past_source.resize(past_source_end - tgt.size());
  a.past_target.resize(cols.size() - past_source_end);
  std::iota(a.now.begin(), a.now.end(), std::uint64_t{0});
  std::iota(a.past_source.begin(), a.past_source.end(), std::uint64_t{tgt.size()});
  std::iota(a.past_target.begin(), a.past_target.end(), std::uint64_t{past_source_end});
  return a;
}

}  // namespace

namespace {

// The checks and the sum that both code forms share; `aligned(tgt, src)`
// lines up the present and the past columns of the cleaned roles.
template <typename AlignFn>
double discreteTE(std::size_t n_vars, std::uint64_t steps_total, const IndexList& target,
                  const IndexList& interact, std::uint64_t target_lag, std::uint64_t interact_lag,
                  double base, bool na_rm, bool normalize, AlignFn aligned,
                  infotheo::Estimator est = infotheo::Estimator::emp) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (n_vars == 0) return kNaN;
  const std::uint64_t lag = std::max(target_lag, interact_lag);
  // At least two aligned steps are required: with lags 2 and 3, four steps give NaN and five go
  // on. This test precedes the one for a zero lag, so a series that is too short gives NaN even
  // then.
  if (steps_total <= lag + 1) return kNaN;
  // Returned before the roles are looked at, so an empty role with a zero lag gives 0, not NaN.
  // With single_lag, a lag of 0 would otherwise enter the present itself as its own past.
  if (target_lag == 0 || interact_lag == 0) return 0.0;
  const IndexList tgt = clean_set(target, n_vars);
  const IndexList src = clean_set(interact, n_vars);
  if (tgt.empty() || src.empty()) return kNaN;
  // Built only now, since the aligning functions rely on the length check above and on cleaned
  // indices.
  const auto a = aligned(tgt, src);
  return infotheo::cmi(a.columns, a.now, a.past_source, a.past_target, base, na_rm, normalize, est);
}

}  // namespace

double transferEntropy(const infotheo::CodeView& vars, const IndexList& target,
                       const IndexList& interact, std::uint64_t target_lag,
                       std::uint64_t interact_lag, double base, bool na_rm, bool normalize,
                       bool single_lag) {
  return discreteTE(vars.size(), vars.rows, target, interact, target_lag, interact_lag, base,
                    na_rm, normalize, [&](const IndexList& tgt, const IndexList& src) {
                      return alignView(vars, tgt, src, target_lag, interact_lag, single_lag);
                    });
}

double transferEntropy(const infotheo::CodeView& vars, const IndexList& target,
                       const IndexList& interact, std::uint64_t target_lag,
                       std::uint64_t interact_lag, double base, bool na_rm, bool normalize,
                       bool single_lag, infotheo::Estimator est) {
  return discreteTE(
      vars.size(), vars.rows, target, interact, target_lag, interact_lag, base, na_rm, normalize,
      [&](const IndexList& tgt, const IndexList& src) {
        return alignView(vars, tgt, src, target_lag, interact_lag, single_lag);
      },
      est);
}

double transferEntropy(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
                       std::uint64_t target_lag, std::uint64_t interact_lag, double base,
                       bool na_rm, bool normalize, bool single_lag) {
  // An empty matrix has no front(); the 0 is a placeholder, as discreteTE returns NaN for no
  // variables before it uses the length.
  const std::uint64_t steps_total = vars.empty() ? 0 : vars.front().size();
  return discreteTE(vars.size(), steps_total, target, interact, target_lag, interact_lag, base,
                    na_rm, normalize, [&](const IndexList& tgt, const IndexList& src) {
                      return align(vars, tgt, src, target_lag, interact_lag, single_lag);
                    });
}

double transferEntropy(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
                       std::uint64_t target_lag, std::uint64_t interact_lag, std::uint64_t k,
                       std::uint64_t alg, double base, bool na_rescale, bool normalize,
                       bool single_lag) {
  // The explicit thread count selects the longer overload, where theiler defaults to 0; without it
  // this call would resolve to this same function.
  return transferEntropy(mat, target, interact, target_lag, interact_lag, k, alg, base, na_rescale,
                         normalize, single_lag, 1);
}

namespace {

// What the nearest-neighbour transfer entropies share: NaN without
// enough aligned steps for k neighbours each (at least k + 2) or with an
// empty role, 0 for a lag of 0, otherwise `estimate(target, source)` on the
// cleaned roles.
template <typename Estimate>
double continuousTE(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
                    std::uint64_t target_lag, std::uint64_t interact_lag, std::uint64_t k,
                    Estimate estimate) {
  // Comes before the NaN cases, so k = 0 throws even for an empty matrix.
  if (k == 0) throw std::invalid_argument("k must be at least 1");
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (mat.empty()) return kNaN;
  const std::uint64_t steps_total = mat.front().size();
  const std::uint64_t lag = std::max(target_lag, interact_lag);
  // The first test keeps the unsigned subtraction in the second from wrapping. With k = 3 and lag
  // 2, six steps leave 3 <= 3 and give NaN, while seven leave 4, which is five aligned steps or k
  // + 2.
  if (steps_total <= lag || steps_total - lag - 1 <= k) return kNaN;
  if (target_lag == 0 || interact_lag == 0) return 0.0;
  const IndexList tgt = clean_set(target, mat.size());
  const IndexList src = clean_set(interact, mat.size());
  if (tgt.empty() || src.empty()) return kNaN;
  // align takes its length from the first variable, so a shorter column would be read past its
  // end. Only the variables in use are compared; others may differ in length.
  for (const auto& v : {&tgt, &src})
    for (const auto c : *v)
      if (mat[c].size() != steps_total) throw std::invalid_argument("variables differ in length");
  return estimate(tgt, src);
}

}  // namespace

double transferEntropy(const RealMatrix& mat, const IndexList& target, const IndexList& interact,
                       std::uint64_t target_lag, std::uint64_t interact_lag, std::uint64_t k,
                       std::uint64_t alg, double base, bool na_rescale, bool normalize,
                       bool single_lag, std::uint64_t threads, std::uint64_t theiler) {
  return continuousTE(mat, target, interact, target_lag, interact_lag, k,
                      [&](const IndexList& tgt, const IndexList& src) {
                        const auto a = align(mat, tgt, src, target_lag, interact_lag, single_lag);
                        // Aligned row r is time step r + L: row numbers are the steps.
                        return ksginfo::cmi(a.columns, a.now, a.past_source, a.past_target, k,
                                            alg, base, na_rescale, normalize, threads, theiler);
                      });
}

double mixedTransferEntropy(const RealMatrix& mat, const IndexList& target,
                            const IndexList& interact, const IndexList& classes,
                            std::uint64_t target_lag, std::uint64_t interact_lag, std::uint64_t k,
                            double base, bool single_lag, std::uint64_t threads) {
  return continuousTE(mat, target, interact, target_lag, interact_lag, k,
                      [&](const IndexList& tgt, const IndexList& src) {
    std::vector<char> is_class(mat.size(), 0);
    for (const auto c : classes) {
      // An unknown class index throws, whereas unknown target and interact indices are dropped.
      // The check runs inside the callback, so the early NaN and 0 returns of continuousTE come
      // before it.
      if (c >= mat.size()) throw std::out_of_range("classes index out of range");
      is_class[c] = 1;
    }
    const auto a = align(mat, tgt, src, target_lag, interact_lag, single_lag);
    // The aligned columns in align's order: the present target, then each
    // source's copies, then each target's copies.
    IndexList origin(tgt);
    // These counts must mirror the loop in append_past; if they drift apart, the class marks land
    // on the wrong columns.
    const std::uint64_t copies_src = single_lag ? 1 : interact_lag;
    const std::uint64_t copies_tgt = single_lag ? 1 : target_lag;
    for (const auto v : src) origin.insert(origin.end(), copies_src, v);
    for (const auto v : tgt) origin.insert(origin.end(), copies_tgt, v);
    IndexList aligned_classes;
    // Maps marks on variables to marks on aligned columns. Target {0}, source {2}, interact_lag 2
    // and target_lag 1 without single_lag give origin {0, 2, 2, 0}, so classes {2} becomes {1, 2}.
    for (std::size_t c = 0; c < origin.size(); ++c)
      if (is_class[origin[c]]) aligned_classes.push_back(c);
    return ksginfo::mixedCmi(a.columns, a.now, a.past_source, a.past_target, aligned_classes, k,
                             base, threads);
  });
}

}  // namespace transferentropy
}  // namespace lumora
