# One argument vocabulary across the exported functions: renamed arguments
# (old names still work, with a warning), counts and bases checked in R with
# messages that name the argument, and one `type` default per measure.

arg_data <- function(n = 120, seed = 1) {
  set.seed(seed)
  z <- rnorm(n)
  x <- z + rnorm(n)
  data.frame(y = x + z + rnorm(n), x = x, z = z)
}

test_that("old argument names give the new names' results, with a warning", {
  d <- arg_data()
  dd <- data.frame(lapply(d, function(v) as.integer(v > 0)))
  m <- as.matrix(d)
  # new-name call, old-name call, old name
  cases <- list(
    list(quote(mutual_info(dd, "y", agents = "x")), quote(mutual_info(dd, "y", interact = "x")),
         "interact"),
    list(quote(cond_mutual_info(d, "y", agents = "x", conds = "z", type = "cont")),
         quote(cond_mutual_info(d, "y", interact = "x", conds = "z", type = "cont")), "interact"),
    list(quote(transfer_entropy(dd, "y", agents = "x", lag = 2)),
         quote(transfer_entropy(dd, "y", interact = "x", lag = 2)), "interact"),
    list(quote(mi_test(dd, "y", agents = "x", nsurr = 9, seed = 1)),
         quote(mi_test(dd, "y", interact = "x", nsurr = 9, seed = 1)), "interact"),
    list(quote(cmi_test(dd, "y", agents = "x", conds = "z", type = "disc", nsurr = 9, seed = 1)),
         quote(cmi_test(dd, "y", interact = "x", conds = "z", type = "disc", nsurr = 9, seed = 1)),
         "interact"),
    list(quote(te_test(dd, "y", agents = "x", nsurr = 9, seed = 1)),
         quote(te_test(dd, "y", interact = "x", nsurr = 9, seed = 1)), "interact"),
    list(quote(kocmi(d, "y", agents = "x", conds = "z", n_knockoffs = 5, nboots = 20)),
         quote(kocmi(d, "y", agent = "x", conds = "z", n_knockoffs = 5, nboots = 20)), "agent"),
    list(quote(imbalance_gain(d, "y", agents = "x")), quote(imbalance_gain(d, "y", agent = "x")),
         "agent"),
    list(quote(ig_causality(d, "y", agents = "x", E = 2)),
         quote(ig_causality(d, "y", agent = "x", E = 2)), "agent"),
    list(quote(dist_matrix(m[1:5, ], distance = "manhattan")),
         quote(dist_matrix(m[1:5, ], method = "manhattan")), "method"),
    list(quote(nearest_neighbors(m, 3, distance = "maximum")),
         quote(nearest_neighbors(m, 3, method = "maximum")), "method"),
    list(quote(info_imbalance(m[, 1], m[, 2:3], distance = "manhattan")),
         quote(info_imbalance(m[, 1], m[, 2:3], method = "manhattan")), "method"),
    list(quote(imbalance_gain(d, "y", "x", distance = "maximum")),
         quote(imbalance_gain(d, "y", "x", method = "maximum")), "method"),
    list(quote(ig_causality(d, "y", "x", E = 2, distance = "maximum")),
         quote(ig_causality(d, "y", "x", E = 2, method = "maximum")), "method")
  )
  new_name <- c(interact = "agents", agent = "agents", method = "distance")
  for (cs in cases) {
    want <- expect_no_warning(eval(cs[[1]]))
    msg <- sprintf("`%s` is deprecated; use `%s`.", cs[[3]], new_name[[cs[[3]]]])
    expect_warning(got <- eval(cs[[2]]), msg, fixed = TRUE)
    expect_identical(got, want, info = deparse(cs[[2]]))
  }
  # a partial old name is the old name, not a prefix of the new one
  expect_warning(kocmi(d, "y", agent = "x", conds = "z", n_knockoffs = 5, nboots = 20),
                 "`agent` is deprecated; use `agents`.", fixed = TRUE)
  # both names at once is an error
  expect_error(mutual_info(dd, "y", "x", interact = "x"),
               "Give `agents` only; `interact` is its deprecated name.", fixed = TRUE)
  expect_error(dist_matrix(m, "maximum", method = "maximum"),
               "Give `distance` only; `method` is its deprecated name.", fixed = TRUE)
  # positional calls keep their meaning
  expect_identical(mutual_info(dd, "y", "x"), mutual_info(dd, "y", agents = "x"))
  expect_identical(dist_matrix(m[1:5, ], "maximum"), dist_matrix(m[1:5, ], distance = "maximum"))
  expect_identical(imbalance_gain(d, "y", "x")$agents, "x")
})

