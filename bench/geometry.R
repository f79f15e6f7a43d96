# Geometry benchmarks: lumora against standalone peers, in one process.
#   - full distance matrices of n x 10 normal values (Euclidean),
#     n = 2000, 5000, 10000: dist_matrix() on 1 and 2 threads vs stats::dist
#     (one thread; it returns the lower triangle only, dist_matrix() the full
#     n x n matrix) and parallelDist::parDist on 1 and 2 threads (also a
#     lower triangle); interleaved rounds, medians, values checked equal;
#   - a one-row grid lag with a long lag (lag_grid(), 1 x 100 000 cells,
#     lag 60 000), which visits only the ring cells inside the grid;
#   - neighbour lists: nearest_neighbors() (k-d tree) vs FNN::get.knn,
#     RANN::nn2 and nabor::knn (k-d trees), k = 10, 10^4 and 10^5 points in
#     2 and 5 coordinates, one thread, CPU time of the process (user +
#     system, which other jobs disturb less than elapsed time); the table
#     also counts the observations whose neighbour set differs from FNN's
#     (only distances equal within lumora's tolerance of 1.5e-8 can order
#     differently);
#   - lattice lags: lag_lattice() vs spdep::nblag + ring means, rook grid of
#     100 x 100 units.
# Prints medians (seconds), the ratio peer / lumora (above 1: lumora is
# faster) and the memory bench::mark sees allocated in R.
# Rerun with `make bench` or `Rscript bench/geometry.R` (lumora installed).
suppressPackageStartupMessages({
  library(lumora)
  library(bench)
})
for (p in c("FNN", "RANN", "nabor", "spdep", "parallelDist")) {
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
    alloc_only = function() matrix(0, n, n)), 5)
  dist_rows[[length(dist_rows) + 1L]] <- data.frame(n = n, t(med))
}
grid_x <- rnorm(1e5)
grid_s <- system.time(lag_grid(grid_x, nrow = 1, lag = 60000))[["elapsed"]]

options(lumora.threads = 1L)
differing <- function(ours, peer) {
  sum(vapply(seq_along(ours), function(i) !setequal(ours[[i]], peer[i, ]), logical(1)))
}
knn_rows <- list()
for (dims in c(2, 5)) {
  for (n in c(1e4, 1e5)) {
    x <- matrix(runif(n * dims), n)
    peers <- list(lumora = function() nearest_neighbors(x, 10),
                  FNN = function() FNN::get.knn(x, k = 10)$nn.index,
                  RANN = function() RANN::nn2(x, k = 11)$nn.idx[, -1],
                  nabor = function() nabor::knn(x, k = 11)$nn.idx[, -1])
    reps <- if (n > 1e4) 3 else 5
    calls <- if (n > 1e4) 1 else 10  # several calls per timing where one is short
    times <- matrix(NA_real_, reps, length(peers), dimnames = list(NULL, names(peers)))
    for (r in seq_len(reps)) {
      ord <- if (r %% 2) seq_along(peers) else rev(seq_along(peers))
      for (i in ord) {
        t <- system.time(for (j in seq_len(calls)) out <- peers[[i]]())
        # CPU time: steadier than elapsed time on a busy machine
        times[r, i] <- (t[["user.self"]] + t[["sys.self"]]) / calls
      }
    }
    ours <- nearest_neighbors(x, 10)
    med <- apply(times, 2, median)
    knn_rows[[length(knn_rows) + 1L]] <- data.frame(
      dims = dims, n = n, lumora_s = signif(med[["lumora"]], 3),
      FNN = round(med[["FNN"]] / med[["lumora"]], 2),
      RANN = round(med[["RANN"]] / med[["lumora"]], 2),
      nabor = round(med[["nabor"]] / med[["lumora"]], 2),
      differ_FNN = differing(ours, FNN::get.knn(x, k = 10)$nn.index))
  }
}
knn <- do.call(rbind, knn_rows)
knn$growth <- NA_real_
for (d in unique(knn$dims)) {
  i <- which(knn$dims == d)
  knn$growth[i[-1]] <- round(log(knn$lumora_s[i[-1]] / knn$lumora_s[i[1]]) /
                               log(knn$n[i[-1]] / knn$n[i[1]]), 2)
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

cat("\n10 nearest neighbours: peer time / lumora time (above 1: lumora is faster)\n\n")
cat("| dims | n | lumora (s) | FNN | RANN | nabor | sets differing from FNN | growth |\n")
cat("|---:|---:|---:|---:|---:|---:|---:|---:|\n")
cat(sprintf("| %d | %d | %s | %s | %s | %s | %d | %s |\n", as.integer(knn$dims),
            as.integer(knn$n), knn$lumora_s, knn$FNN, knn$RANN, knn$nabor,
            as.integer(knn$differ_FNN), ifelse(is.na(knn$growth), "", knn$growth)), sep = "")
