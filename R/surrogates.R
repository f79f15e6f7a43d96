# Surrogate schemes of the tests: choice, settings and the checks that warn
# where a scheme cannot hold its size.

# Stored surrogate estimates allowed in one call (nsurr times the number of
# tests): 1e7 doubles are 80 MB, twice over (routine and R result).
max_surrogate_values <- 1e7

# Lattices of up to this many units get the exact spectral basis (every
# eigenvector, from a dense eigen decomposition: O(n^2) memory and O(n^3)
# time, about a second at 1000 units); larger ones the leading eigenvectors
# and patches (spectral_basis_of_large()). The option
# `lumora.spectral_exact` moves the limit.
spectral_exact_units <- 1000L

# Units per patch of a large lattice: a dense eigenbasis of 256 x 256 is
# quick, and patches of that size reach past the autocorrelation range left
# to them by the leading eigenvectors.
spectral_patch_units <- 256L

scheme_labels <- c(perm = "random permutations of the source",
                   local = "local permutations of the source",
                   strata = "permutations of the source within strata of the condition",
                   shift = "random circular shifts of the source",
                   block = "random block permutations of the source",
                   torus = "random toroidal shifts of the source grid",
                   spectral = "Moran spectral randomisations of the source")

# The scheme of a test: `surrogate` if given (one of `allowed`), otherwise
# the default for the data: "spectral" with `nb`, "torus" with `nrow`, and
# `series` for rows in time order.
choose_surrogate <- function(surrogate, allowed, series, nrow = NULL, nb = NULL) {
  if (!is.null(nrow) && !is.null(nb)) {
    stop("Give `nb` or `nrow`, not both.", call. = FALSE)
  }
  if (is.null(surrogate)) {
    surrogate <- if (!is.null(nb) && "spectral" %in% allowed) {
      "spectral"
    } else if (!is.null(nrow) && "torus" %in% allowed) {
      "torus"
    } else {
      series
    }
  }
  if (!is.character(surrogate) || length(surrogate) != 1L || !(surrogate %in% allowed)) {
    stop(sprintf("`surrogate` must be one of %s.", paste0("\"", allowed, "\"", collapse = ", ")),
         call. = FALSE)
  }
  if (surrogate == "torus" && is.null(nrow)) {
    stop("`surrogate = \"torus\"` needs the number of grid rows `nrow`.", call. = FALSE)
  }
  if (surrogate == "spectral" && is.null(nb)) {
    stop("`surrogate = \"spectral\"` needs the neighbour list `nb`.", call. = FALSE)
  }
  surrogate
}

# The routine settings of a scheme for data of `rows` rows: method name,
# width (smallest shift, block length or kperm), grid rows and spectral
# basis. `history` is the longest lag of a transfer entropy (0 otherwise);
# `series` holds the target and source columns whose autocorrelation sets
# the smallest circular shift.
surrogate_plan <- function(scheme, type, rows, history = 0, block = NULL, kperm = 5L,
                           nrow = NULL, nb = NULL, series = list()) {
  if (!is.null(block) && !(scheme %in% c("block", "local"))) {
    stop("`block` applies to `surrogate = \"block\"` and \"local\" only.", call. = FALSE)
  }
  if (!is.null(nb)) nb <- check_nb(nb, rows)  # also when another scheme is chosen
  plan <- list(scheme = scheme, method = scheme, width = 1L, grid_rows = 0L,
               basis = matrix(0, rows, 0L), block = 1L)
  if (scheme == "perm") plan$method <- "permutation"
  if (scheme == "local") {
    plan$method <- if (type == "disc") "strata" else "local"
    if (!is.null(kperm)) kperm <- check_count(kperm, "kperm", min = 2)
    plan$block <- if (is.null(block)) {
      local_block(rows, series, if (is.null(kperm)) block_kperm else kperm, type)
    } else {
      check_count(block, "block", min = 1)
    }
    plan$width <- if (!is.null(kperm)) kperm else if (plan$block > 1) block_kperm else 5L
    if (plan$block > rows %/% 2) {
      stop(sprintf("`block` = %.0f leaves fewer than two blocks in %d rows.", plan$block, rows),
           call. = FALSE)
    }
    plan$block <- as.integer(plan$block)
  }
  if (scheme == "shift") {
    least <- history + 1
    if (rows < 2 * least) {
      stop(sprintf("circular shifts of at least %.0f steps need a series of at least %.0f steps.",
                   least, 2 * least), call. = FALSE)
    }
    plan$width <- shift_width(least, rows, series)
  }
  if (scheme == "block") {
    if (is.null(block)) {
      block <- max(history + 1, round(sqrt(rows)))
    } else {
      block <- check_count(block, "block", min = 1)
    }
    if (block >= rows) {
      stop(sprintf("`block` (%.0f) must be shorter than the series (%d steps).", block, rows),
           call. = FALSE)
    }
    plan$width <- as.integer(block)
  }
  if (scheme == "torus") {
    nrow <- check_count(nrow, "nrow", min = 1)
    if (rows %% nrow != 0L || rows < 2L) {
      stop(sprintf("`nrow` (%d) must divide the number of rows of `data` (%d).", nrow, rows),
           call. = FALSE)
    }
    plan$grid_rows <- nrow
  }
  if (scheme == "spectral") {
    to <- unlist(nb, use.names = FALSE)
    if (!any(to > 0 & to != rep(seq_along(nb), lengths(nb)))) {
      # Without links every field is as autocorrelated as any other: the
      # randomisation would have nothing to keep.
      stop(paste0("`nb` links no spatial unit to another: Moran spectral randomisation has no ",
                  "spatial structure to keep. For exchangeable units use ",
                  "`surrogate = \"perm\"`."), call. = FALSE)
    }
    plan$basis <- spectral_basis(nb)
  }
  plan
}

