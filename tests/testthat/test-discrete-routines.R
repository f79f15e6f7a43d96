# Routine-level tests of the discrete measures: exact messages, the index
# convention, the pattern coding and the edge cases of the plug-in rules.

h <- function(p) -sum(p * log(p))   # plug-in entropy of probabilities, nats

test_that("RcppDiscEntropy follows the plug-in and base rules", {
  cases <- list(
    list(x = c(1, 1, 2, 2), base = 2, na_rm = FALSE, want = 1),
    list(x = c(1, 1, 2, 2), base = -2, na_rm = FALSE, want = 1),
    list(x = c(1, 1, 1), base = 1, na_rm = FALSE, want = 0),     # zero skips the base rule
    list(x = c(1, 1, 1), base = 0, na_rm = FALSE, want = 0),
    list(x = c("a", NA, "a"), base = exp(1), na_rm = TRUE, want = 0),
    list(x = c("a", NA, "a"), base = exp(1), na_rm = FALSE, want = h(c(2, 1) / 3)),
    list(x = c(NA_real_, NA), base = 2, na_rm = FALSE, want = 0),
    list(x = c(NA_real_, NA), base = 2, na_rm = TRUE, want = NaN),
    list(x = c(NA, 1, 1, 2), base = exp(1), na_rm = TRUE, want = h(c(2, 1) / 3)),
    list(x = numeric(0), base = 2, na_rm = FALSE, want = NaN),
    list(x = matrix(c(1L, 2L, 2L, 2L), 2), base = exp(1), na_rm = FALSE, want = h(c(1, 3) / 4)),
    list(x = c(NaN, NA, Inf, -Inf), base = exp(1), na_rm = FALSE, want = h(c(2, 1, 1) / 4)),
    list(x = c(0, -0), base = 2, na_rm = FALSE, want = 0)          # -0 and +0 are one value
  )
  for (cs in cases) {
    expect_equal(lumora:::RcppDiscEntropy(cs$x, cs$base, cs$na_rm), cs$want, info = deparse(cs))
  }
  expect_error(lumora:::RcppDiscEntropy(c(1, 2), 1, FALSE),
               "Log base must be positive and not equal to 1.", fixed = TRUE)
  expect_error(lumora:::RcppDiscEntropy(c(1, 2), 1 + 1e-13, FALSE),
               "Log base must be positive and not equal to 1.", fixed = TRUE)
  expect_error(lumora:::RcppDiscEntropy(c(TRUE, FALSE), 2, FALSE),
               "Input must be Integer, Numeric, or Character vector.", fixed = TRUE)
  expect_error(lumora:::RcppDiscEntropy(c(1, 2), c(2, 3), FALSE),
               "Expecting a single value: [extent=2].", fixed = TRUE)
})

test_that("pattern coding rejects what it cannot code", {
  expect_error(lumora:::RcppDiscJE(1:3, 1L, 2, FALSE), "Input must be a matrix.", fixed = TRUE)
  expect_error(lumora:::RcppDiscJE(matrix(TRUE, 2, 2), 1L, 2, FALSE),
               "Matrix must be Integer, Numeric, or Character.", fixed = TRUE)
  # the data are converted before any index is examined
  expect_error(lumora:::RcppDiscCE(matrix(TRUE, 2, 2), 9L, 9L, 2, FALSE),
               "Matrix must be Integer, Numeric, or Character.", fixed = TRUE)
  # a matrix whose cells are all missing is one symbol, or nothing with na_rm
  m <- matrix(NA_real_, 3, 2)
  expect_equal(lumora:::RcppDiscJE(m, 1:2, 2, FALSE), 0)
  expect_true(is.nan(lumora:::RcppDiscJE(m, 1:2, 2, TRUE)))
})

test_that("one codebook spans all columns; strings sort by bytes", {
  # integer columns (5, 3, NA) and (3, 7, 5): equal joint entropy for equal partitions
  m <- cbind(c(5L, 3L, NA), c(3L, 7L, 5L))
  expect_equal(lumora:::RcppDiscJE(m, 1:2, exp(1), FALSE), log(3))
  expect_equal(lumora:::RcppDiscJE(m, 1:2, exp(1), TRUE), log(2))
  chr <- matrix(c("b", "B", "a", "a"), 2)
  expect_equal(lumora:::RcppDiscJE(chr, 1:2, 2, FALSE), 1)
})

