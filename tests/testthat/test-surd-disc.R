# SURD on categorical data: RcppDiscSURD and surd(type = "disc").

h2 <- function(...) {            # plug-in joint entropy in bits, independent of the package
  p <- table(do.call(paste, list(...))) / length(..1)
  -sum(p * log2(p))
}

surd_disc <- function(m, max_order = ncol(m) - 1L, threads = 1L, base = 2, normalize = FALSE) {
  lumora:::RcppDiscSURD(m, max_order, threads, base, normalize)
}

test_that("the canonical systems give pure redundancy, synergy and uniqueness", {
  # every listed combination once; agents uniform and independent unless tied
  x1 <- c(1, 1, 2, 2)
  x2 <- c(1, 2, 1, 2)
  cases <- list(
    dup   = list(m = cbind(x1, x1, x1), vars = "V1_V2", types = "R"),
    xor   = list(m = cbind(ifelse(x1 == x2, 1, 2), x1, x2), vars = "V1_V2", types = "S"),
    copy  = list(m = cbind(x1, x1, x2), vars = "V1", types = "U"),
    # agent 1 is noise and leaves the remaining set first, so the increment of
    # agent 2 goes to the subset {2, 3}
    three = list(m = cbind(x2, x1, x2, x2), vars = "V2_V3", types = "R")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    res <- surd_disc(cs$m)
    expect_identical(names(res), c("vars", "types", "values"))
    expect_identical(res$vars, c(cs$vars, "InfoLeak"), info = nm)
    expect_identical(res$types, c(cs$types, "InfoLeak"), info = nm)
    expect_equal(res$values, c(1, 0), info = nm)   # 1 bit, no leak
    expect_null(attributes(res$values))
  }
})

test_that("parts add up to the full mutual information, and the leak is H(T|X)/H(T)", {
  set.seed(11)
  n <- 4000
  a <- sample(1:3, n, TRUE); b <- sample(1:2, n, TRUE); c <- sample(1:3, n, TRUE)
  y <- ifelse(runif(n) < 0.7, (a + b) %% 3, sample(0:2, n, TRUE))
  m <- cbind(y, a, b, c)
  res <- surd_disc(m)
  parts <- res$values[res$types != "InfoLeak"]
  mi <- h2(y) + h2(a, b, c) - h2(y, a, b, c)
  expect_equal(sum(parts), mi, tolerance = 1e-10)
  expect_equal(res$values[length(res$values)], (h2(y, a, b, c) - h2(a, b, c)) / h2(y))
  expect_setequal(unique(res$types), c("U", "R", "S", "InfoLeak"))
  # normalised: divided by the largest subset information, the full set's
  norm <- surd_disc(m, normalize = TRUE)
  expect_equal(norm$values[norm$types != "InfoLeak"], parts / mi)
  expect_equal(sum(norm$values[norm$types != "InfoLeak"]), 1)
  expect_identical(norm$values[length(norm$values)], res$values[length(res$values)])
  # the worker count never changes a result
  expect_identical(surd_disc(m, threads = 2L), res)
  expect_identical(surd_disc(m, threads = 0L), res)
  # negative counts and base act as their magnitudes
  expect_identical(lumora:::RcppDiscSURD(m, -3L, -2L, -2, FALSE), res)
  # another base scales every part, not the leak
  nats <- surd_disc(m, base = exp(1))
  expect_equal(nats$values[-length(nats$values)], parts * log(2))
})

test_that("max_order limits the subsets", {
  set.seed(5)
  m <- cbind(sample(1:3, 500, TRUE), sample(1:2, 500, TRUE), sample(1:2, 500, TRUE),
             sample(1:2, 500, TRUE))
  m[, 1] <- (m[, 2] + m[, 3] + m[, 4]) %% 3 + 1
  expect_identical(surd_disc(m, max_order = 0L),
                   list(vars = "InfoLeak", types = "InfoLeak", values = 0))
  one <- surd_disc(m, max_order = 1L)
  expect_true(all(one$types %in% c("U", "InfoLeak")))
  expect_true(all(grepl("^V[0-9]$", one$vars[one$types == "U"])))
  # max_order above the agent count acts as the agent count
  expect_identical(surd_disc(m, max_order = 10L), surd_disc(m))
})

test_that("a constant target has nothing but a full leak", {
  m <- cbind(rep(1, 6), c(1, 2, 3, 1, 2, 3), c(1, 1, 2, 2, 1, 2))
  expect_identical(surd_disc(m), list(vars = "InfoLeak", types = "InfoLeak", values = 1))
  expect_identical(surd_disc(m, normalize = TRUE)$values, 1)
  # missing codes are states of their own
  m2 <- cbind(c(1, NA, 1, NA), c(2, 3, 2, 3), c(1, 1, 1, 1))
  expect_identical(surd_disc(m2)$vars, c("V1", "InfoLeak"))
})

test_that("RcppDiscSURD reports its errors", {
  expect_error(surd_disc(matrix(1:4, ncol = 1)), "SURD requires >=2 variables", fixed = TRUE)
  expect_error(surd_disc(cbind(1:4, 1:4), base = 1),
               "Log base must be positive and not equal to 1.", fixed = TRUE)
  expect_error(lumora:::RcppDiscSURD(1:4, 1L, 1L, 2, FALSE), "Input must be a matrix.",
               fixed = TRUE)
  expect_error(lumora:::RcppDiscSURD(cbind(1:4, 1:4), 1:2, 1L, 2, FALSE),
               "Expecting a single value: [extent=2].", fixed = TRUE)
})

