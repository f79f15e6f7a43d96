#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "parallel.h"

namespace lumora {
namespace convert {

namespace {

// One codebook over all non-missing values: sorted ascending, the i-th
// distinct value gets code i + 1.
template <typename T>
std::unordered_map<T, std::uint64_t> make_codebook(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::unordered_map<T, std::uint64_t> book;
  book.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) book.emplace(values[i], i + 1);
  return book;
}

// Reads cell i of an R vector as an optional value of the codebook type.
// -0 and +0 are one value, so the sign of zero is dropped before hashing.
struct RealCell {
  using value_type = double;
  const double* p;
  bool missing(R_xlen_t i) const { return std::isnan(p[i]); }
  double value(R_xlen_t i) const { return p[i] + 0.0; }
};

struct IntCell {
  using value_type = int;
  const int* p;
  bool missing(R_xlen_t i) const { return p[i] == NA_INTEGER; }
  int value(R_xlen_t i) const { return p[i]; }
};

// Byte strings as R stores them; std::string compares bytes as unsigned, so
// "B" < "a" and a proper prefix sorts first.
struct StrCell {
  using value_type = std::string;
  SEXP x;
  R_xlen_t offset = 0;
  bool missing(R_xlen_t i) const { return STRING_ELT(x, offset + i) == NA_STRING; }
  std::string value(R_xlen_t i) const {
    SEXP s = STRING_ELT(x, offset + i);
    return std::string(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
  }
};

// Whole numbers as 64-bit integers: an integer cell, or a double that is a
// whole number of magnitude below 2^53 (infinities and fractions are not).
bool whole_value(const IntCell& cell, R_xlen_t i, std::int64_t& out) {
  out = cell.p[i];
  return true;
}
bool whole_value(const RealCell& cell, R_xlen_t i, std::int64_t& out) {
  const double v = cell.p[i];
  if (!(std::fabs(v) < 9007199254740992.0) || v != std::trunc(v)) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}
bool whole_value(const StrCell&, R_xlen_t, std::int64_t&) {
  return false;
}

// Codes whole numbers whose range is at most linear in n without sorting:
// a presence table over the range gives each value its rank. Returns false,
// having written nothing, when a value is not whole or the range is wide.
template <typename Cell, typename Code>
bool code_whole_cells(const Cell& cell, R_xlen_t n, Code* out) {
  std::int64_t lo = 0, hi = 0, v = 0;
  bool any = false;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (cell.missing(i)) continue;
    if (!whole_value(cell, i, v)) return false;
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  if (span > 4 * static_cast<std::uint64_t>(n) + 1024) return false;
  // code[v - lo + 1] is the code of v; code[0] = 0 serves missing cells.
  std::vector<std::uint64_t> code(static_cast<std::size_t>(span) + 2, 0);
  auto slot = [&](R_xlen_t i) -> std::size_t {
    if (cell.missing(i)) return 0;
    whole_value(cell, i, v);
    return static_cast<std::size_t>(static_cast<std::uint64_t>(v) -
                                    static_cast<std::uint64_t>(lo)) +
           1;
  };
  for (R_xlen_t i = 0; i < n; ++i) code[slot(i)] = 1;
  code[0] = 0;
  std::uint64_t next = 0;
  for (auto& c : code)
    if (c) c = ++next;
  for (R_xlen_t i = 0; i < n; ++i) out[i] = static_cast<Code>(code[slot(i)]);
  return true;
}

// Whether cell i holds a finite value that is not a whole number.
bool fraction_at(const RealCell& cell, R_xlen_t i) {
  const double v = cell.p[i];
  return std::isfinite(v) && v != std::trunc(v);
}
bool fraction_at(const IntCell&, R_xlen_t) {
  return false;
}
bool fraction_at(const StrCell&, R_xlen_t) {
  return false;
}

// Codes the n cells of `cell` in storage order into out[0 .. n - 1]
// (64-bit codes, or 32-bit ones where fewer than 2^32 cells are coded).
// Returns whether the cells look like measurements rather than classes
// (looks_measured): only doubles with a fraction among them can, and they
// take the codebook's way, which counts the distinct values anyway.
template <typename Cell, typename Code>
bool code_cells(const Cell& cell, R_xlen_t n, Code* out) {
  if (code_whole_cells(cell, n, out)) return false;
  using T = typename Cell::value_type;
  std::vector<T> values;
  values.reserve(static_cast<std::size_t>(n));
  bool fraction = false;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (cell.missing(i)) continue;
    values.push_back(cell.value(i));
    fraction = fraction || fraction_at(cell, i);
  }
  const std::size_t present = values.size();
  const auto book = make_codebook(std::move(values));
  for (R_xlen_t i = 0; i < n; ++i)
    out[i] = cell.missing(i) ? 0 : static_cast<Code>(book.at(cell.value(i)));
  return looks_measured(present, book.size(), fraction);
}

// Codes the n elements of x from element `start` on into out[0 .. n - 1],
// by the storage type `type` of x; returns false for a type that is not
// integer, double or character. Numeric vectors are read through the
// pointers given (taken on the calling thread), so that workers need not
// call into R; character vectors are read through R.
template <typename Code>
bool code_elements(SEXP x, int type, const double* real, const int* integer, R_xlen_t start,
                   R_xlen_t n, Code* out, bool* measured = nullptr) {
  bool m = false;
  switch (type) {
    case REALSXP:
      m = code_cells(RealCell{real + start}, n, out);
      break;
    case INTSXP:
      m = code_cells(IntCell{integer + start}, n, out);
      break;
    case STRSXP:
      m = code_cells(StrCell{x, start}, n, out);
      break;
    default:
      return false;
  }
  if (measured) *measured = m;
  return true;
}

// Smallest and largest of n > 0 ints (NA, the smallest int, included).
void intRange(const int* v, std::size_t n, int& lo, int& hi) {
  int a = v[0], b = v[0];
  std::size_t i = 1;
  for (; i < n; ++i) {
    a = std::min(a, v[i]);
    b = std::max(b, v[i]);
  }
  lo = a;
  hi = b;
}

// Widest range (largest minus smallest value) of an integer column that is
// read in place: the dense counts then stay small even when the values
// leave gaps.
constexpr std::uint64_t kInPlaceSpan = 1024;

// The ranks of a factor's labels in byte order, the order in which strings
// are coded: rank[code] for the codes 1 .. L, equal labels sharing a rank,
// 0 for an NA level.
std::vector<int> labelRanks(SEXP levels) {
  const R_xlen_t n = Rf_xlength(levels);
  std::vector<std::string> label(static_cast<std::size_t>(n));
  std::vector<std::size_t> order;
  for (R_xlen_t j = 0; j < n; ++j) {
    SEXP s = STRING_ELT(levels, j);
    if (s == NA_STRING) continue;
    label[j].assign(CHAR(s), static_cast<std::size_t>(LENGTH(s)));
    order.push_back(static_cast<std::size_t>(j));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return label[a] < label[b]; });
  std::vector<int> rank(static_cast<std::size_t>(n) + 1, 0);
  int r = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || label[order[k]] != label[order[k - 1]]) ++r;
    rank[order[k] + 1] = r;
  }
  return rank;
}

