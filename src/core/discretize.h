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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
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

// The position methods on a vector taken as it is (infinite values count
// as values); discretize() classes by them through PositionRule instead.
// n classes of one sample standard deviation each, centred on the mean.
Classes sdDisc(const std::vector<double>& x, std::uint64_t n, bool right);

// Class of a position z measured in class widths (the rule of "sd",
// "equal" and "geometric"): ceil(z) for right-closed intervals, floor(z) + 1
// for left-closed ones, limited to 1 .. n (and to the int range); 1 for
// NaN. The comparison runs in doubles so that a huge or infinite z cannot
// overflow an integer; classes never exceed the 32-bit range that R can hold.
inline std::uint64_t positionClass(double z, std::uint64_t n, bool right) {
  if (std::isnan(z)) return 1;
  const double cls = right ? std::ceil(z) : std::floor(z) + 1.0;
  const std::uint64_t cap = std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max());
  if (cls > static_cast<double>(cap)) return std::max<std::uint64_t>(cap, 1);
  if (cls < 1.0) return 1;
  return static_cast<std::uint64_t>(cls);
}

// Whether `method` classes a value by its position in class widths ("sd",
// "equal", "geometric"): the classes of such a method follow from a few
// numbers of the column and the value alone.
bool byPosition(const std::string& method);

// The classes that discretize() gives by "sd", "equal" or "geometric",
// fixed from a column's values and then applied value by value, so that a
// column can be classed in blocks of rows, in place, without a copy. The
// breaks come from the finite values; -Inf takes class 1, +Inf the highest
// class and a missing value 0.
class PositionRule {
 public:
  // Fixed from x[0 .. len); throws what discretize() throws for the method.
  PositionRule(const double* x, std::size_t len, const std::string& method, std::uint64_t n,
               bool right);

  std::uint64_t classOf(double v) const {
    switch (kind_) {
      case Kind::kSd:
        return classWith(v, [this](double e) { return (e - a_) / b_ + c_; });
      case Kind::kEqual:
        return classWith(v, [this](double e) { return (e - a_) / b_; });
      case Kind::kGeometric:
        return classWith(v, [this](double e) { return std::log(e / a_) / b_; });
      default:
        return classWith(v, nullptr);
    }
  }

  // The smallest and largest class of a block of values; {2^64 - 1, 0}
  // for no values.
  struct ClassRange {
    std::uint64_t low, high;
  };

  // out[i] = classOf(x[i]) for i < len, with the method chosen once.
  ClassRange classify(const double* x, std::size_t len, std::uint32_t* out) const;
  ClassRange classify(const double* x, std::size_t len, std::uint64_t* out) const;

 private:
  // kOnes: all finite values in class 1 (no spread, or no finite value).
  enum class Kind { kSd, kEqual, kGeometric, kOnes };

  template <typename Position>
  std::uint64_t classWith(double v, const Position& position) const {
    if (!std::isfinite(v)) return std::isnan(v) ? 0 : v < 0 ? 1 : top_;
    if constexpr (std::is_same_v<Position, std::nullptr_t>) {
      return 1;
    } else {
      return positionClass(position(v), n_, right_);
    }
  }

  template <typename T>
  ClassRange fill(const double* x, std::size_t len, T* out) const;

  Kind kind_ = Kind::kOnes;
  double a_ = 0.0, b_ = 0.0, c_ = 0.0;  // the method's centre, width and offset
  std::uint64_t n_ = 0, top_ = 1;       // class count; the class of +Inf
  bool right_ = true;
};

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
