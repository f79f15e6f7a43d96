// Plug-in (frequency) estimates of Shannon information on discrete codes.
// Results are in units of `base` (natural logs divided by ln(base)); a zero
// entropy skips the base check. NaN means nothing to measure.
#ifndef LUMORA_INFOTHEO_H
#define LUMORA_INFOTHEO_H

#include <cstddef>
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

// Code columns read in place: variable j is the `rows` codes from cols[j]
// on, with the CodeMatrix convention (0 marks a missing value). A lagged
// copy of a variable is the same column read from another start, so views
// cost no copies. A null column may stand for a variable that is never
// selected.
struct CodeView {
  // Not an aggregate, so that a braced list still means a CodeMatrix.
  explicit CodeView() = default;
  std::vector<const std::uint32_t*> cols;
  std::size_t rows = 0;
  // Optional: for each variable, a code no smaller than any of its codes
  // (from the coding), which spares reading the column for its largest
  // code; empty when not known.
  std::vector<std::uint64_t> tops;
  // Optional: for each variable, a number added to every code of its
  // column (modulo 2^32), so that R integers in a small range are read in
  // place as value - min + 1; empty when every shift is 0.
  std::vector<std::uint32_t> shifts;
  // Optional: for each variable, a code no larger than any of its codes
  // (with the shift added); empty when not known.
  std::vector<std::uint32_t> lows;
  std::size_t size() const { return cols.size(); }
};

// Joint table over every variable of `vars`; empty for no variables or no
// observations.
JointTable joint_table(const CodeMatrix& vars);

// The same on code columns read in place; a dense count runs in row ranges
// on `workers` threads (the table does not depend on them).
JointTable joint_table(const CodeView& vars, std::size_t workers = 1);

// The joint states of every variable of a view counted densely: the
// count of each cell, cells indexed by the states' mixed-radix numbers
// (first variable most significant, variable k's digit its code less
// low[k], below radix[k]), so that cell order is the joint table's order.
struct DenseCounts {
  std::vector<std::size_t> radix;
  std::vector<std::uint64_t> low;
  std::vector<std::uint32_t> count;
};

// Blocks of the cells of a dense count for passes on `workers` threads
// (one block on one thread or for fewer than 2^16 cells), with the number
// of states (non-zero cells) before each block: the states of block b are
// numbered from first[b] to first[b + 1].
struct CellBlocks {
  std::size_t cells = 0, blocks = 1;
  std::vector<std::size_t> first;
  std::size_t begin(std::size_t b) const;
};
CellBlocks cellBlocks(const std::uint32_t* count, std::size_t cells, std::size_t workers);

// Counts the joint states of `vars` densely on `workers` threads, as
// joint_table does when the product of the code ranges is at most linear
// in the number of rows; returns false, having done nothing, otherwise (or
// for no variables or no rows).
bool dense_counts(const CodeView& vars, std::size_t workers, DenseCounts& out);

// Plug-in entropy of the distribution with these counts, summed in the
// order given. NaN when the counts sum to 0.
double countsEntropy(const std::uint64_t* counts, std::size_t size, double base);
double countsEntropy(const std::uint32_t* counts, std::size_t size, double base);
inline double countsEntropy(const std::vector<std::uint64_t>& counts, double base) {
  return countsEntropy(counts.data(), counts.size(), base);
}

// The entropy of codes counted one at a time as they come (the dense form
// of entropy() for n >= 64 codes of at most n, without a code vector):
// counts in an array that grows to the largest code, and the order in which
// each code first appears, which fixes the order of the sum.
class CodeTally {
 public:
  // `top`: the largest code expected (the array grows past it when needed).
  explicit CodeTally(bool na_rm, std::uint64_t top = 0);
  void add(std::uint64_t code) {
    if (na_rm_ && code == 0) return;
    if (code >= counts_.size()) counts_.resize(static_cast<std::size_t>(code) + 1, 0);
    if (counts_[code]++ == 0) seen_.push_back(code);
    ++total_;
  }
  // As `times` calls of add(code) in a row.
  void add(std::uint64_t code, std::uint64_t times) {
    if (times == 0 || (na_rm_ && code == 0)) return;
    if (code >= counts_.size()) counts_.resize(static_cast<std::size_t>(code) + 1, 0);
    if (counts_[code] == 0) seen_.push_back(code);
    counts_[code] += times;
    total_ += times;
  }
  // As entropy(codes, base, na_rm) of the codes added; NaN when none counted.
  double entropy(double base) const;

 private:
  std::vector<std::uint64_t> counts_, seen_;
  std::uint64_t total_ = 0;
  bool na_rm_;
};

// H(codes); with na_rm, codes equal to 0 are left out. NaN when nothing is
// counted.
double entropy(const std::vector<std::uint64_t>& codes, double base, bool na_rm);
// The same on n 32-bit codes whose largest code is `top`.
double entropy(const std::uint32_t* codes, std::size_t n, std::uint64_t top, double base,
               bool na_rm);

// Joint entropy of the variable set `idx` (order and duplicates ignored,
// indices beyond the data dropped); with na_rm, rows with a 0 in a selected
// variable are left out.
double je(const CodeMatrix& vars, const IndexList& idx, double base, bool na_rm);
double je(const CodeView& vars, const IndexList& idx, double base, bool na_rm);

// je of every set in `sets`, equal to separate calls bit for bit. When the
// union of the sets has few enough joint states, its rows are counted once
// and each set's counts are summed from that count.
std::vector<double> jointEntropies(const CodeMatrix& vars, const std::vector<IndexList>& sets,
                                   double base, bool na_rm);
std::vector<double> jointEntropies(const CodeView& vars, const std::vector<IndexList>& sets,
                                   double base, bool na_rm);

// Counts of the distinct rows of the variable set `idx` (as for je), in
// ascending lexicographic order of the rows; with na_rm, rows with a 0 in a
// selected variable are left out.
std::vector<std::uint64_t> rowCounts(const CodeMatrix& vars, const IndexList& idx, bool na_rm);
std::vector<std::uint64_t> rowCounts(const CodeView& vars, const IndexList& idx, bool na_rm);

// H(target | conds) = H(conds, target) - H(conds).
double ce(const CodeMatrix& vars, const IndexList& target, const IndexList& conds, double base,
          bool na_rm);
double ce(const CodeView& vars, const IndexList& target, const IndexList& conds, double base,
          bool na_rm);

// I(target; interact | conds); with normalize, divided by
// H(interact, target | conds) when that is positive.
double cmi(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize);
double cmi(const CodeView& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize);

// I(target; interact) = (H(target) + H(interact)) - H(interact, target);
// with normalize, divided by the joint entropy when that is positive. NaN
// for an empty target; throws "interact cannot be empty" for an empty
// interact with a target.
double mi(const CodeMatrix& vars, const IndexList& target, const IndexList& interact, double base,
          bool na_rm, bool normalize);
double mi(const CodeView& vars, const IndexList& target, const IndexList& interact, double base,
          bool na_rm, bool normalize);

}  // namespace infotheo
}  // namespace lumora

#endif
