# The scale of the variables in causal_network(): recovery of the lagged
# links on ranks, standardised values and raw values, on a heavy-tailed
# nonlinear system whose variables have spreads from 1 to 24 and on a
# Gaussian linear one; several data sets each, N = 500, tau_max = 2, all
# other arguments at their defaults.
#
#   Rscript bench/transform.R [datasets]

suppressMessages(library(lumora))
source(file.path("bench", "lib", "systems.R"))  # gauss6()
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 5L

f <- function(x) x + 5 * x^2 * exp(-x^2 / 20)
# Own pasts at lag 1 for every variable; x1 -> x2 (f, lag 1), x2 -> x3
# (lag 1), x3 -> x4 (f, lag 2), x1 -> x5 (lag 1); Student-t noise (3
# degrees of freedom); the variables then in units of spread 1 to 24.
heavy5 <- function(n, seed) {
  set.seed(seed)
  e <- matrix(rt(5 * (n + 100), df = 3), ncol = 5)
  x <- matrix(0, n + 100, 5)
  for (t in 3:(n + 100)) {
    x[t, 1] <- 0.6 * x[t - 1, 1] + e[t, 1]
    x[t, 2] <- 0.4 * x[t - 1, 2] + 0.3 * f(x[t - 1, 1]) + e[t, 2]
    x[t, 3] <- 0.4 * x[t - 1, 3] + 0.5 * x[t - 1, 2] + e[t, 3]
    x[t, 4] <- 0.4 * x[t - 1, 4] + 0.3 * f(x[t - 2, 3]) + e[t, 4]
    x[t, 5] <- 0.4 * x[t - 1, 5] + 0.5 * x[t - 1, 1] + e[t, 5]
  }
  x <- x[-(1:100), ] %*% diag(c(1, 3, 8, 15, 24))
  colnames(x) <- paste0("x", 1:5)
  x
}
heavy5_truth <- c(paste0("x", 1:5, " x", 1:5, " 1"), "x1 x2 1", "x2 x3 1", "x3 x4 2", "x1 x5 1")


rows <- list()
for (seed in seq_len(sets)) {
  for (sys in c("heavy5", "gauss6")) {
    d <- get(sys)(500, seed)
    truth <- get(paste0(sys, "_truth"))
    for (tr in c("rank", "standardize", "none")) {
      cpu <- system.time(net <- suppressWarnings(suppressMessages(
        causal_network(d, tau_max = 2, seed = 1, transform = tr))))[["user.self"]]
      l <- net$links
      got <- with(l[l$kept, ], paste(source, target, lag))
      all <- nrow(l)
      rows[[length(rows) + 1L]] <- data.frame(
        system = sys, transform = tr, seed = seed, kept = length(got),
        tp = sum(got %in% truth), fp = sum(!got %in% truth), true = length(truth),
        absent = all - length(truth), cpu = cpu)
      cat(sys, tr, seed, length(got), sum(got %in% truth), "\n")
    }
  }
}
res <- do.call(rbind, rows)
agg <- aggregate(cbind(tp, fp, kept, true, absent, cpu) ~ system + transform, res, sum)
agg$precision <- round(agg$tp / pmax(agg$kept, 1), 3)
agg$recall <- round(agg$tp / agg$true, 3)
agg$fpr <- round(agg$fp / agg$absent, 4)
agg$cpu_per_set <- round(agg$cpu / sets, 1)
print(agg[, c("system", "transform", "precision", "recall", "fpr", "cpu_per_set")], row.names = FALSE)
