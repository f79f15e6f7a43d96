# Information imbalance, imbalance gain and imbalance-gain causality.

# Weights of the agent space tried by imbalance_gain() and ig_causality().
default_alphas <- function() c(0, 2^seq(-4, 3))

imb_alphas <- function(alphas) {
  if (!is.numeric(alphas) || length(alphas) == 0L) {
    stop("`alphas` must be a numeric vector of weights.", call. = FALSE)
  }
  if (anyNA(alphas) || any(!is.finite(alphas) | alphas < 0)) {
    stop("`alphas` must be finite and non-negative.", call. = FALSE)
  }
  as.double(alphas)
}

# Longest library or prediction set accepted (repeats count): beyond it the
# per-entry working memory (an index and a mean rank, 16 bytes, plus R's
# copies) reaches gigabytes, so the call stops before converting anything.
imb_max_rows <- 2^26

imb_distance <- function(distance) {
  known <- c("euclidean", "manhattan", "maximum")
  if (!is.character(distance) || length(distance) == 0L || anyNA(distance)) {
    stop("`distance` must be \"euclidean\", \"manhattan\" or \"maximum\".", call. = FALSE)
  }
  match.arg(distance[1L], known)
}

# All rows when a set is left out.
imb_rows <- function(x, arg, n) {
  if (length(x) > imb_max_rows) {
    stop(sprintf("`%s` has %.0f entries; at most 2^26 (67108864) are accepted.", arg,
                 length(x)), call. = FALSE)
  }
  x <- check_rows(x, arg)
  if (is.null(x)) seq_len(n) else x
}

#' Information imbalance between two spaces
#'
#' The information imbalance Delta(x -> y) measures how well the
#' neighbourhoods of the observations in space `x` predict their
#' neighbourhoods in space `y`. For each prediction observation, its `k`
#' nearest library observations in `x` are looked up in `y`, where every
#' library observation is ranked by its distance to the prediction
#' observation (1 = nearest; distances that agree within a relative
#' tolerance of 1.5e-8 share their mean rank, and the observation itself
#' ranks last). Delta is twice the mean of these ranks divided by the
#' library size.
#'
#' Ties among the neighbours in `x` are not broken by row order: when the
#' `k`-th place falls among library observations at the same distance
#' (within the same tolerance), they share the places left, each place
#' taking the mean rank of the whole tied set. So the value does not depend
#' on the order of the rows, and an uninformative `x` (all rows alike) gives
#' 1.
#'
#' Values near 0 mean that close neighbours in `x` are also close in `y`:
#' `x` holds the information needed to tell where an observation lies in
#' `y`. Values near 1 mean that the neighbours in `x` are scattered at
#' random over `y`. The measure is not symmetric: comparing both directions
#' tells which space is the more informative one. If Delta(x -> y) is small
#' and Delta(y -> x) large, `x` predicts `y` but not the other way round (for
#' instance when `y` is a function of `x` that loses information).
#'
#' Distances skip missing coordinates (and rescale the Euclidean and
#' Manhattan sums for them when `na_rescale` is `TRUE`, as
#' [dist_matrix()] does); an observation without any usable coordinate is a
#' neighbour of last resort, and a space without any finite value at the
#' rows in use gives `NaN`. The library is searched with k-d trees, so a
#' prediction point costs a neighbour search and a few range counts rather
#' than a pass over the library, and time grows about as N log N. Rows with
#' missing or infinite values are scanned for each point; points among many
#' exact ties, and points whose neighbours in `x` lie far apart in a `y` of
#' several dimensions, scan the library as well, so uninformative
#' high-dimensional cases cost time in N^2. Memory grows linearly with the
#' number of observations.
#'
#' @param x,y The two spaces: numeric vectors, matrices or data frames with
#'   the same number of rows. Rows are observations, columns coordinates.
#' @param k Number of nearest neighbours (at most the library size).
#' @param distance The metric: `"euclidean"`, `"manhattan"` or `"maximum"`.
#' @param method Deprecated name of `distance`, still accepted with a
#'   warning.
#' @param lib,pred Row numbers of the library (candidate neighbours) and of
#'   the prediction observations; all rows when `NULL`. Numbers outside the
#'   rows are dropped; repeats count. At most 2^26 entries each.
#' @param na_rescale Scale summed distances up for skipped coordinates.
#' @param threads Number of worker threads; the result does not depend on it.
#' @return A single number, Delta(x -> y); `NaN` when `lib` or `pred` keep
#'   no row or a space has no finite value at their rows.
#' @references
#' Glielmo, A., Zeni, C., Cheng, B., Csanyi, G. and Laio, A. (2022). Ranking
#' the information content of distance measures. *PNAS Nexus*, 1(2), pgac039.
#' \doi{10.1093/pnasnexus/pgac039}
#' @examples
#' set.seed(1)
#' x <- cbind(runif(300), runif(300))
#' y <- x[, 1]                      # y keeps only the first coordinate of x
#' info_imbalance(x, y)             # small: x predicts y
#' info_imbalance(y, x)             # larger: y tells little about x[, 2]
#' info_imbalance(x, runif(300))    # near 1: unrelated spaces
#' @export
info_imbalance <- function(x, y, k = 1L, distance = c("euclidean", "manhattan", "maximum"),
                           lib = NULL, pred = NULL, na_rescale = TRUE,
                           threads = default_threads(), method) {
  renamed_arg("distance", "method")
  k <- check_count(k, "k", min = 1)
  distance <- imb_distance(distance)
  na_rescale <- check_flag(na_rescale, "na_rescale")
  threads <- check_threads(threads)
  mx <- geom_input(x)$mat
  my <- geom_input(y)$mat
  if (nrow(mx) != nrow(my)) {
    stop(sprintf("`x` and `y` must have the same number of rows (%d and %d).", nrow(mx),
                 nrow(my)), call. = FALSE)
  }
  n <- nrow(mx)
  RcppInfoImbalance(mx, my, imb_rows(lib, "lib", n), imb_rows(pred, "pred", n), k,
                    threads, distance, na_rescale)
}

