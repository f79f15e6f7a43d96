# Discretisation: the routine's rules and messages, the methods against
# independent base R, natural-breaks sampling and the exported function.

disc <- function(x, n, method, right = TRUE, breaks = NULL, large_n = 3000L,
                 sample_frac = 0.15, seed = 1L, thr = 0.4, max_iter = 100L) {
  lumora:::RcppDisc(x, n, method, large_n, sample_frac, seed, thr, max_iter, breaks, right)
}

# Class of each x among ascending breaks: the first break that closes it
# ((a, b] when right, [a, b) otherwise), capped at `top`.
by_breaks <- function(x, b, right, top = length(b) + 1L) {
  pmin(findInterval(x, b, left.open = right) + 1L, top)
}

test_that("worked examples of every method", {
  x9 <- c(1, 2, 3, 10, 11, 12, 20, 21, 22)
  cases <- list(
    # equal: width 1, the minimum in class 1 and the maximum in class 4
    list(x = 0:4, n = 4, m = "equal", right = TRUE, want = c(1, 1, 2, 3, 4)),
    list(x = 0:4, n = 4, m = "equal", right = FALSE, want = c(1, 2, 3, 4, 4)),
    # sd: mean 0, sd 1, breaks at -1, 0, 1
    list(x = c(-1, 0, 1), n = 4, m = "sd", right = TRUE, want = c(1, 2, 3)),
    list(x = c(-1, 0, 1), n = 4, m = "sd", right = FALSE, want = c(2, 3, 4)),
    list(x = c(5, 5, NA, 5), n = 3, m = "sd", right = TRUE, want = c(1, 1, 0, 1)),
    list(x = 7, n = 3, m = "equal", right = TRUE, want = 1),
    list(x = c(2, 2), n = 3, m = "equal", right = FALSE, want = c(1, 1)),
    # geometric: ratio 10, break at 10
    list(x = c(1, 10, 100), n = 2, m = "geometric", right = TRUE, want = c(1, 1, 2)),
    list(x = c(1, 10, 100), n = 2, m = "geometric", right = FALSE, want = c(1, 2, 2)),
    list(x = c(3, 3), n = 2, m = "geometric", right = TRUE, want = c(1, 1)),
    # quantile: q1 = 2.5; n = 0 gives 0 everywhere
    list(x = 1:4, n = 2, m = "quantile", right = TRUE, want = c(1, 1, 2, 2)),
    list(x = c(1:4, NA), n = 0, m = "quantile", right = TRUE, want = c(0, 0, 0, 0, 0)),
    # natural: breaks 3 and 12
    list(x = x9, n = 3, m = "natural", right = TRUE, want = rep(1:3, each = 3)),
    list(x = x9, n = 3, m = "jenks", right = TRUE, want = rep(1:3, each = 3)),
    list(x = x9, n = 1, m = "natural", right = TRUE, want = rep(1, 9)),
    list(x = c(1, 1, 1, 1), n = 2, m = "natural", right = TRUE, want = rep(1, 4)),
    # headtail: 1..10 splits once at 5.5 (head share 0.5 >= 0.4)
    list(x = 1:10, n = 0, m = "headtail", right = TRUE, want = rep(1:2, each = 5)),
    # nine 1s and 100: mean 10.9, a head of one value stops the splitting
    list(x = c(rep(1, 9), 100), n = 0, m = "headtails", right = TRUE, want = c(rep(1, 9), 2)),
    list(x = c(4, 4, NaN), n = 0, m = "headtail", right = FALSE, want = c(1, 1, 0))
  )
  for (cs in cases) {
    expect_identical(disc(cs$x, cs$n, cs$m, cs$right), as.integer(cs$want), info = deparse(cs))
  }
  # manual: breaks (5, 1) sorted to (1, 5); three classes open at both ends
  expect_identical(disc(c(0, 1, 3, 5, 9), 0, "manual", TRUE, breaks = c(5, 1)), c(1L, 1L, 2L, 2L, 3L))
  expect_identical(disc(c(0, 1, 3, 5, 9), 0, "manual", FALSE, breaks = c(5, 1)), c(1L, 2L, 2L, 3L, 3L))
  # headtail with no step: breaks are the minimum and maximum, one class
  expect_identical(disc(1:10, 0, "headtail", max_iter = 0L), rep(1L, 10))
  # a 1..100 run under thr 0.6 keeps splitting: means 50.5, 75.5, 88, 94.5, 97.5, 99, 100
  expect_identical(disc(1:100, 0, "headtail", thr = 0.6), by_breaks(1:100, c(50.5, 75.5, 88, 94.5, 97.5, 99), TRUE))
})

