// Discretisation of a numeric vector into class numbers.
//
// Every method returns one class per element of `x`, in element order: 0 for
// a missing element (NaN), 1 .. K otherwise, so a class vector can be used
// wherever a code vector is expected. Infinities are ordinary values. With
// `right` true a value equal to a break belongs to the lower class (intervals
// (a, b]); with `right` false to the upper class ([a, b)). Bad arguments and
// inputs without a valid value throw std::invalid_argument with a message
// tagged "[Discretize]".
#ifndef LUMORA_DISCRETIZE_H
#define LUMORA_DISCRETIZE_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {
namespace discretize {

using Classes = std::vector<std::uint64_t>;

// Classes of `x` by the method named `method` ("sd", "equal", "geometric",
// "quantile", "manual", "natural"/"jenks", "headtail"/"headtails"); each
// method reads only its own parameters. Throws "Unknown discretization
// method" for any other name.
Classes discretize(const std::vector<double>& x, const std::string& method, std::uint64_t n,
                   std::uint64_t large_n, double sample_frac, std::uint64_t seed, double thr,
                   std::uint64_t max_iter, const std::vector<double>& breakpoints, bool right);

// The non-NaN values of `x` in their order; throws when none is left.
std::vector<double> remove_nan(const std::vector<double>& x);

// n classes of one sample standard deviation each, centred on the mean.
Classes sdDisc(const std::vector<double>& x, std::uint64_t n, bool right);

// Class of a position z measured in class widths (the rule of "sd",
// "equal" and "geometric"): ceil(z) for right-closed intervals, floor(z) + 1
// for left-closed ones, limited to 1 .. n (and to the int range); 1 for
// NaN.
std::uint64_t positionClass(double z, std::uint64_t n, bool right);

// n classes of equal width between the minimum and the maximum.
Classes equalDisc(const std::vector<double>& x, std::uint64_t n, bool right);

// n classes whose breaks grow geometrically from the minimum to the maximum;
// needs strictly positive data.
Classes geometricDisc(const std::vector<double>& x, std::uint64_t n, bool right);

// n classes between the type-7 quantiles at k / n; n = 0 gives 0 everywhere.
Classes quantileDisc(const std::vector<double>& x, std::uint64_t n, bool right);

// Up to m + 1 classes between m breaks (any order, none NaN), open at both
// ends.
Classes manualDisc(const std::vector<double>& x, const std::vector<double>& breakpoints,
                   bool right);

// Jenks natural breaks of `data` (no NaN, not empty): the n - 1 ascending
// class maxima that minimise the within-class sum of squared deviations;
// empty for n <= 1. Ties go to the smaller lower class limit.
std::vector<double> jenksBreaks(std::vector<double> data, std::uint64_t n);

// n natural-breaks classes (n >= 1). Above `large_n` valid values the breaks
// come from a sample of round(sample_frac * count) of them (sample_frac in
// (0, 1]) drawn with an MT19937-64 seeded by `seed`; every element is then
// classified by those breaks.
Classes naturalDisc(const std::vector<double>& x, std::uint64_t n, std::uint64_t large_n,
                    double sample_frac, std::uint64_t seed, bool right);

// Head/tail breaks: the values above the mean are split again while they
// stay a share below `thr` of the current values, for at most `max_iter`
// steps; at most max_iter + 1 classes.
Classes htDisc(const std::vector<double>& x, double thr, std::uint64_t max_iter, bool right);

}  // namespace discretize
}  // namespace lumora

#endif
