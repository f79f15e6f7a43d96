#include "surrogate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <type_traits>

#include "infotheo.h"
#include "ksginfo.h"
#include "neighbor.h"
#include "numericutils.h"
#include "parallel.h"
#include "transferentropy.h"

namespace lumora {
namespace surrogate {

std::mt19937_64 engine(std::uint64_t seed, std::uint64_t j) {
  std::seed_seq seq{static_cast<std::uint32_t>(seed & 0xffffffffu),
                    static_cast<std::uint32_t>(j & 0xffffffffu)};
  return std::mt19937_64(seq);
}

std::uint64_t below(std::mt19937_64& eng, std::uint64_t n) {
  // Reject the top partial range so that every residue is equally likely;
  // std::uniform_int_distribution differs between standard libraries.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % n;
  std::uint64_t x;
  do {
    x = eng();
  } while (x >= limit);
  return x % n;
}

namespace {

void shuffle(IndexList& v, std::mt19937_64& eng) {
  for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(eng, i)]);
}

}  // namespace

IndexList permutation(std::size_t n, std::mt19937_64& eng) {
  IndexList p(n);
  std::iota(p.begin(), p.end(), std::uint64_t{0});
  shuffle(p, eng);
  return p;
}

std::vector<IndexList> strata(const CodeMatrix& vars, const IndexList& conds) {
  const std::size_t n = vars.empty() ? 0 : vars.front().size();
  IndexList rows(n);
  std::iota(rows.begin(), rows.end(), std::uint64_t{0});
  auto less = [&](std::uint64_t a, std::uint64_t b) {
    for (const auto c : conds)
      if (vars[c][a] != vars[c][b]) return vars[c][a] < vars[c][b];
    return a < b;
  };
  std::sort(rows.begin(), rows.end(), less);
  std::vector<IndexList> groups;
  for (std::size_t r = 0; r < n; ++r) {
    bool same = r > 0;
    for (std::size_t c = 0; same && c < conds.size(); ++c)
      same = vars[conds[c]][rows[r]] == vars[conds[c]][rows[r - 1]];
    if (!same) groups.emplace_back();
    groups.back().push_back(rows[r]);
  }
  return groups;
}

IndexList permuteWithin(const std::vector<IndexList>& groups, std::size_t n, std::mt19937_64& eng) {
  IndexList p(n);
  for (const auto& g : groups) {
    IndexList src(g);
    shuffle(src, eng);
    for (std::size_t i = 0; i < g.size(); ++i) p[g[i]] = src[i];
  }
  return p;
}

IndexList shiftWithin(const std::vector<IndexList>& groups, std::size_t n, std::size_t min_shift,
                      std::mt19937_64& eng) {
  if (n == 0 || n < 2 * min_shift)
    throw std::invalid_argument("series too short for circular shifts of at least " +
                                std::to_string(min_shift) + " steps");
  const std::size_t s = min_shift + static_cast<std::size_t>(below(eng, n - 2 * min_shift + 1));
  IndexList p(n);
  for (const auto& g : groups) {
    const std::size_t m = g.size();
    if (m < kSmallStratum) {
      // Rotated: the members, in the circular order of their shifted
      // positions, take the members in time order, so every one is taken
      // once (the shift carries j of them past the end; member i takes
      // member (i + j) mod m).
      const std::size_t j =
          static_cast<std::size_t>(g.end() - std::lower_bound(g.begin(), g.end(), n - s));
      for (std::size_t i = 0; i < m; ++i) p[g[i]] = g[(i + j) % m];
      continue;
    }
    for (const auto t : g) {
      const std::uint64_t to = (t + s) % n;
      // The members of g on either side of `to`, wrapping round the ends.
      const std::size_t j =
          static_cast<std::size_t>(std::lower_bound(g.begin(), g.end(), to) - g.begin());
      const std::uint64_t after = j < m ? g[j] : g[0];
      const std::uint64_t before = j > 0 ? g[j - 1] : g[m - 1];
      const std::uint64_t d_after = (after + n - to) % n, d_before = (to + n - before) % n;
      p[t] = d_before <= d_after ? before : after;
    }
  }
  return p;
}

IndexList localPermutation(const NeighborList& nn, std::mt19937_64& eng) {
  const std::size_t n = nn.size();
  IndexList p(n);
  std::vector<char> taken(n, 0);
  const IndexList order = permutation(n, eng);
  for (const auto i : order) {
    IndexList cand(nn[i]);
    if (cand.empty()) cand.push_back(i);
    shuffle(cand, eng);
    std::uint64_t pick = cand.front();
    for (const auto c : cand)
      if (!taken[c]) {
        pick = c;
        break;
      }
    p[i] = pick;
    taken[pick] = 1;
  }
  return p;
}