#' Imbalance gain: does an agent help to predict a target's future?
#'
#' For each weight alpha, the information imbalance (see [info_imbalance()])
#' from the combined space (target at t, alpha x agent at t) to the target
#' at t + `h`. At alpha = 0 the combined space is the target alone; if the
#' agent carries information about the target's future that the target's
#' present lacks, the imbalance drops as the agent is mixed in, down to a
#' minimum at the weight that balances the two. The relative gain
#' (Delta(0) - min Delta) / Delta(0) summarises the drop.
#'
#' The weights act on the agent's units, so they are only comparable
#' between variables on a common scale; standardise the columns (for
#' instance with [base::scale()]) when the target and agent differ in scale. A
#' weight within 1.5e-8 of 0 leaves the agent out. Use delay coordinates (several lagged
#' columns) as target or agent to compare whole states; [ig_causality()]
#' builds them itself.
#'
#' @param data A numeric matrix or data frame; rows are time steps (or
#'   observations with a natural successor `h` rows later).
#' @param target,agents The columns of the target and of the agent space, by
#'   number or name (one or more each).
#' @param agent Deprecated name of `agents`, still accepted with a warning.
#' @param alphas Weights of the agent space, in the order to report; finite
#'   and non-negative.
#' @param h Prediction horizon in rows: neighbours are ranked by the
#'   distance of their futures `h` rows later. The last `h` rows are never
#'   library or prediction rows.
#' @inheritParams info_imbalance
#' @return An object of class `lumora_imbalance_gain`: a list with `alpha`,
#'   `imbalance` (one value per weight), `gain` (the relative gain, `NA`
#'   without a weight 0 or without a finite value), `target`, `agents` and
#'   the settings. It has `print()`, `as.data.frame()` and `plot()` methods.
#' @references
#' Del Tatto, V., Fortunato, G., Bueti, D. and Laio, A. (2024). Robust
#' inference of causality in high-dimensional dynamical processes from the
#' Information Imbalance of distance ranks. *Proceedings of the National
#' Academy of Sciences*, 121(19), e2317256121. \doi{10.1073/pnas.2317256121}
#'
#' Glielmo, A., Zeni, C., Cheng, B., Csanyi, G. and Laio, A. (2022). Ranking
#' the information content of distance measures. *PNAS Nexus*, 1(2), pgac039.
#' \doi{10.1093/pnasnexus/pgac039}
#' @examples
#' # x drives y: y's next value depends on x
#' set.seed(2)
#' n <- 400
#' x <- runif(n)
#' y <- numeric(n)
#' for (t in 2:n) y[t] <- 0.5 * y[t - 1] + x[t - 1] + rnorm(1, sd = 0.02)
#' g <- imbalance_gain(cbind(x = x, y = y), target = "y", agents = "x")
#' g
#' plot(g)
#' @export
imbalance_gain <- function(data, target, agents, alphas = default_alphas(), h = 1L, k = 1L,
                           distance = c("euclidean", "manhattan", "maximum"), lib = NULL,
                           pred = NULL, na_rescale = TRUE, threads = default_threads(), agent,
                           method) {
  renamed_arg("agents", "agent")
  renamed_arg("distance", "method")
  alphas <- imb_alphas(alphas)
  h <- check_count(h, "h")
  k <- check_count(k, "k", min = 1)
  distance <- imb_distance(distance)
  na_rescale <- check_flag(na_rescale, "na_rescale")
  threads <- check_threads(threads)
  data <- as_table(data)
  tcols <- resolve_columns(data, target, "target")
  acols <- resolve_columns(data, agents, "agents")
  if (length(tcols) == 0L) stop("`target` must name at least one column.", call. = FALSE)
  if (length(acols) == 0L) stop("`agents` must name at least one column.", call. = FALSE)
  n <- nrow(data)
  values <- RcppImbalanceGain(cont_matrix(data, acols), cont_matrix(data, tcols), alphas,
                              imb_rows(lib, "lib", n), imb_rows(pred, "pred", n), h, k,
                              threads, distance, na_rescale)
  labels <- column_labels(data)
  zero <- abs(alphas) <= 1.5e-8
  base <- if (any(zero)) values[which(zero)[1L]] else NA_real_
  best <- suppressWarnings(min(values[is.finite(values)]))
  gain <- if (is.finite(base) && base > 1.5e-8 && is.finite(best)) (base - best) / base else NA_real_
  structure(list(alpha = alphas, imbalance = values, gain = gain, target = labels[tcols],
                 agents = labels[acols], h = h, k = k, distance = distance),
            class = "lumora_imbalance_gain")
}

