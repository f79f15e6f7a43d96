# Information imbalance, imbalance gain and imbalance-gain causality.
# Expected values come from hand computation or from a few lines of base R
# (dist(), rank(), order()) on data without near-ties.

ii <- function(Mx, My, lib, pred, k = 1L, threads = 1L, method = "euclidean") {
  lumora:::RcppInfoImbalance(as.matrix(Mx), as.matrix(My), lib, pred, k, threads, method, TRUE)
}
gain <- function(Mx, My, alphas, lib, pred, h = 1L, k = 1L, threads = 1L) {
  lumora:::RcppImbalanceGain(as.matrix(Mx), as.matrix(My), alphas, lib, pred, h, k, threads,
                             "euclidean", TRUE)
}
igc <- function(mat, target, agent, alphas = c(0, 0.5, 1, 2), lib = seq_len(nrow(mat)),
                pred = lib, E = 2L, tau = 1L, exclude_self = 0L, h = 1L, k = 1L, nb = NULL,
                nrow = NULL, threads = 1L) {
  lumora:::RcppImbalanceGainCausality(mat, target, agent, alphas, lib, pred, E, tau, exclude_self,
                                      h, k, threads, "euclidean", TRUE, nb, nrow)
}

test_that("information imbalance and imbalance gain match base R", {
  set.seed(11)
  n <- 40
  X <- matrix(rnorm(n * 2), n)
  Y <- cbind(X[, 1] + rnorm(n, sd = 0.3))
  lib <- c(sample(n, 25), 3L, 3L)   # repeated library entries count twice
  pred <- sample(n, 15)
  for (k in c(1L, 4L, 40L)) {
    expect_equal(ii(X, Y, lib, pred, k), ref_ii(X, Y, lib, pred, k), tolerance = 1e-14)
    expect_equal(ii(Y, X, lib, pred, k), ref_ii(Y, X, lib, pred, k), tolerance = 1e-14)
  }
  # whole-number coordinates: many exact ties, no near ones
  Xi <- matrix(sample(0:4, n * 2, TRUE), n)
  Yi <- cbind(Xi[, 1] + sample(0:2, n, TRUE))
  for (k in c(1L, 4L)) {
    expect_equal(ii(Xi, Yi, lib, pred, k), ref_ii(Xi, Yi, lib, pred, k), tolerance = 1e-14)
    expect_equal(ii(Yi, Xi, lib, pred, k), ref_ii(Yi, Xi, lib, pred, k), tolerance = 1e-14)
  }
  libg <- lib[lib <= n - 2]
  predg <- pred[pred <= n - 2]
  alphas <- c(0, 0.3, 1, 5)
  for (k in c(1L, 3L)) {
    expect_equal(gain(X, Y, alphas, libg, predg, h = 2L, k = k),
                 ref_gain(X, Y, alphas, libg, predg, k, h = 2L), tolerance = 1e-14)
  }
})

test_that("results do not depend on the thread count", {
  set.seed(5)
  n <- 500
  X <- matrix(round(rnorm(n * 2), 1), n)    # many exact ties
  Y <- matrix(round(X[, 1] + rnorm(n), 1), n)
  lib <- seq_len(n - 1)
  one <- ii(X, Y, lib, lib, 3L, threads = 1L)
  g1 <- gain(X, Y, c(0, 0.5, 2), lib, lib, h = 1L, k = 3L, threads = 1L)
  c1 <- igc(cbind(X, Y), 3L, 1:2, threads = 1L)
  for (t in 2:3) {
    expect_identical(ii(X, Y, lib, lib, 3L, threads = t), one)
    expect_identical(gain(X, Y, c(0, 0.5, 2), lib, lib, h = 1L, k = 3L, threads = t), g1)
    expect_identical(igc(cbind(X, Y), 3L, 1:2, threads = t), c1)
  }
})

test_that("edge cases of the information imbalance", {
  line <- c(0, 1, 3, 7)
  # identical spaces with distinct distances: each nearest neighbour ranks 1
  expect_equal(ii(line, line, 1:4, 1:4), 2 / 4)
  # a library of only the prediction point: mean rank 0, not NaN
  expect_identical(ii(line, line, 3L, 3L), 0)
  # from 0 with library (1, 1, 3): Y ranks 1.5, 1.5, 3; k = 2 takes both 1s
  expect_equal(ii(line, line, c(2L, 2L, 3L), 1L, k = 2L), 2 / 3 * 1.5)
  # Y distances 1 and 1 + 1e-9 share rank 1.5; 1 and 1 + 1e-7 do not. The
  # nearest X neighbour of row 1 is row 3, the one at 1 + d in Y.
  X <- c(0, 5, 1, 9)
  for (case in list(c(1e-9, 1.5), c(1e-7, 2))) {
    Y <- c(0, 1, 1 + case[1], 4)
    expect_equal(ii(X, Y, 2:4, 1L), 2 / 3 * case[2])
  }
  # rows outside the data are dropped silently; none left gives NaN
  expect_equal(ii(line, line, c(0L, -1L, NA, 9L, 1:4), 1:4), 2 / 4)
  expect_true(is.nan(ii(line, line, c(0L, NA, 5L), 1:4)))
  expect_true(is.nan(ii(line, line, 1:4, 1:4, k = 0L)))
  # k and threads act as their magnitudes
  expect_identical(ii(line, line, 1:4, 1:4, k = -2L, threads = -1L), ii(line, line, 1:4, 1:4, 2L))
})

