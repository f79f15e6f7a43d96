# Nearest-neighbour lists.

#' Nearest neighbours
#'
#' For each observation, the numbers of its `k` nearest other observations,
#' nearest first, from data (by a metric of [dist_matrix()]) or from
#' a matrix of distances.
#'
#' Distances that agree within a relative tolerance of 1.5e-8 count as equal
#' and are ordered by the smaller observation number. From data, missing
#' coordinates are skipped (and the sum rescaled when `na_rescale` is
#' `TRUE`); a pair without a usable coordinate, like a missing element of a
#' distance matrix, is never a neighbour. A list is shorter than `k` when
#' fewer candidates exist.
#'
#' From data, the search uses a k-d tree over the observations whose
#' coordinates are finite (time about n log n in few dimensions) and gives
#' exactly the lists of an exhaustive comparison: observations with missing
#' or infinite coordinates, and the rare points whose order hinges on a
#' chain of nearly equal distances, are compared with every candidate. From
#' a distance matrix every row is scanned.
#'
#' @inheritParams dist_matrix
#' @param data A numeric matrix or data frame of observations, a square
#'   matrix of distances (row i holding the distances from observation i)
#'   when `distmat = TRUE`, or a [stats::dist()] object.
#' @param k Number of neighbours, at least 1.
#' @param include_self If `TRUE`, each observation heads its own list and
#'   counts towards `k` (with `lib`, only when it belongs to `lib`).
#' @param lib,pred Observation numbers (1-based) that may be neighbours
#'   (`lib`) and that receive a list (`pred`); all observations when `NULL`.
#' @param threads Number of worker threads of the search from data (default:
#'   the `lumora.threads` option, else 1); the lists do not depend on it.
#' @param distmat If `TRUE`, `data` is a matrix of distances; `distance`,
#'   `na_rescale` and `byrow` are then not used.
#' @return A list with one integer vector of observation numbers per
#'   observation (empty for observations outside `pred`), named after the
#'   observations when they have names.
#' @references
#' Cover, T. M. and Hart, P. E. (1967). Nearest neighbor pattern
#' classification. *IEEE Transactions on Information Theory*, 13(1), 21-27.
#' \doi{10.1109/TIT.1967.1053964}
#'
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#' @examples
#' x <- c(0, 1, 3, 7)
#' nearest_neighbors(x, k = 1)                  # 2, 1, 2, 3
#' nearest_neighbors(x, k = 2, include_self = TRUE)
#' nearest_neighbors(dist(x), k = 1, lib = 3:4, pred = 1:2)
#' @export
nearest_neighbors <- function(data, k, distance = c("euclidean", "manhattan", "maximum"),
                              include_self = FALSE, na_rescale = TRUE, byrow = TRUE,
                              lib = NULL, pred = NULL, distmat = FALSE,
                              threads = default_threads(), method) {
  renamed_arg("distance", "method")
  k <- check_count(k, "k", min = 1)
  distance <- match.arg(distance)
  include_self <- check_flag(include_self, "include_self")
  na_rescale <- check_flag(na_rescale, "na_rescale")
  byrow <- check_flag(byrow, "byrow")
  distmat <- check_flag(distmat, "distmat")
  threads <- check_threads(threads)
  lib <- check_rows(lib, "lib")
  pred <- check_rows(pred, "pred")
  if (inherits(data, "dist")) {
    data <- as.matrix(data)
    distmat <- TRUE
  }
  input <- geom_input(data)
  sub <- !is.null(lib) || !is.null(pred)
  if (distmat) {
    warn_small_distances(input$mat, TRUE, distmat = TRUE)
    nms <- input$rownames
    if (sub) {
      sets <- fill_subsets(lib, pred, nrow(input$mat))
      out <- RcppNN4DistMatSub(input$mat, sets$lib, sets$pred, k, include_self)
    } else {
      out <- RcppNN4DistMat(input$mat, k, include_self)
    }
  } else {
    warn_small_distances(input$mat, byrow)
    nms <- obs_names(input, byrow)
    if (sub) {
      sets <- fill_subsets(lib, pred, if (byrow) nrow(input$mat) else ncol(input$mat))
      out <- RcppNN4MatSubExt(input$mat, sets$lib, sets$pred, k, distance, include_self,
                              na_rescale, byrow, threads)
    } else {
      out <- RcppNN4MatExt(input$mat, k, distance, include_self, na_rescale, byrow, threads)
    }
  }
  names(out) <- nms
  out
}

# Neighbour distances that differ by less than 1.5e-8 (below 1) count as
# ties and are ordered by observation number. When the data span so little
# that neighbour distances are that close (coordinates in degrees over a
# small area, data in tiny units), say so and how to avoid it.
warn_small_distances <- function(mat, byrow, distmat = FALSE) {
  n <- if (byrow) nrow(mat) else ncol(mat)
  if (n < 2L || length(mat) == 0L) return(invisible())
  if (distmat) {
    fin <- abs(mat[is.finite(mat)])
    spread <- if (length(fin)) max(fin) else 0
  } else {
    ranges <- apply(mat, if (byrow) 2L else 1L, function(v) {
      v <- v[is.finite(v)]
      if (length(v)) diff(range(v)) else 0
    })
    spread <- max(ranges)
  }
  if (spread > 0 && spread / n < 1.5e-6) {
    warning(sprintf(paste0(
      "The %s only %s for %d observations: neighbour distances that differ by less ",
      "than 1.5e-8 count as ties and are ordered by observation number, so neighbours may ",
      "be swapped. Multiply the %s by a constant (for example 1e6) to keep them apart."),
      if (distmat) "distances reach" else "data span", format(signif(spread, 3)), n,
      if (distmat) "distances" else "data"), call. = FALSE)
  }
  invisible()
}
