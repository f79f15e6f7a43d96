# SURD decomposition time: 3, 4 and 5 agents at 10^4, 10^5 and 10^6
# observations, on 1 and 2 worker threads.
#
#   disc: surd(type = "disc") on data that are already classes (3 classes
#         per variable, agents lagged one step): coding, joint table and the
#         decomposition.
#   cont: surd(type = "cont") on the same data as doubles: time-series lag,
#         equal-width discretisation into 3 classes, then the decomposition.
#
# No peer package computes SURD from R, so only lumora is timed. Times are
# medians of repeated system.time() runs (fewer repeats at 10^6).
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

classes <- function(m) {
  apply(m, 2, function(v) pmin(3L, pmax(1L, as.integer(ceiling((v - min(v)) / (diff(range(v)) / 3))))))
}

timed <- function(expr, reps) {
  f <- function() system.time(expr)[["elapsed"]]
  stats::median(replicate(reps, f()))
}

rows <- list()
for (n_obs in c(1e4, 1e5, 1e6)) {
  reps <- if (n_obs >= 1e6) 2 else 5
  for (n_agents in 3:5) {
    m <- make_data(n_obs, n_agents)
    codes <- classes(m)
    agents <- seq_len(n_agents) + 1L
    for (threads in 1:2) {
      t_disc <- timed(surd(codes, 1, agents, type = "disc", lag = 1, threads = threads), reps)
      t_cont <- timed(surd(m, 1, agents, type = "cont", lag = 1, n = 3, method = "equal",
                           threads = threads), reps)
      rows[[length(rows) + 1L]] <- data.frame(
        observations = format(n_obs, scientific = TRUE), agents = n_agents, threads = threads,
        disc_s = t_disc, cont_s = t_cont)
    }
  }
}
res <- do.call(rbind, rows)
res$disc_s <- sprintf("%.3f", res$disc_s)
res$cont_s <- sprintf("%.3f", res$cont_s)
cat(sprintf("SURD timings, %s, %d cores reported by R\n", format(Sys.Date()),
            parallel::detectCores()))
print(res, row.names = FALSE)
