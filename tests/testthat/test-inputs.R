# Input forms: plain vectors for the measures, spatial objects of sf, spdep
# and terra, and the progress bar option.

test_that("the vector form gives the column form's values", {
  set.seed(3)
  x <- sample(1:3, 60, TRUE)
  y <- (x + sample(0:1, 60, TRUE)) %% 3
  z <- sample(c("a", "b"), 60, TRUE)
  u <- rnorm(60)
  v <- u + rnorm(60)
  w <- rnorm(60)
  d <- data.frame(x, y, z, u, v, w)
  cases <- list(
    list(mutual_info(x, y, base = 2), mutual_info(d, "y", "x", base = 2)),
    list(mutual_info(factor(z), x), mutual_info(d, "x", "z")),
    list(mutual_info(u, v, type = "cont", k = 2), mutual_info(d, "v", "u", type = "cont", k = 2)),
    list(cond_mutual_info(x, y, z), cond_mutual_info(d, "y", "x", "z")),
    list(cond_mutual_info(x, y, conds = z), cond_mutual_info(d, "y", "x", "z")),
    list(cond_mutual_info(u, v, cbind(w, u), type = "cont"),
         cond_mutual_info(d, "v", "u", c("w", "u"), type = "cont")),
    list(transfer_entropy(x, y, lag = 2), transfer_entropy(d, "y", "x", lag = 2)),
    list(transfer_entropy(u, v, type = "cont"), transfer_entropy(d, "v", "u", type = "cont")),
    list(entropy(z, base = 2), entropy(d, "z", base = 2))
  )
  for (cs in cases) expect_identical(cs[[1]], cs[[2]])
  # I(x; y) from the table of counts: sum p(x, y) log(p(x, y) / (p(x) p(y)))
  p <- table(x, y) / 60
  e <- outer(rowSums(p), colSums(p))
  expect_equal(mutual_info(x, y), sum(p[p > 0] * log(p[p > 0] / e[p > 0])), ignore_attr = TRUE)
  # transfer entropy runs from the first vector to the second
  s <- sample(1:4, 200, TRUE)
  t <- c(1, head(s, -1))
  expect_gt(transfer_entropy(from = s, to = t), 1)
  expect_lt(transfer_entropy(from = t, to = s), 0.2)
})

test_that("the vector form is told apart from column selection", {
  m <- cbind(a = c(1, 1, 2, 2), b = c(1, 2, 1, 2))
  # a matrix or data frame always selects columns, even with as many rows as
  # the selection is long
  expect_equal(mutual_info(m, 1, 1), log(2), ignore_attr = TRUE)
  expect_equal(mutual_info(as.data.frame(m), "a", "b"), 0, ignore_attr = TRUE)
  # a vector of one column, selected by number or name
  expect_equal(mutual_info(c(1, 1, 2, 2), 1, 1), log(2), ignore_attr = TRUE)
  expect_equal(entropy(c(1, 1, 2, 2), "x"), log(2), ignore_attr = TRUE)
  x <- c(1, 1, 2, 2)
  expect_error(mutual_info(x, x, "cont"),
               "In the vector form give the variables as f(x, y) or f(x, y, z)", fixed = TRUE)
  expect_error(cond_mutual_info(x, x),
               "The vector form needs a condition: cond_mutual_info(x, y, z).", fixed = TRUE)
  expect_error(cond_mutual_info(x, x, matrix(1, 3, 2)),
               "The condition must have as many rows as `data` has values.", fixed = TRUE)
  expect_error(cond_mutual_info(x, x, 1:3),
               "The condition must be a vector of the length of `data`.", fixed = TRUE)
})

# An sf data frame as sf builds it, without needing sf: the geometry is a
# list column named by the attribute "sf_column".
fake_sf <- function(df) {
  df$geom <- lapply(seq_len(nrow(df)), function(i) c(i, 0))
  structure(df, class = c("sf", "data.frame"), sf_column = "geom")
}

