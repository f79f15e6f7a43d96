# Calibration of the surrogate tests with type = "mixed" (slow; not part of
# `make test`).
#
# 1. Size: the share of data sets (N = 500) in which each test rejects at
#    0.05 when the null hypothesis holds, on iid rows and on AR(1) series
#    with phi 0.9 (a class series is an AR(1) series cut at its terciles):
#    mi_test() of a class and a number; cmi_test() given a class condition
#    (x and y share only the class); cmi_test() given a numeric condition
#    where x is a class cut from z + u and y = z + v; te_test() from a
#    class series to an independent numeric series. Each with the
#    function's default scheme for its data (permutation or circular
#    shifts for MI, shifts for TE, the local scheme for CMI). Next to the
#    numeric condition, the plug-in test on 3 and 5 quantile classes of
#    every number and the continuous test on the class codes as numbers.
# 2. Power (iid, N = 500): a class-dependent shift in a number (y = b * g +
#    e, g in 1:3), and a number acting on a class's probabilities
#    (P(g = 3) rising with x); mi_test() mixed against the plug-in test on
#    3 and 5 quantile classes of the number and the continuous test on the
#    class codes, all with random permutations; the mixed test also with
#    k = 25 and 125 (its default is 60 at N = 500).
#
# Run after `make install`, e.g.
#   LUMORA_CALIB_REPS=200 Rscript bench/mixed_calibration.R
# Environment: LUMORA_CALIB_REPS (data sets per size scenario, default
# 200), LUMORA_CALIB_POWER_REPS (default 100), LUMORA_CALIB_NSURR
# (surrogates, default 99).

suppressPackageStartupMessages(library(lumora))
options(lumora.threads = 1L, lumora.progress = FALSE)

env <- function(name, default) Sys.getenv(name, default)
reps <- as.integer(env("LUMORA_CALIB_REPS", "200"))
power_reps <- as.integer(env("LUMORA_CALIB_POWER_REPS", "100"))
nsurr <- as.integer(env("LUMORA_CALIB_NSURR", "99"))
n <- 500L

ar1 <- function(n, phi, burn = 200) {
  as.numeric(stats::filter(rnorm(n + burn), phi, method = "recursive"))[-seq_len(burn)]
}
kinds <- list("iid" = function(n) rnorm(n), "AR(1) phi 0.9" = function(n) ar1(n, 0.9))
cut3 <- function(x) factor(findInterval(x, stats::quantile(x, c(1, 2) / 3)) + 1L)
qclass <- function(x, m) discretize(x, n = m, method = "quantile")
pval <- function(expr) tryCatch(suppressWarnings(expr)$p.value, error = function(e) NA_real_)

size_scenarios <- list(
  "MI class, number" = function(gen) {
    d <- data.frame(g = cut3(gen(n)), y = gen(n))
    c(mixed = pval(mi_test(d, "y", "g", type = "mixed", nsurr = nsurr)))
  },
  "CMI given a class" = function(gen) {
    g <- cut3(gen(n))
    d <- data.frame(g = g, x = as.numeric(g) + gen(n), y = as.numeric(g) + gen(n))
    c(mixed = pval(cmi_test(d, "y", "x", "g", type = "mixed", nsurr = nsurr)))
  },
  "CMI given a number" = function(gen) {
    z <- gen(n)
    d <- data.frame(z = z, x = cut3(z + gen(n)), y = z + gen(n))
    codes <- transform(d, x = as.numeric(x))
    classes <- function(m) data.frame(z = qclass(d$z, m), x = as.integer(d$x),
                                      y = qclass(d$y, m))
    c(mixed = pval(cmi_test(d, "y", "x", "z", type = "mixed", nsurr = nsurr)),
      "disc 3" = pval(cmi_test(classes(3), "y", "x", "z", type = "disc", nsurr = nsurr)),
      "disc 5" = pval(cmi_test(classes(5), "y", "x", "z", type = "disc", nsurr = nsurr)),
      "cont codes" = pval(cmi_test(codes, "y", "x", "z", type = "cont", nsurr = nsurr)))
  },
  "TE class -> number" = function(gen) {
    d <- data.frame(g = cut3(gen(n)), y = gen(n))
    c(mixed = pval(te_test(d, "y", "g", type = "mixed", nsurr = nsurr)))
  }
)

cat(sprintf("Size at 0.05: %d data sets of %d rows, %d surrogates\n", reps, n, nsurr))
set.seed(20261218)
size <- NULL
for (sc in names(size_scenarios)) {
  for (kind in names(kinds)) {
    t0 <- proc.time()[["elapsed"]]
    p <- replicate(reps, size_scenarios[[sc]](kinds[[kind]]))
    if (is.null(dim(p))) p <- matrix(p, nrow = 1, dimnames = list("mixed", NULL))
    for (test in rownames(p)) {
      size <- rbind(size, data.frame(scenario = sc, data = kind, test = test,
                                     size = mean(p[test, ] <= 0.05, na.rm = TRUE),
                                     failed = sum(is.na(p[test, ]))))
    }
    cat(sprintf("  %s, %s: %.0f s\n", sc, kind, proc.time()[["elapsed"]] - t0))
  }
}
print(size, row.names = FALSE)

power_scenarios <- list(
  "class shift b = 0.25" = function() {
    g <- sample(1:3, n, TRUE)
    list(g = g, y = 0.25 * g + rnorm(n))
  },
  "number on class odds b = 0.5" = function() {
    x <- rnorm(n)
    p3 <- stats::plogis(-1 + 0.5 * x)
    g <- ifelse(stats::runif(n) < p3, 3L, sample(1:2, n, TRUE))
    list(g = g, y = x)
  }
)
cat(sprintf("\nPower at 0.05: %d data sets of %d rows, %d surrogates, permutations\n",
            power_reps, n, nsurr))
power <- NULL
for (sc in names(power_scenarios)) {
  p <- replicate(power_reps, {
    v <- power_scenarios[[sc]]()
    d <- data.frame(g = factor(v$g), y = v$y)
    num <- data.frame(g = as.numeric(v$g), y = v$y)
    cls <- function(m) data.frame(g = v$g, y = qclass(v$y, m))
    c(mixed = pval(mi_test(d, "y", "g", type = "mixed", nsurr = nsurr, surrogate = "perm")),
      "mixed k = 25" = pval(mi_test(d, "y", "g", type = "mixed", nsurr = nsurr, k = 25,
                                    surrogate = "perm")),
      "mixed k = 125" = pval(mi_test(d, "y", "g", type = "mixed", nsurr = nsurr, k = 125,
                                     surrogate = "perm")),
      "disc 3" = pval(mi_test(cls(3), "y", "g", type = "disc", nsurr = nsurr,
                              surrogate = "perm")),
      "disc 5" = pval(mi_test(cls(5), "y", "g", type = "disc", nsurr = nsurr,
                              surrogate = "perm")),
      "cont codes" = pval(mi_test(num, "y", "g", type = "cont", nsurr = nsurr,
                                  surrogate = "perm")))
  })
  power <- rbind(power, data.frame(scenario = sc, test = rownames(p),
                                   power = rowMeans(p <= 0.05, na.rm = TRUE)))
}
print(power, row.names = FALSE)
