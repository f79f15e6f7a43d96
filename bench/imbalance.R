# Benchmark of the information imbalance and the imbalance gain.
#
# Measures, at N = 1 000, 5 000 and 20 000 with every observation in both
# the library and the prediction set, on 1 and 2 threads:
#   - info_imbalance(x, y, k = 1) and info_imbalance(x, y, k = 5), x a 2-D
#     standard normal cloud and y = x[, 1] + 0.5 e;
#   - imbalance_gain() of y by (x1, x2) with 10 weights (0 and 2^-4 .. 2^4),
#     h = 1, k = 1.
# No standalone package computes these measures, so there is no peer; the
# reference point is the memory of the rank table of the plain two-pass
# method (N x N doubles: 8 MB at N = 1 000, 3.2 GB at N = 20 000), which
# lumora does not build.
#
# Every run is a fresh R process whose address space is capped at 2 GB
# (prlimit --as), so a run that needed the N x N table would fail. Peak
# memory is the rise of the peak resident set (VmHWM in /proc/self/status)
# over the level just before the call, after resetting it (Linux
# clear_refs). Repetitions are interleaved over all runs of one size: 3 for
# N = 1 000 and 5 000, 1 for N = 20 000; the table shows medians. The growth
# exponent is the slope of log(time) against log(N) between 5 000 and
# 20 000 on one thread.
#
# Run from the package root after `make install`: Rscript bench/imbalance.R
# (or `make bench`); Rscript bench/imbalance.R quick stops at N = 5 000.

args <- commandArgs(trailingOnly = TRUE)

vm_kb <- function(field) {
  st <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), st, value = TRUE)))
}

reset_peak <- function() {
  isTRUE(tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE))
}

if (length(args) == 4 && args[[1]] == "child") {
  loadNamespace("lumora")
  what <- args[[2]]
  n <- as.integer(args[[3]])
  threads <- as.integer(args[[4]])
  set.seed(1)
  x <- matrix(rnorm(2 * n), n)
  y <- x[, 1] + 0.5 * rnorm(n)
  d <- data.frame(y = y, x1 = x[, 1], x2 = x[, 2])
  alphas <- c(0, 2^seq(-4, 4))
  f <- switch(what,
    ii_k1 = function() lumora::info_imbalance(x, y, k = 1, threads = threads),
    ii_k5 = function() lumora::info_imbalance(x, y, k = 5, threads = threads),
    gain10 = function() {
      lumora::imbalance_gain(d, "y", c("x1", "x2"), alphas = alphas, k = 1,
                             threads = threads)$imbalance[2]
    }
  )
  gc()
  base_kb <- if (reset_peak()) vm_kb("VmRSS") else vm_kb("VmHWM")
  sec <- system.time(value <- f())[["elapsed"]]
  peak_kb <- vm_kb("VmHWM")
  cat(sprintf("%s %d %d %.4f %.10f %.1f\n", what, n, threads, sec, value,
              (peak_kb - base_kb) / 1024))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
rscript <- file.path(R.home("bin"), "Rscript")
cap <- nzchar(Sys.which("prlimit"))
if (!cap) message("prlimit not found: runs are not capped at 2 GB")
sizes <- if (length(args) && args[[1]] == "quick") c(1000L, 5000L) else c(1000L, 5000L, 20000L)
lines <- character(0)
for (n in sizes) {
  runs <- expand.grid(what = c("ii_k1", "ii_k5", "gain10"), threads = 1:2,
                      stringsAsFactors = FALSE)
  reps <- if (n <= 5000) 3 else 1
  for (rep in seq_len(reps)) {
    for (r in seq_len(nrow(runs))) {
      cmd <- c(script, "child", runs$what[r], n, runs$threads[r])
      out <- if (cap) {
        system2("prlimit", c("--as=2147483648", rscript, cmd), stdout = TRUE)
      } else {
        system2(rscript, cmd, stdout = TRUE)
      }
      line <- if (length(out)) out[length(out)] else
        sprintf("%s %d %d NA NA NA", runs$what[r], n, runs$threads[r])
      message(line)
      lines <- c(lines, line)
    }
  }
}
res <- read.table(text = lines, col.names = c("what", "n", "threads", "sec", "value", "peak_mb"))
med <- aggregate(cbind(sec, peak_mb) ~ what + n + threads, data = res, FUN = median)
wide <- reshape(med, idvar = c("what", "n"), timevar = "threads", direction = "wide")
wide <- wide[order(match(wide$what, c("ii_k1", "ii_k5", "gain10")), wide$n), ]
wide$speedup <- wide$sec.1 / wide$sec.2
wide$table_mb <- wide$n^2 * 8 / 2^20
values <- aggregate(value ~ what + n, data = res, FUN = function(v) diff(range(v)))
cat("\nTime (s), peak memory rise (MB), speed-up of 2 threads, and the N x N",
    "table of the plain method (MB):\n")
print(wide[, c("what", "n", "sec.1", "sec.2", "speedup", "peak_mb.1", "peak_mb.2", "table_mb")],
      row.names = FALSE, digits = 3)
cat("\nLargest difference of a value between runs (threads 1 and 2, repeats):",
    max(values$value), "\n")
if (length(sizes) >= 3) {
  growth <- vapply(split(wide, wide$what), function(w) {
    w <- w[w$n %in% c(5000L, 20000L), ]
    diff(log(w$sec.1)) / diff(log(w$n))
  }, numeric(1))
  cat("Growth exponent of time (1 thread, N = 5 000 to 20 000):\n")
  print(round(growth, 2))
}