# The smallest circular shift: past the longest lag, and past the
# autocorrelation range of the `series` (target and source). Shifts inside
# that range leave the surrogate close to the data and cost power, never
# size; the range is capped at a quarter of the series so that half the
# shifts remain.
shift_width <- function(least, rows, series) {
  range <- max(0, vapply(series, decorrelation_lag, numeric(1), max_lag = rows %/% 4))
  as.integer(max(least, min(range, rows %/% 4)))
}

# The neighbour number of the local permutation in blocks by default: a
# block is a point of block-length times as many coordinates as a row, so
# its neighbours lie farther off, and with more than two of them the
# surrogates depend on the condition more loosely than the source does,
# which reads as a coupling (measured in bench/README.md).
block_kperm <- 2L

# The block length of the local schemes on series: the longest dependence
# range of the `series` (target and source), 1 (single rows) where they
# decorrelate within a step: for "cont" the autocorrelation range
# (decorrelation_lag()), for the classes of "disc" the range of their
# mutual information with their own past (class_dependence_lag()). Capped
# for "cont" so that at least 4 kperm blocks remain to draw from (with
# fewer, blocks find no near neighbours and the surrogates repeat), for the
# shifts within strata of "disc" at a quarter of the rows, as the smallest
# shift of "shift".
local_block <- function(rows, series, kperm, type) {
  lag_of <- if (type == "disc") class_dependence_lag else decorrelation_lag
  range <- max(1, vapply(series, lag_of, numeric(1), max_lag = rows %/% 4))
  as.integer(max(1, min(range, rows %/% (if (type == "disc") 4 else 4 * kperm))))
}

# The dependence range of classes: the first lag h at which the plug-in
# mutual information of the classes and their lag-h copy falls to the level
# of independent pairs, its bias df / (2 m) plus two standard deviations
# sqrt(2 df) / (2 m) (df = (Ka - 1) (Kb - 1) for Ka and Kb classes in the m
# pairs). The autocorrelation of class indicators misses dependence that
# is not a correlation (a chaotic map's classes, whose next class follows
# from the last) and long memory whose correlations are small but slow to
# die out (fractional noise). At most `max_lag`; columns with more than
# `max_classes` classes are taken as numbers (decorrelation_lag()).
class_dependence_lag <- function(x, max_lag, max_classes = 50L) {
  x <- x[!is.na(x)]
  n <- length(x)
  if (n < 3L || max_lag < 1) return(1)
  codes <- match(x, unique(x))
  K <- max(codes)
  if (K > max_classes) return(decorrelation_lag(x, max_lag))
  if (K < 2L) return(1)
  entropy_of <- function(counts) {
    p <- counts[counts > 0] / sum(counts)
    -sum(p * log(p))
  }
  for (h in seq_len(min(max_lag, n - 2L))) {
    a <- codes[seq_len(n - h)]
    b <- codes[(h + 1L):n]
    m <- n - h
    ca <- tabulate(a, K)
    cb <- tabulate(b, K)
    mi <- entropy_of(ca) + entropy_of(cb) - entropy_of(tabulate(a + K * (b - 1L), K * K))
    df <- (sum(ca > 0) - 1) * (sum(cb > 0) - 1)
    if (mi <= (df + 2 * sqrt(2 * df)) / (2 * m)) return(h)
  }
  max_lag
}

