# Replications in causal_network(): 20 runs of 100 steps of a lagged system
# against one series of 2 000 steps and a single run of 100, several data
# sets: true links found and false links kept, CPU time (defaults, tau_max
# 2, one thread).
#
#   Rscript bench/replications.R [datasets]

suppressMessages(library(lumora))
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 3L

# x -> y at lag 1 and y -> z at lag 2 with own pasts, Gaussian noise; a
# burn-in of 50 steps
system3 <- function(n, seed) {
  set.seed(seed)
  e <- matrix(rnorm(3 * (n + 50)), ncol = 3)
  x <- matrix(0, n + 50, 3)
  for (t in 3:(n + 50)) {
    x[t, 1] <- 0.5 * x[t - 1, 1] + e[t, 1]
    x[t, 2] <- 0.4 * x[t - 1, 2] + 0.5 * x[t - 1, 1] + e[t, 2]
    x[t, 3] <- 0.4 * x[t - 1, 3] + 0.5 * x[t - 2, 2] + e[t, 3]
  }
  x <- x[-(1:50), ]
  colnames(x) <- c("x", "y", "z")
  x
}
truth <- c("x x 1", "y y 1", "z z 1", "x y 1", "y z 2")

rows <- list()
for (s in seq_len(sets)) {
  inputs <- list(replications_20x100 = lapply(1:20, function(r) system3(100, 1000 * s + r)),
                 series_2000 = system3(2000, 1000 * s),
                 single_run_100 = system3(100, 1000 * s + 1))
  for (nm in names(inputs)) {
    cpu <- system.time(net <- suppressWarnings(suppressMessages(
      causal_network(inputs[[nm]], tau_max = 2, seed = 1))))[["user.self"]]
    l <- net$links
    got <- with(l[l$kept, ], paste(source, target, lag))
    rows[[length(rows) + 1L]] <- data.frame(input = nm, dataset = s, steps = net$steps,
                                            true_kept = sum(got %in% truth),
                                            false_kept = sum(!got %in% truth), cpu = cpu)
  }
}
res <- do.call(rbind, rows)
agg <- aggregate(cbind(true_kept, false_kept, cpu) ~ input, res, function(v) round(mean(v), 2))
agg$of_true <- length(truth)
print(agg, row.names = FALSE)