// One column: of a matrix (x from element `start`) or a vector of a list of
// columns (x itself, from 0). Read as a data frame's column (`frame`), a
// logical vector gives the integers 0, 1 and NA, and a factor the ranks of
// its labels, so that it is coded as its labels would be: where the ranks
// differ from the codes, they are written once into `own`. Built on the
// calling thread, which alone may call into R; workers use the pointers,
// so a column is moved, never copied.
struct Column {
  SEXP x = R_NilValue;
  int type = NILSXP;
  const double* real = nullptr;
  const int* integer = nullptr;
  R_xlen_t start = 0;
  std::vector<int> own;
  // A factor not yet relabelled: to[code] is the rank of the code's label,
  // NA for an NA level. Its codes equal those ranks where they are valid.
  std::vector<int> to;
  Column() = default;
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  Column(Column&&) = default;
  Column& operator=(Column&&) = default;
  Column(SEXP v, R_xlen_t from, bool frame) : x(v), type(TYPEOF(v)), start(from) {
    if (frame && type == LGLSXP) {
      type = INTSXP;
      integer = LOGICAL(v);
    } else if (type == INTSXP) {
      integer = INTEGER(v);
    } else if (type == REALSXP) {
      real = REAL(v);
    }
    if (!(frame && type == INTSXP && Rf_isFactor(v))) return;
    const auto rank = labelRanks(Rf_getAttrib(v, R_LevelsSymbol));
    to.assign(rank.size(), NA_INTEGER);
    bool same = true;
    for (std::size_t c = 1; c < rank.size(); ++c) {
      if (rank[c] > 0) to[c] = rank[c];
      same = same && rank[c] == static_cast<int>(c);
    }
    if (!same) relabel();
  }
  // Whether values in lo .. hi can be read as they are: any integers, or a
  // factor's codes when all are valid (no NA, none outside the levels).
  bool plain(int lo, int hi) const {
    return to.empty() || (lo >= 1 && static_cast<std::size_t>(hi) < to.size());
  }
  // A factor's codes replaced by the ranks of their labels; a code outside
  // the levels, or of an NA level, is missing, as R reads it.
  void relabel() {
    if (to.empty()) return;
    const auto top = static_cast<unsigned>(to.size() - 1);
    own.assign(integer, integer + Rf_xlength(x));
    // Codes 1 .. top pass the test; 0, negative codes and NA do not.
    for (auto& c : own) c = static_cast<unsigned>(c) - 1u < top ? to[c] : NA_INTEGER;
    integer = own.data();
    to.clear();
  }
};

