# Missing values, ties, infinities and argument checks of the continuous
# measure functions.

test_that("missing values are an error by default and complete rows with na.rm", {
  set.seed(3)
  d <- data.frame(a = rnorm(60), b = rnorm(60), c = rnorm(60))
  d$b <- d$a + d$b
  d$a[c(4, 9)] <- NA
  d$c[20] <- NaN
  msg <- function(n) sprintf(
    "%d of the 60 rows have a missing value in the columns used; set `na.rm = TRUE` to use the complete rows.", n)
  calls <- list(
    list(quote(entropy(d, "a", type = "cont")), 2),
    list(quote(joint_entropy(d, type = "cont")), 3),
    list(quote(cond_entropy(d, "b", "c", type = "cont")), 1),
    list(quote(mutual_info(d, "a", "b", type = "cont")), 2),
    list(quote(cond_mutual_info(d, "a", "b", "c", type = "cont")), 3),
    list(quote(transfer_entropy(d, "b", "c", type = "cont")), 1)
  )
  for (cs in calls) expect_error(eval(cs[[1]]), msg(cs[[2]]), fixed = TRUE,
                                 info = deparse(cs[[1]]))
  # na.rm = TRUE: the routines on the complete rows of the columns used.
  m <- as.matrix(d)
  ab <- m[complete.cases(m[, 1:2]), 1:2]
  all3 <- m[complete.cases(m), ]
  expect_equal(mutual_info(d, "a", "b", type = "cont", na.rm = TRUE),
               lumora:::RcppContMI(ab, 1L, 2L, 3L, 0L, exp(1), FALSE, FALSE))
  expect_equal(cond_mutual_info(d, "a", "b", "c", type = "cont", na.rm = TRUE, alg = 1),
               lumora:::RcppContCMI(all3, 1L, 2L, 3L, 3L, 1L, exp(1), FALSE, FALSE))
  expect_equal(entropy(d, "a", type = "cont", na.rm = TRUE),
               lumora:::RcppContEntropy(ab[, 1], 3L, 0L, exp(1)))
})

test_that("transfer entropy with na.rm keeps the complete lagged rows only", {
  set.seed(8)
  x <- rnorm(80)
  y <- c(0, head(x, -1)) + rnorm(80, sd = 0.3)
  y[30] <- NA
  # Aligned rows t = 3..80 for lag 2 (all steps): y_t | x_{t-1}, x_{t-2} | y_{t-1}, y_{t-2};
  # every row touching y[30] (t = 30, 31, 32) is left out.
  e <- cbind(y[3:80], x[2:79], x[1:78], y[2:79], y[1:78])
  e <- e[complete.cases(e), ]
  expect_equal(nrow(e), 75)
  expect_equal(transfer_entropy(cbind(x, y), "y", "x", lag = 2, type = "cont", na.rm = TRUE),
               lumora:::RcppContCMI(e, 1L, 2:3, 4:5, 3L, 0L, exp(1), FALSE, FALSE), ignore_attr = TRUE)
  # Without a gap the transfer entropy routine is used as it is.
  y[30] <- 0
  expect_equal(transfer_entropy(cbind(x, y), "y", "x", type = "cont", na.rm = TRUE, alg = 1),
               lumora:::RcppContTE(cbind(y, x), 1L, 2L, 1L, 1L, 3L, 1L, exp(1), FALSE, FALSE,
                                   FALSE), ignore_attr = TRUE)
  expect_error(transfer_entropy(cbind(x, y), "y", "x", lag = 80, type = "cont"),
               "`lag` (80) must be smaller than the number of rows of `data` (80).", fixed = TRUE)
  expect_error(transfer_entropy(cbind(x, y), "y", "x", lag = 1, target_lag = 90),
               "`target_lag` (90) must be smaller than the number of rows of `data` (80).",
               fixed = TRUE)
})