# The residuals of `x` on the columns `conds` by least squares with an
# intercept: what a condition leaves of a series' autocorrelation, which
# sets the block length of the continuous local permutation (rows with a
# missing value stay missing).
residuals_on <- function(x, conds) {
  ok <- !is.na(x) & stats::complete.cases(conds)
  out <- rep(NA_real_, length(x))
  if (sum(ok) <= ncol(conds) + 1L) return(x)
  out[ok] <- stats::lm.fit(cbind(1, conds[ok, , drop = FALSE]), x[ok])$residuals
  out
}

# The Theiler window that goes with a plan when the user leaves it: the
# block length of a continuous local permutation in blocks, so that rows
# that move together are not each other's neighbours; none otherwise.
local_theiler <- function(plan, type) {
  if (type == "cont" && plan$scheme == "local" && plan$block > 1L) plan$block else 0L
}

# An orthonormal basis of the fields with mean 0 on a lattice, made of the
# eigenvectors of the symmetric binary neighbour matrix restricted to those
# fields (Moran eigenvector maps): the data's coordinates on them carry its
# spatial autocorrelation, eigenvalue by eigenvalue. Complete up to
# `lumora.spectral_exact` units; above, the leading eigenvectors with the
# patches that randomise the rest (attribute "patches").
spectral_basis <- function(nb) {
  exact <- spectral_exact_limit()
  # The basis costs seconds to minutes; the last lattice's basis is kept for
  # the next call on the same lattice.
  if (identical(basis_cache$nb, nb) && identical(basis_cache$exact, exact)) {
    return(basis_cache$basis)
  }
  # (a handful of units always gets the complete basis: the solver needs
  # more units than vectors)
  large <- length(nb) > exact && length(nb) >= 10L
  basis <- if (large) spectral_basis_of_large(nb) else spectral_basis_of(nb)
  basis_cache$nb <- nb
  basis_cache$exact <- exact
  basis_cache$basis <- basis
  basis
}
basis_cache <- new.env(parent = emptyenv())

spectral_exact_limit <- function() {
  exact <- getOption("lumora.spectral_exact", spectral_exact_units)
  if (!is.numeric(exact) || length(exact) != 1L || is.na(exact) || exact < 0) {
    stop("`options(lumora.spectral_exact =)` must be a number of spatial units.", call. = FALSE)
  }
  exact
}

# Who neighbours whom as the two ends of each link, both directions, ids
# outside 1..n and self links dropped.
lattice_links <- function(nb) {
  n <- length(nb)
  j <- lapply(nb, as.integer)
  i <- rep.int(seq_len(n), lengths(j))
  j <- unlist(j, use.names = FALSE)
  keep <- j >= 1L & j <= n & j != i
  a <- c(i[keep], j[keep])
  b <- c(j[keep], i[keep])
  once <- !duplicated((a - 1) * n + b)
  list(i = a[once], j = b[once])
}

spectral_basis_of <- function(nb) {
  n <- length(nb)
  w <- matrix(0, n, n)
  for (i in seq_len(n)) {
    j <- as.integer(nb[[i]])
    j <- j[j >= 1L & j <= n & j != i]
    w[i, j] <- 1
  }
  w <- ((w + t(w)) > 0) * 1
  q <- qr.Q(qr(cbind(1, diag(n))))[, -1L, drop = FALSE]  # orthogonal to the constant
  e <- eigen(crossprod(q, w %*% q), symmetric = TRUE)
  q %*% e$vectors
}