// Codes n elements of a column into out[0 .. n - 1], setting `measured`
// when given; false for a type that is not integer, double or character.
template <typename Code>
bool code_column(const Column& col, R_xlen_t n, Code* out, bool* measured = nullptr) {
  return code_elements(col.x, col.type, col.real, col.integer, col.start, n, out, measured);
}

// code_elements over the whole of x.
bool code_elements(SEXP x, R_xlen_t n, std::uint64_t* out) {
  return code_column(Column(x, 0, false), n, out);
}

}  // namespace

std::size_t pat_columns(SEXP x, bool allow_list) {
  if (allow_list && TYPEOF(x) == VECSXP) {
    const R_xlen_t ncol = Rf_xlength(x);
    for (R_xlen_t j = 0; j < ncol; ++j) {
      SEXP col = VECTOR_ELT(x, j);
      const int type = TYPEOF(col);
      if ((type != REALSXP && type != INTSXP && type != STRSXP && type != LGLSXP) ||
          Rf_xlength(col) != Rf_xlength(VECTOR_ELT(x, 0)))
        Rcpp::stop("Columns must be Integer, Numeric, Character or Logical vectors of one length.");
    }
    return static_cast<std::size_t>(ncol);
  }
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_isNull(dim) || Rf_length(dim) != 2) Rcpp::stop("Input must be a matrix.");
  const int type = TYPEOF(x);
  if (type != REALSXP && type != INTSXP && type != STRSXP)
    Rcpp::stop("Matrix must be Integer, Numeric, or Character.");
  return static_cast<std::size_t>(INTEGER(dim)[1]);
}

