# Local (pointwise) values of the plug-in measures.

test_that("local values follow the pointwise log ratios", {
  # x = (1, 1, 2): p = 2/3, 2/3, 1/3
  expect_equal(entropy(c(1, 1, 2), local = TRUE), -log(c(2, 2, 1) / 3))
  # y copies x: log p(x, y) / (p(x) p(y)) = log (1/2) / (1/4) = log 2 in every row
  expect_equal(mutual_info(c(1, 1, 2, 2), c(1, 1, 2, 2), local = TRUE, base = 2), rep(1, 4))
  # independent pairs, each of the four states once: 0 everywhere
  expect_equal(mutual_info(c(1, 1, 2, 2), c(1, 2, 1, 2), local = TRUE), rep(0, 4))
  # row 4 is misinformative: x = 2 with y = 1, p(x, y) = 1/4, p(x) = 1/2,
  # p(y) = 3/4: log (1/4) / (3/8) = log(2/3)
  expect_equal(mutual_info(c(1, 1, 2, 2), c(1, 1, 2, 1), local = TRUE)[4], log(2 / 3))
})

test_that("the mean of the local values is the estimate", {
  set.seed(4)
  n <- 300
  x <- sample(1:3, n, TRUE)
  y <- ifelse(runif(n) < 0.6, c(1, head(x, -1)), sample(1:3, n, TRUE))
  z <- sample(c("a", "b"), n, TRUE)
  d <- data.frame(x, y, z)
  cases <- list(
    list(f = entropy, args = list(d, "y", base = 2)),
    list(f = mutual_info, args = list(d, "y", c("x", "z"))),
    list(f = mutual_info, args = list(d, "y", "x", normalize = TRUE)),
    list(f = cond_mutual_info, args = list(d, "y", "x", "z", base = 2)),
    list(f = cond_mutual_info, args = list(d, "y", "x", "z", normalize = TRUE)),
    list(f = transfer_entropy, args = list(d, "y", "x")),
    list(f = transfer_entropy, args = list(d, "y", "x", lag = 3, target_lag = 2)),
    list(f = transfer_entropy, args = list(d, "y", "x", lag = 3, single_lag = TRUE,
                                           normalize = TRUE))
  )
  for (cs in cases) {
    lv <- do.call(cs$f, c(cs$args, local = TRUE))
    expect_length(lv, n)
    expect_equal(mean(lv, na.rm = TRUE), do.call(cs$f, cs$args), tolerance = 1e-12,
                 info = deparse(cs$args[-1]), ignore_attr = TRUE)
  }
  # transfer entropy: the first max(lag, target_lag) rows are history only
  lv <- transfer_entropy(d, "y", "x", lag = 3, target_lag = 2, local = TRUE)
  expect_equal(which(is.na(lv)), 1:3)
})

test_that("missing values are a state, or leave their rows out", {
  x <- c(1, 1, NA, 2, 2, 1)
  y <- c(1, 1, 2, NA, 2, 1)
  expect_equal(mean(mutual_info(x, y, local = TRUE)), mutual_info(x, y), ignore_attr = TRUE)
  lv <- mutual_info(x, y, local = TRUE, na.rm = TRUE)
  expect_equal(which(is.na(lv)), 3:4)
  # complete rows (1, 1), (1, 1), (2, 2), (1, 1): log (3/4) / (3/4)^2 and log (1/4) / (1/4)^2
  expect_equal(lv[-(3:4)], log(c(4 / 3, 4 / 3, 4, 4 / 3)))
})

test_that("grid input gives maps", {
  # 2 x 3 grid held row by row: cell (r, c) is row (r - 1) * 3 + c
  v <- c(1, 1, 1, 1, 1, 2)
  m <- entropy(v, local = TRUE, nrow = 2)
  expect_equal(dim(m), c(2, 3))
  expect_equal(m[2, 3], log(6))
  expect_equal(m[-6], rep(log(6 / 5), 5))
  expect_error(entropy(v, local = TRUE, nrow = 4),
               "`nrow` (4) does not divide the 6 rows of `data`.", fixed = TRUE)
  skip_if_not_installed("terra")
  r <- terra::rast(nrows = 2, ncols = 3, nlyrs = 2, vals = cbind(v, v))
  names(r) <- c("a", "b")
  lr <- mutual_info(r, "a", "b", local = TRUE)
  expect_s4_class(lr, "SpatRaster")
  expect_equal(as.vector(terra::values(lr)), mutual_info(v, v, local = TRUE))
})

test_that("sf input gives a mapped column", {
  skip_if_not_installed("sf")
  pts <- sf::st_sf(a = c(1, 1, 2, 2), b = c(1, 2, 2, 2),
                   geometry = sf::st_sfc(lapply(1:4, function(i) sf::st_point(c(i, i)))))
  out <- mutual_info(pts, "a", "b", local = TRUE)
  expect_s3_class(out, "sf")
  expect_equal(out$local, mutual_info(pts$a, pts$b, local = TRUE))
})

