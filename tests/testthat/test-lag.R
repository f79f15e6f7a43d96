# Lags on time series, grids and lattices: worked examples, NaN handling,
# messages, and grid/lattice rings against independent base-R computations.

test_that("RcppGenTSLag shifts rows down", {
  x <- cbind(1:4, c(10, NA, 30, 40))
  expect_identical(lumora:::RcppGenTSLag(x, 0L), x + 0)
  expect_identical(lumora:::RcppGenTSLag(x, 1L), rbind(c(NaN, NaN), c(1, 10), c(2, NA), c(3, 30)))
  expect_identical(lumora:::RcppGenTSLag(x, -2L), lumora:::RcppGenTSLag(x, 2L))
  expect_identical(lumora:::RcppGenTSLag(x, 3L)[4, ], c(1, 10))
  expect_true(all(is.nan(lumora:::RcppGenTSLag(x, 3L)[1:3, ])))
  expect_error(lumora:::RcppGenTSLag(x, 4L), "lag must be smaller than number of observations.",
               fixed = TRUE)
  expect_error(lumora:::RcppGenTSLag(matrix(0, 0, 2), 0L),
               "Input matrix must have positive dimensions.", fixed = TRUE)
})

test_that("RcppGenGridLag averages queen rings", {
  x <- matrix(1:9 + 0, ncol = 1)          # 3 x 3 grid of 1..9, row-major
  got <- lumora:::RcppGenGridLag(x, 3L, 1L)
  expect_equal(got[5], mean(c(1:4, 6:9)))          # centre: 8 cells
  expect_equal(got[1], mean(c(2, 4, 5)))           # corner: 3 cells
  expect_equal(got[2], mean(c(1, 3, 4, 5, 6)))     # edge: 5 cells
  expect_identical(lumora:::RcppGenGridLag(x, 3L, 0L), x)
  # a 2 x 5 grid: lag 5 lies wholly outside, lag 6 is too large
  y <- cbind(1:10, 11:20) + 0
  expect_true(all(is.nan(lumora:::RcppGenGridLag(y, 2L, 5L))))
  expect_identical(lumora:::RcppGenGridLag(y, -2L, -3L), lumora:::RcppGenGridLag(y, 2L, 3L))
  cases <- list(
    list(nrow = 2L, lag = 6L, msg = "lag too large for grid dimensions."),
    list(nrow = 3L, lag = 1L, msg = "Invalid grid dimensions."),
    list(nrow = 0L, lag = 1L, msg = "Invalid grid dimensions.")
  )
  for (cs in cases) {
    expect_error(lumora:::RcppGenGridLag(y, cs$nrow, cs$lag), cs$msg, fixed = TRUE)
  }
})

test_that("grid lags match Chebyshev rings computed in base R", {
  set.seed(3)
  nr <- 6
  nc <- 9
  x <- matrix(rnorm(nr * nc * 2), ncol = 2)
  x[sample(length(x), 20)] <- NA
  d <- grid_dist(nr, nc)
  for (lag in 1:4) {
    expect_equal(lag_grid(x, nrow = nr, lag = lag), ring_mean(x, d, lag), info = lag)
  }
})

test_that("RcppGenLatticeLag averages graph rings", {
  path <- list(2L, c(1L, 3L), c(2L, 4L), 3L)   # 1 - 2 - 3 - 4
  x <- matrix(c(10, 20, NA, 40), ncol = 1)
  expect_identical(lumora:::RcppGenLatticeLag(x, path, 2L)[, 1], c(NaN, 40, 10, 20))
  # unit 1 reaches only unit 3 at lag 2, whose value is missing
  expect_true(all(is.nan(lumora:::RcppGenLatticeLag(x, path, 4L))))
  expect_identical(lumora:::RcppGenLatticeLag(x, path, 0L), x)
  expect_identical(lumora:::RcppGenLatticeLag(x, path, -1L), lumora:::RcppGenLatticeLag(x, path, 1L))
  # edges are directed; a unit listing itself is not its own neighbour; a
  # lone 0 and integer(0) both mean no neighbours; doubles are coerced
  nb <- list(c(1, 2), 0L, 2L, integer(0))
  expect_identical(lumora:::RcppGenLatticeLag(cbind(1:4 + 0), nb, 1L)[, 1], c(2, NaN, 2, NaN))
  # with lag 0 more rows than units are returned as they are
  expect_identical(lumora:::RcppGenLatticeLag(cbind(1:5 + 0), path, 0L), cbind(1:5 + 0))
  expect_equal(dim(lumora:::RcppGenLatticeLag(cbind(1:5 + 0), path, 1L)), c(4L, 1L))
})

