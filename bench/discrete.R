# Plug-in measures on categorical data: lumora against infotheo (compiled,
# empirical estimator) and a base-R computation from table().
#
# Data: three independent series of n draws from 10 categories (integers),
# n = 10^5, 10^6, 10^7. Measures: entropy H(x), mutual information I(x; y),
# conditional mutual information I(x; y | z) and transfer entropy from x to
# y with lag 1, I(y_t; x_{t-1} | y_{t-1}) (for the peers built from shifted
# copies). Every value is checked against the peers before timing.
#
# Timing: one thread, the three programs interleaved in random order in each
# round, median of the rounds (5, or 3 at 10^7); short calls are repeated
# within a timing and divided. Prints seconds per call, the ratio
# peer / lumora (above 1: lumora is faster) and the growth exponent of time
# against n over the sizes. Needs infotheo (install.packages("infotheo")).
# Run: make bench, or Rscript bench/discrete.R after installing lumora.

suppressPackageStartupMessages(library(lumora))
options(lumora.threads = 1L)
if (!requireNamespace("infotheo", quietly = TRUE)) stop("bench/discrete.R needs infotheo")

source(file.path("bench", "lib", "timing.R"))  # repetitions(), interleaved()

plugin <- function(counts) {
  p <- counts[counts > 0] / sum(counts)
  -sum(p * log(p))
}
h <- function(...) plugin(table(...))

set.seed(42)
rows <- list()
for (n in c(1e5, 1e6, 1e7)) {
  x <- sample.int(10L, n, TRUE)
  y <- sample.int(10L, n, TRUE)
  z <- sample.int(10L, n, TRUE)
  d <- cbind(x = x, y = y, z = z)
  now <- y[-1]
  past_x <- x[-n]
  past_y <- y[-n]
  tasks <- list(
    entropy = list(
      lumora = function() entropy(x),
      infotheo = function() infotheo::entropy(x),
      table = function() h(x)),
    mi = list(
      lumora = function() mutual_info(d, "x", "y"),
      infotheo = function() infotheo::mutinformation(x, y),
      table = function() h(x) + h(y) - h(x, y)),
    cmi = list(
      lumora = function() cond_mutual_info(d, "x", "y", "z"),
      infotheo = function() infotheo::condinformation(x, y, z),
      table = function() h(x, z) + h(y, z) - h(z) - h(x, y, z)),
    te = list(
      lumora = function() transfer_entropy(d, "y", "x", lag = 1),
      infotheo = function() infotheo::condinformation(now, past_x, past_y),
      table = function() h(now, past_y) + h(past_x, past_y) - h(past_y) -
        h(now, past_x, past_y)))
  for (task in names(tasks)) {
    fns <- tasks[[task]]
    values <- vapply(fns, function(f) f(), numeric(1))
    stopifnot(abs(values[["lumora"]] - values[-1]) < 1e-9)
    med <- interleaved(fns, if (n >= 1e7) 3 else 5)
    rows[[length(rows) + 1L]] <- data.frame(
      measure = task, n = n, lumora_s = med[["lumora"]], infotheo_s = med[["infotheo"]],
      table_s = med[["table"]])
  }
}
res <- do.call(rbind, rows)
res$infotheo_ratio <- res$infotheo_s / res$lumora_s
res$table_ratio <- res$table_s / res$lumora_s
growth <- do.call(rbind, lapply(split(res, res$measure), function(r) {
  slope <- function(s) unname(stats::coef(stats::lm(log(s) ~ log(r$n)))[2])
  data.frame(measure = r$measure[1], lumora = slope(r$lumora_s),
             infotheo = slope(r$infotheo_s), table = slope(r$table_s))
}))

cat(sprintf("machine: %d cores; %s; R %s; one thread\n\n", parallel::detectCores(),
            format(Sys.Date()), getRversion()))
cat("| measure | n | lumora (s) | infotheo (s) | table() (s) | infotheo / lumora | table / lumora |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
cat(sprintf("| %s | %.0e | %.4f | %.4f | %.4f | %.1f | %.1f |\n", res$measure, res$n,
            res$lumora_s, res$infotheo_s, res$table_s, res$infotheo_ratio, res$table_ratio),
    sep = "")
cat("\nGrowth exponent of time against n (slope of log time on log n):\n\n")
cat("| measure | lumora | infotheo | table() |\n|---|---:|---:|---:|\n")
cat(sprintf("| %s | %.2f | %.2f | %.2f |\n", growth$measure, growth$lumora, growth$infotheo,
            growth$table), sep = "")
