# Discretisation benchmark.
#
# Natural breaks (k = 5) of lumora against classInt::classIntervals() with
# style "jenks" (the same optimisation, in R) and style "fisher" (Fisher's
# exact grouping, compiled; its breaks lie midway between classes), and
# quantile classes of lumora against
# stats::quantile(type = 7) + findInterval(), on the same normal data.
# lumora runs natural breaks twice: on all values (large_n above the size)
# and with its defaults, which sample 15 % of the values above 3000.
#
# Prints median times and the ratio peer / lumora (above 1: lumora is
# faster), plus the share of values that lumora (all values) and Fisher put
# into the same class. classInt is needed only here (install.packages or the
# Debian package r-cran-classint); without it the peer columns are NA.
# classInt's "jenks" takes minutes on 10 000 values, so it runs there only
# when LUMORA_BENCH_FULL=1.
#
# Run: make bench, or Rscript bench/discretize.R after installing lumora.

suppressPackageStartupMessages(library(lumora))
have_classint <- requireNamespace("classInt", quietly = TRUE)
full <- identical(Sys.getenv("LUMORA_BENCH_FULL"), "1")

median_time <- function(expr_fn, max_reps) {
  b <- bench::mark(expr_fn(), iterations = max_reps, check = FALSE, filter_gc = FALSE,
                   time_unit = "s")
  as.numeric(b$median)
}
reps_for <- function(n) if (n <= 1000) 10 else if (n <= 3000) 5 else 3

set.seed(20240601)
k <- 5L
sizes <- c(500, 1000, 3000, 10000)

# classInt samples above its own largeN too; largeN above the size keeps
# every value, as large_n does for lumora.
classint <- function(x, style) {
  suppressMessages(classInt::classIntervals(x, k, style = style, largeN = length(x) + 1L))
}

natural <- do.call(rbind, lapply(sizes, function(n) {
  x <- rnorm(n)
  reps <- reps_for(n)
  t_full <- median_time(function() discretize(x, k, "natural", large_n = n), reps)
  t_samp <- median_time(function() discretize(x, k, "natural"), reps)
  t_jenks <- t_fisher <- agree <- NA_real_
  if (have_classint) {
    t_fisher <- median_time(function() classint(x, "fisher"), reps)
    if (n <= 3000 || full) {
      t_jenks <- median_time(function() classint(x, "jenks"), if (n <= 1000) 3 else 1)
    }
    fisher_cl <- findInterval(x, classint(x, "fisher")$brks, rightmost.closed = TRUE,
                              all.inside = TRUE)
    agree <- mean(fisher_cl == discretize(x, k, "natural", large_n = n))
  }
  data.frame(n = n, lumora_all_ms = 1e3 * t_full, lumora_default_ms = 1e3 * t_samp,
             jenks_ms = 1e3 * t_jenks, fisher_ms = 1e3 * t_fisher,
             jenks_ratio = t_jenks / t_full, fisher_ratio = t_fisher / t_full,
             same_class_as_fisher = agree)
}))

quant_sizes <- c(sizes, 1e5, 1e6)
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

cat("Natural breaks, k = 5 (median ms; ratio = peer / lumora on all values)\n")
print(format(natural, digits = 3), row.names = FALSE)
cat("\nQuantile classes, k = 5 (median ms; ratio = base R / lumora)\n")
print(format(quantile_tab, digits = 3), row.names = FALSE)