ColumnCodes pat_r2view(SEXP x, const IndexList& cols, std::uint64_t threads) {
  const std::size_t ncol = pat_columns(x, true);
  std::vector<std::size_t> used;
  {
    std::vector<bool> seen(ncol, false);
    for (const auto c : cols) {
      if (c >= ncol || seen[c]) continue;
      seen[c] = true;
      used.push_back(c);
    }
  }
  // Where each column used is read: types and data pointers are taken here,
  // as workers must not call into R.
  std::vector<Column> src(ncol);
  std::size_t nrow = 0;
  if (TYPEOF(x) == VECSXP) {
    nrow = ncol == 0 ? 0 : static_cast<std::size_t>(Rf_xlength(VECTOR_ELT(x, 0)));
    for (const auto c : used) src[c] = Column(VECTOR_ELT(x, static_cast<R_xlen_t>(c)), 0, true);
  } else {
    nrow = static_cast<std::size_t>(INTEGER(Rf_getAttrib(x, R_DimSymbol))[0]);
    for (const auto c : used) src[c] = Column(x, static_cast<R_xlen_t>(c * nrow), false);
  }
  ColumnCodes out;
  out.view.rows = nrow;
  out.view.cols.assign(ncol, nullptr);
  out.view.tops.assign(ncol, 0);
  out.view.shifts.assign(ncol, 0);
  out.view.lows.assign(ncol, 0);
  out.measured.assign(ncol, 0);
  // An integer column without missing values whose values lie in a small
  // range is read in place, as the codes value - min + 1: these rank the
  // values as the codebook does (with the gaps left empty), so rows compare
  // and counts come out in the same order, and no code is written.
  std::vector<char> in_place(used.size(), 0);
  if (nrow > 0) {
    parallel::parallelFor(used.size(), threads, [&](std::size_t k) {
      const std::size_t c = used[k];
      if (!src[c].integer) return;
      const int* v = src[c].integer + src[c].start;
      int lo = 0, hi = 0;
      intRange(v, nrow, lo, hi);
      // NA is the smallest int, so the minimum shows whether one is there.
      const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo);
      if (lo == NA_INTEGER || span >= kInPlaceSpan || !src[c].plain(lo, hi)) return;
      in_place[k] = 1;
      out.view.cols[c] = reinterpret_cast<const std::uint32_t*>(v);
      out.view.shifts[c] = std::uint32_t{1} - static_cast<std::uint32_t>(lo);
      out.view.lows[c] = 1;
      out.view.tops[c] = span + 1;
    });
  }
  // Factor codes made for a column that the view reads in place stay with
  // the view (a moved vector keeps its data).
  for (std::size_t k = 0; k < used.size(); ++k)
    if (in_place[k] && !src[used[k]].own.empty()) out.kept.push_back(std::move(src[used[k]].own));
  // Every other column asked for is coded once, into its own slot of the
  // buffer (a factor's after its codes are relabelled): strings on the
  // calling thread, which alone may read them through R, numbers on the
  // workers.
  std::vector<std::size_t> coded, strings;
  for (std::size_t k = 0; k < used.size(); ++k) {
    if (in_place[k]) continue;
    src[used[k]].relabel();
    (src[used[k]].type == STRSXP ? strings : coded).push_back(used[k]);
  }
  coded.insert(coded.end(), strings.begin(), strings.end());
  const std::size_t numbers = coded.size() - strings.size();
  // Left uninitialised: every code is written once below.
  out.codes.assign(nrow * coded.size() + 1, 0);
  for (std::size_t k = 0; k < coded.size(); ++k)
    out.view.cols[coded[k]] = out.codes.data() + k * nrow;
  auto codeColumn = [&](std::size_t k) {
    const std::size_t c = coded[k];
    const Column& col = src[c];
    std::uint32_t* dst = out.codes.data() + k * nrow;
    bool measured = false;
    code_column(col, static_cast<R_xlen_t>(nrow), dst, &measured);
    out.measured[c] = measured;
    std::uint32_t top = 0, low = UINT32_MAX;
    for (std::size_t i = 0; i < nrow; ++i) {
      top = std::max(top, dst[i]);
      low = std::min(low, dst[i]);
    }
    out.view.tops[c] = top;
    out.view.lows[c] = nrow == 0 ? 0 : low;
  };
  parallel::parallelFor(numbers, threads, codeColumn);
  for (std::size_t k = numbers; k < coded.size(); ++k) codeColumn(k);
  return out;
}

namespace {

// Codes n elements of a column, one codebook.
std::vector<std::uint64_t> columnCodes(Column& col, R_xlen_t n, bool* measured = nullptr) {
  col.relabel();
  std::vector<std::uint64_t> out(static_cast<std::size_t>(n));
  if (!code_column(col, n, out.data(), measured))
    Rcpp::stop("Input must be Integer, Numeric, or Character vector.");
  return out;
}

// The codes of a column handed to `tally` one by one in element order.
void tallyColumn(Column& col, R_xlen_t n, infotheo::CodeTally& tally, bool* measured = nullptr) {
  if (col.integer && n > 0) {
    // Integers without missing values in a range the codebook would take
    // without sorting: the codes value - min + 1 go to the tally straight
    // away. They rank the values as the codebook's codes do, so the tally
    // sees the same values first in the same order and counts the same.
    const int* v = col.integer + col.start;
    int lo = 0, hi = 0;
    intRange(v, static_cast<std::size_t>(n), lo, hi);
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo);
    if (lo != NA_INTEGER && span <= 4 * static_cast<std::uint64_t>(n) + 1024 && col.plain(lo, hi)) {
      // Counted in one tight pass (in four interleaved arrays for a small
      // range, so that repeats of a value do not wait on each other), then
      // handed to the tally value by value in the order of their first
      // appearance, found from the front: the same counts in the same
      // order as adding the codes one at a time.
      const std::size_t size = static_cast<std::size_t>(span) + 1;
      const std::size_t ways = size <= 4096 ? 4 : 1;
      std::vector<std::uint64_t> count(size * ways, 0);
      const std::uint32_t base = static_cast<std::uint32_t>(lo);
      auto at = [&](R_xlen_t i) {
        return static_cast<std::size_t>(static_cast<std::uint32_t>(v[i]) - base);
      };
      R_xlen_t i = 0;
      if (ways == 4) {
        for (; i + 4 <= n; i += 4) {
          ++count[at(i)];
          ++count[size + at(i + 1)];
          ++count[2 * size + at(i + 2)];
          ++count[3 * size + at(i + 3)];
        }
        for (std::size_t c = 0; c < size; ++c)
          count[c] += count[size + c] + count[2 * size + c] + count[3 * size + c];
      }
      for (; i < n; ++i) ++count[at(i)];
      std::size_t distinct = 0;
      for (std::size_t c = 0; c < size; ++c) distinct += count[c] != 0;
      for (i = 0; distinct > 0; ++i) {
        auto& k = count[at(i)];
        if (k == 0) continue;
        tally.add(at(i) + 1, k);
        k = 0;
        --distinct;
      }
      return;
    }
  }
  for (const auto code : columnCodes(col, n, measured)) tally.add(code);
}

