#include "transferentropy.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "infotheo.h"

namespace lumora {
namespace transferentropy {

namespace {

// Valid indices only, ascending, without duplicates.
IndexList clean_set(const IndexList& idx, std::size_t nvars) {
  IndexList out;
  for (const auto i : idx)
    if (i < nvars) out.push_back(i);
  std::sort(out.begin(), out.end());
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
  for (const auto v : set) {
    const std::uint64_t first = single_lag ? lag : 1;
    for (std::uint64_t l = first; l <= lag; ++l) {
      const auto begin = vars[v].begin() + static_cast<std::ptrdiff_t>(offset - l);
      out.push_back(Column(begin, begin + static_cast<std::ptrdiff_t>(steps)));
    }
  }
}

}  // namespace

double transferEntropy(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
                       std::uint64_t target_lag, std::uint64_t interact_lag, double base,
                       bool na_rm, bool normalize, bool single_lag) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (vars.empty()) return kNaN;
  const std::uint64_t steps_total = vars.front().size();
  const std::uint64_t lag = std::max(target_lag, interact_lag);
  if (steps_total <= lag + 1) return kNaN;
  if (target_lag == 0 || interact_lag == 0) return 0.0;
  const IndexList tgt = clean_set(target, vars.size());
  const IndexList src = clean_set(interact, vars.size());
  if (tgt.empty() || src.empty()) return kNaN;

  const std::size_t offset = static_cast<std::size_t>(lag);
  const std::size_t steps = static_cast<std::size_t>(steps_total - lag);
  CodeMatrix aligned;
  for (const auto v : tgt) {
    const auto begin = vars[v].begin() + static_cast<std::ptrdiff_t>(offset);
    aligned.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(steps));
  }
  append_past(aligned, vars, src, interact_lag, single_lag, offset, steps);
  const std::size_t past_source_end = aligned.size();
  append_past(aligned, vars, tgt, target_lag, single_lag, offset, steps);

  IndexList now(tgt.size()), past_source(past_source_end - tgt.size()),
      past_target(aligned.size() - past_source_end);
  std::iota(now.begin(), now.end(), std::uint64_t{0});
  std::iota(past_source.begin(), past_source.end(), std::uint64_t{tgt.size()});
  std::iota(past_target.begin(), past_target.end(), std::uint64_t{past_source_end});
  return infotheo::cmi(aligned, now, past_source, past_target, base, na_rm, normalize);
}

}  // namespace transferentropy
}  // namespace lumora
