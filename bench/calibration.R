# Calibration of the surrogate tests (slow; not part of `make test`).
#
# 1. Size: under the null hypothesis the p-values of mi_test(), cmi_test()
#    and te_test() should be close to uniform. For each scenario, `reps`
#    independent data sets of `n` observations are tested with `nsurr`
#    surrogates each; the table gives the share of p-values at or below 0.05
#    and 0.10, the mean p-value (0.5 for a uniform null; p-values from
#    nsurr + 1 levels have mean (nsurr + 2) / (2 (nsurr + 1))), and the
#    Kolmogorov-Smirnov statistic and p-value against the uniform law.
#    The conditional and transfer-entropy scenarios are built so that a
#    naive test would fail: x and y are dependent through z, and the
#    series are autocorrelated.
# 2. Power: coupled logistic maps (x drives y with strength eps) and the
#    daily log returns of EuStockMarkets.
#
# Run with `Rscript bench/calibration.R` after `make install`; about ten
# minutes on two busy cores. Set LUMORA_CALIB_REPS for fewer replications.

suppressPackageStartupMessages(library(lumora))

reps <- as.integer(Sys.getenv("LUMORA_CALIB_REPS", "300"))
nsurr <- 99L
n <- 200L
threads <- 2L

# Independent autocorrelated series: AR(1) with coefficient 0.6, and a
# three-state Markov chain that keeps its state with probability 0.7.
ar1 <- function(n, phi = 0.6) as.numeric(stats::filter(rnorm(n), phi, method = "recursive"))
chain <- function(n) {
  s <- integer(n)
  s[1] <- sample(1:3, 1)
  for (t in 2:n) s[t] <- if (runif(1) < 0.7) s[t - 1] else sample(1:3, 1)
  s
}

scenarios <- list(
  "mi, disc (permutation)" = function(i) {
    d <- data.frame(x = sample(1:3, n, TRUE), y = sample(1:3, n, TRUE))
    mi_test(d, "y", "x", nsurr = nsurr, seed = i, threads = threads)$p.value
  },
  "mi, cont (permutation)" = function(i) {
    d <- cbind(x = rnorm(n), y = rnorm(n))
    mi_test(d, "y", "x", type = "cont", nsurr = nsurr, seed = i, threads = threads)$p.value
  },
  "cmi, disc (strata), x and y linked through z" = function(i) {
    z <- sample(1:3, n, TRUE)
    d <- data.frame(x = (z + sample(0:1, n, TRUE)) %% 3, y = (z + sample(0:1, n, TRUE)) %% 3,
                    z = z)
    cmi_test(d, "y", "x", "z", nsurr = nsurr, seed = i, threads = threads)$p.value
  },
  "cmi, cont (local), x and y linked through z" = function(i) {
    z <- rnorm(n)
    d <- cbind(x = z + 0.5 * rnorm(n), y = z + 0.5 * rnorm(n), z = z)
    cmi_test(d, "y", "x", "z", type = "cont", nsurr = nsurr, seed = i,
             threads = threads)$p.value
  },
  "te, disc (shift), Markov chains" = function(i) {
    d <- data.frame(x = chain(n), y = chain(n))
    te_test(d, "y", "x", nsurr = nsurr, seed = i, threads = threads)$p.value
  },
  "te, disc (block), Markov chains" = function(i) {
    d <- data.frame(x = chain(n), y = chain(n))
    te_test(d, "y", "x", surrogate = "block", nsurr = nsurr, seed = i,
            threads = threads)$p.value
  },
  "te, cont (shift), AR(1)" = function(i) {
    d <- cbind(x = ar1(n), y = ar1(n))
    te_test(d, "y", "x", type = "cont", nsurr = nsurr, seed = i, threads = threads)$p.value
  },
  "te, cont (block), AR(1)" = function(i) {
    d <- cbind(x = ar1(n), y = ar1(n))
    te_test(d, "y", "x", type = "cont", surrogate = "block", nsurr = nsurr, seed = i,
            threads = threads)$p.value
  }
)

cat(sprintf("Size under the null: %d data sets of n = %d, %d surrogates each\n\n", reps, n,
            nsurr))
size <- do.call(rbind, lapply(names(scenarios), function(name) {
  set.seed(2026)
  t0 <- proc.time()[["elapsed"]]
  p <- vapply(seq_len(reps), scenarios[[name]], numeric(1))
  ks <- suppressWarnings(stats::ks.test(p, "punif"))
  data.frame(scenario = name, `p<=0.05` = mean(p <= 0.05), `p<=0.10` = mean(p <= 0.10),
             mean_p = mean(p), KS_D = unname(ks$statistic), KS_p = ks$p.value,
             seconds = proc.time()[["elapsed"]] - t0, check.names = FALSE)
}))
print(size, digits = 3, row.names = FALSE)

# ---- Power -------------------------------------------------------------
# Logistic maps, r = 4: x is autonomous, y is driven by x with strength eps.
logistic_pair <- function(n, eps, burn = 500) {
  f <- function(u) 4 * u * (1 - u)
  x <- y <- numeric(n + burn)
  x[1] <- 0.4
  y[1] <- 0.7
  for (t in 2:(n + burn)) {
    x[t] <- f(x[t - 1])
    y[t] <- (1 - eps) * f(y[t - 1]) + eps * f(x[t - 1])
  }
  cbind(x = x[-seq_len(burn)], y = y[-seq_len(burn)])
}

cat("\nCoupled logistic maps (x drives y), 199 surrogates, shifts\n\n")
power <- do.call(rbind, lapply(c(0, 0.05, 0.1, 0.2), function(eps) {
  set.seed(1)
  d <- logistic_pair(1000, eps)
  cls <- data.frame(x = discretize(d[, "x"], 4, "equal"), y = discretize(d[, "y"], 4, "equal"))
  data.frame(
    eps = eps,
    cont_x_to_y = te_test(d, "y", "x", type = "cont", nsurr = 199, seed = 1,
                          threads = threads)$p.value,
    cont_y_to_x = te_test(d, "x", "y", type = "cont", nsurr = 199, seed = 1,
                          threads = threads)$p.value,
    disc_x_to_y = te_test(cls, "y", "x", nsurr = 199, seed = 1, threads = threads)$p.value,
    disc_y_to_x = te_test(cls, "x", "y", nsurr = 199, seed = 1, threads = threads)$p.value)
}))
print(power, digits = 3, row.names = FALSE)

cat("\nEuStockMarkets daily log returns, continuous TE (k = 3, lag 1), 199 surrogates\n\n")
ret <- apply(log(EuStockMarkets), 2, diff)
cm <- causality_matrix(ret, "te", type = "cont", nsurr = 199, seed = 1, threads = threads)
print(cm)
cat("\nthe same on returns in 3 quantile classes (plug-in TE, bits)\n\n")
cls <- apply(ret, 2, discretize, n = 3, method = "quantile")
print(causality_matrix(cls, "te", nsurr = 199, seed = 1, base = 2, threads = threads))
