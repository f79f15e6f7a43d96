# SURD on continuous data: RcppSURD (lag, discretise, decompose) and
# surd(type = "cont"). Expected values come from lagging and classifying by
# hand in base R and decomposing the codes with RcppDiscSURD.

qu_classes <- function(v, k) {      # type-7 quantile classes, right-closed
  ok <- !is.na(v)
  q <- stats::quantile(v[ok], 0:k / k, type = 7, names = FALSE)
  out <- integer(length(v))
  out[ok] <- vapply(v[ok], function(e) c(which(e <= q[-1]), k)[1], numeric(1))
  out
}

grid_ring <- function(v, nrow, k, na.rm = FALSE) { # ring mean at Chebyshev distance k, row-major
  ncol <- length(v) / nrow
  m <- matrix(v, nrow, ncol, byrow = TRUE)
  out <- numeric(length(v))
  for (r in seq_len(nrow)) for (c in seq_len(ncol)) {
    g <- expand.grid(r = (r - k):(r + k), c = (c - k):(c + k))
    g <- g[pmax(abs(g$r - r), abs(g$c - c)) == k & g$r >= 1 & g$r <= nrow & g$c >= 1 &
             g$c <= ncol, ]
    vals <- m[cbind(g$r, g$c)]
    if (na.rm) vals <- vals[!is.na(vals)]
    out[(r - 1) * ncol + c] <- if (length(vals) > 0) mean(vals) else NA
  }
  out
}

disc <- function(...) lumora:::RcppDiscSURD(cbind(...), 10L, 1L, 2, FALSE)

cont <- function(mat, target, agent, lag = 0L, n = 3L, method = "equal", nb = NULL,
                 nrow = NULL, threads = 1L, max_order = 10L) {
  lumora:::RcppSURD(mat, target, agent, lag, max_order, threads, 2, FALSE, n, method, nb, nrow)
}

set.seed(42)
m <- matrix(runif(300), 100, 3)
m[, 1] <- m[, 2] + m[, 3] + runif(100, 0, 0.3)

test_that("agents are classified and ordered by column, settings recycled by position", {
  # lag 0: the agents are taken at the same time as the target
  expect_equal(cont(m, 1L, 2:3), disc(eq_classes(m[, 1], 3), eq_classes(m[, 2], 3),
                                      eq_classes(m[, 3], 3)))
  # agent (3, 2, 3) with n = (2, 4, 2): column 3 (position 0) takes element 2,
  # column 2 (position 1) element 3; column 2 is V1
  want <- disc(eq_classes(m[, 1], 2), eq_classes(m[, 2], 2), qu_classes(m[, 3], 4))
  got <- cont(m, 1L, c(3L, 2L, 3L), n = c(2L, 4L, 2L),
              method = c("equal", "quantile", "equal"))
  expect_equal(got, want)
  expect_true(all(grepl("^V[12](_V2)?$|^InfoLeak$", got$vars)))
  # method (equal, quantile) with three agents: the target equal, all agents quantile
  m4 <- cbind(m, runif(100))
  expect_equal(cont(m4, 1L, c(4L, 2L, 3L), method = c("equal", "quantile")),
               disc(eq_classes(m4[, 1], 3), qu_classes(m4[, 2], 3), qu_classes(m4[, 3], 3),
                    qu_classes(m4[, 4], 3)))
  # a single method applies everywhere; only the first target element counts
  expect_equal(cont(m, c(1L, 99L), 2:3, method = "quantile"),
               disc(qu_classes(m[, 1], 3), qu_classes(m[, 2], 3), qu_classes(m[, 3], 3)))
})

test_that("a time series drops the first lag steps after classifying", {
  lagged <- function(v, k) c(rep(NA, k), head(v, -k))
  keep <- -(1:2)
  want <- disc(eq_classes(m[, 1], 3)[keep], eq_classes(lagged(m[, 2], 2), 3)[keep],
               eq_classes(lagged(m[, 3], 2), 3)[keep])
  expect_equal(cont(m, 1L, 2:3, lag = 2L), want)
  expect_equal(cont(m, 1L, 2:3, lag = -2L), want)
  # the target among the agents is its own lagged copy
  expect_equal(cont(m, 1L, c(1L, 2L), lag = 1L),
               disc(eq_classes(m[, 1], 3)[-1], eq_classes(lagged(m[, 1], 1), 3)[-1],
                    eq_classes(lagged(m[, 2], 1), 3)[-1]))
})

