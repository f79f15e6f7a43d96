# Surrogate tests and causality matrices.

coupled_series <- function(n = 300, seed = 1) {
  set.seed(seed)
  x <- sample(1:3, n, TRUE)
  data.frame(x = x, y = c(1L, head(x, -1)), w = sample(1:3, n, TRUE))
}

coupled_reals <- function(n = 150, seed = 2) {
  set.seed(seed)
  x <- rnorm(n)
  z <- rnorm(n)
  cbind(x = x, y = c(0, head(x, -1)) + 0.3 * rnorm(n), z = z, s = x + 0.5 * rnorm(n))
}

ar_pair <- function(n, phi, seed) {
  set.seed(seed)
  ar <- function() as.numeric(stats::filter(rnorm(n), phi, method = "recursive"))
  cbind(x = ar(), y = ar(), z = ar())
}

test_that("the statistic is the estimate of the measure function", {
  d <- coupled_series()
  r <- coupled_reals()
  gappy <- r
  gappy[c(5, 40), "x"] <- NA
  gappy[90, "y"] <- NaN
  cases <- list(
    list(mi_test(d, "y", c("x", "w"), nsurr = 3, seed = 1),
         mutual_info(d, "y", c("x", "w"))),
    list(mi_test(r, "s", "x", type = "cont", nsurr = 3, seed = 1, k = 4),
         mutual_info(r, "s", "x", type = "cont", k = 4)),
    list(cmi_test(d, "y", "x", "w", type = "disc", nsurr = 3, seed = 1, base = 2,
                  normalize = TRUE),
         cond_mutual_info(d, "y", "x", "w", base = 2, normalize = TRUE)),
    list(cmi_test(r, "s", "x", c("z", "y"), type = "cont", k = 3, nsurr = 3, seed = 1),
         cond_mutual_info(r, "s", "x", c("z", "y"), type = "cont")),
    list(te_test(d, "y", "x", lag = 2, nsurr = 3, seed = 1),
         transfer_entropy(d, "y", "x", lag = 2)),
    list(te_test(r, "y", "x", type = "cont", single_lag = TRUE, k = 3, nsurr = 3, seed = 1,
                 surrogate = "block"),
         transfer_entropy(r, "y", "x", type = "cont", single_lag = TRUE)),
    # target and source the same column: shifting the source keeps the target
    list(te_test(d, "y", "y", nsurr = 3, seed = 1), transfer_entropy(d, "y", "y")),
    # gaps: complete rows (MI) or complete aligned steps (TE); seeded jitter
    list(mi_test(gappy, "s", "x", type = "cont", na.rm = TRUE, k = 3, nsurr = 3, seed = 1),
         mutual_info(gappy, "s", "x", type = "cont", na.rm = TRUE)),
    list(te_test(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE, k = 3, nsurr = 3,
                 seed = 1),
         transfer_entropy(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE)),
    list(te_test(r, "y", "x", type = "cont", jitter = 5, k = 3, nsurr = 3, seed = 1),
         transfer_entropy(r, "y", "x", type = "cont", jitter = 5)),
    # a Theiler window, also where rows or aligned steps are dropped
    list(mi_test(r, "s", "x", type = "cont", k = 3, nsurr = 3, seed = 1, theiler = 4),
         mutual_info(r, "s", "x", type = "cont", theiler = 4)),
    list(cmi_test(r, "s", "x", c("z", "y"), type = "cont", k = 3, nsurr = 3, seed = 1,
                  theiler = 4),
         cond_mutual_info(r, "s", "x", c("z", "y"), type = "cont", theiler = 4)),
    list(mi_test(gappy, "s", "x", type = "cont", na.rm = TRUE, k = 3, nsurr = 3, seed = 1,
                 theiler = 6),
         mutual_info(gappy, "s", "x", type = "cont", na.rm = TRUE, theiler = 6)),
    list(te_test(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE, k = 3, nsurr = 3,
                 seed = 1, theiler = 6),
         transfer_entropy(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE, theiler = 6))
  )
  for (case in cases) {
    expect_identical(unname(case[[1]]$statistic), case[[2]], ignore_attr = TRUE)
  }
})

test_that("results are htest objects whose p-value follows the hit rule", {
  d <- coupled_series()
  t <- te_test(d, "y", "x", nsurr = 39, seed = 5)
  expect_s3_class(t, "htest")
  expect_named(t$statistic, "TE")
  expect_identical(t$parameter, c(nsurr = 39L))
  expect_length(t$surrogates, 39L)
  expect_equal(t$p.value, (sum(t$surrogates >= t$statistic) + 1) / 40)
  expect_equal(unname(t$estimate), mean(t$surrogates))
  expect_match(t$method, "circular shifts", fixed = TRUE)
  expect_identical(t$data.name, paste("x", lumora:::arrow(), "y in d"))
  expect_equal(t$p.value, 1 / 40)   # y copies x one step later
  expect_output(print(t), "p-value = 0.025", fixed = TRUE)
  # the reverse direction carries nothing beyond y's own past
  expect_gt(te_test(d, "x", "y", nsurr = 39, seed = 5)$p.value, 0.05)
})