test_that("index arguments follow the 1-based convention with exact messages", {
  m <- matrix(c(1, 2, 1, 2, 1, 1), 2)   # 3 columns
  cases <- list(
    list(call = quote(lumora:::RcppDiscJE(m, c(1L, 0L), 2, FALSE)),
         msg = "Column index 0 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscJE(m, 4L, 2, FALSE)),
         msg = "Column index 4 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscJE(m, -2L, 2, FALSE)),
         msg = "Column index -2 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscJE(m, NA_integer_, 2, FALSE)),
         msg = "Column index -2147483648 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscCE(m, 1L, 0L, 2, FALSE)),
         msg = "Conds index 0 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscCE(m, 7L, 0L, 2, FALSE)),
         msg = "Target index 7 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscMI(m, 1L, 4L, 2, FALSE, FALSE)),
         msg = "Interact index 4 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscMI(m, 1L, integer(0), 2, FALSE, FALSE)),
         msg = "interact cannot be empty"),
    list(call = quote(lumora:::RcppDiscMI(m, 4L, integer(0), 2, FALSE, FALSE)),
         msg = "Target index 4 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscCMI(m, 1L, 2L, 4L, 2, FALSE, FALSE)),
         msg = "Conds index 4 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscCMI(m, 1L, 4L, 0L, 2, FALSE, FALSE)),
         msg = "Interact index 4 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscCE(m, 1L, integer(0), 2, FALSE)),
         msg = "conds cannot be empty"),
    list(call = quote(lumora:::RcppDiscCMI(m, 1L, 2L, integer(0), 2, FALSE, FALSE)),
         msg = "interact / conds cannot be empty"),
    list(call = quote(lumora:::RcppDiscTE(m, 1L, 0L, 1L, 1L, 2, FALSE, FALSE, FALSE)),
         msg = "Interact index 0 out of bounds [1, 3]"),
    list(call = quote(lumora:::RcppDiscTE(m, 1L, 1L, c(1L, 2L), 1L, 2, FALSE, FALSE, FALSE)),
         msg = "Expecting a single value: [extent=2].")
  )
  for (cs in cases) expect_error(eval(cs$call), cs$msg, fixed = TRUE, info = deparse(cs$call))
  # the last column is a valid index
  expect_equal(lumora:::RcppDiscJE(m, 3L, 2, FALSE), 0)
  # the error is an R condition of C++ classes
  cnd <- tryCatch(lumora:::RcppDiscJE(m, 0L, 2, FALSE), error = identity)
  expect_true(all(c("C++Error", "error", "condition") %in% class(cnd)))
})

test_that("empty target lists give NaN instead of an error", {
  m <- matrix(c(1, 2, 1, 2), 2)
  expect_true(is.nan(lumora:::RcppDiscCE(m, integer(0), integer(0), 2, FALSE)))
  expect_true(is.nan(lumora:::RcppDiscMI(m, integer(0), integer(0), 2, FALSE, FALSE)))
  expect_true(is.nan(lumora:::RcppDiscCMI(m, integer(0), integer(0), integer(0), 2, FALSE, FALSE)))
  expect_true(is.nan(lumora:::RcppDiscJE(m, integer(0), 2, FALSE)))
  expect_true(is.nan(lumora:::RcppDiscJE(matrix(1, 1, 0), integer(0), 2, FALSE)))
})

