# The exported measure functions: data frames, names, factors and checks.

test_that("columns are chosen by number or name, with clear errors", {
  d <- data.frame(x = c(1, 1, 2, 2), y = c("a", "b", "a", "b"), z = factor(c("u", "u", "v", "v")))
  expect_equal(entropy(d, "x", base = 2), 1, ignore_attr = TRUE)
  expect_equal(entropy(d, 3, base = 2), 1, ignore_attr = TRUE)
  expect_equal(joint_entropy(d, c("x", "y"), base = 2), 2, ignore_attr = TRUE)
  expect_equal(joint_entropy(d, base = 2), 2, ignore_attr = TRUE)
  expect_equal(mutual_info(d, "x", "z", base = 2), 1, ignore_attr = TRUE)
  expect_equal(mutual_info(d, "x", "y", base = 2), 0, ignore_attr = TRUE)
  expect_equal(cond_entropy(d, "y", "x", base = 2), 1, ignore_attr = TRUE)
  expect_equal(cond_mutual_info(d, "x", "z", "y", base = 2), 1, ignore_attr = TRUE)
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
  expect_equal(entropy(d, "n", type = "disc"), entropy(c(1, 2, 2, 3)), ignore_attr = TRUE)
  expect_equal(joint_entropy(d, c("f", "l")), joint_entropy(cbind(c(1, 2, 1, NA), c(1, 0, 1, NA))))
  expect_equal(mutual_info(d, "s", "f"), mutual_info(cbind(c(1, 2, 1, 2), c(1, 2, 1, 3)), 1, 2))
  expect_equal(joint_entropy(as.matrix(d[c("l")])), entropy(c(1, 0, 1, NA)), ignore_attr = TRUE)
  expect_equal(transfer_entropy(d, "f", "l"), transfer_entropy(cbind(c(1, 2, 1, 3), c(1, 0, 1, 3)), 1, 2), ignore_attr = TRUE)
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
               lumora:::RcppDiscTE(cbind(y, x), 1L, 2L, 1L, 2L, exp(1), FALSE, FALSE, FALSE), ignore_attr = TRUE)
})

test_that("data frame columns go to the routines uncopied with the values of their codes", {
  set.seed(5)
  n <- 300
  lab <- c("b", "B", "a", "ab", "")
  d <- data.frame(
    f = factor(sample(lab, n, TRUE), levels = c("ab", "b", "B", "a", "")),  # not in byte order
    s = sample(lab, n, TRUE), l = sample(c(TRUE, FALSE, NA), n, TRUE),
    x = sample(c(-1.5, 0, 2.25, NA), n, TRUE), i = sample(c(3L, 7L, 1000L, NA), n, TRUE),
    stringsAsFactors = FALSE)
  d$f[c(4, 9)] <- NA
  d$g <- factor(sample(c("p", "q", NA), n, TRUE))   # levels in byte order, read in place
  d$h <- factor(sample(1:12, n, TRUE))   # "1" ... "12": relabelled, then read in place
  # the same classes as one integer matrix, each column ranked as its labels
  # or values sort (strings byte by byte)
  rank_codes <- function(v) match(v, sort(unique(v[!is.na(v)]), method = "radix"))
  m <- sapply(list(as.character(d$f), d$s, d$l, d$x, d$i, as.character(d$g),
                   as.character(d$h)), rank_codes)
  colnames(m) <- names(d)
  for (na.rm in c(FALSE, TRUE)) {
    expect_identical(joint_entropy(d, c("s", "f", "x"), na.rm = na.rm, type = "disc"),
                     joint_entropy(m, c("s", "f", "x"), na.rm = na.rm, type = "disc"))
    expect_identical(cond_entropy(d, "l", c("i", "f"), na.rm = na.rm, type = "disc"),
                     cond_entropy(m, "l", c("i", "f"), na.rm = na.rm, type = "disc"))
    expect_identical(mutual_info(d, "f", c("x", "s"), na.rm = na.rm, type = "disc"),
                     mutual_info(m, "f", c("x", "s"), na.rm = na.rm, type = "disc"))
    expect_identical(cond_mutual_info(d, "i", "l", c("f", "s"), na.rm = na.rm, type = "disc"),
                     cond_mutual_info(m, "i", "l", c("f", "s"), na.rm = na.rm, type = "disc"))
    expect_identical(transfer_entropy(d, "s", c("f", "l"), lag = 2, na.rm = na.rm, type = "disc"),
                     transfer_entropy(m, "s", c("f", "l"), lag = 2, na.rm = na.rm, type = "disc"))
    expect_identical(mutual_info(d, "g", "f", na.rm = na.rm, type = "disc"),
                     mutual_info(m, "g", "f", na.rm = na.rm, type = "disc"))
    expect_identical(cond_mutual_info(d, "h", "s", "g", na.rm = na.rm, type = "disc"),
                     cond_mutual_info(m, "h", "s", "g", na.rm = na.rm, type = "disc"))
    for (v in names(d)) expect_identical(entropy(d, v, na.rm = na.rm, type = "disc"), entropy(m, v, na.rm = na.rm, type = "disc"))
  }
  # a level that is NA marks missing values, as the factor's labels do
  expect_identical(entropy(data.frame(f = addNA(d$f)), "f"), entropy(m, "f"))
  # and the plug-in values themselves, from table()
  H <- function(...) {
    p <- table(..., useNA = "ifany") / n
    -sum(p[p > 0] * log(p[p > 0]))
  }
  expect_equal(mutual_info(d, "f", "s"), H(d$f) + H(d$s) - H(d$f, d$s), tolerance = 1e-12,
               ignore_attr = TRUE)
})

test_that("the warning for measurements taken as classes counts distinct values exactly", {
  # 100 values, not all whole: 90 distinct warn, 89 do not; NA and NaN are
  # left out of the count and -0 is 0
  v90 <- c(seq_len(89) + 0.5, rep(0, 10), -0)
  v89 <- c(seq_len(88) + 0.5, rep(0, 11), -0)
  expect_warning(entropy(v90, type = "disc"), "Column \"data\" has nearly as many", fixed = TRUE)
  expect_no_warning(entropy(v89, type = "disc"))
  expect_warning(entropy(data.frame(v = c(v90, NA, NaN)), "v", type = "disc"), "Column \"v\" has", fixed = TRUE)
  expect_no_warning(entropy(data.frame(v = c(v89, NA, NaN)), "v", type = "disc"))
  # whole numbers, classed vectors and fewer than 10 values never warn
  expect_no_warning(entropy(as.double(1:100), type = "disc"))
  expect_no_warning(entropy(data.frame(d = as.Date(0:99, origin = "1970-01-01") + 0.5), "d"))
  expect_no_warning(entropy(c(1:8 + 0.5), type = "disc"))
})
