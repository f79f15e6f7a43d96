# Calibration of the surrogate tests (slow; not part of `make test`).
#
# 1. Size: the share of data sets in which the default of each test rejects
#    at 0.05 when the null hypothesis holds, on the data the package is for:
#    iid pairs; independent AR(1) series (phi 0.9 and 0.97); independent
#    random walks (increments, and levels, which are non-stationary);
#    independent Gaussian random fields on a 30 x 30 grid (correlation range
#    of a few cells); independent simultaneous autoregressive fields on the
#    506 Boston tracts of spData (rho 0.8). Both types: "cont" on the
#    values, "disc" on 3 quantile classes. Series tests: mi_test(),
#    cmi_test() (x and y share only z) and te_test(); field tests:
#    mi_test() with `nrow` or `nb`. The exchangeable-rows scheme "perm" is
#    run next to the default where it shows the difference.
# 2. Power: linear VAR(1) with coupling 0.1, 0.2, 0.3 at N = 500 and 1000,
#    and coupled logistic maps, both types; a Granger F test on the VAR.
# 3. Coarse classes: discrete transfer entropy x -> y where only y drives
#    x, for several class counts and target histories, against the
#    continuous test.
#
# Run after `make install`, e.g.
#   LUMORA_CALIB_REPS=250 LUMORA_CALIB_PARTS=size Rscript bench/calibration.R
# Environment: LUMORA_CALIB_REPS (data sets per scenario, default 250),
# LUMORA_CALIB_POWER_REPS (default 100), LUMORA_CALIB_NSURR (surrogates,
# default 99), LUMORA_CALIB_PARTS (any of size, power, coarse; default
# all), LUMORA_CALIB_ONLY (a regular expression: only scenarios whose name
# matches), LUMORA_CALIB_TYPES ("disc,cont"), LUMORA_CALIB_PERM (1 to run
# "perm" next to the default, 0 not to).

suppressPackageStartupMessages(library(lumora))

env <- function(name, default) Sys.getenv(name, default)
reps <- as.integer(env("LUMORA_CALIB_REPS", "250"))
power_reps <- as.integer(env("LUMORA_CALIB_POWER_REPS", "100"))
nsurr <- as.integer(env("LUMORA_CALIB_NSURR", "99"))
parts <- strsplit(env("LUMORA_CALIB_PARTS", "size,power,coarse"), ",")[[1]]
only <- env("LUMORA_CALIB_ONLY", "")
types <- strsplit(env("LUMORA_CALIB_TYPES", "disc,cont"), ",")[[1]]
with_perm <- env("LUMORA_CALIB_PERM", "1") == "1"  # also run surrogate = "perm"
perm_p <- function(expr) if (with_perm) pval(expr) else NA_real_
n <- 500L
options(lumora.threads = 1L)

# ---- Data ----------------------------------------------------------------
ar1 <- function(n, phi, burn = 200) {
  as.numeric(stats::filter(rnorm(n + burn), phi, method = "recursive"))[-seq_len(burn)]
}
series <- list(
  "iid" = function(n) rnorm(n),
  "AR(1) phi 0.9" = function(n) ar1(n, 0.9),
  "AR(1) phi 0.97" = function(n) ar1(n, 0.97),
  "random-walk increments" = function(n) diff(cumsum(rnorm(n + 1))),
  "random-walk levels" = function(n) cumsum(rnorm(n))
)
classes <- function(v, k = 3) discretize(v, k, "quantile")

# Gaussian random field on a grid, row by row: white noise smoothed by a
# Gaussian kernel (sd 2 cells) on a larger grid, then cropped.
grid_side <- 30L
grf <- function(side = grid_side, sd = 2, pad = 8L) {
  m <- side + 2L * pad
  z <- matrix(rnorm(m * m), m, m)
  w <- dnorm(-pad:pad, sd = sd)
  w <- w / sqrt(sum(w^2))
  sm <- function(v) as.numeric(stats::filter(v, w, sides = 2, circular = TRUE))
  z <- t(apply(apply(z, 2, sm), 1, sm))
  as.vector(t(z[pad + seq_len(side), pad + seq_len(side)]))
}

