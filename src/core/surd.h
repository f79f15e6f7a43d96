// SURD: the information that agent variables carry about a target, split
// into redundant, unique and synergistic parts per agent subset, plus the
// information leak.
#ifndef LUMORA_SURD_H
#define LUMORA_SURD_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "infotheo.h"
#include "types.h"

namespace lumora {
namespace surd {

// The decomposition. Every list follows the subset enumeration order
// (single agents, then pairs, ...; lexicographic within one size). Agents
// are numbered 1 .. n - 1 as in the input data.
struct SURDRes {
  std::vector<IndexList> unique_vars;  // single agents with positive unique information
  std::vector<double> unique_values;
  std::vector<IndexList> redundant_vars;  // subsets of two or more agents
  std::vector<double> redundant_values;
  std::vector<IndexList> synergistic_vars;  // subsets of two or more agents
  std::vector<double> synergistic_values;
  std::vector<IndexList> mi_vars;  // every enumerated subset
  std::vector<double> mi_values;   // I(target; subset)
  double info_leak = 1.0;          // H(target | all agents) / H(target), in [0, 1]
};

// One marginal state of an agent subset: its codes (in subset order), the
// summed count of the joint-table rows in it, and those rows.
struct PxGroup {
  std::vector<std::uint64_t> state;
  std::uint64_t freq = 0;
  std::vector<std::uint64_t> rows;
};

// One subset's specific information about the current target state.
struct Node {
  std::uint64_t index = 0;  // subset index in enumeration order
  std::uint64_t order = 0;  // number of agents in the subset
  double value = 0.0;
};

// Orders nodes by value, ascending. Values within the tolerance
// |a - b| <= max(1.5e-16, 1.5e-8 * max(1, |a|, |b|)) of the first value of
// their group are one tie group, ordered by ascending subset index. Grouping
// against the group's first value keeps the order well defined when near
// ties form a chain (a ~ b, b ~ c, a !~ c). Non-finite values come last,
// NaN after infinities, and form one group.
void sortNodes(std::vector<Node>& nodes);

// Decomposes the information of variables 1 .. n - 1 of `data` (the agents)
// about variable 0 (the target), over agent subsets of up to `max_order`
// agents, on `threads` workers (0 acts as 1), in units of `base`. Code 0 is
// an ordinary state. With `normalize`, the unique, redundant and synergistic
// values are divided by the largest subset mutual information. Throws
// std::invalid_argument for fewer than two variables, variables of unequal
// length, too many subsets for one parallel loop, or (when an entropy of the
// leak is positive) a base that is not positive or equal to 1.
SURDRes surd(const CodeMatrix& data, std::uint64_t max_order, std::uint64_t threads, double base,
             bool normalize);
// The same on code columns read in place; the joint table is counted in row
// ranges on the workers.
SURDRes surd(const infotheo::CodeView& data, std::uint64_t max_order, std::uint64_t threads,
             double base, bool normalize);

// How one series is turned into classes (a discretisation method name and
// class count; the other settings are fixed, the sampling seed a constant,
// so that results are reproducible).
struct ClassSetting {
  std::uint64_t n = 0;
  std::string method;
};

// Where the rows of continuous data sit: a time series (rows in time
// order), a grid of `nrow` rows (cells in row-major order), or a lattice
// whose units' neighbours `units` gives. The neighbours are asked for only
// once the target is classed, so that its errors come first.
struct Layout {
  enum class Kind { kSeries, kGrid, kLattice };
  Kind kind = Kind::kSeries;
  std::uint64_t nrow = 0;
  std::function<NeighborList()> units;
};

// SURD of continuous data: the target series `target` and the agent
// series `agents` (each `rows` values read in place) are classed with
// their settings, the agents lagged by `lag` (time series, grid or
// lattice), and the decomposition taken as surd() does. A time series
// loses its first `lag` steps in every variable; grid and lattice data keep
// every row, rows without a lagged value counting as code 0. Classing runs
// on `threads` workers. Throws the errors of the lag, the discretisation
// and surd(), the target's first.
SURDRes surdOfSeries(const double* target, const std::vector<const double*>& agents,
                     std::size_t rows, const ClassSetting& target_setting,
                     const std::vector<ClassSetting>& agent_settings, const Layout& layout,
                     std::uint64_t lag, std::uint64_t max_order, std::uint64_t threads, double base,
                     bool normalize);

namespace detail {
// The decomposition with every subset split by sorting its marginal groups,
// the form that preceded the dense counts: the reference of the tests.
SURDRes surdBySorting(const CodeMatrix& data, std::uint64_t max_order, std::uint64_t threads,
                      double base, bool normalize);
}  // namespace detail

}  // namespace surd
}  // namespace lumora

#endif
