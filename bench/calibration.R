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
#    and coupled logistic maps, both types; a Granger F test on the VAR;
#    cmi_test() on x and y coupled given z (iid and AR(1) series).
# 3. Coarse classes: discrete transfer entropy x -> y where only y drives
#    x, for several class counts and target histories, against the
#    continuous test.
# 4. Held-out scenarios (part "heldout"): kinds of data the defaults were
#    not tuned on (see the section).
#
# Run after `make install`, e.g.
#   LUMORA_CALIB_REPS=250 LUMORA_CALIB_PARTS=size Rscript bench/calibration.R
# Environment: LUMORA_CALIB_REPS (data sets per scenario, default 250),
# LUMORA_CALIB_POWER_REPS (default 100), LUMORA_CALIB_NSURR (surrogates,
# default 99), LUMORA_CALIB_PARTS (any of size, power, coarse, heldout;
# default all), LUMORA_CALIB_ONLY (a regular expression: only scenarios whose name
# matches), LUMORA_CALIB_TYPES ("disc,cont"), LUMORA_CALIB_PERM (1 to run
# "perm" next to the default, 0 not to).

suppressPackageStartupMessages(library(lumora))

env <- function(name, default) Sys.getenv(name, default)
reps <- as.integer(env("LUMORA_CALIB_REPS", "250"))
power_reps <- as.integer(env("LUMORA_CALIB_POWER_REPS", "100"))
nsurr <- as.integer(env("LUMORA_CALIB_NSURR", "99"))
parts <- strsplit(env("LUMORA_CALIB_PARTS", "size,power,coarse,heldout"), ",")[[1]]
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

