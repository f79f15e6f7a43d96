# How often embedding() finds the known order of a system: the share of 20
# simulated series of n = 1000 steps on which the chosen history length
# (or source lag) equals the true one, by criterion, with the defaults
# (k = 4, 19 surrogates for "ais", max_history = 6, max_lag = 6).
#
# Systems: an AR(2), x(t) = 0.3 x(t-1) + 0.6 x(t-2) + e(t) (order 2); the
# Henon map, x(t) = 1 - 1.4 x(t-1)^2 + 0.3 x(t-2) (order 2); a lag-3
# coupling, z(t) = 0.5 z(t-1) + 0.8 y(t-3) + 0.3 e(t) with y white noise
# (source lag 3); a binary chain of order 2, the XOR of the last two values
# flipped with probability 0.1 (type = "disc", order 2).
# Run: Rscript bench/embedding.R after installing lumora.

suppressPackageStartupMessages(library(lumora))
options(lumora.threads = 1L)

simulate <- function(seed, n = 1000) {
  set.seed(seed)
  ar2 <- as.numeric(arima.sim(list(ar = c(0.3, 0.6)), n))
  henon <- numeric(n + 100)
  henon[1:2] <- runif(2, 0, 0.2)
  for (t in 3:(n + 100)) henon[t] <- 1 - 1.4 * henon[t - 1]^2 + 0.3 * henon[t - 2]
  y <- rnorm(n)
  z <- numeric(n)
  for (t in 4:n) z[t] <- 0.5 * z[t - 1] + 0.8 * y[t - 3] + rnorm(1, sd = 0.3)
  b <- c(0L, 1L, integer(n - 2))
  for (t in 3:n) b[t] <- xor(b[t - 1], b[t - 2]) != (runif(1) < 0.1)
  list(ar2 = ar2, henon = henon[-(1:100)], y = y, z = z, b = b)
}

runs <- lapply(1:20, function(seed) {
  s <- simulate(seed)
  c(ar2_ragwitz = embedding(s$ar2, 6)$history == 2,
    ar2_ais = embedding(s$ar2, 6, criterion = "ais")$history == 2,
    henon_ragwitz = embedding(s$henon, 6)$history == 2,
    henon_ais = embedding(s$henon, 6, criterion = "ais")$history == 2,
    coupling_source_lag = embedding(s$z, 6, source = s$y, max_lag = 6)$source_lag == 3,
    binary_ais = embedding(s$b, 6, type = "disc")$history == 2)
})
rate <- colMeans(do.call(rbind, runs))
print(data.frame(case = names(rate), found = sprintf("%.0f%%", 100 * rate)), row.names = FALSE)