test_that("missing values give 0 in every method, never NA", {
  x <- c(NA, 4, NaN, 1, 2, 8)
  for (m in c("sd", "equal", "geometric", "quantile", "natural", "headtail")) {
    got <- disc(x, 2, m)
    expect_type(got, "integer")
    expect_null(attributes(got))
    expect_identical(got[c(1, 3)], c(0L, 0L), info = m)
    expect_true(all(got[-c(1, 3)] >= 1L), info = m)
  }
  expect_identical(disc(x, 0, "manual", breaks = 3)[c(1, 3)], c(0L, 0L))
})

test_that("count arguments act by their magnitude; names are case-sensitive", {
  x <- c(3.1, 0.2, 5.5, 2.4, 9.9, 4.2)
  expect_identical(disc(x, -3, "equal"), disc(x, 3, "equal"))
  expect_identical(disc(x, -3, "natural", large_n = -2L, seed = -5L, sample_frac = 0.5),
                   disc(x, 3, "natural", large_n = 2L, seed = 5L, sample_frac = 0.5))
  expect_identical(disc(1:10, 0, "headtail", thr = 0.6, max_iter = -1L),
                   disc(1:10, 0, "headtail", thr = 0.6, max_iter = 1L))
  long <- paste("Unknown discretization method. Available methods are: sd, equal, geometric,",
                "quantile, manual, natural (or jenks) and headtail(s)")
  for (m in c("Equal", "natural ", "head", "")) {
    expect_error(disc(x, 3, m), long, fixed = TRUE)
  }
})

test_that("bad input fails with the [Discretize] messages", {
  none <- "[Discretize] Input vector contains no valid numeric values (all values are NaN)."
  for (m in c("sd", "equal", "geometric", "quantile", "natural", "headtail")) {
    expect_identical(disc(numeric(0), 2, m), integer(0))   # nothing to classify
    expect_error(disc(c(NA, NaN), 2, m), none, fixed = TRUE)
  }
  expect_error(disc(NA_real_, 0, "manual", breaks = 1), none, fixed = TRUE)
  # the missing breaks are reported before the data
  expect_error(disc(NA_real_, 2, "manual"), "[Discretize] manualDisc: breakpoints cannot be empty",
               fixed = TRUE)
  expect_error(disc(1:3, 2, "manual", breaks = numeric(0)),
               "[Discretize] manualDisc: breakpoints cannot be empty", fixed = TRUE)
  expect_error(disc(1:3, 2, "manual", breaks = c(1, NA)),
               "[Discretize] manualDisc: breakpoints cannot contain NaN", fixed = TRUE)
  expect_error(disc(c(1, 0, 2), 2, "geometric"),
               "[Discretize] geometricDisc requires strictly positive data", fixed = TRUE)
  expect_error(disc(c(1, -1, NA), 2, "geometric"),
               "[Discretize] geometricDisc requires strictly positive data", fixed = TRUE)
  expect_error(disc(1:5, 0, "natural"),
               "[Discretize] naturalDisc: the number of classes must be at least 1", fixed = TRUE)
  frac <- "[Discretize] naturalDisc: sample_frac must lie in (0, 1] when the values are sampled"
  for (f in c(0, -0.5, 1.01, NaN)) {
    expect_error(disc(1:5, 2, "natural", large_n = 4L, sample_frac = f), frac, fixed = TRUE)
    expect_silent(disc(1:5, 2, "natural", large_n = 5L, sample_frac = f))   # no sampling
  }
})