IndexList blockLocalPermutation(const NeighborList& nn, std::size_t n, std::size_t block,
                                std::mt19937_64& eng) {
  if (block == 0) throw std::invalid_argument("block length must be at least 1");
  const std::size_t blocks = (n + block - 1) / block;
  if (nn.size() != blocks)
    throw std::invalid_argument("the block neighbour lists must hold one list per block");
  const IndexList donor = localPermutation(nn, eng);
  IndexList p(n);
  for (std::size_t t = 0; t < n; ++t)
    p[t] = (donor[t / block] * block + t % block) % n;
  return p;
}

namespace {

std::size_t blockCount(std::size_t n, std::size_t block) {
  if (block == 0 || block > n)
    throw std::invalid_argument("block length must be between 1 and the series length");
  return (n + block - 1) / block;
}

}  // namespace

NeighborList blockNeighbors(const RealMatrix& conds, std::size_t block, std::uint64_t kperm) {
  const std::size_t n = conds.empty() ? 0 : conds.front().size();
  const std::size_t blocks = blockCount(n, block);
  RealMatrix points;
  points.reserve(block * conds.size());
  for (std::size_t o = 0; o < block; ++o)
    for (const auto& v : conds) {
      std::vector<double> coord(blocks);
      for (std::size_t b = 0; b < blocks; ++b) coord[b] = v[(b * block + o) % n];
      points.push_back(std::move(coord));
    }
  return neighbor::NN4Mat(points, kperm, "maximum", true, false, false);
}

IndexList circularShift(std::size_t n, std::size_t min_shift, std::mt19937_64& eng) {
  if (n < 2 * min_shift || n == 0)
    throw std::invalid_argument("series too short for circular shifts of at least " +
                                std::to_string(min_shift) + " steps");
  const std::size_t s = min_shift + static_cast<std::size_t>(below(eng, n - 2 * min_shift + 1));
  IndexList p(n);
  for (std::size_t t = 0; t < n; ++t) p[t] = (t + s) % n;
  return p;
}

IndexList blockPermutation(std::size_t n, std::size_t block, std::mt19937_64& eng) {
  if (block == 0) throw std::invalid_argument("block length must be at least 1");
  const std::size_t nblocks = (n + block - 1) / block;
  const IndexList order = permutation(nblocks, eng);
  IndexList p;
  p.reserve(n);
  for (const auto b : order)
    for (std::size_t t = b * block; t < std::min(n, (b + 1) * block); ++t) p.push_back(t);
  return p;
}

IndexList torusShift(std::size_t n, std::size_t nrow, std::size_t min_shift,
                     std::mt19937_64& eng) {
  if (nrow == 0 || n % nrow != 0)
    throw std::invalid_argument("the grid rows must divide the number of cells");
  const std::size_t ncol = n / nrow;
  auto circ = [](std::size_t d, std::size_t len) { return std::min(d, len - d); };
  if (std::max(nrow / 2, ncol / 2) < min_shift || n < 2)
    throw std::invalid_argument("grid too small for toroidal shifts of at least " +
                                std::to_string(min_shift) + " cells");
  // Rejection keeps the accepted shifts uniform; at least half of all
  // shifts qualify whenever min_shift is at most a quarter of a side.
  std::size_t dr, dc;
  do {
    dr = static_cast<std::size_t>(below(eng, nrow));
    dc = static_cast<std::size_t>(below(eng, ncol));
  } while (std::max(circ(dr, nrow), circ(dc, ncol)) < std::max<std::size_t>(min_shift, 1));
  IndexList p(n);
  for (std::size_t r = 0; r < nrow; ++r)
    for (std::size_t c = 0; c < ncol; ++c)
      p[r * ncol + c] = ((r + dr) % nrow) * ncol + (c + dc) % ncol;
  return p;
}

namespace {

// sum_i (+-coef[i]) basis[i] with random signs, added to `field`.
void addSignedField(std::vector<double>& field, const std::vector<double>& coef,
                    const RealMatrix& basis, std::mt19937_64& eng) {
  const std::size_t n = field.size();
  for (std::size_t i = 0; i < basis.size() && i < coef.size(); ++i) {
    const double a = (eng() >> 63) ? -coef[i] : coef[i];
    const auto& v = basis[i];
    for (std::size_t t = 0; t < n; ++t) field[t] += a * v[t];
  }
}

// Row t takes the value of the rank that `field` has at t.
IndexList rankReorder(const std::vector<double>& field, const IndexList& order) {
  const std::size_t n = order.size();
  IndexList rows(n);
  std::iota(rows.begin(), rows.end(), std::uint64_t{0});
  std::stable_sort(rows.begin(), rows.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return field[a] < field[b]; });
  // rows[r] is the row of rank r in the field; it takes the value of rank r.
  IndexList p(n);
  for (std::size_t r = 0; r < n; ++r) p[rows[r]] = order[r];
  return p;
}

}  // namespace

