# SURD decomposition time: 3, 4 and 5 agents at 10^4, 10^5 and 10^6
# observations, on 1 and 2 worker threads.
#
#   disc: surd(type = "disc") on data that are already classes (agents
#         lagged one step): coding, joint table and the decomposition.
#   cont: surd(type = "cont") on the same data as doubles: time-series lag,
#         equal-width discretisation, then the decomposition.
#
# With 3 classes per variable the joint table holds at most 3^(agents + 1)
# distinct rows, so the per-subset passes are small and the serial coding and
# sorting of the observations dominate. With 10 classes the joint table grows
# towards the number of observations and the per-subset passes, which run on
# the worker threads, take most of the time.
#
# No peer package computes SURD from R, so only lumora is timed. Times are
# medians of repeated system.time() runs (5 at 10^4, 3 at 10^5, one at 10^6).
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

# Median elapsed seconds of `reps` calls of `fun`.
timed <- function(fun, reps) {
  stats::median(vapply(seq_len(reps), function(i) system.time(fun())[["elapsed"]], numeric(1)))
}

rows <- list()
for (n_obs in c(1e4, 1e5, 1e6)) {
  reps <- if (n_obs >= 1e6) 1 else if (n_obs >= 1e5) 3 else 5
  for (n_agents in 3:5) {
    m <- make_data(n_obs, n_agents)
    agents <- seq_len(n_agents) + 1L
    for (k in c(3L, 10L)) {
      codes <- classes(m, k)
      for (threads in 1:2) {
        t_disc <- timed(function() {
          surd(codes, 1, agents, type = "disc", lag = 1, threads = threads)
        }, reps)
        t_cont <- timed(function() {
          surd(m, 1, agents, type = "cont", lag = 1, n = k, method = "equal", threads = threads)
        }, reps)
        rows[[length(rows) + 1L]] <- data.frame(
          observations = format(n_obs, scientific = TRUE), agents = n_agents, classes = k,
          threads = threads, disc_s = t_disc, cont_s = t_cont)
      }
    }
  }
}
res <- do.call(rbind, rows)
res$disc_s <- sprintf("%.3f", res$disc_s)
res$cont_s <- sprintf("%.3f", res$cont_s)
cat(sprintf("SURD timings, %s, %d cores reported by R\n", format(Sys.Date()),
            parallel::detectCores()))
print(res, row.names = FALSE)