test_that("p-values are identical for any thread count and repeat under set.seed", {
  d <- coupled_series(200)
  r <- coupled_reals(120)
  calls <- list(
    function(th) mi_test(d, "y", "w", nsurr = 19, seed = 3, threads = th),
    function(th) cmi_test(d, "y", "x", "w", type = "disc", nsurr = 19, seed = 3, threads = th),
    function(th) cmi_test(r, "s", "z", "x", type = "cont", nsurr = 19, seed = 3, threads = th),
    function(th) te_test(r, "y", "x", type = "cont", nsurr = 19, seed = 3, threads = th),
    function(th) te_test(d, "x", "y", surrogate = "block", block = 7, nsurr = 19, seed = 3,
                         threads = th)
  )
  for (f in calls) {
    a <- f(1L)
    b <- f(2L)
    expect_identical(a$surrogates, b$surrogates)
    expect_identical(a$p.value, b$p.value)
  }
  # with a seed, R's random stream is not touched
  set.seed(9)
  before <- .Random.seed
  te_test(d, "y", "x", nsurr = 9, seed = 2)
  expect_identical(.Random.seed, before)
  set.seed(9)
  a <- mi_test(d, "x", "y", nsurr = 9)
  set.seed(9)
  b <- mi_test(d, "x", "y", nsurr = 9)
  expect_identical(a$seed, b$seed)
  expect_identical(a$surrogates, b$surrogates)
})

test_that("conditional surrogates keep the relation to the condition", {
  # a is a function of z: permuting a within the strata of z changes nothing,
  # so every surrogate ties with the statistic; a plain permutation would not.
  set.seed(4)
  z <- sample(1:4, 200, TRUE)
  d <- data.frame(a = z %% 2, b = sample(1:2, 200, TRUE), z = z)
  t <- cmi_test(d, "b", "a", "z", type = "disc", nsurr = 19, seed = 1)
  expect_identical(t$p.value, 1)
  expect_true(all(t$surrogates == t$statistic))
  # continuous: with one neighbour (the row itself) the routine's local
  # permutation is the identity, which cmi_test() refuses as no surrogate
  r <- coupled_reals(80)
  res <- lumora:::RcppContSurrogateTest(r[, c("s", "x", "z")], list(1L), list(2L), list(3L), "cmi",
                                        "local", 1L, 1L, FALSE, 3L, 0L, exp(1), FALSE, 1L, 5L,
                                        1L, 1L, 0L, matrix(0, 80, 0), 0L, NULL)
  expect_identical(res$null[, 1L], rep(res$statistic, 5))
  expect_error(cmi_test(r, "s", "x", "z", type = "cont", nsurr = 5, seed = 1, kperm = 1),
               "`kperm` must be a whole number of at least 2.", fixed = TRUE)
  # a real conditional dependence is found
  expect_equal(cmi_test(r, "s", "x", "z", type = "cont", nsurr = 19, seed = 1)$p.value, 1 / 20)
})

