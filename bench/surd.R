# SURD decomposition time: 5 agents at 10^5 and 10^6 observations, on 1 and
# 2 worker threads, the runs interleaved in random order (7 rounds, medians;
# calls under 50 ms repeated within a timing).
#
#   disc: surd(type = "disc") on data that are already classes (agents
#         lagged one step): coding, joint table and the decomposition.
#   cont: surd(type = "cont") on the same data as doubles: time-series lag,
#         equal-width discretisation, then the decomposition.
#
# With 3 classes per variable the joint table holds at most 3^(agents + 1)
# distinct rows, so the per-subset passes are small and reading, coding and
# counting the observations dominate (the agents are discretised on the
# worker threads). With 10 classes the joint table grows towards the number
# of observations and the per-subset passes, which run on the worker
# threads, take most of the time.
#
# No peer package computes SURD from R, so only lumora is timed; results on
# 1 and 2 threads are checked identical.
# Run with `make bench` or `Rscript bench/surd.R` after `make install`.

suppressPackageStartupMessages(library(lumora))

make_data <- function(n_obs, n_agents) {
  set.seed(1)
  x <- matrix(runif(n_obs * n_agents), n_obs, n_agents)
  # the target mixes the first two agents of the previous step with noise
  drive <- c(0, head(x[, 1] + x[, 2] * (n_agents > 1), -1))
  y <- drive + runif(n_obs, 0, 0.5)
  cbind(y = y, x)
}

classes <- function(m, k) {
  apply(m, 2, function(v) pmin(k, pmax(1L, as.integer(ceiling((v - min(v)) / (diff(range(v)) / k))))))
}

# A call shorter than about 50 ms is repeated within a timing and the time
# per call kept, so that the timer's resolution does not round it.
repetitions <- function(f) {
  once <- system.time(f())[["elapsed"]]
  max(1L, as.integer(ceiling(0.05 / max(once, 1e-3))))
}
interleaved <- function(fns, rounds) {
  reps <- vapply(fns, repetitions, integer(1))
  t <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(rounds)) {
    for (k in sample(seq_along(fns))) {
      t[r, k] <- system.time(for (i in seq_len(reps[[k]])) fns[[k]]())[["elapsed"]] / reps[[k]]
    }
  }
  apply(t, 2, stats::median)
}

rows <- list()
n_agents <- 5
for (n_obs in c(1e5, 1e6)) {
  m <- make_data(n_obs, n_agents)
  agents <- seq_len(n_agents) + 1L
  for (k in c(3L, 10L)) {
    codes <- classes(m, k)
    fns <- list()
    for (threads in 1:2) {
      fns[[sprintf("disc_%d", threads)]] <- local({
        th <- threads
        function() surd(codes, 1, agents, type = "disc", lag = 1, threads = th)
      })
      fns[[sprintf("cont_%d", threads)]] <- local({
        th <- threads
        function() surd(m, 1, agents, type = "cont", lag = 1, n = k, method = "equal",
                        threads = th)
      })
    }
    stopifnot(identical(fns$cont_1(), fns$cont_2()), identical(fns$disc_1(), fns$disc_2()))
    med <- interleaved(fns, 7)
    rows[[length(rows) + 1L]] <- data.frame(observations = n_obs, classes = k, t(med))
  }
}
res <- do.call(rbind, rows)
cat(sprintf("SURD timings, %s, %d cores reported by R, 5 agents (median seconds)\n\n",
            format(Sys.Date()), parallel::detectCores()))
cat("| observations | classes | disc 1 thr | disc 2 thr | cont 1 thr | cont 2 thr |",
    "disc 1 / 2 thr | cont 1 / 2 thr |\n|---:|---:|---:|---:|---:|---:|---:|---:|\n")
with(res, cat(sprintf("| %.0e | %d | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f |\n", observations,
                      classes, disc_1, disc_2, cont_1, cont_2, disc_1 / disc_2, cont_1 / cont_2),
              sep = ""))
growth <- function(col, k) {
  r <- res[res$classes == k, ]
  log(r[[col]][2] / r[[col]][1]) / log(10)
}
cat("\nGrowth exponent of time from 10^5 to 10^6 observations (one thread):\n")
for (k in c(3L, 10L)) {
  cat(sprintf("  %d classes: disc %.2f, cont %.2f\n", k, growth("disc_1", k), growth("cont_1", k)))
}