test_that("sf data frames count without their geometry column", {
  set.seed(5)
  df <- data.frame(a = rnorm(30), b = rnorm(30), c = sample(1:3, 30, TRUE))
  nb <- lapply(1:30, function(i) setdiff(c(i - 1L, i + 1L), c(0L, 31L)))
  objs <- list(fake_sf(df))
  if (requireNamespace("sf", quietly = TRUE)) {
    objs[[2]] <- sf::st_as_sf(cbind(df, px = 1:30, py = 0), coords = c("px", "py"))
  }
  for (s in objs) {
    # "a" holds continuous numbers taken as classes (which warns)
    expect_identical(suppressWarnings(mutual_info(s, "a", "c", type = "disc")),
                     suppressWarnings(mutual_info(df, "a", "c", type = "disc")))
    expect_identical(mutual_info(s, 1, 2, type = "cont"), mutual_info(df, 1, 2, type = "cont"))
    expect_identical(lag_lattice(s, nb), lag_lattice(df, nb))
    expect_identical(dist_matrix(s), dist_matrix(df))
    expect_identical(surd(s, "a", c("b", "c"), nb = nb, type = "cont")$parts,
                     surd(df, "a", c("b", "c"), nb = nb, type = "cont")$parts)
  }
})

test_that("a listw object gives its neighbours wherever an nb list is taken", {
  set.seed(6)
  d <- cbind(a = runif(12), b = runif(12))
  nb <- lapply(1:12, function(i) setdiff(c(i - 2L, i - 1L, i + 1L), c(-1L, 0L, 13L)))
  lw <- structure(list(style = "W", neighbours = nb, weights = lapply(nb, function(n) n / sum(n))),
                  class = c("listw", "nb"))
  ws <- list(lw)
  if (requireNamespace("spdep", quietly = TRUE)) {
    snb <- structure(nb, class = "nb", region.id = as.character(1:12))
    ws[[2]] <- spdep::nb2listw(snb, style = "B")
    expect_identical(ws[[2]]$neighbours, snb)
  }
  for (w in ws) {
    expect_identical(lag_lattice(d, w, lag = 2), lag_lattice(d, nb, lag = 2))
    expect_identical(surd(d, "a", "b", nb = w)$parts, surd(d, "a", "b", nb = nb)$parts)
    expect_identical(ig_causality(d, "a", "b", E = 2, nb = w),
                     ig_causality(d, "a", "b", E = 2, nb = nb))
  }
  expect_error(lag_lattice(d, structure(list(neighbours = nb[1:5]), class = "listw")),
               "`nb` has 5 spatial units but `data` has 12 rows.", fixed = TRUE)
})

test_that("SpatRaster layers are variables on a grid of the raster's rows", {
  skip_if_not_installed("terra")
  set.seed(7)
  g1 <- matrix(runif(20), 4, 5)
  g2 <- g1 + matrix(rnorm(20, sd = 0.1), 4, 5)
  r <- terra::rast(list(terra::rast(g1), terra::rast(g2)))
  names(r) <- c("p", "q")
  # cells in row-major order: the rows of g1 one after another
  cells <- cbind(p = as.vector(t(g1)), q = as.vector(t(g2)))
  lagged <- lag_grid(r, lag = 1)
  expect_s4_class(lagged, "SpatRaster")
  expect_identical(unname(terra::values(lagged)), unname(lag_grid(cells, nrow = 4)))
  expect_equal(dim(lagged), dim(r))
  expect_identical(surd(r, "q", "p")$parts, surd(cells, "q", "p", nrow = 4)$parts)
  expect_identical(surd(r, "q", "p")$geometry, "grid")
  expect_identical(mutual_info(r, "p", "q", type = "cont"),
                   mutual_info(cells, "p", "q", type = "cont"))
  expect_identical(ig_causality(r, "q", "p", E = 2),
                   ig_causality(cells, "q", "p", E = 2, nrow = 4))
  expect_error(lag_grid(r, nrow = 5), "`nrow` (5) differs from the 4 rows of the raster.",
               fixed = TRUE)
})

