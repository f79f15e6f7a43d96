# The Theiler window of the nearest-neighbour estimators: what it does to
# the estimates on autocorrelated series, and what it costs.
#
# 1. Effect. Two independent AR(1) series x and y (x_t = phi x_{t-1} + e_t,
#    phi 0.9 and 0.97, N = 500, 100 data sets each), so the true mutual
#    information and transfer entropy are 0 and every estimate above 0 is
#    bias. mutual_info(type = "cont") and transfer_entropy(type = "cont")
#    (k = 3, lag 1) with theiler = 0 against a window chosen from the data:
#    three times the decorrelation time -1 / log(r1), r1 the lag-1
#    autocorrelation estimated from each data set (the larger of the two
#    series), and, for comparison, the first lag where the autocorrelation
#    falls below 1/e. Reported: mean and standard deviation of the
#    estimates, and the mean on iid series of the same length (the
#    estimator's own spread at no autocorrelation).
# 2. Cost. CPU time of mutual_info, cond_mutual_info (1-D condition) and
#    transfer_entropy (lags 1) on an AR(1) pair with phi 0.97 (where the
#    rows near in time are also the nearest in value: the window skips the
#    most there), N = 2 000, 20 000, 200 000, theiler 0, 10 and 100,
#    interleaved repetitions, medians, one thread; "ratio" is time with the
#    window / time without, "growth" the exponent b of time ~ N^b between
#    consecutive sizes.
#
# Run from the package root after `make install`: Rscript bench/theiler.R.
# `Rscript bench/theiler.R base` times only theiler = 0, without passing
# the argument, so that the same timings can be taken on a build without
# the window (set R_LIBS to its library) for a before/after comparison.
suppressPackageStartupMessages(library(lumora))
options(lumora.threads = 1L, warn = 1)
base_only <- identical(commandArgs(TRUE), "base")

ar1 <- function(n, phi) {
  as.numeric(stats::filter(rnorm(n), phi, method = "recursive", init = rnorm(1) / sqrt(1 - phi^2)))
}

# CPU seconds of one call; short calls are repeated within a timing.
cpu <- function(f) {
  t <- system.time(f())
  reps <- 1L
  while (t[["user.self"]] + t[["sys.self"]] < 0.2) {
    reps <- reps * 4L
    t <- system.time(for (i in seq_len(reps)) f())
  }
  (t[["user.self"]] + t[["sys.self"]]) / reps
}

if (!base_only) {
  cat("## Effect on two independent AR(1) series, N = 500, k = 3\n\n")
  decorrelation <- function(v) {
    r1 <- stats::acf(v, lag.max = 1, plot = FALSE)$acf[2]
    -1 / log(r1)
  }
  below_1e <- function(v) {
    a <- stats::acf(v, lag.max = 200, plot = FALSE)$acf[-1]
    which(a < exp(-1))[1]
  }
  sets <- 100L
  n <- 500L
  rows <- list()
  for (phi in c(0, 0.9, 0.97)) {
    set.seed(100 + round(phi * 100))
    est <- matrix(NA_real_, sets, 6,
                  dimnames = list(NULL, c("mi0", "miw", "te0", "tew", "w", "w_acf")))
    for (s in seq_len(sets)) {
      x <- if (phi > 0) ar1(n, phi) else rnorm(n)
      y <- if (phi > 0) ar1(n, phi) else rnorm(n)
      d <- cbind(x = x, y = y)
      w <- if (phi > 0) ceiling(3 * max(decorrelation(x), decorrelation(y))) else 0L
      est[s, ] <- c(mutual_info(d, "y", "x", type = "cont"),
                    mutual_info(d, "y", "x", type = "cont", theiler = w),
                    transfer_entropy(d, "y", "x", type = "cont"),
                    transfer_entropy(d, "y", "x", type = "cont", theiler = w),
                    w, if (phi > 0) max(below_1e(x), below_1e(y)) else 0)
    }
    m <- colMeans(est)
    sdv <- apply(est, 2, stats::sd)
    rows[[length(rows) + 1L]] <- data.frame(
      phi = phi, window = sprintf("%.0f (%.0f-%.0f)", m[["w"]], min(est[, "w"]), max(est[, "w"])),
      acf_1e = sprintf("%.0f", m[["w_acf"]]),
      MI_w0 = sprintf("%.4f (%.4f)", m[["mi0"]], sdv[["mi0"]]),
      MI_window = sprintf("%.4f (%.4f)", m[["miw"]], sdv[["miw"]]),
      TE_w0 = sprintf("%.4f (%.4f)", m[["te0"]], sdv[["te0"]]),
      TE_window = sprintf("%.4f (%.4f)", m[["tew"]], sdv[["tew"]]))
  }
  print(do.call(rbind, rows), row.names = FALSE)
  cat("\nmean (sd) over", sets, "data sets, nats; window: mean (range) of 3 x the",
      "decorrelation time; acf_1e: mean first lag with autocorrelation below 1/e\n\n")
}

cat("## Cost on an AR(1) pair, phi = 0.97, k = 3, one thread\n\n")
sizes <- c(2000L, 20000L, 200000L)
windows <- if (base_only) 0L else c(0L, 10L, 100L)
measures <- list(
  MI = function(d, w) {
    if (w == 0L) mutual_info(d, "y", "x", type = "cont")
    else mutual_info(d, "y", "x", type = "cont", theiler = w)
  },
  CMI = function(d, w) {
    if (w == 0L) cond_mutual_info(d, "y", "x", "z", type = "cont")
    else cond_mutual_info(d, "y", "x", "z", type = "cont", theiler = w)
  },
  TE = function(d, w) {
    if (w == 0L) transfer_entropy(d, "y", "x", type = "cont")
    else transfer_entropy(d, "y", "x", type = "cont", theiler = w)
  })
reps <- 5L
out <- list()
for (n in sizes) {
  set.seed(n)
  d <- cbind(x = ar1(n, 0.97), y = ar1(n, 0.97), z = ar1(n, 0.97))
  for (mname in names(measures)) {
    times <- matrix(NA_real_, reps, length(windows))
    for (r in seq_len(reps)) {
      for (j in seq_along(windows)) times[r, j] <- cpu(function() measures[[mname]](d, windows[j]))
    }
    med <- apply(times, 2, stats::median)
    out[[length(out) + 1L]] <- data.frame(measure = mname, N = n, window = windows, sec = med,
                                          ratio = med / med[1])
  }
}
tab <- do.call(rbind, out)
tab <- tab[order(tab$measure, tab$window, tab$N), ]
tab$growth <- NA_real_
for (i in seq_len(nrow(tab))[-1]) {
  if (tab$measure[i] == tab$measure[i - 1] && tab$window[i] == tab$window[i - 1]) {
    tab$growth[i] <- log(tab$sec[i] / tab$sec[i - 1]) / log(tab$N[i] / tab$N[i - 1])
  }
}
tab$sec <- signif(tab$sec, 3)
tab$ratio <- round(tab$ratio, 2)
tab$growth <- round(tab$growth, 2)
print(tab, row.names = FALSE)
