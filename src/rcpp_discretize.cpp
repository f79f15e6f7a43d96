// Routine of the discretisation methods.
#include <Rcpp.h>

#include <cmath>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "convert.h"
#include "discretize.h"

using lumora::convert::abs_count;

namespace {

// The method names RcppDisc accepts; built on first use and kept.
const std::unordered_set<std::string>& methodNames() {
  // Matching is exact and case-sensitive, so "SD" is rejected. The set only admits a name;
  // RcppDisc passes the string on unchanged, so a name added here must also be known to
  // lumora::discretize::discretize.
  static const std::unordered_set<std::string> names = {"sd",       "equal",    "geometric",
                                                        "quantile", "manual",   "natural",
                                                        "jenks",    "headtail", "headtails"};
  return names;
}

}  // namespace

// [[Rcpp::export(rng = false)]]
Rcpp::IntegerVector RcppDisc(const Rcpp::NumericVector& x, int n, const std::string& method,
                             int large_n, double sample_frac, int seed, double thr, int max_iter,
                             Rcpp::Nullable<Rcpp::NumericVector> breakpoints, bool right) {
  const std::vector<double> xs(x.begin(), x.end());
  std::vector<double> bs;
  // With NULL, bs stays empty; it is handed on whatever the method. Integer breakpoints are
  // coerced to double by the NumericVector constructor.
  if (breakpoints.isNotNull()) {
    const Rcpp::NumericVector b(breakpoints.get());
    bs.assign(b.begin(), b.end());
  }
  if (methodNames().count(method) == 0) {
    Rcpp::stop(
        "Unknown discretization method. Available methods are: sd, equal, geometric, quantile, "
        "manual, natural (or jenks) and headtail(s)");
  }
  // Declared outside the try block because the copy into the R vector below still needs it.
  lumora::discretize::Classes classes;
  try {
    classes =
        lumora::discretize::discretize(xs, method, abs_count(n), abs_count(large_n), sample_frac,
                                       abs_count(seed), thr, abs_count(max_iter), bs, right);
  } catch (const std::bad_alloc&) {
    // Only a failed allocation is reworded here, to show the sizes asked for; other exceptions
    // pass on to the Rcpp wrapper, which raises them as R errors.
    Rcpp::stop("not enough memory to discretize %d values into %d classes by method \"%s\"",
               xs.size(), abs_count(n), method);
  }
  Rcpp::IntegerVector out(classes.size());
  // R integers are 32-bit, hence the cast of each class.
  for (std::size_t i = 0; i < classes.size(); ++i) out[i] = static_cast<int>(classes[i]);
  return out;
}
