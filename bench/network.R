# Lagged causal discovery on systems with known graphs: causal_network()
# against the pairwise and the fully conditioned causality_matrix(), and
# its time against the number of variables and threads.
#
#   Rscript bench/network.R [part] [seeds] [sizes] [methods]
#
# seeds: a count (seeds 1 to it) or a range such as 11:20.
#
# part: "accuracy" (precision, recall and false-positive rate at alpha 0.05
# over `seeds` data sets for N in `sizes`, e.g. 500,2000; `methods`
# "network" for causal_network() alone, "matrices" for the two matrices),
# "timing" (its second argument the thread counts, default 1,2), or "all"
# (default).
# Links are (source, target, lag) for the network and (source, target) for
# the matrices (a pair is true when some lag links it): the pairwise
# transfer entropy matrix with source and target histories of 3 steps, and
# the fully conditioned CMI matrix of x_j(t) and x_i(t - 1) given x_k(t - 1)
# of all other k (x_j's own past included), both with 399 surrogates (the
# smallest p-value, 1/400, passes BH over 20 pairs) and BH-adjusted
# p-values (rows "_raw": the same at raw p-values).

suppressMessages(library(lumora))
args <- commandArgs(trailingOnly = TRUE)
part <- if (length(args) >= 1) args[1] else "all"
# seeds: a count (1 to that number) or a range "first:last", so that two
# processes can share the seeds
seeds <- if (length(args) >= 2 && part != "timing") {
  as.integer(strsplit(args[2], ":", fixed = TRUE)[[1]])
} else {
  20L
}
seeds <- if (length(seeds) == 1L) seq_len(seeds) else seq(seeds[1], seeds[2])
# for "timing": the thread counts, e.g. 1,2 (the default) or 1
timing_threads <- if (length(args) >= 2 && part == "timing") {
  as.integer(strsplit(args[2], ",", fixed = TRUE)[[1]])
} else {
  1:2
}
sizes <- if (length(args) >= 3) as.integer(strsplit(args[3], ",")[[1]]) else c(500L, 2000L)
# "network" leaves out the two matrices (for a quick run of the network
# alone), "matrices" the network
methods <- if (length(args) >= 4) args[4] else "all"

# A linear VAR of 5 variables with 5 true lagged cross links (each variable
# also depends on its own past).
var5 <- function(n, seed) {
  set.seed(seed)
  b <- 200
  x <- matrix(0, n + b, 5)
  e <- matrix(rnorm((n + b) * 5), n + b)
  for (t in 4:(n + b)) {
    x[t, 1] <- 0.6 * x[t - 1, 1] + e[t, 1]
    x[t, 2] <- 0.5 * x[t - 1, 2] + 0.4 * x[t - 1, 1] + e[t, 2]
    x[t, 3] <- 0.5 * x[t - 1, 3] + 0.35 * x[t - 2, 2] + e[t, 3]
    x[t, 4] <- 0.4 * x[t - 1, 4] + 0.4 * x[t - 1, 1] - 0.3 * x[t - 3, 3] + e[t, 4]
    x[t, 5] <- 0.6 * x[t - 1, 5] + 0.35 * x[t - 2, 4] + e[t, 5]
  }
  x <- x[-seq_len(b), ]
  colnames(x) <- paste0("x", 1:5)
  truth <- data.frame(source = c(1, 1, 2, 1, 3, 3, 4, 4, 5),
                      target = c(1, 2, 2, 4, 3, 4, 4, 5, 5),
                      lag = c(1, 1, 1, 1, 1, 3, 1, 2, 1))
  truth <- rbind(truth, data.frame(source = 2, target = 3, lag = 2))
  list(data = x, truth = truth)
}

# A non-linear system of 5 variables: z is a common driver of a and b
# (quadratic and sine couplings), and a chain a -> c -> d; every variable is
# autocorrelated.
nonlin5 <- function(n, seed) {
  set.seed(seed)
  b <- 200
  x <- matrix(0, n + b, 5)
  e <- matrix(rnorm((n + b) * 5), n + b)
  for (t in 4:(n + b)) {
    x[t, 1] <- 0.7 * x[t - 1, 1] + e[t, 1]                                  # z
    x[t, 2] <- 0.5 * x[t - 1, 2] + 0.4 * (x[t - 1, 1]^2 - 1) + e[t, 2]      # a <- z (quadratic)
    x[t, 3] <- 0.5 * x[t - 1, 3] + 1.2 * sin(x[t - 2, 1]) + e[t, 3]         # b <- z (sine)
    x[t, 4] <- 0.4 * x[t - 1, 4] + 0.5 * x[t - 1, 2] + e[t, 4]              # c <- a
    x[t, 5] <- 0.4 * x[t - 1, 5] + 0.3 * (x[t - 2, 4]^2 - 1) + e[t, 5]      # d <- c (quadratic)
  }
  x <- x[-seq_len(b), ]
  colnames(x) <- c("z", "a", "b", "c", "d")
  truth <- data.frame(source = c(1, 2, 3, 4, 5, 1, 1, 2, 4),
                      target = c(1, 2, 3, 4, 5, 2, 3, 4, 5),
                      lag = c(1, 1, 1, 1, 1, 1, 2, 1, 2))
  list(data = x, truth = truth)
}

# Precision, recall and false-positive rate of found links against the true
# ones; links are keys "source target lag" (or "source target").
scores <- function(found, truth, all) {
  absent <- setdiff(all, truth)
  tp <- sum(found %in% truth)
  c(precision = if (length(found)) tp / length(found) else NA, recall = tp / length(truth),
    fpr = sum(found %in% absent) / length(absent))
}

