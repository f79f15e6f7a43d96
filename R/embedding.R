# History length of a series (and lag of a source) chosen from the data.

#' History length of a series
#'
#' Chooses how many past values of a series carry its own information (the
#' history length, `target_lag` of [transfer_entropy()]) and, given a
#' source series, the lag at which the source tells most about it. By
#' default (`type = "cont"`) the series are numeric and the criterion is
#' the Ragwitz prediction error; `type = "disc"` takes categorical series.
#'
#' All criteria look at the same forecasts: the next value x(t + 1) of the
#' series from its last d values x(t), ..., x(t - d + 1), for d = 1, ...,
#' `max_history` and every time t with `max(max_history, max_lag)` earlier
#' steps (so the curve compares like with like).
#'
#' * `"ragwitz"` (the default for `type = "cont"`): the criterion of Ragwitz
#'   and Kantz (2002). Each x(t + 1) is predicted by the mean of the next
#'   values of the `k` nearest neighbours of its delay vector (maximum norm,
#'   leaving out the time itself and the `theiler` steps on either side), and
#'   the history is the d with the smallest prediction error, given as the
#'   root mean squared error divided by the standard deviation of the series.
#'   The delay between the coordinates is 1, the spacing of the histories of
#'   [transfer_entropy()].
#' * `"ais"` (the default for `type = "disc"`): the largest bias-corrected
#'   active information storage, the mutual information between x(t + 1) and
#'   its last d values (by the estimator of `type`, see [mutual_info()]) less
#'   the mean of the same mutual information over `nsurr` surrogates in
#'   which the next values are randomly permuted. The surrogate mean is the
#'   bias of the estimate for that d, which grows with d; the difference
#'   stops growing once further past values add nothing. The standard
#'   error of each value is that of the mean of its local values (see
#'   [local_values]).
#'
#' Beyond the true order the curve is flat up to noise, so the history is
#' the shortest length whose value lies within one standard error of the
#' best one (the one-standard-error rule); the curve and the standard errors
#' are in the result.
#'
#' With `source`, the source lag is the u in 1, ..., `max_lag` that
#' maximises the transfer entropy I(x(t + 1); y(t + 1 - u) | history) at the
#' chosen history (one source value, estimated as for `"ais"`; every u has
#' the same dimensions and so the same bias).
#'
#' @param x The series: a numeric vector (or factor, or a one-column matrix
#'   or data frame) in time order, without missing values.
#' @param max_history Largest history length tried (at least 1).
#' @param source Optional source series of the same length.
#' @param max_lag Largest source lag tried.
#' @param criterion `"ragwitz"` or `"ais"` (see Details); by default
#'   `"ragwitz"` for `type = "cont"` and `"ais"` for `type = "disc"`.
#' @param type `"cont"` for numeric series (nearest-neighbour estimates),
#'   `"disc"` for categorical ones (plug-in estimates); the Ragwitz criterion
#'   needs `"cont"`. `NULL` (the default) chooses from the columns used: `"cont"` for
#'   numbers, `"disc"` for classes (see [estimator_type]).
#' @param k Number of nearest neighbours of the forecasts and of the
#'   nearest-neighbour estimates. The default, 4, is one more than that of
#'   the estimators: a forecast averages over its neighbours, and the
#'   criterion curve is then less noisy.
#' @param theiler For `"ragwitz"`: neighbours closer in time than this many
#'   steps (besides the time itself) are left out.
#' @param nsurr For `"ais"`: number of surrogates of the bias correction.
#' @param seed Seed of the surrogates; R's random stream is left untouched.
#' @param threads Number of worker threads (default: the `lumora.threads`
#'   option, else 1); the result does not depend on it.
#' @return An object of class `lumora_embedding`: a list with `history`
#'   (the chosen length), `source_lag` (the chosen source lag, or `NULL`),
#'   `criterion`, `type`, `curve` (a data frame of `history`, `value`, the
#'   criterion at each length, and `se`, its standard error) and
#'   `source_curve` (a data frame of `lag`
#'   and `te`, or `NULL`). `print()` summarises it and `plot()` draws the
#'   curves. [transfer_entropy()] and [te_test()] take it as `target_lag`
#'   (and, with a source, as `lag`), or choose it themselves with
#'   `target_lag = "auto"`.
#' @references
#' Ragwitz, M. and Kantz, H. (2002). Markov models from data by simple
#' nonlinear time series predictors in delay embedding spaces. *Physical
#' Review E*, 65(5), 056201. \doi{10.1103/PhysRevE.65.056201}
#'
#' Lizier, J. T., Prokopenko, M. and Zomaya, A. Y. (2012). Local measures of
#' information storage in complex distributed computation. *Information
#' Sciences*, 208, 39-54. \doi{10.1016/j.ins.2012.04.016}
#'
#' Wibral, M., Pampu, N., Priesemann, V., Siebenhuehner, F., Seiwert, H.,
#' Lindner, M., Lizier, J. T. and Vicente, R. (2013). Measuring
#' information-transfer delays. *PLoS ONE*, 8(2), e55809.
#' \doi{10.1371/journal.pone.0055809}
#' @examples
#' set.seed(1)
#' x <- as.numeric(arima.sim(list(ar = c(0.3, 0.6)), 600))
#' e <- embedding(x, max_history = 5)
#' e
#' plot(e)
#' y <- rnorm(600)
#' z <- 0.5 * c(0, head(x, -1)) + 0.8 * c(0, 0, 0, head(y, -3)) + rnorm(600, sd = 0.3)
#' embedding(z, max_history = 3, source = y, max_lag = 5)$source_lag   # 3
#' @export
embedding <- function(x, max_history = 10L, source = NULL, max_lag = max_history,
                      criterion = NULL, type = NULL, k = 4L, theiler = 0L,
                      nsurr = 19L, seed = 1L, threads = default_threads()) {
  type <- resolve_type(type, x, list(x = 1L), c("cont", "disc"))
  max_history <- check_count(max_history, "max_history", min = 1)
  max_lag <- check_count(max_lag, "max_lag", min = 1)
  k <- check_count(k, "k", min = 1)
  theiler <- check_count(theiler, "theiler")
  nsurr <- check_count(nsurr, "nsurr", min = 1)
  seed <- check_count(seed, "seed")
  threads <- check_threads(threads)
  if (is.null(criterion)) criterion <- if (type == "cont") "ragwitz" else "ais"
  criterion <- match.arg(criterion, c("ragwitz", "ais"))
  if (criterion == "ragwitz" && type == "disc") {
    stop("The Ragwitz criterion needs type = \"cont\".", call. = FALSE)
  }
  if (criterion == "ais" && as.double(nsurr) * max_history > max_surrogate_values) {
    stop(sprintf(paste0("`nsurr` (%.0f) times `max_history` (%d) exceeds the limit of 1e7 ",
                        "surrogate estimates per call."), nsurr, max_history), call. = FALSE)
  }
  x <- embedding_series(x, "x", type)
  n <- length(x)
  if (!is.null(source)) {
    source <- embedding_series(source, "source", type)
    if (length(source) != n) {
      stop("`source` must have as many values as `x`.", call. = FALSE)
    }
  }
  # Squares of magnitudes beyond 2^400 overflow in the forecast errors:
  # such series are scaled by a power of two, which changes no neighbour.
  both <- c(x, source)
  x <- rescale_extreme(x, both, small = FALSE)
  if (!is.null(source)) source <- rescale_extreme(source, both, small = FALSE)
  first <- max(max_history, if (is.null(source)) 0L else max_lag)
  # Enough forecasts for k neighbours outside the window, and some to spare.
  if (n - first < k + 2 * theiler + 10) {
    stop(sprintf(paste0("`x` is too short: %d values leave %d forecasts after histories up to ",
                        "%d, and `k` = %d neighbours outside a Theiler window of `theiler` = %d ",
                        "steps need at least k + 2 * theiler + 10 = %.0f. Lower `theiler`, `k` ",
                        "or `max_history`, or use a longer series."),
                 n, max(0L, n - first), first, k, theiler, k + 2 * theiler + 10), call. = FALSE)
  }
  times <- seq.int(first, n - 1L)  # t: the forecast of x(t + 1)
  past <- function(v, lags) {
    vapply(lags, function(j) v[times - j], numeric(length(times)))
  }
  future <- x[times + 1L]
  hist_all <- past(x, 0:(max_history - 1L))  # x(t), x(t - 1), ...
  est <- list(type = type, k = k, threads = threads)

  # Each criterion comes with its standard error; the history is the
  # shortest one within one standard error of the best (the one-standard-
  # error rule), since beyond the true order the curve is flat up to noise.
  value <- se <- numeric(max_history)
  if (criterion == "ragwitz") {
    for (d in seq_len(max_history)) {
      r <- ragwitz_error(hist_all[, seq_len(d), drop = FALSE], future, times, k, theiler,
                         threads)
      rms <- sqrt(mean(r^2))
      value[d] <- rms / stats::sd(x)
      # standard error of the normalised root mean square, by the delta method
      se[d] <- if (rms > 0) stats::sd(r^2) / sqrt(length(r)) / (2 * rms) / stats::sd(x) else 0
    }
    best <- which.min(value)
    history <- which(value <= value[best] + se[best])[1]
  } else {
    for (d in seq_len(max_history)) {
      h <- hist_all[, seq_len(d), drop = FALSE]
      # the storage as the mean of its local values, whose spread gives
      # the standard error
      local <- embedding_mi(future, h, est, local = TRUE)
      # The same permutations for every history, drawn afresh from `seed`
      # rather than stored: nsurr of them would take nsurr times the series.
      surr <- with_seed(seed, vapply(seq_len(nsurr), function(i) {
        embedding_mi(future[sample.int(length(future))], h, est)
      }, numeric(1)))
      value[d] <- mean(local) - mean(surr)
      se[d] <- stats::sd(local) / sqrt(length(local))
    }
    best <- which.max(value)
    history <- which(value >= value[best] - se[best])[1]
  }

  source_lag <- NULL
  source_curve <- NULL
  if (!is.null(source)) {
    source_curve <- source_lags(x, source, history, max_lag, times, est)
    source_lag <- which.max(source_curve$te)
  }
  structure(list(history = history, source_lag = source_lag, criterion = criterion,
                 type = type,
                 curve = data.frame(history = seq_len(max_history), value = value, se = se),
                 source_curve = source_curve),
            class = "lumora_embedding")
}