test_that("edge cases of the imbalance gain", {
  set.seed(3)
  n <- 30
  X <- cbind(runif(n))
  Y <- cbind(round(3 * runif(n)))   # Y ties everywhere: X decides the neighbours
  lib <- 1:(n - 3)
  # weight 0 is the imbalance from Y(t) to Y(t + h) alone
  expect_equal(gain(X, Y, 0, lib, lib, h = 3L), ii(Y[lib, , drop = FALSE], Y[lib + 3, , drop = FALSE],
                                                   lib, lib))
  v <- gain(X, Y, c(0, 1e-20, 1e-6, 2, -2), lib, lib, h = 3L)
  expect_identical(v[2], v[1])            # 1e-20 counts as 0
  expect_false(v[3] == v[1])              # 1e-6 does not
  expect_identical(v[5], v[4])            # a negative weight acts as its magnitude
  # h = -3 is h = 3; rows above N - |h| are never used
  expect_identical(gain(X, Y, c(0, 2), 1:n, 1:n, h = -3L), gain(X, Y, c(0, 2), lib, lib, h = 3L))
  expect_true(all(is.nan(gain(X, Y, c(0, 1), (n - 2):n, lib, h = 3L))))
  expect_error(gain(X, Y, 1, lib, lib, h = -29L),
               "Prediction horizon 'h' (-29) is too large for the given data (30 rows).",
               fixed = TRUE)
})

test_that("routine errors carry their messages", {
  m3 <- matrix(1:3 + 0.5)
  m2 <- matrix(1:2 + 0.5)
  expect_error(ii(m3, m2, 1:2, 1:2), "Mx and My must contain the same number of observations.",
               fixed = TRUE)
  expect_error(ii(m3, m3, 1:2, 1:2, method = "Euclidean"),
               "Unsupported distance method: Euclidean", fixed = TRUE)
  expect_true(is.nan(ii(m3, m2, integer(0), 1:2)))  # nothing to measure comes first

  mat <- matrix(runif(50), 10, 5)
  cases <- list(
    list(list(E = integer(0)), "E must contain at least one value."),
    list(list(tau = integer(0)), "tau must contain at least one value."),
    list(list(E = c(2L, 3L), tau = 1L), "E and tau must have the same length."),
    list(list(E = c(3L, 1L), tau = c(1L, 1L)), "All E values must be >= 2; E[2] = 1."),
    list(list(target = integer(0)), "target must contain at least one variable."),
    list(list(agent = integer(0)), "agent must contain at least one variable."),
    list(list(target = 7L), "Target index 7 out of bounds [1, 5]."),
    list(list(agent = c(2L, 0L)), "Agent index 0 out of bounds [1, 5]."),
    list(list(h = 9L), "Prediction horizon 'h' (9) is too large for the given data (10 rows).")
  )
  for (case in cases) {
    args <- modifyList(list(mat = mat, target = 1L, agent = 2L), case[[1]])
    expect_error(do.call(igc, args), case[[2]], fixed = TRUE)
  }
})

ref_score <- function(Mx, My, alphas, lib, h = 1L, k = 1L) {
  grid <- sort(unique(c(0, alphas[is.finite(alphas) & alphas >= 0])))
  v <- gain(Mx, My, grid, lib, lib, h = h, k = k)
  (v[1] - min(v)) / v[1]
}

