# Inputs at the edges of what the functions take: each gives a sound result
# or an early error that names the argument and the fix.

# Three autocorrelated series of 90 steps, and a 100-unit chain.
ar_table <- function(n, m, seed) {
  set.seed(seed)
  d <- vapply(seq_len(m), function(j) {
    as.numeric(stats::filter(rnorm(n), 0.6, method = "recursive"))
  }, numeric(n))
  colnames(d) <- letters[seq_len(m)]
  d
}
d3 <- ar_table(90, 3, 1)
d2 <- ar_table(100, 2, 2)
chain <- lapply(1:100, function(i) setdiff(c(i - 1L, i + 1L), c(0L, 101L)))
past_end <- replace(chain, 100L, list(c(99L, 101L)))

nb_message <- function(id, unit, n) {
  sprintf(paste0("`nb`: neighbour %d of spatial unit %d is not a unit number (1 to %d). Units ",
                 "are numbered from 1 (add 1 to a 0-based list); a unit without neighbours has ",
                 "an empty vector or the single number 0."), id, unit, n)
}

test_that("edge inputs stop early with messages that name the argument", {
  skip_if_not_installed("terra")
  raster <- terra::rast(nrows = 10, ncols = 12, nlyrs = 2, vals = d3[rep(1:90, 3)[1:240]])
  names(raster) <- c("x", "y")
  cases <- list(
    # neighbour ids outside 1..n, the same message wherever `nb` is taken
    list(quote(mi_test(d2, 2, 1, type = "cont", nb = past_end, nsurr = 19, seed = 1)),
         nb_message(101, 100, 100)),
    list(quote(mi_test(d2, 2, 1, type = "cont", nb = lapply(chain, `-`, 1L), nsurr = 19)),
         nb_message(0, 2, 100)),
    list(quote(mi_test(d2, 2, 1, type = "cont", nb = past_end, surrogate = "perm", nsurr = 19)),
         nb_message(101, 100, 100)),
    list(quote(causality_matrix(d2, measure = "mi", type = "cont", nb = past_end, nsurr = 19)),
         nb_message(101, 100, 100)),
    list(quote(lag_lattice(d2[, 1], past_end)), nb_message(101, 100, 100)),
    list(quote(surd(d2, 2, 1, nb = past_end)), nb_message(101, 100, 100)),
    list(quote(ig_causality(d2, 2, 1, nb = past_end)), nb_message(101, 100, 100)),
    # a lattice without links leaves spectral surrogates nothing to keep
    list(quote(mi_test(d2, 2, 1, type = "cont", nb = rep(list(integer(0)), 100), nsurr = 19)),
         paste0("`nb` links no spatial unit to another: Moran spectral randomisation has no ",
                "spatial structure to keep. For exchangeable units use `surrogate = \"perm\"`.")),
    # a k the transfer entropy estimate cannot use (89 steps have a full history)
    list(quote(te_test(d3, "b", "a", type = "cont", k = 88)),
         paste0("`k` (88) is too large for the 89 steps with a full history: the transfer ",
                "entropy estimate needs at least `k` + 2 of them. Use `k` of at most 87, or ",
                "shorter lags.")),
    list(quote(causality_matrix(d3, measure = "te", type = "cont", k = 88, nsurr = 19)),
         paste0("`k` (88) is too large for the 89 steps with a full history: the transfer ",
                "entropy estimate needs at least `k` + 2 of them. Use `k` of at most 87, or ",
                "shorter lags.")),
    # constant variables leave kocmi() nothing to compare
    list(quote(kocmi(cbind(a = d3[, 1], b = 1, c = d3[, 3]), "a", "b", "c", type = "cont")),
         paste0("`agents` (b) is constant in the rows used: it carries no information about ",
                "the target, and knockoffs drawn from it equal it, so there is nothing to test.")),
    list(quote(kocmi(cbind(a = 1, b = d3[, 2], c = d3[, 3]), "a", "b", "c", type = "disc")),
         paste0("`target` (a) is constant in the rows used: it shares no information with the ",
                "agent or its knockoffs, so there is nothing to test.")),
    # sizes checked before anything is allocated or overflows
    list(quote(embedding(rep(1:3, 30), type = "disc", nsurr = 1e9)),
         paste0("`nsurr` (1000000000) times `max_history` (10) exceeds the limit of 1e7 ",
                "surrogate estimates per call.")),
    list(quote(causal_network(d3, tau_max = .Machine$integer.max)),
         paste0("`tau_max` (2147483647) leaves 0 of the 90 rows of `data` for the tests ",
                "(2 * `tau_max` go to the lags); at least 10 are needed.")),
    list(quote(embedding(d3[, 1], max_history = 3, theiler = 45)),
         paste0("`x` is too short: 90 values leave 87 forecasts after histories up to 3, and ",
                "`k` = 4 neighbours outside a Theiler window of `theiler` = 45 steps need at ",
                "least k + 2 * theiler + 10 = 104. Lower `theiler`, `k` or `max_history`, or use ",
                "a longer series.")),
    # a grid size that disagrees with the raster
    list(quote(mutual_info(raster, "y", "x", type = "cont", local = TRUE, nrow = 3)),
         "`nrow` (3) differs from the 10 rows of the raster.")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse1(cs[[1]]))
  }
})