accuracy_one <- function(sys, n, seed, threads = 1L) {
  d <- sys(n, seed)
  m <- ncol(d$data)
  tr <- d$truth
  out <- list()
  if (methods != "matrices") {
    t0 <- proc.time()[["elapsed"]]
    net <- causal_network(d$data, tau_max = 3L, seed = seed, threads = threads)
    secs <- proc.time()[["elapsed"]] - t0
    l <- net$links
    key <- function(s, t, g) paste(s, t, g)
    all <- key(match(l$source, net$variables), match(l$target, net$variables), l$lag)
    found <- all[l$kept]
    out$network <- c(scores(found, key(tr$source, tr$target, tr$lag), all), seconds = secs)
  }
  # cross links only for the matrices (no diagonal there)
  cross <- unique(paste(tr$source, tr$target)[tr$source != tr$target])
  pairs <- outer(seq_len(m), seq_len(m), paste)
  allp <- pairs[row(pairs) != col(pairs)]
  if (methods == "network") return(out)
  # Pairwise: transfer entropy (histories of 3 steps) of every ordered pair.
  t0 <- proc.time()[["elapsed"]]
  cm <- causality_matrix(d$data, "te", type = "cont", nsurr = 399L, seed = seed, lag = 3L,
                         target_lag = 3L, threads = threads)
  secs <- proc.time()[["elapsed"]] - t0
  cmd <- as.data.frame(cm)
  key <- paste(match(cmd$source, colnames(d$data)), match(cmd$target, colnames(d$data)))
  out$pairwise_te <- c(scores(key[cmd$p.adjusted <= 0.05], cross, allp), seconds = secs)
  out$pairwise_te_raw <- c(scores(key[cmd$p.value <= 0.05], cross, allp), seconds = secs)
  # Fully conditioned: the CMI matrix of x_j(t) and x_i(t - 1) given the
  # step-(t - 1) values of all other variables, x_j's own included.
  t0 <- proc.time()[["elapsed"]]
  now <- d$data[-1, ]
  past <- d$data[-n, ]
  pv <- matrix(NA_real_, m, m)
  for (i in seq_len(m)) for (j in seq_len(m)) if (i != j) {
    dat <- cbind(now[, j], past)
    pv[i, j] <- suppressWarnings(cmi_test(dat, 1, 1 + i, 1 + setdiff(seq_len(m), i),
                                          type = "cont", nsurr = 399L, seed = seed,
                                          surrogate = "local", threads = threads)$p.value)
  }
  off <- row(pv) != col(pv)
  padj <- pv
  padj[off] <- p.adjust(pv[off], "BH")
  secs <- proc.time()[["elapsed"]] - t0
  out$full_cmi <- c(scores(pairs[off & padj <= 0.05], cross, allp), seconds = secs)
  out$full_cmi_raw <- c(scores(pairs[off & pv <= 0.05], cross, allp), seconds = secs)
  out
}

accuracy <- function() {
  res <- list()
  # seeds outermost, so that a partial run covers every system and size
  for (seed in seeds) for (sysname in c("var5", "nonlin5")) for (n in sizes) {
    r <- accuracy_one(get(sysname), n, seed)
    for (meth in names(r)) {
      cat(sprintf("seed %s %d %d %s %s\n", sysname, n, seed, meth,
                  paste(round(r[[meth]], 4), collapse = " ")))
      res[[length(res) + 1]] <- data.frame(system = sysname, n = n, method = meth,
                                           t(r[[meth]]))
    }
    flush.console()
  }
  res <- do.call(rbind, res)
  agg <- aggregate(cbind(precision, recall, fpr, seconds) ~ system + n + method, res,
                   function(v) round(mean(v), 3), na.action = na.pass)
  agg$seeds <- aggregate(recall ~ system + n + method, res, length)$recall
  agg
}

# A VAR of m variables with a chain of m cross links and own pasts.
var_m <- function(n, m, seed) {
  set.seed(seed)
  b <- 200
  x <- matrix(0, n + b, m)
  e <- matrix(rnorm((n + b) * m), n + b)
  for (t in 2:(n + b)) {
    x[t, ] <- 0.5 * x[t - 1, ] + 0.4 * c(0, x[t - 1, -m]) + e[t, ]
  }
  x[-seq_len(b), ]
}

timing <- function() {
  rows <- list()
  for (spec in list(c(5, 500), c(10, 500), c(10, 1000), c(8, 2000), c(20, 500))) {
    x <- var_m(spec[2], spec[1], 1)
    for (th in timing_threads) {
      tm <- system.time(net <- causal_network(x, tau_max = 3L, seed = 1, threads = th))
      rows[[length(rows) + 1]] <- data.frame(variables = spec[1], n = spec[2], threads = th,
                                             seconds = round(tm[["elapsed"]], 1),
                                             cpu = round(tm[["user.self"]] + tm[["sys.self"]], 1),
                                             tests_mci = sum(net$links$test == "MCI"))
      print(rows[[length(rows)]], row.names = FALSE)
      flush.console()
    }
  }
  do.call(rbind, rows)
}

cat(sprintf("causal_network() benchmark, %s, %d cores\n", format(Sys.time(), "%Y-%m-%d"),
            parallel::detectCores()))
if (part %in% c("accuracy", "all")) print(accuracy(), row.names = FALSE)
if (part %in% c("timing", "all")) print(timing(), row.names = FALSE)