# SAR fields on the Boston tracts: x = (I - rho W)^-1 e, W row-standardised.
boston <- NULL
if (requireNamespace("spData", quietly = TRUE)) {
  nb <- spData::boston.soi
  nu <- length(nb)
  W <- matrix(0, nu, nu)
  for (i in seq_len(nu)) if (length(nb[[i]]) && nb[[i]][1] > 0) W[i, nb[[i]]] <- 1 / length(nb[[i]])
  boston <- list(nb = nb, A = solve(diag(nu) - 0.8 * W))
}
sar <- function() as.numeric(boston$A %*% rnorm(nrow(boston$A)))

pval <- function(expr) {
  tryCatch(suppressWarnings(expr)$p.value, error = function(e) NA_real_)
}

# ---- 1. Size -------------------------------------------------------------
# Each case returns the p-values of the default scheme and of "perm" (NA
# where "perm" is not run) on one data set.
series_cases <- function(gen, type) {
  force(gen)
  force(type)
  prep <- if (type == "disc") classes else identity
  list(
    mi = function(i) {
      d <- cbind(x = prep(gen(n)), y = prep(gen(n)))
      c(pval(mi_test(d, "y", "x", type = type, nsurr = nsurr, seed = i)),
        perm_p(mi_test(d, "y", "x", type = type, nsurr = nsurr, seed = i, surrogate = "perm")))
    },
    cmi = function(i) {
      if (type == "disc") {
        # classes that share only z: x = z + u, y = z + v (mod 3), u, v binary
        z <- classes(gen(n))
        d <- cbind(x = (z + classes(gen(n), 2)) %% 3, y = (z + classes(gen(n), 2)) %% 3, z = z)
      } else {
        z <- gen(n)
        d <- cbind(x = z + gen(n), y = z + gen(n), z = z)
      }
      c(pval(cmi_test(d, "y", "x", "z", type = type, nsurr = nsurr, seed = i)), NA_real_)
    },
    te = function(i) {
      d <- cbind(x = prep(gen(n)), y = prep(gen(n)))
      c(pval(te_test(d, "y", "x", type = type, nsurr = nsurr, seed = i)),
        perm_p(te_test(d, "y", "x", type = type, nsurr = nsurr, seed = i, surrogate = "perm")))
    })
}
field_case <- function(gen, type, ...) {
  force(gen)
  force(type)
  extra <- list(...)
  prep <- if (type == "disc") classes else identity
  function(i) {
    d <- cbind(x = prep(gen()), y = prep(gen()))
    c(pval(do.call(mi_test, c(list(d, "y", "x", type = type, nsurr = nsurr, seed = i), extra))),
      perm_p(mi_test(d, "y", "x", type = type, nsurr = nsurr, seed = i, surrogate = "perm")))
  }
}
size_cases <- list()
for (sn in names(series)) {
  for (type in types) {
    cs <- series_cases(series[[sn]], type)
    for (m in names(cs)) size_cases[[sprintf("%s, %s, %s", m, type, sn)]] <- cs[[m]]
  }
}
for (type in types) {
  size_cases[[sprintf("mi, %s, Gaussian random fields 30 x 30", type)]] <-
    field_case(grf, type, nrow = grid_side)
  if (!is.null(boston)) {
    size_cases[[sprintf("mi, %s, SAR fields on Boston tracts", type)]] <-
      field_case(sar, type, nb = boston$nb)
  }
}

