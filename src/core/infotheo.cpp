#include "infotheo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace infotheo {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Converts an entropy in nats to `base`. A zero entropy is 0 in every base,
// so the base is only checked when there is something to divide.
double to_base(double h, double base) {
  if (h <= 0) return 0.0;
  if (!(base > 0) || std::fabs(base - 1.0) < 1e-12)
    throw std::invalid_argument("Log base must be positive and not equal to 1.");
  return h / std::log(base);
}

IndexList concat(const IndexList& a, const IndexList& b) {
  IndexList out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// One code column read in place: code t is p[t] + shift, wrapping around
// (the shift is 0 except for R integers read as value - min + 1). No code
// is below `low` (a column without missing values may have 1): dense counts
// index by the digit code - low, which keeps the order of the codes.
template <typename Code>
struct Column {
  const Code* p = nullptr;
  Code shift = 0;
  Code low = 0;
  Code operator[](std::size_t t) const { return static_cast<Code>(p[t] + shift); }
  Code digit(std::size_t t) const { return static_cast<Code>(p[t] + (shift - low)); }
};

// The code columns of a CodeMatrix or a CodeView, read in place: variable j
// is the n codes col[j][0], col[j][1], ...
template <typename Code>
struct Columns {
  std::vector<Column<Code>> col;
  std::size_t n = 0;
  const std::vector<std::uint64_t>* tops = nullptr;  // known bounds of the codes
  std::size_t size() const { return col.size(); }
  bool empty() const { return col.empty(); }
};

Columns<std::uint64_t> columnsOf(const CodeMatrix& vars) {
  Columns<std::uint64_t> c;
  c.col.reserve(vars.size());
  for (const auto& v : vars) c.col.push_back({v.data(), 0, 0});
  c.n = vars.empty() ? 0 : vars.front().size();
  return c;
}

Columns<std::uint32_t> columnsOf(const CodeView& vars) {
  Columns<std::uint32_t> c;
  const bool shifted = vars.shifts.size() == vars.cols.size();
  const bool lows = vars.lows.size() == vars.cols.size();
  c.col.reserve(vars.cols.size());
  for (std::size_t j = 0; j < vars.cols.size(); ++j)
    c.col.push_back({vars.cols[j], shifted ? vars.shifts[j] : std::uint32_t{0},
                     lows ? vars.lows[j] : std::uint32_t{0}});
  c.n = vars.rows;
  if (vars.tops.size() == vars.cols.size()) c.tops = &vars.tops;
  return c;
}

// Largest size of a dense count array for n rows: linear in n, so that the
// array costs no more to clear and to walk than the rows cost to read.
std::size_t denseLimit(std::size_t n) {
  return 2 * n + 4096;
}

// Product of the radixes, or SIZE_MAX once it passes `limit`.
std::size_t radixProduct(const std::vector<std::size_t>& radix, std::size_t limit) {
  std::size_t p = 1;
  for (const auto r : radix) {
    if (r != 0 && p > limit / r) return SIZE_MAX;
    p *= r;
  }
  return p;
}

// Ranks the codes of one column among its distinct values: digit[t] is the
// rank of the code of row rows[t], `values` the distinct codes ascending.
template <typename Code>
void rankColumn(const Column<Code>& col, const std::vector<std::size_t>* rows, std::size_t n,
                std::vector<std::uint32_t>& digit, std::vector<std::uint64_t>& values) {
  auto code = [&](std::size_t t) -> std::uint64_t { return col[rows ? (*rows)[t] : t]; };
  std::uint64_t top = 0;
  for (std::size_t t = 0; t < n; ++t) top = std::max(top, code(t));
  values.clear();
  digit.resize(n);
  if (top <= 4 * static_cast<std::uint64_t>(n) + 1024) {
    std::vector<std::uint32_t> rank(static_cast<std::size_t>(top) + 1, 0);
    for (std::size_t t = 0; t < n; ++t) rank[code(t)] = 1;
    std::uint32_t next = 0;
    for (std::size_t c = 0; c < rank.size(); ++c) {
      if (!rank[c]) continue;
      values.push_back(c);
      rank[c] = next++;
    }
    for (std::size_t t = 0; t < n; ++t) digit[t] = rank[code(t)];
    return;
  }
  // Codes far above the row count (possible only for codes made outside
  // the package's coding): rank through a sorted copy.
  for (std::size_t t = 0; t < n; ++t) values.push_back(code(t));
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (std::size_t t = 0; t < n; ++t)
    digit[t] = static_cast<std::uint32_t>(std::lower_bound(values.begin(), values.end(), code(t)) -
                                          values.begin());
}

// Largest code of a column.
template <typename Code>
std::uint64_t columnTop(const Column<Code>& v, std::size_t n) {
  Code top = 0;
  for (std::size_t t = 0; t < n; ++t) top = std::max(top, v[t]);
  return top;
}

// Largest code of variable j, or a known bound of it: a larger radix
// keeps the order of the mixed-radix numbers, so the counts are the same.
template <typename Code>
std::uint64_t columnTop(const Columns<Code>& vars, std::size_t j) {
  return vars.tops ? (*vars.tops)[j] : columnTop(vars.col[j], vars.n);
}

// Distinct rows of the variables `set` (ascending, valid indices), in
// ascending lexicographic order, with their counts and, when asked for, the
// codes of each. With na_rm, rows with a 0 in a selected variable are left out.
//
// Rows are counted, never compared: when the product of the column ranges
// is at most linear in n, each row's mixed-radix number (first variable most
// significant, so number order is lexicographic order) indexes a dense
// count array. Otherwise the columns are folded in one at a time: the group
// of the columns so far and the next column's rank form a pair whose groups
// are found by a dense array or, when that would be too large, by two
// counting-sort passes; group numbers keep lexicographic order throughout.
struct RowGroups {
  std::vector<std::uint64_t> counts;
  std::vector<std::uint64_t> patterns;  // the codes of each group's row, when asked for
};

// The codes of the variables `set` in the observations `example`, row
// after row.
template <typename Code>
std::vector<std::uint64_t> patternsOf(const Columns<Code>& vars, const IndexList& set,
                                         const std::vector<std::size_t>& example) {
  std::vector<std::uint64_t> out;
  out.reserve(example.size() * set.size());
  parallel::InterruptPoller poll;
  for (std::size_t e = 0; e < example.size(); ++e) {
    if (e % (std::size_t{1} << 16) == 0) poll();
    for (const auto j : set) out.push_back(vars.col[j][example[e]]);
  }
  return out;
}

// Sorts observation numbers by their rows (kept for more rows than 32-bit
// group numbers hold).
template <typename Code>
RowGroups sortedGroups(const Columns<Code>& vars, const IndexList& set,
                       const std::vector<std::size_t>* rows, std::size_t n, bool want_patterns) {
  const std::size_t m = set.size();
  std::vector<std::uint64_t> table(n * m);
  for (std::size_t t = 0; t < n; ++t)
    for (std::size_t k = 0; k < m; ++k) table[t * m + k] = vars.col[set[k]][rows ? (*rows)[t] : t];
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const std::uint64_t* p = table.data();
  std::stable_sort(order.begin(), order.end(), [p, m](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(p + a * m, p + a * m + m, p + b * m, p + b * m + m);
  });
  RowGroups out;
  std::vector<std::size_t> example;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t t = order[i];
    if (i == 0 || !std::equal(p + t * m, p + t * m + m, p + order[i - 1] * m)) {
      out.counts.push_back(0);
      example.push_back(rows ? (*rows)[t] : t);
    }
    ++out.counts.back();
  }
  if (want_patterns) out.patterns = patternsOf(vars, set, example);
  return out;
}

