# Independent base-R references shared by the routine tests: the KSG
# estimators from full distance matrices, lag rings on lattices and grids,
# information imbalance from dist() and rank(), and equal-width classes.

# ---- Reference: stats::dist(method = "maximum") skips missing coordinates
# and gives NA when a pair shares none, like the estimators' distance; radii
# by sorting each row, digamma from base R.
dmax <- function(m, cols) as.matrix(dist(m[, cols, drop = FALSE], method = "maximum"))
radius <- function(d, i, k) {
  r <- d[i, -i]
  sort(r[!is.na(r)])[k]
}
log_radius <- function(e) ifelse(2 * e <= 1.5e-8, 0, log(2 * e))
count_nb <- function(d, i, e, alg) {
  r <- d[i, -i]
  sum(!is.na(r) & (if (alg == 0) r < e else r <= e))
}
psi_n <- function(n, alg) if (alg == 0) digamma(n + 1) else if (n == 0) Inf else digamma(n)
ref_je <- function(m, cols, k, alg) {
  d <- dmax(m, cols)
  n <- nrow(m)
  eps <- vapply(seq_len(n), function(i) radius(d, i, k), numeric(1))
  length(cols) * sum(log_radius(eps)) / n + digamma(n) - digamma(k) + (alg == 1) / k
}
# Second KSG algorithm: the k nearest in the joint space (equal distances by
# row order, which order() keeps); each block's radius is its largest
# distance among them; a row counts when inside the radius of every block
# where the pair has a distance (and it has one).
nearest <- function(d, i, k) {
  r <- d[i, ]
  r[i] <- NA
  head(order(r, na.last = NA), k)
}
block_radius <- function(d, i, nb) max(0, d[i, nb], na.rm = TRUE)
psi <- function(n) if (n == 0) Inf else digamma(n)   # a block may hold no pair
count_blocks <- function(ds, rs, i) {
  inside <- Reduce(`&`, Map(function(d, r) is.na(d[i, ]) | d[i, ] <= r, ds, rs))
  any_def <- Reduce(`|`, lapply(ds, function(d) !is.na(d[i, ])))
  sum((inside & any_def)[-i])
}
ref_mi <- function(m, x, y, k, alg) {
  dj <- dmax(m, c(x, y)); dx <- dmax(m, x); dy <- dmax(m, y)
  n <- nrow(m)
  t <- sum(vapply(seq_len(n), function(i) {
    e <- radius(dj, i, k)
    if (alg == 1) {
      nb <- nearest(dj, i, k)
      return(psi(count_blocks(list(dx), block_radius(dx, i, nb), i)) +
               psi(count_blocks(list(dy), block_radius(dy, i, nb), i)))
    }
    psi_n(count_nb(dx, i, e, alg), alg) + psi_n(count_nb(dy, i, e, alg), alg)
  }, numeric(1)))
  max(0, digamma(n) + digamma(k) - t / n - (alg == 1) / k)
}
ref_cmi <- function(m, x, y, z, k, alg) {
  df <- dmax(m, c(z, x, y)); dxz <- dmax(m, c(z, x)); dyz <- dmax(m, c(z, y)); dz <- dmax(m, z)
  dx <- dmax(m, x); dy <- dmax(m, y)
  n <- nrow(m)
  t <- sum(vapply(seq_len(n), function(i) {
    e <- radius(df, i, k)
    if (alg == 1) {
      nb <- nearest(df, i, k)
      rx <- block_radius(dx, i, nb); ry <- block_radius(dy, i, nb); rz <- block_radius(dz, i, nb)
      a <- count_blocks(list(dx, dz), c(rx, rz), i)
      b <- count_blocks(list(dy, dz), c(ry, rz), i)
      return(psi(a) - 1 / a + psi(b) - 1 / b - psi(count_blocks(list(dz), rz, i)))
    }
    psi_n(count_nb(dxz, i, e, alg), alg) + psi_n(count_nb(dyz, i, e, alg), alg) -
      psi_n(count_nb(dz, i, e, alg), alg)
  }, numeric(1)))
  digamma(k) - t / n - 2 * (alg == 1) / k
}