if ("size" %in% parts) {
  keep <- if (nzchar(only)) grepl(only, names(size_cases)) else rep(TRUE, length(size_cases))
  cat(sprintf("Size at 0.05: %d data sets per scenario, n = %d (fields: 900 cells, 506 tracts),",
              reps, n), sprintf("%d surrogates\n\n", nsurr))
  for (name in names(size_cases)[keep]) {
    set.seed(2026)
    t0 <- proc.time()[["elapsed"]]
    p <- vapply(seq_len(reps), size_cases[[name]], numeric(2))
    cat(sprintf("| %s | %.3f | %s | %.0f s |\n", name, mean(p[1, ] <= 0.05, na.rm = TRUE),
                if (all(is.na(p[2, ]))) "" else sprintf("%.3f", mean(p[2, ] <= 0.05, na.rm = TRUE)),
                proc.time()[["elapsed"]] - t0))
  }
}

# ---- 2. Power ------------------------------------------------------------
# VAR(1): x autonomous, y driven by x's last value with coupling c.
var1 <- function(n, c, a = 0.5, burn = 100) {
  x <- y <- numeric(n + burn)
  e <- matrix(rnorm(2 * (n + burn)), ncol = 2)
  for (t in 2:(n + burn)) {
    x[t] <- a * x[t - 1] + e[t, 1]
    y[t] <- a * y[t - 1] + c * x[t - 1] + e[t, 2]
  }
  cbind(x = x[-seq_len(burn)], y = y[-seq_len(burn)])
}
# Logistic maps, r = 4: y(t+1) = (1 - eps) f(y(t)) + eps f(x(t)).
logistic_pair <- function(n, eps, burn = 500) {
  f <- function(u) 4 * u * (1 - u)
  x <- y <- numeric(n + burn)
  x[1] <- runif(1)
  y[1] <- runif(1)
  for (t in 2:(n + burn)) {
    x[t] <- f(x[t - 1])
    y[t] <- (1 - eps) * f(y[t - 1]) + eps * f(x[t - 1])
  }
  cbind(x = x[-seq_len(burn)], y = y[-seq_len(burn)])
}
granger <- function(d) {
  y <- d[-1, "y"]
  full <- lm(y ~ d[-nrow(d), "y"] + d[-nrow(d), "x"])
  anova(lm(y ~ d[-nrow(d), "y"]), full)[2, "Pr(>F)"]
}

if ("power" %in% parts) {
  cat(sprintf("\nPower at 0.05 (x -> y), %d data sets per cell, %d surrogates\n\n", power_reps,
              nsurr))
  cells <- expand.grid(c = c(0.1, 0.2, 0.3), N = c(500L, 1000L))
  for (r in seq_len(nrow(cells))) {
    cc <- cells$c[r]
    N <- cells$N[r]
    if (nzchar(only) && !grepl(only, sprintf("VAR %.1f %d", cc, N))) next
    set.seed(11)
    t0 <- proc.time()[["elapsed"]]
    p <- vapply(seq_len(power_reps), function(i) {
      d <- var1(N, cc)
      cls <- cbind(x = classes(d[, "x"]), y = classes(d[, "y"]))
      c(cont = if ("cont" %in% types) pval(te_test(d, "y", "x", type = "cont", nsurr = nsurr,
                                                    seed = i)) else NA,
        disc = if ("disc" %in% types) pval(te_test(cls, "y", "x", nsurr = nsurr, seed = i))
               else NA,
        granger = granger(d))
    }, numeric(3))
    cat(sprintf("| VAR(1) | %.1f | %d | %.2f | %.2f | %.2f | %.0f s |\n", cc, N,
                mean(p[1, ] <= 0.05), mean(p[2, ] <= 0.05), mean(p[3, ] <= 0.05),
                proc.time()[["elapsed"]] - t0))
  }
  for (eps in c(0.1, 0.2)) {
    if (nzchar(only) && !grepl(only, sprintf("logistic %.1f", eps))) next
    set.seed(12)
    p <- vapply(seq_len(power_reps), function(i) {
      d <- logistic_pair(n, eps)
      cls <- cbind(x = classes(d[, "x"]), y = classes(d[, "y"]))
      c(cont = if ("cont" %in% types) pval(te_test(d, "y", "x", type = "cont", nsurr = nsurr,
                                                    seed = i)) else NA,
        disc = if ("disc" %in% types) pval(te_test(cls, "y", "x", nsurr = nsurr, seed = i))
               else NA,
        rev_cont = if ("cont" %in% types) pval(te_test(d, "x", "y", type = "cont",
                                                        nsurr = nsurr, seed = i)) else NA,
        rev_disc = if ("disc" %in% types) pval(te_test(cls, "x", "y", nsurr = nsurr, seed = i))
                   else NA)
    }, numeric(4))
    cat(sprintf("| logistic maps | %.1f | %d | x->y cont %.2f, disc %.2f | y->x cont %.2f, disc %.2f |\n",
                eps, n, mean(p[1, ] <= 0.05), mean(p[2, ] <= 0.05), mean(p[3, ] <= 0.05),
                mean(p[4, ] <= 0.05)))
  }
}