// Mixed-radix numbers (first column most significant) of the `len`
// observations from `begin` on (rows[begin], ... when `rows` is given) into
// `out`, column after column: the loops then run over plain local values,
// which the compiler keeps in registers.
template <typename Code>
void chunkNumbers(const std::vector<Column<Code>>& col, const std::vector<std::size_t>& radix,
                  const std::vector<std::size_t>* rows, std::size_t begin, std::size_t len,
                  std::size_t* out) {
  const std::size_t* at = rows ? rows->data() + begin : nullptr;
  for (std::size_t k = 0; k < col.size(); ++k) {
    const Code* p = col[k].p;
    const auto off = static_cast<Code>(col[k].shift - col[k].low);
    const std::size_t r = radix[k];
    auto digit = [&](std::size_t i) -> std::size_t {
      return static_cast<Code>((at ? p[at[i]] : p[begin + i]) + off);
    };
    if (k == 0) {
      for (std::size_t i = 0; i < len; ++i) out[i] = digit(i);
    } else {
      for (std::size_t i = 0; i < len; ++i) out[i] = out[i] * r + digit(i);
    }
  }
}

// Calls fn(i, number) for the observations i in [begin, end), in order,
// with their mixed-radix numbers found chunk by chunk.
template <typename Code, typename Fn>
void forEachNumber(const std::vector<Column<Code>>& col, const std::vector<std::size_t>& radix,
                   const std::vector<std::size_t>* rows, std::size_t begin, std::size_t end,
                   const Fn& fn) {
  constexpr std::size_t kChunk = 512;
  std::size_t number[kChunk];
  parallel::InterruptPoller poll;
  for (std::size_t b = begin; b < end; b += kChunk) {
    poll();
    const std::size_t len = std::min(kChunk, end - b);
    chunkNumbers(col, radix, rows, b, len, number);
    for (std::size_t i = 0; i < len; ++i) fn(b + i, number[i]);
  }
}

