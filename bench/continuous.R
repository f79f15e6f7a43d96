# Benchmark of the nearest-neighbour (KSG) estimators against standalone
# peers, in one run:
#   - mutual information of two 1-D series, k = 3, first KSG algorithm:
#     mutual_info(type = "cont") against FNN::mutinfo (exhaustive search;
#     run up to N = 50 000) and scikit-learn's KSG estimator
#     (sklearn.feature_selection._mutual_info._compute_mi_cc, k-d tree,
#     timed inside Python on the same data);
#   - entropy of one series, k = 3: entropy(type = "cont") against
#     FNN::entropy;
#   - conditional mutual information with 1-D target and source and a 2-D
#     condition, and transfer entropy with lags 1 and 2 (no peer): time and
#     growth;
#   - 1 against 2 threads at N = 100 000.
# Data: x ~ N(0, 1), y = 0.6 x + 0.8 e (true MI 0.2231 nats); for the
# conditional forms z1, z2 ~ N(0, 1), x and y both driven by z1 + z2.
# Times are medians of interleaved repetitions (peers alternate within each
# repetition), one thread unless stated; calls under 0.2 s are repeated
# within a timing. They are CPU times of the calling
# process (user + system; Python's process_time for scikit-learn), which
# other jobs on a shared machine disturb far less than elapsed time; the
# thread comparison, which is about elapsed time, reports elapsed time.
# "growth" is the exponent b of time ~ N^b between consecutive sizes.
#
# Run from the package root after `make install`: Rscript bench/continuous.R
# (or `make bench`). Needs FNN; scikit-learn is optional (the Python
# interpreter is taken from LUMORA_PYTHON, else the first of python3 and
# /usr/bin/python3 that imports sklearn).
suppressPackageStartupMessages(library(lumora))
if (!requireNamespace("FNN", quietly = TRUE)) stop("bench/continuous.R needs the package FNN")
options(lumora.threads = 1L)

find_python <- function() {
  cands <- c(Sys.getenv("LUMORA_PYTHON"), Sys.which("python3"), "/usr/bin/python3")
  for (p in unique(cands[nzchar(cands)])) {
    ok <- suppressWarnings(system2(p, c("-c", shQuote("import sklearn")), stdout = FALSE,
                                   stderr = FALSE))
    if (identical(ok, 0L)) return(p)
  }
  ""
}
python <- find_python()
py_script <- tempfile(fileext = ".py")
writeLines(c(
  "import sys, time, numpy as np",
  "from sklearn.feature_selection._mutual_info import _compute_mi_cc",
  "n = int(sys.argv[2])",
  "d = np.fromfile(sys.argv[1], dtype=np.float64).reshape(2, n)",
  "t = time.process_time()",
  "v = _compute_mi_cc(d[0].copy(), d[1].copy(), 3)",
  "print(time.process_time() - t, repr(float(v)))"), py_script)
sklearn_mi <- function(x, y) {
  f <- tempfile()
  on.exit(unlink(f))
  writeBin(c(x, y), f, size = 8)
  out <- system2(python, c(py_script, f, length(x)), stdout = TRUE)
  p <- strsplit(out[length(out)], " ")[[1]]
  c(sec = as.numeric(p[1]), value = as.numeric(p[2]))
}

# CPU seconds of one call; calls shorter than about 0.2 s are repeated
# within the timing and the time divided, so that neither the timer's
# resolution of a millisecond nor one slow call decides them.
cpu <- function(f) {
  t <- system.time(v <- f())
  sec <- t[["user.self"]] + t[["sys.self"]]
  if (sec < 0.2) {
    reps <- as.integer(min(1000, ceiling(0.2 / max(sec, 1e-4))))
    t <- system.time(for (i in seq_len(reps)) f())
    sec <- (t[["user.self"]] + t[["sys.self"]]) / reps
  }
  c(sec = sec, value = v)
}
elapsed <- function(f) {
  t <- system.time(v <- f())[["elapsed"]]
  c(sec = t, value = v)
}

# Runs every peer once per repetition, alternating, and keeps medians.
compare <- function(task, n, peers, reps) {
  runs <- lapply(peers, function(p) NULL)
  for (r in seq_len(reps)) {
    ord <- if (r %% 2) seq_along(peers) else rev(seq_along(peers))
    for (i in ord) runs[[i]] <- rbind(runs[[i]], peers[[i]]())
  }
  do.call(rbind, lapply(names(peers), function(p) {
    data.frame(task = task, n = n, peer = p, sec = median(runs[[p]][, "sec"]),
               value = runs[[p]][1, "value"])
  }))
}