test_that("progress bars appear only when asked and never change results", {
  set.seed(8)
  d <- matrix(runif(400 * 4), ncol = 4)
  old <- options(lumora.progress = FALSE, lumora.progress.delay = 0)
  on.exit(options(old))
  quiet <- surd(d, 1, 1:4)
  expect_identical(capture.output(surd(d, 1, 1:4, threads = 2), type = "output")[1:6],
                   capture.output(print(quiet))[1:6])
  x <- d[, 1]
  y <- d[, 2] + x
  calls <- list(surd1 = quote(surd(d, 1, 1:4, threads = 1)),
                surd2 = quote(surd(d, 1, 1:4, threads = 2)),
                mi = quote(mutual_info(x, y, type = "cont")),
                te = quote(transfer_entropy(from = x, to = y, type = "cont")),
                natural = quote(discretize(x, 4, "natural")),
                gain = quote(imbalance_gain(d, 1, 2, threads = 2)),
                kocmi = quote(kocmi(d, 1, 2, 3, n_knockoffs = 5, nboots = 50, threads = 2)))
  silent <- lapply(calls, eval, envir = environment())
  expect_identical(silent$surd1, quiet)
  options(lumora.progress = TRUE)
  for (nm in names(calls)) {
    out <- capture.output(res <- eval(calls[[nm]]))
    expect_identical(res, silent[[nm]], info = nm)
    expect_match(out[1], "Computing: [========================================] 100% (done)",
                 fixed = TRUE, info = nm)
  }
  # one bar for a whole test, matrix or network, whatever stages they run
  many <- list(test = quote(cmi_test(d, 1, 2, 3, nsurr = 19, seed = 1)),
               matrix = quote(few_surrogates(causality_matrix(d, "cmi", type = "cont", nsurr = 9,
                                                              seed = 1))),
               network = quote(few_surrogates(causal_network(d, tau_max = 1, nsurr = 19,
                                                             seed = 1))))
  options(lumora.progress = FALSE)
  silent <- lapply(many, eval, envir = environment())
  options(lumora.progress = TRUE)
  for (nm in names(many)) {
    out <- paste(capture.output(res <- eval(many[[nm]])), collapse = "")
    expect_identical(res, silent[[nm]], info = nm)
    expect_identical(sum(gregexpr("(done)", out, fixed = TRUE)[[1]] > 0), 1L, info = nm)
  }
  # a bar waits for the delay, so quick calls stay silent
  options(lumora.progress.delay = 30)
  expect_identical(capture.output(res <- surd(d, 1, 1:4)), character(0))
})

test_that("every threads argument must be a whole number of at least 1", {
  set.seed(3)
  d <- data.frame(y = rnorm(60), x = rnorm(60), z = rnorm(60))
  dd <- data.frame(lapply(d, function(v) as.integer(v > 0)))
  calls <- list(
    quote(entropy(d, "y", type = "cont", threads = th)),
    quote(joint_entropy(dd, threads = th)),
    quote(cond_entropy(dd, "y", "x", threads = th)),
    quote(mutual_info(d, "y", "x", type = "cont", threads = th)),
    quote(mutual_info(dd, "y", "x", threads = th)),
    quote(cond_mutual_info(dd, "y", "x", "z", threads = th)),
    quote(transfer_entropy(d, "y", "x", type = "cont", threads = th)),
    quote(transfer_entropy(dd, "y", "x", threads = th)),
    quote(surd(d, "y", c("x", "z"), threads = th)),
    quote(mi_test(dd, "y", "x", nsurr = 9, seed = 1, threads = th)),
    quote(cmi_test(dd, "y", "x", "z", type = "disc", nsurr = 9, seed = 1, threads = th)),
    quote(te_test(dd, "y", "x", nsurr = 9, seed = 1, threads = th)),
    quote(causality_matrix(dd, threads = th)),
    quote(kocmi(d, "y", "x", "z", n_knockoffs = 4, nboots = 10, threads = th)),
    quote(info_imbalance(d$x, d$y, threads = th)),
    quote(imbalance_gain(d, "y", "x", threads = th)),
    quote(ig_causality(d, "y", "x", threads = th)),
    quote(dist_matrix(as.matrix(d), threads = th)),
    quote(nearest_neighbors(as.matrix(d), k = 2, threads = th))
  )
  for (cl in calls) {
    for (th in list(0, -1, 1.5, NA, "2")) {
      expect_error(eval(cl), "`threads` must be a whole number of at least 1.", fixed = TRUE,
                   info = paste(deparse(cl), format(th)))
    }
    th <- 2L
    two <- eval(cl)
    th <- 1L
    expect_identical(two, eval(cl), info = deparse(cl))
  }
})
