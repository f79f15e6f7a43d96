# Conditional MI with many neighbours, two builds side by side: the KSG
# estimate I(X; Y | Z) of one variable each at N = 10^4 with k = 100, 300,
# 1000 and 2000 (tigramite's default neighbour count is 0.2 N, so users of
# its nearest-neighbour CMI test meet k in the thousands).
#
# Usage: Rscript bench/large_k.R OLD_LIB NEW_LIB [rounds] (without libraries,
# as in make bench, the installed build fills both columns).
# Each round runs one fresh R process per build, the builds alternating
# which goes first; one thread. Prints per-build medians of elapsed seconds
# and old / new, after checking that the two builds give identical values.

args <- commandArgs(TRUE)
if (length(args) < 2) {
  # As part of make bench: the installed build against itself.
  message("bench/large_k.R: no OLD_LIB NEW_LIB given, timing the installed build in both columns")
  args <- rep(dirname(find.package("lumora")), 2)
}
libs <- c(old = args[1], new = args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L

source(file.path("bench", "lib", "timing.R"))  # alternate_builds()
child <- '
options(lumora.threads = 1L)
set.seed(1)
n <- 1e4
d <- cbind(x = rnorm(n), z = rnorm(n))
d <- cbind(d, y = d[, "x"] + d[, "z"] + rnorm(n))
ks <- c(100, 300, 1000, 2000)
res <- list(time = numeric(0), value = numeric(0))
for (k in ks) {
  key <- paste0("k", k)
  res$time[[key]] <- system.time(
    v <- cond_mutual_info(d, "y", "x", "z", type = "cont", k = k))[["elapsed"]]
  res$value[[key]] <- v
}
saveRDS(res, out)
'
runs <- alternate_builds(child, libs, rounds)
values <- lapply(runs, function(r) r[[1]]$value)
stopifnot(identical(values$old, values$new))
med <- lapply(runs, function(r) apply(sapply(r, `[[`, "time"), 1, stats::median))
tab <- data.frame(k = names(med$old), old_s = med$old, new_s = med$new,
                  old_over_new = med$old / med$new)
print(format(tab, digits = 3), row.names = FALSE)
cat("values identical in both builds:", identical(values$old, values$new), "\n")