#' @export
print.lumora_imbalance_gain <- function(x, digits = 4, ...) {
  cat(sprintf("Imbalance gain of %s by %s (h = %d, k = %d, %s distance)\n",
              paste(x$target, collapse = ", "), paste(x$agents, collapse = ", "), x$h, x$k,
              x$distance))
  tab <- data.frame(alpha = format(x$alpha, digits = digits),
                    imbalance = formatC(x$imbalance, digits = digits, format = "f"))
  cat("\n")
  print(tab, row.names = FALSE, right = TRUE)
  cat("\n")
  if (is.na(x$gain)) {
    cat("relative gain: not available (needs a weight 0 and finite values)\n")
  } else {
    at <- x$alpha[which.min(replace(x$imbalance, !is.finite(x$imbalance), Inf))]
    cat(sprintf("relative gain: %s (minimum at alpha = %s)\n",
                formatC(x$gain, digits = digits, format = "f"), format(at, digits = digits)))
  }
  invisible(x)
}

#' @export
as.data.frame.lumora_imbalance_gain <- function(x, ...) {
  data.frame(alpha = x$alpha, imbalance = x$imbalance)
}

#' Plot an imbalance-gain curve
#'
#' The information imbalance against the weight alpha of the agent, with the
#' value at alpha = 0 as a dashed reference line, the minimum marked, and the
#' relative gain in the subtitle. When the weights other than 0 are positive
#' and span more than a factor of 8, the axis is logarithmic in alpha, with
#' alpha = 0 drawn one step left of the smallest positive weight.
#'
#' @param x A `lumora_imbalance_gain` result of [imbalance_gain()].
#' @param log_alpha Logarithmic weight axis: `TRUE`, `FALSE`, or `NA` to
#'   decide from the weights.
#' @param col Colours of the curve and of the minimum.
#' @param main Title; by default it names the agent and the target.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @references
#' Del Tatto, V., Fortunato, G., Bueti, D. and Laio, A. (2024). Robust
#' inference of causality in high-dimensional dynamical processes from the
#' Information Imbalance of distance ranks. *Proceedings of the National
#' Academy of Sciences*, 121(19), e2317256121. \doi{10.1073/pnas.2317256121}
#' @examples
#' set.seed(3)
#' x <- runif(300)
#' y <- c(0, head(x, -1)) + rnorm(300, sd = 0.05)
#' plot(imbalance_gain(cbind(x = x, y = y), "y", "x"))
#' @export
plot.lumora_imbalance_gain <- function(x, log_alpha = NA, col = c("#3A78B5", "#D1495B"),
                                       main = NULL, ...) {
  if (is.null(main)) {
    main <- sprintf("Imbalance gain: %s -> %s", paste(x$agents, collapse = ", "),
                    paste(x$target, collapse = ", "))
  }
  o <- order(x$alpha)
  a <- x$alpha[o]
  v <- x$imbalance[o]
  ok <- is.finite(v) & is.finite(a)
  zero <- abs(a) <= 1.5e-8
  pos <- a[!zero & ok]
  can_log <- length(pos) >= 2L && all(pos > 0)
  if (is.na(log_alpha)) log_alpha <- can_log && max(pos) / min(pos) > 8
  log_alpha <- isTRUE(log_alpha) && can_log
  # horizontal positions: log2 of the weight, 0 one step left of the rest
  px <- if (log_alpha) ifelse(zero, log2(min(pos)) - 1, log2(pmax(a, min(pos)))) else a
  sub <- if (is.na(x$gain)) "relative gain not available" else
    sprintf("relative gain %.1f%%", 100 * x$gain)
  ylim <- if (any(ok)) range(v[ok]) else c(0, 1)
  ylim <- ylim + c(-0.05, 0.25) * max(diff(ylim), 0.01)
  graphics::plot(px[ok], v[ok], type = "b", pch = 16, col = col[1L], ylim = ylim,
                 xlim = range(px[ok | zero]), xaxt = if (log_alpha) "n" else "s",
                 xlab = expression("weight of the agent " * alpha),
                 ylab = "information imbalance", main = main, sub = sub, las = 1, ...)
  if (log_alpha) {
    at <- px[ok & !duplicated(px)]
    graphics::axis(1, at = at, labels = format(a[ok & !duplicated(px)], digits = 3,
                                               drop0trailing = TRUE))
  }
  keys <- character(0)
  styles <- list()
  if (any(zero & ok)) {
    i0 <- which(zero & ok)[1L]
    graphics::abline(h = v[i0], lty = 2, col = "grey50")
    graphics::points(px[i0], v[i0], pch = 1, cex = 2, col = "grey30")
    keys <- c(keys, sprintf("alpha = 0 (target alone): %.4f", v[i0]))
    styles <- c(styles, list(c(pch = 1, col = "grey30")))
  }
  if (any(ok)) {
    i <- which(ok)[which.min(v[ok])]
    graphics::points(px[i], v[i], pch = 16, cex = 1.6, col = col[2L])
    keys <- c(keys, sprintf("minimum at alpha = %s: %.4f", format(a[i], digits = 3), v[i]))
    styles <- c(styles, list(c(pch = 16, col = col[2L])))
  }
  if (length(keys)) {
    graphics::legend("topright", legend = keys, bty = "n", cex = 0.8,
                     pch = as.integer(vapply(styles, `[[`, "", "pch")),
                     col = vapply(styles, `[[`, "", "col"), pt.cex = c(1.4, 1.2)[seq_along(keys)])
  }
  invisible(x)
}