# The basis of a large lattice, O(n) memory and about O(n) time for a fixed
# patch size: the leading eigenvectors (largest eigenvalues: the broad
# patterns of positive autocorrelation, which patches cannot hold) of the
# doubly centred neighbour matrix, from RSpectra's Lanczos solver with the
# product written in R, so Ctrl-C is seen between products; then the
# lattice cut into connected patches of about `spectral_patch_units` units,
# each with the complete eigenbasis of its own neighbour matrix, which
# randomises the rest of the field with its local autocorrelation kept.
spectral_basis_of_large <- function(nb) {
  n <- length(nb)
  if (!requireNamespace("RSpectra", quietly = TRUE) ||
      !requireNamespace("Matrix", quietly = TRUE)) {
    stop(sprintf(paste0("`surrogate = \"spectral\"` on more than %.0f spatial units (here %d) ",
                        "needs the RSpectra package: install it, or raise ",
                        "`options(lumora.spectral_exact =)` to %d for the dense basis ",
                        "(memory and time grow as units^2 and units^3)."),
                 spectral_exact_limit(), n, n), call. = FALSE)
  }
  links <- lattice_links(nb)
  w <- Matrix::sparseMatrix(i = links$i, j = links$j, x = 1, dims = c(n, n))
  patches <- lattice_patches(nb_of_links(links, n), spectral_patch_units)
  lead <- min(n - 2L, 3L * length(patches) + 20L, 400L)
  product <- function(x, args) {
    y <- as.vector(w %*% (x - mean(x)))
    y - mean(y)
  }
  # a fixed start, so that the basis (and the p-values) do not depend on
  # R's random stream
  start <- cos(seq_len(n) * 1.618034 + 0.5)
  e <- suppressWarnings(RSpectra::eigs_sym(product, k = lead, n = n, which = "LA",
                                            opts = list(initvec = start, maxitr = 5000L)))
  if (length(e$values) < lead) {
    stop(sprintf("The spectral basis of the %d spatial units did not converge (%d of %d vectors).",
                 n, length(e$values), lead), call. = FALSE)
  }
  basis <- e$vectors
  attr(basis, "patches") <- list(
    rows = patches,
    basis = lapply(patches, function(rows) {
      local <- as.matrix(w[rows, rows, drop = FALSE])
      eigen(local, symmetric = TRUE)$vectors
    }))
  basis
}

# Neighbours of each unit from the links of lattice_links().
nb_of_links <- function(links, n) {
  out <- split(links$j, factor(links$i, levels = seq_len(n)))
  names(out) <- NULL
  out
}

# Connected patches of at most `size` units: each grows breadth first from
# the lowest unit not yet taken, so that it is compact on a lattice.
lattice_patches <- function(adj, size) {
  n <- length(adj)
  patch <- integer(n)
  out <- list()
  for (s in seq_len(n)) {
    if (patch[s] > 0L) next
    id <- length(out) + 1L
    members <- s
    patch[s] <- id
    head <- 1L
    while (head <= length(members) && length(members) < size) {
      v <- adj[[members[head]]]
      v <- v[patch[v] == 0L]
      v <- v[seq_len(min(length(v), size - length(members)))]
      patch[v] <- id
      members <- c(members, v)
      head <- head + 1L
    }
    out[[id]] <- sort(members)
  }
  out
}

# The first lag at which the autocorrelation of `x` falls below 1/e, at
# most `max_lag` (FFT, so long series stay cheap).
decorrelation_lag <- function(x, max_lag) {
  x <- check_values(x)
  x <- x[!is.na(x)]
  n <- length(x)
  if (n < 3L || max_lag < 1) return(1)
  x <- x - mean(x)
  f <- stats::fft(c(x, numeric(n)))
  r <- Re(stats::fft(Mod(f)^2, inverse = TRUE))[seq_len(min(max_lag, n - 1L) + 1L)]
  if (!(r[1L] > 0)) return(1)
  below <- which(r[-1L] / r[1L] < exp(-1))
  if (length(below)) below[1L] else max_lag
}

# Codes of a column as numbers: strings by their sorted position.
as_numbers <- function(x) {
  if (is.character(x)) return(match(x, sort(unique(x), method = "radix")))
  as.double(x)
}

# A column as the autocorrelation and unit-root checks take it: numbers
# (missing values kept) on which squares and sums of squares neither
# overflow nor vanish, so that the checks do not depend on the scale. A
# column with infinite values is taken by its ranks, which put -Inf and Inf
# beyond every finite value as the estimators do. Magnitudes far from 1
# are scaled by a power of two: that is exact, so the checks of every
# other column, and the surrogates that follow from them, stay as they are.
check_values <- function(x) {
  x <- as_numbers(x)
  if (any(is.infinite(x))) return(rank(x, na.last = "keep"))
  rescale_extreme(x, x)
}

