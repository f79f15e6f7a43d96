# Preparing continuous data for the nearest-neighbour estimators: missing
# values, ties, tie-breaking noise, and checks whose failure inside the
# routines would be hard to read.

# Half the smallest radius the estimators tell apart from zero: a neighbour
# radius eps with 2 * eps <= 1.5e-8 adds nothing to the log-radius sum.
zero_radius <- 7.5e-9

# `jitter`: FALSE for none, TRUE for noise from seed 1, or a whole number
# used as the seed. Returns NULL or the seed.
check_jitter <- function(jitter) {
  if (isFALSE(jitter)) return(NULL)
  if (isTRUE(jitter)) return(1L)
  if (is.numeric(jitter) && length(jitter) == 1L && !is.na(jitter) && jitter == trunc(jitter) &&
      abs(jitter) <= .Machine$integer.max) {
    return(as.integer(jitter))
  }
  stop("`jitter` must be TRUE, FALSE or a whole number (the seed of the noise).", call. = FALSE)
}

# Rows with a missing value (NA or NaN) in `m`: an error that counts them
# (na.rm = FALSE), or `m` without them.
drop_missing <- function(m, na.rm) {
  if (!anyNA(m)) return(m)
  bad <- rowSums(is.na(m)) > 0
  nbad <- sum(bad)
  if (nbad == 0L) return(m)
  if (!na.rm) {
    stop(sprintf(paste0("%d of the %d rows have a missing value in the columns used; ",
                        "set `na.rm = TRUE` to use the complete rows."), nbad, nrow(m)),
         call. = FALSE)
  }
  m[!bad, , drop = FALSE]
}

# Runs `expr` with the random stream seeded by `seed`, then puts the user's
# stream back as it was.
with_seed <- function(seed, expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had) old <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", old, envir = env) else
    rm(".Random.seed", envir = env))
  set.seed(seed)
  expr
}

# A copy of `m` with uniform noise on +-1e-4 times each column's spread
# (the standard deviation of its finite values; their largest magnitude, or
# 1, for a constant column). It breaks ties between repeated values while
# staying far below any rounding step of the data.
add_jitter <- function(m, seed) {
  if (is.null(seed) || length(m) == 0L) return(m)
  noise <- with_seed(seed, stats::runif(length(m), -1, 1))
  dim(noise) <- dim(m)
  for (j in seq_len(ncol(m))) {
    x <- m[, j]
    fin <- x[is.finite(x)]
    s <- if (length(fin) > 1L) stats::sd(fin) else 0
    if (!(s > 0)) s <- max(abs(fin), 1)
    m[, j] <- x + 1e-4 * s * noise[, j]
  }
  m
}

# Share of the rows of `m` (its columns `cols`) that have at least `k` other
# rows within `zero_radius` in every one of those columns (found as rows
# sharing a cell of that width), so that their neighbour radius counts as
# zero. A lower bound: pairs on either side of a cell boundary are not seen.
tie_share <- function(m, k, cols = seq_len(ncol(m))) {
  n <- nrow(m)
  if (n == 0L || length(cols) == 0L) return(0)
  if (!anyNA(m)) {
    tied <- RcppContTiedRows(m, cols, k, zero_radius)
    return(if (tied == 0) 0 else mean(rep.int(c(TRUE, FALSE), c(tied, n - tied))))
  }
  id <- rep(1, n)
  for (j in cols) {
    cell <- floor(m[, j] / zero_radius)
    cj <- match(cell, unique(cell))
    id <- match(id * (n + 1) + cj, unique(id * (n + 1) + cj))
  }
  mean(tabulate(id)[id] > k)
}

# Warns once when a notable share of the observations of any of the spaces
# (column sets of `m`) has a radius that counts as zero.
warn_ties <- function(m, spaces, k) {
  share <- max(vapply(spaces, function(cols) tie_share(m, k, cols), numeric(1)))
  if (share >= 0.05) {
    warning(sprintf(paste0(
      "%s%% of the observations have %d or more others at a distance that counts as zero ",
      "(repeated values, or distances below %g in the units of the data); the continuous ",
      "estimate is not meaningful for them. Rescale the data, set `jitter = TRUE`, or use ",
      "`type = \"disc\"`."), format(signif(100 * share, 2)), k, zero_radius), call. = FALSE)
  }
  invisible(share)
}

# Every observation needs k neighbours.
check_enough_rows <- function(n, k) {
  if (n <= k) {
    stop(sprintf("`k` = %d needs more than %d observations with values; %d %s usable.", k, k, n,
                 if (n == 1L) "is" else "are"), call. = FALSE)
  }
}

# The continuous data of one call: the used columns with missing rows
# handled, jittered when asked, checked for ties and size. When rows are
# dropped, the attribute "steps" holds the (0-based) row number of each row
# kept, so that a Theiler window counts the steps of the data.
cont_data <- function(m, na.rm, jitter, k, spaces) {
  keep <- if (anyNA(m)) rowSums(is.na(m)) == 0 else NULL
  m <- drop_missing(m, na.rm)
  check_enough_rows(nrow(m), k)
  m <- add_jitter(m, jitter)
  warn_ties(m, spaces, k)
  # (touched only when needed: changing an attribute copies `m`)
  steps <- if (!is.null(keep) && !all(keep)) which(keep) - 1 else NULL
  if (!is.null(steps) || !is.null(attr(m, "steps"))) attr(m, "steps") <- steps
  m
}