test_that("RcppGenLatticeLag rejects neighbour lists it cannot use", {
  x <- cbind(1:3 + 0)
  cases <- list(
    list(nb = list(2L), msg = "The nb object must contain at least two spatial units (got 1)"),
    list(nb = list(), msg = "The nb object must contain at least two spatial units (got 0)"),
    list(nb = list(2L, NULL, 1L), msg = "Not compatible with requested type: [type=NULL; target=integer]."),
    list(nb = list(2L, "1", 1L), msg = "Not compatible with requested type: [type=character; target=integer]."),
    list(nb = list(2L, c(1L, 4L), 1L), msg = "Neighbour 4 of spatial unit 2 is out of bounds [1, 3]"),
    list(nb = list(2L, 1L, c(0L, 1L)), msg = "Neighbour 0 of spatial unit 3 is out of bounds [1, 3]"),
    list(nb = list(NA_integer_, 1L, 1L), msg = "Neighbour -2147483648 of spatial unit 1 is out of bounds [1, 3]"),
    list(nb = list(2L, 1L, 1L, 1L), msg = "Input matrix has 3 rows but the neighbour list has 4 spatial units.")
  )
  for (cs in cases) {
    expect_error(lumora:::RcppGenLatticeLag(x, cs$nb, 1L), cs$msg, fixed = TRUE, info = cs$msg)
  }
  expect_error(lumora:::RcppGenLatticeLag(matrix(0, 0, 1), list(2L, 1L), 1L),
               "Input matrix must have positive dimensions.", fixed = TRUE)
})

test_that("lattice lags match breadth-first rings computed in base R", {
  set.seed(5)
  n <- 40
  nb <- lapply(seq_len(n), function(i) sort(sample(setdiff(seq_len(n), i), sample(0:3, 1))))
  nb[lengths(nb) == 0] <- list(0L)
  x <- matrix(rnorm(n * 2), ncol = 2)
  x[sample(length(x), 10)] <- NA
  d <- graph_dist(nb)
  for (lag in 1:5) {
    expect_equal(lag_lattice(x, nb, lag), ring_mean(x, d, lag), info = lag)
  }
})

test_that("lag_lattice() accepts spdep neighbour objects", {
  skip_if_not_installed("spdep")
  nb <- spdep::cell2nb(5, 4, type = "rook")
  x <- seq_len(20) + 0
  rings <- spdep::nblag(nb, 3)
  for (lag in 1:3) {
    ring <- rings[[lag]]
    want <- vapply(ring, function(v) if (length(v) && v[1] > 0) mean(x[v]) else NaN, numeric(1))
    expect_equal(lag_lattice(x, nb, lag), want, info = lag)
  }
})

test_that("the lag functions keep the shape of the data and check arguments", {
  m <- cbind(a = 1:3, b = 4:6)
  expect_identical(lag_series(m), cbind(a = c(NaN, 1, 2), b = c(NaN, 4, 5)))
  expect_identical(lag_series(data.frame(v = 1:3), 0), cbind(v = c(1, 2, 3)))
  expect_identical(lag_series(c(5, 6, 7), 2), c(NaN, NaN, 5))
  expect_error(lag_series(m, -1), "`lag` must be a whole number of at least 0.", fixed = TRUE)
  expect_error(lag_grid(1:4, nrow = 0), "`nrow` must be a whole number of at least 1.", fixed = TRUE)
  expect_error(lag_grid(1:4, nrow = 3), "Invalid grid dimensions.", fixed = TRUE)
  expect_error(lag_lattice(1:3, "x"), "`nb` must be an `nb` object or a list of integer vectors.",
               fixed = TRUE)
  expect_error(lag_lattice(1:3, list(2, 1.5, 1)), "`nb` must hold whole unit numbers.",
               fixed = TRUE)
  expect_error(lag_lattice(1:3, list(2, NULL, 1)),
               "Not compatible with requested type: [type=NULL; target=integer].", fixed = TRUE)
  expect_error(lag_lattice(1:3, list(2, 1)), "`nb` has 2 spatial units but `data` has 3 rows.",
               fixed = TRUE)
  expect_error(lag_lattice(1:3, list(2, 5, 1)), "`nb`: neighbour 5 of spatial unit 2 is not a unit number",
               fixed = TRUE)
})