test_that("ties warn once with the share and the remedy; jitter is seeded and local", {
  warn <- function(pct, k = 3) sprintf(paste0(
    "%s%% of the observations have %d or more others at a distance that counts as zero ",
    "(repeated values, or distances below 7.5e-09 in the units of the data); the continuous ",
    "estimate is not meaningful for them. Rescale the data, set `jitter = TRUE`, or use ",
    "`type = \"disc\"`."), pct, k)
  set.seed(4)
  lv <- cbind(sample(1:5, 2000, TRUE), sample(1:5, 2000, TRUE))
  tiny <- cbind(rnorm(500), rnorm(500)) * 1e-12
  cases <- list(
    list(quote(entropy(rep(1, 500), type = "cont")), "100"),
    list(quote(mutual_info(lv, 1, 2, type = "cont")), "100"),
    list(quote(joint_entropy(tiny, type = "cont")), "100")
  )
  for (cs in cases) expect_warning(eval(cs[[1]]), warn(cs[[2]]), fixed = TRUE,
                                   info = deparse(cs[[1]]))
  # Jitter: no warning, independent levels give about 0, the same seed the
  # same value, and the user's random stream is left as it was.
  set.seed(99)
  before <- .Random.seed
  expect_no_warning(v1 <- mutual_info(lv, 1, 2, type = "cont", jitter = TRUE))
  expect_identical(.Random.seed, before)
  expect_lt(v1, 0.05)
  expect_identical(mutual_info(lv, 1, 2, type = "cont", jitter = 1), v1)
  h1 <- joint_entropy(lv, type = "cont", jitter = 1)
  expect_identical(joint_entropy(lv, type = "cont", jitter = TRUE), h1)
  expect_false(identical(joint_entropy(lv, type = "cont", jitter = 2), h1))
  expect_no_warning(mutual_info(cbind(rnorm(300), rnorm(300)), 1, 2, type = "cont"))
  expect_error(entropy(1:10, type = "cont", jitter = "yes"),
               "`jitter` must be TRUE, FALSE or a whole number (the seed of the noise).",
               fixed = TRUE)
})

test_that("the tied-row share is the share of rows in crowded cells of every column", {
  # Reference: rows grouped by their cells, column by column.
  ref <- function(m, k) {
    id <- rep(1, nrow(m))
    for (j in seq_len(ncol(m))) {
      cell <- floor(m[, j] / 7.5e-9)
      id <- match(paste(id, cell), unique(paste(id, cell)))
    }
    mean(tabulate(id)[id] > k)
  }
  set.seed(5)
  lv <- sample(1:4, 300, TRUE)
  cases <- list(
    cbind(lv, rnorm(300)),                     # ties in one column only
    cbind(lv, sample(1:3, 300, TRUE)),         # ties in both
    cbind(c(0, -0, 1e-9, -1e-9, 7.6e-9, Inf, Inf, -Inf, 2, 2)),  # cell edges, signed zero, Inf
    cbind(rep(1, 7), c(1, 1, 1, 2, 2, Inf, Inf), rep(c(5, 6), c(4, 3))),
    cbind(rnorm(50))
  )
  for (i in seq_along(cases)) for (k in c(1L, 2L, 3L)) {
    m <- cases[[i]]
    expect_identical(lumora:::tie_share(m, k), ref(m, k), info = sprintf("case %d, k = %d", i, k))
  }
  m <- cases[[4]]
  expect_identical(lumora:::tie_share(m, 1L, c(3L, 1L)), ref(m[, c(3, 1)], 1L))
})

test_that("bases, sizes, infinities, empty data and normalising are checked", {
  x <- c(0.3, 1.7, 2.2, 4.1, 5.5)
  bad_base <- "`base` must be a positive number other than 1 (2 for bits, exp(1) for nats)."
  for (b in list(0, 1, -2, Inf, NaN)) {
    expect_error(entropy(x, type = "cont", base = b), bad_base, fixed = TRUE, info = b)
    expect_error(mutual_info(cbind(x, x), 1, 2, base = b), bad_base, fixed = TRUE, info = b)
  }
  cases <- list(
    list(quote(entropy(x, type = "cont", k = 5)),
         "`k` = 5 needs more than 5 observations with values; 5 are usable."),
    list(quote(mutual_info(cbind(c(x, NA), 1:6), 1, 2, type = "cont", k = 5, na.rm = TRUE)),
         "`k` = 5 needs more than 5 observations with values; 5 are usable."),
    list(quote(entropy(c(Inf, Inf, 1, 2), type = "cont", k = 3)),
         paste0("`k` = 3 is more than the neighbours some observation has at a defined ",
                "distance (equal infinite values have none); lower `k` or replace the ",
                "infinite values.")),
    list(quote(entropy(NULL)), "`data` has no columns."),
    list(quote(entropy(data.frame())), "`data` has no columns."),
    list(quote(mutual_info(data.frame(a = numeric(0), b = numeric(0)), 1, 2)),
         "`data` has no rows.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  # A differential entropy below 0 cannot normalise: NaN and a warning.
  set.seed(2)
  small <- cbind(a = rnorm(300), b = rnorm(300)) / 1000
  small[, 2] <- small[, 1] + small[, 2]
  expect_warning(v <- mutual_info(small, "a", "b", type = "cont", normalize = TRUE),
                 "The normalised estimate is NaN", fixed = TRUE)
  expect_true(is.nan(v))
  expect_no_warning(mutual_info(small * 1e4, "a", "b", type = "cont", normalize = TRUE))
})