test_that("counts and bases are R errors that name the argument", {
  d <- arg_data()
  dd <- data.frame(lapply(d, function(v) as.integer(v > 0)))
  m <- as.matrix(d)
  at_least <- function(arg, min) sprintf("`%s` must be a whole number of at least %d.", arg, min)
  too_big <- function(arg) sprintf("`%s` must be at most 2147483647.", arg)
  base_msg <- "`base` must be a positive number other than 1 (2 for bits, exp(1) for nats)."
  # call with the bad value as `v`, and the values that must fail with the
  # lower-bound message; every count also refuses values beyond R's integers
  cases <- list(
    list(quote(entropy(d, "y", type = "cont", k = v)), "k", 1),
    list(quote(mutual_info(dd, "y", "x", k = v)), "k", 1),
    list(quote(nearest_neighbors(m, k = v)), "k", 1),
    list(quote(info_imbalance(m[, 1], m[, 2], k = v)), "k", 1),
    list(quote(kocmi(d, "y", "x", "z", k = v)), "k", 1),
    list(quote(transfer_entropy(d, "y", "x", type = "cont", threads = v)), "threads", 1),
    list(quote(joint_entropy(dd, threads = v)), "threads", 1),
    list(quote(entropy(dd$y, threads = v)), "threads", 1),
    list(quote(embedding(d$y, 3, threads = v)), "threads", 1),
    list(quote(surd(d, "y", "x", threads = v)), "threads", 1),
    list(quote(mi_test(dd, "y", "x", nsurr = v)), "nsurr", 1),
    list(quote(te_test(dd, "y", "x", nsurr = v)), "nsurr", 1),
    list(quote(causality_matrix(dd, nsurr = v)), "nsurr", 0),
    list(quote(embedding(d$y, 3, criterion = "ais", nsurr = v)), "nsurr", 1),
    list(quote(discretize(d$y, n = v)), "n", 1),
    list(quote(kocmi(d, "y", "x", "z", type = "disc", n = v)), "n", 1),
    list(quote(surd(d, "y", c("x", "z"), max_order = v)), "max_order", 1),
    list(quote(kocmi(d, "y", "x", "z", kperm = v)), "kperm", 2),
    list(quote(cmi_test(d, "y", "x", "z", kperm = v)), "kperm", 2),
    list(quote(kocmi(d, "y", "x", "z", n_knockoffs = v)), "n_knockoffs", 2),
    list(quote(kocmi(d, "y", "x", "z", nboots = v)), "nboots", 1),
    list(quote(te_test(dd, "y", "x", surrogate = "block", block = v)), "block", 1),
    list(quote(lag_series(d$y, lag = v)), "lag", 0),
    list(quote(lag_grid(d$y, nrow = v)), "nrow", 1)
  )
  for (cs in cases) {
    arg <- cs[[2]]
    bad <- list(cs[[3]] - 1, cs[[3]] - 3, 2.5, NA, NaN, "3", c(3, 4), TRUE)
    for (v in bad) {
      expect_error(eval(cs[[1]]), at_least(arg, cs[[3]]), fixed = TRUE,
                   info = paste(deparse(cs[[1]]), format(v)))
    }
    # beyond R's integers (nboots has its own, lower limit)
    for (v in list(.Machine$integer.max + 1, 1e10, Inf)) {
      want <- if (arg == "nboots") "`nboots` must be at most 10 000 000" else too_big(arg)
      expect_error(eval(cs[[1]]), want, fixed = TRUE, info = paste(deparse(cs[[1]]), v))
    }
  }
  # counts of several values: every one of them is checked
  several <- list(
    list(quote(surd(d, "y", c("x", "z"), n = c(3, 0))), "n", 1),
    list(quote(surd(d, "y", c("x", "z"), n = -2)), "n", 1),
    list(quote(surd(d, "y", c("x", "z"), n = c(3, 2.5))), "n", 1),
    list(quote(surd(d, "y", c("x", "z"), n = numeric(0))), "n", 1),
    list(quote(ig_causality(d, "y", "x", E = c(2, 1))), "E", 2),
    list(quote(ig_causality(d, "y", "x", E = 2, tau = c(1, -1))), "tau", 0)
  )
  for (cs in several) {
    expect_error(eval(cs[[1]]), sprintf("`%s` must hold one or more whole numbers of at least %d.",
                                        cs[[2]], cs[[3]]), fixed = TRUE)
  }
  # bases: positive and not 1; between 0 and 1 is allowed
  for (b in list(0, -2, 1, NaN, NA, Inf, "2", c(2, 3))) {
    expect_error(entropy(dd$y, base = b), base_msg, fixed = TRUE, info = format(b))
    expect_error(surd(d, "y", "x", base = b), base_msg, fixed = TRUE, info = format(b))
    expect_error(kocmi(d, "y", "x", "z", base = b), base_msg, fixed = TRUE, info = format(b))
  }
  expect_equal(entropy(dd$y, base = 0.5), -entropy(dd$y, base = 2))
})

