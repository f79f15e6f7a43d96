# Routine-level tests of the nearest-neighbour (KSG) estimators: exact
# messages, the index convention, the estimator rules, and agreement with an
# independent base-R computation from full distance matrices.

# Ties (values on a coarse grid) and scattered missing values (never in
# columns 1 and 2 at once); column 4 is missing wherever column 1 is not, so
# some pairs share no variable.
tied_data <- function(n, seed) {
  set.seed(seed)
  m <- cbind(sample(0:6, n, TRUE) / 2, 0, runif(n), sample(0:6, n, TRUE))
  m[, 2] <- m[, 1] + sample(0:6, n, TRUE) / 4
  m[seq(1, n, by = 5), 1] <- NA
  m[seq(3, n, by = 5), 2] <- NA
  m[!is.na(m[, 1]), 4] <- NA
  m
}

test_that("the extended routines take the window as a count and check the steps", {
  set.seed(4)
  m <- cbind(rnorm(40), rnorm(40), rnorm(40))
  mi <- function(theiler = 0L, steps = NULL) {
    lumora:::RcppContMIExt(m, 1L, 2L, 3L, 0L, exp(1), FALSE, FALSE, 1L, theiler, steps)
  }
  # A negative window acts as its magnitude; no window is the listed routine.
  expect_identical(mi(-4L), mi(4L))
  expect_identical(mi(), lumora:::RcppContMI(m, 1L, 2L, 3L, 0L, exp(1), FALSE, FALSE))
  # Steps 0..39 are the row numbers themselves.
  expect_identical(mi(4L, 0:39), mi(4L))
  cases <- list(
    list(quote(mi(2L, c(0, 1))), "steps must give one step per observation"),
    list(quote(mi(2L, c(0:20, 20:38))), "steps must be increasing"),
    list(quote(mi(2L, c(-1, 1:39))), "steps must be whole numbers of at least 0"),
    list(quote(mi(2L, c(0.5, 1:39))), "steps must be whole numbers of at least 0"),
    list(quote(lumora:::RcppContEntropyExt(m[, 1], 3L, 0L, exp(1), 19L, NULL)),
         "k larger than valid neighbor count"),
    list(quote(lumora:::RcppContTEExt(m, 1L, 2L, 1L, 1L, 3L, 0L, exp(1), FALSE, FALSE, FALSE,
                                      1L, 18L)),
         "k larger than valid neighbor count")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})

test_that("RcppContEntropy follows the Kozachenko-Leonenko rules", {
  # Every radius of 1, 2, 3, 4 with k = 1 is 1: ln 2 + psi(4) - psi(1).
  h <- log(2) + 1 + 1 / 2 + 1 / 3
  ent <- lumora:::RcppContEntropy
  expect_equal(ent(1:4, 1L, 0L, exp(1)), h)
  expect_equal(ent(1:4, 1L, 1L, exp(1)), h + 1)      # alg 1 adds 1/k
  expect_equal(ent(1:4, 1L, 2L, exp(1)), h)          # other values add nothing
  expect_equal(ent(1:4, 1L, 0L, 2), h / log(2))
  expect_equal(ent(1:4, 1L, 0L, exp(1) + 1e-10), h)  # nearly e stays in nats
  set.seed(3)
  x <- round(rnorm(300), 1)                          # many ties, radius 0 adds 0
  expect_equal(ent(x, -3L, 0L, -2), ent(x, 3L, 0L, 2))
  ref <- function(x, k) {
    d <- as.matrix(dist(x))
    mean(log_radius(vapply(seq_along(x), function(i) radius(d, i, k), 0))) +
      digamma(length(x)) - digamma(k)
  }
  expect_equal(ent(x, 3L, 0L, exp(1)), ref(x, 3), tolerance = 1e-12)
  expect_equal(ent(x, 7L, 0L, exp(1)), ref(x, 7), tolerance = 1e-12)
  expect_true(is.nan(ent(numeric(0), 3L, 0L, exp(1))))
  msg <- "k larger than valid neighbor count"
  expect_error(ent(c(1, NA, 3), 1L, 0L, exp(1)), msg, fixed = TRUE)
  expect_error(ent(c(1, 2, 3), 3L, 0L, exp(1)), msg, fixed = TRUE)
  expect_error(ent(c(1, 2, 3), 0L, 0L, exp(1)), "k must be at least 1", fixed = TRUE)
})

test_that("joint entropy, MI and CMI equal a full distance-matrix computation", {
  m <- tied_data(60, 11)
  full <- m[, 1:3]
  full[is.na(full)] <- 1.5
  for (k in c(1L, 3L, 10L)) {
    for (alg in 0:2) {
      info <- sprintf("k = %d, alg = %d", k, alg)
      expect_equal(lumora:::RcppContJE(m, 1:2, k, alg, exp(1), FALSE), ref_je(m, 1:2, k, alg),
                   tolerance = 1e-12, info = info)
      expect_equal(lumora:::RcppContJE(m, c(1L, 4L), k, alg, exp(1), TRUE),
                   ref_je(m, c(1, 4), k, alg), tolerance = 1e-12, info = info)
      expect_equal(lumora:::RcppContMI(m, c(1L, 4L), 2:3, k, alg, exp(1), FALSE, FALSE),
                   ref_mi(m, c(1, 4), 2:3, k, alg), tolerance = 1e-12, info = info)
      expect_equal(lumora:::RcppContMI(m, 3L, c(1L, 4L), k, alg, exp(1), FALSE, FALSE),
                   ref_mi(m, 3, c(1, 4), k, alg), tolerance = 1e-12, info = info)
      expect_equal(lumora:::RcppContCMI(m, 2L, 3L, c(1L, 4L), k, alg, exp(1), FALSE, FALSE),
                   ref_cmi(m, 2, 3, c(1, 4), k, alg), tolerance = 1e-12, info = info)
      # Complete rows: a row missing a whole block has no inclusive count.
      expect_equal(lumora:::RcppContMI(full, 1L, 2L, k, alg, exp(1), FALSE, FALSE),
                   ref_mi(full, 1, 2, k, alg), tolerance = 1e-12, info = info)
      expect_equal(lumora:::RcppContCMI(full, 1L, 3L, 2L, k, alg, exp(1), FALSE, FALSE),
                   ref_cmi(full, 1, 3, 2, k, alg), tolerance = 1e-12, info = info)
      expect_equal(lumora:::RcppContCMI(full, 3L, 1L, 2L, k, alg, exp(1), FALSE, FALSE),
                   ref_cmi(full, 3, 1, 2, k, alg), tolerance = 1e-12, info = info)
    }
  }
})

test_that("alg, base, normalize and na_rescale act as documented", {
  set.seed(5)
  x <- rnorm(400)
  m <- cbind(x, x + rnorm(400, sd = 0.5), rnorm(400))
  je <- function(cols, alg = 0L, base = exp(1)) lumora:::RcppContJE(m, cols, 4L, alg, base, FALSE)
  mi <- function(alg = 0L, base = exp(1), norm = FALSE)
    lumora:::RcppContMI(m, 1L, 2L, 4L, alg, base, FALSE, norm)
  cmi <- function(alg = 0L, base = exp(1), norm = FALSE, z = 3L)
    lumora:::RcppContCMI(m, 1L, 2L, z, 4L, alg, base, FALSE, norm)
  # alg 1 adds 1/k to entropies; the MIs of alg 0, 1 and 2 count differently.
  expect_equal(je(1:2, 1L) - je(1:2, 0L), 1 / 4)
  expect_equal(je(1:2, 1L) - je(1:2, 2L), 1 / 4)
  expect_false(isTRUE(all.equal(mi(0L), mi(2L))))    # strict versus non-strict counts
  ce <- function(alg) lumora:::RcppContCE(m, 2L, 1L, 4L, alg, exp(1), FALSE)
  expect_equal(ce(1L), ce(0L))                       # the two 1/k terms cancel
  expect_equal(ce(0L), je(c(1L, 2L)) - je(1L))
  # Units follow base, except for normalised values, which are ratios of nats.
  expect_equal(mi(base = 2), mi() / log(2))
  expect_equal(cmi(base = 10), cmi() / log(10))
  expect_equal(mi(norm = TRUE), mi() / je(1:2))
  expect_equal(mi(base = 2, norm = TRUE), mi(norm = TRUE))
  expect_equal(cmi(alg = 1L, base = 10, norm = TRUE), cmi(alg = 1L, norm = TRUE))
  # A normaliser that is not positive (a differential entropy of data on a
  # small scale) gives NaN, not the raw estimate.
  small <- m / 1000
  expect_lt(lumora:::RcppContJE(small, 1:2, 4L, 0L, exp(1), FALSE), 0)
  for (alg in 0:2) {
    expect_true(is.nan(lumora:::RcppContMI(small, 1L, 2L, 4L, alg, 2, FALSE, TRUE)))
    expect_true(is.nan(lumora:::RcppContCMI(small, 1L, 2L, 3L, 4L, alg, 2, FALSE, TRUE)))
  }
  # A duplicated column adds a dimension to the volume term only.
  n <- nrow(m)
  expect_equal(je(c(2L, 2L)), 2 * je(2L) - (digamma(n) - digamma(4)))
  # The maximum norm is never rescaled.
  mn <- m
  mn[c(3, 50, 77), 1] <- NA
  mn[c(5, 50), 2] <- NA
  expect_identical(lumora:::RcppContCMI(mn, 1L, 2L, 3L, 3L, 0L, 2, TRUE, TRUE),
                   lumora:::RcppContCMI(mn, 1L, 2L, 3L, 3L, 0L, 2, FALSE, TRUE))
  # CMI is not clamped, and normalising keeps its sign.
  set.seed(9)
  ind <- matrix(runif(300), ncol = 3)
  raw <- lumora:::RcppContCMI(ind, 1L, 2L, 3L, 3L, 0L, exp(1), FALSE, FALSE)
  expect_lt(raw, 0)
  expect_lt(lumora:::RcppContCMI(ind, 1L, 2L, 3L, 3L, 0L, exp(1), FALSE, TRUE), 0)
})

test_that("MI is near 0 for independent and close to the Gaussian value for dependent data", {
  set.seed(21)
  u <- cbind(runif(1000), runif(1000))
  mi_u <- lumora:::RcppContMI(u, 1L, 2L, 3L, 0L, exp(1), FALSE, FALSE)
  expect_gte(mi_u, 0)
  expect_lt(mi_u, 0.06)   # 20 seeds: at most 0.04
  expect_gt(lumora:::RcppContMI(cbind(u[, 1], u[, 1]), 1L, 2L, 3L, 0L, exp(1), FALSE, FALSE), 3)
  # Correlated Gaussians: I = -log(1 - rho^2) / 2. Over 20 seeds at N = 2000
  # and k = 3 the estimate had a standard deviation of 0.025 (rho = 0.5) to
  # 0.03 (rho = 0.9) nats and a mean bias below 0.011; 0.1 is more than three
  # standard deviations plus the bias.
  for (rho in c(0.5, 0.9)) {
    set.seed(7)
    x <- rnorm(2000)
    y <- rho * x + sqrt(1 - rho^2) * rnorm(2000)
    est <- lumora:::RcppContMI(cbind(x, y), 1L, 2L, 3L, 0L, exp(1), FALSE, FALSE)
    expect_lt(abs(est + log(1 - rho^2) / 2), 0.1)
  }
})

test_that("both KSG algorithms recover Gaussian MI and conditional MI", {
  # Correlated Gaussians, I = -log(1 - rho^2) / 2; and a linear-Gaussian
  # chain z -> x -> y with z -> y, where I(x; y | z) = -log(1 - r^2) / 2 with
  # r the partial correlation of x and y given z, from the covariance matrix.
  # Over 20 seeds at N = 2000 and k = 3: MI had sd 0.028 (alg 0) and 0.029
  # (alg 1) with bias below 0.005; the CMI had sd 0.020 and 0.018, bias 0.000
  # (alg 0) and +0.038 (alg 1, an O(1/k) bias of that estimator that shrinks
  # to 0.005 at k = 10); the largest error of all 80 runs was 0.081. A
  # tolerance of 0.1 covers bias plus three standard deviations, and is well
  # below the errors of the faulty forms (MI near 0 for a truth of 0.22, a
  # conditional form biased by 1/k).
  n <- 2000
  set.seed(7)
  x <- rnorm(n)
  y <- 0.6 * x + 0.8 * rnorm(n)
  z <- rnorm(n)
  xc <- 0.8 * z + rnorm(n)
  yc <- 0.7 * xc + 0.5 * z + rnorm(n)
  a <- cbind(c(0.8, 1, 0), c(0.7 * 0.8 + 0.5, 0.7, 1), c(1, 0, 0))  # (x, y, z) = t(a) %*% noise
  p <- solve(crossprod(a))
  r <- -p[1, 2] / sqrt(p[1, 1] * p[2, 2])
  truth <- c(mi = -log(1 - 0.36) / 2, cmi = -log(1 - r^2) / 2)
  for (alg in 0:1) {
    est <- c(mi = lumora:::RcppContMI(cbind(x, y), 1L, 2L, 3L, alg, exp(1), FALSE, FALSE),
             cmi = lumora:::RcppContCMI(cbind(xc, yc, z), 1L, 2L, 3L, 3L, alg, exp(1), FALSE,
                                        FALSE))
    expect_lt(max(abs(est - truth)), 0.1, label = sprintf("alg %d error", alg))
  }
})

test_that("missing values, k limits and empty lists", {
  m <- cbind(c(1, 2, 4, 7, 11), c(2, 1, 5, 3, 4))
  msg <- "k larger than valid neighbor count"
  expect_true(is.finite(lumora:::RcppContMI(m, 1L, 2L, 4L, 0L, exp(1), FALSE, FALSE)))
  expect_error(lumora:::RcppContMI(m, 1L, 2L, 5L, 0L, exp(1), FALSE, FALSE), msg, fixed = TRUE)
  gap <- m
  gap[2, ] <- NA   # missing in every variable: no neighbour
  expect_error(lumora:::RcppContJE(gap, 1:2, 1L, 0L, exp(1), FALSE), msg, fixed = TRUE)
  gap[2, 2] <- 1   # missing in one variable: compared over the other
  expect_true(is.finite(lumora:::RcppContJE(gap, 1:2, 1L, 0L, exp(1), FALSE)))
  cases <- list(
    list(quote(lumora:::RcppContJE(m, integer(0), 1L, 0L, exp(1), FALSE)),
         "columns cannot be empty"),
    list(quote(lumora:::RcppContCE(m, integer(0), 1L, 1L, 0L, exp(1), FALSE)),
         "target cannot be empty"),
    list(quote(lumora:::RcppContCE(m, 2L, integer(0), 1L, 0L, exp(1), FALSE)),
         "conds cannot be empty"),
    list(quote(lumora:::RcppContMI(m, integer(0), 2L, 1L, 0L, exp(1), FALSE, FALSE)),
         "target cannot be empty"),
    list(quote(lumora:::RcppContMI(m, 1L, integer(0), 1L, 0L, exp(1), FALSE, FALSE)),
         "interact cannot be empty"),
    list(quote(lumora:::RcppContCMI(m, 1L, 2L, integer(0), 1L, 0L, exp(1), FALSE, FALSE)),
         "conds cannot be empty"),
    list(quote(lumora:::RcppContMI(m, 1L, 2L, 0L, 0L, exp(1), FALSE, FALSE)),
         "k must be at least 1"),
    list(quote(lumora:::RcppContTE(m, 1L, 2L, 1L, 1L, 0L, 0L, exp(1), FALSE, FALSE, FALSE)),
         "k must be at least 1")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})

test_that("index messages name the failing list, in checking order", {
  m <- matrix(rnorm(30), ncol = 3)
  cases <- list(
    list(quote(lumora:::RcppContJE(m, c(1L, 4L), 3L, 0L, 2, FALSE)),
         "Column index 4 out of bounds [1, 3]"),
    list(quote(lumora:::RcppContCE(m, 1L, -2L, 3L, 0L, 2, FALSE)),
         "Conds index -2 out of bounds [1, 3]"),
    list(quote(lumora:::RcppContMI(m, 1L, 0L, 3L, 0L, 2, FALSE, FALSE)),
         "Interact index 0 out of bounds [1, 3]"),
    list(quote(lumora:::RcppContMI(m, 9L, 0L, 3L, 0L, 2, FALSE, FALSE)),
         "Target index 9 out of bounds [1, 3]"),
    list(quote(lumora:::RcppContCMI(m, 1L, 2L, NA_integer_, 3L, 0L, 2, FALSE, FALSE)),
         "Conds index -2147483648 out of bounds [1, 3]"),
    list(quote(lumora:::RcppContTE(m, 1L, 5L, 1L, 1L, 3L, 0L, 2, FALSE, FALSE, FALSE)),
         "Interact index 5 out of bounds [1, 3]")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = cs[[2]])
  expect_error(lumora:::RcppContJE(1:3, 1L, 3L, 0L, 2, FALSE), "Not a matrix.", fixed = TRUE)
})

test_that("RcppContTE is the CMI of the aligned, lagged columns", {
  set.seed(13)
  n <- 300
  x <- rnorm(n)
  y <- c(0, head(x, -1)) + rnorm(n, sd = 0.3)   # y follows x one step later
  m <- cbind(y, x)
  te <- function(...) lumora:::RcppContTE(m, ...)
  # p = 2 (target), q = 1 (source): rows t = 3..n, columns y_t | x_{t-1} | y_{t-1}, y_{t-2}
  t <- 3:n
  lagged <- cbind(y[t], x[t - 1], y[t - 1], y[t - 2])
  expect_equal(te(1L, 2L, 2L, 1L, 3L, 0L, 2, FALSE, TRUE, FALSE),
               lumora:::RcppContCMI(lagged, 1L, 2L, 3:4, 3L, 0L, 2, FALSE, TRUE))
  expect_equal(te(1L, 2L, 2L, 1L, 3L, 1L, exp(1), FALSE, FALSE, TRUE),        # single lag
               lumora:::RcppContCMI(lagged, 1L, 2L, 4L, 3L, 1L, exp(1), FALSE, FALSE))
  expect_equal(te(c(1L, 1L), 2L, 1L, 1L, 3L, 0L, exp(1), FALSE, FALSE, FALSE),
               te(1L, 2L, 1L, 1L, 3L, 0L, exp(1), FALSE, FALSE, FALSE))
  expect_gt(te(1L, 2L, 1L, 1L, 3L, 0L, exp(1), FALSE, FALSE, FALSE), 0.5)
  expect_lt(abs(te(2L, 1L, 1L, 1L, 3L, 0L, exp(1), FALSE, FALSE, FALSE)), 0.05)
  # N = 10, L = 1: k = 3 uses 9 aligned points, k = 8 is too many.
  short <- m[1:10, ]
  expect_true(is.finite(lumora:::RcppContTE(short, 1L, 2L, 1L, 1L, 3L, 0L, 2, FALSE, FALSE, FALSE)))
  expect_true(is.nan(lumora:::RcppContTE(short, 1L, 2L, 1L, 1L, 8L, 0L, 2, FALSE, FALSE, FALSE)))
  expect_identical(lumora:::RcppContTE(short, 1L, 2L, 0L, 1L, 3L, 0L, 2, FALSE, FALSE, FALSE), 0)
  expect_true(is.nan(lumora:::RcppContTE(short, 1L, 2L, 0L, 9L, 3L, 0L, 2, FALSE, FALSE, FALSE)))
  expect_true(is.nan(lumora:::RcppContTE(short, integer(0), 2L, 1L, 1L, 3L, 0L, 2, FALSE, FALSE,
                                         FALSE)))
  expect_equal(lumora:::RcppContTE(short, 1L, 2L, -1L, -1L, -3L, 0L, -2, FALSE, FALSE, FALSE),
               lumora:::RcppContTE(short, 1L, 2L, 1L, 1L, 3L, 0L, 2, FALSE, FALSE, FALSE))
})