// Counts of the joint states of the columns `col` over the n observations
// (rows[0], ... when `rows` is given), indexed by their mixed-radix numbers
// (first column most significant) in `cells` cells, on `workers` threads;
// the counts do not depend on the thread count. Up to 2^18 cells (a
// megabyte, which stays in a core's cache) each range of observations
// counts into its own array and the arrays are added up. Larger arrays
// would take a cache miss per observation, so the observations' numbers
// are first written out and partitioned by slices of 2^18 cells, and each
// slice is then counted on its own.
template <typename Code>
std::vector<std::uint32_t> countCells(const std::vector<Column<Code>>& col,
                                        const std::vector<std::size_t>& radix, std::size_t cells,
                                        std::size_t n, const std::vector<std::size_t>* rows,
                                        std::size_t workers) {
  constexpr unsigned kSliceBits = 18;
  std::vector<std::uint32_t> count(cells);
  // A range per worker; a few per worker when their arrays are small, so
  // that a worker slowed down by the system hands ranges over to the others.
  const std::size_t per_worker = cells <= (std::size_t{1} << 14) ? 4 : 1;
  const std::size_t ranges =
      workers > 1 ? std::max<std::size_t>(1, std::min(per_worker * workers, n >> 16)) : 1;
  auto rangeBegin = [&](std::size_t r) { return parallel::blockBegin(n, ranges, r); };
  auto run = [workers](std::size_t items, const auto& fn) {
    parallel::forEachItem(items, workers, fn);
  };
  if (cells <= (std::size_t{1} << kSliceBits) || cells >= (std::size_t{1} << 32)) {
    std::vector<std::vector<std::uint32_t>> more;
    for (std::size_t r = 1; r < ranges; ++r) more.emplace_back(cells);
    run(ranges, [&](std::size_t r) {
      std::uint32_t* c = r == 0 ? count.data() : more[r - 1].data();
      std::fill(c, c + cells, 0);
      forEachNumber(col, radix, rows, rangeBegin(r), rangeBegin(r + 1),
                    [c](std::size_t, std::size_t x) { ++c[x]; });
    });
    if (ranges > 1) {
      const std::size_t blocks = parallel::blockCount(cells, workers);
      run(blocks, [&](std::size_t b) {
        const std::size_t first = parallel::blockBegin(cells, blocks, b);
        const std::size_t last = parallel::blockBegin(cells, blocks, b + 1);
        for (const auto& c : more)
          for (std::size_t i = first; i < last; ++i) count[i] += c[i];
      });
    }
    return count;
  }
  const std::size_t slices = ((cells - 1) >> kSliceBits) + 1;
  // Here the ranges cost no arrays of their own: a few per worker, so that
  // a worker slowed down by the system hands ranges over to the others.
  const std::size_t parts =
      workers > 1 ? std::max<std::size_t>(1, std::min(4 * workers, n >> 16)) : 1;
  auto partBegin = [&](std::size_t r) { return parallel::blockBegin(n, parts, r); };
  std::vector<std::uint32_t> number(n), parted(n);
  // Each part's numbers and how many fall in each slice; then the parts'
  // places in each slice, slice after slice.
  std::vector<std::size_t> place(parts * slices, 0);
  run(parts, [&](std::size_t r) {
    std::size_t* in = place.data() + r * slices;
    std::uint32_t* num = number.data();
    forEachNumber(col, radix, rows, partBegin(r), partBegin(r + 1),
                  [in, num](std::size_t i, std::size_t x) {
                    num[i] = static_cast<std::uint32_t>(x);
                    ++in[x >> kSliceBits];
                  });
  });
  std::vector<std::size_t> slice_begin(slices + 1, 0);
  for (std::size_t s = 0, at = 0; s < slices; ++s) {
    slice_begin[s] = at;
    for (std::size_t r = 0; r < parts; ++r) {
      const std::size_t k = place[r * slices + s];
      place[r * slices + s] = at;
      at += k;
    }
    slice_begin[s + 1] = at;
  }
  run(parts, [&](std::size_t r) {
    std::size_t* at = place.data() + r * slices;
    for (std::size_t i = partBegin(r), e = partBegin(r + 1); i < e; ++i)
      parted[at[number[i] >> kSliceBits]++] = number[i];
  });
  run(slices, [&](std::size_t s) {
    const std::size_t first = s << kSliceBits;
    std::fill(count.data() + first,
              count.data() + std::min(cells, first + (std::size_t{1} << kSliceBits)), 0);
    for (std::size_t i = slice_begin[s]; i < slice_begin[s + 1]; ++i) ++count[parted[i]];
  });
  return count;
}

// The digits of each variable of `set` over the n observations (rows[0],
// ... when `rows` is given): its largest code (or a known bound) less its
// lower bound, plus 1, or SIZE_MAX from `limit` on. Returns the product of
// the radixes, or SIZE_MAX once it passes `limit`.
template <typename Code>
std::size_t denseRadix(const Columns<Code>& vars, const IndexList& set,
                       const std::vector<std::size_t>* rows, std::size_t n, std::size_t limit,
                       std::vector<std::size_t>& radix) {
  radix.assign(set.size(), 0);
  for (std::size_t k = 0; k < set.size(); ++k) {
    const auto& v = vars.col[set[k]];
    std::uint64_t top = 0;
    if (rows) {
      for (std::size_t t = 0; t < n; ++t) top = std::max<std::uint64_t>(top, v[(*rows)[t]]);
    } else {
      top = columnTop(vars, set[k]);
    }
    top -= std::min<std::uint64_t>(top, v.low);
    radix[k] = top >= limit ? SIZE_MAX : static_cast<std::size_t>(top) + 1;
  }
  return radixProduct(radix, limit);
}

