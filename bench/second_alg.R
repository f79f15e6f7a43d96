# The second KSG algorithm (alg = 1) against the first (alg = 0), two
# builds side by side: mutual information I(X; Y), conditional mutual
# information I(X; Y | Z) (one variable each) and transfer entropy from an
# AR(1) source at lag 1, N = 10^3, 10^4, 10^5, k = 3.
#
# Usage: Rscript bench/second_alg.R OLD_LIB NEW_LIB [rounds] (without libraries,
# as in make bench, the installed build fills both columns).
# Each round runs one fresh R process per build, the builds alternating
# which goes first; inside it the two algorithms are timed interleaved (a
# call under 0.2 s repeated within the timing, medians of 5), one thread. Prints per
# build the median seconds and alg 1 / alg 0, after checking that both
# builds give identical values.

args <- commandArgs(TRUE)
if (length(args) < 2) {
  # As part of make bench: the installed build against itself.
  message("bench/second_alg.R: no OLD_LIB NEW_LIB given, timing the installed build in both columns")
  args <- rep(dirname(find.package("lumora")), 2)
}
libs <- c(old = args[1], new = args[2])
rounds <- if (length(args) >= 3) as.integer(args[3]) else 3L

source(file.path("bench", "lib", "timing.R"))  # alternate_builds(), interleaved()
child <- paste0('
source(file.path("bench", "lib", "timing.R"))
options(lumora.threads = 1L)
res <- list(time = numeric(0), value = numeric(0))
for (n in c(1e3, 1e4, 1e5)) {
  set.seed(1)
  x <- rnorm(n); z <- rnorm(n); y <- x + z + rnorm(n)
  d <- cbind(x = x, y = y, z = z)
  s <- as.numeric(arima.sim(list(ar = 0.5), n)); e <- cbind(s = s, t = c(0, head(s, -1)) + rnorm(n))
  calls <- list(
    mi = function(a) mutual_info(d, "y", "x", type = "cont", alg = a),
    cmi = function(a) cond_mutual_info(d, "y", "x", "z", type = "cont", alg = a),
    te = function(a) transfer_entropy(e, "t", "s", type = "cont", alg = a))
  for (m in names(calls)) {
    f <- calls[[m]]
    t <- interleaved(list(a0 = function() f(0L), a1 = function() f(1L)), 5, least = 0.2)
    for (a in 0:1) {
      key <- sprintf("%s n=%g alg=%d", m, n, a)
      res$time[[key]] <- t[[a + 1]]
      res$value[[key]] <- f(a)
    }
  }
}
saveRDS(res, out)
')
runs <- alternate_builds(child, libs, rounds)
values <- lapply(runs, function(r) r[[1]]$value)
stopifnot(identical(values$old, values$new))
med <- lapply(runs, function(r) apply(sapply(r, `[[`, "time"), 1, stats::median))
keys <- names(med$new)
a0 <- grepl("alg=0", keys)
tab <- data.frame(call = sub(" alg=0", "", keys[a0]),
                  old_alg0_s = med$old[a0], old_alg1_s = med$old[!a0],
                  old_ratio = med$old[!a0] / med$old[a0],
                  new_alg0_s = med$new[a0], new_alg1_s = med$new[!a0],
                  new_ratio = med$new[!a0] / med$new[a0])
print(format(tab, digits = 3), row.names = FALSE)
cat("values identical in both builds:", identical(values$old, values$new), "\n")
