# Discretisation benchmark.
#
# Natural breaks (k = 5) of lumora on all values (its default) against
# Ckmeans.1d.dp (the exact optimum of the same criterion, by a fast dynamic
# programme) and classInt::classIntervals() with style "fisher" (Fisher's
# exact grouping, quadratic; only up to 10^4 values), on the same normal
# data, n = 10^4, 10^5, 10^6; and quantile classes of lumora against
# stats::quantile(type = 7) + findInterval().
#
# Timing: one thread, the programs interleaved in random order in each round,
# medians (5 rounds, 3 at 10^6). Prints median times, the ratio peer / lumora
# (above 1: lumora is faster), the growth exponent of lumora's time against n
# and the share of values that lumora and Ckmeans.1d.dp put into the same
# class (1: the same partition). Ckmeans.1d.dp and classInt are needed only
# here (install.packages); without them the peer columns are NA.
#
# Run: make bench, or Rscript bench/discretize.R after installing lumora.

suppressPackageStartupMessages(library(lumora))
have_ckmeans <- requireNamespace("Ckmeans.1d.dp", quietly = TRUE)
have_classint <- requireNamespace("classInt", quietly = TRUE)

interleaved <- function(fns, rounds) {
  t <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(rounds)) {
    for (k in sample(seq_along(fns))) t[r, k] <- system.time(fns[[k]]())[["elapsed"]]
  }
  apply(t, 2, stats::median)
}
median_time <- function(expr_fn, max_reps) {
  b <- bench::mark(expr_fn(), iterations = max_reps, check = FALSE, filter_gc = FALSE,
                   time_unit = "s")
  as.numeric(b$median)
}

set.seed(20240601)
k <- 5L
sizes <- c(1e4, 1e5, 1e6)

natural <- do.call(rbind, lapply(sizes, function(n) {
  x <- rnorm(n)
  fns <- list(lumora = function() discretize(x, k, "natural"))
  if (have_ckmeans) fns$ckmeans <- function() Ckmeans.1d.dp::Ckmeans.1d.dp(x, k)
  if (have_classint && n <= 1e4) {
    fns$fisher <- function() {
      suppressMessages(classInt::classIntervals(x, k, style = "fisher", largeN = n + 1))
    }
  }
  med <- interleaved(fns, if (n >= 1e6) 3 else 5)
  agree <- NA_real_
  if (have_ckmeans) {
    agree <- mean(discretize(x, k, "natural") == Ckmeans.1d.dp::Ckmeans.1d.dp(x, k)$cluster)
  }
  data.frame(n = n, lumora_ms = 1e3 * med[["lumora"]],
             ckmeans_ms = 1e3 * if (have_ckmeans) med[["ckmeans"]] else NA,
             fisher_ms = 1e3 * if ("fisher" %in% names(med)) med[["fisher"]] else NA,
             same_class_as_ckmeans = agree)
}))
natural$ckmeans_ratio <- natural$ckmeans_ms / natural$lumora_ms
natural$fisher_ratio <- natural$fisher_ms / natural$lumora_ms
growth <- unname(stats::coef(stats::lm(log(natural$lumora_ms) ~ log(natural$n)))[2])

quant_sizes <- c(1e3, 1e4, 1e5, 1e6)
quantile_tab <- do.call(rbind, lapply(quant_sizes, function(n) {
  x <- rnorm(n)
  base_r <- function() {
    q <- stats::quantile(x, 0:k / k, type = 7, names = FALSE)
    pmin(findInterval(x, q[-1], left.open = TRUE) + 1L, k)
  }
  stopifnot(identical(base_r(), discretize(x, k, "quantile")))
  reps <- if (n >= 1e6) 5 else 20
  t_l <- median_time(function() discretize(x, k, "quantile"), reps)
  t_b <- median_time(base_r, reps)
  data.frame(n = n, lumora_ms = 1e3 * t_l, base_r_ms = 1e3 * t_b, ratio = t_b / t_l)
}))

cat(sprintf("machine: %d cores; %s; R %s; one thread\n\n", parallel::detectCores(),
            format(Sys.Date()), getRversion()))
cat("Natural breaks, k = 5, all values (median ms; ratio = peer / lumora)\n")
print(format(natural, digits = 3), row.names = FALSE)
cat(sprintf("growth exponent of lumora's time against n: %.2f\n", growth))
cat("\nQuantile classes, k = 5 (median ms; ratio = base R / lumora)\n")
print(format(quantile_tab, digits = 3), row.names = FALSE)