template <typename Code>
RowGroups groupRows(const Columns<Code>& vars, const IndexList& set, bool na_rm, bool want_patterns,
                    std::size_t workers = 1) {
  RowGroups out;
  const std::size_t n_all = vars.empty() ? 0 : vars.n;
  const std::size_t m = set.size();
  if (m == 0 || n_all == 0) return out;

  // Observations taking part.
  std::vector<std::size_t> kept;
  const std::vector<std::size_t>* rows = nullptr;
  std::size_t n = n_all;
  if (na_rm) {
    bool any_missing = false;
    for (const auto j : set) {
      const auto& v = vars.col[j];
      if (v.low > 0) continue;  // no code 0 in the column
      for (std::size_t t = 0; t < n_all && !any_missing; ++t) any_missing = v[t] == 0;
      if (any_missing) break;
    }
    if (any_missing) {
      kept.reserve(n_all);
      for (std::size_t t = 0; t < n_all; ++t) {
        bool ok = true;
        for (const auto j : set)
          if (vars.col[j][t] == 0) {
            ok = false;
            break;
          }
        if (ok) kept.push_back(t);
      }
      rows = &kept;
      n = kept.size();
      if (n == 0) return out;
    }
  }
  auto obs = [&](std::size_t t) { return rows ? (*rows)[t] : t; };
  if (n >= (std::size_t{1} << 32)) return sortedGroups(vars, set, rows, n, want_patterns);
  const std::size_t limit = denseLimit(n);

  // One pass over the codes as they are, when their ranges are small.
  std::vector<std::size_t> radix;
  const std::size_t cells = denseRadix(vars, set, rows, n, limit, radix);
  if (cells != SIZE_MAX) {
    std::vector<Column<Code>> col(m);
    for (std::size_t k = 0; k < m; ++k) col[k] = vars.col[set[k]];
    const auto count = countCells(col, radix, cells, n, rows, workers);
    // The cells in blocks on the workers: each block's states written from
    // its place on, with their codes read off the cell's mixed-radix digits
    // (digit + low).
    const auto cb = cellBlocks(count.data(), cells, workers);
    const std::size_t blocks = cb.blocks;
    const auto& states = cb.first;
    out.counts.resize(states[blocks]);
    if (want_patterns) out.patterns.resize(states[blocks] * m);
    std::vector<std::uint64_t> low(m);
    for (std::size_t k = 0; k < m; ++k) low[k] = col[k].low;
    parallel::forEachItem(blocks, workers, [&](std::size_t b) {
      const std::size_t first = cb.begin(b), last = cb.begin(b + 1);
      std::vector<std::size_t> digit(m);
      for (std::size_t k = m, rest = first; k-- > 0;) {
        digit[k] = rest % radix[k];
        rest /= radix[k];
      }
      std::size_t at = states[b];
      parallel::InterruptPoller poll;
      for (std::size_t c = first; c < last; ++c) {
        if (c % (std::size_t{1} << 16) == 0) poll();
        if (count[c]) {
          out.counts[at] = count[c];
          if (want_patterns)
            for (std::size_t k = 0; k < m; ++k) out.patterns[at * m + k] = digit[k] + low[k];
          ++at;
        }
        for (std::size_t k = m; k-- > 0;) {
          if (++digit[k] < radix[k]) break;
          digit[k] = 0;
        }
      }
    });
    return out;
  }

  // Fold the columns in one at a time.
  parallel::InterruptPoller poll;
  poll();
  std::vector<std::uint32_t> group, digit, next_group(n);
  std::vector<std::uint64_t> values;
  rankColumn(vars.col[set[0]], rows, n, group, values);
  std::size_t n_groups = values.size();
  poll();
  std::vector<std::size_t> order(n), spare(n), start;
  for (std::size_t k = 1; k < m; ++k) {
    poll();
    rankColumn(vars.col[set[k]], rows, n, digit, values);
    const std::size_t r = values.size();
    std::uint32_t fresh = 0;
    if (n_groups <= limit / r) {
      std::vector<std::uint32_t> rank(n_groups * r, 0);
      for (std::size_t t = 0; t < n; ++t) rank[group[t] * r + digit[t]] = 1;
      for (auto& x : rank) {
        const std::uint32_t seen = x;
        x = fresh;
        fresh += seen;
      }
      for (std::size_t t = 0; t < n; ++t) next_group[t] = rank[group[t] * r + digit[t]];
    } else {
      // Stable counting sorts, next column first, then the group so far:
      // rows end up in lexicographic order of (group, digit).
      start.assign(r + 1, 0);
      for (std::size_t t = 0; t < n; ++t) ++start[digit[t] + 1];
      for (std::size_t c = 1; c <= r; ++c) start[c] += start[c - 1];
      for (std::size_t t = 0; t < n; ++t) spare[start[digit[t]]++] = t;
      start.assign(n_groups + 1, 0);
      for (std::size_t t = 0; t < n; ++t) ++start[group[t] + 1];
      for (std::size_t c = 1; c <= n_groups; ++c) start[c] += start[c - 1];
      for (std::size_t i = 0; i < n; ++i) order[start[group[spare[i]]]++] = spare[i];
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = order[i], p = i ? order[i - 1] : 0;
        if (i && (group[t] != group[p] || digit[t] != digit[p])) ++fresh;
        next_group[t] = fresh;
      }
      ++fresh;
    }
    group.swap(next_group);
    n_groups = fresh;
  }
  poll();
  out.counts.assign(n_groups, 0);
  for (std::size_t t = 0; t < n; ++t) ++out.counts[group[t]];
  if (want_patterns) {
    poll();
    std::vector<std::size_t> example(n_groups, 0);
    for (std::size_t t = n; t-- > 0;) example[group[t]] = obs(t);
    out.patterns = patternsOf(vars, set, example);
  }
  return out;
}