reps_for <- function(n) if (n <= 1e4) 5 else if (n <= 1e5) 3 else 1
results <- list()
set.seed(1)

for (n in c(1e4, 5e4, 1e5, 1e6)) {
  x <- rnorm(n)
  y <- 0.6 * x + 0.8 * rnorm(n)
  peers <- list(lumora = function() cpu(function() mutual_info(cbind(x, y), 1, 2,
                                                                  type = "cont", k = 3)))
  if (n <= 5e4) peers$FNN <- function() cpu(function() FNN::mutinfo(x, y, k = 3))
  if (nzchar(python)) peers$sklearn <- function() sklearn_mi(x, y)
  results[[length(results) + 1]] <- compare("MI 1-D x 1-D", n, peers,
                                            if (n == 5e4) 1 else reps_for(n))
  message(sprintf("MI n = %g done", n))
}

for (n in c(1e4, 1e5, 1e6)) {
  x <- rnorm(n)
  results[[length(results) + 1]] <- compare("entropy", n, list(
    lumora = function() cpu(function() entropy(x, type = "cont", k = 3)),
    FNN = function() cpu(function() FNN::entropy(x, k = 3)[3])), reps_for(n))
}

cond_data <- function(n) {
  z1 <- rnorm(n)
  z2 <- rnorm(n)
  cbind(x = z1 + z2 + rnorm(n), y = z1 - z2 + rnorm(n), z1 = z1, z2 = z2)
}
for (n in c(1e4, 1e5)) {
  d <- cond_data(n)
  u <- rnorm(n)
  v <- c(0, head(u, -1)) + 0.5 * rnorm(n)
  uv <- cbind(u = u, v = v)
  results[[length(results) + 1]] <- compare("CMI 1-D, 1-D | 2-D", n, list(
    lumora = function() cpu(function() cond_mutual_info(d, "x", "y", c("z1", "z2"),
                                                             type = "cont"))), reps_for(n))
  for (lag in 1:2) {
    results[[length(results) + 1]] <- compare(sprintf("TE lag %d", lag), n, list(
      lumora = function() cpu(function() transfer_entropy(uv, "v", "u", lag = lag,
                                                               type = "cont"))), reps_for(n))
  }
}

n <- 1e5
x <- rnorm(n)
y <- 0.6 * x + 0.8 * rnorm(n)
d <- cond_data(n)
results[[length(results) + 1]] <- compare("threads: MI", n, list(
  `1 thread` = function() elapsed(function() mutual_info(cbind(x, y), 1, 2, type = "cont",
                                                         threads = 1)),
  `2 threads` = function() elapsed(function() mutual_info(cbind(x, y), 1, 2, type = "cont",
                                                          threads = 2))), 3)
results[[length(results) + 1]] <- compare("threads: CMI", n, list(
  `1 thread` = function() elapsed(function() cond_mutual_info(d, "x", "y", c("z1", "z2"),
                                                              type = "cont", threads = 1)),
  `2 threads` = function() elapsed(function() cond_mutual_info(d, "x", "y", c("z1", "z2"),
                                                               type = "cont", threads = 2))), 3)

res <- do.call(rbind, results)
# Growth exponent of each (task, peer) between consecutive sizes.
res$growth <- NA_real_
for (key in unique(paste(res$task, res$peer))) {
  i <- which(paste(res$task, res$peer) == key)
  if (length(i) > 1) {
    res$growth[i[-1]] <- log(res$sec[i[-1]] / res$sec[i[-length(i)]]) /
      log(res$n[i[-1]] / res$n[i[-length(i)]])
  }
}
ours <- res[res$peer %in% c("lumora", "1 thread"), c("task", "n", "sec")]
res$ratio_to_lumora <- NA_real_
for (r in seq_len(nrow(res))) {
  m <- ours[ours$task == res$task[r] & ours$n == res$n[r], "sec"]
  if (length(m)) res$ratio_to_lumora[r] <- res$sec[r] / m
}
cat(sprintf("machine: %d cores; %s; R %s\n\n", parallel::detectCores(), format(Sys.Date()),
            getRversion()))
cat("| task | N | peer | time (s) | peer / lumora | growth | value |\n")
cat("|---|---:|---|---:|---:|---:|---:|\n")
cat(sprintf("| %s | %s | %s | %.3g | %s | %s | %.10g |\n", res$task,
            format(res$n, big.mark = " ", scientific = FALSE), res$peer, res$sec,
            ifelse(is.na(res$ratio_to_lumora), "", sprintf("%.3g", res$ratio_to_lumora)),
            ifelse(is.na(res$growth), "", sprintf("%.2f", res$growth)), res$value), sep = "")
