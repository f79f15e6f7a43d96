# Geometry benchmarks: lumora against standalone peers, in one process.
#   - full distance matrices of n x 10 normal values (Euclidean),
#     n = 2000, 5000, 10000: dist_matrix() on 1 and 2 threads vs stats::dist
#     (one thread; it returns the lower triangle only, dist_matrix() the full
#     n x n matrix) and parallelDist::parDist on 1 and 2 threads (also a
#     lower triangle); interleaved rounds, medians, values checked equal;
#   - a one-row grid lag with a long lag (lag_grid(), 1 x 100 000 cells,
#     lag 60 000), which visits only the ring cells inside the grid;
#   - neighbour lists: nearest_neighbors() (exhaustive search) vs
#     FNN::get.knn (kd-tree), 2 coordinates, k = 5;
#   - lattice lags: lag_lattice() vs spdep::nblag + ring means, rook grid of
#     100 x 100 units.
# Prints medians (seconds), the ratio peer / lumora (above 1: lumora is
# faster) and the memory bench::mark sees allocated in R.
# Rerun with `make bench` or `Rscript bench/geometry.R` (lumora installed).
suppressPackageStartupMessages({
  library(lumora)
  library(bench)
})
for (p in c("FNN", "spdep", "parallelDist")) {
  if (!requireNamespace(p, quietly = TRUE)) stop("bench/geometry.R needs the package ", p)
}

set.seed(1)
rows <- list()
time_pair <- function(task, n, ours, peer, iterations) {
  res <- bench::mark(lumora = ours(), peer = peer(), iterations = iterations, check = FALSE,
                     filter_gc = FALSE, memory = TRUE)
  med <- as.numeric(res$median)
  rows[[length(rows) + 1L]] <<- data.frame(
    task = task, n = n, lumora_s = signif(med[1], 3), peer_s = signif(med[2], 3),
    ratio = round(med[2] / med[1], 2),
    lumora_mem = format(res$mem_alloc[1]), peer_mem = format(res$mem_alloc[2]))
}

interleaved <- function(fns, rounds) {
  t <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(rounds)) {
    for (k in sample(seq_along(fns))) {
      gc(FALSE)
      t[r, k] <- system.time(fns[[k]]())[["elapsed"]]
    }
  }
  apply(t, 2, stats::median)
}
dist_rows <- list()
for (n in c(2000, 5000, 10000)) {
  x <- matrix(rnorm(n * 10), n)
  lower <- dist_matrix(x)[lower.tri(diag(n))]
  stopifnot(max(abs(lower - as.vector(stats::dist(x)))) < 1e-12,
            max(abs(lower - as.vector(parallelDist::parDist(x, threads = 1)))) < 1e-12)
  rm(lower)
  med <- interleaved(list(
    lumora_1 = function() dist_matrix(x, threads = 1),
    lumora_2 = function() dist_matrix(x, threads = 2),
    stats_dist = function() stats::dist(x),
    parDist_1 = function() parallelDist::parDist(x, threads = 1),
    parDist_2 = function() parallelDist::parDist(x, threads = 2),
    alloc_only = function() matrix(0, n, n)), if (n >= 10000) 3 else 5)
  dist_rows[[length(dist_rows) + 1L]] <- data.frame(n = n, t(med))
}
grid_x <- rnorm(1e5)
grid_s <- system.time(lag_grid(grid_x, nrow = 1, lag = 60000))[["elapsed"]]

for (n in c(1000, 5000, 20000)) {
  x <- matrix(runif(n * 2), n)
  time_pair("5 nearest neighbours vs FNN::get.knn", n, function() nearest_neighbors(x, 5),
            function() FNN::get.knn(x, k = 5), if (n > 5000) 3 else 5)
}

nb <- spdep::cell2nb(100, 100, type = "rook")
x <- rnorm(length(nb))
ring_means <- function(rings) {
  vapply(rings, function(v) if (length(v) && v[1] > 0) mean(x[v]) else NaN, numeric(1))
}
for (lag in 1:3) {
  time_pair(sprintf("lattice lag %d vs spdep::nblag + means", lag), length(nb),
            function() lag_lattice(x, nb, lag),
            function() ring_means(if (lag == 1) nb else spdep::nblag(nb, lag)[[lag]]), 3)
}

dist_tab <- do.call(rbind, dist_rows)
cat(sprintf("machine: %d cores; %s; R %s\n\n", parallel::detectCores(), format(Sys.Date()),
            getRversion()))
cat("Distance matrices, n x 10, Euclidean (median seconds; alloc_only = matrix(0, n, n))\n\n")
cat("| n | lumora 1 thr | lumora 2 thr | stats::dist | parDist 1 thr | parDist 2 thr |",
    "alloc only | lumora 1 / stats | lumora 2 / stats | parDist 2 / lumora 2 |\n")
cat("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n")
with(dist_tab, cat(sprintf("| %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f |\n",
                           as.integer(n), lumora_1, lumora_2, stats_dist, parDist_1, parDist_2,
                           alloc_only, lumora_1 / stats_dist, lumora_2 / stats_dist,
                           parDist_2 / lumora_2), sep = ""))
cat(sprintf("\nlag_grid(), 1 x 100 000 grid, lag 60 000: %.3f s\n\n", grid_s))

out <- do.call(rbind, rows)
cat(sprintf("machine: %d cores; %s; R %s\n\n", parallel::detectCores(), format(Sys.Date()),
            getRversion()))
cat("| task | n | lumora (s) | peer (s) | peer / lumora | lumora mem | peer mem |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
cat(sprintf("| %s | %d | %s | %s | %s | %s | %s |\n", out$task, as.integer(out$n), out$lumora_s,
            out$peer_s, out$ratio, out$lumora_mem, out$peer_mem), sep = "")