// The selected variables of `idx` that exist, ascending, without duplicates.
template <typename Vars>
IndexList variableSet(const Vars& vars, const IndexList& idx) {
  IndexList set;
  set.reserve(idx.size());
  for (const auto i : idx)
    if (i < vars.size()) set.push_back(i);
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

}  // namespace

CodeTally::CodeTally(bool na_rm, std::uint64_t top)
    : counts_(static_cast<std::size_t>(top) + 1, 0), na_rm_(na_rm) {}

double CodeTally::entropy(double base) const {
  if (total_ == 0) return kNaN;
  // The terms are summed from the code seen last for the first time back to
  // the code seen first, the order of the hash-map walk that summed them
  // before, so the value is unchanged to the last bit.
  std::vector<std::uint64_t> freq;
  freq.reserve(seen_.size());
  for (std::size_t i = seen_.size(); i-- > 0;) freq.push_back(counts_[seen_[i]]);
  return countsEntropy(freq, base);
}

namespace {

template <typename Count>
double countsEntropyOf(const Count* counts, std::size_t size, double base) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < size; ++i) n += counts[i];
  if (n == 0) return kNaN;
  const double total = static_cast<double>(n);
  double h = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t c = counts[i];
    if (c == 0) continue;
    const double p = static_cast<double>(c) / total;
    h -= p * std::log(p);
  }
  return to_base(h, base);
}

}  // namespace

double countsEntropy(const std::uint64_t* counts, std::size_t size, double base) {
  return countsEntropyOf(counts, size, base);
}

double countsEntropy(const std::uint32_t* counts, std::size_t size, double base) {
  return countsEntropyOf(counts, size, base);
}

namespace {

// Posterior mean of the entropy, in nats, under a symmetric Dirichlet prior
// of `beta` per observed state (Wolpert and Wolf):
// sum_k (c_k + beta) / A (psi(A + 1) - psi(c_k + beta + 1)), A = n + m beta.
double dirichletEntropy(const std::uint64_t* counts, std::size_t size, double beta) {
  double total = 0.0;
  for (std::size_t i = 0; i < size; ++i)
    if (counts[i] > 0) total += static_cast<double>(counts[i]) + beta;
  const double psi_all = numericutils::digamma(total + 1.0);
  double h = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    if (counts[i] == 0) continue;
    const double c = static_cast<double>(counts[i]) + beta;
    h += c * (psi_all - numericutils::digamma(c + 1.0));
  }
  return h / total;
}

}  // namespace

double countsEntropy(const std::uint64_t* counts, std::size_t size, Estimator est, double base) {
  if (est == Estimator::emp) return countsEntropyOf(counts, size, base);
  std::uint64_t total = 0;
  double states = 0.0;
  for (std::size_t i = 0; i < size; ++i) {
    total += counts[i];
    states += counts[i] > 0;
  }
  if (total == 0) return kNaN;
  const double n = static_cast<double>(total);
  double h = 0.0;
  switch (est) {
    case Estimator::mm: {
      for (std::size_t i = 0; i < size; ++i) {
        if (counts[i] == 0) continue;
        const double p = static_cast<double>(counts[i]) / n;
        h -= p * std::log(p);
      }
      h += (states - 1.0) / (2.0 * n);
      break;
    }
    case Estimator::shrink: {
      // James-Stein intensity towards 1/m (Hausser and Strimmer),
      // lambda = (1 - sum p^2) / ((n - 1) sum (1/m - p)^2), in counts
      // m (n^2 - w) / ((n - 1) (m w - n^2)) with w = sum c^2; infinite when
      // all counts are equal. The shrunk frequencies are those of a
      // pseudo-count beta = lambda n / (m (1 - lambda)) per state, and the
      // estimate is the posterior mean entropy at that beta (as infotheo
      // computes it); from lambda = 1 on, the uniform entropy ln m.
      if (states < 2) break;  // one state: 0
      double w = 0.0;
      for (std::size_t i = 0; i < size; ++i) {
        const double c = static_cast<double>(counts[i]);
        w += c * c;
      }
      const double denom = (n - 1.0) * (states * w - n * n);
      const double lambda = denom > 0 ? states * (n * n - w) / denom : 1.0;
      if (lambda >= 1.0) {
        h = std::log(states);
        break;
      }
      h = dirichletEntropy(counts, size, lambda * n / (states * (1.0 - lambda)));
      break;
    }
    case Estimator::sg:
      h = dirichletEntropy(counts, size, 0.0);
      break;
    default:
      break;
  }
  return to_base(h, base);
}