test_that("simple methods agree with base R on random data", {
  set.seed(11)
  for (rep in 1:40) {
    m <- sample(2:80, 1)
    # 32 and 64 need more order statistics than are selected, so the values
    # are sorted. (R forms the quantile position as 1 + (m - 1) * (k / n);
    # when k / n is inexact, that can miss a whole position by a rounding
    # that the exact k (m - 1) / n avoids, so large n stay powers of two.)
    n <- sample(c(1:8, 32L, 64L), 1)
    right <- rep %% 2 == 0
    x <- if (rep %% 4 < 2) rnorm(m, 5, 3) else sample(0:6, m, replace = TRUE)
    x[sample(m, 1)] <- NA
    ok <- !is.na(x)
    v <- x[ok]
    info <- sprintf("rep %d, m %d, n %d, right %s", rep, m, n, right)
    # quantile classes: type-7 quantiles at 0:n / n
    q <- quantile(v, 0:n / n, type = 7, names = FALSE)
    want <- integer(m)
    want[ok] <- by_breaks(v, q[-1], right, top = n)
    expect_identical(disc(x, n, "quantile", right), want, info = info)
    # manual breaks, given unsorted and with repeats
    b <- sample(c(quantile(v, runif(3)), v[1]))
    want[ok] <- by_breaks(v, sort(b), right)
    expect_identical(disc(x, 0, "manual", right, breaks = b), want, info = info)
    if (length(unique(v)) > 1) {
      # equal widths: n intervals from the minimum to the maximum
      want[ok] <- by_breaks(v, seq(min(v), max(v), length.out = n + 1)[-c(1, n + 1)], right)
      expect_identical(disc(x, n, "equal", right), want, info = info)
      # sd classes: breaks at mean + (k - n / 2) sd for k = 1 .. n - 1
      want[ok] <- by_breaks(v, mean(v) + (seq_len(n - 1) - n / 2) * sd(v), right)
      expect_identical(disc(x, n, "sd", right), want, info = info)
    }
    if (min(v) > 0 && length(unique(v)) > 1) {
      r <- (max(v) / min(v))^(1 / n)
      want[ok] <- by_breaks(v, min(v) * r^seq_len(n - 1), right)
      expect_identical(disc(x, n, "geometric", right), want, info = info)
    }
  }
})

test_that("natural breaks: classes follow the breaks, sampling is seeded", {
  set.seed(5)
  x <- c(rnorm(60, 0), rnorm(50, 6), rnorm(40, 15), NA)
  got <- disc(x, 3, "natural")
  # three well separated groups: the classes are the groups
  expect_identical(got, c(rep(1:3, c(60, 50, 40)), 0L))
  # classes ascend with the values whatever the closure
  for (right in c(TRUE, FALSE)) {
    cl <- disc(x, 4, "natural", right)
    expect_false(is.unsorted(cl[order(x)][-length(x)]))
  }
  # sampling above large_n: a fixed seed repeats, R's random stream is untouched
  y <- rlnorm(500)
  seed_before <- .Random.seed
  a <- disc(y, 5, "natural", large_n = 100L, sample_frac = 0.1, seed = 42L)
  expect_identical(.Random.seed, seed_before)
  expect_identical(disc(y, 5, "natural", large_n = 100L, sample_frac = 0.1, seed = 42L), a)
  others <- lapply(1:5, function(s) disc(y, 5, "natural", large_n = 100L, sample_frac = 0.1,
                                         seed = s))
  expect_false(all(vapply(others, identical, logical(1), a)))
  # every element is classified, with all five classes in use
  expect_true(all(a >= 1L & a <= 5L))
  expect_setequal(a, 1:5)
})

test_that("natural breaks on shifted data give the classes of the data", {
  # eighths close in cost between their best splits
  base <- c(0, 0.375, 0.375, 0.75, 1, 1.125, 1.125, 1.25, 1.625, 2.625, 2.75, 3.5, 3.625, 3.75)
  for (n in 2:5) {
    want <- disc(base, n, "natural")
    for (shift in c(1e6, 1e9)) {
      expect_identical(disc(base + shift, n, "natural"), want, info = paste(n, shift))
    }
  }
  # the same on sampled years
  set.seed(2)
  yrs <- round(c(rnorm(200, 0, 2), rnorm(200, 9, 2)) * 64) / 64   # exact after the shift
  want <- disc(yrs, 4, "natural", large_n = 100L, sample_frac = 0.5)
  expect_identical(disc(yrs + 2^30, 4, "natural", large_n = 100L, sample_frac = 0.5), want)
})