test_that("causality embeds each variable with its (E, tau) pair and skips leading rows", {
  set.seed(8)
  n <- 60
  mat <- matrix(rnorm(n * 3), n)
  emb <- function(cols, E, tau, excl = 0L) {
    do.call(cbind, Map(function(j, e) ts_embed(mat[, j], e, tau, excl), cols, E))
  }
  alphas <- c(0.5, 1, 3)
  cases <- list(   # target, agent, E, tau, exclude_self, E per target, E per agent, s0
    list(1:2, 3L, 3L, 1L, 0L, c(3, 3), 3, 2),
    list(1:2, 3L, c(2L, 4L), c(1L, 1L), 0L, c(2, 2), 4, 3),
    list(1:2, 3L, 2:4, c(1L, 1L, 1L), 0L, c(2, 3), 4, 3),
    list(c(2L, 2L), 1L, c(2L, 3L, 4L), c(1L, 1L, 1L), 0L, 2, 4, 3),   # column 2 once
    list(1L, 3L, 3L, 2L, 0L, 3, 3, 4),
    list(1L, 3L, 3L, 2L, 1L, 3, 3, 6)
  )
  for (cs in cases) {
    tau <- cs[[4]][1]
    My <- emb(unique(cs[[1]]), cs[[6]], tau, cs[[5]])
    Mx <- emb(cs[[2]], cs[[7]], tau, cs[[5]])
    lib <- (cs[[8]] + 1):(n - 1)
    expect_equal(igc(mat, cs[[1]], cs[[2]], alphas, E = cs[[3]], tau = cs[[4]],
                     exclude_self = cs[[5]]),
                 ref_score(Mx, My, alphas, lib), tolerance = 1e-14)
  }
  # the weight grid of c(0.5, 0.5, 1e-20, NaN, -1) is 0, 0.5
  expect_identical(igc(mat, 1L, 2L, c(0.5, 0.5, 1e-20, NaN, -1)), igc(mat, 1L, 2L, 0.5))
  # no usable weight: the grid is 0 alone and the score 0
  expect_identical(igc(mat, 1L, 2L, c(-1, NaN, Inf)), 0)
  # negative h acts as its magnitude
  expect_identical(igc(mat, 1L, 2L, h = -2L), igc(mat, 1L, 2L, h = 2L))
})

test_that("causality on grids and lattices uses ring means and every cell", {
  set.seed(9)
  nr <- 6
  nc <- 5
  mat <- matrix(rnorm(nr * nc * 2), nr * nc)
  ring <- function(v, lag) lag_grid(v, nrow = nr, lag = lag)
  My <- cbind(mat[, 1], ring(mat[, 1], 1))
  Mx <- cbind(mat[, 2], ring(mat[, 2], 1))
  lib <- 1:(nr * nc - 1)
  expect_equal(igc(mat, 1L, 2L, nrow = nr), ref_score(Mx, My, c(0.5, 1, 2), lib),
               tolerance = 1e-14)

  nb <- lapply(seq_len(nr * nc), function(u) setdiff(c(u - 1L, u + 1L), c(0L, nr * nc + 1L)))
  My <- cbind(mat[, 1], lag_lattice(mat[, 1], nb, 1))
  Mx <- cbind(mat[, 2], lag_lattice(mat[, 2], nb, 1))
  expect_equal(igc(mat, 1L, 2L, nb = nb), ref_score(Mx, My, c(0.5, 1, 2), lib),
               tolerance = 1e-14)
  # a neighbour object that is not a list is converted with as.list
  expect_identical(igc(mat, 1L, 2L, nb = as.pairlist(nb)), igc(mat, 1L, 2L, nb = nb))
})

test_that("in coupled logistic maps the driver's score clearly exceeds the reverse one", {
  set.seed(2024)
  n <- 800
  x <- y <- numeric(n)
  x[1] <- runif(1, 0.2, 0.8)
  y[1] <- runif(1, 0.2, 0.8)
  for (t in 1:(n - 1)) {
    x[t + 1] <- x[t] * (3.8 - 3.8 * x[t])
    y[t + 1] <- y[t] * (3.5 - 3.5 * y[t] - 0.35 * x[t])
  }
  d <- data.frame(x = x, y = y)
  xy <- ig_causality(d, target = "y", agents = "x", E = 2, tau = 1, threads = 1)
  yx <- ig_causality(d, target = "x", agents = "y", E = 2, tau = 1, threads = 1)
  expect_gt(xy, 0.2)
  expect_lt(yx, 0.05)
})

