# Local (pointwise) values of the plug-in measures.

#' Local values of the information measures
#'
#' With `local = TRUE`, [entropy()], [mutual_info()], [cond_mutual_info()]
#' and [transfer_entropy()] return one value per observation instead of
#' their average. For the nearest-neighbour estimates (`type = "cont"`)
#' they are the terms of the estimator's sum (Lizier, 2014): for entropy
#' psi(N) - psi(k) + log(2 eps_i), for mutual information
#' psi(k) + psi(N) - psi(n_x + 1) - psi(n_y + 1), for conditional mutual
#' information and transfer entropy psi(k) - psi(n_xz + 1) - psi(n_yz + 1) +
#' psi(n_z + 1) (with the changes of `alg` described under [mutual_info()]);
#' their mean is the estimate (for mutual information before its clamp at
#' 0), and `normalize` is not available with them. For the plug-in
#' estimates (`type = "disc"`, `estimator = "emp"`) they are the pointwise
#' log ratios,
#' * entropy: h(x) = -log p(x),
#' * mutual information: i(x; y) = log p(x, y) / (p(x) p(y)),
#' * conditional mutual information:
#'   i(x; y | z) = log p(x, y, z) p(z) / (p(x, z) p(y, z)),
#' * transfer entropy: the conditional form with x the target now, y the
#'   source past and z the target past,
#'
#' with p the relative frequencies of the states over the observations used,
#' in units of `base`. Their mean is the global estimate, up to rounding. A
#' local value may be negative (a misinformative observation) even where
#' the average is positive; they show when and where a dependence acts.
#' With `normalize = TRUE` each is divided by the divisor of the global
#' value, so that the mean is the normalised estimate.
#'
#' The values are aligned with the rows of `data`: for transfer entropy
#' with the target's time, the first `max(lag, target_lag)` rows (history
#' only) being `NA`. For `type = "cont"` with `na.rm = TRUE`, the rows the
#' estimate leaves out are `NA`. For `type = "disc"` with `na.rm = TRUE` a row with a missing value in one of
#' the variables is `NA` and the frequencies are those of the complete rows
#' (their mean is then the estimate on those rows, which can differ from the
#' global value, where each entropy keeps its own rows).
#'
#' For data on a grid (`nrow` grid rows, the rows of `data` its cells in
#' row-major order as in [lag_grid()]) the values come back as a matrix of
#' the grid's shape; for a terra `SpatRaster` as a one-layer raster named
#' `"local"`; for an sf data frame as that data frame's geometry with one
#' column `local`, which `plot()` maps.
#'
#' @references
#' Lizier, J. T. (2014). Measuring the dynamics of information processing on
#' a local scale in time and space. In M. Wibral, R. Vicente and J. T.
#' Lizier (Eds.), *Directed Information Measures in Neuroscience*
#' (pp. 161-193). Springer. \doi{10.1007/978-3-642-54474-3_7}
#' @examples
#' set.seed(1)
#' x <- sample(1:3, 200, TRUE)
#' y <- ifelse(runif(200) < 0.7, x, sample(1:3, 200, TRUE))
#' lv <- mutual_info(x, y, local = TRUE)
#' c(mean(lv), mutual_info(x, y))
#' # two fields on a 20 x 30 grid; y copies x in the left half only
#' fx <- matrix(sample(1:3, 600, TRUE), 20)
#' fy <- fx
#' fy[, 16:30] <- sample(1:3, 300, TRUE)
#' grid <- data.frame(x = as.vector(t(fx)), y = as.vector(t(fy)))   # row-major cells
#' map <- mutual_info(grid, "y", "x", local = TRUE, nrow = 20)
#' image(t(map[20:1, ]), main = "local mutual information")
#' @name local_values
NULL

# Per-row log frequencies (natural logs) of the joint states of the columns
# of the code list `codes` over the rows `rows`.
local_logp <- function(codes, rows) {
  id <- codes[[1]][rows]
  for (c in codes[-1]) {
    c <- c[rows]
    id <- id * (max(c) + 1) + c
    id <- match(id, unique(id))
  }
  counts <- tabulate(id)
  log(counts[id] / length(rows))
}