test_that("lagged agents are classed like the shifted series, for every method", {
  # Reference: the agent shifted down by the lag with NA in front, classed
  # whole by the discretiser, the first lag steps then dropped. Above 3000
  # values natural breaks come from a sample.
  set.seed(5)
  x <- matrix(rexp(3500 * 3), ncol = 3)
  x[, 1] <- x[, 2] + x[, 3]
  classes <- function(v, method, n) {
    lumora:::RcppDisc(v, n, method, 3000L, 0.15, 123456789L, 0.4, 100L, NULL, TRUE)
  }
  for (method in c("sd", "equal", "geometric", "quantile", "natural", "headtail")) {
    for (lag in c(1L, 3L)) {
      keep <- -seq_len(lag)
      shifted <- function(v) c(rep(NA, lag), head(v, -lag))
      want <- disc(classes(x[, 1], method, 4L)[keep],
                   classes(shifted(x[, 2]), method, 4L)[keep],
                   classes(shifted(x[, 3]), method, 4L)[keep])
      expect_identical(cont(x, 1L, 2:3, lag = lag, n = 4L, method = method), want,
                       info = paste(method, lag))
    }
  }
})

test_that("surd() on a whole matrix equals surd() on a copy of its columns", {
  # A complete double matrix with agents in column order goes whole to the
  # routine; a discrete matrix is lagged in one copy. A data frame takes
  # the general path.
  set.seed(8)
  x <- matrix(runif(4000), ncol = 4, dimnames = list(NULL, c("a", "b", "c", "d")))
  x[, 2] <- c(0, head(x[, 3], -1)) + runif(1000, 0, 0.3)
  codes <- matrix(as.integer(ceiling(x * 3)), ncol = 4, dimnames = dimnames(x))
  for (lag in c(0L, 1L, 4L)) {
    for (agents in list(c(1L, 3L, 4L), c("c", "d"))) {
      expect_identical(surd(x, 2, agents, lag = lag, n = c(3, 4), method = "quantile"),
                       surd(as.data.frame(x), 2, agents, lag = lag, n = c(3, 4),
                            method = "quantile"))
      expect_identical(surd(codes, "b", agents, type = "disc", lag = lag),
                       surd(as.data.frame(codes), "b", agents, type = "disc", lag = lag))
    }
  }
  # a missing value in a column not used leaves the matrix whole; in a
  # column used it sends the call down the general path with its error
  y <- x
  y[500, "a"] <- NA
  expect_identical(surd(y, 2, c("c", "d"), n = 3), surd(x[, c("b", "c", "d")], 1, 2:3, n = 3))
  expect_error(surd(y, 2, c("a", "d"), n = 3), "missing")
})

test_that("missing values are found in any block of the columns asked for", {
  m <- matrix(0, 600000, 3)
  expect_false(lumora:::RcppAnyMissing(m, 1:3, 2L))
  m[599999, 3] <- NaN
  expect_true(lumora:::RcppAnyMissing(m, 3L, 2L))
  expect_false(lumora:::RcppAnyMissing(m, 1:2, 1L))
  m[7, 1] <- NA
  m[599999, 3] <- Inf
  expect_true(lumora:::RcppAnyMissing(m, c(2L, 1L), 1L))
  expect_false(lumora:::RcppAnyMissing(m, 2:3, 2L))
  expect_error(lumora:::RcppAnyMissing(m, 4L, 1L), "out of bounds")
})

test_that("grid and lattice lags keep every observation, with 0 where no value exists", {
  g <- m[1:20, ]   # a 4 x 5 grid
  want <- disc(eq_classes(g[, 1], 3), eq_classes(grid_ring(g[, 2], 4, 1), 3),
               eq_classes(grid_ring(g[, 3], 4, 1), 3))
  expect_equal(cont(g, 1L, 2:3, lag = 1L, nrow = 4L), want)
  expect_equal(cont(g, 1L, 2:3, lag = 1L, nrow = -4L), want)

  # path 1-2-3-4-5 and an isolated unit 6 (a lone 0): unit 6 has no ring
  nb <- list(2L, c(1L, 3L), c(2L, 4L), c(3L, 5L), 4L, 0L)
  l <- m[1:6, ]
  ring <- function(v) c(v[2], mean(v[c(1, 3)]), mean(v[c(2, 4)]), mean(v[c(3, 5)]), v[4], NA)
  want <- disc(eq_classes(l[, 1], 2), eq_classes(ring(l[, 2]), 2), eq_classes(ring(l[, 3]), 2))
  expect_equal(cont(l, 1L, 2:3, lag = 1L, n = 2L, nb = nb), want)
  # a neighbour object that is not a list goes through as.list; nrow is then ignored
  expect_equal(cont(l, 1L, 2:3, lag = 1L, n = 2L, nb = as.pairlist(nb), nrow = 5L), want)
})