test_that("on series the local schemes keep the source's order over the autocorrelation range", {
  # The block length is the first lag at which the autocorrelation of what
  # the condition leaves of the target or the source (residuals of a linear
  # fit) falls below 1/e (here from independent base-R autocorrelations),
  # for classes the first at which their dependence on their own past does,
  # 1 on exchangeable rows; the continuous test then takes the block as its
  # Theiler window.
  ar <- ar_pair(400, 0.9, 3)
  ar[, "x"] <- ar[, "x"] + ar[, "z"]
  ar[, "y"] <- ar[, "y"] + ar[, "z"]
  range <- function(v) which(stats::acf(v, lag.max = 100, plot = FALSE)$acf[-1] < exp(-1))[1]
  # classes: the first lag whose plug-in mutual information with the lagged
  # classes is no more than independent pairs give, df / (2 m) plus two
  # standard deviations sqrt(2 df) / (2 m)
  class_range <- function(v) {
    for (h in 1:100) {
      a <- head(v, -h)
      b <- tail(v, -h)
      p <- table(a, b) / length(a)
      mi <- sum(ifelse(p > 0, p * log(p / outer(rowSums(p), colSums(p))), 0))
      df <- (length(unique(a)) - 1) * (length(unique(b)) - 1)
      if (mi <= (df + 2 * sqrt(2 * df)) / (2 * length(a))) return(h)
    }
  }
  left <- function(v) stats::residuals(stats::lm(v ~ ar[, "z"]))
  b <- max(range(left(ar[, "x"])), range(left(ar[, "y"])))
  expect_gt(b, 3)
  cls <- cbind(x = (discretize(ar[, "z"], 3, "quantile") + (ar[, "x"] > 0)) %% 3,
               y = (discretize(ar[, "z"], 3, "quantile") + (ar[, "y"] > 0)) %% 3,
               z = discretize(ar[, "z"], 3, "quantile"))
  bc <- max(class_range(cls[, "x"]), class_range(cls[, "y"]))
  expect_gt(bc, 1)
  iid <- coupled_reals(150)
  cases <- list(
    list(quote(cmi_test(ar, "y", "x", "z", type = "cont", nsurr = 3, seed = 1)),
         sprintf("Theiler window %d; local permutations of the source in blocks of %d steps",
                 b, b)),
    list(quote(cmi_test(ar, "y", "x", "z", type = "cont", nsurr = 3, seed = 1, block = 6,
                        theiler = 2)),
         "Theiler window 2; local permutations of the source in blocks of 6 steps"),
    list(quote(cmi_test(cls, "y", "x", "z", type = "disc", nsurr = 3, seed = 1)),
         sprintf("circular shifts of the source held within strata of the condition (at least %d",
                 bc)),
    list(quote(cmi_test(iid, "s", "x", "z", type = "cont", nsurr = 3, seed = 1)),
         "k = 8; local permutations of the source (kperm = 5)"),
    list(quote(suppressWarnings(cmi_test(cls, "y", "x", "z", type = "disc", nsurr = 3, seed = 1,
                                         block = 1))),
         "permutations of the source within strata of the condition)")
  )
  for (case in cases) expect_match(eval(case[[1]])$method, case[[2]], fixed = TRUE)
  # A driver in the condition: y_t and x_{t-1} share only z_{t-1}, whose
  # autocorrelation is all they have; given it, single rows move, without
  # the warning about exchangeable rows.
  set.seed(4)
  z <- as.numeric(stats::filter(rnorm(401), 0.9, method = "recursive"))
  drv <- cbind(y = z[-1] + rnorm(400), x1 = z[-401] + rnorm(400), z1 = z[-401])
  expect_gt(max(range(drv[, "y"]), range(drv[, "x1"])), 3)
  expect_no_warning(t <- cmi_test(drv, "y", "x1", "z1", type = "cont", nsurr = 3, seed = 1))
  expect_match(t$method, "local permutations of the source (kperm = 5)", fixed = TRUE)
  # Classes of a chaotic map: hardly correlated with their past, yet each
  # follows from the last; their range is not one step.
  chaos <- function(x1) {
    x <- numeric(400)
    x[1] <- x1
    for (t in 2:400) x[t] <- 3.9 * x[t - 1] * (1 - x[t - 1])
    discretize(x, 3, "quantile")
  }
  lc <- cbind(x = chaos(0.3), y = chaos(0.6), z = discretize(rnorm(400), 3, "quantile"))
  expect_match(cmi_test(lc, "y", "x", "z", type = "disc", nsurr = 3, seed = 1)$method,
               "held within strata of the condition (at least", fixed = TRUE)
  # Both stay reproducible and thread-invariant.
  for (f in list(function(th) cmi_test(ar, "y", "x", "z", type = "cont", nsurr = 9, seed = 2,
                                       threads = th),
                 function(th) cmi_test(cls, "y", "x", "z", type = "disc", nsurr = 9, seed = 2,
                                       threads = th))) {
    expect_identical(f(1L)$surrogates, f(2L)$surrogates)
  }
  # A source that is a function of the condition stays so: every surrogate
  # of the strata scheme ties with the statistic.
  held <- cbind(a = cls[, "z"] %% 2, b = cls[, "y"], z = cls[, "z"])
  t <- cmi_test(held, "b", "a", "z", type = "disc", nsurr = 9, seed = 1, block = 5)
  expect_equal(t$surrogates, rep(unname(t$statistic), 9))
  expect_identical(t$p.value, 1)
})

test_that("between autocorrelated series the default holds the size the row-wise scheme loses", {
  # Ten small data sets where x and y share only an AR(1) z and have AR(1)
  # residuals of their own (classes: x = z + [u > 0] mod 3, likewise y):
  # moving single rows rejects in most, the default in few.
  reject <- function(type, n, phi, ...) {
    mean(vapply(1:10, function(i) {
      d <- ar_pair(n, phi, 10 + i)
      if (type == "disc") {
        z <- discretize(d[, "z"], 3, "quantile")
        d <- cbind(x = (z + (d[, "x"] > 0)) %% 3, y = (z + (d[, "y"] > 0)) %% 3, z = z)
      } else {
        d[, c("x", "y")] <- d[, c("x", "y")] + d[, "z"]
      }
      suppressWarnings(cmi_test(d, "y", "x", "z", type = type, nsurr = 19, seed = i,
                                ...))$p.value <= 0.05
    }, logical(1)))
  }
  expect_gte(reject("cont", 400, 0.9, block = 1, theiler = 0), 0.5)
  expect_lte(reject("cont", 400, 0.9), 0.2)
  expect_gte(reject("disc", 300, 0.95, block = 1), 0.5)
  expect_lte(reject("disc", 300, 0.95), 0.2)
})