# Whether one of the `roles` of prepared roles `p` is empty. The local
# values are then the estimate's own answer at every row (NaN: nothing to
# measure), or its error where it needs the role.
has_empty_role <- function(p, roles) {
  any(lengths(p[roles]) == 0L)
}

# Integer codes of the columns of a coded table; NA is a state of its own.
local_codes <- function(mat) {
  lapply(seq_len(ncol(mat)), function(j) {
    v <- mat[, j]
    match(v, unique(v))
  })
}

# Local values of measure "entropy", "mi" or "cmi" on the columns of the
# coded matrix `mat` (roles as column numbers), one per row, NA where a row
# is not used.
local_values <- function(measure, mat, target, agents = integer(), conds = integer(),
                         base, na.rm, normalize = FALSE) {
  codes <- local_codes(mat)
  used <- unique(c(target, agents, conds))
  n <- nrow(mat)
  rows <- seq_len(n)
  if (na.rm) {
    complete <- stats::complete.cases(mat[, used, drop = FALSE])
    rows <- which(complete)
  }
  out <- rep(NA_real_, n)
  if (!length(rows)) return(out)
  lp <- function(cols) local_logp(codes[cols], rows)
  v <- switch(measure,
    entropy = -lp(target),
    mi = {
      j <- lp(c(target, agents))
      val <- j - lp(target) - lp(agents)
      d <- -mean(j)
      if (normalize && d > 0) val / d else val
    },
    cmi = {
      j <- lp(c(target, agents, conds))
      z <- lp(conds)
      val <- j + z - lp(c(target, conds)) - lp(c(agents, conds))
      d <- mean(z) - mean(j)
      if (normalize && d > 0) val / d else val
    })
  out[rows] <- v / log(base)
  out
}

# Local transfer entropy from `agents` to `target` on the columns of the
# coded matrix `mat`, aligned with the target's time.
local_te <- function(mat, target, agents, target_lag, lag, single_lag, base, na.rm,
                     normalize) {
  n <- nrow(mat)
  L <- max(target_lag, lag)
  out <- rep(NA_real_, n)
  if (n <= L + 1L || target_lag == 0L || lag == 0L) {
    if (n > L + 1L) out[seq.int(L + 1L, n)] <- 0
    return(out)
  }
  t <- seq.int(L + 1L, n)
  # the copies at lags 1..l (or l alone) of each column, as in the estimate
  past <- function(cols, l) {
    ls <- if (single_lag) l else seq_len(l)
    do.call(cbind, lapply(cols, function(j) do.call(cbind, lapply(ls, function(s) mat[t - s, j]))))
  }
  now <- mat[t, target, drop = FALSE]
  src <- past(agents, lag)
  a <- cbind(now, src, past(target, target_lag))
  nt <- ncol(now)
  ns <- ncol(src)
  v <- local_values("cmi", a, seq_len(nt), nt + seq_len(ns), seq.int(nt + ns + 1L, ncol(a)),
                    base, na.rm, normalize)
  out[t] <- v
  out
}

# The local values in the shape of the input: a matrix of the grid for
# `nrow`, a raster for a SpatRaster, geometry with a column for sf.
local_shape <- function(values, input, nrow = NULL) {
  force(nrow)  # a raster's check that `nrow` agrees with it
  if (inherits(input, "SpatRaster")) {
    need_package("terra", "a SpatRaster")
    r <- terra::rast(input, nlyrs = 1)
    terra::values(r) <- values
    names(r) <- "local"
    return(r)
  }
  if (inherits(input, "sf")) {
    need_package("sf", "an sf data frame")
    return(sf::st_sf(local = values, geometry = sf::st_geometry(input)))
  }
  if (!is.null(nrow)) {
    nrow <- check_count(nrow, "nrow", min = 1)
    if (length(values) %% nrow != 0L) {
      stop(sprintf("`nrow` (%d) does not divide the %d rows of `data`.", nrow, length(values)),
           call. = FALSE)
    }
    return(matrix(values, nrow = nrow, byrow = TRUE))
  }
  values
}

