// Routines of information imbalance, imbalance gain and imbalance-gain
// causality.
#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "convert.h"
#include "embed.h"
#include "infoimbalance.h"

using lumora::convert::abs_count;
using lumora::convert::mat_r2std;

namespace {

// Library or prediction rows: values in lo + 1 .. hi are kept 0-based, in
// order with repeats; anything else (NA included) is dropped silently.
lumora::IndexList keepRows(const Rcpp::IntegerVector& rows, long long lo, long long hi) {
  lumora::IndexList out;
  out.reserve(static_cast<std::size_t>(rows.size()));
  for (int v : rows) {
    if (v == NA_INTEGER) continue;
    const long long x = v;
    if (x > lo && x <= hi) out.push_back(static_cast<std::uint64_t>(x - 1));
  }
  return out;
}

// One variable of a set with the (E, tau) pair it was assigned.
struct Member {
  std::uint64_t column;
  std::uint64_t E;
  std::uint64_t tau;
  std::size_t position;
};

// Checks 1-based column numbers in order with the role's message.
std::vector<std::uint64_t> checkColumns(const Rcpp::IntegerVector& cols, int ncol,
                                        const char* message) {
  std::vector<std::uint64_t> out;
  for (int v : cols) {
    if (v == NA_INTEGER || v < 1 || v > ncol) Rcpp::stop(message, v, ncol);
    out.push_back(static_cast<std::uint64_t>(v - 1));
  }
  return out;
}

// The distinct columns of a set in ascending order, each with the pair of
// its first listing.
std::vector<Member> distinctMembers(std::vector<Member> set) {
  std::sort(set.begin(), set.end(), [](const Member& a, const Member& b) {
    return std::tie(a.column, a.position) < std::tie(b.column, b.position);
  });
  set.erase(std::unique(set.begin(), set.end(),
                        [](const Member& a, const Member& b) { return a.column == b.column; }),
            set.end());
  return set;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
double RcppInfoImbalance(const Rcpp::NumericMatrix& Mx, const Rcpp::NumericMatrix& My,
                         const Rcpp::IntegerVector& lib, const Rcpp::IntegerVector& pred, int k,
                         int threads, const std::string& method, bool na_rescale) {
  const auto X = mat_r2std(Mx, true);
  const auto Y = mat_r2std(My, true);
  const long long n = Mx.nrow();
  return lumora::infoimbalance::infoImbalance(X, Y, keepRows(lib, 0, n), keepRows(pred, 0, n),
                                              abs_count(k), abs_count(threads), method, na_rescale);
}

// [[Rcpp::export(rng = false)]]
Rcpp::NumericVector RcppImbalanceGain(const Rcpp::NumericMatrix& Mx, const Rcpp::NumericMatrix& My,
                                      const Rcpp::NumericVector& alphas,
                                      const Rcpp::IntegerVector& lib,
                                      const Rcpp::IntegerVector& pred, int h, int k, int threads,
                                      const std::string& method, bool na_rescale) {
  const auto X = mat_r2std(Mx, true);
  const auto Y = mat_r2std(My, true);
  const std::vector<double> a(alphas.begin(), alphas.end());
  const long long n = Mx.nrow(), ah = static_cast<long long>(abs_count(h));
  if (n - ah < 2)
    Rcpp::stop("Prediction horizon 'h' (%d) is too large for the given data (%d rows).", h,
               static_cast<int>(n));
  const auto out = lumora::infoimbalance::imbalanceGain(
      X, Y, a, keepRows(lib, 0, n - ah), keepRows(pred, 0, n - ah), abs_count(h), abs_count(k),
      abs_count(threads), method, na_rescale);
  return Rcpp::NumericVector(out.begin(), out.end());
}

// [[Rcpp::export(rng = false)]]
double RcppImbalanceGainCausality(const Rcpp::NumericMatrix& mat, const Rcpp::IntegerVector& target,
                                  const Rcpp::IntegerVector& agent,
                                  const Rcpp::NumericVector& alphas, const Rcpp::IntegerVector& lib,
                                  const Rcpp::IntegerVector& pred, const Rcpp::IntegerVector& E,
                                  const Rcpp::IntegerVector& tau, int exclude_self, int h, int k,
                                  int threads, const std::string& method, bool na_rescale,
                                  Rcpp::Nullable<Rcpp::List> nb, Rcpp::Nullable<int> nrow) {
  const auto columns = mat_r2std(mat, false);
  const int ncol = mat.ncol();

  if (E.size() == 0) Rcpp::stop("E must contain at least one value.");
  if (tau.size() == 0) Rcpp::stop("tau must contain at least one value.");
  if (E.size() != tau.size()) Rcpp::stop("E and tau must have the same length.");
  for (R_xlen_t q = 0; q < E.size(); ++q)
    if (E[q] == NA_INTEGER || E[q] < 2)
      Rcpp::stop("All E values must be >= 2; E[%d] = %d.", static_cast<int>(q + 1), E[q]);
  const std::size_t m = static_cast<std::size_t>(E.size());
  std::vector<std::uint64_t> Es(m), taus(m);
  for (std::size_t q = 0; q < m; ++q) {
    Es[q] = static_cast<std::uint64_t>(E[q]);
    taus[q] = abs_count(tau[q]);
  }

  if (target.size() == 0) Rcpp::stop("target must contain at least one variable.");
  if (agent.size() == 0) Rcpp::stop("agent must contain at least one variable.");
  const auto tcols = checkColumns(target, ncol, "Target index %d out of bounds [1, %d].");
  const auto acols = checkColumns(agent, ncol, "Agent index %d out of bounds [1, %d].");

  // (E, tau) pairs: with one pair every variable shares it; otherwise the
  // targets cycle through the first m - 1 pairs and the agents through the
  // pairs after the targets' ones, so m = 2 splits targets and agents and
  // m = nT + nA gives every variable its own pair.
  const std::size_t nT = tcols.size();
  const std::size_t s = std::min(nT, m - 1);
  std::vector<Member> tset, aset;
  for (std::size_t i = 0; i < nT; ++i) {
    const std::size_t q = m == 1 ? 0 : i % (m - 1);
    tset.push_back(Member{tcols[i], Es[q], taus[q], i});
  }
  for (std::size_t j = 0; j < acols.size(); ++j) {
    const std::size_t q = m == 1 ? 0 : s + j % (m - s);
    aset.push_back(Member{acols[j], Es[q], taus[q], j});
  }
  tset = distinctMembers(tset);
  aset = distinctMembers(aset);

  const std::vector<double> a(alphas.begin(), alphas.end());
  const std::uint64_t excl = abs_count(exclude_self);
  const std::size_t rows = static_cast<std::size_t>(mat.nrow());

  lumora::NeighborList units;
  const bool lattice = nb.isNotNull();
  const bool grid = !lattice && nrow.isNotNull();
  if (lattice) {
    SEXP obj = nb.get();
    if (!Rf_isNewList(obj)) obj = Rcpp::Function("as.list")(obj);
    units = lumora::convert::nb2std(Rcpp::List(obj));
  }
  const std::uint64_t grid_rows = grid ? abs_count(Rcpp::as<int>(nrow.get())) : 0;

  // Each variable's embedding coordinates appended to the rows of its set.
  auto build = [&](const std::vector<Member>& set) {
    lumora::RealMatrix out(rows);
    for (const auto& v : set) {
      const auto& values = columns[v.column];
      lumora::RealMatrix emb;
      if (lattice) {
        emb = lumora::embed::embed(values, units, v.E, v.tau, excl);
      } else if (grid) {
        emb = lumora::embed::embed(lumora::embed::gridVec2Mat(values, grid_rows), v.E, v.tau, excl);
      } else {
        emb = lumora::embed::embed(values, v.E, v.tau, excl);
      }
      // A grid too small for any lag of the variable gives no coordinate.
      if (emb.size() != rows) Rcpp::stop("No valid embeddings can be generated.");
      for (std::size_t r = 0; r < rows; ++r)
        out[r].insert(out[r].end(), emb[r].begin(), emb[r].end());
    }
    return out;
  };
  const auto Mx = build(aset);
  const auto My = build(tset);

  // Leading time steps whose largest lags fall before the series starts.
  std::uint64_t s0 = 0;
  if (!lattice && !grid) {
    const std::uint64_t Emax = *std::max_element(Es.begin(), Es.end());
    const std::uint64_t Tmax = *std::max_element(taus.begin(), taus.end());
    s0 = Tmax == 0 ? Emax - 1 : (excl == 0 ? (Emax - 1) * Tmax : Emax * Tmax);
  }

  const long long R = static_cast<long long>(Mx.size());
  const long long ah = static_cast<long long>(abs_count(h));
  if (ah >= R - 1)
    Rcpp::stop("Prediction horizon 'h' (%d) is too large for the given data (%d rows).", h,
               static_cast<int>(R));
  const long long lo = s0 > static_cast<std::uint64_t>(R) ? R : static_cast<long long>(s0);
  return lumora::infoimbalance::imbalanceGainCausality(
      Mx, My, a, keepRows(lib, lo, R - ah), keepRows(pred, lo, R - ah), abs_count(h), abs_count(k),
      abs_count(threads), method, na_rescale);
}