test_that("the result does not depend on the worker count", {
  set.seed(7)
  big <- matrix(rnorm(5000 * 5), 5000, 5)
  big[, 1] <- big[, 2] * big[, 3] + big[, 4] + rnorm(5000, sd = 0.5)
  one <- cont(big, 1L, 2:5, lag = 1L, n = 3L, threads = 1L)
  expect_identical(cont(big, 1L, 2:5, lag = 1L, n = 3L, threads = 2L), one)
  expect_identical(cont(big, 1L, 2:5, lag = 1L, n = 3L, threads = -2L), one)
})

test_that("RcppSURD reports its errors", {
  l3 <- m[1:6, ]
  errs <- list(
    list(quote(cont(m, 0L, 2L)), "Target index 0 out of bounds [1, 3]"),
    list(quote(cont(m, 4L, 9L)), "Target index 4 out of bounds [1, 3]"),
    list(quote(cont(m, integer(0), 2L)), "Target indices should not be empty"),
    list(quote(cont(m, 1L, c(2L, 9L))), "Agent index 9 out of bounds [1, 3]"),
    list(quote(cont(m, 1L, -1L)), "Agent index -1 out of bounds [1, 3]"),
    list(quote(cont(m, 1L, integer(0))), "Agent indices should not be empty"),
    list(quote(cont(m, 1L, 2L, n = integer(0))), "n must hold at least one class count"),
    list(quote(cont(m, 1L, 2L, method = character(0))),
         "method must hold at least one method name"),
    list(quote(cont(m, 1L, 2L, n = c(3L, -1L))), "Class counts in n must not be negative (got -1)"),
    list(quote(cont(m, 1L, 2L, method = "Equal")), "Unknown discretization method"),
    list(quote(cont(m, 1L, 2L, method = "manual")),
         "[Discretize] manualDisc: breakpoints cannot be empty"),
    list(quote(cont(m, 1L, 2L, method = "geometric", n = 2L)), NA),
    list(quote(cont(m - 1, 1L, 2L, method = "geometric")),
         "[Discretize] geometricDisc requires strictly positive data"),
    list(quote(cont(cbind(m, NA), 1L, 4L)),
         "[Discretize] Input vector contains no valid numeric values (all values are NaN)."),
    list(quote(cont(m, 1L, 2L, lag = 100L)), "lag must be smaller than number of observations."),
    list(quote(cont(m, 1L, 2L, nrow = 3L)), "Invalid grid dimensions."),
    list(quote(cont(m, 1L, 2L, nrow = 0L)), "Invalid grid dimensions."),
    list(quote(cont(m, 1L, 2L, nrow = 4L, lag = 26L)), "lag too large for grid dimensions."),
    list(quote(cont(l3, 1L, 2L, nb = list(0L))),
         "The nb object must contain at least two spatial units (got 1)"),
    list(quote(cont(l3, 1L, 2L, nb = list(2L, 1L))),
         "Input matrix has 6 rows but the neighbour list has 2 spatial units."),
    list(quote(lumora:::RcppSURD(m, 1L, 2L, 0L, 1L, 1L, 1, FALSE, 3L, "equal", NULL, NULL)),
         "Log base must be positive and not equal to 1.")
  )
  for (e in errs) {
    if (is.na(e[[2]])) expect_no_error(eval(e[[1]])) else
      expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
  }
})

