# The exported measure functions with type = "cont": argument handling and
# the mapping onto the routines.

test_that("type = \"cont\" reaches the nearest-neighbour routines", {
  set.seed(2)
  d <- data.frame(a = rnorm(200), b = rnorm(200), c = rnorm(200))
  d$b <- d$a + d$b / 2
  m <- as.matrix(d)
  dimnames(m) <- NULL
  expect_equal(entropy(c(1, 2, 3, 4), type = "cont", k = 1), log(2) + 11 / 6)
  expect_equal(entropy(d, "b", type = "cont", base = 2, k = 5, alg = 1),
               lumora:::RcppContEntropy(d$b, 5L, 1L, 2))
  expect_equal(joint_entropy(d, c("a", "c"), type = "cont"),
               lumora:::RcppContJE(m, c(1L, 3L), 3L, 0L, exp(1), FALSE))
  expect_equal(joint_entropy(d, type = "cont"), lumora:::RcppContJE(m, 1:3, 3L, 0L, exp(1), FALSE))
  expect_equal(cond_entropy(d, "b", "a", type = "cont", k = 2),
               lumora:::RcppContCE(m, 2L, 1L, 2L, 0L, exp(1), FALSE))
  expect_equal(mutual_info(d, "a", c("b", "c"), type = "cont", normalize = TRUE),
               lumora:::RcppContMI(m, 1L, 2:3, 3L, 0L, exp(1), FALSE, TRUE))
  expect_equal(cond_mutual_info(d, 1, 2, 3, type = "cont", alg = 2),
               lumora:::RcppContCMI(m, 1L, 2L, 3L, 3L, 2L, exp(1), FALSE, FALSE))
  expect_equal(transfer_entropy(d, "b", "a", lag = 2, target_lag = 1, type = "cont", k = 4),
               lumora:::RcppContTE(m, 2L, 1L, 1L, 2L, 4L, 0L, exp(1), FALSE, FALSE, FALSE), ignore_attr = TRUE)
})

test_that("a named double matrix passed whole gives what a copy of its columns gives", {
  # All columns used in order: the matrix goes to the routine as it is;
  # otherwise (or for a data frame) the used columns are copied.
  set.seed(4)
  m <- cbind(x = rnorm(300), y = rnorm(300), z = rnorm(300))
  m[, "y"] <- m[, "x"] + m[, "y"]
  d <- as.data.frame(m)
  calls <- list(
    function(v) joint_entropy(v, type = "cont"),
    function(v) cond_entropy(v, 2:3, 1, type = "cont"),
    function(v) mutual_info(v[, 1:2], 1, 2, type = "cont", k = 2),
    function(v) cond_mutual_info(v, 1, 2, 3, type = "cont", alg = 1),
    function(v) transfer_entropy(v[, 1:2], 1, 2, lag = 2, type = "cont")
  )
  for (f in calls) expect_identical(f(m), f(d))
})