// Column `col` (0-based) of a matrix, of a list of columns (read as a data
// frame's) or of a plain vector (its one column), and its length.
Column columnOf(SEXP data, std::size_t col, R_xlen_t& n) {
  if (TYPEOF(data) == VECSXP) {
    SEXP v = VECTOR_ELT(data, static_cast<R_xlen_t>(col));
    n = Rf_xlength(v);
    return Column(v, 0, true);
  }
  n = Rf_isMatrix(data) ? Rf_nrows(data) : Rf_xlength(data);
  return Column(data, static_cast<R_xlen_t>(col) * n, false);
}

}  // namespace

void vec_r2tally(SEXP x, infotheo::CodeTally& tally) {
  Column c(x, 0, false);
  tallyColumn(c, Rf_xlength(x), tally);
}

bool col_r2tally(SEXP data, std::size_t col, infotheo::CodeTally& tally) {
  R_xlen_t n = 0;
  Column c = columnOf(data, col, n);
  bool measured = false;
  tallyColumn(c, n, tally, &measured);
  return measured;
}

std::vector<std::uint64_t> col_r2std(SEXP data, std::size_t col, bool& measured) {
  R_xlen_t n = 0;
  Column c = columnOf(data, col, n);
  return columnCodes(c, n, &measured);
}

bool looks_measured(std::size_t present, std::size_t distinct, bool fraction) {
  return present >= 10 && fraction &&
         static_cast<double>(distinct) >= 0.9 * static_cast<double>(present);
}

CodeMatrix pat_r2std(SEXP x, bool byrow) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_isNull(dim) || Rf_length(dim) != 2) Rcpp::stop("Input must be a matrix.");
  const int type = TYPEOF(x);
  if (type != REALSXP && type != INTSXP && type != STRSXP)
    Rcpp::stop("Matrix must be Integer, Numeric, or Character.");
  const Rcpp::IntegerVector d(dim);
  const std::size_t nrow = static_cast<std::size_t>(d[0]);
  const std::size_t ncol = static_cast<std::size_t>(d[1]);
  const std::size_t nout = byrow ? nrow : ncol;
  // One codebook over all cells, coded in storage order (down each column).
  std::vector<std::uint64_t> codes(nrow * ncol);
  code_elements(x, static_cast<R_xlen_t>(nrow * ncol), codes.data());
  CodeMatrix out(nout);
  if (!byrow) {
    for (std::size_t j = 0; j < ncol; ++j)
      out[j].assign(codes.begin() + j * nrow, codes.begin() + (j + 1) * nrow);
  } else {
    for (std::size_t i = 0; i < nrow; ++i) {
      out[i].resize(ncol);
      for (std::size_t j = 0; j < ncol; ++j) out[i][j] = codes[j * nrow + i];
    }
  }
  return out;
}

std::vector<std::uint64_t> vec_r2std(SEXP x) {
  Column c(x, 0, false);
  return columnCodes(c, Rf_xlength(x));
}

RealMatrix mat_r2std(const Rcpp::NumericMatrix& mat, bool byrow) {
  const std::size_t nrow = static_cast<std::size_t>(mat.nrow());
  const std::size_t ncol = static_cast<std::size_t>(mat.ncol());
  if (nrow == 0 || ncol == 0) Rcpp::stop("Input matrix must have positive dimensions.");
  const double* p = mat.begin();
  RealMatrix out;
  if (byrow) {
    out.reserve(nrow);
    for (std::size_t r = 0; r < nrow; ++r) {
      std::vector<double> row;
      row.reserve(ncol);
      for (std::size_t c = 0; c < ncol; ++c) row.push_back(p[c * nrow + r]);
      out.push_back(std::move(row));
    }
  } else {
    out.reserve(ncol);
    parallel::InterruptPoller poll;
    for (std::size_t c = 0; c < ncol; ++c) {
      poll();
      out.emplace_back(p + c * nrow, p + (c + 1) * nrow);
    }
  }
  return out;
}

