# The exported measure functions: data frames, names, factors and checks.

test_that("columns are chosen by number or name, with clear errors", {
  d <- data.frame(x = c(1, 1, 2, 2), y = c("a", "b", "a", "b"), z = factor(c("u", "u", "v", "v")))
  expect_equal(entropy(d, "x", base = 2), 1)
  expect_equal(entropy(d, 3, base = 2), 1)
  expect_equal(joint_entropy(d, c("x", "y"), base = 2), 2)
  expect_equal(joint_entropy(d, base = 2), 2)
  expect_equal(mutual_info(d, "x", "z", base = 2), 1)
  expect_equal(mutual_info(d, "x", "y", base = 2), 0)
  expect_equal(cond_entropy(d, "y", "x", base = 2), 1)
  expect_equal(cond_mutual_info(d, "x", "z", "y", base = 2), 1)
  expect_error(entropy(d, "nope"), "`target`: unknown column \"nope\".", fixed = TRUE)
  expect_error(mutual_info(d, 1, 4), "`agents` refers to column 4, but `data` has 3 columns.",
               fixed = TRUE)
  expect_error(entropy(d), "`target` must be given when `data` has more than one column.",
               fixed = TRUE)
  expect_error(entropy(d, 1:2), "`target` must name one column; use joint_entropy() for several.",
               fixed = TRUE)
  expect_error(entropy(d, 1, base = "2"),
               "`base` must be a positive number other than 1 (2 for bits, exp(1) for nats).",
               fixed = TRUE)
  expect_error(entropy(d, 1, na.rm = NA), "`na.rm` must be TRUE or FALSE.", fixed = TRUE)
  expect_error(entropy(list(1, 2)), "`data` must be a matrix, a data frame or a vector.",
               fixed = TRUE)
  expect_error(transfer_entropy(d, 1, 2, lag = -1),
               "`lag` must be a whole number of at least 0.", fixed = TRUE)
  expect_error(mutual_info(d, 1, integer(0)), "interact cannot be empty", fixed = TRUE)
  expect_error(entropy(c(1, 2), base = 1),
               "`base` must be a positive number other than 1 (2 for bits, exp(1) for nats).",
               fixed = TRUE)
})

test_that("factors enter by their labels and mixed data frames work", {
  f <- factor(c("b", "a", "b", NA), levels = c("b", "a", "c"))
  expect_equal(entropy(f), entropy(c("b", "a", "b", NA)))
  expect_equal(entropy(f, na.rm = TRUE), entropy(c(2, 1, 2), na.rm = TRUE))
  d <- data.frame(f = f, n = c(0.1 + 0.2, 0.3, 0.3, 1), l = c(TRUE, FALSE, TRUE, NA),
                  s = c("x", "y", "x", "y"), stringsAsFactors = FALSE)
  # 0.1 + 0.2 and 0.3 stay distinct values
  expect_equal(entropy(d, "n"), entropy(c(1, 2, 2, 3)))
  expect_equal(joint_entropy(d, c("f", "l")), joint_entropy(cbind(c(1, 2, 1, NA), c(1, 0, 1, NA))))
  expect_equal(mutual_info(d, "s", "f"), mutual_info(cbind(c(1, 2, 1, 2), c(1, 2, 1, 3)), 1, 2))
  expect_equal(joint_entropy(as.matrix(d[c("l")])), entropy(c(1, 0, 1, NA)))
  expect_equal(transfer_entropy(d, "f", "l"), transfer_entropy(cbind(c(1, 2, 1, 3), c(1, 0, 1, 3)), 1, 2))
})

test_that("transfer entropy points from driver to response", {
  set.seed(42)
  x <- sample(1:3, 1000, TRUE)
  y <- c(1, head(x, -1))
  d <- data.frame(x = x, y = y)
  fwd <- transfer_entropy(d, target = "y", agents = "x", base = 2)
  bwd <- transfer_entropy(d, target = "x", agents = "y", base = 2)
  expect_gt(fwd, 1.4)
  expect_lt(bwd, 0.05)
  expect_equal(transfer_entropy(d, "y", "x", lag = 2, target_lag = 1),
               lumora:::RcppDiscTE(cbind(y, x), 1L, 2L, 1L, 2L, exp(1), FALSE, FALSE, FALSE))
})