# `x` times the power of two that brings the largest finite magnitude of
# `ref` near 1, when that lies beyond 2^400 (or, with `small`, below
# 2^-400), where squares overflow (or vanish); `x` as it is otherwise.
# Scaling by a power of two is exact.
rescale_extreme <- function(x, ref, small = TRUE) {
  top <- suppressWarnings(max(abs(ref[is.finite(ref)])))
  if (is.finite(top) && top > 0 && (top > 2^400 || (small && top < 2^-400))) {
    e <- -floor(log2(top))
    x <- x * 2^(e %/% 2) * 2^(e - e %/% 2)  # two factors: 2^e alone may overflow
  }
  x
}

lag1_autocorrelation <- function(x) {
  x <- check_values(x)
  n <- length(x)
  if (n < 3L) return(0)
  a <- x[-n]
  b <- x[-1L]
  ok <- !is.na(a) & !is.na(b)
  if (sum(ok) < 3L) return(0)
  r <- suppressWarnings(stats::cor(a[ok], b[ok]))
  if (is.na(r)) 0 else r
}

# The stationary AR(1) coefficient up to which series count as stationary:
# at 0.97 a series of 150 steps is barely told from a random walk, and the
# surrogate tests hold their size up to there (bench/calibration.R).
persistence_phi <- 0.97

# How far a series is more persistent than a stationary AR(1) with
# coefficient `phi` can be: the slope of the regression of each value on
# the one before (with intercept), bias-corrected for the sample length
# (Kendall's (1 + 3 b) / n), minus `phi`, in standard errors. Under such an
# AR(1) it lies near 0 (95 % below 2) at every length, and lower for
# smaller coefficients; a random walk of n steps lies near sqrt(n) / 4,
# above 2 in most walks of 300 steps or more (bench/warnings.R). A unit-root
# test (Dickey-Fuller) takes the random walk as its null instead, and keeps
# it for most stationary AR(1) series with a coefficient of 0.95 or more at
# these lengths. -Inf where there is too little to tell.
persistence_t <- function(x, phi = persistence_phi) {
  x <- check_values(x)
  x <- x[!is.na(x)]
  n <- length(x)
  if (n < 10L) return(-Inf)
  a <- x[-n] - mean(x[-n])
  y <- x[-1L] - mean(x[-1L])
  saa <- sum(a^2)
  if (!(saa > 0)) return(-Inf)
  b <- sum(a * y) / saa
  se <- sqrt(sum((y - b * a)^2) / (n - 3) / saa)
  if (!(se > 0)) return(-Inf)
  (b + (1 + 3 * b) / (n - 1) - phi) / se
}

# The limit of persistence_t() above which a series counts as a random walk
# when `m` series are checked and a warning needs two of them: a stationary
# series passes it with probability about 0.1 / m (the statistic spreads
# about 1.25 times as wide as a standard normal), so that two of m pass
# together in well under 1 % of data sets.
persistence_limit <- function(m) 1.25 * stats::qnorm(1 - 0.1 / max(2, m))

# The persistence of classes, whose lag-1 autocorrelation the classing
# lowers (a fine class boundary is crossed back and forth): the classes are
# split in two at the boundary nearest their median (in the order of their
# codes), and the number of steps that cross it is compared with what a
# Gaussian AR(1) with coefficient 0.97 gives at that boundary u, a share
# acos(0.97) / pi * exp(-u^2 / 2) of the steps (Rice's formula near
# correlation 1), in Poisson standard deviations. Random walks cross a
# boundary far less often, since they wander off; classes of stationary
# series with short memory cross it far more. About -2 or less in 2 % to
# 10 % of classed AR(1) series with coefficient 0.97, and in most random
# walks of 500 steps or more (bench/warnings.R). Inf where there is too
# little to tell.
class_crossing_z <- function(x) {
  x <- as_numbers(x)
  x <- x[!is.na(x)]
  n <- length(x)
  codes <- sort(unique(x))
  if (n < 30L || length(codes) < 2L) return(Inf)
  below <- cumsum(tabulate(match(x, codes)))[-length(codes)] / n
  j <- which.min(abs(below - 0.5))
  low <- x <= codes[j]
  crossings <- sum(low[-1L] != low[-n])
  expected <- (n - 1) * acos(persistence_phi) / pi * exp(-stats::qnorm(below[j])^2 / 2)
  (crossings - expected) / sqrt(expected)
}