IndexList spectralReorder(const std::vector<double>& coef, const RealMatrix& basis,
                          const IndexList& order, std::mt19937_64& eng) {
  std::vector<double> field(order.size(), 0.0);
  addSignedField(field, coef, basis, eng);
  return rankReorder(field, order);
}

IndexList spectralReorder(const std::vector<double>& coef, const RealMatrix& basis,
                          const SpectralPatches& patches,
                          const std::vector<std::vector<double>>& patch_coef,
                          const IndexList& order, std::mt19937_64& eng) {
  const std::size_t n = order.size();
  std::vector<double> field(n, 0.0), rest(n, 0.0);
  addSignedField(field, coef, basis, eng);
  for (std::size_t p = 0; p < patches.rows.size(); ++p) {
    const auto& rows = patches.rows[p];
    std::vector<double> part(rows.size(), 0.0);
    addSignedField(part, patch_coef[p], patches.basis[p], eng);
    for (std::size_t t = 0; t < rows.size(); ++t) rest[rows[t]] = part[t];
  }
  // The patch fields leak a little onto the leading vectors; taking that
  // out leaves the broad patterns to the signs drawn above.
  for (const auto& v : basis) {
    const double a = std::inner_product(rest.begin(), rest.end(), v.begin(), 0.0);
    for (std::size_t t = 0; t < n; ++t) rest[t] -= a * v[t];
  }
  for (std::size_t t = 0; t < n; ++t) field[t] += rest[t];
  return rankReorder(field, order);
}

Measure parseMeasure(const std::string& name) {
  if (name == "mi") return Measure::mi;
  if (name == "cmi") return Measure::cmi;
  if (name == "te") return Measure::te;
  throw std::invalid_argument("Unknown measure: " + name);
}

Method parseMethod(const std::string& name) {
  if (name == "permutation") return Method::permutation;
  if (name == "strata") return Method::strata;
  if (name == "local") return Method::local;
  if (name == "shift") return Method::shift;
  if (name == "block") return Method::block;
  if (name == "torus") return Method::torus;
  if (name == "spectral") return Method::spectral;
  throw std::invalid_argument("Unknown surrogate method: " + name);
}