test_that("argument errors name the argument", {
  d <- coupled_series(50)
  gappy <- coupled_reals(60)
  gappy[7, "x"] <- NA
  errs <- list(
    list(quote(mi_test(d, "y", "x", nsurr = 0)), "`nsurr` must be a whole number of at least 1."),
    list(quote(mi_test(d, "y", NULL)), "`agents` cannot be empty."),
    list(quote(cmi_test(d, "y", "x", NULL)), "`conds` cannot be empty."),
    list(quote(te_test(d, "y", "q")), "`agents`: unknown column \"q\"."),
    list(quote(te_test(d, "y", "x", seed = 1.5)), "`seed` must be a whole number of at least 0."),
    list(quote(te_test(d, "y", "x", block = 5)),
         "`block` applies to `surrogate = \"block\"` and \"local\" only."),
    list(quote(cmi_test(d, "y", "x", "w", type = "disc", block = 26)),
         "`block` = 26 leaves fewer than two blocks in 50 rows."),
    list(quote(te_test(d[1:3, ], "y", "x")),
         "circular shifts of at least 2 steps need a series of at least 4 steps."),
    list(quote(te_test(gappy, "y", "x", type = "cont")),
         "1 of the 60 rows have a missing value in the columns used; set `na.rm = TRUE`"),
    list(quote(causality_matrix(d, "cmi", columns = 1:2)),
         "`columns` must name at least 3 variables for measure \"cmi\"."),
    list(quote(causality_matrix(d, "surd", nsurr = 5)),
         "p-values are available for measures \"te\", \"mi\" and \"cmi\".")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
})

test_that("every entry of a causality matrix is the single test of its pair", {
  d <- coupled_series(150)
  r <- coupled_reals(100)
  cases <- list(
    list(d, "te", "disc", function(t, s, o) te_test(d, t, s, nsurr = 9, seed = 2, base = 2)),
    list(d, "mi", "disc", function(t, s, o) mi_test(d, t, s, nsurr = 9, seed = 2, base = 2)),
    list(r, "cmi", "cont", function(t, s, o) {
      cmi_test(r, t, s, o, type = "cont", nsurr = 9, seed = 2, base = 2)
    }),
    list(r, "mi", "cont", function(t, s, o) {
      mi_test(r, t, s, type = "cont", nsurr = 9, seed = 2, base = 2)
    }),
    list(r, "te", "cont", function(t, s, o) {
      te_test(r, t, s, type = "cont", nsurr = 9, seed = 2, base = 2, theiler = 3)
    }, 3L)
  )
  for (case in cases) {
    data <- case[[1]]
    theiler <- if (length(case) > 4L) case[[5]] else 0L
    cm <- few_surrogates(causality_matrix(data, case[[2]], type = case[[3]], nsurr = 9, seed = 2, base = 2,
                           threads = 2, theiler = theiler))
    labels <- colnames(data)
    expect_identical(dimnames(cm$value), list(source = labels, target = labels))
    expect_true(all(is.na(diag(cm$value))))
    for (s in labels) for (t in setdiff(labels, s)) {
      single <- case[[4]](t, s, setdiff(labels, c(s, t)))
      expect_identical(cm$value[s, t], unname(single$statistic))
      expect_identical(cm$p.value[s, t], single$p.value)
    }
    expect_identical(few_surrogates(causality_matrix(data, case[[2]], type = case[[3]], nsurr = 9, seed = 2,
                                      base = 2, threads = 1, theiler = theiler)), cm)
  }
  long <- as.data.frame(cm)
  expect_identical(nrow(long), 12L)
  expect_identical(long$p.adjusted, cm$p.adjusted[cbind(long$source, long$target)])
  expect_identical(long$value, cm$value[cbind(long$source, long$target)])
  expect_identical(long$p.value, cm$p.value[cbind(long$source, long$target)])
  # without surrogates: values only
  v <- causality_matrix(d, "te", columns = c("y", "x"))
  expect_null(v$p.value)
  expect_identical(v$value["x", "y"], transfer_entropy(d, "y", "x"), ignore_attr = TRUE)
  expect_true(all(is.na(as.data.frame(v)$p.value)))
})

test_that("the surd matrix holds the unique information of each agent", {
  d <- coupled_series(200)
  cm <- causality_matrix(d, "surd", type = "disc", base = 2)
  s <- surd(d, "y", c("x", "w"), type = "disc", lag = 1, base = 2)
  u <- s$parts[s$parts$type == "unique", ]
  for (a in c("x", "w")) {
    expect_identical(cm$value[a, "y"], if (a %in% u$agents) u$value[u$agents == a] else 0)
  }
})

test_that("the ig matrix holds the imbalance-gain causality of each pair", {
  r <- coupled_reals(80)[, c("x", "y", "z")]
  cm <- causality_matrix(r, "ig", E = 2, threads = 2)
  for (s in colnames(r)) for (t in setdiff(colnames(r), s)) {
    expect_identical(cm$value[s, t], ig_causality(r, target = t, agents = s, E = 2))
  }
})

test_that("print and plot show a causality matrix", {
  cm <- few_surrogates(causality_matrix(coupled_series(100), "te", nsurr = 9, seed = 1))
  expect_output(print(cm), "p-values from 9 surrogates (seed 1)", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cm))
  expect_invisible(plot(causality_matrix(coupled_series(100), "mi"), values = FALSE))
  # values of both signs and long names: a diverging key, margins that fit
  d <- coupled_reals()
  colnames(d)[1] <- "a_rather_long_variable_name"
  expect_invisible(plot(causality_matrix(d, "te", type = "cont")))
})

test_that("a future plan dispatches the pairs with identical results", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  d <- coupled_series(120)
  r <- coupled_reals(80)
  pool_te <- few_surrogates(causality_matrix(d, "te", nsurr = 9, seed = 7, threads = 2))
  pool_cmi <- few_surrogates(causality_matrix(r, "cmi", type = "cont", nsurr = 9, seed = 7))
  pool_surd <- causality_matrix(d, "surd")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(few_surrogates(causality_matrix(d, "te", nsurr = 9, seed = 7)), pool_te)
  expect_identical(few_surrogates(causality_matrix(r, "cmi", type = "cont", nsurr = 9, seed = 7)), pool_cmi)
  expect_identical(causality_matrix(d, "surd"), pool_surd)
})

