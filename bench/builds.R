# Two builds of lumora side by side on the speed floors the package keeps:
# plug-in MI at 10^6 (against infotheo), natural breaks at 10^5 (against
# Ckmeans.1d.dp), dist_matrix() at n = 5000 on 1 and 2 threads (against
# stats::dist), KSG MI at 10^5 and 10^6 (against scikit-learn, when python3
# imports sklearn), SURD of 5 agents at 10^6 on 1 and 2 threads.
#
# Usage: Rscript bench/builds.R OLD_LIB NEW_LIB [rounds]
# Each round runs one fresh R process per build, in random order, which
# times every task once (a call under 50 ms repeated within the timing);
# the table gives per-build medians over the rounds, elapsed seconds, and
# the ratio peer / lumora. Peers are timed in every process too, so each
# ratio compares programs that ran under the same load.

args <- commandArgs(TRUE)
if (length(args) < 2) stop("usage: Rscript bench/builds.R OLD_LIB NEW_LIB [rounds]")
libs <- c(old = args[1], new = args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L
r_script <- file.path(R.home("bin"), "Rscript")

source(file.path("bench", "lib", "timing.R"))  # child_preamble
child <- paste0(child_preamble, '
time_it <- function(f) {
  once <- system.time(f())[["elapsed"]]
  reps <- max(1L, as.integer(ceiling(0.05 / max(once, 1e-3))))
  system.time(for (i in seq_len(reps)) f())[["elapsed"]] / reps
}
set.seed(1)
res <- list()
a <- sample.int(10, 1e6, TRUE); b <- sample.int(10, 1e6, TRUE)
d <- data.frame(a = a, b = b)
res$mi_disc_1e6 <- time_it(function() mutual_info(d, 1, 2))
if (requireNamespace("infotheo", quietly = TRUE))
  res$mi_disc_1e6_infotheo <- time_it(function() infotheo::mutinformation(a, b))
x <- rnorm(1e5)
res$natural_1e5 <- time_it(function() discretize(x, 5, "natural"))
if (requireNamespace("Ckmeans.1d.dp", quietly = TRUE))
  res$natural_1e5_Ckmeans <- time_it(function() Ckmeans.1d.dp::Ckmeans.1d.dp(x, 5))
m <- matrix(rnorm(5000 * 10), 5000)
res$dist_5000_t1 <- time_it(function() dist_matrix(m, threads = 1))
res$dist_5000_t2 <- time_it(function() dist_matrix(m, threads = 2))
res$dist_5000_stats <- time_it(function() stats::dist(m))
for (size in c("1e5", "1e6")) {
  n <- as.numeric(size)
  u <- rnorm(n); v <- 0.6 * u + 0.8 * rnorm(n)
  res[[paste0("ksg_mi_", size)]] <- time_it(function() mutual_info(u, v, type = "cont"))
}
set.seed(1)
s <- matrix(runif(1e6 * 5), 1e6, 5)
s <- cbind(y = c(0, head(s[, 1] + s[, 2], -1)) + runif(1e6, 0, 0.5), s)
for (th in 1:2) {
  res[[sprintf("surd_cont_1e6_t%d", th)]] <-
    time_it(function() surd(s, 1, 2:6, n = 3, method = "equal", threads = th))
  codes <- apply(s, 2, function(v) as.integer(cut(v, 3)))
  res[[sprintf("surd_disc_1e6_t%d", th)]] <-
    time_it(function() surd(codes, 1, 2:6, type = "disc", threads = th))
}
saveRDS(unlist(res), out)
')
child_file <- tempfile(fileext = ".R")
writeLines(child, child_file)

times <- list(old = list(), new = list())
for (r in seq_len(rounds)) {
  for (which in sample(names(libs))) {
    out <- tempfile(fileext = ".rds")
    system2(r_script, c(child_file, libs[[which]], out))
    times[[which]][[r]] <- readRDS(out)
  }
  cat("round", r, "done\n")
}
med <- sapply(times, function(t) apply(do.call(rbind, t), 2, stats::median))

# scikit-learn's KSG estimator (k-d trees), timed inside Python.
sklearn <- c(ksg_mi_1e5 = NA, ksg_mi_1e6 = NA)
# The first of LUMORA_PYTHON, python3 and /usr/bin/python3 that imports sklearn.
has_sklearn <- function(p) {
  nzchar(p) && file.exists(p) &&
    suppressWarnings(system2(p, c("-c", shQuote("import sklearn")), stdout = FALSE,
                             stderr = FALSE)) == 0
}
cands <- c(Sys.getenv("LUMORA_PYTHON"), Sys.which("python3"), "/usr/bin/python3")
py <- Filter(has_sklearn, cands)[1]
if (!is.na(py)) {
  code <- paste(
    "import time, numpy as np",
    "from sklearn.feature_selection._mutual_info import _compute_mi_cc",
    "rng = np.random.default_rng(1)",
    "for n in (100000, 1000000):",
    "    u = rng.standard_normal(n); v = 0.6 * u + 0.8 * rng.standard_normal(n)",
    "    ts = []",
    "    for r in range(3):",
    "        t = time.perf_counter(); _compute_mi_cc(u.copy(), v.copy(), 3)",
    "        ts.append(time.perf_counter() - t)",
    "    print(sorted(ts)[1])", sep = "\n")
  f <- tempfile(fileext = ".py")
  writeLines(code, f)
  sklearn[] <- as.numeric(system2(py, f, stdout = TRUE))
}

peer <- function(task) {
  switch(task,
         mi_disc_1e6 = med["mi_disc_1e6_infotheo", ],
         natural_1e5 = if ("natural_1e5_Ckmeans" %in% rownames(med)) med["natural_1e5_Ckmeans", ] else c(NA, NA),
         dist_5000_t1 = , dist_5000_t2 = med["dist_5000_stats", ],
         ksg_mi_1e5 = rep(sklearn[["ksg_mi_1e5"]], 2),
         ksg_mi_1e6 = rep(sklearn[["ksg_mi_1e6"]], 2),
         c(NA, NA))
}
tasks <- grep("infotheo|Ckmeans|stats$", rownames(med), value = TRUE, invert = TRUE)
tab <- do.call(rbind, lapply(tasks, function(k) {
  p <- peer(k)
  data.frame(task = k, old_s = signif(med[k, "old"], 3), new_s = signif(med[k, "new"], 3),
             new_over_old = round(med[k, "new"] / med[k, "old"], 2),
             peer_over_old = round(p[[1]] / med[k, "old"], 2),
             peer_over_new = round(p[[2]] / med[k, "new"], 2))
}))
print(tab, row.names = FALSE)
two <- function(kind) med[sprintf("surd_%s_1e6_t1", kind), ] / med[sprintf("surd_%s_1e6_t2", kind), ]
cat("\nSURD speed-up from a second thread (old, new): cont",
    round(two("cont"), 2), "; disc", round(two("disc"), 2), "\n")