namespace {

// The columns of one test copied in the order target, interact, conds (first
// appearance), the roles renumbered into the copy; with a reordering, the
// source columns are appended reordered and `interact` points at them, so a
// column shared with the target or the condition stays intact there.
template <typename Matrix>
struct Layout {
  Matrix cols;
  Roles roles;
  IndexList origin;  // the variable of the data each column holds
};

template <typename Matrix>
Layout<Matrix> layout(const Matrix& vars, const Roles& r, const IndexList& idx) {
  Layout<Matrix> out;
  IndexList used;
  auto place = [&](const IndexList& role, IndexList& into) {
    for (const auto v : role) {
      auto it = std::find(used.begin(), used.end(), v);
      if (it == used.end()) {
        used.push_back(v);
        it = used.end() - 1;
      }
      into.push_back(static_cast<std::uint64_t>(it - used.begin()));
    }
  };
  place(r.target, out.roles.target);
  place(r.interact, out.roles.interact);
  place(r.conds, out.roles.conds);
  out.cols.reserve(used.size() + (idx.empty() ? 0 : r.interact.size()));
  for (const auto v : used) out.cols.push_back(vars[v]);
  out.origin = used;
  if (idx.empty()) return out;
  IndexList copies;  // local numbers of the source columns already appended
  for (auto& v : out.roles.interact) {
    auto it = std::find(copies.begin(), copies.end(), v);
    const std::uint64_t at = used.size() + static_cast<std::uint64_t>(it - copies.begin());
    if (it == copies.end()) {
      const auto& src = out.cols[v];
      typename Matrix::value_type moved(idx.size());
      for (std::size_t t = 0; t < idx.size(); ++t) moved[t] = src[idx[t]];
      copies.push_back(v);
      out.cols.push_back(std::move(moved));
      out.origin.push_back(used[v]);
    }
    v = at;
  }
  return out;
}

double discMI(const CodeMatrix& v, const IndexList& t, const IndexList& i, double base, bool na_rm,
              bool normalize) {
  if (t.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double ht = infotheo::je(v, t, base, na_rm);
  const double hi = infotheo::je(v, i, base, na_rm);
  IndexList joint(i);
  joint.insert(joint.end(), t.begin(), t.end());
  const double hj = infotheo::je(v, joint, base, na_rm);
  const double mi = (ht + hi) - hj;
  return (normalize && hj > 0) ? mi / hj : mi;
}

// Continuous transfer entropy where some aligned steps miss a value: the
// steps complete in every aligned column are kept, so that no step pairs
// values across a gap, and their conditional mutual information is taken.
// Without such steps this is transferEntropy itself.
double contTE(const RealMatrix& cols, const Roles& r, const Settings& set) {
  auto direct = [&] {
    return transferentropy::transferEntropy(cols, r.target, r.interact, set.target_lag,
                                            set.interact_lag, set.k, set.alg, set.base, false,
                                            set.normalize, set.single_lag, 1, set.theiler);
  };
  auto clean = [&](const IndexList& v) {
    IndexList out(v);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const IndexList tgt = clean(r.target), src = clean(r.interact);
  const std::size_t n = cols.empty() ? 0 : cols.front().size();
  const std::uint64_t lag = std::max(set.target_lag, set.interact_lag);
  if (set.target_lag == 0 || set.interact_lag == 0 || tgt.empty() || src.empty() || n <= lag)
    return direct();
  const std::size_t steps = n - static_cast<std::size_t>(lag);
  RealMatrix aligned;
  IndexList now, past_src, past_tgt;
  auto add = [&](std::size_t v, std::uint64_t back, IndexList& into) {
    into.push_back(aligned.size());
    std::vector<double> c(steps);
    for (std::size_t i = 0; i < steps; ++i) c[i] = cols[v][i + lag - back];
    aligned.push_back(std::move(c));
  };
  auto add_past = [&](const IndexList& set_, std::uint64_t q, IndexList& into) {
    for (const auto v : set_)
      for (std::uint64_t b = set.single_lag ? q : 1; b <= q; ++b) add(v, b, into);
  };
  for (const auto v : tgt) add(v, 0, now);
  add_past(src, set.interact_lag, past_src);
  add_past(tgt, set.target_lag, past_tgt);
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < steps; ++i) {
    bool ok = true;
    for (const auto& c : aligned) ok = ok && !std::isnan(c[i]);
    if (ok) keep.push_back(i);
  }
  if (keep.size() < set.k + 2) return std::numeric_limits<double>::quiet_NaN();
  if (keep.size() == steps) return direct();
  for (auto& c : aligned) {
    std::vector<double> kept(keep.size());
    for (std::size_t i = 0; i < keep.size(); ++i) kept[i] = c[keep[i]];
    c = std::move(kept);
  }
  const std::vector<std::uint64_t> kept_steps(keep.begin(), keep.end());
  return ksginfo::cmi(aligned, now, past_src, past_tgt, set.k, set.alg, set.base, false,
                      set.normalize, 1, set.theiler, kept_steps);
}

std::size_t rowCount(const RealMatrix& m) {
  return m.empty() ? 0 : m.front().size();
}
std::size_t rowCount(const CodeMatrix& m) {
  return m.empty() ? 0 : m.front().size();
}

// The part of a continuous test's estimate that no surrogate changes: the
// spaces of I(target; source | conds) without the source, for conditional
// mutual information, or of I(present; source past | target past) for
// transfer entropy, built once and read by every surrogate of the test.
// Each estimate equals estimate() on the same reordering, bit for bit.
struct SharedPart {
  std::unique_ptr<ksginfo::CmiFixedPart> fixed;
  IndexList sources;   // the source variables, each once
  IndexList interact;  // the source roles as positions in `sources` (cmi)
  // Transfer entropy: the lag of the alignment, the source lags and the
  // aligned steps kept (all when empty).
  bool te = false;
  std::size_t offset = 0, steps = 0;
  std::vector<std::uint64_t> lags, keep;
};

IndexList firstAppearance(const IndexList& vars) {
  IndexList out;
  for (const auto v : vars)
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  return out;
}

// The shared part of one test, or null where a test takes the general path:
// the second KSG algorithm, missing roles, a source with missing values
// under transfer entropy (its aligned steps kept then change with every
// surrogate), or anything the estimate would reject.
std::unique_ptr<SharedPart> sharePart(const RealMatrix& vars, const Roles& r, const Settings& set) {
  if (set.mixed || set.alg == 1 || set.k == 0 || r.target.empty() || r.interact.empty())
    return nullptr;
  if (set.measure == Measure::mi) return nullptr;
  auto sp = std::make_unique<SharedPart>();
  sp->sources = firstAppearance(r.interact);
  try {
    if (set.measure == Measure::cmi) {
      if (r.conds.empty()) return nullptr;
      for (const auto v : r.interact)
        sp->interact.push_back(static_cast<std::uint64_t>(
            std::find(sp->sources.begin(), sp->sources.end(), v) - sp->sources.begin()));
      sp->fixed = std::make_unique<ksginfo::CmiFixedPart>(vars, r.target, r.conds, set.k, set.alg,
                                                          set.theiler, set.steps);
      return sp;
    }
    // Transfer entropy, aligned as contTE and transferEntropy align: step
    // r is time r + lag; the present, the target past and the source past
    // at lags 1 .. q (q alone with single_lag).
    const std::size_t n = rowCount(vars);
    const std::uint64_t lag = std::max(set.target_lag, set.interact_lag);
    if (set.target_lag == 0 || set.interact_lag == 0 || n <= lag) return nullptr;
    for (const auto v : sp->sources)
      for (const double x : vars[v])
        if (std::isnan(x)) return nullptr;
    sp->te = true;
    sp->offset = static_cast<std::size_t>(lag);
    sp->steps = n - sp->offset;
    const IndexList tgt = firstAppearance(r.target);
    RealMatrix aligned;
    IndexList now, past;
    auto add = [&](std::size_t v, std::uint64_t back, IndexList& into) {
      into.push_back(aligned.size());
      std::vector<double> c(sp->steps);
      for (std::size_t i = 0; i < sp->steps; ++i) c[i] = vars[v][i + sp->offset - back];
      aligned.push_back(std::move(c));
    };
    for (const auto v : tgt) add(v, 0, now);
    for (const auto v : tgt)
      for (std::uint64_t b = set.single_lag ? set.target_lag : 1; b <= set.target_lag; ++b)
        add(v, b, past);
    for (std::uint64_t b = set.single_lag ? set.interact_lag : 1; b <= set.interact_lag; ++b)
      sp->lags.push_back(b);
    std::vector<std::uint64_t> keep;
    for (std::size_t i = 0; i < sp->steps; ++i) {
      bool ok = true;
      for (const auto& c : aligned) ok = ok && !std::isnan(c[i]);
      if (ok) keep.push_back(i);
    }
    if (keep.size() < set.k + 2) return nullptr;  // NaN, as the general path gives
    if (keep.size() < sp->steps) {
      for (auto& c : aligned) {
        std::vector<double> kept(keep.size());
        for (std::size_t i = 0; i < keep.size(); ++i) kept[i] = c[keep[i]];
        c = std::move(kept);
      }
      sp->keep = std::move(keep);
    }
    sp->fixed = std::make_unique<ksginfo::CmiFixedPart>(aligned, now, past, set.k, set.alg,
                                                        set.theiler, sp->keep);
  } catch (const std::exception&) {
    return nullptr;  // the general path meets the same failure and reports it
  }
  return sp;
}

// The estimate of a test with its shared part under the reordering idx.
double estimate(const SharedPart& sp, const RealMatrix& vars, const Settings& set,
                const IndexList& idx) {
  RealMatrix ys;
  if (!sp.te) {
    for (const auto v : sp.sources) {
      std::vector<double> moved(idx.size());
      for (std::size_t t = 0; t < idx.size(); ++t) moved[t] = vars[v][idx[t]];
      ys.push_back(std::move(moved));
    }
    return sp.fixed->cmi(ys, sp.interact, set.base, set.normalize);
  }
  const std::size_t rows = sp.keep.empty() ? sp.steps : sp.keep.size();
  for (const auto v : sp.sources)
    for (const auto b : sp.lags) {
      // Aligned step i of the source past at lag b: time i + offset - b of
      // the reordered source.
      std::vector<double> c(rows);
      for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t i = sp.keep.empty() ? r : static_cast<std::size_t>(sp.keep[r]);
        c[r] = vars[v][idx[i + sp.offset - b]];
      }
      ys.push_back(std::move(c));
    }
  IndexList all(ys.size());
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  return sp.fixed->cmi(ys, all, set.base, set.normalize);
}

// What a test needs besides the data to draw its surrogates.
struct Prepared {
  std::vector<IndexList> groups;  // strata
  NeighborList nn;                // local permutation
  std::vector<double> coef;       // spectral: coordinates of the source
  IndexList order;                // spectral: rows by ascending source value
  std::vector<std::vector<double>> patch_coef;  // spectral, truncated basis: the remainder
};

// The remainder of the centred source `x` off the leading vectors, and its
// coordinates on the eigenbasis of each patch.
void prepareSpectralPatches(Prepared& p, std::vector<double> x, const Settings& set) {
  const std::size_t n = x.size();
  const auto& patches = set.patches;
  if (patches.basis.size() != patches.rows.size())
    throw std::invalid_argument("every spectral patch needs its basis");
  for (std::size_t i = 0; i < set.basis.size(); ++i)
    for (std::size_t t = 0; t < n; ++t) x[t] -= p.coef[i] * set.basis[i][t];
  p.patch_coef.resize(patches.rows.size());
  for (std::size_t q = 0; q < patches.rows.size(); ++q) {
    const auto& rows = patches.rows[q];
    const auto& basis = patches.basis[q];
    auto& coef = p.patch_coef[q];
    coef.assign(basis.size(), 0.0);
    for (std::size_t i = 0; i < basis.size(); ++i) {
      if (basis[i].size() != rows.size())
        throw std::invalid_argument("a spectral patch basis must have one value per patch row");
      for (std::size_t t = 0; t < rows.size(); ++t) {
        if (rows[t] >= n) throw std::invalid_argument("a spectral patch row is out of range");
        coef[i] += basis[i][t] * x[rows[t]];
      }
    }
  }
}

// The spectral coordinates and the value order of the first source
// column (with several source columns their rows move together, and the
// first one sets the spatial pattern). Missing values count as the mean.
template <typename Matrix>
void prepareSpectral(Prepared& p, const Matrix& vars, const Roles& r, const Settings& set) {
  const std::size_t n = rowCount(vars);
  if (r.interact.empty()) return;
  for (const auto& v : set.basis)
    if (v.size() != n)
      throw std::invalid_argument("the spectral basis must have one value per row");
  const auto& src = vars[r.interact.front()];
  std::vector<double> x(n);
  double sum = 0;
  std::size_t finite = 0;
  for (std::size_t t = 0; t < n; ++t) {
    x[t] = static_cast<double>(src[t]);
    if (!std::isnan(x[t])) {
      sum += x[t];
      ++finite;
    }
  }
  const double mean = finite > 0 ? sum / static_cast<double>(finite) : 0.0;
  for (auto& v : x)
    v = std::isnan(v) ? 0.0 : v - mean;
  p.coef.resize(set.basis.size());
  for (std::size_t i = 0; i < set.basis.size(); ++i)
    p.coef[i] = std::inner_product(x.begin(), x.end(), set.basis[i].begin(), 0.0);
  if (!set.patches.rows.empty()) prepareSpectralPatches(p, x, set);
  p.order.resize(n);
  std::iota(p.order.begin(), p.order.end(), std::uint64_t{0});
  std::stable_sort(p.order.begin(), p.order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return x[a] < x[b]; });
}