test_that("causality matrices adjust their p-values for the number of tests", {
  d <- coupled_series(150)
  cm <- few_surrogates(causality_matrix(d, "te", nsurr = 19, seed = 3))
  off <- row(cm$value) != col(cm$value)
  p <- cm$p.value[off]
  # Benjamini-Hochberg by hand: p(i) m / i, made monotone from the largest
  m <- length(p)
  o <- order(p, decreasing = TRUE)
  bh <- numeric(m)
  bh[o] <- pmin(1, cummin(p[o] * m / (m:1)))
  expect_equal(cm$p.adjusted[off], bh)
  expect_identical(cm$p.adjust, "BH")
  holm <- few_surrogates(causality_matrix(d, "te", nsurr = 19, seed = 3, p.adjust = "holm"))
  expect_identical(holm$p.value, cm$p.value)
  expect_true(all(holm$p.adjusted[off] >= p))
  none <- few_surrogates(causality_matrix(d, "te", nsurr = 19, seed = 3, p.adjust = "none"))
  expect_identical(none$p.adjusted, none$p.value)
  expect_output(print(cm), "p-values adjusted for 6 tests (BH)", fixed = TRUE)
  # without surrogates there is nothing to adjust
  expect_null(causality_matrix(d, "te")$p.adjusted)
})

test_that("p-values do not depend on the logarithm base", {
  d <- coupled_series(150)
  r <- coupled_reals(100)
  calls <- list(
    function(b) mi_test(d, "y", "w", nsurr = 19, seed = 4, base = b),
    function(b) mi_test(r, "s", "x", type = "cont", nsurr = 19, seed = 4, base = b),
    function(b) te_test(r, "y", "x", type = "cont", nsurr = 19, seed = 4, base = b),
    function(b) cmi_test(d, "y", "x", "w", type = "disc", nsurr = 19, seed = 4, base = b)
  )
  for (f in calls) {
    nats <- f(exp(1))
    for (b in c(2, 10, 0.5)) {
      other <- f(b)
      expect_identical(other$p.value, nats$p.value)
      expect_equal(unname(other$statistic), unname(nats$statistic) / log(b))
      expect_equal(other$surrogates, nats$surrogates / log(b))
    }
  }
})

test_that("spatial surrogates move the source over the grid or the lattice", {
  # a 4 x 5 grid held row by row; y copies x's classes with some noise
  set.seed(5)
  x <- sample(1:3, 20, TRUE)
  y <- ifelse(runif(20) < 0.7, x, sample(1:3, 20, TRUE))
  g <- cbind(x = x, y = y)
  t <- mi_test(g, "y", "x", nrow = 4, nsurr = 30, seed = 1)
  expect_match(t$method, "toroidal shifts", fixed = TRUE)
  # every surrogate is the plug-in MI (nats) of y with some rotation of x
  plug_in <- function(a, b) {
    p <- table(a, b) / length(a)
    sum(p[p > 0] * log(p[p > 0] / outer(rowSums(p), colSums(p))[p > 0]))
  }
  cells <- matrix(x, 4, 5, byrow = TRUE)
  rotated <- unlist(lapply(0:3, function(dr) lapply(0:4, function(dc) {
    if (dr == 0 && dc == 0) return(NULL)
    plug_in(y, as.vector(t(cells[(seq_len(4) + dr - 1) %% 4 + 1,
                                  (seq_len(5) + dc - 1) %% 5 + 1])))
  })))
  for (v in t$surrogates) expect_true(any(abs(v - rotated) < 1e-12))
  # a ring lattice of 30 units: spectral randomisation keeps the values
  ring <- lapply(1:30, function(i) c((i - 2) %% 30 + 1, i %% 30 + 1))
  set.seed(6)
  f <- cbind(a = rnorm(30), b = rnorm(30))
  l <- mi_test(f, "a", "b", type = "cont", k = 3, nb = ring, nsurr = 19, seed = 2)
  expect_match(l$method, "Moran spectral randomisations", fixed = TRUE)
  expect_identical(mi_test(f, "a", "b", type = "cont", k = 3, nb = ring, nsurr = 19, seed = 2,
                           threads = 2)$surrogates, l$surrogates)
  expect_false(all(l$surrogates == l$surrogates[1]))
})

test_that("the continuous tests take k from the number of rows", {
  # a twentieth of the rows, at least 3, at most 30
  for (case in list(c(40, 3), c(300, 15), c(1000, 30))) {
    set.seed(1)
    r <- cbind(x = rnorm(case[1]), y = rnorm(case[1]))
    t <- mi_test(r, "y", "x", type = "cont", nsurr = 1, seed = 1)
    expect_match(t$method, sprintf("k = %d;", case[2]), fixed = TRUE)
  }
})