# Which of the columns `cols` look like random walks (more persistent than
# a stationary AR(1) with coefficient 0.97 can be at their length), with
# the figure that says so. `classes`: the columns are classes; those with
# more than 50 of them are taken as numbers.
random_walk_like <- function(cols, classes = FALSE) {
  m <- length(cols)
  as_classes <- vapply(cols, function(x) {
    classes && length(unique(x[!is.na(x)])) <= 50L
  }, logical(1))
  value <- vapply(seq_len(m), function(j) {
    if (as_classes[j]) class_crossing_z(cols[[j]]) else persistence_t(cols[[j]])
  }, numeric(1))
  # classes: a limit of -2 for a pair, lower for more columns (their
  # statistic has a longer lower tail than persistence_t() an upper one)
  class_limit <- -2 - 2 * (persistence_limit(m) - persistence_limit(2))
  flagged <- ifelse(as_classes, value < class_limit, value > persistence_limit(m))
  list(flagged = unname(flagged), value = value, classes = unname(as_classes))
}

# Warnings for series (rows in time order) where the scheme cannot hold its
# size. `cols` is a named list of columns (target and source of one test, or
# every column of a causality matrix); a pair is at risk when both members
# are, so the warning needs two flagged columns. `classes`: the columns are
# classes (of a discrete test). `exchanged`: the columns whose rows the
# scheme takes as exchangeable (for the continuous local permutation, what
# the condition leaves of target and source).
warn_series <- function(cols, scheme, hint, block = 1L, classes = FALSE, exchanged = cols) {
  if (length(cols) < 2L) return(invisible())
  if (scheme == "perm" || (scheme == "local" && block == 1L)) {
    r1 <- vapply(exchanged, lag1_autocorrelation, numeric(1))
    strong <- r1 >= 0.5
    if (sum(strong) >= 2L) {
      warning(sprintf(paste0(
        "%s have lag-1 autocorrelations of %s: `surrogate = \"%s\"`%s assumes exchangeable ",
        "rows and reports couplings that are not there between autocorrelated series; %s"),
        quoted_names(names(cols)[strong]), paste(format(round(r1[strong], 2)), collapse = ", "),
        scheme, if (scheme == "local") " with `block = 1`" else "", hint), call. = FALSE)
    }
  }
  if (scheme %in% c("perm", "shift", "block", "local")) {
    rw <- random_walk_like(cols, classes)
    f <- rw$flagged
    if (sum(f) >= 2L) {
      figures <- c(if (any(f & !rw$classes)) {
        sprintf("persistence t %s", paste(format(round(rw$value[f & !rw$classes], 1)),
                                          collapse = ", "))
      }, if (any(f & rw$classes)) {
        sprintf("classes changing less often than such series' do, by %s standard deviations",
                paste(format(round(-rw$value[f & rw$classes], 1)), collapse = ", "))
      })
      warning(sprintf(paste0(
        "%s look non-stationary (more persistent than a stationary AR(1) with coefficient ",
        "%.2f can be in %d steps; %s): no surrogate holds the size of a test between such ",
        "series; test their increments (`diff()`%s)."), quoted_names(names(cols)[f]),
        persistence_phi, max(lengths(cols)), paste(figures, collapse = "; "),
        if (any(f & rw$classes)) ", of the numbers before they are classed" else ""),
        call. = FALSE)
    }
  }
  invisible()
}

# The stored surrogate estimates of one call must stay below the limit.
check_surrogate_size <- function(nsurr, ntests) {
  if (nsurr * ntests > max_surrogate_values) {
    stop(sprintf(paste0("`nsurr` (%.0f) times the number of tests (%.0f) exceeds the limit of ",
                        "1e7 surrogate estimates per call."), nsurr, ntests), call. = FALSE)
  }
}