Prepared prepare(const CodeMatrix& vars, const Roles& r, const Settings& set) {
  Prepared p;
  if (set.method == Method::spectral) prepareSpectral(p, vars, r, set);
  if (set.method == Method::strata) p.groups = strata(vars, r.conds);
  if (set.method == Method::local)
    throw std::invalid_argument("the local permutation needs continuous data");
  return p;
}

// Whether variable v of the data holds classes in a mixed test.
bool isClass(const Settings& set, std::uint64_t v) {
  return set.mixed && std::find(set.classes.begin(), set.classes.end(), v) != set.classes.end();
}

// The rows grouped by their values in the columns `conds` (equal doubles
// are one class), each group in ascending row order.
std::vector<IndexList> realStrata(const RealMatrix& vars, const IndexList& conds) {
  const std::size_t n = vars.empty() ? 0 : vars.front().size();
  IndexList rows(n);
  std::iota(rows.begin(), rows.end(), std::uint64_t{0});
  auto differ = [&](std::uint64_t a, std::uint64_t b, bool& less) {
    for (const auto c : conds)
      if (vars[c][a] != vars[c][b]) {
        less = vars[c][a] < vars[c][b];
        return true;
      }
    return false;
  };
  std::sort(rows.begin(), rows.end(), [&](std::uint64_t a, std::uint64_t b) {
    bool less = false;
    return differ(a, b, less) ? less : a < b;
  });
  std::vector<IndexList> groups;
  for (std::size_t q = 0; q < n; ++q) {
    bool less = false;
    if (q == 0 || differ(rows[q - 1], rows[q], less)) groups.emplace_back();
    groups.back().push_back(rows[q]);
  }
  return groups;
}