test_that("tests warn where their surrogates cannot hold the size", {
  ar <- ar_pair(300, 0.9, 1)
  set.seed(2)
  walks <- cbind(x = cumsum(rnorm(1000)), y = cumsum(rnorm(1000)))
  walk_classes <- apply(walks, 2, discretize, n = 3, method = "quantile")
  iid <- cbind(x = rnorm(300), y = rnorm(300), z = rnorm(300))
  warns <- list(
    list(quote(mi_test(ar, "y", "x", type = "cont", k = 3, nsurr = 5, seed = 1,
                       surrogate = "perm")),
         "`surrogate = \"perm\"` assumes exchangeable rows"),
    list(quote(cmi_test(ar, "y", "x", "z", type = "cont", k = 3, nsurr = 5, seed = 1,
                        block = 1)),
         "`surrogate = \"local\"` with `block = 1` assumes exchangeable rows"),
    list(quote(te_test(walks, "y", "x", type = "cont", k = 3, nsurr = 5, seed = 1)),
         "`y`, `x` look non-stationary"),
    list(quote(causality_matrix(walks, "te", type = "cont", k = 3, nsurr = 5, seed = 1)),
         "`x`, `y` look non-stationary"),
    # classes of random walks: their numbers are gone, their persistence is not
    list(quote(mi_test(walk_classes, "y", "x", nsurr = 5, seed = 1)),
         "`y`, `x` look non-stationary (more persistent than a stationary AR(1) with coefficient 0.97 can be in 1000 steps; classes changing less often")
  )
  for (w in warns) expect_warning(eval(w[[1]]), w[[2]], fixed = TRUE)
  silent <- list(
    quote(mi_test(ar, "y", "x", type = "cont", k = 3, nsurr = 5, seed = 1)),
    quote(mi_test(iid, "y", "x", type = "cont", k = 3, nsurr = 5, seed = 1, surrogate = "perm")),
    quote(cmi_test(iid, "y", "x", "z", type = "cont", k = 3, nsurr = 5, seed = 1)),
    quote(cmi_test(ar, "y", "x", "z", type = "cont", k = 3, nsurr = 5, seed = 1)),
    quote(te_test(ar, "y", "x", type = "cont", k = 3, nsurr = 5, seed = 1))
  )
  for (e in silent) expect_no_warning(eval(e))
  # Stationary AR(1) series are not taken for random walks: the 40 pairs of
  # phi 0.95 and 300 steps of the vignette (started at 0), and 40 pairs of
  # phi 0.9 and 150 steps, as numbers and as classes; the rule alone, as the
  # tests run it (its rates: bench/warnings.R).
  set.seed(5)
  ar <- function(n, phi) as.numeric(stats::filter(rnorm(n), phi, method = "recursive"))
  for (gen in list(function() ar(300, 0.95), function() ar(150, 0.9))) {
    for (i in 1:40) {
      pair <- list(a = gen(), b = gen())
      expect_false(sum(lumora:::random_walk_like(pair)$flagged) >= 2L)
      cls <- lapply(pair, discretize, n = 3, method = "quantile")
      expect_false(sum(lumora:::random_walk_like(cls, classes = TRUE)$flagged) >= 2L)
    }
  }
})

test_that("discrete conditional tests hold their size where the condition leaves sparse strata", {
  # Eight independent AR(1) series in 3 classes: given the other six, the
  # 300 rows fall into strata of mostly one or two rows. Surrogates that
  # collapse the source within a stratum lose the plug-in estimate's bias
  # and then keep every link; the rotation within strata keeps it.
  set.seed(8)
  ar <- function() as.numeric(stats::filter(rnorm(500), 0.8, method = "recursive"))[-(1:200)]
  d <- sapply(1:8, function(j) discretize(ar(), 3, "quantile"))
  colnames(d) <- paste0("s", 1:8)
  expect_warning(cm <- causality_matrix(d, "cmi", type = "disc", nsurr = 19, seed = 1),
                 "strata of one or two rows: the plug-in estimate is then mostly its bias",
                 fixed = TRUE)
  expect_lt(mean(cm$p.value <= 0.05, na.rm = TRUE), 0.2)
  expect_false(any(cm$p.adjusted <= 0.05, na.rm = TRUE))
  expect_warning(cmi_test(d, "s1", "s2", paste0("s", 3:8), type = "disc", nsurr = 5, seed = 1),
                 "Given s3, s4, s5, s6, s7, s8, the 300 rows fall into", fixed = TRUE)
  # one condition leaves full strata: no warning
  expect_no_warning(cmi_test(d, "s1", "s2", "s3", type = "disc", nsurr = 5, seed = 1))
})

test_that("continuous numbers passed as classes warn once, naming the columns", {
  set.seed(3)
  x <- rnorm(300)
  y <- x + 0.1 * rnorm(300)
  msg <- paste0("have nearly as many distinct values as rows and values that are not whole ",
                "numbers: `type = \"disc\"` takes every value as its own class. Use ",
                "`type = \"cont\"` or classes from `discretize()`.")
  expect_warning(mutual_info(x, y, type = "disc"), paste("Columns \"y\", \"x\"", msg), fixed = TRUE)
  expect_warning(entropy(x, type = "disc"), "Column \"data\" has nearly as many", fixed = TRUE)
  d <- data.frame(x = x, y = y, i = sample(300), f = factor(sample(300)),
                  s = as.character(sample(300)), l = x > 0)
  expect_warning(transfer_entropy(d, "y", "x", type = "disc"), "Columns \"y\", \"x\" have", fixed = TRUE)
  expect_warning(mi_test(d, "i", "x", type = "disc", nsurr = 3, seed = 1), "Column \"x\" has", fixed = TRUE)
  ws <- character(0)
  withCallingHandlers(cond_mutual_info(as.matrix(d[1:2]), "y", "x", "x", type = "disc"),
                      warning = function(w) {
                        ws <<- c(ws, conditionMessage(w))
                        invokeRestart("muffleWarning")
                      })
  expect_length(ws, 1L)
  # whole numbers, factors, strings and logical values are classes
  for (cols in list(c("i", "f"), c("s", "l"), c("i", "l"))) {
    expect_no_warning(mutual_info(d, cols[1], cols[2], type = "disc"))
  }
  expect_no_warning(mutual_info(round(x), round(y)))
  expect_no_warning(mutual_info(x, y, type = "cont"))
})

