#include "surd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "combn.h"
#include "discretize.h"
#include "infotheo.h"
#include "lagg.h"
#include "numericutils.h"
#include "parallel.h"

namespace lumora {
namespace surd {

namespace {

// Passes over the cells of a dense count poll for interrupts once per this
// many cells.
constexpr std::size_t kPollCells = std::size_t{1} << 16;

// Rank of a value's kind in the node order: finite and infinite values by
// value, NaN after everything.
bool valueLess(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return !na && nb;
  return a < b;
}

bool sameGroup(double first, double v) {
  const bool ff = std::isfinite(first), fv = std::isfinite(v);
  if (ff && fv) return numericutils::doubleNearlyEqual(first, v, 1.5e-8, 1.5e-16);
  return !ff && !fv;
}

// Target states in joint-table order with their counts, and the state
// position of every joint-table row.
struct TargetStates {
  std::vector<std::uint64_t> counts;
  std::vector<std::size_t> of_row;
};

TargetStates targetStates(const infotheo::JointTable& table) {
  TargetStates ts;
  const std::size_t rows = table.counts.size(), m = table.nvars;
  ts.of_row.resize(rows);
  parallel::InterruptPoller poll;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r % kPollCells == 0) poll();
    // Rows ascend with the target code first, so a new state starts exactly
    // where the target code changes.
    if (r == 0 || table.patterns[r * m] != table.patterns[(r - 1) * m]) ts.counts.push_back(0);
    ts.counts.back() += table.counts[r];
    ts.of_row[r] = ts.counts.size() - 1;
  }
  return ts;
}

// Stable sort of `order` by one code column of the projected rows. Codes are
// dense small numbers (a shared codebook), so a counting sort does it in one
// pass; a column with codes far above the row count falls back to a
// comparison sort.
void sortByColumn(std::vector<std::size_t>& order, std::vector<std::size_t>& buffer,
                  const std::vector<std::uint64_t>& proj, std::size_t k, std::size_t j) {
  const std::size_t rows = order.size();
  std::uint64_t top = 0;
  for (std::size_t r = 0; r < rows; ++r) top = std::max(top, proj[r * k + j]);
  if (top > 4 * static_cast<std::uint64_t>(rows) + 1024) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return proj[a * k + j] < proj[b * k + j];
    });
    return;
  }
  std::vector<std::size_t> start(static_cast<std::size_t>(top) + 2, 0);
  for (std::size_t r = 0; r < rows; ++r) ++start[proj[r * k + j] + 1];
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  buffer.resize(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t r = order[i];
    buffer[start[proj[r * k + j]]++] = r;
  }
  order.swap(buffer);
}

// Marginal states of one agent subset over the joint-table rows, ascending;
// each group lists its rows ascending.
std::vector<PxGroup> marginalGroups(const infotheo::JointTable& table, const IndexList& subset) {
  const std::size_t rows = table.counts.size(), m = table.nvars, k = subset.size();
  parallel::InterruptPoller poll;
  poll();
  // The large buffers grow inside the polled loops (reserved, not
  // zeroed): first touching them is a good part of the time.
  std::vector<std::uint64_t> proj;
  proj.reserve(rows * k);
  std::uint64_t top = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r % kPollCells == 0) poll();
    for (std::size_t j = 0; j < k; ++j) {
      proj.push_back(table.patterns[r * m + subset[j]]);
      top = std::max(top, proj.back());
    }
  }
  std::vector<std::size_t> order(rows);
  unsigned width = 1;
  while (width < 64 && (top >> width) != 0) ++width;
  if (static_cast<std::size_t>(width) * k <= 64) {
    // The codes of a row fit into one number whose order is the
    // lexicographic order of the row: an LSD radix sort of (number, row)
    // pairs, stable, so equal numbers keep ascending rows.
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed, spare;
    keyed.reserve(rows);
    spare.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      if (r % kPollCells == 0) {
        poll();
        spare.resize(std::min(rows, r + kPollCells));
      }
      std::uint64_t key = proj[r * k];
      for (std::size_t j = 1; j < k; ++j) key = (key << width) | proj[r * k + j];
      keyed.emplace_back(key, r);
    }
    constexpr unsigned kDigit = 11;
    const std::size_t bits = static_cast<std::size_t>(width) * k;
    std::vector<std::size_t> start((std::size_t{1} << kDigit) + 1);
    for (std::size_t shift = 0; shift < bits; shift += kDigit) {
      poll();
      std::fill(start.begin(), start.end(), 0);
      const std::uint64_t mask = (std::uint64_t{1} << kDigit) - 1;
      for (const auto& e : keyed) ++start[((e.first >> shift) & mask) + 1];
      for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
      for (const auto& e : keyed) spare[start[(e.first >> shift) & mask]++] = e;
      keyed.swap(spare);
    }
    for (std::size_t i = 0; i < rows; ++i) order[i] = keyed[i].second;
  } else {
    // Least significant column first: stable passes leave the rows in
    // lexicographic order of their projections, ties in ascending row order.
    std::vector<std::size_t> buffer;
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (std::size_t j = k; j-- > 0;) {
      poll();
      sortByColumn(order, buffer, proj, k, j);
    }
  }
  poll();
  const std::uint64_t* p = proj.data();
  // Group boundaries first, so that every vector is allocated once at its
  // final size.
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i % kPollCells == 0) poll();
    if (i == 0 || !std::equal(p + order[i] * k, p + order[i] * k + k, p + order[i - 1] * k))
      cuts.push_back(i);
  }
  cuts.push_back(rows);
  poll();
  std::vector<PxGroup> groups;
  groups.reserve(cuts.size() - 1);
  for (std::size_t g = 0; g + 1 < cuts.size(); ++g) {
    if (g % kPollCells == 0) poll();
    auto& group = groups.emplace_back();
    const std::size_t first = order[cuts[g]];
    group.state.assign(p + first * k, p + first * k + k);
    group.rows.reserve(cuts[g + 1] - cuts[g]);
    for (std::size_t i = cuts[g]; i < cuts[g + 1]; ++i) {
      group.freq += table.counts[order[i]];
      group.rows.push_back(order[i]);
    }
  }
  return groups;
}

