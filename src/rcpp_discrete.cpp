// Routines of the discrete (plug-in) measures and of SURD on discrete data.
#include <Rcpp.h>

#include <cmath>
#include <limits>

#include "convert.h"
#include "infotheo.h"
#include "rcpp_surd.h"
#include "surd.h"
#include "transferentropy.h"

using lumora::convert::abs_count;
using lumora::convert::index_r2std;
using lumora::convert::pat_r2std;

// [[Rcpp::export(rng = false)]]
double RcppDiscEntropy(SEXP vec, double base, bool na_rm) {
  const auto codes = lumora::convert::vec_r2std(vec);
  return lumora::infotheo::entropy(codes, std::fabs(base), na_rm);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscJE(SEXP mat, const Rcpp::IntegerVector& idx, double base, bool na_rm) {
  const auto vars = pat_r2std(mat, false);
  const auto cols = index_r2std(idx, vars.size(), "Column");
  return lumora::infotheo::je(vars, cols, std::fabs(base), na_rm);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCE(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& conds,
                  double base, bool na_rm) {
  const auto vars = pat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto c = index_r2std(conds, vars.size(), "Conds");
  return lumora::infotheo::ce(vars, t, c, std::fabs(base), na_rm);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscMI(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                  double base, bool na_rm, bool normalize) {
  const auto vars = pat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  if (!t.empty() && interact.size() == 0) throw std::invalid_argument("interact cannot be empty");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  if (t.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double b = std::fabs(base);
  const double ht = lumora::infotheo::je(vars, t, b, na_rm);
  const double hi = lumora::infotheo::je(vars, i, b, na_rm);
  lumora::IndexList joint(i);
  joint.insert(joint.end(), t.begin(), t.end());
  const double hj = lumora::infotheo::je(vars, joint, b, na_rm);
  const double mi = (ht + hi) - hj;
  return (normalize && hj > 0) ? mi / hj : mi;
}

// [[Rcpp::export(rng = false)]]
double RcppDiscCMI(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                   const Rcpp::IntegerVector& conds, double base, bool na_rm, bool normalize) {
  const auto vars = pat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  const auto c = index_r2std(conds, vars.size(), "Conds");
  return lumora::infotheo::cmi(vars, t, i, c, std::fabs(base), na_rm, normalize);
}

// [[Rcpp::export(rng = false)]]
double RcppDiscTE(SEXP mat, const Rcpp::IntegerVector& target, const Rcpp::IntegerVector& interact,
                  int target_lag, int interact_lag, double base, bool na_rm, bool normalize,
                  bool single_lag) {
  const auto vars = pat_r2std(mat, false);
  const auto t = index_r2std(target, vars.size(), "Target");
  const auto i = index_r2std(interact, vars.size(), "Interact");
  return lumora::transferentropy::transferEntropy(vars, t, i, abs_count(target_lag),
                                                  abs_count(interact_lag), std::fabs(base), na_rm,
                                                  normalize, single_lag);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List RcppDiscSURD(SEXP data, int max_order, int threads, double base, bool normalize) {
  const auto vars = pat_r2std(data, false);
  const auto res = lumora::surd::surd(vars, abs_count(max_order), abs_count(threads),
                                      std::fabs(base), normalize);
  return lumora::surdr::surdList(res);
}