test_that("joint, conditional and mutual measures match table()-based plug-in values", {
  set.seed(11)
  n <- 400
  x <- sample(1:3, n, TRUE)
  y <- (x + sample(0:1, n, TRUE)) %% 3
  z <- sample(c("a", "b"), n, TRUE)
  w <- ifelse(runif(n) < 0.1, NA, sample(1:2, n, TRUE))
  H <- function(...) {
    t <- table(do.call(paste, list(...)))
    h(as.vector(t) / sum(t))
  }
  m <- cbind(x, y, as.integer(factor(z)), w)
  b <- 2
  expect_equal(lumora:::RcppDiscJE(m, c(1L, 2L, 2L), b, FALSE), H(x, y) / log(b))
  expect_equal(lumora:::RcppDiscJE(m, 2:1, -b, FALSE), H(x, y) / log(b))
  expect_equal(lumora:::RcppDiscCE(m, 2L, 1L, b, FALSE), (H(x, y) - H(x)) / log(b))
  mi <- H(x) + H(y) - H(x, y)
  expect_equal(lumora:::RcppDiscMI(m, 2L, 1L, b, FALSE, FALSE), mi / log(b))
  expect_equal(lumora:::RcppDiscMI(m, 2L, 1L, b, FALSE, TRUE), mi / H(x, y))
  cmi <- H(x, z) + H(y, z) - H(z) - H(x, y, z)
  expect_equal(lumora:::RcppDiscCMI(m, 1L, 2L, 3L, b, FALSE, FALSE), cmi / log(b))
  expect_equal(lumora:::RcppDiscCMI(m, 1L, 2L, 3L, b, FALSE, TRUE), cmi / (H(x, y, z) - H(z)))
  # na_rm drops incomplete rows per entropy; NA is a symbol otherwise
  ok <- !is.na(w)
  expect_equal(lumora:::RcppDiscJE(m, c(1L, 4L), exp(1), TRUE), H(x[ok], w[ok]))
  expect_equal(lumora:::RcppDiscJE(m, c(1L, 4L), exp(1), FALSE), H(x, w))
  expect_equal(lumora:::RcppDiscJE(m, 1L, exp(1), TRUE), H(x))
  expect_equal(lumora:::RcppDiscMI(m, 1L, 4L, exp(1), TRUE, FALSE),
               H(x) + H(w[ok]) - H(x[ok], w[ok]))
})

test_that("special cases of MI and CMI", {
  x <- c(1, 2, 2, 3, 1, 3)
  m <- cbind(x, x, 5, 5)
  expect_equal(lumora:::RcppDiscMI(m, 1L, 2L, 2, FALSE, TRUE), 1)
  expect_equal(lumora:::RcppDiscMI(m, 3L, 4L, 2, FALSE, TRUE), 0)
  expect_equal(lumora:::RcppDiscMI(m, 3L, 4L, 2, FALSE, FALSE), 0)
  expect_equal(lumora:::RcppDiscCMI(m, 1L, 3L, 1L, 2, FALSE, FALSE), 0)
  # deterministic relation: the normaliser is 0 and the value stays unnormalised
  expect_equal(lumora:::RcppDiscCMI(m, 1L, 2L, 1L, 2, FALSE, TRUE), 0)
})

test_that("RcppDiscTE aligns lags as documented", {
  set.seed(3)
  n <- 300
  x <- sample(1:3, n, TRUE)
  y <- c(2, head(x, -1))               # y(t) = x(t - 1)
  m <- cbind(y, x)
  # TE(x -> y) = H(y_t | y_{t-1}) on the aligned steps 2..n
  yt <- y[-1]
  yp <- y[-n]
  H <- function(...) {
    t <- table(do.call(paste, list(...)))
    h(as.vector(t) / sum(t))
  }
  hce <- H(yt, yp) - H(yp)
  te <- lumora:::RcppDiscTE(m, 1L, 2L, 1L, 1L, exp(1), FALSE, FALSE, FALSE)
  expect_equal(te, hce)
  expect_equal(lumora:::RcppDiscTE(m, 1L, 2L, -1L, -1L, -exp(1), FALSE, FALSE, FALSE), te)
  expect_equal(lumora:::RcppDiscTE(m, 1L, 2L, 1L, 1L, 2, FALSE, TRUE, FALSE), 1)
  # the same column as source and target transfers nothing
  expect_equal(lumora:::RcppDiscTE(m, 1L, 1L, 2L, 2L, 2, FALSE, FALSE, FALSE), 0)
  # a lag of 0 gives 0; too short a series gives NaN (length test first)
  expect_identical(lumora:::RcppDiscTE(m, 1L, 2L, 0L, 1L, 2, FALSE, FALSE, FALSE), 0)
  expect_true(is.nan(lumora:::RcppDiscTE(m[1, , drop = FALSE], 1L, 2L, 0L, 1L, 2, FALSE, FALSE,
                                          FALSE)))
  short <- m[1:3, ]
  expect_true(is.finite(lumora:::RcppDiscTE(short, 1L, 2L, 1L, 1L, 2, FALSE, FALSE, FALSE)))
  expect_true(is.nan(lumora:::RcppDiscTE(short, 1L, 2L, 2L, 1L, 2, FALSE, FALSE, FALSE)))
  expect_true(is.nan(lumora:::RcppDiscTE(m, integer(0), 2L, 1L, 1L, 2, FALSE, FALSE, FALSE)))
})

