# Benchmark of the information imbalance and the imbalance gain.
#
# Measures, with every observation in both the library and the prediction
# set, on one thread:
#   - info_imbalance(x, y, k = 1) and info_imbalance(x, y, k = 5), x a 2-D
#     standard normal cloud and y = x[, 1] + 0.5 e, at N = 10 000, 20 000,
#     100 000 and 200 000;
#   - imbalance_gain() of y by (x1, x2) with 10 weights (0 and 2^-4 .. 2^4),
#     h = 1, k = 1, at N = 10 000, 20 000 and 100 000.
# No standalone package computes these measures, so there is no peer; the
# reference points are the scan this package used before its k-d tree
# search (recorded in bench/README.md: 6.2 s for k = 1 and 32 s for the
# gain at N = 20 000, growing as N^1.7 to N^2) and the memory of the plain
# two-pass method's N x N rank table, which lumora does not build.
#
# Every run is a fresh R process whose address space is capped at 2 GB
# (prlimit --as). Peak memory is the rise of the peak resident set (VmHWM
# in /proc/self/status) over the level just before the call, after
# resetting it (Linux clear_refs). Repetitions are interleaved over all
# runs: 3 up to N = 20 000, 1 above; the table shows medians of the
# elapsed and of the CPU time (the latter steadier on a shared machine).
# The growth exponent is the slope of log(time) against log(N) between
# 10 000 and 100 000.
#
# Run from the package root after `make install`: Rscript bench/imbalance.R
# (or `make bench`); Rscript bench/imbalance.R quick stops at N = 20 000.

args <- commandArgs(trailingOnly = TRUE)

source(file.path("bench", "lib", "memory.R"))  # vm_kb(), reset_peak()

if (length(args) == 3 && args[[1]] == "child") {
  loadNamespace("lumora")
  what <- args[[2]]
  n <- as.integer(args[[3]])
  set.seed(1)
  x <- matrix(rnorm(2 * n), n)
  y <- x[, 1] + 0.5 * rnorm(n)
  d <- data.frame(y = y, x1 = x[, 1], x2 = x[, 2])
  alphas <- c(0, 2^seq(-4, 4))
  f <- switch(what,
    ii_k1 = function() lumora::info_imbalance(x, y, k = 1, threads = 1),
    ii_k5 = function() lumora::info_imbalance(x, y, k = 5, threads = 1),
    gain10 = function() {
      sum(lumora::imbalance_gain(d, "y", c("x1", "x2"), alphas = alphas, k = 1,
                                 threads = 1)$imbalance)
    }
  )
  gc()
  base_kb <- if (reset_peak()) vm_kb("VmRSS") else vm_kb("VmHWM")
  tm <- system.time(value <- f())
  peak_kb <- vm_kb("VmHWM")
  cat(sprintf("%s %d %.4f %.4f %.12f %.1f\n", what, n, tm[["elapsed"]], tm[["user.self"]],
              value, (peak_kb - base_kb) / 1024))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
cap <- nzchar(Sys.which("prlimit"))
if (!cap) message("prlimit not found: runs are not capped at 2 GB")
quick <- length(args) && args[[1]] == "quick"
runs <- rbind(
  expand.grid(what = c("ii_k1", "ii_k5"), n = c(10000L, 20000L, 100000L, 200000L),
              stringsAsFactors = FALSE),
  expand.grid(what = "gain10", n = c(10000L, 20000L, 100000L), stringsAsFactors = FALSE)
)
if (quick) runs <- runs[runs$n <= 20000L, ]
lines <- character(0)
for (rep in 1:3) {
  for (r in seq_len(nrow(runs))) {
    if (rep > 1 && runs$n[r] > 20000L) next
    cmd <- c(script, "child", runs$what[r], runs$n[r])
    out <- if (cap) {
      system2("prlimit", c("--as=2147483648", rscript, cmd), stdout = TRUE)
    } else {
      system2(rscript, cmd, stdout = TRUE)
    }
    line <- if (length(out)) out[length(out)] else
      sprintf("%s %d NA NA NA NA", runs$what[r], runs$n[r])
    message(line)
    lines <- c(lines, line)
  }
}
res <- read.table(text = lines, col.names = c("what", "n", "sec", "cpu", "value", "peak_mb"))
med <- aggregate(cbind(sec, cpu, peak_mb) ~ what + n, data = res, FUN = median)
med <- med[order(match(med$what, c("ii_k1", "ii_k5", "gain10")), med$n), ]
med$table_mb <- med$n^2 * 8 / 2^20
cat("\nElapsed and CPU time (s, one thread), peak memory rise (MB) and the N x N table",
    "of the plain method (MB):\n")
print(med, row.names = FALSE, digits = 3)
values <- aggregate(value ~ what + n, data = res, FUN = function(v) diff(range(v)))
cat("\nLargest difference of a value between repeats:", max(values$value), "\n")
if (!quick) {
  growth <- vapply(split(med, med$what), function(w) {
    w <- w[w$n %in% c(10000L, 100000L), ]
    c(elapsed = diff(log(w$sec)) / diff(log(w$n)), cpu = diff(log(w$cpu)) / diff(log(w$n)))
  }, numeric(2))
  cat("Growth exponent of time (one thread, N = 10 000 to 100 000):\n")
  print(round(growth, 2))
}