// The condition space of a mixed local permutation: the numeric conditions
// as they are and each class condition as its class rank times a width
// wider than every numeric condition's range, so that rows of other
// classes come after all rows of the same classes in the maximum norm.
RealMatrix mixedConditionSpace(const RealMatrix& vars, const IndexList& conds,
                               const Settings& set) {
  RealMatrix out = ksginfo::subset(vars, conds);
  double width = 1;
  for (std::size_t c = 0; c < conds.size(); ++c) {
    if (isClass(set, conds[c])) continue;
    const auto mm = std::minmax_element(out[c].begin(), out[c].end());
    if (mm.first != out[c].end()) width = std::max(width, 2 * (*mm.second - *mm.first) + 1);
  }
  for (std::size_t c = 0; c < conds.size(); ++c) {
    if (!isClass(set, conds[c])) continue;
    std::vector<double> levels(out[c]);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    for (auto& v : out[c])
      v = width *
          static_cast<double>(std::lower_bound(levels.begin(), levels.end(), v) - levels.begin());
  }
  return out;
}

Prepared prepare(const RealMatrix& vars, const Roles& r, const Settings& set) {
  Prepared p;
  if (set.mixed && (set.method == Method::strata || set.method == Method::local)) {
    for (const auto c : r.conds)
      if (set.method == Method::strata && !isClass(set, c))
        throw std::invalid_argument("permutation within strata needs class conditions");
    if (set.method == Method::strata) {
      p.groups = realStrata(vars, r.conds);
    } else if (set.block > 1) {
      p.nn = blockNeighbors(mixedConditionSpace(vars, r.conds, set),
                            static_cast<std::size_t>(set.block), set.width);
    } else {
      p.nn = neighbor::NN4Mat(mixedConditionSpace(vars, r.conds, set), set.width, "maximum", true,
                              false, false);
    }
    return p;
  }
  if (set.method == Method::spectral) prepareSpectral(p, vars, r, set);
  if (set.method == Method::local && set.block > 1)
    p.nn = blockNeighbors(ksginfo::subset(vars, r.conds), static_cast<std::size_t>(set.block),
                          set.width);
  else if (set.method == Method::local)
    p.nn =
        neighbor::NN4Mat(ksginfo::subset(vars, r.conds), set.width, "maximum", true, false, false);
  if (set.method == Method::strata)
    throw std::invalid_argument("permutation within strata needs discrete data");
  return p;
}