// What the specific information of one subset needs from its marginal
// groups: for every target state present, the groups (ascending) that meet
// it, with the count c of their rows in that state and the group's
// frequency. A group meets few target states, so this holds far fewer
// entries than the groups' row lists, and each target state reads only its
// own entries.
struct StateSplit {
  std::vector<std::size_t> state;    // target state of each run of entries
  std::vector<std::size_t> begin;    // first entry of each run, plus the end
  std::vector<std::uint64_t> count;  // c(g, t)
  std::vector<std::uint64_t> freq;   // freq of g
  std::size_t next = 0;              // next run to read; states come in order
};

StateSplit splitByState(const std::vector<PxGroup>& groups, const infotheo::JointTable& table,
                        const TargetStates& ts) {
  struct Entry {
    std::size_t state;
    std::uint64_t count, freq;
  };
  std::vector<Entry> entries;
  parallel::InterruptPoller poll;
  for (std::size_t at = 0; at < groups.size(); ++at) {
    if (at % kPollCells == 0) poll();
    const PxGroup& g = groups[at];
    // A group's rows ascend, and so do their target states (the joint table
    // is ordered by the target first): equal states are adjacent.
    for (std::size_t i = 0; i < g.rows.size();) {
      const std::size_t t = ts.of_row[g.rows[i]];
      std::uint64_t c = 0;
      for (; i < g.rows.size() && ts.of_row[g.rows[i]] == t; ++i) c += table.counts[g.rows[i]];
      entries.push_back({t, c, g.freq});
    }
  }
  // Stable: within one target state the groups stay in ascending order.
  poll();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.state < b.state; });
  StateSplit split;
  split.count.reserve(entries.size());
  split.freq.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].state != entries[i - 1].state) {
      split.state.push_back(entries[i].state);
      split.begin.push_back(i);
    }
    split.count.push_back(entries[i].count);
    split.freq.push_back(entries[i].freq);
  }
  split.begin.push_back(entries.size());
  poll();
  return split;
}

// Buffers of the dense count of one subset.
struct DenseScratch {
  std::vector<std::uint32_t> cell;
  std::vector<std::uint64_t> freq;
};

// One group's term of the specific information about a target state of
// probability pt: the group meets the state in `count` observations and
// holds `freq` of them.
inline double specificTerm(std::uint64_t count, std::uint64_t freq, double pt, double n_obs) {
  const double pgt = static_cast<double>(count) / n_obs;
  const double pg = static_cast<double>(freq) / n_obs;
  return pgt * std::log(pgt / (pg * pt));
}

// Specific information of one subset about target state t, in units of
// `base`: the Kullback-Leibler divergence of p(subset | t) from p(subset),
// summed over the subset's groups in ascending order. Target states must be
// asked for in ascending order.
double specificInfo(StateSplit& split, std::size_t t, double pt, double n_obs, double ln_base) {
  double sum = 0.0;
  if (split.next < split.state.size() && split.state[split.next] == t) {
    for (std::size_t e = split.begin[split.next]; e < split.begin[split.next + 1]; ++e)
      sum += specificTerm(split.count[e], split.freq[e], pt, n_obs);
    ++split.next;
  }
  return sum / pt / ln_base;
}

// The counts of the agents' joint states, the states in ascending order (as
// infotheo::rowCounts gives them), summed from the joint table. When the
// mixed-radix numbers of the agents' states (first agent most significant)
// span at most a few times the table's rows, the counts are summed in a
// dense array indexed by those numbers, whose order is the states' order.
std::vector<std::uint64_t> agentCounts(const infotheo::JointTable& table, const IndexList& agents,
                                       const std::vector<std::uint64_t>& tops) {
  const std::size_t rows = table.counts.size(), m = table.nvars, k = agents.size();
  const std::size_t limit = 4 * rows + 1024;
  std::vector<std::size_t> radix(k, 1);
  bool dense = true;
  for (std::size_t j = 0; j < k && dense; ++j) {
    dense = tops[agents[j]] < limit;
    radix[j] = static_cast<std::size_t>(tops[agents[j]]) + 1;
  }
  std::size_t keys = 1;
  for (const auto q : radix) {
    if (!dense || keys > limit / q) {
      dense = false;
      break;
    }
    keys *= q;
  }
  std::vector<std::uint64_t> agent_counts;
  if (dense) {
    std::vector<std::uint64_t> sums(keys, 0);
    for (std::size_t r = 0; r < rows; ++r) {
      std::size_t x = 0;
      for (std::size_t j = 0; j < k; ++j)
        x = x * radix[j] + static_cast<std::size_t>(table.patterns[r * m + agents[j]]);
      sums[x] += table.counts[r];
    }
    for (const auto c : sums)
      if (c) agent_counts.push_back(c);
  } else {
    for (const auto& g : marginalGroups(table, agents)) agent_counts.push_back(g.freq);
  }
  return agent_counts;
}