test_that("sizes and counts that cannot work fail early, naming the argument", {
  d <- coupled_series(50)
  r <- coupled_reals(60)
  big <- .Machine$integer.max
  errs <- list(
    list(quote(mi_test(d, 1, 2, nsurr = 1e9, seed = 1)),
         "`nsurr` (1000000000) times the number of tests (1) exceeds the limit of 1e7 surrogate estimates per call."),
    list(quote(causality_matrix(d, "te", nsurr = 2e6, seed = 1)),
         "`nsurr` (2000000) times the number of tests (6) exceeds the limit of 1e7 surrogate estimates per call."),
    list(quote(te_test(r, 1, 2, type = "cont", k = big)),
         "`k` (2147483647) must be smaller than the number of steps with a full history (59)."),
    list(quote(mi_test(r, 1, 2, type = "cont", k = 60)),
         "`k` (60) must be smaller than the number of rows of `data` (60)."),
    list(quote(causality_matrix(r, "te", type = "cont", k = big)),
         "`k` (2147483647) must be smaller than the number of steps with a full history (59)."),
    list(quote(causality_matrix(d, "te", lag = big)),
         "`lag` (2147483647) must be smaller than the number of rows of `data` (50)."),
    list(quote(te_test(d, "y", "x", target_lag = big)),
         "`target_lag` (2147483647) must be smaller than the number of rows of `data` (50)."),
    list(quote(te_test(d, "y", "x", surrogate = "block", block = 50)),
         "`block` (50) must be shorter than the series (50 steps)."),
    list(quote(mi_test(d, "y", "x", surrogate = "block", block = big)),
         "`block` (2147483647) must be shorter than the series (50 steps)."),
    list(quote(mi_test(d, "y", "x", nsurr = big + 1)), "`nsurr` must be at most 2147483647."),
    list(quote(mi_test(d, "y", "x", surrogate = "local")),
         "`surrogate` must be one of \"shift\", \"perm\", \"block\", \"torus\", \"spectral\"."),
    list(quote(te_test(d, "y", "x", surrogate = "torus")),
         "`surrogate` must be one of \"shift\", \"block\", \"perm\"."),
    list(quote(mi_test(d, "y", "x", surrogate = "torus")),
         "`surrogate = \"torus\"` needs the number of grid rows `nrow`."),
    list(quote(mi_test(d, "y", "x", surrogate = "spectral")),
         "`surrogate = \"spectral\"` needs the neighbour list `nb`."),
    list(quote(mi_test(d, "y", "x", nrow = 7)),
         "`nrow` (7) must divide the number of rows of `data` (50)."),
    list(quote(mi_test(d, "y", "x", nrow = 5, nb = list())), "Give `nb` or `nrow`, not both."),
    list(quote(mi_test(d, "y", "x", nb = list(2L, 1L))),
         "`nb` has 2 spatial units but `data` has 50 rows."),
    list(quote(causality_matrix(d, "te", nsurr = 5, p.adjust = "fdr2")),
         paste0("`p.adjust` must be one of ",
                paste0("\"", stats::p.adjust.methods, "\"", collapse = ", "), "."))
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
})

test_that("conditional matrices on series move blocks of rows as cmi_test() does", {
  set.seed(11)
  ar <- function(n) as.numeric(stats::filter(rnorm(n), 0.9, method = "recursive"))
  z <- ar(300)
  d <- cbind(x = z + ar(300), y = z + ar(300), z = z)
  # An explicit block: the pair's test in the matrix is cmi_test()'s, with
  # its Theiler window of the block length.
  cm <- few_surrogates(causality_matrix(d, "cmi", nsurr = 19, seed = 2, block = 6))
  ht <- cmi_test(d, "y", "x", "z", nsurr = 19, seed = 2, block = 6)
  expect_identical(cm$value["x", "y"], unname(ht$statistic))
  expect_identical(cm$p.value["x", "y"], ht$p.value)
  expect_match(ht$method, "Theiler window 6", fixed = TRUE)
  # By default the block comes from the series' autocorrelation: not rows.
  rows <- expect_warning(few_surrogates(causality_matrix(d, "cmi", nsurr = 19, seed = 2, block = 1)),
                         "assumes exchangeable rows")
  auto <- expect_no_warning(few_surrogates(causality_matrix(d, "cmi", nsurr = 19, seed = 2)))
  expect_false(identical(auto$value, rows$value))
})

test_that("long tests say up front how long they take, and the timing changes no result", {
  expect_message(lumora:::announce_cost("cmi_test()", 0.6, 200, 2L),
                 paste("cmi_test(): 200 estimates of about 0.6 s each on 2 threads, so about",
                       "60 s. Fewer surrogates"), fixed = TRUE)
  expect_message(lumora:::announce_cost("causal_network()", 0.02, 1e5, 1L, at_most = TRUE),
                 paste("up to 100,000 estimates of about 0.02 s each on 1 thread, so at most",
                       "about 33 min"), fixed = TRUE)
  expect_silent(lumora:::announce_cost("cmi_test()", 0.01, 200, 1L))
  # Forced to time one estimate first: the test draws the same surrogates.
  set.seed(9)
  d <- cbind(x = rnorm(300), y = rnorm(300), z = rnorm(300))
  run <- function() cmi_test(d, "y", "x", "z", nsurr = 19, seed = 4)
  plain <- run()
  ns <- asNamespace("lumora")
  old <- get("long_call_work", ns)
  unlockBinding("long_call_work", ns)
  assign("long_call_work", 0, envir = ns)
  on.exit({
    assign("long_call_work", old, envir = ns)
    lockBinding("long_call_work", ns)
  })
  expect_identical(run(), plain)
})

test_that("a continuous test reports the settings under which the measure gives its statistic", {
  set.seed(5)
  n <- 300
  x <- as.numeric(stats::arima.sim(list(ar = 0.5), n))
  d <- data.frame(x = x, y = c(0, head(x, -1)) * 0.6 + rnorm(n), z = rnorm(n))
  cases <- list(
    list(te_test(d, "y", "x", type = "cont", nsurr = 9, seed = 1),
         function(k, theiler) transfer_entropy(d, "y", "x", type = "cont", k = k,
                                               theiler = theiler)),
    list(mi_test(d, "y", "x", type = "cont", base = 2, nsurr = 9, seed = 1),
         function(k, theiler) mutual_info(d, "y", "x", type = "cont", base = 2, k = k,
                                          theiler = theiler)),
    list(cmi_test(d, "y", "x", "z", nsurr = 9, seed = 1),   # local blocks: a Theiler window
         function(k, theiler) cond_mutual_info(d, "y", "x", "z", type = "cont", k = k,
                                               theiler = theiler))
  )
  for (cs in cases) {
    p <- cs[[1]]$parameter
    theiler <- if ("theiler" %in% names(p)) p[["theiler"]] else 0L
    expect_identical(unname(cs[[1]]$statistic), cs[[2]](p[["k"]], theiler), ignore_attr = TRUE)
  }
  expect_true("theiler" %in% names(cases[[3]][[1]]$parameter))
  expect_match(cases[[1]][[1]]$method, "nearest-neighbour estimate in nats, k = 15", fixed = TRUE)
  expect_match(cases[[2]][[1]]$method, "estimate in bits", fixed = TRUE)
})

test_that("te_test() given conditions is cmi_test() on the lagged columns", {
  # z drives x and y; y's present against x's past given y's past and z's
  # past, the columns lagged by hand.
  set.seed(9)
  n <- 200
  z <- as.numeric(stats::filter(rnorm(n), 0.6, method = "recursive"))
  x <- c(0, head(z, -1)) + rnorm(n)
  y <- c(0, head(z, -1)) + rnorm(n)
  d <- data.frame(x = x, y = y, z = z)
  cls <- as.data.frame(lapply(d, discretize, n = 3, method = "quantile"))
  lagged <- function(d, lags, own) {
    t <- (max(lags, own) + 1):nrow(d)
    at <- function(v, s) setNames(lapply(s, function(s) d[[v]][t - s]), paste0(v, s))
    data.frame(c(list(y = d$y[t]), at("x", lags), at("y", own), at("z", lags)))
  }
  cases <- list(
    list(lag = 1, target_lag = 1, single_lag = FALSE, lags = 1, own = 1),
    list(lag = 2, target_lag = 1, single_lag = FALSE, lags = 1:2, own = 1),
    list(lag = 2, target_lag = 2, single_lag = TRUE, lags = 2, own = 2)
  )
  for (type in c("disc", "cont")) {
    data <- if (type == "disc") cls else d
    for (cs in cases) {
      l <- lagged(data, cs$lags, cs$own)
      te <- te_test(data, "y", "x", lag = cs$lag, target_lag = cs$target_lag,
                    single_lag = cs$single_lag, conds = "z", type = type, nsurr = 9, seed = 3)
      cmi <- cmi_test(l, "y", paste0("x", cs$lags), c(paste0("y", cs$own), paste0("z", cs$lags)),
                      type = type, nsurr = 9, seed = 3)
      expect_identical(unname(te$statistic), unname(cmi$statistic))
      expect_identical(te$surrogates, cmi$surrogates)
      expect_identical(te$p.value, cmi$p.value)
      expect_identical(te$parameter, cmi$parameter)
      expect_identical(names(te$statistic), "TE")
      expect_identical(te$data.name, paste("x", lumora:::arrow(), "y given z in data"))
      expect_match(te$method, "Surrogate test of transfer entropy given conditions", fixed = TRUE)
    }
  }
  expect_error(te_test(d, "y", "x", conds = "w", nsurr = 3, seed = 1),
               "`conds`: unknown column \"w\".", fixed = TRUE)
  expect_error(te_test(d, "y", "x", conds = character(0), nsurr = 3, seed = 1),
               "`conds` cannot be empty.", fixed = TRUE)
})