# Conditional coupling given z, on series: x = z + u, y = z + c x + v (cont;
# z, u, v independent draws of the process) and, on classes, x = z + u,
# y = z + v + b x mod 3 with b drawn 1 with probability c in each row.
if ("power" %in% parts) {
  cat(sprintf("\nPower of cmi_test() at 0.05 (x and y coupled given z), n = %d, %d data sets per cell\n\n",
              n, power_reps))
  for (sn in c("iid", "AR(1) phi 0.9", "AR(1) phi 0.97")) {
    for (cc in c(0.1, 0.2, 0.3)) {
      if (nzchar(only) && !grepl(only, sprintf("cmi %s %.1f", sn, cc))) next
      gen <- series[[sn]]
      set.seed(15)
      t0 <- proc.time()[["elapsed"]]
      p <- vapply(seq_len(power_reps), function(i) {
        zc <- classes(gen(n))
        xc <- (zc + classes(gen(n), 2)) %% 3
        dc <- cbind(x = xc, y = (zc + classes(gen(n), 2) + xc * (runif(n) < cc)) %% 3, z = zc)
        z <- gen(n)
        x <- z + gen(n)
        d <- cbind(x = x, y = z + cc * x + gen(n), z = z)
        c(disc = if ("disc" %in% types) pval(cmi_test(dc, "y", "x", "z", type = "disc",
                                                       nsurr = nsurr, seed = i)) else NA,
          cont = if ("cont" %in% types) pval(cmi_test(d, "y", "x", "z", type = "cont",
                                                       nsurr = nsurr, seed = i)) else NA)
      }, numeric(2))
      cat(sprintf("| %s | %.1f | %.2f | %.2f | %.0f s |\n", sn, cc, mean(p[1, ] <= 0.05),
                  mean(p[2, ] <= 0.05), proc.time()[["elapsed"]] - t0))
    }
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

# ---- 4. Held-out scenarios -------------------------------------------------
# Kinds of data the defaults were not tuned on, measured again after the
# fact: fractional noise (d = 0.3, long memory), the logistic map (r = 3.8)
# with observation noise, the common-driver conditional case (y_t and
# x_{t-1} given y_{t-1}, z_{t-1}, z_{t-2}, z an AR(1) 0.8 driving both),
# Gaussian fields on a 20 x 45 grid, and causality matrices of 8
# independent AR(1) series (phi 0.8). Size at 0.05 per cell, and the power
# of the common-driver case against a link of 0.25.
frac_noise <- function(n, d = 0.3, trunc = 3000L) {
  psi <- cumprod(c(1, (seq_len(trunc - 1L) - 1 + d) / seq_len(trunc - 1L)))
  as.numeric(stats::filter(rnorm(n + trunc), psi, sides = 1))[trunc + seq_len(n)]
}
logistic_noisy <- function(n, r = 3.8, sd = 0.05, burn = 500) {
  x <- numeric(n + burn)
  x[1] <- runif(1)
  for (t in 2:(n + burn)) x[t] <- r * x[t - 1] * (1 - x[t - 1])
  x[-seq_len(burn)] + rnorm(n, sd = sd)
}
# z drives x and y one step later; y takes `link` of x's last value.
common_driver <- function(n, link = 0, burn = 100) {
  m <- n + burn
  z <- ar1(m, 0.8)
  x <- c(0, head(z, -1)) + rnorm(m)
  y <- c(0, head(z, -1)) + link * c(0, head(x, -1)) + rnorm(m)
  keep <- -seq_len(burn)
  t <- 3:n
  zz <- z[keep]
  xx <- x[keep]
  yy <- y[keep]
  cbind(y = yy[t], x1 = xx[t - 1], y1 = yy[t - 1], z1 = zz[t - 1], z2 = zz[t - 2])
}
heldout_cases <- function(type) {
  prep <- if (type == "disc") classes else identity
  series_cmi <- function(gen) function(i) {
    z <- gen(n)
    d <- if (type == "disc") {
      zc <- classes(z)
      cbind(x = (zc + classes(gen(n), 2)) %% 3, y = (zc + classes(gen(n), 2)) %% 3, z = zc)
    } else {
      cbind(x = z + gen(n), y = z + gen(n), z = z)
    }
    pval(cmi_test(d, "y", "x", "z", type = type, nsurr = nsurr, seed = i))
  }
  out <- list()
  for (sn in c("fractional noise d 0.3", "logistic r 3.8 + noise")) {
    gen <- if (grepl("fractional", sn)) frac_noise else logistic_noisy
    local({
      gen <- gen
      out[[sprintf("mi, %s, %s", type, sn)]] <<- function(i) {
        d <- cbind(x = prep(gen(n)), y = prep(gen(n)))
        pval(mi_test(d, "y", "x", type = type, nsurr = nsurr, seed = i))
      }
      out[[sprintf("te, %s, %s", type, sn)]] <<- function(i) {
        d <- cbind(x = prep(gen(n)), y = prep(gen(n)))
        pval(te_test(d, "y", "x", type = type, nsurr = nsurr, seed = i))
      }
      out[[sprintf("cmi, %s, %s", type, sn)]] <<- series_cmi(gen)
    })
  }
  out[[sprintf("cmi, %s, common driver, y_t and x_t-1 given y_t-1, z_t-1, z_t-2", type)]] <-
    function(i) {
      d <- common_driver(n)
      if (type == "disc") d <- apply(d, 2, classes)
      pval(cmi_test(d, "y", "x1", c("y1", "z1", "z2"), type = type, nsurr = nsurr, seed = i))
    }
  out[[sprintf("mi, %s, Gaussian random fields 20 x 45", type)]] <- function(i) {
    f <- function() {
      v <- grf(side = 45L)
      as.vector(t(matrix(v, 45, 45, byrow = TRUE)[1:20, ]))
    }
    d <- cbind(x = prep(f()), y = prep(f()))
    pval(mi_test(d, "y", "x", type = type, nsurr = nsurr, seed = i, nrow = 20))
  }
  for (measure in c("cmi", "te")) {
    local({
      measure <- measure
      out[[sprintf("matrix %s, %s, 8 AR(1) 0.8 series (raw rate; BH links per data set)",
                   measure, type)]] <<- function(i) {
        d <- sapply(1:8, function(j) prep(ar1(n, 0.8)))
        colnames(d) <- paste0("s", 1:8)
        cm <- suppressWarnings(causality_matrix(d, measure, type = type, nsurr = nsurr,
                                                seed = i))
        p <- cm$p.value[!is.na(cm$p.value)]
        c(mean(p <= 0.05), sum(cm$p.adjusted <= 0.05, na.rm = TRUE))
      }
    })
  }
  out
}

if ("heldout" %in% parts) {
  cat(sprintf("\nHeld-out scenarios: size at 0.05, %d data sets per cell, n = %d, %d surrogates\n\n",
              reps, n, nsurr))
  for (type in types) {
    cs <- heldout_cases(type)
    for (name in names(cs)) {
      if (nzchar(only) && !grepl(only, name)) next
      set.seed(36)
      t0 <- proc.time()[["elapsed"]]
      p <- vapply(seq_len(reps), function(i) {
        r <- cs[[name]](i)
        if (length(r) == 1L) c(r, NA) else r
      }, numeric(2))
      if (grepl("^matrix", name)) {
        # the raw rate over all pairs; the links kept after BH per data set
        rate <- sprintf("%.3f", mean(p[1, ]))
      } else {
        hits <- sum(p[1, ] <= 0.05, na.rm = TRUE)
        ci <- stats::binom.test(hits, sum(!is.na(p[1, ])))$conf.int
        rate <- sprintf("%.3f [%.3f, %.3f]", mean(p[1, ] <= 0.05, na.rm = TRUE), ci[1], ci[2])
      }
      cat(sprintf("| %s | %s | %s | %.0f s |\n", name, rate,
                  if (all(is.na(p[2, ]))) "" else sprintf("%.2f", mean(p[2, ])),
                  proc.time()[["elapsed"]] - t0))
    }
  }
  # power of the common-driver case against a link of 0.25
  if (!nzchar(only) || grepl(only, "common driver power")) {
    set.seed(37)
    for (type in types) {
      p <- vapply(seq_len(power_reps), function(i) {
        d <- common_driver(n, link = 0.25)
        if (type == "disc") d <- apply(d, 2, classes)
        pval(cmi_test(d, "y", "x1", c("y1", "z1", "z2"), type = type, nsurr = nsurr, seed = i))
      }, numeric(1))
      cat(sprintf("| common driver, link 0.25, %s | power %.2f |\n", type, mean(p <= 0.05)))
    }
  }
}
