# A VAR of three variables with known lagged links: x -> y at lag 1,
# y -> z at lag 2, and each variable driven by its own past at lag 1.
network_var <- function(n, seed) {
  set.seed(seed)
  e <- matrix(rnorm(3 * (n + 50)), ncol = 3)
  x <- matrix(0, n + 50, 3)
  for (t in 3:(n + 50)) {
    x[t, 1] <- 0.5 * x[t - 1, 1] + e[t, 1]
    x[t, 2] <- 0.4 * x[t - 1, 2] + 0.8 * x[t - 1, 1] + e[t, 2]
    x[t, 3] <- 0.4 * x[t - 1, 3] + 0.8 * x[t - 2, 2] + e[t, 3]
  }
  x <- x[-(1:50), ]
  colnames(x) <- c("x", "y", "z")
  x
}

link_keys <- function(l) sort(paste(l$source, l$target, l$lag))

test_that("causal_network() finds the links of a known lagged system", {
  truth <- sort(c("x x 1", "y y 1", "z z 1", "x y 1", "y z 2"))
  net <- few_surrogates(causal_network(network_var(400, 1), tau_max = 2, nsurr = 99, seed = 3))
  l <- as.data.frame(net)
  expect_identical(link_keys(l[l$kept, ]), truth)
  # every source, target and lag once; adjusted p-values from the raw ones
  expect_identical(nrow(l), 3L * 3L * 2L)
  expect_identical(anyDuplicated(paste(l$source, l$target, l$lag)), 0L)
  expect_equal(l$p.adjusted, p.adjust(l$p.value, "BH"))
  expect_true(all(l$test[l$kept] == "MCI"))

  # Plug-in tests on classes: a binary chain where y copies x one step later
  # (with errors) and z is unrelated. One true link among 18: its p-value
  # must reach 0.05 / 18 to pass the adjustment, so 399 surrogates.
  set.seed(2)
  n <- 400
  x <- sample(0:1, n, TRUE)
  y <- c(0L, ifelse(runif(n - 1) < 0.9, x[-n], 1L - x[-n]))
  z <- sample(0:1, n, TRUE)
  d <- causal_network(data.frame(x, y, z), tau_max = 2, type = "disc", nsurr = 399, seed = 1)
  expect_identical(link_keys(d$links[d$links$kept, ]), "x y 1")
})

test_that("an MCI value is the CMI given the parents of both ends", {
  data <- network_var(300, 4)
  net <- few_surrogates(causal_network(data, tau_max = 2, nsurr = 19, seed = 1))
  l <- net$links
  hit <- l[l$source == "y" & l$target == "z" & l$lag == 2, ]
  expect_identical(hit$test, "MCI")
  # Rebuild the test by hand on the ranks of the series, on steps t = 5 ...
  # N (2 * tau_max lost): z(t) and y(t - 2) given z's other parents at their
  # lags and y's parents at their lags plus 2.
  n <- nrow(data)
  t <- 5:n
  ranked <- apply(data, 2, rank)
  at <- function(v, lag) ranked[t - lag, v]
  pz <- net$parents$z
  pz <- pz[!(pz$source == "y" & pz$lag == 2), ]
  py <- net$parents$y
  conds <- cbind(sapply(seq_len(nrow(pz)), function(r) at(pz$source[r], pz$lag[r])),
                 sapply(seq_len(nrow(py)), function(r) at(py$source[r], py$lag[r] + 2)))
  d <- cbind(at("z", 0), at("y", 2), conds)
  expect_equal(hit$value, cond_mutual_info(d, 1, 2, 3:ncol(d), type = "cont", k = net$k))
})