test_that("zero counts that mean something keep their meaning", {
  d <- arg_data()
  dd <- data.frame(lapply(d, function(v) as.integer(v > 0)))
  # no surrogates: values only
  cm <- causality_matrix(dd, "mi", nsurr = 0)
  expect_null(cm$p.value)
  expect_identical(cm$value["x", "y"], mutual_info(dd, "y", "x"))
  # lag 0: the data themselves, and a transfer entropy of 0
  expect_identical(lag_series(d$y, 0), d$y)
  expect_identical(transfer_entropy(dd, "y", "x", lag = 0), 0)
  # the largest R integer is a valid thread count: the pool lowers it
  expect_identical(dist_matrix(as.matrix(d[1:6, ]), threads = .Machine$integer.max),
                   dist_matrix(as.matrix(d[1:6, ]), threads = 1))
})

test_that("each measure has one type default wherever it is computed", {
  d <- arg_data(200)
  # SURD: the matrix entry is surd()'s unique information with its defaults
  cm <- causality_matrix(d, "surd")
  s <- surd(d, "y", c("x", "z"))
  u <- s$parts[s$parts$type == "unique", ]
  expect_identical(cm$type, "cont")
  expect_identical(cm$value["x", "y"], u$value[u$agents == "x"])
  # CMI: cmi_test(), kocmi() and the matrix estimate by nearest neighbours
  ct <- cmi_test(d, "y", "x", "z", k = 3, nsurr = 9, seed = 1)
  expect_identical(unname(ct$statistic),
                   cond_mutual_info(d, "y", "x", "z", type = "cont", k = 3))
  expect_match(ct$method, "nearest-neighbour estimate", fixed = TRUE)
  expect_match(kocmi(d, "y", "x", "z", n_knockoffs = 5, nboots = 20)$method,
               "nearest-neighbour estimates", fixed = TRUE)
  cc <- causality_matrix(d, "cmi")
  expect_identical(cc$type, "cont")
  expect_identical(cc$value["x", "y"], cond_mutual_info(d, "y", "x", "z", type = "cont"))
  # TE and MI: the plug-in estimate, as te_test(), mi_test() and the measures
  dd <- data.frame(lapply(d, function(v) as.integer(v > 0)))
  expect_identical(causality_matrix(dd, "te")$value["x", "y"], transfer_entropy(dd, "y", "x"))
  expect_identical(causality_matrix(dd, "mi")$type, "disc")
})
