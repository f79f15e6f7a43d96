# KOCMI: the routine RcppKOCMI (checks, messages, paths) and kocmi().
# Expected CMI values come from cond_mutual_info() on the same columns and
# from equal-width classes computed in base R.

routine <- function(mat, target = 1L, agent = 2L, conds = 3L, knockoff = kn, null = NULL,
                    method = "cont", nboots = 200L, k = 3L, alg = 0L, threads = 1L,
                    seed = 7L, base = 2, disc_method = "equal", contain_null = FALSE,
                    .fun = lumora:::RcppKOCMI) {
  .fun(mat, target, agent, conds, knockoff, null, method, nboots, k, alg, threads, seed, base,
       disc_method, contain_null, FALSE)
}
# The same call returning the knockoff differences as well.
detail <- function(...) routine(..., .fun = lumora:::RcppKOCMIDetail)

set.seed(3)
nobs <- 120
z <- rnorm(nobs)
x <- z + rnorm(nobs)
y <- x + z + rnorm(nobs)
w <- z + rnorm(nobs)
m <- cbind(y, x, z, w)
kn <- sapply(1:5, function(i) z + rnorm(nobs))

test_that("the routine checks its arguments in order with exact messages", {
  cases <- list(
    list(list(contain_null = TRUE, target = 0L),
         "[KOCMI] When `contain_null` is true, the `null_knockoff` matrix for the source variable must be supplied."),
    list(list(target = 0L, agent = 9L), "Target index 0 out of bounds [1, 4]"),
    list(list(target = NA_integer_), "Target index -2147483648 out of bounds [1, 4]"),
    list(list(agent = 5L, conds = integer(0)), "Agent index 5 out of bounds [1, 4]"),
    list(list(conds = integer(0)), "Conditioning indices should not be empty"),
    list(list(conds = c(3L, -1L, 0L)), "Conditioning index -1 out of bounds [1, 4]"),
    list(list(conds = c(2L, 5L)), "Conditioning index 5 out of bounds [1, 4]"),
    list(list(target = integer(0)), "Target indices should not be empty"),
    list(list(agent = integer(0)), "Agent indices should not be empty"),
    list(list(contain_null = TRUE, null = kn[-1, ]), "null_knockoff has 119 rows but data has 120 rows."),
    list(list(contain_null = TRUE, null = 1:3), "Not a matrix."),
    list(list(knockoff = kn[-1, ]), "knockoff has 119 rows but data has 120 rows."),
    list(list(contain_null = TRUE, null = kn[, 1:2]),
         "[KOCMI] The size of `knockoff` and `null_knockoff` should be the same"),
    list(list(k = 0L), "[KOCMI] k must be at least 1"),
    list(list(k = 120L), "k larger than valid neighbor count"),
    list(list(method = "disc", disc_method = "kmeans"), "Unknown discretization method"),
    list(list(method = "disc", disc_method = "manual"),
         "[Discretize] manualDisc: breakpoints cannot be empty")
  )
  for (cs in cases) {
    expect_error(do.call(routine, c(list(m), cs[[1]])), cs[[2]], fixed = TRUE)
  }
  # an observation without any value has no neighbour in the joint space
  m2 <- m
  m2[5, 1:3] <- NA
  expect_error(routine(m2), "k larger than valid neighbor count", fixed = TRUE)
})