test_that("results do not depend on threads or a future plan", {
  data <- network_var(200, 5)
  one <- few_surrogates(causal_network(data, tau_max = 2, nsurr = 19, seed = 9, threads = 1))
  two <- few_surrogates(causal_network(data, tau_max = 2, nsurr = 19, seed = 9, threads = 2))
  expect_identical(one, two)
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan()
  on.exit(future::plan(old), add = TRUE)
  # local processes, 2 and 4 of them, and a socket cluster: each test is a
  # future, whatever runs it
  plans <- list(function() future::plan(future::multisession, workers = 2),
                function() future::plan(future::multisession, workers = 4),
                function() future::plan(future::cluster, workers = 2))
  for (i in seq_along(plans)) {
    plans[[i]]()
    expect_identical(few_surrogates(causal_network(data, tau_max = 2, nsurr = 19, seed = 9)), one,
                     info = i)
  }
})

test_that("missing values, Theiler window and units behave as in the tests", {
  data <- network_var(200, 6)
  gap <- data
  gap[50, 2] <- NA
  expect_error(causal_network(gap, tau_max = 1, nsurr = 9, seed = 1),
               "1 of the 200 rows have a missing value in the columns used; set `na.rm = TRUE` to use the complete rows.",
               fixed = TRUE)
  net <- few_surrogates(causal_network(gap, tau_max = 1, nsurr = 9, seed = 1, na.rm = TRUE))
  # the row with the gap appears in 3 lagged rows (lags 0, 1, 2)
  expect_identical(net$steps, 200L - 2L - 3L)
  w <- few_surrogates(causal_network(data, tau_max = 1, nsurr = 9, seed = 1, theiler = 5))
  w0 <- few_surrogates(causal_network(data, tau_max = 1, nsurr = 9, seed = 1))
  expect_false(identical(w$links$value, w0$links$value))
  bits <- few_surrogates(causal_network(data, tau_max = 1, nsurr = 9, seed = 1, base = 2))
  expect_equal(bits$links$value, w0$links$value / log(2))
  expect_identical(bits$links$p.value, w0$links$p.value)
})

test_that("causal_network() rejects bad arguments with clear messages", {
  d <- network_var(60, 1)
  errs <- list(
    list(quote(causal_network(d[, 1, drop = FALSE])),
         "`data` must have at least two columns (variables)."),
    list(quote(causal_network(d, tau_max = 0)), "`tau_max` must be a whole number of at least 1."),
    list(quote(causal_network(d, tau_max = 1.5)), "`tau_max` must be a whole number of at least 1."),
    list(quote(causal_network(d, tau_max = 26)),
         "`tau_max` (26) leaves 8 of the 60 rows of `data` for the tests (2 * `tau_max` go to the lags); at least 10 are needed."),
    list(quote(causal_network(d, alpha = 0)), "`alpha` must be a number in (0, 1]."),
    list(quote(causal_network(d, pc_alpha = NA)), "`pc_alpha` must be a number in (0, 1]."),
    list(quote(causal_network(d, max_conds = -1)), "`max_conds` must be a whole number of at least 0."),
    list(quote(causal_network(d, nsurr = 0)), "`nsurr` must be a whole number of at least 1."),
    list(quote(causal_network(d, threads = 0)), "`threads` must be a whole number of at least 1."),
    list(quote(causal_network(d, kperm = 1)), "`kperm` must be a whole number of at least 2."),
    list(quote(causal_network(d, k = 60)),
         "`k` (60) must be smaller than the number of steps the tests see (54)."),
    list(quote(causal_network(d, p.adjust = "fdr2")), "`p.adjust` must be one of"),
    list(quote(causal_network(round(d), type = "disc", theiler = 2)),
         "`theiler` applies to the nearest-neighbour estimators (`type = \"cont\"`) only."),
    list(quote(as_igraph(list())), "`x` must be a result of causal_network().")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
})

test_that("print, as.data.frame, plot and as_igraph show the kept links", {
  net <- few_surrogates(causal_network(network_var(300, 1), tau_max = 2, nsurr = 49, seed = 2))
  out <- capture.output(print(net))
  expect_match(out[1], "Causal network (PCMCI)", fixed = TRUE)
  kept <- net$links[net$links$kept, ]
  expect_true(any(grepl(sprintf("%d kept", nrow(kept)), out, fixed = TRUE)))
  expect_identical(as.data.frame(net), net$links)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(net))
  empty <- net
  empty$links$kept <- FALSE   # drawn with "no link kept"
  expect_invisible(plot(empty))
  skip_if_not_installed("igraph")
  g <- as_igraph(net)
  ends <- igraph::ends(g, igraph::E(g))
  expect_identical(sort(paste(ends[, 1], ends[, 2], igraph::E(g)$lag)), link_keys(kept))
  expect_identical(igraph::vcount(as_igraph(net, kept = FALSE)), 3L)
})