test_that("single_lag picks the copy at exactly the lag", {
  set.seed(5)
  n <- 400
  x <- sample(1:2, n, TRUE)
  y <- c(1, 1, 1, head(x, -3))          # y(t) = x(t - 3)
  m <- cbind(y, x)
  H <- function(...) {
    t <- table(do.call(paste, list(...)))
    h(as.vector(t) / sum(t))
  }
  s <- 4:n
  now <- y[s]
  yp <- y[s - 3]
  xp <- x[s - 3]
  want <- H(now, yp) + H(yp, xp) - H(yp) - H(now, yp, xp)
  expect_equal(lumora:::RcppDiscTE(m, 1L, 2L, 3L, 3L, exp(1), FALSE, FALSE, TRUE), want)
  x1 <- x[s - 1]; x2 <- x[s - 2]; y1 <- y[s - 1]; y2 <- y[s - 2]
  want_all <- H(now, y1, y2, yp) + H(y1, y2, yp, x1, x2, xp) - H(y1, y2, yp) -
    H(now, y1, y2, yp, x1, x2, xp)
  expect_equal(lumora:::RcppDiscTE(m, 1L, 2L, 3L, 3L, exp(1), FALSE, FALSE, FALSE), want_all)
})

test_that("whole numbers in a narrow range code as any other values do", {
  # Narrow whole numbers are coded through a table over their range (or,
  # for integers without NA, read in place as value - min + 1), other
  # values through a sorted codebook; all must give the same codes, so the
  # measures agree to the last bit with the same data moved off the
  # integers or spread far apart.
  set.seed(3)
  data <- list(
    with_na = matrix(sample(c(-3:5, NA), 3000, TRUE), ncol = 3),
    # negative values, gaps between values, a single value, values first
    # seen in descending order
    complete = cbind(sample(-3:5, 1000, TRUE), sample(c(-40L, 0L, 7L, 900L), 1000, TRUE),
                     rep(-2L, 1000), sort(sample(-3:5, 1000, TRUE), decreasing = TRUE)))
  for (m in data) {
    forms <- list(int = m, dbl = m + 0, frac = m + 0.5, wide = m * 1e7)
    for (na_rm in c(FALSE, TRUE)) {
      want <- lumora:::RcppDiscCMI(forms$frac, 1L, 2L, 3L, 2, na_rm, FALSE)
      want_te <- lumora:::RcppDiscTE(forms$frac, 1L, 2:3, 2L, 1L, 2, na_rm, FALSE, FALSE)
      for (f in forms) {
        expect_identical(lumora:::RcppDiscCMI(f, 1L, 2L, 3L, 2, na_rm, FALSE), want)
        expect_identical(lumora:::RcppDiscTE(f, 1L, 2:3, 2L, 1L, 2, na_rm, FALSE, FALSE),
                         want_te)
        for (j in seq_len(ncol(m))) {
          expect_identical(lumora:::RcppDiscEntropy(f[, j], 2, na_rm),
                           lumora:::RcppDiscEntropy(forms$frac[, j], 2, na_rm))
        }
      }
    }
  }
  # a missing value or a far value anywhere (first, in the middle, among
  # the last few) is seen by the range that decides the path
  base <- rep_len(1:4, 1003)
  for (at in c(1, 2, 5, 502, 1000, 1003)) for (odd in c(NA, 5000L)) {
    v <- base
    v[at] <- odd
    m <- cbind(v, rev(base))
    expect_identical(lumora:::RcppDiscJE(m, 1:2, 2, FALSE), lumora:::RcppDiscJE(m + 0.5, 1:2, 2, FALSE))
    expect_identical(lumora:::RcppDiscEntropy(v, 2, FALSE), lumora:::RcppDiscEntropy(v + 0.5, 2, FALSE))
  }
  # -0 and +0 are one value on either path
  expect_identical(lumora:::RcppDiscEntropy(c(-0, 0, 1, 1), 2, FALSE), 1)
  expect_identical(lumora:::RcppDiscEntropy(c(-0.5, 0, 1, 1), 2, FALSE), 1.5)
})