# ---- 3. Coarse classes -----------------------------------------------------
# Only y drives x; x -> y is tested. The classes of y break its Markov
# property, so x's past (which carries y's past) looks informative.
if ("coarse" %in% parts) {
  cat(sprintf("\nCoarse classes: rejections of x -> y where only y -> x, %d data sets, n = %d\n\n",
              reps, n))
  settings <- list(
    "3 classes, target_lag 1" = list(k = 3, tl = 1),
    "3 classes, target_lag 2" = list(k = 3, tl = 2),
    "3 classes, target_lag 3" = list(k = 3, tl = 3),
    "5 classes, target_lag 1" = list(k = 5, tl = 1),
    "8 classes, target_lag 1" = list(k = 8, tl = 1)
  )
  systems <- list(
    "VAR(1), coupling 0.3" = function() var1(n, 0.3)[, c("y", "x")],
    "logistic maps, eps 0.2" = function() logistic_pair(n, 0.2)[, c("y", "x")]
  )
  for (sys in names(systems)) {
    if (nzchar(only) && !grepl(only, sys)) next
    set.seed(13)
    data_sets <- lapply(seq_len(reps), function(i) {
      d <- systems[[sys]]()
      colnames(d) <- c("x", "y")  # the driver is now y
      d
    })
    for (st in names(settings)) {
      a <- settings[[st]]
      p <- vapply(seq_len(reps), function(i) {
        d <- data_sets[[i]]
        cls <- cbind(x = classes(d[, "x"], a$k), y = classes(d[, "y"], a$k))
        pval(te_test(cls, "y", "x", lag = 1, target_lag = a$tl, nsurr = nsurr, seed = i))
      }, numeric(1))
      cat(sprintf("| %s | disc, %s | %.3f |\n", sys, st, mean(p <= 0.05, na.rm = TRUE)))
    }
    if ("cont" %in% types) {
      p <- vapply(seq_len(reps), function(i) {
        pval(te_test(data_sets[[i]], "y", "x", type = "cont", nsurr = nsurr, seed = i))
      }, numeric(1))
      cat(sprintf("| %s | cont, defaults | %.3f |\n", sys, mean(p <= 0.05, na.rm = TRUE)))
    }
  }
  # conditional independence through a discretised condition
  set.seed(14)
  p <- vapply(seq_len(reps), function(i) {
    z <- rnorm(n)
    d <- cbind(x = z + rnorm(n), y = z + rnorm(n), z = z)
    cls <- apply(d, 2, classes)
    c(pval(cmi_test(cls, "y", "x", "z", type = "disc", nsurr = nsurr, seed = i)),
      if ("cont" %in% types) pval(cmi_test(d, "y", "x", "z", type = "cont", nsurr = nsurr,
                                           seed = i)) else NA)
  }, numeric(2))
  cat(sprintf("| x, y independent given continuous z | cmi disc (3 classes) %.3f, cont %.3f |\n",
              mean(p[1, ] <= 0.05), mean(p[2, ] <= 0.05)))
}