test_that("the default budget lets a true link pass; a smaller one says that it cannot", {
  data <- network_var(300, 4)
  # with 19 surrogates a p-value is at least 1/20, and 18 links are tested
  expect_warning(small <- causal_network(data, tau_max = 2, nsurr = 19, seed = 1),
                 "no surrogate reaching their value in `nsurr` = 19 surrogates", fixed = TRUE)
  expect_false(any(small$links$kept))
  expect_output(print(small), "not the data, decides them", fixed = TRUE)
  # the default, 18 / 0.05 - 1 = 359 surrogates at most, keeps the two
  # couplings; tests stop once their link passes the adjustment
  net <- expect_no_warning(causal_network(data, tau_max = 2, seed = 1))
  expect_identical(net$nsurr, 359L)
  kept <- net$links[net$links$kept & net$links$source != net$links$target, ]
  expect_setequal(paste(kept$source, kept$target, kept$lag), c("x y 1", "y z 2"))
  expect_true(all(kept$surrogates < 359L))
})

test_that("on ranks, the default, a network does not depend on the units of its variables", {
  data <- network_var(300, 4)
  net <- few_surrogates(causal_network(data, tau_max = 2, nsurr = 19, seed = 1))
  # increasing rescalings, one of them far from linear
  scaled <- cbind(x = 1e6 * data[, "x"] - 3, y = exp(data[, "y"] / 2), z = data[, "z"] / 1e4)
  expect_identical(few_surrogates(causal_network(scaled, tau_max = 2, nsurr = 19, seed = 1))$links,
                   net$links)
  expect_output(print(net), "on ranks", fixed = TRUE)
  raw <- few_surrogates(causal_network(data, tau_max = 2, nsurr = 19, seed = 1, transform = "none"))
  expect_false(identical(raw$links$value, net$links$value))
  expect_error(causal_network(data, transform = "log"),
               "`transform` must be one of \"rank\", \"standardize\" or \"none\".", fixed = TRUE)
})

test_that("replications pool their steps without a lag from one into another", {
  data <- network_var(300, 4)
  one <- few_surrogates(causal_network(data, tau_max = 2, nsurr = 19, seed = 1))
  expect_identical(few_surrogates(causal_network(list(data), tau_max = 2, nsurr = 19,
                                                 seed = 1))$links, one$links)
  # ten short runs of the process: 10 x (40 - 4) steps, and the couplings
  # that one run of 40 steps cannot show
  runs <- lapply(1:10, function(r) network_var(40, 100 + r))
  net <- causal_network(runs, tau_max = 2, seed = 1)
  expect_identical(net$steps, 360L)
  expect_output(print(net), "360 steps of 10 replications", fixed = TRUE)
  kept <- net$links[net$links$kept & net$links$source != net$links$target, ]
  expect_setequal(paste(kept$source, kept$target, kept$lag), c("x y 1", "y z 2"))
  # the steps of the replications lie apart, beyond a Theiler window
  expect_identical(few_surrogates(causal_network(runs[1:3], tau_max = 1, nsurr = 19, seed = 1,
                                                 theiler = 3))$steps, 3L * 38L)
  expect_error(causal_network(list(data, data[, 1:2]), tau_max = 1),
               "The replications in `data` must have the same columns.", fixed = TRUE)
  expect_error(causal_network(list(data, data[1:4, ]), tau_max = 2),
               "leaves no step of the shortest replication (4 rows)", fixed = TRUE)
})
