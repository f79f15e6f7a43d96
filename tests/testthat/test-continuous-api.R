# The exported measure functions with type = "cont": argument handling and
# the mapping onto the routines.

test_that("type = \"cont\" reaches the nearest-neighbour routines", {
  set.seed(2)
  d <- data.frame(a = rnorm(200), b = rnorm(200), c = rnorm(200))
  d$b <- d$a + d$b / 2
  m <- as.matrix(d)
  dimnames(m) <- NULL
  expect_equal(entropy(c(1, 2, 3, 4), type = "cont", k = 1), log(2) + 11 / 6)
  expect_equal(entropy(d, "b", type = "cont", base = 2, k = 5, alg = 1),
               lumora:::RcppContEntropy(d$b, 5L, 1L, 2))
  expect_equal(joint_entropy(d, c("a", "c"), type = "cont"),
               lumora:::RcppContJE(m, c(1L, 3L), 3L, 0L, exp(1), FALSE))
  expect_equal(joint_entropy(d, type = "cont"), lumora:::RcppContJE(m, 1:3, 3L, 0L, exp(1), FALSE))
  expect_equal(cond_entropy(d, "b", "a", type = "cont", k = 2),
               lumora:::RcppContCE(m, 2L, 1L, 2L, 0L, exp(1), FALSE))
  expect_equal(mutual_info(d, "a", c("b", "c"), type = "cont", normalize = TRUE),
               lumora:::RcppContMI(m, 1L, 2:3, 3L, 0L, exp(1), FALSE, TRUE))
  expect_equal(cond_mutual_info(d, 1, 2, 3, type = "cont", alg = 2),
               lumora:::RcppContCMI(m, 1L, 2L, 3L, 3L, 2L, exp(1), FALSE, FALSE))
  expect_equal(transfer_entropy(d, "b", "a", lag = 2, target_lag = 1, type = "cont", k = 4),
               lumora:::RcppContTE(m, 2L, 1L, 1L, 2L, 4L, 0L, exp(1), FALSE, FALSE, FALSE))
})

test_that("a named double matrix passed whole gives what a copy of its columns gives", {
  # All columns used in order: the matrix goes to the routine as it is;
  # otherwise (or for a data frame) the used columns are copied.
  set.seed(4)
  m <- cbind(x = rnorm(300), y = rnorm(300), z = rnorm(300))
  m[, "y"] <- m[, "x"] + m[, "y"]
  d <- as.data.frame(m)
  calls <- list(
    function(v) joint_entropy(v, type = "cont"),
    function(v) cond_entropy(v, 2:3, 1, type = "cont"),
    function(v) mutual_info(v[, 1:2], 1, 2, type = "cont", k = 2),
    function(v) cond_mutual_info(v, 1, 2, 3, type = "cont", alg = 1),
    function(v) transfer_entropy(v[, 1:2], 1, 2, lag = 2, type = "cont")
  )
  for (f in calls) expect_identical(f(m), f(d))
})

test_that("continuous arguments are checked with clear messages", {
  d <- data.frame(x = rnorm(20), f = factor(rep(c("u", "v"), 10)))
  cases <- list(
    list(quote(entropy(d, "x", type = "cont", k = 0)), "`k` must be a whole number of at least 1."),
    list(quote(entropy(d, "x", type = "cont", k = 2.5)),
         "`k` must be a whole number of at least 1."),
    list(quote(mutual_info(d, "x", "x", type = "cont", alg = -1)),
         "`alg` must be a whole number of at least 0."),
    list(quote(entropy(d, "f", type = "cont")), "`data` column \"f\" is not numeric."),
    list(quote(entropy(c(1, NA, 3), type = "cont", k = 1)),
         "1 of the 3 rows have a missing value in the columns used; set `na.rm = TRUE` to use the complete rows."),
    list(quote(joint_entropy(d, integer(0), type = "cont")), "`columns` cannot be empty."),
    list(quote(cond_mutual_info(d, "x", "x", NULL, type = "cont")), "`conds` cannot be empty."),
    list(quote(mutual_info(d, character(0), "x", type = "cont")), "`target` cannot be empty.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  expect_true(is.nan(transfer_entropy(d, "x", integer(0), type = "cont")))
  expect_true(is.nan(transfer_entropy(d, NULL, NULL, type = "cont")))
  expect_error(transfer_entropy(d, "nope", integer(0), type = "cont"),
               "`target`: unknown column \"nope\".", fixed = TRUE)
})

test_that("the thread count never changes a continuous estimate", {
  set.seed(9)
  n <- 1200
  d <- data.frame(a = rnorm(n), c = round(rnorm(n), 3))
  d$b <- d$a + rnorm(n) / 2
  d$a[c(5, 700)] <- c(Inf, -Inf)  # scanned rather than indexed
  calls <- list(
    function(th) joint_entropy(d, c("b", "c"), type = "cont", threads = th),
    function(th) mutual_info(d, "a", "b", type = "cont", alg = 1, threads = th),
    function(th) cond_mutual_info(d, "a", "b", "c", type = "cont", threads = th),
    function(th) transfer_entropy(d, "b", "c", lag = 2, type = "cont", threads = th)
  )
  for (f in calls) expect_identical(f(2L), f(1L))
  expect_error(mutual_info(d, "a", "b", type = "cont", threads = 0),
               "`threads` must be a whole number of at least 1.", fixed = TRUE)
  # The option is the default, and the call leaves it as it was.
  old <- options(lumora.threads = 2L)
  on.exit(options(old))
  expect_identical(cond_mutual_info(d, "a", "b", "c", type = "cont"), calls[[3]](1L))
  expect_identical(getOption("lumora.threads"), 2L)
})