test_that("surrogate tests do not depend on the scale of the data and take infinite values", {
  # Squares of values near 1e160 overflow; the checks before the surrogates
  # must not see that, and the tests themselves are scale-free.
  p <- function(d, f, ...) suppressWarnings(f(d, 2, 1, type = "cont", nsurr = 19, seed = 1, ...))
  for (f in list(mi_test, te_test)) {
    expect_identical(p(d2 * 1e160, f)$p.value, p(d2, f)$p.value)
    expect_identical(p(d2 * 1e160, f, surrogate = "block")$p.value,
                     p(d2, f, surrogate = "block")$p.value)
  }
  expect_identical(suppressWarnings(cmi_test(d3 * 1e160, 2, 1, 3, nsurr = 19, seed = 1,
                                             surrogate = "shift"))$p.value,
                   suppressWarnings(cmi_test(d3, 2, 1, 3, nsurr = 19, seed = 1,
                                             surrogate = "shift"))$p.value)
  # The lags chosen from the data too (a power of two keeps every value exact).
  expect_identical(embedding(d2[, 1] * 2^600, source = d2[, 2] * 2^600),
                   embedding(d2[, 1], source = d2[, 2]))
  # One -Inf: the estimate takes it (transfer_entropy() does), so the test does.
  with_inf <- replace(d2, 5L, -Inf)
  expect_true(is.finite(transfer_entropy(with_inf, 2, 1, type = "cont")))
  for (f in list(mi_test, te_test)) {
    res <- p(with_inf, f)
    expect_true(res$p.value > 0 && res$p.value <= 1)
  }
})

test_that("local plug-in values with an empty role answer as the estimate does", {
  set.seed(3)
  cls <- cbind(a = sample(1:3, 60, TRUE), b = sample(1:3, 60, TRUE), c = sample(1:3, 60, TRUE))
  calls <- list(
    function(local) mutual_info(cls, integer(0), 1, local = local),
    function(local) mutual_info(cls, 1, integer(0), local = local),
    function(local) cond_mutual_info(cls, integer(0), 2, 3, local = local),
    function(local) cond_mutual_info(cls, 1, integer(0), 3, local = local),
    function(local) cond_mutual_info(cls, 1, 2, integer(0), local = local),
    function(local) transfer_entropy(cls, integer(0), 1, local = local),
    function(local) transfer_entropy(cls, 1, integer(0), local = local)
  )
  outcome <- function(f, local) tryCatch(f(local), error = conditionMessage)
  for (i in seq_along(calls)) {
    whole <- outcome(calls[[i]], FALSE)
    if (is.character(whole)) {
      # the estimate's own error, word for word
      expect_identical(outcome(calls[[i]], TRUE), whole, info = i)
    } else {
      expect_identical(whole, NaN, info = i, ignore_attr = TRUE)
      expect_identical(outcome(calls[[i]], TRUE), rep(NaN, 60), info = i)
    }
  }
})

test_that("units without neighbours are a documented case", {
  # An island (empty vector or spdep's lone 0) has no lagged value.
  nb <- list(2L, c(1L, 3L), 2L, 0L, integer(0))
  expect_identical(lag_lattice(c(1, 2, 3, 4, 5), nb), c(2, 2, 2, NaN, NaN))
})

test_that("causal_network() reports the surrogates behind each p-value", {
  set.seed(5)
  d <- ar_table(150, 3, 5)
  d[, 2] <- d[, 2] + c(0, d[-150, 1])
  net <- few_surrogates(causal_network(d, tau_max = 2, nsurr = 99, seed = 1))
  l <- net$links
  sel <- l$test == "selection"
  expect_true(any(sel) && any(!sel))
  # A selection test draws at most 49 surrogates, an MCI test at most nsurr,
  # and no p-value is finer than its surrogates allow.
  expect_true(all(l$surrogates[sel] <= 49))
  expect_true(all(l$surrogates[!sel] <= 99))
  expect_true(all(l$p.value >= 1 / (l$surrogates + 1) - 1e-12))
})
