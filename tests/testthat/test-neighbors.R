# Nearest-neighbour lists: worked examples, the tolerant tie rule, subsets,
# missing distances, messages, and a brute-force check on random data.

# Brute force: the k nearest of each observation of `pred` among `lib`
# (ties have probability 0 on continuous random data).
brute_nn <- function(d, k, lib = seq_len(nrow(d)), pred = seq_len(nrow(d)), self = FALSE) {
  out <- rep(list(integer(0)), nrow(d))
  for (i in pred) {
    cand <- lib[lib != i]                       # duplicates stay
    cand <- cand[!is.na(d[i, cand])]
    cand <- cand[order(d[i, cand])]
    first <- if (self && i %in% lib) i else integer(0)
    out[[i]] <- as.integer(head(c(first, cand), k))
  }
  out
}

test_that("worked examples on a line", {
  x <- matrix(c(0, 1, 3))
  nn <- function(k, self) lumora:::RcppNN4Mat(x, k, "euclidean", self, FALSE, TRUE)
  expect_identical(nn(1L, FALSE), list(2L, 1L, 2L))
  expect_identical(nn(2L, TRUE), list(c(1L, 2L), c(2L, 1L), c(3L, 2L)))
  expect_identical(nn(-2L, TRUE), nn(2L, TRUE))
  expect_identical(nn(5L, FALSE), list(c(2L, 3L), c(1L, 3L), c(2L, 1L)))   # k > n - 1
  expect_identical(nn(0L, FALSE), rep(list(integer(0)), 3))
  expect_identical(nn(0L, TRUE), list(1L, 2L, 3L))
  # the middle of 0, 1, 2 has both others at distance 1: the smaller index wins
  mid <- lumora:::RcppNN4Mat(matrix(c(0, 1, 2)), 1L, "manhattan", FALSE, FALSE, TRUE)
  expect_identical(mid[[2]], 1L)
})

test_that("distances equal within 1.5e-8 are ordered by index", {
  # from observation 1 (at 0): observation 2 at 1 + 1e-9 counts as equal to
  # observation 3 at 1, and the smaller index comes first
  x <- matrix(c(0, -1 - 1e-9, 1))
  expect_identical(lumora:::RcppNN4Mat(x, 1L, "euclidean", FALSE, FALSE, TRUE)[[1]], 2L)
  d <- rbind(c(0, 1 + 1e-9, 1), c(1, 0, 2), c(1, 2, 0))
  expect_identical(lumora:::RcppNN4DistMat(d, 2L, FALSE)[[1]], c(2L, 3L))
  # 1e-7 apart is a real difference
  d[1, 2] <- 1 + 1e-7
  expect_identical(lumora:::RcppNN4DistMat(d, 2L, FALSE)[[1]], c(3L, 2L))
  # a chain of pairwise nearly equal distances (not transitive) still gives
  # a list of distinct valid candidates
  n <- 60
  chain <- matrix(0, n, n)
  chain[1, ] <- 1 + (0:(n - 1)) * 1e-8
  nb <- lumora:::RcppNN4DistMat(chain, 20L, FALSE)[[1]]
  expect_length(nb, 20)
  expect_true(all(nb %in% 2:n) && !anyDuplicated(nb))
})

test_that("missing distances and coordinates remove candidates only", {
  d <- rbind(c(0, NaN, 2), c(1, NaN, NaN), c(3, 1, 0))
  expect_identical(lumora:::RcppNN4DistMat(d, 2L, FALSE), list(3L, 1L, c(2L, 1L)))
  expect_identical(lumora:::RcppNN4DistMat(d, 2L, TRUE)[[2]], c(2L, 1L))
  expect_identical(lumora:::RcppNN4DistMat(rbind(c(0, NaN), c(NaN, 0)), 3L, TRUE), list(1L, 2L))
  # observation 3 has no values: no candidates, and nobody lists it;
  # observation 2 is found over its one remaining coordinate
  x <- rbind(c(0, 0), c(1, NA), c(NA, NA), c(5, 5))
  got <- lumora:::RcppNN4Mat(x, 3L, "euclidean", FALSE, TRUE, TRUE)
  expect_identical(got, list(c(2L, 4L), c(1L, 4L), integer(0), c(2L, 1L)))
})

test_that("sub forms fill only pred and take candidates from lib", {
  x <- matrix(c(0, 1, 3, 6, 10))
  got <- lumora:::RcppNN4MatSub(x, c(1L, 4L, 2L), c(2L, 5L), 2L, "euclidean", TRUE, TRUE, TRUE)
  # 2 is in lib and heads its list; 5 is not in lib and does not list itself
  expect_identical(got, list(integer(0), c(2L, 1L), integer(0), integer(0), c(4L, 2L)))
  d <- as.matrix(dist(x))
  expect_identical(lumora:::RcppNN4DistMatSub(d, c(1L, 4L, 2L), c(2L, 5L), 2L, TRUE), got)
  # duplicates in lib are duplicate candidates
  expect_identical(lumora:::RcppNN4DistMatSub(d, c(4L, 4L), 1L, 2L, FALSE)[[1]], c(4L, 4L))
})