namespace {

template <typename Code>
JointTable jointTableOf(const Columns<Code>& vars, std::size_t workers) {
  JointTable out;
  out.nvars = vars.size();
  if (vars.empty() || vars.n == 0) return out;
  const std::size_t m = vars.size();
  IndexList all(m);
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  auto groups = groupRows(vars, all, false, true, workers);
  out.patterns = std::move(groups.patterns);
  out.counts = std::move(groups.counts);
  return out;
}

// Entropy by a hash map sized for 1.3 n entries, summed in the map's order:
// the form for codes far above their number.
template <typename Code>
double hashedEntropy(const Code* codes, std::size_t size, double base, bool na_rm) {
  std::unordered_map<std::uint64_t, std::uint64_t> counts;
  counts.reserve(static_cast<std::size_t>(1.3 * static_cast<double>(size)));
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t c = codes[i];
    if (na_rm && c == 0) continue;
    ++counts[c];
    ++n;
  }
  if (n == 0) return kNaN;
  std::vector<std::uint64_t> freq;
  freq.reserve(counts.size());
  for (const auto& kv : counts) freq.push_back(kv.second);
  return countsEntropy(freq, base);
}

template <typename Code>
double entropyOf(const Code* codes, std::size_t n, std::uint64_t top, double base, bool na_rm) {
  if (n == 0) return kNaN;
  if (n < 64 || top > n) return hashedEntropy(codes, n, base, na_rm);
  // Codes up to n (as the package's coding makes them) are counted in a
  // dense array (CodeTally).
  CodeTally tally(na_rm, top);
  for (std::size_t i = 0; i < n; ++i) tally.add(codes[i]);
  return tally.entropy(base);
}

template <typename Code>
double jeOf(const Columns<Code>& vars, const IndexList& idx, double base, bool na_rm,
            Estimator est = Estimator::emp) {
  if (vars.empty() || idx.empty()) return kNaN;
  const IndexList set = variableSet(vars, idx);
  if (set.empty()) return kNaN;
  const auto groups = groupRows(vars, set, na_rm, false);
  if (groups.counts.empty()) return kNaN;
  return countsEntropy(groups.counts.data(), groups.counts.size(), est, base);
}

// The joint entropies of several variable sets. When the union of the sets
// has few joint states, its rows are counted once, missing codes included,
// in a dense array indexed by their mixed-radix numbers; each set's counts
// are the sums over the other variables, in ascending order of the set's
// own mixed-radix numbers (the lexicographic order of its rows), leaving
// out with na_rm the states with a 0 in one of the set's variables. These
// are the counts, in the order, that je sums, so every value is the same.
template <typename Code>
std::vector<double> jointEntropiesOf(const Columns<Code>& vars, const std::vector<IndexList>& sets,
                                     double base, bool na_rm, Estimator est = Estimator::emp) {
  std::vector<double> out(sets.size(), kNaN);
  if (vars.empty()) return out;
  std::vector<IndexList> clean(sets.size());
  IndexList all;
  for (std::size_t s = 0; s < sets.size(); ++s) {
    if (sets[s].empty()) continue;
    clean[s] = variableSet(vars, sets[s]);
    all.insert(all.end(), clean[s].begin(), clean[s].end());
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  const std::size_t n = vars.n, m = all.size();
  if (m == 0 || n == 0) return out;
  std::size_t cells = SIZE_MAX;
  std::vector<std::size_t> radix(m);
  if (n < (std::size_t{1} << 32)) {
    const std::size_t limit = denseLimit(n);
    for (std::size_t k = 0; k < m; ++k) {
      std::uint64_t top = columnTop(vars, all[k]);
      top -= std::min<std::uint64_t>(top, vars.col[all[k]].low);
      radix[k] = top >= limit ? SIZE_MAX : static_cast<std::size_t>(top) + 1;
    }
    cells = radixProduct(radix, limit);
  }
  if (cells == SIZE_MAX) {
    for (std::size_t s = 0; s < sets.size(); ++s)
      if (!clean[s].empty()) out[s] = jeOf(vars, clean[s], base, na_rm, est);
    return out;
  }

  std::vector<std::uint32_t> count(cells, 0);
  {
    std::vector<Column<Code>> col(m);
    for (std::size_t k = 0; k < m; ++k) col[k] = vars.col[all[k]];
    for (std::size_t t = 0; t < n; ++t) {
      std::size_t index = col[0].digit(t);
      for (std::size_t k = 1; k < m; ++k) index = index * radix[k] + col[k].digit(t);
      ++count[index];
    }
  }

  // Positions of each set's variables in the union, and the place value of
  // each within the set's own mixed-radix numbers.
  struct Part {
    std::vector<std::size_t> pos, weight;
    std::vector<std::uint64_t> sums;
  };
  std::vector<Part> parts(sets.size());
  for (std::size_t s = 0; s < sets.size(); ++s) {
    if (clean[s].empty()) continue;
    auto& part = parts[s];
    for (const auto v : clean[s])
      part.pos.push_back(
          static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), v) - all.begin()));
    part.weight.assign(part.pos.size(), 1);
    std::size_t size = 1;
    for (std::size_t j = part.pos.size(); j-- > 0;) {
      part.weight[j] = size;
      size *= radix[part.pos[j]];
    }
    part.sums.assign(size, 0);
  }
  // Walk the cells in order with their digits, first variable most
  // significant.
  std::vector<std::size_t> digit(m, 0);
  for (std::size_t c = 0; c < cells; ++c) {
    if (count[c]) {
      for (auto& part : parts) {
        if (part.pos.empty()) continue;
        std::size_t index = 0;
        bool missing = false;
        for (std::size_t j = 0; j < part.pos.size(); ++j) {
          const std::size_t d = digit[part.pos[j]];
          missing = missing || (d == 0 && vars.col[all[part.pos[j]]].low == 0);
          index += d * part.weight[j];
        }
        if (!(na_rm && missing)) part.sums[index] += count[c];
      }
    }
    for (std::size_t k = m; k-- > 0;) {
      if (++digit[k] < radix[k]) break;
      digit[k] = 0;
    }
  }
  for (std::size_t s = 0; s < sets.size(); ++s) {
    if (parts[s].pos.empty()) continue;
    std::vector<std::uint64_t> counts;
    for (const auto c : parts[s].sums)
      if (c) counts.push_back(c);
    if (!counts.empty()) out[s] = countsEntropy(counts.data(), counts.size(), est, base);
  }
  return out;
}

