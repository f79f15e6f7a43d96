# Distances: the metrics and NA rules, the full and sub matrices, the
# routine messages, and dist_matrix() against stats::dist.

test_that("RcppDist4Vec follows the metrics and the NA rules", {
  nan_x <- c(0, NaN, 0, 0)
  one <- c(1, 5, 1, 1)
  cases <- list(
    # (0, 0) to (3, 4): 5, 3 + 4, max(3, 4)
    list(x = c(0, 0), y = c(3, 4), m = "euclidean", rm = FALSE, rs = FALSE, want = 5),
    list(x = c(0, 0), y = c(3, 4), m = "manhattan", rm = FALSE, rs = FALSE, want = 7),
    list(x = c(0, 0), y = c(3, 4), m = "maximum", rm = FALSE, rs = FALSE, want = 4),
    # three usable coordinates of four, each differing by 1: rescale by 4/3
    list(x = nan_x, y = one, m = "manhattan", rm = TRUE, rs = TRUE, want = 4),
    list(x = nan_x, y = one, m = "euclidean", rm = TRUE, rs = TRUE, want = 2),
    list(x = nan_x, y = one, m = "manhattan", rm = TRUE, rs = FALSE, want = 3),
    list(x = nan_x, y = one, m = "euclidean", rm = TRUE, rs = FALSE, want = sqrt(3)),
    list(x = nan_x, y = one, m = "maximum", rm = TRUE, rs = TRUE, want = 1),
    list(x = nan_x, y = one, m = "maximum", rm = TRUE, rs = FALSE, want = 1),
    list(x = nan_x, y = one, m = "euclidean", rm = FALSE, rs = TRUE, want = NaN),
    list(x = c(NA, 1), y = c(2, NA), m = "manhattan", rm = TRUE, rs = TRUE, want = NaN),
    list(x = c(0, 0), y = c(0, 0), m = "maximum", rm = FALSE, rs = FALSE, want = 0),
    # infinities are numbers: an infinite difference, or NaN from Inf - Inf
    list(x = c(Inf, 0), y = c(0, 0), m = "euclidean", rm = TRUE, rs = TRUE, want = Inf),
    list(x = c(Inf, 0), y = c(Inf, 0), m = "manhattan", rm = TRUE, rs = TRUE, want = NaN),
    # empty or unequal vectors: NaN before the method is looked at
    list(x = 1:2, y = 1:3, m = "nonsense", rm = TRUE, rs = TRUE, want = NaN),
    list(x = numeric(0), y = numeric(0), m = "nonsense", rm = TRUE, rs = TRUE, want = NaN)
  )
  for (cs in cases) {
    expect_equal(lumora:::RcppDist4Vec(cs$x, cs$y, cs$m, cs$rm, cs$rs), cs$want,
                 info = deparse(cs))
  }
  for (bad in c("Euclidean", "maximum ", "")) {
    expect_error(lumora:::RcppDist4Vec(1, 2, bad, TRUE, TRUE),
                 paste0("Unsupported distance method: ", bad), fixed = TRUE)
  }
})

test_that("RcppDist4Mat gives a symmetric matrix with a zero diagonal", {
  m <- rbind(c(0, 0), c(3, 4), c(NA, NA), c(NA, 1))
  d <- lumora:::RcppDist4Mat(m, "euclidean", TRUE, TRUE, TRUE)
  expect_identical(d, t(d))
  expect_equal(diag(d), rep(0, 4))                 # also for the all-NA row
  expect_true(all(is.nan(d[3, -3])))
  expect_equal(d[1, 2], 5)
  expect_equal(d[4, 2], sqrt(2 * 9))               # one usable coordinate of two
  # na_rm = FALSE spoils only the pairs that touch a missing value
  d0 <- lumora:::RcppDist4Mat(m, "euclidean", FALSE, TRUE, TRUE)
  expect_equal(d0[1, 2], 5)
  expect_true(is.nan(d0[1, 4]))
  # byrow = FALSE: distances between the 2 columns over 3 coordinates
  x <- matrix(c(1, 2, 3, 1, 2, 5), 3)
  expect_equal(lumora:::RcppDist4Mat(x, "manhattan", TRUE, TRUE, FALSE), rbind(c(0, 2), c(2, 0)))
  expect_equal(dim(lumora:::RcppDist4Mat(x, "manhattan", TRUE, TRUE, TRUE)), c(3L, 3L))
  expect_equal(lumora:::RcppDist4Mat(matrix(NaN), "maximum", TRUE, TRUE, TRUE), matrix(0))
  expect_error(lumora:::RcppDist4Mat(matrix(0, 0, 3), "maximum", TRUE, TRUE, TRUE),
               "Input matrix must have positive dimensions.", fixed = TRUE)
  expect_error(lumora:::RcppDist4Mat(x, "Maximum", TRUE, TRUE, TRUE),
               "Unsupported distance method: Maximum", fixed = TRUE)
})

test_that("matrix forms agree with the pair form, infinities included", {
  x <- rbind(c(Inf, 0, 1), c(Inf, 1, 1), c(0, 0, -Inf), c(NA, 2, 3), c(1, 2, 3))
  for (method in c("euclidean", "manhattan", "maximum")) {
    for (na_rm in c(TRUE, FALSE)) {
      want <- outer(1:5, 1:5, Vectorize(function(i, j) {
        if (i == j) 0 else lumora:::RcppDist4Vec(x[i, ], x[j, ], method, na_rm, TRUE)
      }))
      info <- paste(method, na_rm)
      expect_identical(lumora:::RcppDist4Mat(x, method, na_rm, TRUE, TRUE), want, info = info)
      s <- lumora:::RcppDist4MatSub(x, 5:1, c(2L, 4L), method, na_rm, TRUE, TRUE)
      expect_identical(s[c(2, 4), ], want[c(2, 4), ], info = info)
    }
  }
})

