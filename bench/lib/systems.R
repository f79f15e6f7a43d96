# Lagged systems with known links that several benchmarks share.

# Six Gaussian series of n steps, three true links at lag 1 (x1 -> x2 ->
# x3 and x4 -> x5, coefficient 0.8, unit noise); x6 stands alone.
gauss6 <- function(n, seed) {
  set.seed(seed)
  X <- matrix(rnorm(n * 6), n, 6)
  for (t in 2:n) {
    X[t, 2] <- X[t, 2] + 0.8 * X[t - 1, 1]
    X[t, 3] <- X[t, 3] + 0.8 * X[t - 1, 2]
    X[t, 5] <- X[t, 5] + 0.8 * X[t - 1, 4]
  }
  colnames(X) <- paste0("x", 1:6)
  X
}
gauss6_truth <- c("x1 x2 1", "x2 x3 1", "x4 x5 1")
