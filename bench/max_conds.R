# The number of conditions of causal_network(): recovery and CPU time with
# max_conds = 2, 3 (the default), 4 and 5 on a system whose variables have
# four parents each (Lorenz-96 with 6 variables: x_{i-1}, x_{i+1}, x_{i-2}
# and the variable's own past drive x_i) and on one with one or two parents
# each (the Gaussian series of bench/first_calls.R). N = 500, tau_max = 1,
# defaults otherwise, one thread.
#
#   Rscript bench/max_conds.R [datasets]

suppressMessages(library(lumora))
source(file.path("bench", "lib", "systems.R"))  # gauss6()
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 3L

# Lorenz-96, forcing 8, integrated with RK4 at dt = 0.01, sampled every 5
# steps, small dynamic noise; the first 200 samples dropped.
lorenz96 <- function(n, seed, m = 6) {
  set.seed(seed)
  f <- function(x) (c(x[-1], x[1]) - x[c(m - 1, m, seq_len(m - 2))]) * x[c(m, seq_len(m - 1))] -
    x + 8
  x <- 8 + rnorm(m)
  dt <- 0.01
  out <- matrix(0, n + 200, m)
  for (t in seq_len(n + 200)) {
    for (s in 1:5) {
      k1 <- f(x); k2 <- f(x + dt / 2 * k1); k3 <- f(x + dt / 2 * k2); k4 <- f(x + dt * k3)
      x <- x + dt / 6 * (k1 + 2 * k2 + 2 * k3 + k4) + rnorm(m, sd = 0.01)
    }
    out[t, ] <- x
  }
  out <- out[-(1:200), ]
  colnames(out) <- paste0("x", 1:m)
  out
}
l96_truth <- unlist(lapply(1:6, function(i) {
  prev <- function(d) ((i - 1 - d) %% 6) + 1
  nxt <- (i %% 6) + 1
  paste(paste0("x", c(i, prev(1), nxt, prev(2))), paste0("x", i), 1)
}))


rows <- list()
for (seed in seq_len(sets)) {
  for (sys in c("l96", "gauss6")) {
    d <- if (sys == "l96") lorenz96(500, seed) else gauss6(500, seed)
    truth <- get(paste0(sys, "_truth"))
    for (mc in c(2L, 3L, 4L, 5L)) {
      cpu <- system.time(net <- suppressWarnings(suppressMessages(
        causal_network(d, tau_max = 1, seed = 1, max_conds = mc))))[["user.self"]]
      l <- net$links
      got <- with(l[l$kept, ], paste(source, target, lag))
      rows[[length(rows) + 1L]] <- data.frame(system = sys, max_conds = mc, seed = seed,
                                              tp = sum(got %in% truth),
                                              fp = sum(!got %in% truth), true = length(truth),
                                              cpu = cpu)
      cat(sys, mc, seed, sum(got %in% truth), sum(!got %in% truth), round(cpu, 1), "\n")
    }
  }
}
res <- do.call(rbind, rows)
agg <- aggregate(cbind(tp, fp, true, cpu) ~ system + max_conds, res, sum)
agg$recall <- round(agg$tp / agg$true, 3)
agg$false_per_set <- round(agg$fp / sets, 2)
agg$cpu_per_set <- round(agg$cpu / sets, 1)
print(agg[, c("system", "max_conds", "recall", "false_per_set", "cpu_per_set")], row.names = FALSE)