# Checks that local values can be given for these settings.
check_local <- function(local, type, estimator, normalize = FALSE, theiler = 0L) {
  local <- check_flag(local, "local")
  if (local && type == "cont" && theiler > 0L) {
    stop("`local = TRUE` has no Theiler window: use `theiler = 0`.", call. = FALSE)
  }
  if (local && type != "disc" && normalize) {
    stop("`local = TRUE` with `normalize = TRUE` is available for type = \"disc\" only.",
         call. = FALSE)
  }
  if (local && estimator != "emp") {
    stop("`local = TRUE` needs estimator = \"emp\".", call. = FALSE)
  }
  local
}

# Values of the complete rows of `m` put back in place, NA for the others.
local_rows <- function(v, m) {
  keep <- !rowSums(is.na(m))
  out <- rep(NA_real_, nrow(m))
  out[keep] <- v
  out
}

# Local nearest-neighbour transfer entropy, aligned with the target's time:
# the terms of the conditional mutual information of the complete aligned
# rows (as the estimate uses them).
cont_local_te <- function(p, target_lag, lag, single_lag, a, base, na.rm) {
  m <- p$mat
  if (!na.rm) drop_missing(m, FALSE)
  m <- add_jitter(m, a$jitter)
  n <- nrow(m)
  out <- rep(NA_real_, n)
  L <- max(target_lag, lag)
  tcols <- sort(unique(p$target))
  icols <- sort(unique(p$agents))
  if (n <= L + a$k + 1L) return(out)
  t <- seq.int(L + 1L, n)
  if (lag == 0L || target_lag == 0L) {
    out[t] <- 0
    return(out)
  }
  cols <- te_columns(m, tcols, icols, target_lag, lag, single_lag)
  keep <- !rowSums(is.na(cols$mat))
  if (sum(keep) < a$k + 2L) return(out)
  lagged <- cols$mat[keep, , drop = FALSE]
  warn_ties(lagged, list(seq_len(ncol(lagged))), a$k)
  out[t[keep]] <- run_cont(RcppContLocal(lagged, "cmi", cols$now, cols$src, cols$own, a$k,
                                         a$alg, base, a$threads), a$k)
  out
}

# Transfer entropy over space: on a grid (`nrow`) or a lattice (`nb`) the
# past of a unit is its surroundings, as for surd(): the source enters as
# the means of its rings 1 ... `lag` steps away (ring `lag` alone with
# `single_lag`), the target's own past as its rings 1 ... `target_lag`, and
# the value is the conditional mutual information of the target at each
# unit and the source's rings given the target's rings. Local values come
# back in the shape of the input.
spatial_te <- function(data, input, target, agents, lag, target_lag, single_lag, a, jitter, base,
                       na.rm, normalize, nrow, nb, local) {
  geometry <- check_geometry(nb, nrow, base::nrow(data), data)
  require_roles(target = target, agents = agents)
  p <- cont_roles(data, list(target = target, agents = agents))
  units <- base::nrow(p$mat)
  if (lag == 0L) return(if (local) local_shape(rep(0, units), input, geometry$nrow) else 0)
  ring <- function(cols, l) {
    m <- p$mat[, cols, drop = FALSE]
    if (geometry$kind == "grid") {
      RcppGenGridLag(m, geometry$nrow, l)
    } else {
      RcppGenLatticeLag(m, geometry$nb, l)
    }
  }
  steps <- function(l) if (single_lag) l else seq_len(l)
  now <- p$mat[, p$target, drop = FALSE]
  src <- do.call(cbind, lapply(steps(lag), function(l) ring(p$agents, l)))
  own <- if (target_lag > 0L) do.call(cbind, lapply(steps(target_lag), function(l) ring(p$target, l)))
  sp <- unname(cbind(now, src, own))
  storage.mode(sp) <- "double"
  roles <- list(target = seq_len(ncol(now)), agents = ncol(now) + seq_len(ncol(src)))
  args <- list(sp, roles$target, roles$agents, type = "cont", base = base, na.rm = na.rm,
               k = a$k, alg = a$alg, jitter = jitter, threads = a$threads, local = local)
  v <- if (is.null(own)) {
    do.call(mutual_info, c(args, normalize = normalize))
  } else {
    do.call(cond_mutual_info, c(args[1:3], list(conds = ncol(now) + ncol(src) + seq_len(ncol(own))),
                                args[-(1:3)], normalize = normalize))
  }
  if (local) local_shape(v, input, geometry$nrow) else v
}