test_that("the R functions take columns by name and check their arguments", {
  set.seed(4)
  d <- data.frame(a = runif(50), b = runif(50), c = runif(50))
  # identical spaces: 2 / L
  expect_equal(info_imbalance(d$a, d$a), 2 / 50)
  expect_equal(info_imbalance(d[, c("a", "b")], d$c, k = 2, threads = 2),
               ref_ii(as.matrix(d[, c("a", "b")]), d$c, 1:50, 1:50, 2))
  expect_equal(info_imbalance(d$a, d$b, lib = 1:30, pred = 31:50),
               ref_ii(d$a, d$b, 1:30, 31:50, 1))
  expect_error(info_imbalance(d$a, d$b[-1]), "`x` and `y` must have the same number of rows",
               fixed = TRUE)
  expect_error(info_imbalance(d$a, d$b, k = -1), "`k` must be a whole number", fixed = TRUE)

  g <- imbalance_gain(d, target = "c", agents = c("a", "b"), alphas = c(0, 1, 4), h = 2)
  expect_s3_class(g, "lumora_imbalance_gain")
  expected <- ref_gain(as.matrix(d[, 1:2]), as.matrix(d[, 3]), c(0, 1, 4), 1:48, 1:48, 1, 2)
  expect_equal(g$imbalance, expected, tolerance = 1e-14)
  expect_equal(g$gain, (expected[1] - min(expected)) / expected[1])
  expect_identical(as.data.frame(g), data.frame(alpha = c(0, 1, 4), imbalance = g$imbalance))
  expect_output(print(g), "relative gain")
  expect_true(is.na(imbalance_gain(d, 3, 1, alphas = c(1, 2))$gain))   # no weight 0
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(g))
  expect_error(imbalance_gain(d, "z", "a"), "`target`: unknown column \"z\".", fixed = TRUE)

  withr_threads <- options(lumora.threads = 2L)
  on.exit(options(withr_threads), add = TRUE)
  s <- ig_causality(d, "c", c("a", "b"), E = c(2, 3), tau = 1, alphas = c(0.5, 2))
  expect_identical(s, igc(as.matrix(d), 3L, 1:2, c(0.5, 2), E = 2:3, tau = c(1L, 1L)))
  expect_error(ig_causality(d, "c", "a", E = 2.5),
               "`E` must hold one or more whole numbers of at least 2.",
               fixed = TRUE)
  expect_error(ig_causality(d, "c", "a", nrow = 7), "`nrow` (7) must divide", fixed = TRUE)
})

test_that("ties and spaces without values give order-free, sound values", {
  set.seed(1)
  y <- rnorm(200)
  # X all alike: every candidate shares one tie group, whose mean Y rank is
  # (1 + ... + 199) / 199 = 100 (the point itself ranks 200th), so 2/200 *
  # 100 = 1 whatever y's first value
  expect_identical(info_imbalance(rep(0, 200), replace(y, 1, 0)), 1)
  expect_identical(info_imbalance(rep(0, 200), replace(y, 1, 5)), 1)
  # rounded x: the same pairs in another row order give the same value
  x <- round(rnorm(200), 1)
  yy <- x + rnorm(200)
  ref <- info_imbalance(x, yy, k = 3)
  for (o in list(200:1, sample(200))) {
    expect_equal(info_imbalance(x[o], yy[o], k = 3), ref, tolerance = 1e-12)
  }
  # no finite value in a space: nothing to measure
  expect_identical(info_imbalance(rep(NA_real_, 200), y), NaN)
  expect_identical(info_imbalance(y, rep(Inf, 200)), NaN)
  expect_identical(ig_causality(matrix(Inf, 60, 2), 1, 2), NaN)
  expect_true(all(is.nan(imbalance_gain(cbind(y, NA), 1, 2, alphas = c(0, 1))$imbalance)))
})

test_that("arguments are checked up front with exact messages", {
  set.seed(1)
  z <- rnorm(300)
  x <- z + rnorm(300)
  d <- cbind(y = x + z + rnorm(300), x = x, z = z)
  weights <- "`alphas` must be finite and non-negative."
  cases <- list(
    list(quote(imbalance_gain(d, 1, 2, alphas = NaN)), weights),
    list(quote(imbalance_gain(d, 1, 2, alphas = c(0, NaN))), weights),
    list(quote(imbalance_gain(d, 1, 2, alphas = c(0, -1))), weights),
    list(quote(imbalance_gain(d, 1, 2, alphas = c(0, Inf))), weights),
    list(quote(ig_causality(d, 1, 2, alphas = -1)), weights),
    list(quote(ig_causality(d, 1, 2, alphas = c(0.5, NA))), weights),
    list(quote(info_imbalance(d[, 1], d[, 2], k = 0)), "`k` must be a whole number of at least 1."),
    list(quote(imbalance_gain(d, 1, 2, k = 0)), "`k` must be a whole number of at least 1."),
    list(quote(ig_causality(d, 1, 2, k = 0)), "`k` must be a whole number of at least 1."),
    list(quote(ig_causality(d, 1, 2, tau = -2)),
         "`tau` must hold one or more whole numbers of at least 0."),
    list(quote(ig_causality(d, 1, 2, E = c(2, 3), tau = c(1, -1))),
         "`tau` must hold one or more whole numbers of at least 0."),
    # a compact sequence: its length is known without allocating it
    list(quote(info_imbalance(d[, 1], d[, 2], pred = seq_len(1e8))),
         "`pred` has 100000000 entries; at most 2^26 (67108864) are accepted."),
    list(quote(imbalance_gain(d, 1, 2, lib = seq_len(2^26 + 1))),
         "`lib` has 67108865 entries; at most 2^26 (67108864) are accepted.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  }
})
