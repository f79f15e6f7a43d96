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
  expect_equal(entropy(dd$y, base = 0.5), -entropy(dd$y, base = 2), ignore_attr = TRUE)
})

test_that("zero counts that mean something keep their meaning", {
  d <- arg_data()
  dd <- data.frame(lapply(d, function(v) as.integer(v > 0)))
  # no surrogates: values only
  cm <- causality_matrix(dd, "mi", nsurr = 0)
  expect_null(cm$p.value)
  expect_identical(cm$value["x", "y"], mutual_info(dd, "y", "x"), ignore_attr = TRUE)
  # lag 0: the data themselves, and a transfer entropy of 0
  expect_identical(lag_series(d$y, 0), d$y)
  expect_identical(transfer_entropy(dd, "y", "x", lag = 0), 0, ignore_attr = TRUE)
  # the largest R integer is a valid thread count: the pool lowers it
  expect_identical(dist_matrix(as.matrix(d[1:6, ]), threads = .Machine$integer.max),
                   dist_matrix(as.matrix(d[1:6, ]), threads = 1))
})

test_that("the estimator comes from the data, the same way in every function", {
  d <- arg_data(200)
  dd <- data.frame(lapply(d, function(v) as.integer(v > 0)))
  measures <- list(
    list(quote(entropy(D, "y")), quote(entropy(D, "y", type = T))),
    list(quote(joint_entropy(D, c("x", "y"))), quote(joint_entropy(D, c("x", "y"), type = T))),
    list(quote(mutual_info(D, "y", "x")), quote(mutual_info(D, "y", "x", type = T))),
    list(quote(cond_mutual_info(D, "y", "x", "z")),
         quote(cond_mutual_info(D, "y", "x", "z", type = T))),
    list(quote(transfer_entropy(D, "y", "x")), quote(transfer_entropy(D, "y", "x", type = T))))
  for (env in list(list(D = d, T = "cont"), list(D = dd, T = "disc"))) {
    for (cs in measures) {
      auto <- eval(cs[[1]], env)
      expect_identical(as.vector(auto), as.vector(eval(cs[[2]], env)))
      expect_identical(attr(auto, "type"), env$T)
      expect_output(print(auto), sprintf("type = \"%s\", from the data", env$T), fixed = TRUE)
    }
    mt <- mi_test(env$D, "y", "x", nsurr = 9, seed = 1)
    expect_identical(mt$statistic, mi_test(env$D, "y", "x", type = env$T, nsurr = 9,
                                           seed = 1)$statistic)
    expect_match(mt$method, sprintf("type = \"%s\" from the data", env$T), fixed = TRUE)
    expect_identical(causality_matrix(env$D, "mi")$type, env$T)
    expect_identical(surd(env$D, "y", c("x", "z"))$type, env$T)
  }
  expect_identical(few_surrogates(causal_network(d[1:80, ], tau_max = 1, nsurr = 19, seed = 1))$type, "cont")
  expect_match(kocmi(dd, "y", "x", "z", n_knockoffs = 5, nboots = 20)$method,
               "type = \"disc\" from the data", fixed = TRUE)
  # an explicit type gives the plain number, and arithmetic on a marked value
  # gives plain numbers
  expect_identical(class(mutual_info(d, "y", "x", type = "cont")), "numeric")
  expect_identical(class(mutual_info(d, "y", "x") * 2), "numeric")
  # whole numbers with at most 20 distinct values are classes; factors,
  # strings and logical values always; one fraction makes numbers
  kinds <- data.frame(w20 = rep(1:20, 5), w21 = rep(1:21, length.out = 100),
                      f = factor(rep(1:50, 2)), s = rep(letters[1:4], 25), l = rep(c(TRUE, FALSE), 50),
                      fr = c(0.5, rep(1, 99)))
  expect_identical(lumora:::resolve_type(NULL, kinds, list(columns = c("w20", "f", "s", "l"))), "disc",
                   ignore_attr = TRUE)
  expect_identical(lumora:::resolve_type(NULL, kinds, list(columns = c("w21", "fr"))), "cont",
                   ignore_attr = TRUE)
  # the column rule on its own: a late fraction or an infinite value makes
  # numbers, missing values count for nothing, and a wide range of few
  # whole numbers stays classes
  cols <- list(late = c(rep(1, 500), 0.5), inf = c(NA, 1:3, Inf), none = c(NA, NaN),
               ints = c(NA, 1:20), wide = rep(c(-1e9, 0, 1e9), 10),
               many = as.double(1:21))
  expect_identical(lumora:::RcppColumnKinds(cols, seq_along(cols), 20L),
                   c(TRUE, TRUE, FALSE, FALSE, FALSE, TRUE))
  # both kinds at once: the mixed estimator where there is one, otherwise an
  # error that names the columns and the choices
  expect_identical(attr(mutual_info(kinds, "w21", "s"), "type"), "mixed")
  expect_error(joint_entropy(kinds, c("w21", "s")),
               paste("`type`: `s` holds classes and `w21` holds numbers. Choose `type = \"disc\"`",
                     "to take the numbers as classes (or cut them with discretize() first) or",
                     "`type = \"cont\"` to take the class codes as numbers."), fixed = TRUE)
})

test_that("transfer entropy names its direction, and both vector forms read x as the source", {
  set.seed(4)
  x <- rnorm(300)
  y <- c(0, head(x, -1)) + rnorm(300, sd = 0.3)
  te <- transfer_entropy(data.frame(x, y), "y", "x", type = "cont")
  expect_identical(attr(te, "direction"), paste("x", lumora:::arrow(), "y"))
  expect_output(print(te), paste("transfer entropy x", lumora:::arrow(), "y"), fixed = TRUE)
  named <- transfer_entropy(from = x, to = y, type = "cont")
  expect_identical(as.vector(named), as.vector(te))
  expect_identical(attr(named, "direction"), attr(te, "direction"))
  # the positional form keeps its meaning and warns once per session
  old <- options(lumora.te_vector_warned = NULL)
  on.exit(options(old))
  expect_warning(pos <- transfer_entropy(x, y, type = "cont"), "transfer_entropy(from = x, to = y)",
                 fixed = TRUE)
  expect_identical(as.vector(pos), as.vector(te))
  expect_no_warning(transfer_entropy(x, y, type = "cont"))
  # the test names the same direction and its statistic is the measure at
  # the test's k
  tt <- te_test(data.frame(x, y), "y", "x", nsurr = 9, seed = 1)
  expect_identical(tt$data.name, paste("x", lumora:::arrow(), "y in data.frame(x, y)"))
  expect_identical(unname(tt$statistic),
                   as.vector(transfer_entropy(data.frame(x, y), "y", "x", k = tt$parameter[["k"]])))
  expect_error(transfer_entropy(from = x), "Give both `from` (the source series) and `to`",
               fixed = TRUE)
  expect_error(transfer_entropy(data.frame(x, y), from = x, to = y), "not both", fixed = TRUE)
})