// H(target | all agents) / H(target), from counts in the order infotheo::ce
// and infotheo::je (na_rm false) sum them, so the values equal theirs
// exactly: h_all is the entropy of the joint table's counts in its order,
// the target's counts are its states' in ascending order, the agents' from
// agentCounts.
double leakRatio(double h_all, const std::vector<std::uint64_t>& target_runs,
                 const std::vector<std::uint64_t>& agent_counts, double base) {
  const double h_agents = infotheo::countsEntropy(agent_counts, base);
  const double h_target = infotheo::countsEntropy(target_runs, base);
  return (h_all - h_agents) / h_target;
}

// What one pass over the joint table finds: each variable's smallest and
// largest code, the number of observations, and the target states (their
// codes ascending, with their counts). Rows ascend with the target code
// first, so each state is one run of rows.
struct TableSummary {
  std::vector<std::uint64_t> low, top;
  std::uint64_t n_obs = 0;
  std::vector<std::uint64_t> target_codes, target_counts;
  // Adds the observations of rows that follow these, with their target
  // runs; a run that goes on across the border is joined.
  void append(const TableSummary& next) {
    n_obs += next.n_obs;
    for (std::size_t i = 0; i < next.target_codes.size(); ++i)
      addRun(next.target_codes[i], next.target_counts[i]);
  }
  void addRun(std::uint64_t code, std::uint64_t count) {
    if (target_codes.empty() || target_codes.back() != code) {
      target_codes.push_back(code);
      target_counts.push_back(0);
    }
    target_counts.back() += count;
  }
};

TableSummary summarize(const infotheo::JointTable& table, std::size_t workers) {
  const std::size_t rows = table.counts.size(), m = table.nvars;
  const std::size_t blocks = parallel::blockCount(rows, workers);
  std::vector<TableSummary> parts(blocks);
  parallel::forEachItem(blocks, workers, [&](std::size_t b) {
    auto& p = parts[b];
    p.low.assign(m, std::numeric_limits<std::uint64_t>::max());
    p.top.assign(m, 0);
    const std::size_t first = parallel::blockBegin(rows, blocks, b);
    parallel::InterruptPoller poll;
    for (std::size_t r = first, e = parallel::blockBegin(rows, blocks, b + 1); r < e; ++r) {
      if (r % kPollCells == 0) poll();
      const std::uint64_t* row = table.patterns.data() + r * m;
      for (std::size_t j = 0; j < m; ++j) {
        p.low[j] = std::min(p.low[j], row[j]);
        p.top[j] = std::max(p.top[j], row[j]);
      }
      p.n_obs += table.counts[r];
      p.addRun(row[0], table.counts[r]);
    }
  });
  TableSummary out;
  out.low.assign(m, rows ? std::numeric_limits<std::uint64_t>::max() : 0);
  out.top.assign(m, 0);
  for (const auto& p : parts) {
    for (std::size_t j = 0; j < m; ++j) {
      out.low[j] = std::min(out.low[j], p.low[j]);
      out.top[j] = std::max(out.top[j], p.top[j]);
    }
    out.append(p);
  }
  return out;
}

// Cells of the dense count of the table over the variables `vars`: the
// product of their code spans, or 0 once it passes `limit`.
std::size_t denseCells(const TableSummary& sum, const IndexList& vars, std::size_t limit) {
  std::size_t cells = 1;
  for (const auto v : vars) {
    const std::uint64_t width = sum.top[v] - sum.low[v];
    if (width >= limit) return 0;
    const std::size_t span = static_cast<std::size_t>(width) + 1;
    if (cells > limit / span) return 0;
    cells *= span;
  }
  return cells;
}

// The joint table as narrow columns: variable j's codes less sum.low[j],
// as C, row by row, and the row counts as 32-bit numbers. A pass over a few
// variables then reads a byte or two per variable and row instead of whole
// 64-bit rows.
struct NarrowTable {
  std::vector<std::vector<std::uint32_t>> code;
  std::vector<std::uint32_t> count;
  // Column by column, polling for interrupts in between: the columns of a
  // large table take a while to zero.
  void allocate(std::size_t vars, std::size_t rows) {
    parallel::InterruptPoller poll;
    code.assign(vars, {});
    for (auto& c : code) {
      poll();
      c.assign(rows, 0);
    }
    poll();
    count.assign(rows, 0);
  }
};

void narrowTable(NarrowTable& out, const infotheo::JointTable& table, const TableSummary& sum,
                 std::size_t workers) {
  const std::size_t rows = table.counts.size(), m = table.nvars;
  out.allocate(m, rows);
  const std::size_t blocks = parallel::blockCount(rows, workers);
  parallel::forEachItem(blocks, workers, [&](std::size_t b) {
    const std::size_t first = parallel::blockBegin(rows, blocks, b);
    parallel::InterruptPoller poll;
    for (std::size_t r = first, e = parallel::blockBegin(rows, blocks, b + 1); r < e; ++r) {
      if (r % kPollCells == 0) poll();
      const std::uint64_t* row = table.patterns.data() + r * m;
      for (std::size_t j = 0; j < m; ++j)
        out.code[j][r] = static_cast<std::uint32_t>(row[j] - sum.low[j]);
      out.count[r] = static_cast<std::uint32_t>(table.counts[r]);
    }
  });
}

// Whether codes spanning `widest` + 1 values fit narrow columns.
bool fitsNarrow(std::uint64_t widest) {
  return widest < (std::uint64_t{1} << 32);
}

