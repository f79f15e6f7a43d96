// SURD on continuous data: lag the agents (time series, grid or lattice),
// discretise every series, then decompose.
#include "rcpp_surd.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "discretize.h"
#include "lagg.h"
#include "numericutils.h"
#include "parallel.h"
#include "surd.h"

using lumora::convert::abs_count;

namespace {

// How one series is turned into classes.
struct ClassSetting {
  std::uint64_t n;
  std::string method;
};

// Fixed settings of the methods that need more than a class count; the
// sampling seed is a constant so that results are reproducible.
std::vector<std::uint64_t> toClasses(const std::vector<double>& x, const ClassSetting& s) {
  return lumora::discretize::discretize(x, s.method, s.n, 3000, 0.15, 123456789, 0.4, 100,
                                        std::vector<double>(), true);
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppSURD(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                    const Rcpp::IntegerVector& agent, int lag, int max_order, int threads,
                    double base, bool normalize, const Rcpp::IntegerVector& n,
                    const Rcpp::CharacterVector& method, Rcpp::Nullable<Rcpp::List> nb,
                    Rcpp::Nullable<int> nrow) {
  const int ncol = mat.ncol();
  if (target.size() == 0) Rcpp::stop("Target indices should not be empty");
  const int t = target[0];
  if (t < 1 || t > ncol) Rcpp::stop("Target index %d out of bounds [1, %d]", t, ncol);
  const auto agents =
      lumora::convert::index_r2std(agent, static_cast<std::uint64_t>(ncol), "Agent");

  if (n.size() == 0) Rcpp::stop("n must hold at least one class count");
  if (method.size() == 0) Rcpp::stop("method must hold at least one method name");
  for (int k : n)
    if (k < 0) Rcpp::stop("Class counts in n must not be negative (got %d)", k);
  // Element 1 for the target; the agent at position i takes element
  // 2 + (i mod (L - 1)), or element 1 when there is only one.
  auto setting = [&](R_xlen_t pos) {
    const R_xlen_t in = n.size() >= 2 ? 1 + pos % (n.size() - 1) : 0;
    const R_xlen_t im = method.size() >= 2 ? 1 + pos % (method.size() - 1) : 0;
    return ClassSetting{static_cast<std::uint64_t>(n[in]), Rcpp::as<std::string>(method[im])};
  };
  const ClassSetting target_setting{static_cast<std::uint64_t>(n[0]),
                                    Rcpp::as<std::string>(method[0])};

  // Agents in ascending column order; a repeated column keeps the settings
  // of its first listing.
  std::vector<std::pair<std::uint64_t, R_xlen_t>> listed;
  for (std::size_t i = 0; i < agents.size(); ++i)
    listed.emplace_back(agents[i], static_cast<R_xlen_t>(i));
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  listed.erase(std::unique(listed.begin(), listed.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               listed.end());
  if (listed.empty()) Rcpp::stop("Agent indices should not be empty");

  const std::size_t rows = static_cast<std::size_t>(mat.nrow()), n_agents = listed.size();
  const std::uint64_t k = abs_count(lag);
  const bool series = nb.isNull() && nrow.isNull();
  const std::size_t workers = lumora::parallel::effectiveThreads(abs_count(threads));
  std::vector<ClassSetting> settings{target_setting};
  for (std::size_t j = 0; j < n_agents; ++j) settings.push_back(setting(listed[j].second));
  // Columns are read in place through pointers taken here: the workers must
  // not call into R.
  std::vector<const double*> column{&mat(0, t - 1)};
  for (std::size_t j = 0; j < n_agents; ++j)
    column.push_back(&mat(0, static_cast<int>(listed[j].first)));
  // A copy of `len` values of a column, mapped ahead, for the discretiser.
  auto copyOf = [](const double* src, std::size_t len) {
    std::vector<double> v;
    v.reserve(len);
    v.assign(src, src + len);
    return v;
  };

  // The target's classes come first wherever its errors must: before the
  // lag is checked and before a neighbour list is read.
  lumora::discretize::Classes target_classes;
  if (!series || k >= rows) target_classes = toClasses(copyOf(column[0], rows), target_setting);

  // The lagged agents of a grid or lattice, variable-major.
  lumora::RealMatrix series_data;
  if (series) {
    // A time-series lag shifts each agent down by k steps (the target's
    // classes mean that there is at least one row). The first k steps,
    // which have no lagged value, are left out of the decomposition: only
    // the agents' values at steps 0 .. rows - k - 1 are classed, which gives
    // the classes that the shifted series would have, missing values in
    // front not counting for any method.
    if (k >= rows) throw std::invalid_argument("lag must be smaller than number of observations.");
  } else {
    lumora::RealMatrix table(rows, std::vector<double>(n_agents));
    for (std::size_t j = 0; j < n_agents; ++j)
      for (std::size_t r = 0; r < rows; ++r) table[r][j] = mat(r, listed[j].first);
    if (nb.isNotNull()) {
      SEXP obj = nb.get();
      if (!Rf_isNewList(obj)) obj = Rcpp::Function("as.list")(obj);
      const auto units = lumora::convert::nb2std(Rcpp::List(obj));
      // Every row is a unit whose target and agents enter the decomposition,
      // so the neighbour list must cover exactly the rows.
      if (units.size() != rows)
        Rcpp::stop("Input matrix has %d rows but the neighbour list has %d spatial units.",
                   static_cast<int>(rows), static_cast<int>(units.size()));
      series_data = lumora::lagg::lagg(table, units, k, false);
    } else {
      series_data = lumora::lagg::lagg(table, abs_count(Rcpp::as<int>(nrow.get())), k, false);
    }
  }

  // Every variable is discretised on its own, on the worker pool, and its
  // classes are stored as 32-bit codes (classes stay within that range) in
  // one buffer, which the decomposition reads in place. The
  // target loses its first `lag` steps too: its classes are fixed on the
  // full series and then read from step k on. A failure is reported for
  // the target first, then for the first failing agent in column order, as
  // one pass in order would.
  const std::size_t skip = series ? static_cast<std::size_t>(k) : 0, steps = rows - skip;
  const std::size_t n_vars = n_agents + 1;
  // Mapped here, on the calling thread, and left uninitialised: the workers
  // write the classes.
  std::vector<std::uint32_t> narrow(steps * n_vars + 1);
  lumora::infotheo::CodeView view;
  view.rows = steps;
  for (std::size_t j = 0; j < n_vars; ++j) view.cols.push_back(narrow.data() + j * steps);
  std::vector<std::exception_ptr> failed(n_vars);
  // Each variable's smallest and largest code, found as the codes are
  // written, so that counting the joint states need not read the columns
  // for them.
  view.lows.assign(n_vars, 0);
  view.tops.assign(n_vars, 0);
  // The values each variable's classes come from (the target from step 0),
  // read in place.
  std::vector<const double*> values(n_vars);
  std::vector<std::size_t> length(n_vars, steps);
  for (std::size_t j = 0; j < n_vars; ++j) {
    values[j] = j == 0 ? column[0] : series ? column[j] : series_data[j - 1].data();
  }
  length[0] = rows;
  // A method that classes by position ("sd", "equal", "geometric") fixes
  // its rule from the column here and classes it in blocks of rows below,
  // spread over the workers; the others class the whole column at once.
  std::vector<std::unique_ptr<lumora::discretize::PositionRule>> rule(n_vars);
  lumora::parallel::parallelFor(n_vars, workers, [&](std::size_t j) {
    try {
      const bool have_target = j == 0 && !series;
      if (!have_target && lumora::discretize::byPosition(settings[j].method)) {
        rule[j] = std::make_unique<lumora::discretize::PositionRule>(
            values[j], length[j], settings[j].method, settings[j].n, true);
        return;
      }
      lumora::discretize::Classes classes =
          have_target ? std::move(target_classes)
                      : toClasses(copyOf(values[j], length[j]), settings[j]);
      const std::size_t from = j == 0 ? skip : 0;
      std::uint32_t* dst = narrow.data() + j * steps;
      std::uint32_t low = std::numeric_limits<std::uint32_t>::max(), top = 0;
      for (std::size_t r = 0; r < steps; ++r) {
        const auto c = static_cast<std::uint32_t>(classes[from + r]);
        dst[r] = c;
        low = std::min(low, c);
        top = std::max(top, c);
      }
      view.lows[j] = steps ? low : 0;
      view.tops[j] = top;
    } catch (...) {
      failed[j] = std::current_exception();
    }
  });
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
  std::vector<std::size_t> by_rule;
  for (std::size_t j = 0; j < n_vars; ++j)
    if (rule[j]) by_rule.push_back(j);
  if (!by_rule.empty()) {
    const std::size_t blocks = lumora::parallel::blockCount(steps, workers);
    std::vector<std::uint64_t> lows(by_rule.size() * blocks), tops(lows.size());
    lumora::parallel::parallelFor(lows.size(), workers, [&](std::size_t item) {
      const std::size_t j = by_rule[item / blocks], b = item % blocks;
      const std::size_t begin = lumora::parallel::blockBegin(steps, blocks, b),
                        end = lumora::parallel::blockBegin(steps, blocks, b + 1);
      const auto range = rule[j]->classify(values[j] + (j == 0 ? skip : 0) + begin, end - begin,
                                           narrow.data() + j * steps + begin);
      lows[item] = range.low;
      tops[item] = range.high;
    });
    for (std::size_t i = 0; i < by_rule.size(); ++i) {
      const std::size_t j = by_rule[i];
      view.lows[j] = static_cast<std::uint32_t>(
          *std::min_element(lows.begin() + i * blocks, lows.begin() + (i + 1) * blocks));
      view.tops[j] = *std::max_element(tops.begin() + i * blocks, tops.begin() + (i + 1) * blocks);
    }
  }
  const auto res = lumora::surd::surd(view, abs_count(max_order), abs_count(threads),
                                      std::fabs(base), normalize);
  return lumora::surdr::surdList(res);
}

// Whether any of the columns `cols` (1-based) of a double matrix holds a
// missing value (NA or NaN), read in blocks of rows on `threads` workers:
// the check that lets surd() read a complete matrix in place, without a
// serial pass over all of it.
// [[Rcpp::export(rng = false)]]
bool RcppAnyMissing(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& cols,
                    int threads) {
  const auto used = lumora::convert::index_r2std(cols, static_cast<std::uint64_t>(mat.ncol()),
                                                 "Column");
  const std::size_t rows = static_cast<std::size_t>(mat.nrow());
  if (rows == 0 || used.empty()) return false;
  constexpr std::size_t kBlock = std::size_t{1} << 18;
  const std::size_t blocks = (rows + kBlock - 1) / kBlock;
  const double* data = &mat[0];
  std::vector<char> found(used.size() * blocks, 0);
  lumora::parallel::parallelFor(
      found.size(), lumora::parallel::effectiveThreads(abs_count(threads)), [&](std::size_t item) {
        const std::size_t c = item / blocks, b = item % blocks;
        const double* v = data + used[c] * rows;
        const std::size_t end = std::min(rows, (b + 1) * kBlock);
        found[item] =
            static_cast<char>(lumora::numericutils::anyNaN(v + b * kBlock, end - b * kBlock));
      });
  return std::find(found.begin(), found.end(), 1) != found.end();
}
