# KOCMI time and peak memory: continuous kocmi() with 20 and 100 knockoffs
# at 1 000, 5 000 and 20 000 observations, on 1 and 2 worker threads.
#
# Data: z ~ N(0, 1), x = z + noise, y = x + z + noise; the test is
# kocmi(d, "y", "x", "z") with drawn knockoffs, k = 3, 200 permutations.
# Each call makes m + 1 nearest-neighbour CMI estimates of O(N log N) time (indexed neighbour search) and
# O(N) memory each; the estimates run on the worker threads.
#
# Every call runs in a fresh Rscript process under an address-space limit
# of 2 GiB (ulimit -v), so that a call that needed N x N matrices (3.2 GB
# each at 20 000 observations) would fail; the process's peak resident
# memory comes from /usr/bin/time. The baseline row is a process that
# loads lumora and makes the data without testing. Thread counts are
# interleaved within each repetition; times are medians (3 repetitions up
# to 5 000 observations, one at 20 000). No peer package computes KOCMI,
# so only lumora is timed. Run with `make bench` or `Rscript bench/kocmi_timing.R`
# after `make install`; it takes a few minutes.

sizes <- c(1000, 5000, 20000)
copies <- c(20, 100)
limit_kb <- 2 * 1024 * 1024

child <- function(n, m, threads) {
  sprintf(paste0(
    "suppressPackageStartupMessages(library(lumora)); set.seed(1); n <- %d; ",
    "z <- rnorm(n); x <- z + rnorm(n); y <- x + z + rnorm(n); d <- data.frame(y, x, z); ",
    "if (%d > 0) { t <- system.time(r <- kocmi(d, 'y', 'x', 'z', n_knockoffs = %d, ",
    "nboots = 200L, threads = %d))[['elapsed']]; cat('SECONDS', t, r$p.value, '\\n') } ",
    "else cat('SECONDS 0 NA\\n')"), as.integer(n), as.integer(m), as.integer(m),
    as.integer(threads))
}

# Runs one call in its own process; elapsed seconds of the call and peak
# resident memory of the process in MB (NA when the process failed).
run <- function(n, m, threads) {
  script <- tempfile(fileext = ".R")
  writeLines(child(n, m, threads), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  cmd <- sprintf("ulimit -v %d; /usr/bin/time -f 'PEAKKB %%M' '%s' '%s' 2>&1", limit_kb,
                 rscript, script)
  out <- suppressWarnings(system2("sh", c("-c", shQuote(cmd)), stdout = TRUE))
  sec <- grep("^SECONDS", out, value = TRUE)
  peak <- grep("^PEAKKB", out, value = TRUE)
  if (!length(sec)) {
    message(paste(out, collapse = "\n"))
    return(c(seconds = NA, peak_mb = NA))
  }
  c(seconds = as.numeric(strsplit(sec, " ")[[1]][2]),
    peak_mb = as.numeric(sub("PEAKKB ", "", peak)) / 1024)
}

rows <- list()
for (n in sizes) {
  base <- run(n, 0, 1)
  rows[[length(rows) + 1L]] <- data.frame(observations = n, knockoffs = 0, threads = NA,
                                          seconds = NA, peak_mb = base[["peak_mb"]])
  reps <- if (n >= 20000) 1 else 3
  for (m in copies) {
    res <- array(NA_real_, c(reps, 2, 2))
    for (r in seq_len(reps)) for (th in 1:2) res[r, th, ] <- run(n, m, th)
    for (th in 1:2) {
      rows[[length(rows) + 1L]] <- data.frame(
        observations = n, knockoffs = m, threads = th,
        seconds = stats::median(res[, th, 1]), peak_mb = max(res[, th, 2]))
    }
    cat(sprintf("n = %d, %d knockoffs done\n", n, m))
  }
}
tab <- do.call(rbind, rows)
print(tab, row.names = FALSE, digits = 4)

# Growth exponent of time against observations (5 000 to 20 000) and the
# speed-up of a second thread.
timed <- tab[!is.na(tab$seconds), ]
secs <- function(n, m, th) {
  timed$seconds[timed$observations == n & timed$knockoffs == m & timed$threads == th]
}
for (m in copies) {
  for (th in 1:2) {
    cat(sprintf("%3d knockoffs, %d thread(s): time ~ N^%.2f\n", m, th,
                log(secs(20000, m, th) / secs(5000, m, th)) / log(4)))
  }
  for (n in sizes) {
    cat(sprintf("%3d knockoffs, N = %5d: 1 thread / 2 threads = %.2f\n", m, n,
                secs(n, m, 1) / secs(n, m, 2)))
  }
}
