// SURD on continuous data: lag the agents (time series, grid or lattice),
// discretise every series, then decompose.
#include "rcpp_surd.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "discretize.h"
#include "lagg.h"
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
  lumora::CodeMatrix codes;
  codes.reserve(n_agents + 1);
  {
    std::vector<double> y(mat.column(t - 1).begin(), mat.column(t - 1).end());
    codes.push_back(toClasses(y, target_setting));
  }

  lumora::RealMatrix table(rows, std::vector<double>(n_agents));
  for (std::size_t j = 0; j < n_agents; ++j)
    for (std::size_t r = 0; r < rows; ++r) table[r][j] = mat(r, listed[j].first);

  const std::uint64_t k = abs_count(lag);
  const bool series = nb.isNull() && nrow.isNull();
  lumora::RealMatrix lagged;
  if (nb.isNotNull()) {
    SEXP obj = nb.get();
    if (!Rf_isNewList(obj)) obj = Rcpp::Function("as.list")(obj);
    const auto units = lumora::convert::nb2std(Rcpp::List(obj));
    // Every row is a unit whose target and agents enter the decomposition,
    // so the neighbour list must cover exactly the rows.
    if (units.size() != rows)
      Rcpp::stop("Input matrix has %d rows but the neighbour list has %d spatial units.",
                 static_cast<int>(rows), static_cast<int>(units.size()));
    lagged = lumora::lagg::lagg(table, units, k, false);
  } else if (nrow.isNotNull()) {
    lagged = lumora::lagg::lagg(table, abs_count(Rcpp::as<int>(nrow.get())), k, false);
  } else {
    lagged = lumora::lagg::lagg(table, k, false);
  }
  for (std::size_t j = 0; j < n_agents; ++j)
    codes.push_back(toClasses(lagged[j], setting(listed[j].second)));

  // A time series loses its first `lag` steps, which have no lagged value;
  // the classes were fixed on the full series before.
  if (series && k > 0) {
    for (auto& v : codes) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k));
  }

  const auto res = lumora::surd::surd(codes, abs_count(max_order), abs_count(threads),
                                      std::fabs(base), normalize);
  return lumora::surdr::surdList(res);
}