// What the decomposition reads of the joint table: its summary, its rows as
// narrow columns (when `narrow`) when subsets are counted
// densely, and the table itself (when there is one) for subsets split by
// sorting. A subset is counted densely when its (target, subset) states
// span at most `limit` cells.
struct Prepared {
  TableSummary sum;
  std::size_t rows = 0, limit = 0;
  bool narrow = false;
  NarrowTable nt;
  const infotheo::JointTable* table = nullptr;
  // The dense count of all variables, when the rows come from one: the
  // subset of all agents and the leak read it as it is.
  const infotheo::DenseCounts* joint = nullptr;
};

// From the joint table: its summary, and the limit of the dense counts a
// few times its rows (narrow columns are made later, if a subset needs
// them); no dense counts when `dense` is false.
void prepareTable(Prepared& p, const infotheo::JointTable& table, bool dense, std::size_t workers) {
  p.table = &table;
  p.sum = summarize(table, workers);
  p.rows = table.counts.size();
  p.limit = 4 * p.rows + 1024;
  std::uint64_t widest = 0;
  for (std::size_t j = 0; j < table.nvars; ++j)
    widest = std::max(widest, p.sum.top[j] - p.sum.low[j]);
  p.narrow = dense && p.rows > 0 && p.sum.n_obs < (std::uint64_t{1} << 32) && fitsNarrow(widest);
}

// From a dense count of the joint states: the rows (the states counted at
// least once, in cell order, which is the joint table's order) written
// straight into narrow columns as the cells' digits, and the summary, with
// each variable's bounds of the count (low and low + radix - 1) for its
// smallest and largest codes. Every subset's dense count is then no larger
// than the joint one, so the limit is set to take every subset densely.
void prepareCounts(Prepared& p, const infotheo::DenseCounts& dc, std::size_t workers) {
  NarrowTable& nt = p.nt;
  const std::size_t m = dc.radix.size(), cells = dc.count.size();
  const std::uint32_t* count = dc.count.data();
  const auto cb = infotheo::cellBlocks(count, cells, workers);
  const std::size_t blocks = cb.blocks;
  const auto& first_row = cb.first;
  p.rows = first_row[blocks];
  p.limit = std::max(4 * p.rows + 1024, cells);
  nt.allocate(m, p.rows);
  // Each block's rows, with the target states' runs and the observations
  // it holds.
  std::vector<TableSummary> part(blocks);
  parallel::forEachItem(blocks, workers, [&](std::size_t b) {
    const std::size_t first = cb.begin(b), last = cb.begin(b + 1);
    std::vector<std::size_t> digit(m);
    for (std::size_t k = m, rest = first; k-- > 0;) {
      digit[k] = rest % dc.radix[k];
      rest /= dc.radix[k];
    }
    auto& out = part[b];
    std::size_t at = first_row[b];
    parallel::InterruptPoller poll;
    for (std::size_t c = first; c < last; ++c) {
      if (c % kPollCells == 0) poll();
      if (count[c]) {
        for (std::size_t k = 0; k < m; ++k) nt.code[k][at] = static_cast<std::uint32_t>(digit[k]);
        nt.count[at] = count[c];
        out.n_obs += count[c];
        out.addRun(dc.low[0] + digit[0], count[c]);
        ++at;
      }
      for (std::size_t k = m; k-- > 0;) {
        if (++digit[k] < dc.radix[k]) break;
        digit[k] = 0;
      }
    }
  });
  auto& sum = p.sum;
  sum.low = dc.low;
  sum.top.resize(m);
  for (std::size_t k = 0; k < m; ++k) sum.top[k] = dc.low[k] + dc.radix[k] - 1;
  for (const auto& q : part) sum.append(q);
}

// Mixed-radix numbers over `vars` (first variable most significant) of the
// narrow rows, passed with each row's count to add(number, count).
template <typename Add>
void denseRows(const NarrowTable& nt, const TableSummary& sum, const IndexList& vars,
               const Add& add) {
  const std::size_t k = vars.size(), rows = nt.count.size();
  std::vector<const std::uint32_t*> col(k);
  std::vector<std::size_t> span(k);
  for (std::size_t j = 0; j < k; ++j) {
    col[j] = nt.code[vars[j]].data();
    span[j] = static_cast<std::size_t>(sum.top[vars[j]] - sum.low[vars[j]]) + 1;
  }
  const std::uint32_t* count = nt.count.data();
  parallel::InterruptPoller poll;
  for (std::size_t b = 0; b < rows; b += kPollCells) {
    poll();
    for (std::size_t r = b, e = std::min(rows, b + kPollCells); r < e; ++r) {
      std::size_t x = col[0][r];
      for (std::size_t j = 1; j < k; ++j) x = x * span[j] + col[j][r];
      add(x, count[r]);
    }
  }
}

