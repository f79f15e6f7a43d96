// Plug-in (frequency) estimates of Shannon information on discrete codes.
// Results are in units of `base` (natural logs divided by ln(base)); a zero
// entropy skips the base check. NaN means nothing to measure.
#ifndef LUMORA_INFOTHEO_H
#define LUMORA_INFOTHEO_H

#include <cstdint>
#include <vector>

#include "types.h"

namespace lumora {
namespace infotheo {

// Distinct joint patterns of all variables, ascending lexicographically, with
// their counts. Code 0 is an ordinary symbol here.
struct JointTable {
  std::vector<std::uint64_t> patterns;  // pattern k at [k * nvars, (k + 1) * nvars)
  std::vector<std::uint64_t> counts;
  std::uint64_t nvars = 0;
};

// Joint table over every variable of `vars`; empty for no variables or no
// observations.
JointTable joint_table(const CodeMatrix& vars);

// Plug-in entropy of the distribution with these counts, summed in the
// order given. NaN when the counts sum to 0.
double countsEntropy(const std::vector<std::uint64_t>& counts, double base);

// H(codes); with na_rm, codes equal to 0 are left out. NaN when nothing is
// counted.
double entropy(const std::vector<std::uint64_t>& codes, double base, bool na_rm);

// Joint entropy of the variable set `idx` (order and duplicates ignored,
// indices beyond the data dropped); with na_rm, rows with a 0 in a selected
// variable are left out.
double je(const CodeMatrix& vars, const IndexList& idx, double base, bool na_rm);

// Counts of the distinct rows of the variable set `idx` (as for je), in
// ascending lexicographic order of the rows; with na_rm, rows with a 0 in a
// selected variable are left out.
std::vector<std::uint64_t> rowCounts(const CodeMatrix& vars, const IndexList& idx, bool na_rm);

// H(target | conds) = H(conds, target) - H(conds).
double ce(const CodeMatrix& vars, const IndexList& target, const IndexList& conds, double base,
          bool na_rm);

// I(target; interact | conds); with normalize, divided by
// H(interact, target | conds) when that is positive.
double cmi(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize);

}  // namespace infotheo
}  // namespace lumora

#endif