# The transfer entropy I(x(t + 1); y(t + 1 - u) | x(t), ..., x(t - history + 1))
# at each source lag u = 1..max_lag, over the forecast times `times`.
source_lags <- function(x, source, history, max_lag, times, est) {
  future <- x[times + 1L]
  h <- vapply(seq_len(history) - 1L, function(j) x[times - j], numeric(length(times)))
  te <- vapply(seq_len(max_lag), function(u) {
    embedding_cmi(future, source[times + 1L - u], h, est)
  }, numeric(1))
  data.frame(lag = seq_len(max_lag), te = te)
}

# "auto" or an embedding as `lag` / `target_lag` of transfer entropy.
is_auto_lag <- function(v) identical(v, "auto") || inherits(v, "lumora_embedding")

# Whole-number lags of transfer entropy from "auto" (chosen by embedding()
# with its defaults on the target series, and the source for `lag`) or from
# an embedding (its history and source lag). With a given `target_lag`,
# "auto" for `lag` picks the source lag at that history.
te_auto_lags <- function(data, target, agents, lag, target_lag, type, threads) {
  if (inherits(target_lag, "lumora_embedding")) target_lag <- target_lag$history
  if (inherits(lag, "lumora_embedding")) {
    if (is.null(lag$source_lag)) {
      stop("`lag` is an embedding without a source; give it `source`.", call. = FALSE)
    }
    lag <- lag$source_lag
  }
  if (!identical(lag, "auto") && !identical(target_lag, "auto")) {
    return(list(lag = lag, target_lag = target_lag))
  }
  column <- function(cols, arg) {
    j <- resolve_columns(data, cols, arg)
    if (length(j) != 1L) {
      stop(sprintf("`%s` must be one column to choose a lag from the data.", arg), call. = FALSE)
    }
    if (is.data.frame(data)) data[[j]] else data[, j]
  }
  x <- column(target, "target")
  src <- if (identical(lag, "auto")) column(agents, "agents")
  if (identical(target_lag, "auto")) {
    e <- embedding(x, source = src, type = type, threads = threads)
    target_lag <- e$history
    if (identical(lag, "auto")) lag <- e$source_lag
  } else {
    target_lag <- check_count(target_lag, "target_lag", min = 1)
    xs <- embedding_series(x, "target", type)
    first <- max(target_lag, 10L)
    if (length(xs) <= first + 10L) stop("`data` is too short to choose `lag`.", call. = FALSE)
    curve <- source_lags(xs, embedding_series(src, "agents", type), target_lag, 10L,
                         seq.int(first, length(xs) - 1L),
                         list(type = type, k = 4L, threads = threads))
    lag <- which.max(curve$te)
  }
  list(lag = lag, target_lag = target_lag)
}

