# Nearest-neighbour CMI by k-d trees only (old build) against the build that
# scans every pair when that costs less (new), over sample sizes, numbers of
# conditions and k: one fresh R process per build and round, alternating,
# medians, one thread. The values must be identical.
#
#   Rscript bench/scan.R OLD_LIB NEW_LIB [rounds]

args <- commandArgs(TRUE)
if (length(args) < 2) stop("usage: Rscript bench/scan.R OLD_LIB NEW_LIB [rounds]")
libs <- c(old = args[1], new = args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L

child <- '
res <- NULL
for (n in c(500, 2000, 10000)) for (dz in c(1, 3, 5)) for (k in c(3, 10, 30)) {
  set.seed(1)
  x <- matrix(rnorm(n * (2 + dz)), n)
  x[, 1] <- x[, 1] + 0.5 * x[, 2] + 0.3 * x[, 3]
  reps <- max(1, round(5e5 / (n * (2 + dz))))
  tm <- system.time(for (r in seq_len(reps))
    v <- cond_mutual_info(x, 1, 2, 3:(2 + dz), type = "cont", k = k, threads = 1))
  res <- rbind(res, data.frame(n = n, conds = dz, k = k, ms = 1e3 * tm[["elapsed"]] / reps,
                               value = v))
}
saveRDS(res, out)
'
source(file.path("bench", "lib", "timing.R"))  # alternate_builds()
runs <- alternate_builds(child, libs, rounds)
med <- function(which) apply(sapply(runs[[which]], `[[`, "ms"), 1, stats::median)
for (r in seq_len(rounds)) stopifnot(identical(runs$old[[r]]$value, runs$new[[r]]$value))
tab <- runs$old[[1]][, c("n", "conds", "k")]
tab$old_ms <- signif(med("old"), 3)
tab$new_ms <- signif(med("new"), 3)
tab$speedup <- round(tab$old_ms / tab$new_ms, 2)
cat(sprintf("\nTrees only (old) and trees or scan (new), CMI of 1 + 1 variables given `conds`, 1 thread, medians of %d rounds\n\n", rounds))
print(tab, row.names = FALSE)
cat("identical values: yes\n")
