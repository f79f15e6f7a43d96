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
#' @param distances If `TRUE`, the distances of the neighbours are kept
#'   with them (attribute `distances`, one numeric vector per list, and the
#'   column `distance` of `as.data.frame()`).
#' @return A list of class `lumora_neighbors` with one integer vector of
#'   observation numbers per observation (empty for observations outside
#'   `pred`), named after the observations when they have names; with
#'   `distances = TRUE` the attribute `distances` holds their distances.
#'   `print()` shows a summary and the first lists, `as.data.frame()` one
#'   row per observation and neighbour (`observation`, `rank`, `neighbor`
#'   and `distance`).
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
#' nn <- nearest_neighbors(x, k = 2, distances = TRUE)
#' as.data.frame(nn)
#' @export
nearest_neighbors <- function(data, k, distance = c("euclidean", "manhattan", "maximum"),
                              include_self = FALSE, na_rescale = TRUE, byrow = TRUE,
                              lib = NULL, pred = NULL, distmat = FALSE,
                              threads = default_threads(), distances = FALSE, method) {
  renamed_arg("distance", "method")
  k <- check_count(k, "k", min = 1)
  distances <- check_flag(distances, "distances")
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
  dist <- NULL
  if (distances) {
    from <- rep(seq_along(out), lengths(out))
    to <- unlist(out, use.names = FALSE)
    d <- if (distmat) {
      input$mat[cbind(from, to)]
    } else {
      RcppPairDistances(input$mat, from, to, distance, na_rescale, byrow)
    }
    dist <- unname(split(d, factor(from, levels = seq_along(out))))
    names(dist) <- nms
  }
  structure(out, class = "lumora_neighbors", k = k,
            distance = if (distmat) "given" else distance, distances = dist)
}

#' @export
print.lumora_neighbors <- function(x, n = 5L, ...) {
  len <- lengths(x)
  cat(sprintf("Nearest neighbours of %d observations: k = %d, %s distances\n", length(x),
              attr(x, "k"), attr(x, "distance")))
  if (any(len != attr(x, "k"))) {
    cat(sprintf("%d list%s shorter than k\n", sum(len != attr(x, "k")),
                if (sum(len != attr(x, "k")) == 1L) " is" else "s are"))
  }
  d <- attr(x, "distances")
  if (!is.null(d) && length(unlist(d))) {
    r <- range(unlist(d), na.rm = TRUE)
    cat(sprintf("neighbour distances from %s to %s\n", format(signif(r[1L], 4)),
                format(signif(r[2L], 4))))
  }
  shown <- utils::head(seq_along(x), n)
  labels <- if (is.null(names(x))) as.character(shown) else names(x)[shown]
  for (i in shown) {
    nb <- paste(x[[i]], collapse = " ")
    if (!is.null(d)) nb <- paste(sprintf("%d (%s)", x[[i]], format(signif(d[[i]], 3))), collapse = " ")
    cat(sprintf("%s: %s\n", labels[match(i, shown)], nb))
  }
  if (length(x) > n) cat(sprintf("... %d more; as.data.frame() gives them all\n", length(x) - n))
  invisible(x)
}

#' @export
as.data.frame.lumora_neighbors <- function(x, ...) {
  len <- lengths(x)
  out <- data.frame(observation = rep(seq_along(x), len), rank = sequence(len),
                    neighbor = unlist(x, use.names = FALSE))
  if (!is.null(names(x))) out$observation <- rep(names(x), len)
  if (!is.null(attr(x, "distances"))) out$distance <- unlist(attr(x, "distances"), use.names = FALSE)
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
