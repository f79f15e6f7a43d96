// The R form of a SURD decomposition, shared by the discrete and the
// continuous SURD routines.
#ifndef LUMORA_RCPP_SURD_H
#define LUMORA_RCPP_SURD_H

#include <Rcpp.h>

#include <string>

#include "surd.h"

namespace lumora {
namespace surdr {

// "V1_V3" for agents 1 and 3.
inline std::string agentLabel(const IndexList& agents) {
  std::string label;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (i > 0) label += "_";
    label += "V" + std::to_string(agents[i]);
  }
  return label;
}

// list(vars, types, values): unique, redundant and synergistic entries in
// that order, then the information leak.
inline Rcpp::List surdList(const surd::SURDRes& res) {
  const std::size_t n =
      res.unique_vars.size() + res.redundant_vars.size() + res.synergistic_vars.size() + 1;
  Rcpp::CharacterVector vars(n), types(n);
  Rcpp::NumericVector values(n);
  std::size_t k = 0;
  auto add = [&](const std::vector<IndexList>& subsets, const std::vector<double>& vals,
                 const char* type) {
    for (std::size_t i = 0; i < subsets.size(); ++i, ++k) {
      vars[k] = agentLabel(subsets[i]);
      types[k] = type;
      values[k] = vals[i];
    }
  };
  add(res.unique_vars, res.unique_values, "U");
  add(res.redundant_vars, res.redundant_values, "R");
  add(res.synergistic_vars, res.synergistic_values, "S");
  vars[k] = "InfoLeak";
  types[k] = "InfoLeak";
  values[k] = res.info_leak;
  return Rcpp::List::create(Rcpp::Named("vars") = vars, Rcpp::Named("types") = types,
                            Rcpp::Named("values") = values);
}

}  // namespace surdr
}  // namespace lumora

#endif