test_that("surd(type = \"cont\") names agents and passes the geometry on", {
  d <- data.frame(y = m[, 1], a = m[, 2], b = m[, 3])
  s <- surd(d, "y", c("b", "a"), lag = 0, n = c(3, 2, 4), base = 2)
  # agents in the order given (V1 = b); n recycled in that order: b gets 2, a gets 4
  want <- disc(eq_classes(m[, 1], 3), eq_classes(m[, 3], 2), eq_classes(m[, 2], 4))
  leak <- want$types == "InfoLeak"
  expect_identical(s$agents, c("b", "a"))
  key <- paste(s$parts$type, s$parts$label)
  got <- paste(c(U = "unique", R = "redundant", S = "synergistic")[want$types[!leak]],
               want$vars[!leak])
  expect_equal(s$parts$value[match(got, key)], want$values[!leak])
  expect_true(all(s$parts$value[!key %in% got] == 0))
  expect_equal(s$info_leak, want$values[leak])
  expect_identical(s$geometry, "series")
  expect_identical(surd(d, 1, 2:3, nrow = 10)$geometry, "grid")
  nb <- lapply(seq_len(100), function(i) setdiff(c(i - 1L, i + 1L), c(0L, 101L)))
  class(nb) <- "nb"
  expect_identical(surd(d, 1, 2:3, nb = nb)$geometry, "lattice")
  expect_identical(surd(d, 1, 2:3, threads = 2), surd(d, 1, 2:3, threads = 1))

  errs <- list(
    list(quote(surd(d, "y", "a", nb = nb[1:5])), "`nb` has 5 spatial units but `data` has 100 rows."),
    list(quote(surd(d, "y", "a", nb = 1:100)),
         "`nb` must be an `nb` object or a list of integer vectors."),
    list(quote(surd(d, "y", "a", nb = lapply(nb, `+`, 0.5))), "`nb` must hold whole unit numbers."),
    list(quote(surd(d, "y", "a", nrow = 7)),
         "`nrow` (7) must divide the number of rows of `data` (100)."),
    list(quote(surd(d, "y", "a", nrow = 0)), "`nrow` must be a whole number of at least 1."),
    list(quote(surd(d, "y", "a", nrow = 10, nb = nb)),
         "Give either `nb` (a lattice) or `nrow` (a grid), not both."),
    list(quote(surd(as.matrix(d), "y", "a", nrow = 100)),
         "`nrow` equals the number of rows of `data`: the rows of `data` must be the grid cells (row-major), one column per variable, not the grid itself. For grids held as matrices A and B use cbind(a = as.vector(t(A)), b = as.vector(t(B))) with `nrow = 100`."),
    list(quote(surd(d, "y", "a", n = 0)),
         "`n` must hold one or more whole numbers of at least 1."),
    list(quote(surd(d, "y", "a", n = integer(0))),
         "`n` must hold one or more whole numbers of at least 1."),
    list(quote(surd(d, "y", "a", method = character(0))),
         "`method` must hold one or more method names."),
    list(quote(surd(d, "y", "a", method = c("equal", "Jenks"))),
         "`method`: unknown method \"Jenks\"; use one of sd, equal, geometric, quantile, natural, jenks, headtail, headtails."),
    list(quote(surd(data.frame(y = 1:3, s = c("a", "b", "c")), "y", "s", type = "cont")),
         "`data` column \"s\" is not numeric.")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
})

test_that("surd(type = \"cont\", na.rm = TRUE) uses the rows complete after lagging", {
  d <- data.frame(y = m[, 1], a = m[, 2], b = m[, 3])
  expect_identical(surd(d, "y", c("a", "b"), na.rm = TRUE), surd(d, "y", c("a", "b")))
  d$a[c(10, 50)] <- NA
  d$y[70] <- NA
  # lag 1 by hand: y at t with a and b at t - 1, then the complete rows
  both <- cbind(d$y[-1], d$a[-100], d$b[-100])
  both <- both[complete.cases(both), ]
  expect_identical(nrow(both), 96L)   # aligned rows 10, 50 (a) and 69 (y) go
  s <- surd(d, "y", c("a", "b"), lag = 1, base = 2, na.rm = TRUE)
  want <- cont(both, 1L, 2:3, lag = 0L)
  expect_equal(s$info_leak, want$values[want$types == "InfoLeak"])
  expect_equal(sum(s$parts$value), sum(want$values[want$types != "InfoLeak"]))
  # a 10 x 10 grid: ring means of the values present, then the rows complete
  # after lagging (the missing targets and the rings that hold no value)
  g <- cbind(d$y, grid_ring(d$a, 10, 2, TRUE), grid_ring(d$b, 10, 2, TRUE))
  g <- g[complete.cases(g), ]
  sg <- surd(d, "y", c("a", "b"), lag = 2, nrow = 10, base = 2, na.rm = TRUE)
  wg <- cont(g, 1L, 2:3, lag = 0L)
  expect_equal(sg$info_leak, wg$values[wg$types == "InfoLeak"])
  expect_equal(sum(sg$parts$value), sum(wg$values[wg$types != "InfoLeak"]))
})
