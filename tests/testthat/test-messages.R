# Messages that name the user's problem, and warnings about distances the
# tolerant comparison cannot tell apart.

test_that("missing values in row, column and neighbour arguments are named", {
  x <- matrix(c(1, 2, 4, 7, 11, 3), 3)
  cases <- list(
    list(quote(dist_matrix(x, lib = c(1, NA))), "`lib` contains a missing value."),
    list(quote(dist_matrix(x, pred = NA)), "`pred` contains a missing value."),
    list(quote(nearest_neighbors(x, 1, pred = c(NA, 2))), "`pred` contains a missing value."),
    list(quote(lag_lattice(1:3, list(2L, c(1L, NA), 2L))), "`nb` contains a missing value."),
    list(quote(entropy(x, NA_integer_)), "`target` contains a missing value."),
    list(quote(mutual_info(x, 1, c(2, NA))), "`agents` contains a missing value.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  # Beyond the integer range: the routine's bound message, not a missing value.
  expect_error(dist_matrix(x, lib = 3e9), "lib contains out-of-bounds index at position 1",
               fixed = TRUE)
})

test_that("nearest_neighbors() warns when the data span too little for the tolerance", {
  set.seed(12)
  p <- matrix(runif(4000), 2000)
  expect_no_warning(nearest_neighbors(p, 3))
  expect_warning(nearest_neighbors(p * 1e-5, 3),
                 paste0("The data span only 1e-05 for 2000 observations: neighbour distances ",
                        "that differ by less than 1.5e-8 count as ties and are ordered by ",
                        "observation number, so neighbours may be swapped. Multiply the data ",
                        "by a constant (for example 1e6) to keep them apart."), fixed = TRUE)
  # columns as observations, and a distance matrix
  expect_warning(nearest_neighbors(t(p * 1e-5), 3, byrow = FALSE), "The data span only")
  small <- as.matrix(dist(p[1:500, ] * 1e-6))
  expect_warning(nearest_neighbors(small, 3, distmat = TRUE),
                 "The distances reach only 1.34e-06 for 500 observations", fixed = TRUE)
  expect_no_warning(nearest_neighbors(small * 1e6, 3, distmat = TRUE))
})

test_that("a grid given as a matrix is lagged as one variable", {
  g <- matrix(c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12), 3, byrow = TRUE)  # 3 x 4 grid
  lagged <- lag_grid(g, nrow = 3)
  expect_identical(dim(lagged), c(3L, 4L))
  expect_identical(as.vector(t(lagged)), lag_grid(as.vector(t(g)), nrow = 3))
  # cell (2, 2) = 6: mean of its 8 neighbours 1 2 3 5 7 9 10 11
  expect_equal(lagged[2, 2], mean(c(1, 2, 3, 5, 7, 9, 10, 11)))
})

test_that("a failed allocation names the operation", {
  expect_error(lumora:::memory_guard(stop("std::bad_alloc"), "hold the distance matrix"),
               "not enough memory to hold the distance matrix.", fixed = TRUE)
  expect_error(lumora:::memory_guard(stop("other"), "x"), "other", fixed = TRUE)
  expect_error(lumora:::RcppDisc(runif(10), 5L, "natural", 3000L, 2, 1L, 0.4, 100L, NULL, TRUE),
               NA)
})