// The specific information of one subset about every target state, and
// its mutual information, from the dense count of (target, subset) states
// in `cells` cells: the target code is the most significant digit, so the
// cells of one target state are a contiguous row of the subset's states in
// ascending order. Each state's terms are summed over the groups that meet
// it in ascending order, as specificInfo sums them, so the values are the
// same to the last bit.
void specificOfCells(const std::uint32_t* cell, std::size_t cells, const TableSummary& sum,
                     std::vector<std::uint64_t>& freq_buffer, double n_obs, double ln_base,
                     double* specific, double& mi) {
  const std::size_t tspan = static_cast<std::size_t>(sum.top[0] - sum.low[0]) + 1;
  const std::size_t keys = cells / tspan;
  freq_buffer.assign(keys, 0);
  std::uint64_t* freq = freq_buffer.data();
  for (std::size_t t = 0; t < tspan; ++t) {
    const std::uint32_t* row = cell + t * keys;
    for (std::size_t g = 0; g < keys; ++g) freq[g] += row[g];
  }
  for (std::size_t s = 0; s < sum.target_codes.size(); ++s) {
    const double pt = static_cast<double>(sum.target_counts[s]) / n_obs;
    const std::uint32_t* row =
        cell + static_cast<std::size_t>(sum.target_codes[s] - sum.low[0]) * keys;
    double acc = 0.0;
    for (std::size_t g = 0; g < keys; ++g)
      if (row[g]) acc += specificTerm(row[g], freq[g], pt, n_obs);
    const double v = acc / pt / ln_base;
    specific[s] = v;
    mi += pt * v;
  }
}

// The same for a subset whose dense count is first summed from the narrow
// rows.
void denseSpecific(const NarrowTable& nt, const TableSummary& sum, const IndexList& subset,
                   std::size_t cells, DenseScratch& w, double n_obs, double ln_base,
                   double* specific, double& mi) {
  IndexList vars(1, 0);
  vars.insert(vars.end(), subset.begin(), subset.end());
  w.cell.assign(cells, 0);
  std::uint32_t* cell = w.cell.data();
  denseRows(nt, sum, vars, [cell](std::size_t x, std::uint32_t c) { cell[x] += c; });
  specificOfCells(cell, cells, sum, w.freq, n_obs, ln_base, specific, mi);
}

// agentCounts from the dense count of all variables (the target first) in
// `cells` cells: each agent state's count is the sum over the target
// states, which gives the same whole numbers in the same order.
std::vector<std::uint64_t> agentCountsOfCells(const std::uint32_t* cell, std::size_t cells,
                                              std::size_t tspan, std::vector<std::uint64_t>& sums) {
  const std::size_t keys = cells / tspan;
  sums.assign(keys, 0);
  for (std::size_t t = 0; t < tspan; ++t)
    for (std::size_t g = 0; g < keys; ++g) sums[g] += cell[t * keys + g];
  std::vector<std::uint64_t> out;
  for (const auto c : sums)
    if (c) out.push_back(c);
  return out;
}

// agentCounts from the narrow columns, summed in `sums` (`keys` cells).
std::vector<std::uint64_t> denseAgentCounts(const NarrowTable& nt, const TableSummary& sum,
                                            const IndexList& agents, std::size_t keys,
                                            std::vector<std::uint64_t>& sums) {
  sums.assign(keys, 0);
  denseRows(nt, sum, agents, [&sums](std::size_t x, std::uint32_t c) { sums[x] += c; });
  std::vector<std::uint64_t> out;
  for (const auto c : sums)
    if (c) out.push_back(c);
  return out;
}

// A higher-order subset that tells less than the best subset one size
// smaller adds nothing of its own: its value is lowered to 0.
void lowerHigherOrders(std::vector<Node>& nodes) {
  std::uint64_t top = 0;
  for (const auto& nd : nodes) top = std::max(top, nd.order);
  parallel::InterruptPoller poll;
  for (std::uint64_t l = 1; l < top; ++l) {
    poll();
    double best = -std::numeric_limits<double>::infinity();
    for (const auto& nd : nodes)
      if (nd.order == l) best = std::max(best, nd.value);
    for (auto& nd : nodes)
      if (nd.order == l + 1 && nd.value < best) nd.value = 0.0;
  }
}

}  // namespace

void sortNodes(std::vector<Node>& nodes) {
  // The sort of millions of subsets lasts seconds: it polls for interrupts
  // every kPollCells comparisons (a throw leaves `nodes` reordered, which
  // an interrupted decomposition discards).
  parallel::InterruptPoller poll;
  std::size_t compared = 0;
  std::sort(nodes.begin(), nodes.end(), [&](const Node& a, const Node& b) {
    if (++compared % kPollCells == 0) poll();
    if (valueLess(a.value, b.value)) return true;
    if (valueLess(b.value, a.value)) return false;
    return a.index < b.index;
  });
  std::size_t start = 0;
  while (start < nodes.size()) {
    std::size_t end = start + 1;
    while (end < nodes.size() && sameGroup(nodes[start].value, nodes[end].value)) ++end;
    std::sort(nodes.begin() + start, nodes.begin() + end,
              [](const Node& a, const Node& b) { return a.index < b.index; });
    start = end;
  }
}

namespace {

SURDRes decompose(Prepared& p, std::uint64_t n_agents, std::uint64_t max_order, std::size_t workers,
                  double base, bool normalize);

}  // namespace

SURDRes surd(const CodeMatrix& data, std::uint64_t max_order, std::uint64_t threads, double base,
             bool normalize) {
  const std::size_t workers = parallel::effectiveThreads(threads);
  if (data.size() < 2) throw std::invalid_argument("SURD requires >=2 variables");
  for (const auto& v : data)
    if (v.size() != data.front().size())
      throw std::invalid_argument("SURD requires variables of equal length");
  const auto table = infotheo::joint_table(data);
  Prepared p;
  prepareTable(p, table, true, workers);
  return decompose(p, data.size() - 1, max_order, workers, base, normalize);
}

