# What a new user's first calls give with the defaults: six AR(1) series of
# 400 steps with three true links at lag 1 (x1 -> x2 -> x3, x4 -> x5,
# coefficient 0.8, unit noise), the network with every default, over
# several data sets: links kept, true links found, CPU time.
#
#   Rscript bench/first_calls.R [datasets]

suppressMessages(library(lumora))
source(file.path("bench", "lib", "systems.R"))  # gauss6()
args <- commandArgs(trailingOnly = TRUE)
sets <- if (length(args) >= 1) as.integer(args[1]) else 5L

truth <- gauss6_truth

rows <- lapply(seq_len(sets), function(s) {
  X <- gauss6(400, s)
  cpu <- system.time(net <- suppressMessages(causal_network(X, seed = 1)))[["user.self"]]
  l <- net$links[net$links$kept, ]
  got <- paste(l$source, l$target, l$lag)
  cpu4 <- system.time(net4 <- suppressMessages(causal_network(X[, 1:4], tau_max = 2,
                                                              seed = 1)))[["user.self"]]
  l4 <- net4$links[net4$links$kept, ]
  got4 <- paste(l4$source, l4$target, l4$lag)
  data.frame(dataset = s, kept = length(got), true_kept = sum(got %in% truth),
             false_kept = sum(!got %in% truth), cpu_s = round(cpu, 1),
             kept_4 = length(got4), true_kept_4 = sum(got4 %in% truth[1:2]),
             cpu_4_s = round(cpu4, 1))
})
res <- do.call(rbind, rows)
cat("causal_network(X6) and causal_network(X6[, 1:4], tau_max = 2), defaults, seed 1\n")
print(res, row.names = FALSE)
cat(sprintf("true links found: %d of %d (6 variables), %d of %d (4 variables); false links: %d, %d\n",
            sum(res$true_kept), 3 * sets, sum(res$true_kept_4), 2 * sets, sum(res$false_kept),
            sum(res$kept_4 - res$true_kept_4)))