test_that("surd(type = \"disc\") names agents, orders them by column and lags them", {
  x1 <- c(1, 1, 2, 2)
  x2 <- c(1, 2, 1, 2)
  d <- data.frame(t = c("a", "a", "b", "b"), noise = x2, copy = factor(x1))
  s <- surd(d, "t", c("copy", "noise"), type = "disc", lag = 0, base = 2)
  expect_s3_class(s, "lumora_surd")
  expect_identical(s$agents, c("noise", "copy"))   # ascending column order
  expect_identical(s$parts, data.frame(type = "unique", label = "V2", agents = "copy",
                                       value = 1))
  expect_identical(s$info_leak, 0)
  expect_identical(as.data.frame(s)$type, c("unique", "leak"))
  expect_identical(surd(d, 1, 3:2, type = "disc", lag = 0, base = 2), s)

  # y follows x one step later: with lag 1 all of y's information is x's
  # (apart from a sliver that the noise z shares by chance, credited as
  # redundancy of x and z)
  set.seed(3)
  x <- sample(1:3, 300, TRUE)
  y <- c(1, head(x, -1))
  z <- sample(1:3, 300, TRUE)
  lagged <- surd(cbind(x = x, y = y, z = z), "y", c("x", "z"), type = "disc", lag = 1)
  expect_identical(lagged$parts$type[1], "unique")
  expect_identical(lagged$parts$agents[1], "x")
  expect_equal(lagged$parts$value[1], h2(y[-1]) * log(2), tolerance = 0.01)
  expect_equal(sum(lagged$parts$value), h2(y[-1]) * log(2))
  # same as lagging by hand
  byhand <- surd(cbind(y = y[-1], x = x[-300], z = z[-300]), "y", c("x", "z"), type = "disc",
                 lag = 0)
  expect_identical(lagged$parts, byhand$parts)
})

test_that("surd() checks its arguments", {
  d <- data.frame(a = 1:4, b = 4:1, c = c(1, 2, 1, 2))
  errs <- list(
    list(quote(surd(d, "a", character(0), type = "disc")), "`agents` must name at least one column."),
    list(quote(surd(d, 1:2, 3, type = "disc")), "`target` must name exactly one column."),
    list(quote(surd(d, integer(0), 3, type = "disc")), "`target` must name exactly one column."),
    list(quote(surd(d, "a", "zz", type = "disc")), "`agents`: unknown column \"zz\"."),
    list(quote(surd(d, "a", 2, type = "disc", nrow = 2)),
         "`nb` and `nrow` apply to `type = \"cont\"` only."),
    list(quote(surd(d, "a", 2, type = "disc", lag = 4)),
         "`lag` must be smaller than the number of rows of `data`."),
    list(quote(surd(d, "a", 2, type = "disc", lag = -1)),
         "`lag` must be a whole number of at least 0."),
    list(quote(surd(d, "a", 2, type = "disc", normalize = NA)),
         "`normalize` must be TRUE or FALSE."),
    list(quote(surd(d, "a", 2, type = "disc", base = 1)),
         "Log base must be positive and not equal to 1.")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
})

test_that("print, as.data.frame and plot show the parts and the leak", {
  x1 <- rep(c(1, 2), each = 4)
  x2 <- rep(c(1, 2, 1, 2), each = 2)
  x3 <- rep(c(1, 2), times = 4)
  # y is (x1 == x2, x3): per target state x3 alone and the pair (x1, x2)
  # each give 1 bit, so the pair adds nothing beyond x3 and the second bit
  # goes to the triple
  d <- data.frame(y = paste(x1 == x2, x3), x1 = x1, x2 = x2, x3 = x3)
  s <- surd(d, "y", c("x1", "x2", "x3"), type = "disc", lag = 0, base = 2)
  df <- as.data.frame(s)
  expect_identical(names(df), c("type", "label", "agents", "value"))
  expect_identical(df$type, c("unique", "synergistic", "leak"))
  expect_identical(df$agents, c("x3", "x1, x2, x3", NA))
  expect_equal(df$value, c(1, 1, 0))
  out <- capture.output(print(s))
  expect_match(out[1], "SURD decomposition of y by 3 agents (bits)", fixed = TRUE)
  expect_true(any(grepl("synergistic x1, x2, x3", out, fixed = TRUE)))
  expect_match(out[length(out)], "information leak: 0.0000", fixed = TRUE)
  expect_output(print(surd(d, "y", "x1", type = "disc", lag = 0, max_order = 0)),
                "no redundant, unique or synergistic information")
  # the plot draws in both orientations and leaves the device settings as it found them
  pdf(NULL)
  on.exit(dev.off())
  before <- par("mfrow", "mai")
  expect_identical(plot(s), s)
  expect_no_error(plot(s, horiz = TRUE, col = c(unique = "black")))
  expect_no_error(plot(surd(d, "y", "x1", type = "disc", lag = 0, max_order = 0)))
  expect_identical(par("mfrow", "mai"), before)
})