SURDRes surd(const infotheo::CodeView& data, std::uint64_t max_order, std::uint64_t threads,
             double base, bool normalize) {
  const std::size_t workers = parallel::effectiveThreads(threads);
  if (data.size() < 2) throw std::invalid_argument("SURD requires >=2 variables");
  Prepared p;
  infotheo::DenseCounts dc;
  if (infotheo::dense_counts(data, workers, dc)) {
    std::uint64_t widest = 0;
    for (const auto r : dc.radix) widest = std::max<std::uint64_t>(widest, r - 1);
    p.narrow = fitsNarrow(widest);
    p.joint = &dc;
  }
  if (p.narrow) prepareCounts(p, dc, workers);
  if (p.narrow) return decompose(p, data.size() - 1, max_order, workers, base, normalize);
  // Codes too wide for narrow columns: the joint table as rows.
  p.joint = nullptr;
  dc.count = std::vector<std::uint32_t>();
  const auto table = infotheo::joint_table(data, workers);
  prepareTable(p, table, true, workers);
  return decompose(p, data.size() - 1, max_order, workers, base, normalize);
}

namespace detail {

SURDRes surdBySorting(const CodeMatrix& data, std::uint64_t max_order, std::uint64_t threads,
                      double base, bool normalize) {
  const std::size_t workers = parallel::effectiveThreads(threads);
  if (data.size() < 2) throw std::invalid_argument("SURD requires >=2 variables");
  const auto table = infotheo::joint_table(data);
  Prepared p;
  prepareTable(p, table, false, workers);
  return decompose(p, data.size() - 1, max_order, workers, base, normalize);
}

}  // namespace detail

