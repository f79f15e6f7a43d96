# Bias-corrected entropy estimators of the plug-in measures.

test_that("each estimator gives its hand-computed entropy", {
  # counts (3, 1), N = 4, m = 2: emp = -(3/4 log 3/4 + 1/4 log 1/4);
  # mm adds (m - 1) / (2N) = 1/8; sg = psi(5) - 3/4 psi(4) - 1/4 psi(2)
  # = H_4 - 3/4 H_3 - 1/4 H_1 = 25/12 - 11/8 - 1/4 = 11/24; shrink:
  # lambda = 2 (16 - 10) / (3 (20 - 16)) = 1, the uniform log 2.
  emp31 <- -(0.75 * log(0.75) + 0.25 * log(0.25))
  # counts (4, 1): lambda = 2 (25 - 17) / (4 (34 - 25)) = 4/9, pseudo-count
  # lambda N / (m (1 - lambda)) = 2, posterior mean with A = 9:
  # 6/9 (1/7 + 1/8 + 1/9) + 3/9 (1/4 + ... + 1/9) = 491/840.
  cases <- list(
    list(x = c(1, 1, 1, 2), est = "emp", base = exp(1), want = emp31),
    list(x = c(1, 1, 1, 2), est = "mm", base = exp(1), want = emp31 + 1 / 8),
    list(x = c(1, 1, 1, 2), est = "sg", base = exp(1), want = 11 / 24),
    list(x = c(1, 1, 1, 2), est = "sg", base = 2, want = 11 / 24 / log(2)),
    list(x = c(1, 1, 1, 2), est = "shrink", base = exp(1), want = log(2)),
    list(x = c(2, 2, 2, 2, 7), est = "shrink", base = exp(1), want = 491 / 840),
    list(x = c("b", "a", "b", "a"), est = "shrink", base = 2, want = 1),   # equal counts
    list(x = c(5, 5, 5), est = "shrink", base = 2, want = 0),              # one state
    list(x = c(5, 5, 5), est = "sg", base = 2, want = 0),
    list(x = c(5, 5, 5), est = "mm", base = 2, want = 0)
  )
  for (cs in cases) {
    expect_equal(entropy(cs$x, base = cs$base, estimator = cs$est), cs$want, tolerance = 1e-14,
                 info = deparse(cs), ignore_attr = TRUE)
  }
  # Independent pairs: mm gives H(x) = H(y) = log 2 + 1/8 and
  # H(x, y) = log 4 + 3/8, so I = -1/8, returned as 0; the conditional form
  # (z constant, H(z) = 0) keeps its -1/8.
  d <- data.frame(x = c(1, 1, 2, 2), y = c(1, 2, 1, 2), z = 1)
  expect_identical(mutual_info(d, "y", "x", estimator = "mm"), 0, ignore_attr = TRUE)
  expect_equal(cond_mutual_info(d, "y", "x", "z", estimator = "mm"), -1 / 8, ignore_attr = TRUE)
  # Missing values: left out with na.rm, a state of their own without.
  expect_equal(entropy(c(1, 1, 1, 2, NA), na.rm = TRUE, estimator = "mm"), emp31 + 1 / 8, ignore_attr = TRUE)
  expect_equal(entropy(c(1, 1, NA, NA), estimator = "mm"), log(2) + 1 / 8, ignore_attr = TRUE)
})

test_that("every measure combines the estimated entropies", {
  set.seed(11)
  n <- 60
  d <- data.frame(x = sample(1:3, n, TRUE), z = sample(c("p", "q"), n, TRUE))
  d$y <- (d$x + sample(0:1, n, TRUE)) %% 3
  h <- function(cols) joint_entropy(d, cols, estimator = "sg")
  expect_equal(cond_entropy(d, "y", "x", estimator = "sg"), h(c("x", "y")) - h("x"), ignore_attr = TRUE)
  expect_equal(mutual_info(d, "y", "x", estimator = "sg"),
               h("y") + h("x") - h(c("x", "y")), ignore_attr = TRUE)
  expect_equal(cond_mutual_info(d, "y", "x", "z", estimator = "sg"),
               h(c("y", "z")) + h(c("x", "z")) - h("z") - h(c("x", "y", "z")), ignore_attr = TRUE)
  # Transfer entropy is the conditional mutual information of the lagged
  # columns: y now, x one step back, y one step back.
  lagged <- data.frame(now = d$y[-1], src = d$x[-n], past = d$y[-n])
  expect_equal(transfer_entropy(d, "y", "x", estimator = "mm"),
               cond_mutual_info(lagged, "now", "src", "past", estimator = "mm"), ignore_attr = TRUE)
  expect_identical(cond_mutual_info(d, "y", "x", "z", estimator = "shrink", threads = 2),
                   cond_mutual_info(d, "y", "x", "z", estimator = "shrink", threads = 1))
  # "emp" through the estimator routine is the plug-in routine to the bit.
  m <- as.matrix(data.frame(x = d$x, y = d$y, z = as.integer(factor(d$z))))
  est <- function(measure, ...) lumora:::RcppDiscEstimate(m, measure, ..., 2, FALSE, TRUE, FALSE,
                                                          "emp")
  expect_identical(est("je", 1:2, integer(), integer(), 1L, 1L), lumora:::RcppDiscJE(m, 1:2, 2,
                                                                                    FALSE))
  expect_identical(est("ce", 2L, integer(), 1L, 1L, 1L), lumora:::RcppDiscCE(m, 2L, 1L, 2, FALSE))
  expect_identical(est("mi", 2L, 1L, integer(), 1L, 1L),
                   lumora:::RcppDiscMI(m, 2L, 1L, 2, FALSE, TRUE))
  expect_identical(est("cmi", 2L, 1L, 3L, 1L, 1L),
                   lumora:::RcppDiscCMI(m, 2L, 1L, 3L, 2, FALSE, TRUE))
  expect_identical(est("te", 2L, 1L, integer(), 2L, 3L),
                   lumora:::RcppDiscTE(m, 2L, 1L, 2L, 3L, 2, FALSE, TRUE, FALSE))
})