# A series as a plain vector: numbers for "cont", integer codes for "disc".
embedding_series <- function(x, arg, type) {
  if (is.data.frame(x) || is.matrix(x)) {
    if (NCOL(x) != 1L) stop(sprintf("`%s` must be one series.", arg), call. = FALSE)
    x <- if (is.data.frame(x)) x[[1]] else x[, 1]
  }
  if (type == "disc") {
    if (!(is.atomic(x) || is.factor(x))) {
      stop(sprintf("`%s` must be a vector.", arg), call. = FALSE)
    }
    x <- as.numeric(match(as.character(x), sort(unique(as.character(x)))))
  } else if (!is.numeric(x)) {
    stop(sprintf("`%s` must be numeric for type = \"cont\".", arg), call. = FALSE)
  }
  if (anyNA(x)) stop(sprintf("`%s` has missing values.", arg), call. = FALSE)
  as.numeric(x)
}

# Errors of the nearest-neighbour forecasts of `future` from the delay
# vectors `h` (rows: the times `times`).
ragwitz_error <- function(h, future, times, k, theiler, threads) {
  extra <- 2L * theiler
  nn <- nearest_neighbors(h, k + extra, distance = "maximum", threads = threads)
  pred <- vapply(seq_along(times), function(i) {
    cand <- nn[[i]]
    if (extra > 0L) cand <- cand[abs(cand - i) > theiler]
    mean(future[cand[seq_len(min(k, length(cand)))]])
  }, numeric(1))
  future - pred
}

