// Containers shared by the core namespaces. Plain C++, no R headers.
#ifndef LUMORA_TYPES_H
#define LUMORA_TYPES_H

#include <cstdint>
#include <vector>

namespace lumora {

// Discrete symbols, one vector per variable; code 0 marks a missing value.
using CodeMatrix = std::vector<std::vector<std::uint64_t>>;
// Doubles, one vector per observation or per variable (see each caller);
// NaN marks a missing value.
using RealMatrix = std::vector<std::vector<double>>;
// 0-based indices of variables, rows or units.
using IndexList = std::vector<std::uint64_t>;
// Per spatial unit, its 0-based neighbour numbers.
using NeighborList = std::vector<std::vector<std::uint64_t>>;

}  // namespace lumora

#endif
