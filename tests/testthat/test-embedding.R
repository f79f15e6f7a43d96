# Choice of the history length and the source lag from the data.

systems <- local({
  set.seed(7)
  n <- 1000
  ar2 <- as.numeric(arima.sim(list(ar = c(0.3, 0.6)), n))
  henon <- numeric(n + 100)
  henon[1:2] <- 0.1
  for (t in 3:(n + 100)) henon[t] <- 1 - 1.4 * henon[t - 1]^2 + 0.3 * henon[t - 2]
  y <- rnorm(n)
  z <- numeric(n)
  for (t in 4:n) z[t] <- 0.5 * z[t - 1] + 0.8 * y[t - 3] + rnorm(1, sd = 0.3)
  # binary chain of order 2: the XOR of the last two values, flipped 10% of the time
  b <- c(0L, 1L, integer(n - 2))
  for (t in 3:n) b[t] <- xor(b[t - 1], b[t - 2]) != (runif(1) < 0.1)
  list(ar2 = ar2, henon = henon[-(1:100)], y = y, z = z, b = b)
})

test_that("the known orders are found", {
  cases <- list(
    list(x = "ar2", criterion = "ragwitz", type = "cont", want = 2),
    list(x = "henon", criterion = "ragwitz", type = "cont", want = 2),
    list(x = "henon", criterion = "ais", type = "cont", want = 2),
    list(x = "b", criterion = "ais", type = "disc", want = 2)
  )
  for (cs in cases) {
    e <- embedding(systems[[cs$x]], max_history = 6, criterion = cs$criterion, type = cs$type)
    expect_equal(e$history, cs$want, info = paste(cs$x, cs$criterion))
    expect_equal(nrow(e$curve), 6)
  }
  e <- embedding(systems$z, max_history = 4, source = systems$y, max_lag = 6)
  expect_equal(e$source_lag, 3)
  expect_equal(which.max(e$source_curve$te), 3)
})

test_that("a forecast exact from two past values has error 0 at length 2", {
  # 1, 1, 2, 2 repeated: one value leaves the next open, two fix it.
  x <- rep(c(1, 1, 2, 2), 30)
  e <- embedding(x, max_history = 3, type = "cont")
  expect_equal(e$history, 2)
  expect_equal(e$curve$value[2:3], c(0, 0))
  expect_gt(e$curve$value[1], 0.5)
})

test_that("transfer entropy and its test take the choice", {
  d <- data.frame(y = systems$y, z = systems$z)[1:600, ]
  e <- embedding(d$z, source = d$y)
  fixed <- transfer_entropy(d, "z", "y", lag = e$source_lag, target_lag = e$history,
                            type = "cont")
  expect_identical(transfer_entropy(d, "z", "y", lag = "auto", type = "cont"), fixed)
  expect_identical(transfer_entropy(d, "z", "y", lag = e, target_lag = e, type = "cont"), fixed)
  expect_identical(transfer_entropy(d, "z", "y", lag = 3, target_lag = "auto", type = "cont"),
                   transfer_entropy(d, "z", "y", lag = 3, target_lag = embedding(d$z)$history,
                                    type = "cont"))
  t_auto <- te_test(d, "z", "y", lag = "auto", type = "cont", nsurr = 9, seed = 2)
  t_fixed <- te_test(d, "z", "y", lag = e$source_lag, target_lag = e$history, type = "cont",
                     nsurr = 9, seed = 2)
  expect_identical(t_auto$statistic, t_fixed$statistic)
  expect_identical(t_auto$p.value, t_fixed$p.value)
  # the causality matrix chooses pair by pair, as transfer_entropy() does
  d$w <- systems$ar2[1:600]
  cm <- causality_matrix(d, "te", type = "cont", lag = "auto")
  expect_identical(cm$value["y", "z"], fixed, ignore_attr = TRUE)
  expect_identical(cm$value["w", "y"], transfer_entropy(d, "y", "w", lag = "auto",
                                                        type = "cont"), ignore_attr = TRUE)
  expect_equal(c(cm$lag["y", "z"], cm$target_lag["y", "z"]), c(e$source_lag, e$history))
  expect_error(transfer_entropy(d, "z", "y", lag = embedding(d$z)),
               "`lag` is an embedding without a source; give it `source`.", fixed = TRUE)
})

test_that("results, threads and the random stream", {
  x <- systems$henon[1:400]
  set.seed(3)
  before <- .Random.seed
  e1 <- embedding(x, 4, criterion = "ais", threads = 1)
  expect_identical(.Random.seed, before)
  expect_identical(embedding(x, 4, criterion = "ais", threads = 2), e1)
  expect_output(print(e1), "History length 2 of 1..4, by largest bias-corrected active")
  e2 <- embedding(systems$z[1:400], 3, source = systems$y[1:400], max_lag = 4)
  expect_output(print(e2), "Source lag 3 of 1..4, by the largest transfer entropy")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(e2))
})

test_that("bad input is refused", {
  cases <- list(
    list(args = list(1:20, 10),
         msg = paste0("`x` is too short: 20 values leave 10 forecasts after histories up to 10, ",
                      "and `k` = 4 neighbours outside a Theiler window of `theiler` = 0 steps ",
                      "need at least k + 2 * theiler + 10 = 14. Lower `theiler`, `k` or ",
                      "`max_history`, or use a longer series.")),
    list(args = list(c(1, NA, rnorm(50)), 2), msg = "`x` has missing values."),
    list(args = list(rnorm(50), 2, source = rnorm(49)),
         msg = "`source` must have as many values as `x`."),
    list(args = list(letters, 2, type = "cont"), msg = "`x` must be numeric for type = \"cont\"."),
    list(args = list(rnorm(50), 2, type = "disc", criterion = "ragwitz"),
         msg = "The Ragwitz criterion needs type = \"cont\"."),
    list(args = list(rnorm(50), 0), msg = "`max_history` must be a whole number of at least 1."),
    list(args = list(cbind(1:50, 1:50)), msg = "`x` must be one series.")
  )
  for (cs in cases) {
    expect_error(do.call(embedding, cs$args), cs$msg, fixed = TRUE, info = cs$msg)
  }
})