test_that("discretize() checks its arguments and keeps names", {
  expect_identical(discretize(c(a = 1, b = 5, c = 9), 2, "equal"), c(a = 1L, b = 1L, c = 2L))
  expect_identical(discretize(c(0, 1, 3, 5, 9), method = "manual", breaks = c(5L, 1L)),
                   c(1L, 1L, 2L, 2L, 3L))
  expect_identical(discretize(c(rep(1, 9), 100), method = "headtail", threshold = 0.4,
                              max_iter = 0), rep(1L, 10))
  expect_identical(discretize(c(1, 2, 3, 10, 11, 12, 20, 21, 22), 3),
                   rep(1:3, each = 3))
  y <- rlnorm(400)
  expect_identical(discretize(y, 4, large_n = 100, sample_frac = 0.2, seed = 9),
                   disc(y, 4, "natural", large_n = 100L, sample_frac = 0.2, seed = 9L))
  errs <- list(
    list(quote(discretize("a")), "`x` must be a numeric vector, matrix or data frame."),
    list(quote(discretize(factor(1:3))), "`x` must be a numeric vector, matrix or data frame."),
    list(quote(discretize(data.frame(a = 1:3, f = letters[1:3]))),
         "`x` column \"f\" is not numeric."),
    list(quote(discretize(matrix(letters[1:4], 2))), "`x` column \"column 1\" is not numeric."),
    list(quote(discretize(1:3, -1)), "`n` must be a whole number of at least 1."),
    list(quote(discretize(1:3, 2.5)), "`n` must be a whole number of at least 1."),
    list(quote(discretize(1:3, 2, c("sd", "equal"))), "`method` must be a single string."),
    list(quote(discretize(1:3, 2, "equal", right = NA)), "`right` must be TRUE or FALSE."),
    list(quote(discretize(1:3, method = "manual", breaks = c(1, NA))),
         "`breaks` must be a numeric vector without missing values."),
    list(quote(discretize(1:3, method = "manual")),
         "`breaks` must hold at least one break for method \"manual\"."),
    list(quote(discretize(1:3, large_n = NA)), "`large_n` must be a whole number of at least 0."),
    list(quote(discretize(1:3, sample_frac = "a")), "`sample_frac` must be a single number."),
    list(quote(discretize(1:3, seed = -1)), "`seed` must be a whole number of at least 0."),
    list(quote(discretize(1:3, threshold = NULL)), "`threshold` must be a single number."),
    list(quote(discretize(1:3, max_iter = 1.5)), "`max_iter` must be a whole number of at least 0.")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
  # the routine's own messages reach the user unchanged
  expect_error(discretize(1:3, 2, "Sd"), "Unknown discretization method.", fixed = TRUE)
  expect_error(discretize(c(NA_real_, NA), 2, "sd"), "[Discretize] Input vector", fixed = TRUE)
})

test_that("a matrix or data frame is classed column by column in its own shape", {
  set.seed(6)
  d <- data.frame(a = rnorm(50), b = rexp(50), c = 1:50)
  got <- discretize(d, 4, "quantile")
  expect_identical(got, data.frame(a = discretize(d$a, 4, "quantile"),
                                   b = discretize(d$b, 4, "quantile"),
                                   c = discretize(d$c, 4, "quantile")))
  m <- as.matrix(d)
  expect_identical(discretize(m, 3, "equal"),
                   `dimnames<-`(sapply(d, discretize, n = 3, method = "equal"),
                                list(NULL, names(d))))
  # each column warns under its own name
  expect_warning(discretize(data.frame(a = rnorm(20), b = rep(1:2, 10)), 5, "equal"),
                 "distinct finite values of column \"b\" of `x`", fixed = TRUE)
})

test_that("classes feed the plug-in measures without conversion", {
  set.seed(8)
  a <- rnorm(300)
  b <- a + rnorm(300, sd = 0.3)
  ca <- discretize(a, 4, "quantile")
  cb <- discretize(b, 4, "quantile")
  # quartiles of 300 values split them 75 / 75 / 75 / 75
  expect_equal(entropy(ca), log(4), ignore_attr = TRUE)
  tab <- table(ca, cb)
  p <- tab / sum(tab)
  nz <- p > 0
  mi <- sum(p[nz] * log(p[nz] / outer(rowSums(p), colSums(p))[nz]))
  expect_equal(mutual_info(data.frame(a = ca, b = cb), "a", "b"), mi, ignore_attr = TRUE)
  expect_gt(mi, 0.3)
})

test_that("natural breaks use every value by default and find the optimal partition", {
  set.seed(8)
  y <- c(rnorm(3000), rnorm(2000, 5))   # above the sampling threshold used internally
  cl <- discretize(y, 4)
  expect_identical(cl, disc(y, 4, "natural", large_n = 5000L))
  skip_if_not_installed("Ckmeans.1d.dp")
  # an independent exact optimiser of the same criterion, clusters numbered
  # in ascending order of their values
  expect_identical(cl, as.integer(Ckmeans.1d.dp::Ckmeans.1d.dp(y, 4)$cluster))
})