namespace {

// The decomposition from the joint table of target and agents.
SURDRes decompose(Prepared& p, std::uint64_t n_agents, std::uint64_t max_order, std::size_t workers,
                  double base, bool normalize) {
  max_order = std::min(max_order, n_agents);
  // Subsets are the items of 32-bit parallel loops.
  if (combn::countSubsets(n_agents, max_order, INT_MAX) >= static_cast<std::uint64_t>(INT_MAX))
    throw std::invalid_argument("SURD: too many agent subsets; lower max_order");
  IndexList agents(n_agents);
  std::iota(agents.begin(), agents.end(), std::uint64_t{1});
  const auto subsets = combn::genSubsets(agents, max_order);
  const std::size_t n_sub = subsets.size();
  const double ln_base = std::log(base);
  const auto& sum = p.sum;

  // A small table (a few rows per subset) is decomposed on the calling
  // thread in less time than the pool takes to start and join.
  const std::size_t rows = p.table ? p.table->counts.size() : p.nt.count.size();
  if (rows * (n_sub + 1) < (std::size_t{1} << 16)) workers = 1;

  // The counts are whole numbers, so their sum in doubles row by row, as
  // it was taken, is the exact total while that stays below 2^53.
  double n_obs = 0.0;
  if (sum.n_obs < (std::uint64_t{1} << 53)) {
    n_obs = static_cast<double>(sum.n_obs);
  } else {
    for (std::uint64_t c : p.table->counts) n_obs += static_cast<double>(c);
  }

  // Subsets whose (target, subset) states span at most p.limit cells are
  // counted densely from narrow columns; the others are split by sorting
  // their marginal groups.
  std::vector<std::size_t> cells(n_sub, 0);
  bool sorting = !p.narrow;
  parallel::InterruptPoller poll;
  for (std::size_t s = 0; s < n_sub && p.narrow; ++s) {
    if (s % kPollCells == 0) poll();
    IndexList vars(1, 0);
    vars.insert(vars.end(), subsets[s].begin(), subsets[s].end());
    cells[s] = denseCells(sum, vars, p.limit);
    sorting = sorting || cells[s] == 0;
  }
  const std::size_t agent_keys = p.narrow ? denseCells(sum, agents, p.limit) : 0;
  if (p.table && (agent_keys ||
                  std::any_of(cells.begin(), cells.end(), [](std::size_t c) { return c != 0; }))) {
    narrowTable(p.nt, *p.table, sum, workers);
  }
  if (sorting && !p.table) throw std::logic_error("SURD: a subset without its joint table");

  TargetStates ts;
  if (sorting) {
    ts = targetStates(*p.table);
  } else {
    ts.counts = sum.target_counts;
  }
  // The largest code (or a bound of it) of each variable in the table.
  const auto& tops = sum.top;

  // In one pass on the workers, each subset's specific information about
  // every target state is taken, states in ascending order (the order in
  // which its mutual information sums them).
  const std::size_t n_states = ts.counts.size();
  std::vector<double> redundancy(n_sub, 0.0), synergy(n_sub, 0.0), mi(n_sub, 0.0);
  std::vector<double> specific(n_sub * n_states, 0.0);
  // The information leak is one more item of the loop, the first, so that
  // it runs beside the subsets; the subsets follow largest first, so that
  // the costliest items do not come last.
  double leak = 0.0;
  // With the joint dense count at hand, the subset of all agents is read
  // from it.
  const std::size_t whole =
      p.joint && n_sub > 0 && subsets.back().size() == n_agents ? n_sub - 1 : n_sub;
  parallel::parallelFor(n_sub + 1, workers, [&](std::size_t item) {
    if (item == 0) {
      std::vector<std::uint64_t> counts, agent_sums;
      if (p.joint) {
        counts = agentCountsOfCells(p.joint->count.data(), p.joint->count.size(), p.joint->radix[0],
                                    agent_sums);
      } else if (agent_keys) {
        counts = denseAgentCounts(p.nt, sum, agents, agent_keys, agent_sums);
      } else {
        counts = agentCounts(*p.table, agents, tops);
      }
      const double h_all =
          p.table ? infotheo::countsEntropy(p.table->counts, base)
                  : infotheo::countsEntropy(p.nt.count.data(), p.nt.count.size(), base);
      leak = leakRatio(h_all, ts.counts, counts, base);
      return;
    }
    const std::size_t s = n_sub - item;
    DenseScratch w;
    if (s == whole) {
      specificOfCells(p.joint->count.data(), p.joint->count.size(), sum, w.freq, n_obs, ln_base,
                      specific.data() + s * n_states, mi[s]);
    } else if (cells[s]) {
      denseSpecific(p.nt, sum, subsets[s], cells[s], w, n_obs, ln_base,
                    specific.data() + s * n_states, mi[s]);
    } else {
      StateSplit split = splitByState(marginalGroups(*p.table, subsets[s]), *p.table, ts);
      for (std::size_t t = 0; t < n_states; ++t) {
        const double pt = static_cast<double>(ts.counts[t]) / n_obs;
        const double v = specificInfo(split, t, pt, n_obs, ln_base);
        specific[s * n_states + t] = v;
        mi[s] += pt * v;
      }
    }
  });

  std::map<IndexList, std::size_t> position;
  for (std::size_t s = 0; s < n_sub; ++s) {
    if (s % kPollCells == 0) poll();
    position.emplace(subsets[s], s);
  }

  std::vector<double> spec(n_sub, 0.0);
  std::vector<Node> nodes(n_sub);
  for (std::size_t t = 0; t < n_states; ++t) {
    const double pt = static_cast<double>(ts.counts[t]) / n_obs;
    poll();
    for (std::size_t s = 0; s < n_sub; ++s) spec[s] = specific[s * n_states + t];
    for (std::size_t s = 0; s < n_sub; ++s) nodes[s] = Node{s, subsets[s].size(), spec[s]};
    poll();
    sortNodes(nodes);
    lowerHigherOrders(nodes);

    IndexList remaining(agents);
    double prev = 0.0;
    for (const auto& nd : nodes) {
      const double diff = nd.value - prev;
      const double inc = diff >= 0 ? diff * pt : 0.0;
      if (nd.order == 1) {
        // The information every agent still in play shares is credited to
        // their joint subset, when that subset was enumerated.
        const auto it = position.find(remaining);
        if (it != position.end()) redundancy[it->second] += inc;
        const std::uint64_t agent = subsets[nd.index].front();
        remaining.erase(std::find(remaining.begin(), remaining.end(), agent));
      } else {
        synergy[nd.index] += inc;
      }
      prev = std::max(prev, nd.value);
    }
  }

  SURDRes res;
  for (std::size_t s = 0; s < n_sub; ++s) {
    if (s % kPollCells == 0) poll();
    if (redundancy[s] > 0) {
      if (subsets[s].size() == 1) {
        res.unique_vars.push_back(subsets[s]);
        res.unique_values.push_back(redundancy[s]);
      } else {
        res.redundant_vars.push_back(subsets[s]);
        res.redundant_values.push_back(redundancy[s]);
      }
    }
    if (subsets[s].size() >= 2 && synergy[s] > 0) {
      res.synergistic_vars.push_back(subsets[s]);
      res.synergistic_values.push_back(synergy[s]);
    }
    res.mi_vars.push_back(subsets[s]);
    res.mi_values.push_back(mi[s]);
  }

  const double r = leak;
  res.info_leak = (r < 1) ? (r > 0 ? r : 0.0) : 1.0;

  if (normalize) {
    double d = 0.0;
    for (double v : res.mi_values) d = std::max(d, v);
    if (n_sub == 0 || !(d > 0)) d = 1.0;
    for (auto& v : res.unique_values) v /= d;
    for (auto& v : res.redundant_values) v /= d;
    for (auto& v : res.synergistic_values) v /= d;
  }
  return res;
}

}  // namespace

namespace {

discretize::Classes toClasses(const double* x, std::size_t len, const ClassSetting& s) {
  return discretize::discretize(std::vector<double>(x, x + len), s.method, s.n, 3000, 0.15,
                                123456789, 0.4, 100, std::vector<double>(), true);
}

}  // namespace