test_that("nearest-neighbour local values average to the estimates", {
  set.seed(2)
  n <- 300
  x <- rnorm(n)
  y <- 0.6 * x + 0.5 * c(0, head(x, -1)) + rnorm(n, sd = 0.5)
  d <- data.frame(x, y, z = rnorm(n))
  for (alg in 0:2) {
    cases <- list(
      list(f = entropy, args = list(d, "x")),
      list(f = mutual_info, args = list(d, "y", "x", base = 2)),
      list(f = mutual_info, args = list(d, "y", c("x", "z"))),
      list(f = cond_mutual_info, args = list(d, "y", "x", "z")),
      list(f = transfer_entropy, args = list(d, "y", "x", lag = 2)),
      list(f = transfer_entropy, args = list(d, "y", "x", lag = 2, single_lag = TRUE))
    )
    for (cs in cases) {
      args <- c(cs$args, type = "cont", alg = alg)
      lv <- do.call(cs$f, c(args, local = TRUE))
      expect_length(lv, n)
      expect_equal(mean(lv, na.rm = TRUE), do.call(cs$f, args), tolerance = 1e-12,
                   info = paste(alg, deparse(cs$args[-1])), ignore_attr = TRUE)
    }
  }
  # the rows left out are NA: row 50 itself, and for transfer entropy with
  # lag 1 also row 51, whose past is row 50; row 1 is history only
  d$x[50] <- NA
  lv <- transfer_entropy(d, "y", "x", type = "cont", na.rm = TRUE, local = TRUE)
  expect_equal(which(is.na(lv)), c(1, 51))
  expect_equal(mean(lv, na.rm = TRUE), transfer_entropy(d, "y", "x", type = "cont", na.rm = TRUE),
               tolerance = 1e-12, ignore_attr = TRUE)
  expect_equal(which(is.na(mutual_info(d, "y", "x", type = "cont", na.rm = TRUE, local = TRUE))),
               50)
  one <- mutual_info(d, "y", "x", type = "cont", na.rm = TRUE, local = TRUE, threads = 1)
  expect_identical(mutual_info(d, "y", "x", type = "cont", na.rm = TRUE, local = TRUE,
                               threads = 2), one)
})

test_that("local values are refused where they are not defined", {
  expect_error(mutual_info(rnorm(20), rnorm(20), type = "cont", local = TRUE, normalize = TRUE),
               "`local = TRUE` with `normalize = TRUE` is available for type = \"disc\" only.",
               fixed = TRUE)
  expect_error(entropy(1:4, local = TRUE, estimator = "mm"),
               "`local = TRUE` needs estimator = \"emp\".", fixed = TRUE)
  expect_error(entropy(1:4, local = NA), "`local` must be TRUE or FALSE.", fixed = TRUE)
  # the local values have no Theiler window; a window of 0 is the plain estimate
  set.seed(3)
  d <- data.frame(x = rnorm(40), y = rnorm(40), z = rnorm(40))
  calls <- list(
    quote(entropy(d, "x", type = "cont", local = TRUE, theiler = 2)),
    quote(mutual_info(d, "x", "y", type = "cont", local = TRUE, theiler = 2)),
    quote(cond_mutual_info(d, "x", "y", "z", type = "cont", local = TRUE, theiler = 2)),
    quote(transfer_entropy(d, "x", "y", type = "cont", local = TRUE, theiler = 2))
  )
  for (e in calls) {
    expect_error(eval(e), "`local = TRUE` has no Theiler window: use `theiler = 0`.",
                 fixed = TRUE)
    e$theiler <- 0L
    expect_length(eval(e), 40L)
  }
})

test_that("transfer entropy on a grid or lattice takes its past from the rings around each unit", {
  set.seed(6)
  nr <- 12
  grid <- data.frame(z = rnorm(nr * 15), w = rnorm(nr * 15))
  grid$z <- grid$z + 0.8 * lag_grid(grid["w"], nr, 1)[, 1]
  # the value is the CMI of z and w's rings 1 and 2 given z's ring 1 and 2
  rings <- cbind(z = grid$z, w1 = lag_grid(grid["w"], nr, 1)[, 1],
                 w2 = lag_grid(grid["w"], nr, 2)[, 1], z1 = lag_grid(grid["z"], nr, 1)[, 1],
                 z2 = lag_grid(grid["z"], nr, 2)[, 1])
  te <- transfer_entropy(grid, "z", "w", lag = 2, nrow = nr, type = "cont")
  expect_equal(as.vector(te), cond_mutual_info(rings, "z", c("w1", "w2"), c("z1", "z2"),
                                               type = "cont"))
  # the local map has the grid's shape and the value as its mean
  map <- transfer_entropy(grid, "z", "w", lag = 2, nrow = nr, type = "cont", local = TRUE)
  expect_identical(dim(map), c(12L, 15L))
  expect_equal(mean(map), as.vector(te), tolerance = 1e-12)
  # a lattice: the same grid as a queen neighbour list
  cells <- expand.grid(j = 1:15, i = 1:nr)[, 2:1]
  nb <- lapply(seq_len(nrow(cells)), function(u) {
    d <- pmax(abs(cells$i - cells$i[u]), abs(cells$j - cells$j[u]))
    which(d == 1)
  })
  expect_equal(as.vector(transfer_entropy(grid, "z", "w", lag = 1, nb = nb, type = "cont")),
               as.vector(transfer_entropy(grid, "z", "w", lag = 1, nrow = nr, type = "cont")))
  expect_error(transfer_entropy(round(grid), "z", "w", nrow = nr, type = "disc"),
               "`nrow` and `nb` apply to `type = \"cont\"`", fixed = TRUE)
})