test_that("the estimators give infotheo's values", {
  skip_if_not_installed("infotheo")
  set.seed(5)
  n <- 200
  x <- sample(1:4, n, TRUE, prob = c(0.5, 0.3, 0.15, 0.05))
  y <- (x + sample(0:2, n, TRUE)) %% 4
  z <- sample(1:3, n, TRUE)
  d <- data.frame(x, y, z)
  xm <- x
  ym <- y
  xm[c(4, 50)] <- NA
  ym[c(50, 51, 90)] <- NA
  # Small independent samples, where corrected mutual informations fall
  # below 0.
  for (r in 1:5) {
    u <- sample(1:3, 30, TRUE)
    v <- sample(1:3, 30, TRUE)
    w <- sample(1:2, 30, TRUE)
    for (est in c("mm", "shrink", "sg")) {
      expect_equal(mutual_info(u, v, estimator = est),
                   infotheo::mutinformation(u, v, method = est), tolerance = 1e-12, ignore_attr = TRUE)
      expect_equal(cond_mutual_info(u, v, w, estimator = est),
                   infotheo::condinformation(u, v, w, method = est), tolerance = 1e-12, ignore_attr = TRUE)
    }
  }
  for (est in c("emp", "mm", "shrink", "sg")) {
    for (base in c(exp(1), 2)) {
      conv <- function(v) v / log(base)
      info <- paste(est, base)
      expect_equal(entropy(x, base = base, estimator = est),
                   conv(infotheo::entropy(x, method = est)), tolerance = 1e-12, info = info, ignore_attr = TRUE)
      expect_equal(joint_entropy(d, c("x", "z"), base = base, estimator = est),
                   conv(infotheo::entropy(d[c("x", "z")], method = est)), tolerance = 1e-12,
                   info = info, ignore_attr = TRUE)
      expect_equal(cond_entropy(d, "y", "x", base = base, estimator = est),
                   conv(infotheo::condentropy(y, x, method = est)), tolerance = 1e-12,
                   info = info, ignore_attr = TRUE)
      expect_equal(mutual_info(x, y, base = base, estimator = est),
                   conv(infotheo::mutinformation(x, y, method = est)), tolerance = 1e-12,
                   info = info, ignore_attr = TRUE)
      expect_equal(cond_mutual_info(x, y, z, base = base, estimator = est),
                   conv(infotheo::condinformation(x, y, z, method = est)), tolerance = 1e-12,
                   info = info, ignore_attr = TRUE)
      expect_equal(transfer_entropy(from = x, to = y, base = base, estimator = est),
                   conv(infotheo::condinformation(y[-1], x[-n], y[-n], method = est)),
                   tolerance = 1e-12, info = info, ignore_attr = TRUE)
      # infotheo leaves out the incomplete observations of each entropy.
      expect_equal(mutual_info(xm, ym, base = base, na.rm = TRUE, estimator = est),
                   conv(infotheo::mutinformation(xm, ym, method = est)), tolerance = 1e-12,
                   info = info, ignore_attr = TRUE)
    }
  }
})

test_that("estimator is checked and belongs to the plug-in measures", {
  expect_error(entropy(1:4, estimator = "jk"), "'arg' should be one of", fixed = TRUE)
  expect_error(entropy(1:4, estimator = NA_character_),
               "`estimator` must be one of \"emp\", \"mm\", \"shrink\" or \"sg\".", fixed = TRUE)
  expect_error(mutual_info(rnorm(20), rnorm(20), type = "cont", estimator = "mm"),
               "`estimator` applies to type = \"disc\" only.", fixed = TRUE)
  expect_error(lumora:::RcppDiscEstimate(matrix(1:4), "je", 1L, integer(), integer(), 1L, 1L,
                                         2, FALSE, FALSE, FALSE, "jk"),
               "Unknown estimator: jk", fixed = TRUE)
})