IndexList draw(const Prepared& p, const Settings& set, std::size_t n, std::uint64_t seed,
               std::uint64_t j) {
  auto eng = engine(seed, j);
  switch (set.method) {
    case Method::permutation:
      return permutation(n, eng);
    case Method::strata:
      if (set.block > 1) return shiftWithin(p.groups, n, static_cast<std::size_t>(set.block), eng);
      return permuteWithin(p.groups, n, eng);
    case Method::local:
      if (set.block > 1)
        return blockLocalPermutation(p.nn, n, static_cast<std::size_t>(set.block), eng);
      return localPermutation(p.nn, eng);
    case Method::shift:
      return circularShift(n, static_cast<std::size_t>(set.width), eng);
    case Method::block:
      return blockPermutation(n, static_cast<std::size_t>(set.width), eng);
    case Method::torus:
      return torusShift(n, static_cast<std::size_t>(set.grid_rows),
                        static_cast<std::size_t>(set.width), eng);
    case Method::spectral:
      if (!set.patches.rows.empty())
        return spectralReorder(p.coef, set.basis, set.patches, p.patch_coef, p.order, eng);
      return spectralReorder(p.coef, set.basis, p.order, eng);
  }
  return IndexList();
}

template <typename Matrix>
std::vector<TestResult> runTests(const Matrix& vars, const std::vector<Roles>& roles,
                                 const Settings& set, std::uint64_t nsurr, std::uint64_t seed,
                                 std::size_t threads) {
  const std::size_t ntests = roles.size(), per = static_cast<std::size_t>(nsurr) + 1;
  if (ntests == 0) return {};
  if (per + 1 > static_cast<std::size_t>(std::numeric_limits<int>::max()) / ntests)
    throw std::invalid_argument("too many tests and surrogates for one call");
  const std::size_t n = rowCount(vars);
  for (const auto& r : roles)
    for (const IndexList* role : {&r.target, &r.interact, &r.conds})
      for (const auto v : *role)
        if (v >= vars.size()) throw std::invalid_argument("variable number out of range");
  if (nsurr > 0 && set.method == Method::shift && n < 2 * set.width)
    throw std::invalid_argument("series too short for circular shifts of at least " +
                                std::to_string(set.width) + " steps");
  if (nsurr > 0 && set.method == Method::torus && (set.grid_rows == 0 || n % set.grid_rows != 0))
    throw std::invalid_argument("the grid rows must divide the number of cells");
  std::vector<Prepared> prep(ntests);
  if (nsurr > 0)
    parallel::parallelFor(ntests, threads,
                          [&](std::size_t t) { prep[t] = prepare(vars, roles[t], set); });
  // Estimates in nats, so that the order of the estimates (and the p-value)
  // is the same for every base; normalised estimates are free of the base.
  Settings nats = set;
  nats.base = std::exp(1.0);
  const double unit = set.normalize ? 1.0 : std::log(set.base);
  // Item w is surrogate w % per - 1 of test w / per; remainder 0 is the
  // data. The tests run in groups of as many as there are workers, each
  // group with the parts its surrogates share, so that these are held for
  // a few tests at a time. The statistics in `base` come last.
  std::vector<double> values(ntests * per), reported(ntests);
  const std::size_t group = parallel::effectiveThreads(threads);
  for (std::size_t first = 0; first < ntests; first += group) {
    const std::size_t count = std::min(group, ntests - first);
    std::vector<std::unique_ptr<SharedPart>> shared(count);
    if constexpr (std::is_same_v<Matrix, RealMatrix>) {
      if (nsurr > 0 && set.share)
        parallel::parallelFor(count, threads, [&](std::size_t u) {
          shared[u] = sharePart(vars, roles[first + u], set);
        });
    }
    parallel::parallelFor(count * per, threads, [&](std::size_t q) {
      const std::size_t w = first * per + q, t = w / per, j = w % per;
      if (j == 0) {
        values[w] = estimate(vars, roles[t], nats, IndexList());
        return;
      }
      const IndexList idx = draw(prep[t], set, n, seed, j - 1);
      if constexpr (std::is_same_v<Matrix, RealMatrix>) {
        if (const SharedPart* sp = shared[t - first].get()) {
          values[w] = estimate(*sp, vars, nats, idx);
          return;
        }
      }
      values[w] = estimate(vars, roles[t], nats, idx);
    });
  }
  if (set.base != nats.base)
    parallel::parallelFor(ntests, threads, [&](std::size_t t) {
      reported[t] = estimate(vars, roles[t], set, IndexList());
    });
  std::vector<TestResult> out(ntests);
  for (std::size_t t = 0; t < ntests; ++t) {
    TestResult& res = out[t];
    const double stat = values[t * per];
    res.statistic = set.base != nats.base ? reported[t] : stat;
    res.null.reserve(per - 1);
    std::uint64_t hits = 0, valid = 0;
    double sum = 0;
    for (std::size_t j = 1; j < per; ++j) {
      const double v = values[t * per + j];
      res.null.push_back(v / unit);
      if (std::isnan(v)) continue;
      ++valid;
      sum += v;
      if (v >= stat || numericutils::doubleNearlyEqual(v, stat, 1.5e-8, 1.5e-16)) ++hits;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    res.null_mean = valid > 0 ? sum / static_cast<double>(valid) / unit : nan;
    res.p_value =
        std::isnan(stat) ? nan : static_cast<double>(hits + 1) / static_cast<double>(valid + 1);
  }
  return out;
}

}  // namespace