# Graph distances from every unit by breadth-first search over `nb`
# (1-based lists, 0 = no neighbours), Inf where unreachable.
graph_dist <- function(nb) {
  n <- length(nb)
  d <- matrix(Inf, n, n)
  for (s in seq_len(n)) {
    d[s, s] <- 0
    queue <- s
    while (length(queue)) {
      v <- queue[1]
      queue <- queue[-1]
      for (w in nb[[v]][nb[[v]] > 0]) {
        if (is.infinite(d[s, w])) {
          d[s, w] <- d[s, v] + 1
          queue <- c(queue, w)
        }
      }
    }
  }
  d
}

# Per unit and column, the mean of the non-missing values of the units at
# distance exactly `lag`; NaN when there are none.
ring_mean <- function(x, d, lag) {
  t(vapply(seq_len(nrow(d)), function(i) {
    ring <- which(d[i, ] == lag)
    vapply(seq_len(ncol(x)), function(j) {
      v <- x[ring, j]
      v <- v[!is.na(v)]
      if (length(v)) mean(v) else NaN
    }, numeric(1))
  }, numeric(ncol(x))))
}

# Chebyshev distances between the cells of an nrow x ncol grid held row-major.
grid_dist <- function(nrow, ncol) {
  r <- rep(seq_len(nrow), each = ncol)
  c <- rep(seq_len(ncol), times = nrow)
  pmax(abs(outer(r, r, "-")), abs(outer(c, c, "-")))
}

# Delta(X -> Y) in base R: Y ranks averaged over exact ties, the observation
# itself last; the X neighbours tied at the k-th distance share the places
# left with their mean Y rank.
ref_ii <- function(X, Y, lib, pred, k, h = 0L) {
  dX <- as.matrix(dist(X))
  dY <- as.matrix(dist(Y))
  L <- length(lib)
  mr <- vapply(pred, function(i) {
    dy <- dY[i + h, lib + h]
    dy[lib == i] <- NA
    r <- rank(dy, na.last = TRUE, ties.method = "average")
    cand <- which(lib != i)
    m <- min(k, length(cand))
    if (m == 0) return(0)
    dx <- dX[i, lib[cand]]
    kth <- sort(dx)[m]
    inside <- cand[dx < kth]
    (sum(r[inside]) + (m - length(inside)) * mean(r[cand[dx == kth]])) / m
  }, numeric(1))
  2 / L * mean(mr)
}
ref_gain <- function(X, Y, alphas, lib, pred, k, h) {
  vapply(alphas, function(a) {
    Z <- if (abs(a) <= 1.5e-8) Y else cbind(Y, a * X)
    ref_ii(Z, Y, lib, pred, k, h)
  }, numeric(1))
}

eq_classes <- function(v, k) {      # equal-width classes, right-closed, 0 for NA
  ok <- !is.na(v)
  lo <- min(v[ok])
  w <- (max(v[ok]) - lo) / k
  out <- integer(length(v))
  out[ok] <- pmin(k, pmax(1, ceiling((v[ok] - lo) / w)))
  out
}

# Time-series delay embedding in base R: lags f, f + s, ..., f + (E - 1) s.
ts_embed <- function(v, E, tau, excl) {
  f <- if (tau > 0 && excl) tau else 0
  s <- if (tau > 0) tau else 1
  sapply(f + (seq_len(E) - 1) * s, function(d) c(rep(NA, d), head(v, length(v) - d)))
}

# Runs `expr` without the warning that its surrogates are too few to show a
# link significant after adjustment: these tests draw few on purpose.
few_surrogates <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (grepl("not the data, decides them", conditionMessage(w), fixed = TRUE)) {
      invokeRestart("muffleWarning")
    }
  })
}