#' Imbalance-gain causality
#'
#' Scores how strongly agent variables drive target variables. Each
#' variable is delay-embedded (on a time series, a regular grid via `nrow`
#' or a spatial lattice via `nb`), and the information imbalance from the
#' combined space (target embedding, alpha x agent embedding) to the
#' target's value `h` steps ahead is computed for every weight alpha of a
#' grid (see [imbalance_gain()]). The score is the relative drop
#' (Delta(0) - min Delta) / Delta(0): 0 when the agents add nothing to the
#' target's own past, larger the more they help.
#'
#' The weight grid is `alphas` (finite and non-negative) with 0 added,
#' sorted, dropping values within 1.5e-8 (relative) of the previous one. On a time
#' series, the leading rows whose embedding reaches before the start of the
#' series are never library or prediction rows, nor are the last `h` rows.
#' On a grid or lattice every cell or unit takes part; coordinates without
#' values are skipped in the distances.
#'
#' `E` and `tau` (a single value of either goes with every value of the
#' other) are recycled over the variables: one value applies to every
#' variable; two values give the first to the targets and the second to the
#' agents; with one value per variable, the targets come first in the order
#' given, then the agents. A repeated column is embedded once, with the
#' setting of its first listing.
#'
#' @param data A numeric matrix or data frame; columns are variables, rows
#'   are time steps, grid cells (row-major) or spatial units.
#' @param target,agents Columns of the target and agent variables, by number
#'   or name.
#' @param E Embedding dimensions (each at least 2).
#' @param tau Lag steps between embedding coordinates, not negative (0
#'   acts as 1).
#' @param h Prediction horizon in rows (time steps, or cells and units in
#'   the order of the rows).
#' @param k Number of nearest neighbours.
#' @param alphas Candidate weights of the agent embedding, finite and
#'   non-negative.
#' @param exclude_self If `TRUE` (and `tau` > 0), the embedding coordinates
#'   use lags `tau`, 2 `tau`, ..., `E` `tau` and leave out the observation's
#'   own value.
#' @param nb Neighbours of each spatial unit (an spdep `nb` object, a `listw`
#'   object whose neighbours are used, or a list of 1-based row numbers): the
#'   rows are units of a lattice and the embedding uses rings of neighbours.
#' @param nrow Number of grid rows: the rows of `data` are grid cells in
#'   row-major order and the embedding uses square rings of cells. Taken
#'   from the raster when `data` is a terra `SpatRaster`, whose layers are
#'   then the variables.
#' @inheritParams imbalance_gain
#' @inheritParams info_imbalance
#' @return A single number, the score; `NaN` when it cannot be formed (no
#'   library or prediction row left, a target or agent without finite values,
#'   or an imbalance of 0 without the agents).
#' @references
#' Del Tatto, V., Fortunato, G., Bueti, D. and Laio, A. (2024). Robust
#' inference of causality in high-dimensional dynamical processes from the
#' Information Imbalance of distance ranks. *Proceedings of the National
#' Academy of Sciences*, 121(19), e2317256121. \doi{10.1073/pnas.2317256121}
#'
#' Glielmo, A., Zeni, C., Cheng, B., Csanyi, G. and Laio, A. (2022). Ranking
#' the information content of distance measures. *PNAS Nexus*, 1(2), pgac039.
#' \doi{10.1093/pnasnexus/pgac039}
#' @examples
#' maps <- read.csv(system.file("extdata", "logistic_maps.csv", package = "lumora"))
#' ig_causality(maps, target = "y", agents = "x", E = 2, tau = 1)  # x drives y
#' ig_causality(maps, target = "x", agents = "y", E = 2, tau = 1)  # barely
#' @export
ig_causality <- function(data, target, agents, E = 3L, tau = 1L, h = 1L, k = 1L,
                         alphas = default_alphas(), exclude_self = FALSE,
                         distance = c("euclidean", "manhattan", "maximum"), lib = NULL,
                         pred = NULL, nb = NULL, nrow = NULL, na_rescale = TRUE,
                         threads = default_threads(), agent, method) {
  renamed_arg("agents", "agent")
  renamed_arg("distance", "method")
  E <- check_count(E, "E", min = 2, several = TRUE)
  tau <- check_count(tau, "tau", min = 0, several = TRUE)
  # a single E or tau goes with every value of the other
  if (length(tau) == 1L) tau <- rep(tau, length(E))
  if (length(E) == 1L) E <- rep(E, length(tau))
  h <- check_count(h, "h")
  k <- check_count(k, "k", min = 1)
  alphas <- imb_alphas(alphas)
  exclude_self <- check_flag(exclude_self, "exclude_self")
  distance <- imb_distance(distance)
  na_rescale <- check_flag(na_rescale, "na_rescale")
  threads <- check_threads(threads)
  if (is.null(nb)) nrow <- grid_rows(data, nrow)
  data <- as_table(data)
  n <- dim(data)[1L]
  tcols <- resolve_columns(data, target, "target")
  acols <- resolve_columns(data, agents, "agents")
  if (length(tcols) == 0L) stop("`target` must name at least one column.", call. = FALSE)
  if (length(acols) == 0L) stop("`agents` must name at least one column.", call. = FALSE)
  geometry <- check_geometry(nb, nrow, n, data)
  used <- sort(unique(c(tcols, acols)))
  RcppImbalanceGainCausality(cont_matrix(data, used), match(tcols, used), match(acols, used),
                             alphas, imb_rows(lib, "lib", n), imb_rows(pred, "pred", n),
                             E, tau, as.integer(exclude_self), h, k, threads, distance, na_rescale,
                             geometry$nb, geometry$nrow)
}