# Every nearest-neighbour estimate needs k neighbours among the rows.
check_k_rows <- function(k, rows, what = "the number of rows of `data`") {
  if (k >= rows) {
    stop(sprintf("`k` (%.0f) must be smaller than %s (%.0f).", k, what, rows), call. = FALSE)
  }
}

# A nearest-neighbour transfer entropy needs k + 2 steps with a full
# history (every step k neighbours besides itself, in the space of the
# target's present and both pasts); with fewer it is NaN.
check_te_k <- function(k, steps) {
  if (k + 2 > steps) {
    stop(sprintf(paste0("`k` (%.0f) is too large for the %.0f steps with a full history: the ",
                        "transfer entropy estimate needs at least `k` + 2 of them. Use `k` of at ",
                        "most %.0f, or shorter lags."), k, steps, max(1, steps - 2)),
         call. = FALSE)
  }
}

# The default neighbour number of the continuous tests for `rows`
# observations: a twentieth of them, at least 3 and at most 30. Larger k
# lowers the variance of the estimates, which is what a test needs; beyond
# 30 the power grows little and the cost grows with k.
test_k <- function(rows) {
  as.integer(min(30, max(3, round(rows / 20))))
}

# The warning for the columns `labels` taken as classes though they look
# like measurements.
warn_measured <- function(labels) {
  many <- length(labels) > 1L
  warning(sprintf(paste0(
    "Column%s %s %s nearly as many distinct values as rows and values that are not whole ",
    "numbers: `type = \"disc\"` takes every value as its own class. Use `type = \"cont\"` or ",
    "classes from `discretize()`."), if (many) "s" else "",
    paste0("\"", labels, "\"", collapse = ", "), if (many) "have" else "has"), call. = FALSE)
  invisible(TRUE)
}

# Warns once when the columns `cols` of a matrix or data frame, passed as
# classes, look like measurements: double values, not all whole numbers,
# and nearly as many distinct values as rows (RcppLooksContinuous, one pass
# in C++ that stops early on class columns). For callers that do not hand
# the columns to an extended routine, whose coding finds them anyway.
check_class_columns <- function(data, cols) {
  if (is.matrix(data) && !is.double(data)) return(invisible(FALSE))
  flagged <- RcppLooksContinuous(data, as.integer(cols))
  if (any(flagged)) warn_measured(column_names(data)[cols][flagged])
  invisible(any(flagged))
}

# The shares of rows that lie in strata of at most two rows and of fewer
# than `small` rows (those that shifts within strata rotate), the strata
# being the distinct rows of the condition columns `conds` of `mat`, and
# the number of strata.
strata_shares <- function(mat, conds, small = 10L) {
  if (!length(conds)) return(list(tiny = 0, small = 0, strata = 1L))
  key <- do.call(paste, c(lapply(conds, function(j) mat[, j]), sep = "\r"))
  id <- match(key, key)
  size <- tabulate(id)[id]
  list(tiny = mean(size <= 2L), small = mean(size < small), strata = length(unique(id)))
}

# Warns when most rows of a discrete conditional test lie in small strata.
# Within strata of one or two rows the source can hardly move and the
# plug-in estimate there is mostly its bias, so the test has little to go
# on. On series (`block` above 1) the shifts rotate strata of fewer than 10
# rows, which keeps that bias but not the source's order across the runs
# of a stratum, so the test may reject too often. `what` names the
# conditions.
warn_sparse_strata <- function(mat, conds, what, block = 1L) {
  sh <- strata_shares(mat, conds)
  tiny <- sh$tiny > 0.5
  small <- block > 1L && sh$small > 0.5
  if (tiny || small) {
    warning(sprintf(paste0(
      "Given %s, the %d rows fall into %d strata, %.0f %% of them into strata of %s: %s%s%s. ",
      "Use fewer classes, fewer conditions or `type = \"cont\"`."), what, base::nrow(mat),
      sh$strata, 100 * if (tiny) sh$tiny else sh$small,
      if (tiny) "one or two rows" else "fewer than 10 rows",
      if (tiny) "the plug-in estimate is then mostly its bias and the test has little power" else "",
      if (tiny && small) "; " else "",
      if (small) paste0("the surrogates rotate such strata, which keeps the estimate's bias but ",
                        "not the source's order across their runs, and between autocorrelated ",
                        "series the test may find couplings that are not there") else ""),
      call. = FALSE)
  }
  invisible(sh)
}
