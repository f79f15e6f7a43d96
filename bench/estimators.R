# Bias-corrected entropy estimators of the plug-in measures: each of
# "mm", "shrink" and "sg" against "emp" in lumora, and against infotheo
# with the same method.
#
# Data: three independent series of n draws from 10 categories (integers),
# n = 10^5 and 10^6, as the columns of a matrix. Measures: mutual
# information I(x; y) and conditional mutual information I(x; y | z). Values are checked against infotheo
# before timing.
#
# Timing: one thread, the programs interleaved in random order in each round,
# median of 7 rounds, short calls repeated within a timing and divided. Prints seconds per call, the ratio of each estimator's
# time to lumora's "emp" (near 1: the correction costs nothing) and
# infotheo / lumora for the same estimator, and the growth exponent of
# lumora's time against n. Needs infotheo (install.packages("infotheo")).
# Run: make bench, or Rscript bench/estimators.R after installing lumora.

suppressPackageStartupMessages(library(lumora))
options(lumora.threads = 1L)
if (!requireNamespace("infotheo", quietly = TRUE)) stop("bench/estimators.R needs infotheo")

source(file.path("bench", "lib", "timing.R"))  # repetitions(), interleaved()

set.seed(42)
sizes <- c(1e5, 1e6)
rows <- list()
for (n in sizes) {
  x <- sample.int(10L, n, TRUE)
  y <- sample.int(10L, n, TRUE)
  z <- sample.int(10L, n, TRUE)
  d <- cbind(x = x, y = y, z = z)
  for (est in c("mm", "shrink", "sg")) {
    # infotheo's shrinkage squares n in 32-bit integers, which overflow
    # from n = 46341 on: its values are then not comparable.
    if (est != "shrink") {
      stopifnot(abs(mutual_info(x, y, estimator = est) -
                      infotheo::mutinformation(x, y, method = est)) < 1e-12)
      stopifnot(abs(cond_mutual_info(x, y, z, estimator = est) -
                      infotheo::condinformation(x, y, z, method = est)) < 1e-12)
    }
    for (measure in c("mi", "cmi")) {
      run <- if (measure == "mi") {
        list(emp = function() mutual_info(d, "y", "x"),
             est = function() mutual_info(d, "y", "x", estimator = est),
             infotheo = function() infotheo::mutinformation(x, y, method = est))
      } else {
        list(emp = function() cond_mutual_info(d, "y", "x", "z"),
             est = function() cond_mutual_info(d, "y", "x", "z", estimator = est),
             infotheo = function() infotheo::condinformation(x, y, z, method = est))
      }
      t <- interleaved(run, 7, least = 0.2)
      rows[[length(rows) + 1]] <- data.frame(
        n = n, measure = measure, estimator = est, emp_s = t[["emp"]], est_s = t[["est"]],
        infotheo_s = t[["infotheo"]], est_over_emp = t[["est"]] / t[["emp"]],
        infotheo_over_lumora = t[["infotheo"]] / t[["est"]])
    }
  }
}
res <- do.call(rbind, rows)
print(format(res, digits = 3), row.names = FALSE)
growth <- aggregate(est_s ~ measure + estimator, res, function(s) diff(log(s)) / diff(log(sizes)))
names(growth)[3] <- "exponent"
cat("\nGrowth exponent of lumora's time against n (10^5 to 10^6):\n")
print(format(growth, digits = 2), row.names = FALSE)