test_that("negative counts act as their magnitude; only nboots warns, once", {
  ref <- routine(m, nboots = 300L, k = 4L, alg = 2L, threads = 2L, seed = 11L)
  warned <- character(0)
  neg <- withCallingHandlers(
    routine(m, nboots = -300L, k = -4L, alg = -2L, threads = -2L, seed = -11L, base = -2),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(warned, "`nboots` is negative, using absolute value: -300")
  expect_identical(neg, ref)
})

test_that("the differences are the package's CMI estimates", {
  cmi_c <- function(a) {
    cond_mutual_info(cbind(y = y, a = a, z = z), "y", "a", "z", type = "cont", k = 3L)
  }
  want <- cmi_c(x) - apply(kn, 2, cmi_c)
  expect_equal(detail(m)$differences, want, tolerance = 1e-12)
  # alg 1 is the second KSG algorithm of cond_mutual_info()
  cmi_c1 <- function(a) {
    cond_mutual_info(cbind(y = y, a = a, z = z), "y", "a", "z", type = "cont", k = 3L, alg = 1L)
  }
  expect_equal(detail(m, alg = 1L)$differences, cmi_c1(x) - apply(kn, 2, cmi_c1),
               tolerance = 1e-12)
  # null copies replace the observed agent as the reference
  nulls <- kn[, 5:1]
  want_null <- apply(nulls, 2, cmi_c) - apply(kn, 2, cmi_c)
  expect_equal(detail(m, contain_null = TRUE, null = nulls)$differences, want_null,
               tolerance = 1e-12)
  # discrete path: every series in 3 equal-width classes, CMI in bits
  cls <- function(v) eq_classes(v, 3)
  cmi_d <- function(a) {
    cond_mutual_info(cbind(cls(y), cls(a), cls(z)), 1, 2, 3, base = 2, na.rm = TRUE)
  }
  want_d <- cmi_d(x) - apply(kn, 2, cmi_d)
  expect_equal(detail(m, method = "disc", k = 3L)$differences, want_d, tolerance = 1e-12)
  # the statistic is mean / sd of these differences, no sqrt(m)
  d <- detail(m)
  expect_equal(unname(routine(m)), c(mean(d$differences) / sd(d$differences), d$p_value))
  expect_identical(unname(routine(m)), c(d$t_stat, d$p_value))
})

test_that("paths, column order and ignored arguments", {
  disc <- routine(m, method = "disc")
  for (other in c("Cont", "continuous", "")) {
    expect_identical(routine(m, method = other), disc)
  }
  expect_identical(routine(m, conds = c(4L, 3L, 4L)), routine(m, conds = 3:4))
  # without null copies the null argument is never looked at
  expect_identical(routine(m, null = "not a matrix"), routine(m))
  # with null copies the observed agent is never estimated
  expect_identical(routine(m, agent = 1L, contain_null = TRUE, null = kn[, 5:1]),
                   routine(m, agent = 2L, contain_null = TRUE, null = kn[, 5:1]))
})

test_that("the test's edge cases", {
  nan2 <- c(t_stat = NaN, p_value = NaN)
  expect_identical(routine(m, knockoff = kn[, 1, drop = FALSE]), nan2)      # one difference
  # equal differences: no t, but a p-value from the permutations
  same <- routine(m, knockoff = kn[, c(1, 1, 1)])
  expect_identical(names(same), c("t_stat", "p_value"))
  expect_true(is.nan(same[["t_stat"]]) && same[["p_value"]] >= 0 && same[["p_value"]] <= 1)
  # no permutation: t but no p
  none <- routine(m, nboots = 0L)
  expect_true(is.finite(none[["t_stat"]]) && is.nan(none[["p_value"]]))
  # p is a multiple of 1 / nboots
  p <- routine(m, knockoff = cbind(kn, -kn), nboots = 37L)[["p_value"]]
  expect_equal(p * 37, round(p * 37))
})

test_that("results depend on the seed only, never on the thread count", {
  expect_identical(routine(m, seed = 5L), routine(m, seed = 5L))
  p <- vapply(1:8, function(s) routine(m, knockoff = cbind(kn, x, w), seed = s)[["p_value"]],
              numeric(1))
  expect_gt(length(unique(p)), 1L)
  expect_identical(routine(m, threads = 2L), routine(m, threads = 1L))
  expect_identical(routine(m, method = "disc", threads = 2L), routine(m, method = "disc"))
  # 2000 differences x 50000 sign flips = 1e8 draws run the permutations
  # on the workers too
  small <- m[1:12, ]
  many <- matrix(rnorm(12 * 2000), 12)
  big <- function(th) routine(small, knockoff = many, nboots = 50000L, k = 2L, threads = th)
  expect_identical(big(2L), big(1L))
})

# Two systems with a known answer. x drives y beyond z: the CMI of x is
# about 0.3 nats above those of its knockoffs, which scatter by about 0.02,
# so t is above 10 and p below 1e-8, far under 0.01. w only shares z's
# influence: with this seed its p-values are 0.6 (continuous) and 0.84
# (classes), far above the 0.2 asked.
test_that("kocmi() finds a driver and passes a bystander", {
  set.seed(11)
  n <- 500
  z <- rnorm(n)
  x <- z + rnorm(n)
  y <- x + z + rnorm(n)
  w <- z + rnorm(n)
  d <- data.frame(y, x, w, z)
  for (type in c("cont", "disc")) {
    driver <- kocmi(d, "y", "x", "z", type = type, n = 4, method = "quantile",
                    n_knockoffs = 20, nboots = 500)
    bystander <- kocmi(d, "y", "w", "z", type = type, n = 4, method = "quantile",
                       n_knockoffs = 20, nboots = 500)
    expect_lt(driver$p.value, 0.01)
    expect_gt(driver$estimate, 0)
    expect_gt(bystander$p.value, 0.2)
  }
})

# Every difference against the observed agent contains the same observed
# CMI, so the sign-flip test of their mean rejects on unlinked data about
# two times in three; the prediction p-value that kocmi() reports keeps
# its level (expected 1 rejection in 20 at 5%).
test_that("on unlinked data the default p-value keeps its level", {
  p <- t(vapply(1:20, function(s) {
    set.seed(s)
    z <- rnorm(200)
    d <- data.frame(y = z + rnorm(200), w = z + rnorm(200), z = z)
    r <- kocmi(d, "y", "w", "z", nboots = 200L, seed = s)
    c(r$p.value, r$p.sign.flip)
  }, numeric(2)))
  expect_lte(sum(p[, 1] < 0.05), 3)
  expect_gte(sum(p[, 2] < 0.05), 10)
})

test_that("kocmi() returns an htest built from the routine's numbers", {
  d <- as.data.frame(m)
  res <- kocmi(d, "y", "x", "z", knockoff = kn, nboots = 200L, seed = 7L, base = 2)
  expect_s3_class(res, "htest")
  dt <- detail(m, nboots = 200L, base = exp(1))
  # the observed CMI as one more draw among 5 knockoff CMIs: the printed t
  # is the prediction error t / sqrt(1 + 1/5), with 4 degrees of freedom
  tp <- dt$t_stat / sqrt(1.2)
  expect_equal(unname(res$statistic), tp)
  expect_identical(names(res$statistic), "t")
  expect_equal(res$p.value, pt(tp, 4, lower.tail = FALSE))
  expect_identical(res$parameter, c(df = 4, knockoffs = 5))
  expect_identical(res$alternative, "greater")
  # the sign-flip p-value counts the observed signs: (hits + 1) / (200 + 1)
  expect_equal(res$p.sign.flip, (dt$p_value * 200 + 1) / 201)
  # the mean difference, reported in bits
  expect_equal(unname(res$estimate), mean(dt$differences) / log(2))
  expect_identical(res$data.name, "target y, agent x, given z")
  expect_match(res$method, "Knockoff conditional mutual information test", fixed = TRUE)
  expect_match(res$method, "knockoffs given", fixed = TRUE)
  expect_output(print(res), "mean CMI difference", fixed = TRUE)
  # columns by number
  expect_identical(kocmi(m, 1, 2, 3, knockoff = kn, nboots = 200L, seed = 7L)$p.value,
                   res$p.value)
  # with null copies the p-value is the sign-flip test's
  nres <- kocmi(d, "y", "x", "z", knockoff = kn, null_knockoff = kn[, 5:1], nboots = 200L,
                seed = 7L, base = 2)
  r <- routine(m, contain_null = TRUE, null = kn[, 5:1])
  expect_identical(unname(nres$statistic), r[["t_stat"]])
  expect_equal(nres$p.value, (r[["p_value"]] * 200 + 1) / 201)
  expect_identical(nres$alternative, "two.sided")
  # 40 null copies that nearly are the agent, against knockoffs that only
  # share z: every difference is positive, no sign flip of 200 reaches the
  # observed mean, and the p-value is 1 / 201, not 0
  kn40 <- sapply(1:40, function(i) z + rnorm(nobs))
  far <- kocmi(d, "y", "x", "z", knockoff = kn40,
               null_knockoff = x + matrix(rnorm(nobs * 40, sd = 0.01), nobs), nboots = 200L)
  expect_identical(far$p.value, 1 / 201)
  dres <- kocmi(d, "y", "x", "z", knockoff = kn, type = "disc", n = 4, method = "quantile",
                nboots = 200L, seed = 7L)
  dd <- detail(m, method = "disc", k = 4L, disc_method = "quantile", base = exp(1),
               nboots = 200L)
  expect_identical(unname(dres$statistic), dd$t_stat / sqrt(1.2))
})

test_that("statistic and p-values do not depend on the base", {
  d <- as.data.frame(m)
  for (type in c("cont", "disc")) {
    for (nulls in list(NULL, kn[, 5:1])) {
      run <- function(base) {
        kocmi(d, "y", "x", "z", knockoff = kn, null_knockoff = nulls, type = type,
              nboots = 300L, base = base)
      }
      nats <- run(exp(1))
      for (b in c(2, 10, 0.5)) {
        other <- run(b)
        expect_identical(other[c("statistic", "p.value", "p.sign.flip")],
                         nats[c("statistic", "p.value", "p.sign.flip")])
        # the estimate is the one in nats in units of b (negative for b < 1)
        expect_equal(unname(other$estimate), unname(nats$estimate) / log(b))
      }
    }
  }
})

test_that("kocmi() draws reproducible copies", {
  d <- as.data.frame(m)
  old <- .Random.seed
  for (sampler in c("local", "linear")) {
    a <- kocmi(d, "y", "x", c("z", "w"), n_knockoffs = 6, nboots = 100L, seed = 3L,
               sampler = sampler)
    expect_identical(.Random.seed, old)    # the user's stream is untouched
    expect_identical(kocmi(d, "y", "x", c("z", "w"), n_knockoffs = 6, nboots = 100L,
                           seed = 3L, threads = 2L, sampler = sampler), a)
    expect_identical(a$parameter[["knockoffs"]], 6)
    expect_false(identical(kocmi(d, "y", "x", c("z", "w"), n_knockoffs = 6, nboots = 100L,
                                 seed = 4L, sampler = sampler)$statistic, a$statistic))
  }
  expect_match(a$method, "linear-model knockoffs", fixed = TRUE)
  # each linear copy is the linear fit on the conditions plus permuted residuals
  copies <- lumora:::with_seed(3L, lumora:::resample_copies(x, cbind(z, w), 6))
  fit <- lm(x ~ z + w)
  for (i in 1:6) {
    expect_equal(sort(copies[, i] - unname(fitted(fit))), sort(unname(residuals(fit))))
  }
  expect_false(isTRUE(all.equal(copies[, 1], copies[, 2])))
  # the default copies: local permutations of the agent in the space of the
  # conditions (streams 0 .. m - 1 of the seed), null copies in the space of
  # the conditions and the target (streams m .. 2m - 1)
  local_copies <- function(cond, first) {
    lumora:::RcppKOCMILocalCopies(x, cond, 5L, 1L, 1L, 6L, 3L, first, 1L)$copies
  }
  loc <- kocmi(d, "y", "x", "z", n_knockoffs = 6, nboots = 100L, seed = 3L)
  expect_match(loc$method, "local-permutation knockoffs, kperm = 5", fixed = TRUE)
  expect_identical(kocmi(d, "y", "x", "z", knockoff = local_copies(cbind(z), 0L),
                         nboots = 100L, seed = 3L)$statistic, loc$statistic)
  expect_warning(
    b <- kocmi(d, "y", "x", "z", contain_null = TRUE, n_knockoffs = 6, nboots = 100L, seed = 3L),
    "Drawn null copies are not calibrated", fixed = TRUE)
  expect_match(b$method, "null copies", fixed = TRUE)
  expect_identical(kocmi(d, "y", "x", "z", knockoff = local_copies(cbind(z), 0L),
                         null_knockoff = local_copies(cbind(z, y), 6L), nboots = 100L,
                         seed = 3L)[c("statistic", "p.value")], b[c("statistic", "p.value")])
  # only null copies given: as many knockoffs are drawn
  only <- kocmi(d, "y", "x", "z", null_knockoff = kn[, 1:4], nboots = 100L)
  expect_identical(only$parameter[["knockoffs"]], 4)
  # blocks of rows move together; blocks of 4 independent rows are points
  # in 4 dimensions, too many for 30 blocks
  expect_warning(blk <- kocmi(d, "y", "x", "z", n_knockoffs = 6, nboots = 100L, block = 4L),
                 "The 5 nearest of 30 blocks in the 4-dimensional conditioning space",
                 fixed = TRUE)
  expect_match(blk$method, "blocks of 4 rows", fixed = TRUE)
})

test_that("kocmi() warns when the conditioning space is too wide for its rows", {
  set.seed(2)
  wide <- as.data.frame(matrix(rnorm(120 * 7), 120))
  expect_warning(kocmi(wide, 1, 2, 3:7, n_knockoffs = 4, nboots = 10L),
                 "the knockoff copies keep only part of the agent's dependence", fixed = TRUE)
  expect_no_warning(kocmi(as.data.frame(m), "y", "x", "z", n_knockoffs = 4, nboots = 10L))
})

test_that("kocmi() argument errors name the argument", {
  d <- as.data.frame(m)
  d$y[c(2, 9)] <- NA
  cases <- list(
    list(list(d, "y", "x", "z"),
         "2 of the 120 rows have a missing value in the columns used or in a knockoff copy; set `na.rm = TRUE` to use the complete rows."),
    list(list(d, "y", "x", "q"), "`conds`: unknown column \"q\"."),
    list(list(d, "y", c("x", "w"), "z"), "`agents` must name exactly one column."),
    list(list(d, "y", "x", NULL), "`conds` cannot be empty."),
    list(list(d, "y", "x", "z", knockoff = kn[-1, ]), "`knockoff` has 119 rows but `data` has 120 rows."),
    list(list(d, "y", "x", "z", k = 0), "`k` must be a whole number of at least 1."),
    list(list(d[3:5, ], "y", "x", "z", knockoff = kn[3:5, ]),
         "`k` = 3 needs more than 3 observations with values; 3 are usable."),
    list(list(d, "y", "x", "z", type = "disc", method = "manual"), "`method`: unknown method"),
    list(list(d, "y", "x", "z", base = 1), "`base` must be a positive number other than 1 (2 for bits, exp(1) for nats)."),
    list(list(d, "y", "x", "z", n_knockoffs = 1), "`n_knockoffs` must be a whole number of at least 2."),
    list(list(d, "y", "x", c("z", "x")),
         "`conds` contains the agent (x); a variable cannot be tested given itself."),
    list(list(d, "y", "x", c("y", "z")),
         "`conds` contains the target (y); a variable cannot be tested given itself."),
    list(list(d, "x", "x", "z"), "`agents` and `target` are the same column (x)."),
    list(list(d, "y", "x", "z", nboots = .Machine$integer.max),
         "`nboots` must be at most 10 000 000 sign-flip permutations."),
    list(list(d, "y", "x", "z", nboots = 1e10),
         "`nboots` must be at most 10 000 000 sign-flip permutations."),
    list(list(d, "y", "x", "z", nboots = 0), "`nboots` must be a whole number of at least 1."),
    list(list(d, "y", "x", "z", n_knockoffs = .Machine$integer.max),
         "`n_knockoffs` = 2147483647 copies of 120 rows exceed the limit of 134 217 728 values drawn in one call."),
    list(list(d, "y", "x", "z", null_knockoff = kn[, 1:2], n_knockoffs = 5),
         "`null_knockoff` has 2 copies but `n_knockoffs` is 5; give as many of each."),
    list(list(d, "y", "x", "z", knockoff = kn, null_knockoff = kn[, 1:2]),
         "`knockoff` has 5 copies but `null_knockoff` has 2; give as many of each."),
    list(list(d, "y", "x", "z", kperm = 1), "`kperm` must be a whole number of at least 2."),
    list(list(d, "y", "x", "z", block = 0), "`block` must be a whole number of at least 1."),
    list(list(d, "y", "x", "z", block = 60, na.rm = TRUE),
         "`block` = 60 leaves fewer than two blocks in 118 rows."),
    list(list(d, "y", "x", "z", block = 2, sampler = "linear"),
         "`block` applies to the local sampler only.")
  )
  for (cs in cases) expect_error(do.call(kocmi, cs[[1]]), cs[[2]], fixed = TRUE)
  # na.rm = TRUE is the test on the complete rows
  keep <- !is.na(d$y)
  expect_identical(kocmi(d, "y", "x", "z", knockoff = kn, na.rm = TRUE, nboots = 100L),
                   kocmi(d[keep, ], "y", "x", "z", knockoff = kn[keep, ], nboots = 100L))
})

test_that("kocmi() warns about tied values and breaks ties with jitter", {
  # y on 4 levels: most observations have 3 others at distance 0
  d <- data.frame(y = round(m[, 1]), x = round(m[, 2]), z = round(m[, 3]))
  expect_warning(kocmi(d, "y", "x", "z", knockoff = round(kn), nboots = 10L, type = "cont"),
                 "counts as zero", fixed = TRUE)
  expect_no_warning(j <- kocmi(d, "y", "x", "z", knockoff = round(kn), nboots = 10L, type = "cont",
                               jitter = TRUE))
  expect_true(is.finite(j$statistic))
})