# `theiler`: a number of time steps, at least 0; only the nearest-neighbour
# estimators have a window.
check_theiler <- function(theiler, type) {
  theiler <- check_count(theiler, "theiler", min = 0)
  if (theiler > 0L && type != "cont") {
    stop("`theiler` applies to the nearest-neighbour estimators (`type = \"cont\"`) only.",
         call. = FALSE)
  }
  theiler
}

# Calls a routine and rewords its neighbour-count failure, which after the
# row check above comes only from infinite values (equal infinities have no
# distance), from pairs that share no variable, or from a Theiler window
# that leaves too few observations outside it.
run_cont <- function(expr, k, theiler = 0L) {
  tryCatch(expr, error = function(e) {
    if (identical(conditionMessage(e), "k larger than valid neighbor count")) {
      if (theiler > 0L) {
        stop(sprintf(paste0("`k` = %d is more than the neighbours some observation has at a ",
                            "defined distance outside its Theiler window of %d steps; lower ",
                            "`k` or `theiler`, or use a longer series."), k, theiler),
             call. = FALSE)
      }
      stop(sprintf(paste0("`k` = %d is more than the neighbours some observation has at a ",
                          "defined distance (equal infinite values have none); lower `k` or ",
                          "replace the infinite values."), k), call. = FALSE)
    }
    stop(e)
  })
}

# A normalised estimate that came back NaN: the divisor was not positive.
warn_normalized <- function(value, normalize) {
  if (normalize && is.nan(value)) {
    warning(paste0("The normalised estimate is NaN: its divisor, a differential entropy in ",
                   "nats, is not positive. That entropy depends on the units of the data; ",
                   "rescale the columns or use `normalize = FALSE`."), call. = FALSE)
  }
  value
}

# `data` of a measure: a matrix, data frame or vector with at least one row
# and one column.
check_data <- function(data) {
  if (is.null(data)) stop("`data` has no columns.", call. = FALSE)
  data <- as_table(data)
  if (ncol(data) == 0L) stop("`data` has no columns.", call. = FALSE)
  if (nrow(data) == 0L) stop("`data` has no rows.", call. = FALSE)
  data
}

# A transfer-entropy lag must leave a present behind it.
check_te_lags <- function(lag, target_lag, rows) {
  if (max(lag, target_lag) >= rows) {
    stop(sprintf("`%s` (%d) must be smaller than the number of rows of `data` (%d).",
                 if (lag >= target_lag) "lag" else "target_lag", max(lag, target_lag), rows),
         call. = FALSE)
  }
}

# The aligned columns of continuous transfer entropy: for rows t = L + 1 ...
# N (L the longer lag), the present target columns, the source past and the
# target past (one copy at the lag, or every step up to it).
te_columns <- function(m, tcols, icols, target_lag, lag, single_lag) {
  L <- max(target_lag, lag)
  t <- seq.int(L + 1L, length.out = nrow(m) - L)
  past <- function(cols, q) {
    steps <- if (single_lag) q else seq_len(q)
    do.call(cbind, lapply(cols, function(v) vapply(steps, function(s) m[t - s, v], t + 0)))
  }
  now <- m[t, tcols, drop = FALSE]
  src <- matrix(past(icols, lag), nrow = length(t))
  own <- matrix(past(tcols, target_lag), nrow = length(t))
  list(mat = cbind(now, src, own), now = seq_len(ncol(now)),
       src = ncol(now) + seq_len(ncol(src)), own = ncol(now) + ncol(src) + seq_len(ncol(own)))
}

# Continuous transfer entropy with the missing-value and tie rules: the
# complete aligned rows are kept (so no row pairs values across a gap).
cont_te <- function(p, target_lag, lag, single_lag, a, base, na.rm, normalize, theiler = 0L) {
  m <- p$mat
  if (!na.rm) drop_missing(m, FALSE)
  m <- add_jitter(m, a$jitter)
  tcols <- sort(unique(p$target))
  icols <- sort(unique(p$agents))
  if (lag == 0L || target_lag == 0L || !length(tcols) || !length(icols)) {
    return(RcppContTEExt(m, p$target, p$agents, target_lag, lag, a$k, a$alg, base, FALSE,
                         normalize, single_lag, a$threads, theiler))
  }
  cols <- te_columns(m, tcols, icols, target_lag, lag, single_lag)
  complete <- rowSums(is.na(cols$mat)) == 0
  lagged <- cols$mat[complete, , drop = FALSE]
  if (nrow(lagged) < a$k + 2L) return(NaN)  # too short, as for the series without gaps
  warn_ties(lagged, list(seq_len(ncol(lagged))), a$k)
  if (nrow(lagged) == nrow(cols$mat)) {
    return(run_cont(RcppContTEExt(m, p$target, p$agents, target_lag, lag, a$k, a$alg, base,
                                  FALSE, normalize, single_lag, a$threads, theiler),
                    a$k, theiler))
  }
  # The window counts the steps of the aligned time index, gaps included.
  run_cont(RcppContCMIExt(lagged, cols$now, cols$src, cols$own, a$k, a$alg, base, FALSE,
                          normalize, a$threads, theiler, which(complete) - 1), a$k, theiler)
}

# Runs a routine and turns a failed allocation into a message that names
# the operation ("not enough memory to <what>").
memory_guard <- function(expr, what) {
  tryCatch(expr, error = function(e) {
    if (grepl("bad_alloc", conditionMessage(e), fixed = TRUE)) {
      stop(sprintf("not enough memory to %s.", what), call. = FALSE)
    }
    stop(e)
  })
}