double estimate(const CodeMatrix& vars, const Roles& roles, const Settings& set,
                const IndexList& idx) {
  const auto l = layout(vars, roles, idx);
  const auto& r = l.roles;
  switch (set.measure) {
    case Measure::mi:
      return discMI(l.cols, r.target, r.interact, set.base, set.na_rm, set.normalize);
    case Measure::cmi:
      return infotheo::cmi(l.cols, r.target, r.interact, r.conds, set.base, set.na_rm,
                           set.normalize);
    case Measure::te:
      return transferentropy::transferEntropy(l.cols, r.target, r.interact, set.target_lag,
                                              set.interact_lag, set.base, set.na_rm, set.normalize,
                                              set.single_lag);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double estimate(const RealMatrix& vars, const Roles& roles, const Settings& set,
                const IndexList& idx) {
  const auto l = layout(vars, roles, idx);
  const auto& r = l.roles;
  if (set.mixed) {
    IndexList cls;
    for (std::size_t c = 0; c < l.origin.size(); ++c)
      if (isClass(set, l.origin[c])) cls.push_back(c);
    switch (set.measure) {
      case Measure::mi:
        return ksginfo::mixedMi(l.cols, r.target, r.interact, cls, set.k, set.base, 1);
      case Measure::cmi:
        return ksginfo::mixedCmi(l.cols, r.target, r.interact, r.conds, cls, set.k, set.base, 1);
      case Measure::te:
        return transferentropy::mixedTransferEntropy(l.cols, r.target, r.interact, cls,
                                                     set.target_lag, set.interact_lag, set.k,
                                                     set.base, set.single_lag, 1);
    }
  }
  switch (set.measure) {
    case Measure::mi:
      return ksginfo::mi(l.cols, r.target, r.interact, set.k, set.alg, set.base, false,
                         set.normalize, 1, set.theiler, set.steps);
    case Measure::cmi:
      return ksginfo::cmi(l.cols, r.target, r.interact, r.conds, set.k, set.alg, set.base, false,
                          set.normalize, 1, set.theiler, set.steps);
    case Measure::te:
      return contTE(l.cols, r, set);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::vector<TestResult> surrogateTests(const CodeMatrix& vars, const std::vector<Roles>& roles,
                                       const Settings& set, std::uint64_t nsurr, std::uint64_t seed,
                                       std::size_t threads) {
  return runTests(vars, roles, set, nsurr, seed, threads);
}

std::vector<TestResult> surrogateTests(const RealMatrix& vars, const std::vector<Roles>& roles,
                                       const Settings& set, std::uint64_t nsurr, std::uint64_t seed,
                                       std::size_t threads) {
  return runTests(vars, roles, set, nsurr, seed, threads);
}

}  // namespace surrogate
}  // namespace lumora