test_that("continuous arguments are checked with clear messages", {
  d <- data.frame(x = rnorm(20), f = factor(rep(c("u", "v"), 10)))
  cases <- list(
    list(quote(entropy(d, "x", type = "cont", k = 0)), "`k` must be a whole number of at least 1."),
    list(quote(entropy(d, "x", type = "cont", k = 2.5)),
         "`k` must be a whole number of at least 1."),
    list(quote(mutual_info(d, "x", "x", type = "cont", alg = -1)),
         "`alg` must be a whole number of at least 0."),
    list(quote(entropy(d, "f", type = "cont")), "`data` column \"f\" is not numeric."),
    list(quote(entropy(c(1, NA, 3), type = "cont", k = 1)),
         "1 of the 3 rows have a missing value in the columns used; set `na.rm = TRUE` to use the complete rows."),
    list(quote(joint_entropy(d, integer(0), type = "cont")), "`columns` cannot be empty."),
    list(quote(cond_mutual_info(d, "x", "x", NULL, type = "cont")), "`conds` cannot be empty."),
    list(quote(mutual_info(d, character(0), "x", type = "cont")), "`target` cannot be empty.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  expect_true(is.nan(transfer_entropy(d, "x", integer(0), type = "cont")))
  expect_true(is.nan(transfer_entropy(d, NULL, NULL, type = "cont")))
  expect_error(transfer_entropy(d, "nope", integer(0), type = "cont"),
               "`target`: unknown column \"nope\".", fixed = TRUE)
})

test_that("the thread count never changes a continuous estimate", {
  set.seed(9)
  n <- 1200
  d <- data.frame(a = rnorm(n), c = round(rnorm(n), 3))
  d$b <- d$a + rnorm(n) / 2
  d$a[c(5, 700)] <- c(Inf, -Inf)  # scanned rather than indexed
  calls <- list(
    function(th) joint_entropy(d, c("b", "c"), type = "cont", threads = th),
    function(th) mutual_info(d, "a", "b", type = "cont", alg = 1, threads = th),
    function(th) cond_mutual_info(d, "a", "b", "c", type = "cont", threads = th),
    function(th) transfer_entropy(d, "b", "c", lag = 2, type = "cont", threads = th)
  )
  for (f in calls) expect_identical(f(2L), f(1L))
  expect_error(mutual_info(d, "a", "b", type = "cont", threads = 0),
               "`threads` must be a whole number of at least 1.", fixed = TRUE)
  # The option is the default, and the call leaves it as it was.
  old <- options(lumora.threads = 2L)
  on.exit(options(old))
  expect_identical(cond_mutual_info(d, "a", "b", "c", type = "cont"), calls[[3]](1L))
  expect_identical(getOption("lumora.threads"), 2L)
})

# Nearest-neighbour estimates written out with full distance matrices (base
# R, maximum norm): pairs whose steps differ by at most w, the row itself
# included, get no distance, and psi(N) becomes the mean of psi(M + 1), M
# the rows outside a row's window. Entropy and joint entropy (z unused),
# mutual information (z empty) or conditional mutual information, first
# algorithm.
ref_window <- function(m, x, y = integer(0), z = integer(0), k, w,
                       steps = seq_len(nrow(m)) - 1, what = "mi") {
  n <- nrow(m)
  dist_of <- function(cols) {
    d <- as.matrix(stats::dist(m[, cols, drop = FALSE], method = "maximum"))
    d[abs(outer(steps, steps, "-")) <= w] <- NA
    d
  }
  eps <- apply(dist_of(c(x, y, z)), 1, function(r) sort(r)[k])
  psi_n <- mean(digamma(n - rowSums(abs(outer(steps, steps, "-")) <= w) + 1))
  if (what == "je") return(length(x) * mean(log(2 * eps)) + psi_n - digamma(k))
  count <- function(cols) rowSums(dist_of(cols) < eps, na.rm = TRUE)  # row i against eps[i]
  if (!length(z)) {
    return(max(0, digamma(k) + psi_n - mean(digamma(count(x) + 1) + digamma(count(y) + 1))))
  }
  digamma(k) - mean(digamma(count(c(x, z)) + 1) + digamma(count(c(y, z)) + 1) -
                      digamma(count(z) + 1))
}

test_that("a Theiler window leaves the rows near in time out of radii and counts", {
  set.seed(21)
  n <- 160
  a <- as.numeric(stats::filter(rnorm(n), 0.9, method = "recursive"))
  b <- 0.6 * a + as.numeric(stats::filter(rnorm(n), 0.8, method = "recursive"))
  d <- cbind(a = a, b = b, c = rnorm(n))
  gap <- d
  gap[c(9, 10, 70), "b"] <- NA  # na.rm keeps the rows' places in time
  kept <- which(rowSums(is.na(gap)) == 0)
  cases <- list(
    list(entropy(d, "a", type = "cont", k = 2, theiler = 5),
         ref_window(d, 1, k = 2, w = 5, what = "je")),
    list(joint_entropy(d, c("a", "c"), type = "cont", k = 4, theiler = 12),
         ref_window(d, c(1, 3), k = 4, w = 12, what = "je")),
    list(mutual_info(d, "b", "a", type = "cont", k = 3, theiler = 1),
         ref_window(d, 2, 1, k = 3, w = 1)),
    list(mutual_info(d, "b", "a", type = "cont", k = 6, theiler = 20),
         ref_window(d, 2, 1, k = 6, w = 20)),
    list(mutual_info(d, c("b", "c"), "a", type = "cont", k = 3, theiler = 7),
         ref_window(d, 2:3, 1, k = 3, w = 7)),
    list(cond_mutual_info(d, "b", "a", "c", type = "cont", k = 3, theiler = 8),
         ref_window(d, 2, 1, 3, k = 3, w = 8)),
    list(mutual_info(gap, "b", "a", type = "cont", na.rm = TRUE, theiler = 6),
         ref_window(gap[kept, ], 2, 1, k = 3, w = 6, steps = kept)),
    list(cond_mutual_info(gap, "b", "a", "c", type = "cont", na.rm = TRUE, theiler = 6),
         ref_window(gap[kept, ], 2, 1, 3, k = 3, w = 6, steps = kept))
  )
  for (i in seq_along(cases)) {
    expect_equal(cases[[i]][[1]], cases[[i]][[2]], tolerance = 1e-12, info = i)
  }
  # Conditional entropy is the difference of two windowed joint entropies.
  expect_equal(cond_entropy(d, "b", "a", type = "cont", theiler = 4),
               ref_window(d, 1:2, k = 3, w = 4, what = "je") -
                 ref_window(d, 1, k = 3, w = 4, what = "je"), tolerance = 1e-12)
  # Transfer entropy: the window counts steps of the aligned time index,
  # also across the aligned steps dropped for a gap.
  t <- 2:n
  lagged <- cbind(gap[t, "b"], gap[t - 1, "a"], gap[t - 1, "b"])
  ok <- which(rowSums(is.na(lagged)) == 0)
  expect_equal(transfer_entropy(gap, "b", "a", type = "cont", na.rm = TRUE, theiler = 9),
               ref_window(lagged[ok, ], 1, 2, 3, k = 3, w = 9, steps = ok), tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(transfer_entropy(d, "b", "a", type = "cont", theiler = 9),
               ref_window(cbind(d[t, "b"], d[t - 1, "a"], d[t - 1, "b"]), 1, 2, 3, k = 3, w = 9),
               tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("the Theiler window is checked and runs out of neighbours with a clear error", {
  set.seed(3)
  d <- cbind(x = rnorm(30), y = rnorm(30))
  bad <- "`theiler` must be a whole number of at least 0."
  cases <- list(
    list(quote(mutual_info(d, "x", "y", type = "cont", theiler = -1)), bad),
    list(quote(entropy(d, "x", type = "cont", theiler = 2.5)), bad),
    list(quote(transfer_entropy(d, "x", "y", type = "cont", theiler = NA)), bad),
    list(quote(cond_entropy(d, "x", "y", type = "cont", theiler = c(1, 2))), bad),
    list(quote(mi_test(d, "x", "y", type = "cont", theiler = "5")), bad),
    list(quote(mutual_info(d, "x", "y", type = "disc", theiler = 3)),
         "`theiler` applies to the nearest-neighbour estimators (`type = \"cont\"`) only."),
    list(quote(causality_matrix(d, "surd", type = "disc", theiler = 3)),
         "`theiler` applies to the nearest-neighbour estimators (`type = \"cont\"`) only."),
    list(quote(causality_matrix(d, "surd", theiler = 3)),
         "`theiler` applies to measures \"te\", \"mi\" and \"cmi\"."),
    list(quote(causality_matrix(d, "ig", type = "cont", theiler = 3)),
         "`theiler` applies to measures \"te\", \"mi\" and \"cmi\"."),
    # 30 rows, window 13: the middle rows keep 30 - 1 - 26 = 3 others.
    list(quote(mutual_info(d, "x", "y", type = "cont", k = 4, theiler = 13)),
         paste0("`k` = 4 is more than the neighbours some observation has at a defined ",
                "distance outside its Theiler window of 13 steps; lower `k` or `theiler`, ",
                "or use a longer series."))
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  expect_no_error(mutual_info(d, "x", "y", type = "cont", k = 3, theiler = 13))
  w <- round(d[, c("x", "y")])  # whole numbers: no warning about classes
  expect_identical(mutual_info(w, "x", "y", type = "disc", theiler = 0),
                   mutual_info(w, "x", "y", type = "disc"))
})

test_that("a Theiler window gives the same estimate on any thread count", {
  set.seed(8)
  n <- 1500
  x <- as.numeric(stats::filter(rnorm(n), 0.95, method = "recursive"))
  d <- cbind(x = x, y = c(0, head(x, -1)) + rnorm(n), z = rnorm(n))
  d[c(4, 900), "z"] <- c(Inf, -Inf)  # scanned rather than indexed
  calls <- list(
    function(th) mutual_info(d, "y", "x", type = "cont", theiler = 15, threads = th),
    function(th) mutual_info(d, "y", c("x", "z"), type = "cont", alg = 1, theiler = 15,
                             threads = th),
    function(th) cond_mutual_info(d, "y", "x", "z", type = "cont", theiler = 15, threads = th),
    function(th) transfer_entropy(d, "y", "x", lag = 2, type = "cont", theiler = 15,
                                  threads = th)
  )
  for (f in calls) expect_identical(f(2L), f(1L))
})
