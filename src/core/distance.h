// Distances between observations: "euclidean", "manhattan" and "maximum".
// A coordinate is usable when neither value is NaN. With na_rm false any
// unusable coordinate makes the distance NaN; with na_rm true it is skipped,
// and na_rescale scales summed metrics by m / usable. No usable coordinate
// gives NaN.
#ifndef LUMORA_DISTANCE_H
#define LUMORA_DISTANCE_H

#include <string>
#include <vector>

#include "types.h"

namespace lumora {
namespace distance {

// Distance between two vectors; NaN at once when either is empty or their
// lengths differ. Throws "Unsupported distance method: <name>" otherwise.
double distance(const std::vector<double>& x, const std::vector<double>& y,
                const std::string& method, bool na_rm, bool na_rescale);

}  // namespace distance
}  // namespace lumora

#endif