test_that("columns coded on their own sum the counts in the order of one codebook", {
  # Reference: the distinct rows of the columns, in the order the measure
  # takes them, sorted lexicographically by value (missing first, strings
  # by bytes), the plug-in terms summed one by one.
  je_ref <- function(m, cols, na_rm) {
    d <- as.data.frame(m[, cols, drop = FALSE], stringsAsFactors = FALSE)
    if (na_rm) d <- d[stats::complete.cases(d), , drop = FALSE]
    n <- nrow(d)
    if (!n) return(NaN)
    d <- d[do.call(order, c(unname(as.list(d)), na.last = FALSE, method = "radix")), ,
           drop = FALSE]
    same <- rep(TRUE, n - 1L)
    for (v in d) {
      a <- v[-1L]
      b <- v[-n]
      same <- same & ((is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b))
    }
    counts <- diff(c(0L, which(!same), n))
    h <- 0
    for (k in counts) h <- h - (k / n) * log(k / n)
    h / log(2)
  }
  # the entropy of one variable sums from the value seen last for the first
  # time back to the value seen first
  ent_ref <- function(v, na_rm) {
    if (na_rm) v <- v[!is.na(v)]
    if (!length(v)) return(NaN)
    counts <- rev(tabulate(match(v, unique(v))))
    h <- 0
    for (k in counts) h <- h - (k / length(v)) * log(k / length(v))
    h / log(2)
  }
  set.seed(9)
  n <- 400
  forms <- list(
    ints = cbind(sample(c(1:3, NA), n, TRUE), sample(101:105, n, TRUE), sample(-2:2, n, TRUE)),
    dbls = cbind(sample(c(-0, 0, 2.5, NaN), n, TRUE), sample(c(-Inf, 1e300, 7), n, TRUE),
                 sample(c(0.1, 0.2), n, TRUE)),
    chrs = cbind(sample(c("b", "B", "a", NA), n, TRUE), sample(c("", "ab", "a"), n, TRUE),
                 sample(c("z", "Z"), n, TRUE)))
  for (m in forms) {
    for (na_rm in c(FALSE, TRUE)) {
      h <- function(...) je_ref(m, c(...), na_rm)
      for (j in 1:3) expect_identical(entropy(m[, j], base = 2, na.rm = na_rm, type = "disc"),
                                      ent_ref(m[, j], na_rm), ignore_attr = TRUE)
      # every role order, so that both the whole matrix and a copy of the
      # columns used reach the routines; a variable set is read in the
      # order in which its columns first appear among the roles
      for (r in list(c(1, 2, 3), c(3, 1, 2), c(2, 3, 1))) {
        t <- r[1]; i <- r[2]; z <- r[3]
        expect_identical(joint_entropy(m, c(t, i), base = 2, na.rm = na_rm, type = "disc"), h(t, i), ignore_attr = TRUE)
        expect_identical(mutual_info(m, t, i, base = 2, na.rm = na_rm, type = "disc"),
                         (h(t) + h(i)) - h(t, i), ignore_attr = TRUE)
        expect_identical(cond_entropy(m, t, z, base = 2, na.rm = na_rm, type = "disc"), h(t, z) - h(z), ignore_attr = TRUE)
        expect_identical(cond_mutual_info(m, t, i, z, base = 2, na.rm = na_rm, type = "disc"),
                         ((h(t, z) + h(i, z)) - h(z)) - h(t, i, z), ignore_attr = TRUE)
        expect_identical(transfer_entropy(m, t, i, base = 2, na.rm = na_rm, type = "disc"),
                         transfer_entropy(as.data.frame(m), t, i, base = 2, na.rm = na_rm, type = "disc"), ignore_attr = TRUE)
      }
    }
  }
})
