# KOCMI calibration: how often kocmi() reports a link at the 5% level, on
# data sets without a link (size) and with one (power).
#
# Every data set has N = 500 rows (499 steps for the logistic maps), and
# each test uses 20 knockoff copies and 1 000 sign flips. Scenarios (e is
# standard normal noise, drawn anew for every variable):
#   cos      z ~ N(0, 1), agent = cos(3 z) + 0.1 e, target = z^2 + e      (no link)
#   square   agent = z^2 + 0.3 e, target = z^2 + e                        (no link)
#   linear   agent = 0.8 z + e, target = 0.8 z + e                        (no link)
#   twodim   z1, z2 ~ N(0, 1), agent = sin(2 z1) + 0.5 z2 + 0.3 e,
#            target = z1^2 + 0.5 z2 + e, given z1 and z2                  (no link)
#   maps_yx  coupled logistic maps, x[t+1] = 3.8 x[t] (1 - x[t]),
#            y[t+1] = y[t] (3.5 - 3.5 y[t] - 0.35 x[t]), random start,
#            200 steps burnt in: y's past to x's next step given x's past  (no link)
#   link     agent = cos(3 z) + 0.5 e, target = z^2 + 0.8 agent + e        (link)
#   maps_xy  the maps: x's past to y's next step given y's past            (link)
# Each scenario runs with the local-permutation sampler (kperm = 5) and the
# linear sampler, with copies compared with the observed agent (the
# default) and with drawn null copies (contain_null = TRUE). For the maps
# the local sampler also runs in blocks of 5 steps.
#
# Usage: Rscript bench/kocmi.R [data sets] [scenario,...] [sampler,...] [type,...]
# (default 250 data sets, every scenario, both samplers, type "cont"), for
# example `Rscript bench/kocmi.R 50 square,link local` for a quick look, or
# `Rscript bench/kocmi.R 100 cos,square,linear,link local disc` for the
# plug-in estimate on 3 equal-width classes. Rejection
# rates come with their binomial standard error; the results are also
# written to build/kocmi-calibration-<samplers>-<scenarios>.csv. Run after
# `make install`, with nice: the full run makes about 200 000 CMI estimates
# of 500 rows, 10 to 15 minutes on one idle core.

suppressPackageStartupMessages(library(lumora))

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args) >= 1) as.integer(args[[1]]) else 250L
all_scenarios <- c("cos", "square", "linear", "twodim", "maps_yx", "link", "maps_xy")
scenarios <- if (length(args) >= 2) strsplit(args[[2]], ",")[[1]] else all_scenarios
samplers <- if (length(args) >= 3) strsplit(args[[3]], ",")[[1]] else c("local", "linear")
types <- if (length(args) >= 4) strsplit(args[[4]], ",")[[1]] else "cont"
stopifnot(all(scenarios %in% all_scenarios), all(samplers %in% c("local", "linear")),
          all(types %in% c("cont", "disc")), reps >= 1)
n <- 500
alpha <- 0.05

logistic_maps <- function(steps) {
  x <- y <- numeric(steps + 200)
  x[1] <- runif(1, 0.1, 0.9)
  y[1] <- runif(1, 0.1, 0.9)
  for (t in seq_len(length(x) - 1)) {
    x[t + 1] <- 3.8 * x[t] * (1 - x[t])
    y[t + 1] <- y[t] * (3.5 - 3.5 * y[t] - 0.35 * x[t])
  }
  keep <- 201:(steps + 200)
  x <- x[keep]
  y <- y[keep]
  data.frame(y_next = y[-1], x_next = x[-1], x_prev = x[-steps], y_prev = y[-steps])
}

# One data set of a scenario, with the roles of its test.
make_data <- function(scenario) {
  e <- function() rnorm(n)
  z <- rnorm(n)
  switch(scenario,
    cos = list(d = data.frame(y = z^2 + e(), x = cos(3 * z) + 0.1 * e(), z = z),
               roles = list("y", "x", "z")),
    square = list(d = data.frame(y = z^2 + e(), x = z^2 + 0.3 * e(), z = z),
                  roles = list("y", "x", "z")),
    linear = list(d = data.frame(y = 0.8 * z + e(), x = 0.8 * z + e(), z = z),
                  roles = list("y", "x", "z")),
    twodim = {
      z2 <- rnorm(n)
      list(d = data.frame(y = z^2 + 0.5 * z2 + e(), x = sin(2 * z) + 0.5 * z2 + 0.3 * e(),
                          z1 = z, z2 = z2),
           roles = list("y", "x", c("z1", "z2")))
    },
    link = {
      x <- cos(3 * z) + 0.5 * e()
      list(d = data.frame(y = z^2 + 0.8 * x + e(), x = x, z = z), roles = list("y", "x", "z"))
    },
    maps_yx = list(d = logistic_maps(n), roles = list("x_next", "y_prev", "x_prev")),
    maps_xy = list(d = logistic_maps(n), roles = list("y_next", "x_prev", "y_prev"))
  )
}

variants <- function(scenario) {
  v <- expand.grid(sampler = samplers, contain_null = c(FALSE, TRUE), block = 1L,
                   type = types, stringsAsFactors = FALSE)
  if (startsWith(scenario, "maps") && "local" %in% samplers) {
    v <- rbind(v, expand.grid(sampler = "local", contain_null = c(FALSE, TRUE), block = 5L,
                              type = types, stringsAsFactors = FALSE))
  }
  v
}

rows <- list()
started <- Sys.time()
for (sc in scenarios) {
  v <- variants(sc)
  p <- matrix(NA_real_, reps, nrow(v))
  for (r in seq_len(reps)) {
    set.seed(1000 * match(sc, all_scenarios) + r)
    dat <- make_data(sc)
    for (i in seq_len(nrow(v))) {
      res <- suppressWarnings(kocmi(dat$d, dat$roles[[1]], dat$roles[[2]], dat$roles[[3]],
                                    n_knockoffs = 20L, nboots = 1000L, seed = r,
                                    sampler = v$sampler[i], block = v$block[i],
                                    contain_null = v$contain_null[i], type = v$type[i],
                                    threads = 1L))
      p[r, i] <- res$p.value
    }
  }
  rate <- colMeans(p < alpha, na.rm = TRUE)
  rows[[sc]] <- data.frame(scenario = sc, link = sc %in% c("link", "maps_xy"), v,
                           rejected = rate, se = sqrt(rate * (1 - rate) / reps),
                           nan = colSums(is.na(p)), data_sets = reps)
  print(rows[[sc]], digits = 3, row.names = FALSE)
  cat(sprintf("%s done after %.0f s\n", sc, difftime(Sys.time(), started, units = "secs")))
}
tab <- do.call(rbind, rows)
rownames(tab) <- NULL
print(tab, digits = 3)
dir.create("build", showWarnings = FALSE)
utils::write.csv(tab, file.path("build", sprintf("kocmi-calibration-%s-%s-%s.csv",
                                                  paste(samplers, collapse = "-"),
                                                  paste(scenarios, collapse = "-"),
                                                  paste(types, collapse = "-"))),
                 row.names = FALSE)
