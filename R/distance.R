# Distances between observations, and the input helpers of the geometry
# functions (distance.R, neighbors.R, lag.R).

# The numeric data of a geometry function: a matrix of doubles plus what is
# needed to shape the result like the input (a plain vector comes back as a
# vector; row and column names are kept).
geom_input <- function(data) {
  is_vec <- is.null(dim(data)) && (is.numeric(data) || is.logical(data))
  tab <- if (is_vec) matrix(data, ncol = 1L) else as_table(data)
  rn <- if (is.data.frame(tab) && .row_names_info(tab) < 0L) NULL else rownames(tab)
  list(mat = cont_matrix(tab), vector = is_vec, rownames = rn, colnames = colnames(tab))
}

# Names of the observations: rows of `data` (byrow) or its columns.
obs_names <- function(input, byrow) {
  if (byrow) input$rownames else input$colnames
}

# Library or prediction set: NULL, or whole numbers (range checks are made
# by the routines, which name the position and value of a bad entry).
check_rows <- function(x, arg) {
  if (is.null(x)) {
    return(NULL)
  }
  if (is.atomic(x) && anyNA(x)) {
    stop(sprintf("`%s` contains a missing value.", arg), call. = FALSE)
  }
  if (!is.numeric(x) || any(x != trunc(x))) {
    stop(sprintf("`%s` must be a vector of whole row numbers.", arg), call. = FALSE)
  }
  # Numbers beyond the integer range are out of bounds anyway; the routines
  # report them with the largest integer of their sign.
  as.integer(pmax(pmin(x, .Machine$integer.max), -.Machine$integer.max))
}

# The library and prediction sets of a subset call: a set left out means
# every observation.
fill_subsets <- function(lib, pred, n) {
  list(lib = if (is.null(lib)) seq_len(n) else lib,
       pred = if (is.null(pred)) seq_len(n) else pred)
}

#' Distance matrix
#'
#' Distances between all observations of `data`, or between a prediction set
#' and a library set of them, by the Euclidean, Manhattan or maximum
#' (Chebyshev) metric, in the units of the data.
#'
#' A coordinate is usable for a pair of observations when neither value is
#' missing (`NA` or `NaN`; infinite values are not missing). With
#' `na.rm = FALSE` a pair with a missing coordinate gets `NaN`; with
#' `na.rm = TRUE` missing coordinates are skipped and, when `na_rescale` is
#' `TRUE`, the Euclidean sum of squares and the Manhattan sum are scaled by
#' (number of coordinates) / (number of usable coordinates), as
#' [stats::dist()] does. A pair without a usable coordinate is `NaN`. The
#' distance of an observation to itself is 0, whatever its values.
#'
#' @param data A numeric matrix or data frame (a vector is one coordinate).
#' @param distance The metric: `"euclidean"`, `"manhattan"` or `"maximum"`.
#' @param method Deprecated name of `distance`, still accepted with a
#'   warning.
#' @param na.rm Skip missing coordinates instead of giving `NaN`.
#' @param na_rescale Scale summed metrics up for skipped coordinates.
#' @param byrow If `TRUE`, the observations are the rows of `data` and the
#'   coordinates its columns; if `FALSE`, the other way round.
#' @param lib,pred Observation numbers (1-based rows, or columns when
#'   `byrow = FALSE`) of the library and prediction sets. When either is
#'   given, the result holds the distances from each `pred` observation (rows)
#'   to each `lib` observation (columns); the other defaults to all
#'   observations.
#' @param threads Number of worker threads for the full matrix (the
#'   `lib`/`pred` block is computed on one); the default comes from the
#'   option `lumora.threads`. The result does not depend on it.
#' @return A numeric matrix: n x n for all n observations (symmetric), or
#'   `length(pred)` x `length(lib)`. Observation names of `data` become
#'   dimnames.
#' @references
#' Deza, M. M. and Deza, E. (2009). *Encyclopedia of Distances*. Springer.
#' \doi{10.1007/978-3-642-00234-2}
#' @examples
#' x <- rbind(c(0, 0), c(3, 4), c(6, 8))
#' dist_matrix(x)                         # 5 and 10 apart
#' dist_matrix(x, distance = "maximum")
#' dist_matrix(x, lib = 1:2, pred = 3)    # from observation 3 to 1 and 2
#' @export
dist_matrix <- function(data, distance = c("euclidean", "manhattan", "maximum"), na.rm = TRUE,
                        na_rescale = TRUE, byrow = TRUE, lib = NULL, pred = NULL,
                        threads = default_threads(), method) {
  renamed_arg("distance", "method")
  distance <- match.arg(distance)
  threads <- check_threads(threads)
  na.rm <- check_flag(na.rm, "na.rm")
  na_rescale <- check_flag(na_rescale, "na_rescale")
  byrow <- check_flag(byrow, "byrow")
  lib <- check_rows(lib, "lib")
  pred <- check_rows(pred, "pred")
  input <- geom_input(data)
  nms <- obs_names(input, byrow)
  if (is.null(lib) && is.null(pred)) {
    out <- memory_guard(RcppDist4MatExt(input$mat, distance, na.rm, na_rescale, byrow,
                                        threads),
                        "hold the distance matrix")
    if (!is.null(nms)) dimnames(out) <- list(nms, nms)
    return(out)
  }
  sets <- fill_subsets(lib, pred, if (byrow) nrow(input$mat) else ncol(input$mat))
  out <- memory_guard(RcppDist4MatSub(input$mat, sets$lib, sets$pred, distance, na.rm,
                                      na_rescale, byrow), "hold the distance matrix")
  out <- out[sets$pred, sets$lib, drop = FALSE]
  if (!is.null(nms)) dimnames(out) <- list(nms[sets$pred], nms[sets$lib])
  out
}