test_that("RcppDist4MatSub fills only the pred rows and lib columns", {
  x <- cbind(c(0, 1, 3, 6), c(0, 0, 0, 0))
  d <- lumora:::RcppDist4MatSub(x, c(1L, 2L), c(2L, 4L), "euclidean", TRUE, TRUE, TRUE)
  filled <- matrix(FALSE, 4, 4)
  filled[cbind(c(2, 2, 4, 4), c(1, 2, 1, 2))] <- TRUE
  expect_true(all(is.nan(d[!filled])))             # rows 1 and 3, [4, 4], columns 3 and 4
  expect_equal(d[filled], c(1, 6, 0, 5))           # column-major: [2,1] [4,1] [2,2] [4,2]
  # bounds are rows (byrow) or columns; lib is checked before pred, both
  # before the method
  cases <- list(
    list(lib = c(1L, 0L), pred = 9L, msg = "lib contains out-of-bounds index at position 2 (value: 0)"),
    list(lib = 5L, pred = 1L, msg = "lib contains out-of-bounds index at position 1 (value: 5)"),
    list(lib = 1L, pred = c(1L, NA), msg = "pred contains out-of-bounds index at position 2 (value: -2147483648)"),
    list(lib = 1L, pred = -1L, msg = "pred contains out-of-bounds index at position 1 (value: -1)")
  )
  for (cs in cases) {
    expect_error(lumora:::RcppDist4MatSub(x, cs$lib, cs$pred, "bad", TRUE, TRUE, TRUE),
                 cs$msg, fixed = TRUE)
  }
  expect_error(lumora:::RcppDist4MatSub(x, 3L, 1L, "euclidean", TRUE, TRUE, FALSE),
               "lib contains out-of-bounds index at position 1 (value: 3)", fixed = TRUE)
  expect_error(lumora:::RcppDist4MatSub(x, 1L, 1L, "bad", TRUE, TRUE, TRUE),
               "Unsupported distance method: bad", fixed = TRUE)
})

test_that("dist_matrix() matches stats::dist with missing values", {
  set.seed(11)
  x <- matrix(rnorm(40 * 5), 40)
  x[sample(length(x), 30)] <- NA
  for (method in c("euclidean", "manhattan", "maximum")) {
    want <- as.matrix(stats::dist(x, method = method))
    got <- dist_matrix(x, distance = method)
    expect_equal(got, want, ignore_attr = TRUE, tolerance = 1e-13, info = method)
    # byrow = FALSE on the transpose is the same computation
    expect_equal(dist_matrix(t(x), distance = method, byrow = FALSE), got, info = method)
  }
  # the block of a lib/pred pair is the matching part of the full matrix
  full <- dist_matrix(x)
  expect_equal(dist_matrix(x, lib = c(3, 1, 3), pred = c(40, 2)), full[c(40, 2), c(3, 1, 3)])
  expect_equal(dim(dist_matrix(x, pred = 5)), c(1L, 40L))
})

test_that("dist_matrix() keeps names and checks its arguments", {
  df <- data.frame(a = c(0, 3), b = c(0, 4), row.names = c("p", "q"))
  expect_equal(dist_matrix(df), matrix(c(0, 5, 5, 0), 2, dimnames = list(c("p", "q"), c("p", "q"))))
  expect_equal(rownames(dist_matrix(df, byrow = FALSE)), c("a", "b"))
  expect_null(dimnames(dist_matrix(data.frame(a = 1:3))))
  expect_equal(dist_matrix(c(1, 4)), matrix(c(0, 3, 3, 0), 2))
  expect_error(dist_matrix(df, distance = "cosine"), "'arg' should be one of")
  expect_error(dist_matrix(df, na.rm = NA), "`na.rm` must be TRUE or FALSE.", fixed = TRUE)
  expect_error(dist_matrix(df, lib = 1.5), "`lib` must be a vector of whole row numbers.",
               fixed = TRUE)
  expect_error(dist_matrix(df, pred = 3), "pred contains out-of-bounds index at position 1 (value: 3)",
               fixed = TRUE)
  expect_error(dist_matrix(data.frame(a = "x")), "`data` column \"a\" is not numeric.", fixed = TRUE)
})

test_that("dist_matrix() equals the pair form beyond one tile, on any thread count", {
  # 150 observations span several tiles of pairs; missing and infinite
  # values take the general expression inside them
  set.seed(4)
  x <- matrix(rnorm(150 * 4), 150)
  x[sample(length(x), 40)] <- NA
  x[sample(length(x), 10)] <- Inf
  for (method in c("euclidean", "maximum")) {
    want <- outer(1:150, 1:150, Vectorize(function(i, j) {
      if (i == j) 0 else lumora:::RcppDist4Vec(x[i, ], x[j, ], method, TRUE, TRUE)
    }))
    expect_identical(dist_matrix(x, method, threads = 1), want, info = method)
    expect_identical(dist_matrix(x, method, threads = 2), want, info = method)
  }
  before <- getOption("lumora.threads")
  dist_matrix(x[1:3, ], threads = 2)
  expect_identical(getOption("lumora.threads"), before)   # the option is restored
  expect_error(dist_matrix(x, threads = -1), "`threads` must be a whole number", fixed = TRUE)
})
