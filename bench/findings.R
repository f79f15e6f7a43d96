# Time of the surrogate tests and of causality matrices.
#
# 1. te_test() with 200 surrogates at N = 1 000 and 10 000, plug-in
#    (3 classes) and nearest-neighbour (k = 3), on 1 and 2 worker threads:
#    201 estimates per test. The growth exponent is log(t2 / t1) / log(10).
# 2. causality_matrix() of 10 variables (continuous TE, N = 1 000,
#    19 surrogates per pair: 90 pairs x 20 estimates), run sequentially
#    (one thread), on the worker pool with two threads, and through
#    future.apply with future::plan(multisession, workers = 2); the three
#    results must be identical.
#
# No peer package runs these tests from R, so only lumora is timed; the
# useful figures are the ratios (threads, growth). One timed run per cell
# (these calls take seconds to minutes). Run with `Rscript bench/findings.R`
# after `make install`; about a minute.
#
# 3. Two builds side by side: `Rscript bench/findings.R OLD_LIB NEW_LIB
#    [rounds]` runs only this part. te_test(type = "cont") and
#    cmi_test(type = "cont") (its default local permutation) with 200
#    surrogates at N = 10 000, k = 3, one thread; each round runs one fresh
#    R process per build, the builds alternating (old first in odd rounds);
#    medians of elapsed and CPU seconds over the rounds, and the results of
#    the two builds must be identical.

args <- commandArgs(TRUE)
if (length(args) >= 2) {
  libs <- c(old = args[1], new = args[2])
  rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L
  child <- '
set.seed(1)
n <- 10000L
x <- as.numeric(stats::filter(rnorm(n), 0.5, method = "recursive"))
z <- rnorm(n)
y <- c(0, head(x, -1)) + 0.5 * z + rnorm(n)
d <- cbind(x = x, y = y, z = z)
secs <- function(t) c(elapsed = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
te <- secs(system.time(a <- te_test(d[, 1:2], "y", "x", type = "cont", k = 3, nsurr = 200,
                                    seed = 1, threads = 1)))
cmi <- secs(system.time(b <- cmi_test(d, "y", "x", "z", type = "cont", k = 3, nsurr = 200,
                                      seed = 1, threads = 1)))
saveRDS(list(time = c(te_test = te, cmi_test = cmi), te = a, cmi = b), out)
'
  source(file.path("bench", "lib", "timing.R"))  # alternate_builds()
  runs <- alternate_builds(child, libs, rounds)
  # Builds whose surrogate draws differ (an older cmi_test() scheme) are
  # still timed on the same work; the table says which results agree.
  same <- function(a, b) identical(a[c("statistic", "p.value")], b[c("statistic", "p.value")])
  agree <- c(te_test = all(vapply(seq_len(rounds), function(r)
                               same(runs$old[[r]]$te, runs$new[[r]]$te), logical(1))),
             cmi_test = all(vapply(seq_len(rounds), function(r)
                               same(runs$old[[r]]$cmi, runs$new[[r]]$cmi), logical(1))))
  med <- sapply(runs, function(x) apply(sapply(x, `[[`, "time"), 1, stats::median))
  tab <- data.frame(test = rownames(med), old = med[, "old"], new = med[, "new"],
                    speedup = med[, "old"] / med[, "new"])
  cat("\nOld and new build, 200 surrogates, N = 10 000, k = 3, 1 thread (median seconds of",
      rounds, "rounds; elapsed, and CPU time of the R process)\n\n")
  print(tab, digits = 3, row.names = FALSE)
  cat("identical results:", paste(names(agree), ifelse(agree, "yes", "no"), collapse = ", "), "\n")
  quit(save = "no")
}

suppressPackageStartupMessages(library(lumora))

timed <- function(expr) system.time(expr)[["elapsed"]]

series <- function(n) {
  set.seed(1)
  x <- as.numeric(stats::filter(rnorm(n), 0.5, method = "recursive"))
  y <- c(0, head(x, -1)) + rnorm(n)
  list(cont = cbind(x = x, y = y),
       disc = data.frame(x = discretize(x, 3, "quantile"), y = discretize(y, 3, "quantile")))
}

rows <- list()
for (n in c(1000L, 10000L)) {
  d <- series(n)
  for (type in c("disc", "cont")) {
    secs <- vapply(1:2, function(th) {
      timed(te_test(d[[type]], "y", "x", type = type, k = 3, nsurr = 200, seed = 1,
                    threads = th))
    }, numeric(1))
    rows[[length(rows) + 1]] <- data.frame(type = type, N = n, threads_1 = secs[1],
                                           threads_2 = secs[2], speedup = secs[1] / secs[2])
  }
}
tab <- do.call(rbind, rows)
cat("te_test(), 200 surrogates (elapsed seconds)\n\n")
print(tab, digits = 3, row.names = FALSE)
for (type in c("disc", "cont")) {
  t <- tab$threads_1[tab$type == type]
  cat(sprintf("growth exponent, %s: %.2f\n", type, log(t[2] / t[1]) / log(10)))
}

cat("\ncausality_matrix(), 10 variables, continuous TE, N = 1 000, 19 surrogates\n\n")
set.seed(2)
n <- 1000L
m <- matrix(rnorm(n * 10), n, 10, dimnames = list(NULL, paste0("V", 1:10)))
for (j in 2:10) m[, j] <- m[, j] + 0.5 * c(0, head(m[, j - 1], -1))  # a chain V1 -> V2 -> ...
run <- function(th) {
  causality_matrix(m, "te", type = "cont", k = 3, nsurr = 19, seed = 1, threads = th)
}
t_seq <- timed(a <- run(1L))
t_pool <- timed(b <- run(2L))
res <- data.frame(mode = c("sequential (1 thread)", "worker pool, 2 threads"),
                  seconds = c(t_seq, t_pool))
if (requireNamespace("future.apply", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = 2)
  t_fut <- timed(f <- run(1L))
  future::plan(old)
  res <- rbind(res, data.frame(mode = "future multisession, 2 workers", seconds = t_fut))
  stopifnot(identical(a, f))
}
stopifnot(identical(a, b))
res$speedup <- t_seq / res$seconds
print(res, digits = 3, row.names = FALSE)
cat("identical results: yes\n")
