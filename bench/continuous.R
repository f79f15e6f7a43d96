# Benchmark of the nearest-neighbour estimators against FNN.
#
# Compares, at N = 1 000, 5 000, 20 000 and 50 000 with k = 3:
#   - mutual information of two 1-D series: lumora::mutual_info(type = "cont")
#     against FNN::mutinfo (both the first KSG algorithm, maximum norm);
#   - entropy of one series: lumora::entropy(type = "cont") against
#     FNN::entropy (its value for k = 3).
# Data: x ~ N(0, 1), y = 0.6 x + 0.8 e with e ~ N(0, 1) (true MI 0.2231 nats).
#
# Every (estimator, N) pair runs in a fresh R process, so that its peak
# memory can be read from the kernel: the peak resident set (VmHWM in
# /proc/self/status) is reset to the current one just before the call, and
# the rise of the peak over that level is reported. Where the reset is not
# allowed, the rise above the process's earlier peak is reported instead
# (which reads 0 for calls that stay below it).
# R-side allocations (bench::bench_memory) are reported as well; they miss
# memory that compiled code takes with malloc/new, which VmHWM includes.
# Time is the median elapsed time of `reps` runs (one run from N = 20 000 on).
#
# Run from the package root after `make install`: Rscript bench/continuous.R
# (or `make bench`). Needs the packages FNN and bench.

args <- commandArgs(trailingOnly = TRUE)

vm_kb <- function(field) {
  st <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), st, value = TRUE)))
}

# Resets the peak resident set to the current one (Linux), so that the
# peak after a call measures that call alone.
reset_peak <- function() {
  isTRUE(tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE))
}

if (length(args) == 3 && args[[1]] == "child") {
  for (pkg in c("lumora", "FNN", "bench")) loadNamespace(pkg)
  what <- args[[2]]
  n <- as.integer(args[[3]])
  set.seed(1)
  x <- rnorm(n)
  y <- 0.6 * x + 0.8 * rnorm(n)
  f <- switch(what,
    lumora_mi = function(x, y) lumora::mutual_info(cbind(x, y), 1, 2, type = "cont", k = 3),
    fnn_mi = function(x, y) FNN::mutinfo(x, y, k = 3),
    lumora_entropy = function(x, y) lumora::entropy(x, type = "cont", k = 3),
    fnn_entropy = function(x, y) FNN::entropy(x, k = 3)[3]
  )
  # Warm-up on a few points, so that loading code and the memory profiler
  # is not counted as the estimator's memory.
  invisible(bench::bench_memory(f(x[1:50], y[1:50])))
  gc()
  base_kb <- if (reset_peak()) vm_kb("VmRSS") else vm_kb("VmHWM")
  first <- system.time(mem <- bench::bench_memory(value <- f(x, y)))[["elapsed"]]
  peak_kb <- vm_kb("VmHWM")
  reps <- if (n <= 1000) 5 else if (n <= 5000) 3 else 1
  times <- c(first, if (reps > 1) vapply(seq_len(reps - 1), function(i)
    system.time(f(x, y))[["elapsed"]], numeric(1)))
  cat(sprintf("%s %d %.6f %.10f %.1f %.1f\n", what, n, median(times), value,
              (peak_kb - base_kb) / 1024, as.numeric(mem$mem_alloc) / 2^20))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
sizes <- c(1000L, 5000L, 20000L, 50000L)
runs <- expand.grid(what = c("lumora_mi", "fnn_mi", "lumora_entropy", "fnn_entropy"),
                    n = sizes, stringsAsFactors = FALSE)
lines <- character(nrow(runs))
for (r in seq_len(nrow(runs))) {
  out <- system2(rscript, c(script, "child", runs$what[r], runs$n[r]), stdout = TRUE)
  lines[r] <- out[length(out)]
  message(lines[r])
}
res <- read.table(text = lines, col.names = c("what", "n", "sec", "value", "peak_mb", "r_mb"))

table_for <- function(measure) {
  a <- res[res$what == paste0("lumora_", measure), ]
  b <- res[res$what == paste0("fnn_", measure), ]
  data.frame(N = a$n, lumora_s = signif(a$sec, 3), fnn_s = signif(b$sec, 3),
             ratio_fnn_over_lumora = signif(b$sec / a$sec, 3),
             lumora_peak_mb = a$peak_mb, fnn_peak_mb = b$peak_mb,
             lumora_r_mb = a$r_mb, fnn_r_mb = b$r_mb,
             abs_diff = signif(abs(a$value - b$value), 3))
}
cat("\nMutual information, k = 3 (seconds, MB)\n")
print(table_for("mi"), row.names = FALSE)
cat("\nEntropy of one series, k = 3 (seconds, MB)\n")
print(table_for("entropy"), row.names = FALSE)
cat(sprintf("\n%s, %d cores, R %s\n", format(Sys.Date()), parallel::detectCores(),
            getRversion()))
