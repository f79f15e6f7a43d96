# How often the non-stationarity warning of the surrogate tests fires: the
# decision rule alone (lumora:::random_walk_like(), the check that
# warn_series() runs before a test), without running the tests, so that
# many data sets are cheap.
#
# A data set is what one test sees (a target and a source: the warning
# needs both flagged) or what a causality matrix sees (8 series: the
# warning needs two of them flagged). Stationary series: AR(1) with phi
# 0.5 to 0.97 (after a burn-in of 500 steps), AR(2) with oscillation (1.6,
# -0.8), fractional noise d = 0.3 and absolute GARCH(1,1) returns; non-
# stationary: random walks and a linear trend plus AR(1) 0.5 noise. N = 150,
# 300, 500, 2000; numbers (type "cont") and 3 or 2 quantile classes (type
# "disc"). The previous rule (Dickey-Fuller t above -2.86 for both) is
# shown next to it on numbers.
#
# Run after `make install`: Rscript bench/warnings.R
# Environment: LUMORA_WARN_REPS (data sets per cell, default 200).

suppressPackageStartupMessages(library(lumora))
reps <- as.integer(Sys.getenv("LUMORA_WARN_REPS", "200"))

ar1 <- function(n, phi) {
  as.numeric(stats::filter(rnorm(n + 500), phi, method = "recursive"))[-(1:500)]
}
gen <- list(
  "AR(1) 0.5" = function(n) ar1(n, 0.5),
  "AR(1) 0.9" = function(n) ar1(n, 0.9),
  "AR(1) 0.95" = function(n) ar1(n, 0.95),
  "AR(1) 0.97" = function(n) ar1(n, 0.97),
  "AR(2) 1.6, -0.8" = function(n) {
    as.numeric(stats::filter(rnorm(n + 500), c(1.6, -0.8), method = "recursive"))[-(1:500)]
  },
  "fractional d 0.3" = function(n) {
    # MA(infinity) weights of (1 - B)^-0.3, truncated at 3000
    psi <- cumprod(c(1, (seq_len(2999) - 1 + 0.3) / seq_len(2999)))
    e <- rnorm(n + 3000)
    as.numeric(stats::filter(e, psi, sides = 1))[3000 + seq_len(n)]
  },
  "absolute GARCH(1,1)" = function(n) {
    m <- n + 500
    x <- numeric(m)
    h <- 1
    for (t in 2:m) {
      h <- 0.05 + 0.1 * x[t - 1]^2 + 0.85 * h
      x[t] <- sqrt(h) * rnorm(1)
    }
    abs(x[-(1:500)])
  },
  "random walk" = function(n) cumsum(rnorm(n)),
  "trend + AR(1) 0.5" = function(n) seq_len(n) * 4 / n + ar1(n, 0.5)
)

quantile_classes <- function(x, k) discretize(x, k, "quantile")

# the previous rule: a unit root not rejected at 5 % (Dickey-Fuller t with
# intercept above -2.86)
dickey_fuller <- function(x) {
  n <- length(x)
  dx <- diff(x)
  xl <- x[-n] - mean(x[-n])
  b <- sum(xl * dx) / sum(xl^2)
  res <- dx - mean(dx) - b * xl
  b / sqrt(sum(res^2) / (length(dx) - 2) / sum(xl^2))
}

warned <- function(cols, classes) sum(lumora:::random_walk_like(cols, classes)$flagged) >= 2L

rows <- list()
set.seed(20261218)
for (name in names(gen)) {
  for (n in c(150, 300, 500, 2000)) {
    hits <- c(num = 0, old = 0, cl3 = 0, cl2 = 0, mat = 0, mat3 = 0)
    for (r in seq_len(reps)) {
      pair <- list(a = gen[[name]](n), b = gen[[name]](n))
      hits["num"] <- hits["num"] + warned(pair, FALSE)
      hits["old"] <- hits["old"] + all(vapply(pair, dickey_fuller, 0) > -2.86)
      hits["cl3"] <- hits["cl3"] + warned(lapply(pair, quantile_classes, 3), TRUE)
      hits["cl2"] <- hits["cl2"] + warned(lapply(pair, quantile_classes, 2), TRUE)
      eight <- c(pair, lapply(1:6, function(i) gen[[name]](n)))
      hits["mat"] <- hits["mat"] + warned(eight, FALSE)
      hits["mat3"] <- hits["mat3"] + warned(lapply(eight, quantile_classes, 3), TRUE)
    }
    rows[[length(rows) + 1L]] <- data.frame(series = name, N = n, t(hits / reps),
                                            check.names = FALSE)
  }
}
res <- do.call(rbind, rows)
names(res) <- c("series", "N", "pair, numbers", "pair, numbers (previous rule)",
                "pair, 3 classes", "pair, 2 classes", "8 series, numbers", "8 series, 3 classes")
cat(sprintf("Share of data sets that warn (%d per cell; %s)\n", reps, format(Sys.Date())))
print(res, row.names = FALSE, digits = 3)
