# Geometry benchmarks: lumora against standalone peers, in one process.
#   - full distance matrices: dist_matrix() vs stats::dist (5 coordinates);
#     stats::dist returns the lower triangle only, dist_matrix() the full
#     n x n matrix;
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
for (p in c("FNN", "spdep")) {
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

for (n in c(1000, 2000, 5000)) {
  x <- matrix(rnorm(n * 5), n)
  time_pair("distance matrix vs stats::dist", n, function() dist_matrix(x),
            function() stats::dist(x), if (n > 2000) 3 else 5)
}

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

out <- do.call(rbind, rows)
cat(sprintf("machine: %d cores; %s; R %s\n\n", parallel::detectCores(), format(Sys.Date()),
            getRversion()))
cat("| task | n | lumora (s) | peer (s) | peer / lumora | lumora mem | peer mem |\n")
cat("|---|---:|---:|---:|---:|---:|---:|\n")
cat(sprintf("| %s | %d | %s | %s | %s | %s | %s |\n", out$task, as.integer(out$n), out$lumora_s,
            out$peer_s, out$ratio, out$lumora_mem, out$peer_mem), sep = "")