Rcpp::NumericMatrix mat_std2r(const RealMatrix& mat, bool byrow) {
  if (mat.empty()) Rcpp::stop("Input matrix container is empty.");
  const std::size_t len = mat.front().size();
  if (len == 0) Rcpp::stop("Matrix rows/columns must contain elements.");
  for (const auto& v : mat)
    if (v.size() != len) Rcpp::stop("All rows/columns must have the same length.");
  const std::size_t nvec = mat.size();
  const int nrow = static_cast<int>(byrow ? nvec : len);
  const int ncol = static_cast<int>(byrow ? len : nvec);
  Rcpp::NumericMatrix out(nrow, ncol);
  double* p = out.begin();
  for (std::size_t i = 0; i < nvec; ++i)
    for (std::size_t j = 0; j < len; ++j) {
      if (byrow)
        p[j * nvec + i] = mat[i][j];
      else
        p[i * len + j] = mat[i][j];
    }
  return out;
}

NeighborList nb2std(const Rcpp::List& nb) {
  const R_xlen_t n = nb.size();
  if (n < 2)
    Rcpp::stop("The nb object must contain at least two spatial units (got %d)",
               static_cast<int>(n));
  NeighborList out(static_cast<std::size_t>(n));
  for (R_xlen_t u = 0; u < n; ++u) {
    const Rcpp::IntegerVector v(static_cast<SEXP>(nb[u]));
    // spdep marks a unit without neighbours by the single number 0.
    if (v.size() == 1 && v[0] == 0) continue;
    auto& entry = out[static_cast<std::size_t>(u)];
    entry.reserve(static_cast<std::size_t>(v.size()));
    for (R_xlen_t i = 0; i < v.size(); ++i) {
      const int w = v[i];
      if (w == NA_INTEGER || w < 1 || w > n)
        Rcpp::stop("Neighbour %d of spatial unit %d is out of bounds [1, %d]", w,
                   static_cast<int>(u + 1), static_cast<int>(n));
      entry.push_back(static_cast<std::uint64_t>(w - 1));
    }
  }
  return out;
}

Rcpp::List std2nb(const NeighborList& nb) {
  // R's own allocation and element setter: no zero fill, no protection
  // bookkeeping per element (the list protects what it holds).
  Rcpp::List out(nb.size());
  for (std::size_t u = 0; u < nb.size(); ++u) {
    SEXP v = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(nb[u].size()));
    SET_VECTOR_ELT(out, static_cast<R_xlen_t>(u), v);
    int* p = INTEGER(v);
    for (std::size_t i = 0; i < nb[u].size(); ++i) p[i] = static_cast<int>(nb[u][i] + 1);
  }
  return out;
}

IndexList index_r2std(const Rcpp::IntegerVector& idx, std::uint64_t count, const char* role) {
  IndexList out;
  out.reserve(static_cast<std::size_t>(idx.size()));
  for (R_xlen_t i = 0; i < idx.size(); ++i) {
    // Read as unsigned: a negative or NA index lands far above any bound.
    const auto v = static_cast<std::uint64_t>(static_cast<std::int64_t>(idx[i]));
    if (v == 0 || v > count)
      Rcpp::stop("%s index %d out of bounds [1, %d]", role, idx[i], static_cast<int>(count));
    out.push_back(v - 1);
  }
  return out;
}

IndexList subset_r2std(const Rcpp::IntegerVector& idx, std::uint64_t n, const char* role) {
  IndexList out;
  out.reserve(static_cast<std::size_t>(idx.size()));
  for (R_xlen_t i = 0; i < idx.size(); ++i) {
    const int v = idx[i];
    if (v < 1 || static_cast<std::uint64_t>(v) > n)
      Rcpp::stop("%s contains out-of-bounds index at position %d (value: %d)", role,
                 static_cast<int>(i + 1), v);
    out.push_back(static_cast<std::uint64_t>(v - 1));
  }
  return out;
}

}  // namespace convert
}  // namespace lumora