SURDRes surdOfSeries(const double* target, const std::vector<const double*>& agents,
                     std::size_t rows, const ClassSetting& target_setting,
                     const std::vector<ClassSetting>& agent_settings, const Layout& layout,
                     std::uint64_t lag, std::uint64_t max_order, std::uint64_t threads, double base,
                     bool normalize) {
  const std::size_t n_agents = agents.size();
  const bool series = layout.kind == Layout::Kind::kSeries;
  std::vector<ClassSetting> settings{target_setting};
  settings.insert(settings.end(), agent_settings.begin(), agent_settings.end());

  // The target's classes come first wherever its errors must: before the
  // lag is checked and before a neighbour list is read.
  discretize::Classes target_classes;
  if (!series || lag >= rows) target_classes = toClasses(target, rows, target_setting);

  // The lagged agents of a grid or lattice, variable-major.
  RealMatrix lagged;
  if (series) {
    // A time-series lag shifts each agent down by `lag` steps (the target's
    // classes mean that there is at least one row). The first steps, which
    // have no lagged value, are left out of the decomposition: only the
    // agents' values at steps 0 .. rows - lag - 1 are classed, which gives
    // the classes that the shifted series would have, missing values in
    // front not counting for any method.
    if (lag >= rows)
      throw std::invalid_argument("lag must be smaller than number of observations.");
  } else {
    RealMatrix table(rows, std::vector<double>(n_agents));
    for (std::size_t j = 0; j < n_agents; ++j)
      for (std::size_t r = 0; r < rows; ++r) table[r][j] = agents[j][r];
    if (layout.kind == Layout::Kind::kLattice) {
      const NeighborList units = layout.units();
      // Every row is a unit whose target and agents enter the decomposition,
      // so the neighbour list must cover exactly the rows.
      if (units.size() != rows)
        throw std::invalid_argument("Input matrix has " + std::to_string(rows) +
                                    " rows but the neighbour list has " +
                                    std::to_string(units.size()) + " spatial units.");
      lagged = lagg::lagg(table, units, lag, false);
    } else {
      lagged = lagg::lagg(table, layout.nrow, lag, false);
    }
  }

  // Every variable is classed on its own, on the workers, into 32-bit codes
  // (classes stay within that range) in one buffer that the decomposition
  // reads in place. The target loses its first `lag` steps too: its
  // classes are fixed on the full series and then read from step `lag` on.
  // A failure is reported for the target first, then for the first failing
  // agent in column order, as one pass in order would.
  const std::size_t skip = series ? static_cast<std::size_t>(lag) : 0, steps = rows - skip;
  const std::size_t n_vars = n_agents + 1;
  // Zeroed a slice at a time (the capacity reserved first, so nothing
  // moves), polling for interrupts in between: first touching hundreds of
  // megabytes takes a while.
  const std::size_t total = steps * n_vars + 1;
  std::vector<std::uint32_t> codes;
  codes.reserve(total);
  {
    parallel::InterruptPoller poll;
    while (codes.size() < total) {
      poll();
      codes.resize(std::min(total, codes.size() + (std::size_t{1} << 20)));
    }
  }
  infotheo::CodeView view;
  view.rows = steps;
  for (std::size_t j = 0; j < n_vars; ++j) view.cols.push_back(codes.data() + j * steps);
  // Each variable's smallest and largest code, found as the codes are
  // written, so that counting the joint states need not read the columns
  // for them.
  view.lows.assign(n_vars, 0);
  view.tops.assign(n_vars, 0);
  // The values each variable's classes come from (the target from step 0).
  std::vector<const double*> values(n_vars);
  std::vector<std::size_t> length(n_vars, steps);
  for (std::size_t j = 0; j < n_vars; ++j)
    values[j] = j == 0 ? target : series ? agents[j - 1] : lagged[j - 1].data();
  length[0] = rows;
  // A method that classes by position ("sd", "equal", "geometric") fixes
  // its rule from the column here and classes it in blocks of rows below,
  // spread over the workers; the others class the whole column at once.
  std::vector<std::unique_ptr<discretize::PositionRule>> rule(n_vars);
  std::vector<std::exception_ptr> failed(n_vars);
  parallel::parallelFor(n_vars, threads, [&](std::size_t j) {
    try {
      const bool have_target = j == 0 && !series;
      if (!have_target && discretize::byPosition(settings[j].method)) {
        rule[j] = std::make_unique<discretize::PositionRule>(
            values[j], length[j], settings[j].method, settings[j].n, true);
        return;
      }
      discretize::Classes classes =
          have_target ? std::move(target_classes) : toClasses(values[j], length[j], settings[j]);
      const std::size_t from = j == 0 ? skip : 0;
      std::uint32_t* dst = codes.data() + j * steps;
      std::uint32_t low = std::numeric_limits<std::uint32_t>::max(), top = 0;
      for (std::size_t r = 0; r < steps; ++r) {
        const auto c = static_cast<std::uint32_t>(classes[from + r]);
        dst[r] = c;
        low = std::min(low, c);
        top = std::max(top, c);
      }
      view.lows[j] = steps ? low : 0;
      view.tops[j] = top;
    } catch (const parallel::Interrupted&) {
      throw;
    } catch (...) {
      failed[j] = std::current_exception();
    }
  });
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
  std::vector<std::size_t> by_rule;
  for (std::size_t j = 0; j < n_vars; ++j)
    if (rule[j]) by_rule.push_back(j);
  if (!by_rule.empty()) {
    const std::size_t blocks = parallel::blockCount(steps, parallel::effectiveThreads(threads));
    std::vector<std::uint64_t> lows(by_rule.size() * blocks), tops(lows.size());
    parallel::parallelFor(lows.size(), threads, [&](std::size_t item) {
      const std::size_t j = by_rule[item / blocks], b = item % blocks;
      const std::size_t begin = parallel::blockBegin(steps, blocks, b),
                        end = parallel::blockBegin(steps, blocks, b + 1);
      const auto range = rule[j]->classify(values[j] + (j == 0 ? skip : 0) + begin, end - begin,
                                           codes.data() + j * steps + begin);
      lows[item] = range.low;
      tops[item] = range.high;
    });
    for (std::size_t i = 0; i < by_rule.size(); ++i) {
      const std::size_t j = by_rule[i];
      view.lows[j] = static_cast<std::uint32_t>(
          *std::min_element(lows.begin() + i * blocks, lows.begin() + (i + 1) * blocks));
      view.tops[j] = *std::max_element(tops.begin() + i * blocks, tops.begin() + (i + 1) * blocks);
    }
  }
  return surd(view, max_order, threads, base, normalize);
}

}  // namespace surd
}  // namespace lumora