embedding_mi <- function(future, h, est, local = FALSE) {
  m <- cbind(future, h)
  mutual_info(m, 1L, seq.int(2L, ncol(m)), type = est$type, k = est$k, threads = est$threads,
              local = local)
}

embedding_cmi <- function(future, src, h, est) {
  m <- cbind(future, src, h)
  cond_mutual_info(m, 1L, 2L, seq.int(3L, ncol(m)), type = est$type, k = est$k,
                   threads = est$threads)
}

#' @rdname embedding
#' @param ... Unused.
#' @export
print.lumora_embedding <- function(x, ...) {
  what <- if (x$criterion == "ragwitz") {
    "smallest forecast error (Ragwitz)"
  } else {
    "largest bias-corrected active information storage"
  }
  cat(sprintf("History length %d of 1..%d, by %s\n", x$history, nrow(x$curve), what))
  if (!is.null(x$source_lag)) {
    cat(sprintf("Source lag %d of 1..%d, by the largest transfer entropy\n", x$source_lag,
                nrow(x$source_curve)))
  }
  invisible(x)
}

#' @rdname embedding
#' @export
plot.lumora_embedding <- function(x, ...) {
  panels <- if (is.null(x$source_curve)) 1L else 2L
  old <- graphics::par(mfrow = c(1L, panels))
  on.exit(graphics::par(old))
  ylab <- if (x$criterion == "ragwitz") "normalised forecast error" else "corrected AIS"
  graphics::plot(x$curve$history, x$curve$value, type = "b", pch = 19, xlab = "history length",
                 ylab = ylab, main = "History", ...)
  graphics::points(x$history, x$curve$value[x$history], col = "red", cex = 2)
  if (panels == 2L) {
    s <- x$source_curve
    graphics::plot(s$lag, s$te, type = "b", pch = 19, xlab = "source lag",
                   ylab = "transfer entropy", main = "Source lag", ...)
    graphics::points(x$source_lag, s$te[x$source_lag], col = "red", cex = 2)
  }
  invisible(x)
}
