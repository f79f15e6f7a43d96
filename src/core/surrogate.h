// Surrogate significance tests of mutual information, conditional mutual
// information and transfer entropy.
//
// A surrogate is a reordering of the source rows, x*[t] = x[idx[t]], that
// destroys the coupling under test while keeping what the null hypothesis
// keeps: the marginal distribution (random permutation), the relation to the
// condition (permutation within strata of a discrete condition, or the local
// permutation of Runge (2018) for a continuous one), or the source's own
// dynamics (random circular shifts, block permutation), or its spatial
// autocorrelation (random toroidal shifts of a grid, Moran spectral
// randomisation on a lattice).
//
// Surrogate j of a test draws from its own 64-bit Mersenne Twister, seeded
// from the two 32-bit words (seed mod 2^32, j mod 2^32) through seed_seq, and
// bounded integers come from rejection sampling on the raw engine output, so
// the same seed gives the same surrogates on every platform and for any
// thread count.
#ifndef LUMORA_SURROGATE_H
#define LUMORA_SURROGATE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "types.h"

namespace lumora {
namespace surrogate {

// The engine of surrogate j under `seed`.
std::mt19937_64 engine(std::uint64_t seed, std::uint64_t j);

// A uniform integer in 0 .. n - 1 (n at least 1), without modulo bias.
std::uint64_t below(std::mt19937_64& eng, std::uint64_t n);

// A uniform random permutation of 0 .. n - 1 (Fisher-Yates).
IndexList permutation(std::size_t n, std::mt19937_64& eng);

// The rows 0 .. n - 1 grouped by their joint pattern over the variables
// `conds` of `vars` (code 0 is an ordinary symbol); rows ascending within a
// group, groups in ascending pattern order.
std::vector<IndexList> strata(const CodeMatrix& vars, const IndexList& conds);

// A permutation of 0 .. n - 1 that moves rows only within their group.
IndexList permuteWithin(const std::vector<IndexList>& groups, std::size_t n, std::mt19937_64& eng);

// Groups of fewer rows are rotated by shiftWithin() rather than shifted.
constexpr std::size_t kSmallStratum = 10;

// A circular shift held within groups, for series: the series is shifted
// by s steps, s uniform in min_shift .. n - min_shift. In a group of at
// least kSmallStratum rows, row t takes the row of its own group nearest in
// time to (t + s) mod n (circularly, the earlier one on a tie): where the
// group at t + s is that of t this is the shift itself, so the source keeps
// its own dynamics along with its relation to the groups; rows may be taken
// twice, which keeps the source at least as autocorrelated as it is. A
// smaller group is rotated instead: its members, in the circular order of
// their shifted positions, take its members in time order, each once, so
// that it keeps its values (in groups of a few rows, rows taken twice would
// shrink a plug-in estimate's bias below that of the data). `groups` must
// hold the rows 0 .. n - 1 once each, ascending within a group (as from
// strata). Throws std::invalid_argument when n < 2 min_shift.
IndexList shiftWithin(const std::vector<IndexList>& groups, std::size_t n, std::size_t min_shift,
                      std::mt19937_64& eng);

// Runge's local permutation: `nn` holds for every row its nearest rows in
// the condition space (the row itself included). Rows are visited in random
// order; each takes a random neighbour not yet taken, or, when all are
// taken, a random one of them (so a row may be drawn twice).
IndexList localPermutation(const NeighborList& nn, std::mt19937_64& eng);

// The local permutation in blocks: the rows cut into consecutive blocks of
// `block` rows (the last one wrapping round to the first rows), `nn` holding
// for every block its nearest blocks (itself included) as from
// blockNeighbors. The blocks are drawn as localPermutation draws rows, and
// block b takes the rows of its donor block in their order: row
// b * block + o takes row (donor * block + o) mod n. With distinct donors and
// n a multiple of `block` the result is a permutation. Throws
// std::invalid_argument for block 0 or when `nn` does not hold one list per
// block.
IndexList blockLocalPermutation(const NeighborList& nn, std::size_t n, std::size_t block,
                                std::mt19937_64& eng);

// The `kperm` nearest blocks of every block of `block` rows (cut as in
// blockLocalPermutation), itself included: a block is the point of the
// condition values at its rows (block times the number of variables
// coordinates), under the maximum norm. Throws std::invalid_argument for
// block 0 or a block longer than the series.
NeighborList blockNeighbors(const RealMatrix& conds, std::size_t block, std::uint64_t kperm);

// The rotation t -> (t + s) mod n with s uniform in min_shift .. n - min_shift.
// Throws std::invalid_argument when n < 2 min_shift.
IndexList circularShift(std::size_t n, std::size_t min_shift, std::mt19937_64& eng);

// The rows cut into consecutive blocks of length `block` (the last one
// shorter), the blocks put in random order. Throws std::invalid_argument for
// block 0.
IndexList blockPermutation(std::size_t n, std::size_t block, std::mt19937_64& eng);

// The rotation of a grid of `nrow` rows held row by row (cell (r, c) at
// r * ncol + c): cell (r, c) takes the value of cell ((r + dr) mod nrow,
// (c + dc) mod ncol), with (dr, dc) uniform among the shifts whose circular
// length is at least `min_shift` in one direction or the other. Throws
// std::invalid_argument when nrow does not divide n or no shift qualifies.
IndexList torusShift(std::size_t n, std::size_t nrow, std::size_t min_shift,
                     std::mt19937_64& eng);

// Moran spectral randomisation (Wagner and Dray 2015) made a reordering:
// the centred values have coordinates `coef` on the orthonormal vectors
// `basis` (one vector per eigenvector of the doubly centred neighbour
// matrix); the signs of the coordinates are drawn at random, which keeps
// Moran's I and the whole spectrum of spatial autocorrelation, and row t
// then takes the value of the rank that the randomised field has at t
// (`order`: the rows in ascending order of their values), which keeps the
// values themselves.
IndexList spectralReorder(const std::vector<double>& coef, const RealMatrix& basis,
                          const IndexList& order, std::mt19937_64& eng);

// The part of a field that a truncated spectral basis leaves out, split into
// patches of rows: `rows[p]` the 0-based rows of patch p and `basis[p]` a
// complete orthonormal eigenbasis of the neighbour matrix within the patch
// (one vector per row of the patch, values in the order of `rows[p]`).
struct SpectralPatches {
  std::vector<IndexList> rows;
  std::vector<RealMatrix> basis;
};

// spectralReorder() over a basis of the leading eigenvectors only (the
// broad patterns): the remainder of the field, with coordinates
// `patch_coef[p]` on the basis of patch p, is randomised patch by patch
// (random signs of those coordinates, which keeps its spectrum within the
// patches) and made orthogonal to `basis` again before the two parts are
// added and ranked. The signs of `basis` are drawn first, as in
// spectralReorder().
IndexList spectralReorder(const std::vector<double>& coef, const RealMatrix& basis,
                          const SpectralPatches& patches,
                          const std::vector<std::vector<double>>& patch_coef,
                          const IndexList& order, std::mt19937_64& eng);

enum class Measure { mi, cmi, te };
enum class Method { permutation, strata, local, shift, block, torus, spectral };

// "mi", "cmi", "te"; anything else throws std::invalid_argument.
Measure parseMeasure(const std::string& name);
// "permutation", "strata", "local", "shift", "block", "torus", "spectral";
// anything else throws.
Method parseMethod(const std::string& name);

// Settings shared by every test of one call. The estimator settings are
// those of the measure functions; `width` is the block length (method
// block), the smallest shift (method shift) or the neighbour number of the
// local permutation, and the smallest shift in either direction (method
// torus). `grid_rows` is the number of grid rows (method torus) and `basis`
// the spectral basis of the lattice (method spectral), one vector per
// eigenvector over the rows.
struct Settings {
  Measure measure = Measure::mi;
  Method method = Method::permutation;
  std::uint64_t target_lag = 1, interact_lag = 1;
  bool single_lag = false;
  std::uint64_t k = 3, alg = 0;
  double base = 2.718281828459045;
  bool na_rm = false;
  bool normalize = false;
  std::uint64_t width = 1;
  std::uint64_t grid_rows = 0;
  RealMatrix basis;
  // With a truncated `basis` (the leading eigenvectors of a large lattice):
  // the patches that randomise the remainder; empty for a complete basis.
  SpectralPatches patches;
  // The autocorrelation range the local schemes keep, in rows: 1 moves
  // single rows (localPermutation, permuteWithin); longer, the local
  // permutation moves blocks of that many rows (blockLocalPermutation) and
  // the permutation within strata turns into shifts held within the strata
  // (shiftWithin) of at least that many steps.
  std::uint64_t block = 1;
  // Theiler window of the nearest-neighbour estimators, in steps of the rows
  // (of the aligned time index for transfer entropy); `steps` the time of
  // each row when not the row number (see ksginfo).
  std::uint64_t theiler = 0;
  std::vector<std::uint64_t> steps;
  // Whether the surrogates of a continuous conditional mutual information
  // or transfer entropy test share the spaces that hold no source, built
  // once per test; false builds every space for every surrogate (the plain
  // form, with the same results).
  bool share = true;
  // With `mixed`, the continuous estimates are the mixed-data ones
  // (ksginfo::mixedMi, mixedCmi, transferentropy::mixedTransferEntropy)
  // with the variables `classes` of the data as classes; the permutation
  // within strata takes the strata of the class conditions, and the local
  // permutation finds the neighbours of a row among the rows of its
  // classes. Theiler windows, the second algorithm and normalisation do
  // not apply.
  bool mixed = false;
  IndexList classes;
};

// The variables of one test, as 0-based variable numbers of the data.
struct Roles {
  IndexList target, interact, conds;
};

struct TestResult {
  double statistic = 0;      // the estimate on the data
  double p_value = 0;        // (hits + 1) / (valid + 1); NaN for a NaN statistic
  double null_mean = 0;      // mean of the finite surrogate values
  std::vector<double> null;  // the surrogate values, surrogate order
};

// The estimate of `roles` on `vars` (one vector per variable), with the
// source rows reordered by `idx` when it is not empty. The columns taken
// part are copied in the order target, interact, conds (first appearance),
// so the value equals the measure function's on the same roles. Continuous
// transfer entropy keeps the aligned steps complete in every aligned column.
double estimate(const CodeMatrix& vars, const Roles& roles, const Settings& set,
                const IndexList& idx);
double estimate(const RealMatrix& vars, const Roles& roles, const Settings& set,
                const IndexList& idx);

// One surrogate test per entry of `roles`, each with `nsurr` surrogates from
// `seed` (every test uses the same seed, so a test gives the same p-value
// alone and among others). The statistics and surrogates of all tests run
// as one loop on `threads` workers; the results do not depend on `threads`.
// A surrogate value counts as a hit when it is at least the statistic or
// nearly equal to it; the comparison is made on estimates in nats, so the
// p-value does not depend on `base` (a base below 1 turns the signs of the
// reported values, not the order of the estimates). The statistic is
// reported as the measure function gives it in `base`, the surrogate values
// as their estimates in nats divided by ln(base) (ratios when normalised).
std::vector<TestResult> surrogateTests(const CodeMatrix& vars, const std::vector<Roles>& roles,
                                       const Settings& set, std::uint64_t nsurr, std::uint64_t seed,
                                       std::size_t threads);
std::vector<TestResult> surrogateTests(const RealMatrix& vars, const std::vector<Roles>& roles,
                                       const Settings& set, std::uint64_t nsurr, std::uint64_t seed,
                                       std::size_t threads);

}  // namespace surrogate
}  // namespace lumora

#endif
