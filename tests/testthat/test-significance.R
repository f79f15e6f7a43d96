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
    list(cmi_test(d, "y", "x", "w", nsurr = 3, seed = 1, base = 2, normalize = TRUE),
         cond_mutual_info(d, "y", "x", "w", base = 2, normalize = TRUE)),
    list(cmi_test(r, "s", "x", c("z", "y"), type = "cont", nsurr = 3, seed = 1),
         cond_mutual_info(r, "s", "x", c("z", "y"), type = "cont")),
    list(te_test(d, "y", "x", lag = 2, nsurr = 3, seed = 1),
         transfer_entropy(d, "y", "x", lag = 2)),
    list(te_test(r, "y", "x", type = "cont", single_lag = TRUE, nsurr = 3, seed = 1,
                 surrogate = "block"),
         transfer_entropy(r, "y", "x", type = "cont", single_lag = TRUE)),
    # target and source the same column: shifting the source keeps the target
    list(te_test(d, "y", "y", nsurr = 3, seed = 1), transfer_entropy(d, "y", "y")),
    # gaps: complete rows (MI) or complete aligned steps (TE); seeded jitter
    list(mi_test(gappy, "s", "x", type = "cont", na.rm = TRUE, nsurr = 3, seed = 1),
         mutual_info(gappy, "s", "x", type = "cont", na.rm = TRUE)),
    list(te_test(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE, nsurr = 3, seed = 1),
         transfer_entropy(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE)),
    list(te_test(r, "y", "x", type = "cont", jitter = 5, nsurr = 3, seed = 1),
         transfer_entropy(r, "y", "x", type = "cont", jitter = 5)),
    # a Theiler window, also where rows or aligned steps are dropped
    list(mi_test(r, "s", "x", type = "cont", nsurr = 3, seed = 1, theiler = 4),
         mutual_info(r, "s", "x", type = "cont", theiler = 4)),
    list(cmi_test(r, "s", "x", c("z", "y"), type = "cont", nsurr = 3, seed = 1, theiler = 4),
         cond_mutual_info(r, "s", "x", c("z", "y"), type = "cont", theiler = 4)),
    list(mi_test(gappy, "s", "x", type = "cont", na.rm = TRUE, nsurr = 3, seed = 1, theiler = 6),
         mutual_info(gappy, "s", "x", type = "cont", na.rm = TRUE, theiler = 6)),
    list(te_test(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE, nsurr = 3, seed = 1,
                 theiler = 6),
         transfer_entropy(gappy, "y", "x", type = "cont", lag = 2, na.rm = TRUE, theiler = 6))
  )
  for (case in cases) {
    expect_identical(unname(case[[1]]$statistic), case[[2]])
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
  expect_identical(t$data.name, "x -> y in d")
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
    function(th) cmi_test(d, "y", "x", "w", nsurr = 19, seed = 3, threads = th),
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
  t <- cmi_test(d, "b", "a", "z", nsurr = 19, seed = 1)
  expect_identical(t$p.value, 1)
  expect_true(all(t$surrogates == t$statistic))
  # continuous: with one neighbour (the row itself) the local permutation is
  # the identity
  r <- coupled_reals(80)
  t <- cmi_test(r, "s", "x", "z", type = "cont", nsurr = 5, seed = 1, kperm = 1)
  expect_identical(t$surrogates, rep(unname(t$statistic), 5))
  # a real conditional dependence is found
  expect_equal(cmi_test(r, "s", "x", "z", type = "cont", nsurr = 19, seed = 1)$p.value, 1 / 20)
})

test_that("argument errors name the argument", {
  d <- coupled_series(50)
  gappy <- coupled_reals(60)
  gappy[7, "x"] <- NA
  errs <- list(
    list(quote(mi_test(d, "y", "x", nsurr = 0)), "`nsurr` must be a whole number of at least 1."),
    list(quote(mi_test(d, "y", NULL)), "`interact` cannot be empty."),
    list(quote(cmi_test(d, "y", "x", NULL)), "`conds` cannot be empty."),
    list(quote(te_test(d, "y", "q")), "`interact`: unknown column \"q\"."),
    list(quote(te_test(d, "y", "x", seed = 1.5)), "`seed` must be a whole number of at least 0."),
    list(quote(te_test(d, "y", "x", block = 5)),
         "`block` applies to `surrogate = \"block\"` only."),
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
    list(r, "te", "cont", function(t, s, o) {
      te_test(r, t, s, type = "cont", nsurr = 9, seed = 2, base = 2, theiler = 3)
    }, 3L)
  )
  for (case in cases) {
    data <- case[[1]]
    theiler <- if (length(case) > 4L) case[[5]] else 0L
    cm <- causality_matrix(data, case[[2]], type = case[[3]], nsurr = 9, seed = 2, base = 2,
                           threads = 2, theiler = theiler)
    labels <- colnames(data)
    expect_identical(dimnames(cm$value), list(source = labels, target = labels))
    expect_true(all(is.na(diag(cm$value))))
    for (s in labels) for (t in setdiff(labels, s)) {
      single <- case[[4]](t, s, setdiff(labels, c(s, t)))
      expect_identical(cm$value[s, t], unname(single$statistic))
      expect_identical(cm$p.value[s, t], single$p.value)
    }
    expect_identical(causality_matrix(data, case[[2]], type = case[[3]], nsurr = 9, seed = 2,
                                      base = 2, threads = 1, theiler = theiler), cm)
  }
  long <- as.data.frame(cm)
  expect_identical(nrow(long), 12L)
  expect_identical(long$value, cm$value[cbind(long$source, long$target)])
  expect_identical(long$p.value, cm$p.value[cbind(long$source, long$target)])
  # without surrogates: values only
  v <- causality_matrix(d, "te", columns = c("y", "x"))
  expect_null(v$p.value)
  expect_identical(v$value["x", "y"], transfer_entropy(d, "y", "x"))
  expect_true(all(is.na(as.data.frame(v)$p.value)))
})

test_that("the surd matrix holds the unique information of each agent", {
  d <- coupled_series(200)
  cm <- causality_matrix(d, "surd", base = 2)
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
    expect_identical(cm$value[s, t], ig_causality(r, target = t, agent = s, E = 2))
  }
})

test_that("print and plot show a causality matrix", {
  cm <- causality_matrix(coupled_series(100), "te", nsurr = 9, seed = 1)
  expect_output(print(cm), "p-values from 9 surrogates (seed 1)", fixed = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cm))
  expect_invisible(plot(causality_matrix(coupled_series(100), "mi"), values = FALSE))
})

test_that("a future plan dispatches the pairs with identical results", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  d <- coupled_series(120)
  r <- coupled_reals(80)
  pool_te <- causality_matrix(d, "te", nsurr = 9, seed = 7, threads = 2)
  pool_cmi <- causality_matrix(r, "cmi", type = "cont", nsurr = 9, seed = 7)
  pool_surd <- causality_matrix(d, "surd")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(causality_matrix(d, "te", nsurr = 9, seed = 7), pool_te)
  expect_identical(causality_matrix(r, "cmi", type = "cont", nsurr = 9, seed = 7), pool_cmi)
  expect_identical(causality_matrix(d, "surd"), pool_surd)
})