template <typename Code>
double ceOf(const Columns<Code>& vars, const IndexList& target, const IndexList& conds, double base,
            bool na_rm, Estimator est = Estimator::emp) {
  if (vars.empty() || target.empty()) return kNaN;
  if (conds.empty()) throw std::invalid_argument("conds cannot be empty");
  const auto h = jointEntropiesOf(vars, {concat(conds, target), conds}, base, na_rm, est);
  return h[0] - h[1];
}

template <typename Code>
double cmiOf(const Columns<Code>& vars, const IndexList& target, const IndexList& interact,
             const IndexList& conds, double base, bool na_rm, bool normalize,
             Estimator est = Estimator::emp) {
  if (vars.empty() || target.empty()) return kNaN;
  if (interact.empty() || conds.empty())
    throw std::invalid_argument("interact / conds cannot be empty");
  // H(conds, interact, target) serves both the value and the divisor.
  const auto h = jointEntropiesOf(vars,
                                  {concat(conds, target), concat(conds, interact), conds,
                                   concat(concat(conds, target), interact)},
                                  base, na_rm, est);
  const double h_zt = h[0], h_zi = h[1], h_z = h[2], h_zti = h[3];
  const double value = ((h_zt + h_zi) - h_z) - h_zti;
  if (!normalize) return value;
  const double denom = h_zti - h_z;
  return denom > 0 ? value / denom : value;
}

template <typename Code>
double miOf(const Columns<Code>& vars, const IndexList& target, const IndexList& interact,
            double base, bool na_rm, bool normalize, Estimator est = Estimator::emp) {
  if (target.empty()) return kNaN;
  if (interact.empty()) throw std::invalid_argument("interact cannot be empty");
  const auto h =
      jointEntropiesOf(vars, {target, interact, concat(interact, target)}, base, na_rm, est);
  const double ht = h[0], hi = h[1], hj = h[2];
  double mi = (ht + hi) - hj;
  // A corrected estimate may fall below 0 near independence; like infotheo
  // (and the nearest-neighbour estimate) it is then 0.
  if (est != Estimator::emp && mi < 0) mi = 0.0;
  return (normalize && hj > 0) ? mi / hj : mi;
}

}  // namespace

JointTable joint_table(const CodeMatrix& vars) {
  return jointTableOf(columnsOf(vars), 1);
}

JointTable joint_table(const CodeView& vars, std::size_t workers) {
  return jointTableOf(columnsOf(vars), workers);
}

std::size_t CellBlocks::begin(std::size_t b) const {
  return parallel::blockBegin(cells, blocks, b);
}

CellBlocks cellBlocks(const std::uint32_t* count, std::size_t cells, std::size_t workers) {
  CellBlocks cb;
  cb.cells = cells;
  cb.blocks = parallel::blockCount(cells, workers);
  cb.first.assign(cb.blocks + 1, 0);
  parallel::forEachItem(cb.blocks, workers, [&](std::size_t b) {
    std::size_t found = 0;
    for (std::size_t c = cb.begin(b), e = cb.begin(b + 1); c < e; ++c) found += count[c] != 0;
    cb.first[b + 1] = found;
  });
  for (std::size_t b = 1; b <= cb.blocks; ++b) cb.first[b] += cb.first[b - 1];
  return cb;
}