test_that("neighbour routines report bad input with clear messages", {
  x <- matrix(1:6 + 0, 3)
  cases <- list(
    list(quote(lumora:::RcppNN4MatSub(x, c(1L, 4L), 1L, 1L, "bad", FALSE, TRUE, TRUE)),
         "lib contains out-of-bounds index at position 2 (value: 4)"),
    list(quote(lumora:::RcppNN4MatSub(x, 1L, 3L, 1L, "euclidean", FALSE, TRUE, FALSE)),
         "pred contains out-of-bounds index at position 1 (value: 3)"),
    list(quote(lumora:::RcppNN4MatSub(x, 1L, 1L, 1L, "bad", FALSE, TRUE, TRUE)),
         "Unsupported distance method: bad"),
    list(quote(lumora:::RcppNN4Mat(x, 1L, "Euclidean", FALSE, TRUE, TRUE)),
         "Unsupported distance method: Euclidean"),
    list(quote(lumora:::RcppNN4DistMatSub(x, 1L, NA_integer_, 1L, FALSE)),
         "pred contains out-of-bounds index at position 1 (value: -2147483648)"),
    list(quote(lumora:::RcppNN4DistMat(x, 1L, FALSE)),
         "Distance matrix must be square (3 rows, a row of 2 values)."),
    list(quote(lumora:::RcppNN4DistMatSub(t(x), 1L, 2L, 1L, FALSE)),
         "Distance matrix must be square (2 rows, a row of 3 values)."),
    list(quote(lumora:::RcppNN4DistMat(matrix(0, 0, 0), 1L, FALSE)),
         "Input matrix must have positive dimensions.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})

# The neighbour lists alone, with their names.
lists_of <- function(nn) {
  attributes(nn) <- list(names = names(nn))
  nn
}

test_that("nearest_neighbors() agrees with a brute-force sort on random data", {
  set.seed(7)
  x <- matrix(runif(60 * 3), 60)
  for (method in c("euclidean", "manhattan", "maximum")) {
    d <- as.matrix(dist(x, method = method))
    expect_identical(lists_of(nearest_neighbors(x, 4, distance = method)), brute_nn(d, 4), info = method)
    expect_identical(lists_of(nearest_neighbors(t(x), 4, distance = method, byrow = FALSE)), brute_nn(d, 4))
  }
  d <- as.matrix(dist(x))
  lib <- c(5, 1:30, 44)
  pred <- c(60, 3, 31)
  want <- brute_nn(d, 6, lib, pred, self = TRUE)
  expect_identical(lists_of(nearest_neighbors(x, 6, include_self = TRUE, lib = lib, pred = pred)), want)
  expect_identical(unname(lists_of(nearest_neighbors(dist(x), 6, include_self = TRUE, lib = lib,
                                            pred = pred))), want)
  expect_identical(lists_of(nearest_neighbors(d, 6, distmat = TRUE, include_self = TRUE, lib = lib,
                                     pred = pred)), setNames(want, rownames(d)))
  # missing coordinates, rescaled as dist() does
  x[sample(length(x), 25)] <- NA
  d <- as.matrix(dist(x))
  expect_identical(lists_of(nearest_neighbors(x, 5)), brute_nn(d, 5))
})

test_that("neighbour lists keep their distances and print a summary", {
  set.seed(8)
  x <- matrix(rnorm(90), 30)
  x[c(4, 40)] <- NA
  for (method in c("euclidean", "manhattan", "maximum")) {
    nn <- nearest_neighbors(x, 3, distance = method, distances = TRUE)
    d <- as.matrix(dist(x, method = method))
    want <- lapply(seq_along(nn), function(i) unname(d[i, nn[[i]]]))
    expect_equal(attr(nn, "distances"), want, tolerance = 1e-12, info = method)
  }
  # from a distance matrix, with the observation itself at distance 0
  nd <- nearest_neighbors(dist(x), 2, include_self = TRUE, distances = TRUE)
  expect_identical(unname(vapply(attr(nd, "distances"), `[`, numeric(1), 1)), rep(0, 30))
  tab <- as.data.frame(nd)
  expect_identical(names(tab), c("observation", "rank", "neighbor", "distance"))
  expect_identical(nrow(tab), 60L)
  out <- capture.output(print(nn))
  expect_identical(out[1], "Nearest neighbours of 30 observations: k = 3, maximum distances")
  expect_match(out[length(out)], "... 25 more", fixed = TRUE)
})

test_that("nearest_neighbors() gives the same lists on any number of threads", {
  set.seed(3)
  x <- matrix(round(rnorm(900 * 2), 2), 900)  # many tied distances
  x[7, 1] <- Inf
  for (method in c("euclidean", "maximum")) {
    one <- nearest_neighbors(x, 5, distance = method, threads = 1)
    expect_identical(nearest_neighbors(x, 5, distance = method, threads = 2), one)
  }
  lib <- seq(1, 900, 2)
  expect_identical(nearest_neighbors(x, 3, lib = lib, pred = 1:300, threads = 2),
                   nearest_neighbors(x, 3, lib = lib, pred = 1:300, threads = 1))
})

test_that("nearest_neighbors() keeps names and checks its arguments", {
  df <- data.frame(v = c(0, 1, 3), row.names = c("a", "b", "c"))
  expect_identical(lists_of(nearest_neighbors(df, 1)), list(a = 2L, b = 1L, c = 2L))
  expect_error(nearest_neighbors(df, -1), "`k` must be a whole number of at least 1.",
               fixed = TRUE)
  expect_error(nearest_neighbors(df, 1, include_self = 1), "`include_self` must be TRUE or FALSE.",
               fixed = TRUE)
  expect_error(nearest_neighbors(df, 1, lib = 4), "lib contains out-of-bounds index at position 1 (value: 4)",
               fixed = TRUE)
  expect_error(nearest_neighbors(matrix(1:6, 2), 1, distmat = TRUE),
               "Distance matrix must be square (2 rows, a row of 3 values).", fixed = TRUE)
})