bool dense_counts(const CodeView& vars, std::size_t workers, DenseCounts& out) {
  const auto cols = columnsOf(vars);
  const std::size_t n = cols.n, m = cols.size();
  if (m == 0 || n == 0 || n >= (std::size_t{1} << 32)) return false;
  IndexList all(m);
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  std::vector<std::size_t> radix;
  const std::size_t cells = denseRadix(cols, all, nullptr, n, denseLimit(n), radix);
  if (cells == SIZE_MAX) return false;
  out.count = countCells(cols.col, radix, cells, n, nullptr, workers);
  out.radix = radix;
  out.low.resize(m);
  for (std::size_t k = 0; k < m; ++k) out.low[k] = cols.col[k].low;
  return true;
}

double entropy(const std::vector<std::uint64_t>& codes, double base, bool na_rm) {
  const std::uint64_t top = codes.empty() ? 0 : *std::max_element(codes.begin(), codes.end());
  return entropyOf(codes.data(), codes.size(), top, base, na_rm);
}

double entropy(const std::uint32_t* codes, std::size_t n, std::uint64_t top, double base,
               bool na_rm) {
  return entropyOf(codes, n, top, base, na_rm);
}

double je(const CodeMatrix& vars, const IndexList& idx, double base, bool na_rm) {
  return jeOf(columnsOf(vars), idx, base, na_rm);
}

double je(const CodeView& vars, const IndexList& idx, double base, bool na_rm) {
  return jeOf(columnsOf(vars), idx, base, na_rm);
}

std::vector<double> jointEntropies(const CodeMatrix& vars, const std::vector<IndexList>& sets,
                                   double base, bool na_rm) {
  return jointEntropiesOf(columnsOf(vars), sets, base, na_rm);
}

std::vector<double> jointEntropies(const CodeView& vars, const std::vector<IndexList>& sets,
                                   double base, bool na_rm) {
  return jointEntropiesOf(columnsOf(vars), sets, base, na_rm);
}

std::vector<std::uint64_t> rowCounts(const CodeMatrix& vars, const IndexList& idx, bool na_rm) {
  const auto cols = columnsOf(vars);
  const auto counts = groupRows(cols, variableSet(cols, idx), na_rm, false).counts;
  return std::vector<std::uint64_t>(counts.begin(), counts.end());
}

std::vector<std::uint64_t> rowCounts(const CodeView& vars, const IndexList& idx, bool na_rm) {
  const auto cols = columnsOf(vars);
  const auto counts = groupRows(cols, variableSet(cols, idx), na_rm, false).counts;
  return std::vector<std::uint64_t>(counts.begin(), counts.end());
}

double ce(const CodeMatrix& vars, const IndexList& target, const IndexList& conds, double base,
          bool na_rm) {
  return ceOf(columnsOf(vars), target, conds, base, na_rm);
}

double ce(const CodeView& vars, const IndexList& target, const IndexList& conds, double base,
          bool na_rm) {
  return ceOf(columnsOf(vars), target, conds, base, na_rm);
}

double cmi(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize) {
  return cmiOf(columnsOf(vars), target, interact, conds, base, na_rm, normalize);
}

double cmi(const CodeView& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize) {
  return cmiOf(columnsOf(vars), target, interact, conds, base, na_rm, normalize);
}

double mi(const CodeMatrix& vars, const IndexList& target, const IndexList& interact, double base,
          bool na_rm, bool normalize) {
  return miOf(columnsOf(vars), target, interact, base, na_rm, normalize);
}

double mi(const CodeView& vars, const IndexList& target, const IndexList& interact, double base,
          bool na_rm, bool normalize) {
  return miOf(columnsOf(vars), target, interact, base, na_rm, normalize);
}

std::vector<double> jointEntropies(const CodeView& vars, const std::vector<IndexList>& sets,
                                   double base, bool na_rm, Estimator est) {
  return jointEntropiesOf(columnsOf(vars), sets, base, na_rm, est);
}

double je(const CodeView& vars, const IndexList& idx, double base, bool na_rm, Estimator est) {
  return jeOf(columnsOf(vars), idx, base, na_rm, est);
}

double ce(const CodeView& vars, const IndexList& target, const IndexList& conds, double base,
          bool na_rm, Estimator est) {
  return ceOf(columnsOf(vars), target, conds, base, na_rm, est);
}

double cmi(const CodeView& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize, Estimator est) {
  return cmiOf(columnsOf(vars), target, interact, conds, base, na_rm, normalize, est);
}

double cmi(const CodeMatrix& vars, const IndexList& target, const IndexList& interact,
           const IndexList& conds, double base, bool na_rm, bool normalize, Estimator est) {
  return cmiOf(columnsOf(vars), target, interact, conds, base, na_rm, normalize, est);
}

double mi(const CodeView& vars, const IndexList& target, const IndexList& interact, double base,
          bool na_rm, bool normalize, Estimator est) {
  return miOf(columnsOf(vars), target, interact, base, na_rm, normalize, est);
}

}  // namespace infotheo
}  // namespace lumora
