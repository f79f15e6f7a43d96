# Discretisation of a numeric vector into classes.

#' Discretise a numeric vector into classes
#'
#' Turns a numeric vector into integer class numbers, so that the plug-in
#' measures ([entropy()], [mutual_info()], [transfer_entropy()], ...) can be
#' applied to continuous data. Every value gets a class from 1 upwards, in
#' ascending order of the values; missing values (`NA`, `NaN`) get class 0.
#' The breaks come from the finite values; `-Inf` joins the lowest class and
#' `Inf` the highest (class `n`; for head/tail breaks the highest class of
#' the finite values; with `"manual"` the outer classes). An empty `x` gives
#' an empty vector. Asking for more classes than `x` has distinct finite
#' values gives a warning; natural breaks then use one class per distinct
#' value (the same grouping as any larger `n`). The measure functions count class 0
#' as a category of its own; to leave those observations out, set them to
#' `NA` (`cl[cl == 0L] <- NA`) and use `na.rm = TRUE`.
#'
#' Methods (names are case-sensitive):
#' * `"sd"`: `n` classes with breaks one sample standard deviation apart,
#'   centred on the mean; the two outer classes are open, and with an odd
#'   `n` the middle class straddles the mean.
#' * `"equal"`: `n` classes of equal width between the minimum and the
#'   maximum. For `"sd"` and `"equal"`, a class width within 1.5e-8 of
#'   zero (nearly equal values) puts every value into class 1.
#' * `"geometric"`: `n` classes whose breaks grow geometrically from the
#'   minimum to the maximum; the data must be strictly positive.
#' * `"quantile"`: `n` classes between the quantiles at `0:n / n`, computed
#'   as by `stats::quantile(type = 7)`. Ties in the data may leave classes
#'   empty; their numbers are not reused. `n = 0` gives class 0 everywhere.
#' * `"manual"`: the classes between the given `breaks`, open at both ends:
#'   m breaks give up to m + 1 classes.
#' * `"natural"` or `"jenks"`: Jenks natural breaks, the `n` classes with the
#'   smallest sum of squared deviations from their class means, found exactly
#'   on all values by default: the search takes time proportional to
#'   `n * N * log(N)` for N values (about a second for a million). Ties
#'   between equally good partitions go to the smallest lower class limit.
#'   When `large_n` is given, the breaks of more than `large_n` valid values
#'   are sought in a random sample of a fraction `sample_frac` of them,
#'   drawn with a 64-bit Mersenne Twister seeded by `seed` (R's random
#'   stream is not touched); all values are then classified by those
#'   breaks. The computation can be interrupted.
#' * `"headtail"` or `"headtails"`: head/tail breaks for heavy-tailed data.
#'   The values above the mean (the head) are split again at their mean as
#'   long as the head holds less than a share `threshold` of the values
#'   being split, for at most `max_iter` steps; this gives at most
#'   `max_iter + 1` classes. `n` is not used.
#'
#' @param x A numeric vector, or a matrix or data frame of numeric columns,
#'   each classed on its own (with its own breaks), as infotheo's
#'   `discretize()` does.
#' @param n Number of classes, at least 1 (not used by `"manual"` and the
#'   head/tail methods).
#' @param method The method name, one of `"sd"`, `"equal"`, `"geometric"`,
#'   `"quantile"`, `"manual"`, `"natural"` (or `"jenks"`), `"headtail"` (or
#'   `"headtails"`).
#' @param right If `TRUE`, classes are closed on the right, `(a, b]`, and a
#'   value equal to a break falls into the lower class; if `FALSE`, they are
#'   closed on the left, `[a, b)`, and it falls into the upper class.
#' @param breaks `"manual"` only: the breaks, in any order, without missing
#'   values.
#' @param large_n Natural breaks only: `NULL` (the default) uses every
#'   value; a number makes the breaks be sought in a sample when there are
#'   more than `large_n` valid values.
#' @param sample_frac Natural breaks only: the fraction of the valid values
#'   sampled (rounded, at least one value); must lie in (0, 1] when sampling
#'   takes place.
#' @param seed Natural breaks only: seed of the sampling generator; the same
#'   seed gives the same classes.
#' @param threshold Head/tail breaks only: the head share below which the
#'   head is split again.
#' @param max_iter Head/tail breaks only: the largest number of splitting
#'   steps.
#' @return An integer vector of the length of `x` with the class of each
#'   element (0 for a missing one), carrying the names of `x`; for a matrix
#'   or data frame, one of the same shape and names with the classes of each
#'   column.
#' @section Defaults:
#' The defaults of `sample_frac` (0.15), `seed` (123456789), `threshold`
#' (0.4) and `max_iter` (100) are the settings the package uses when it
#' discretises data internally, where natural breaks also sample above
#' 3000 values (`large_n = 3000` reproduces that). (`breaks` and
#' `threshold` are called `breakpoints` and `thr` in the C++ interface.)
#' @references
#' Evans, I. S. (1977). The selection of class intervals. *Transactions of
#' the Institute of British Geographers*, 2(1), 98-124. \doi{10.2307/622195}
#'
#' Jenks, G. F. (1967). The data model concept in statistical mapping.
#' *International Yearbook of Cartography*, 7, 186-190.
#'
#' Fisher, W. D. (1958). On grouping for maximum homogeneity. *Journal of the
#' American Statistical Association*, 53(284), 789-798.
#' \doi{10.1080/01621459.1958.10501479}
#'
#' Jiang, B. (2013). Head/tail breaks: a new classification scheme for data
#' with a heavy-tailed distribution. *The Professional Geographer*, 65(3),
#' 482-494. \doi{10.1080/00330124.2012.700499}
#' @examples
#' x <- c(1, 2, 3, 10, 11, 12, 20, 21, 22)
#' discretize(x, 3, "natural")                # 1 1 1 2 2 2 3 3 3
#' discretize(0:4, 4, "equal")                # 1 1 2 3 4
#' discretize(0:4, 4, "equal", right = FALSE) # 1 2 3 4 4
#' discretize(c(0, 1, 3, 5, 9, NA), method = "manual", breaks = c(5, 1))
#' discretize(c(1:9, 100), method = "headtail")
#'
#' # classes feed the plug-in measures directly
#' set.seed(1)
#' a <- rnorm(200)
#' b <- a + rnorm(200, sd = 0.5)
#' d <- data.frame(a = discretize(a, 4, "quantile"), b = discretize(b, 4, "quantile"))
#' mutual_info(d, "a", "b", base = 2)
#' @export
discretize <- function(x, n = 5, method = "natural", right = TRUE, breaks = NULL,
                       large_n = NULL, sample_frac = 0.15, seed = 123456789,
                       threshold = 0.4, max_iter = 100) {
  if (is.data.frame(x) || is.matrix(x)) {
    # Column by column, each with its own breaks, in the shape of `x`.
    cols <- if (is.data.frame(x)) as.list(x) else lapply(seq_len(ncol(x)), function(j) x[, j])
    labels <- column_names(x)
    numeric <- vapply(cols, function(v) (is.numeric(v) || is.logical(v)) && !is.object(v),
                      logical(1))
    if (!all(numeric)) {
      stop(sprintf("`x` column \"%s\" is not numeric.", labels[!numeric][1]), call. = FALSE)
    }
    classes <- Map(function(v, label) {
      discretize_vector(v, n, method, right, breaks, large_n, sample_frac, seed, threshold,
                        max_iter, sprintf("column \"%s\" of `x`", label))
    }, cols, labels)
    if (is.data.frame(x)) {
      out <- list2DF(unname(classes), nrow = base::nrow(x))
      names(out) <- names(x)
      attr(out, "row.names") <- attr(x, "row.names")
      return(out)
    }
    out <- matrix(unlist(classes, use.names = FALSE), base::nrow(x), ncol(x),
                  dimnames = dimnames(x))
    return(out)
  }
  if (!(is.numeric(x) || is.logical(x)) || !is.null(dim(x))) {
    stop("`x` must be a numeric vector, matrix or data frame.", call. = FALSE)
  }
  discretize_vector(x, n, method, right, breaks, large_n, sample_frac, seed, threshold,
                    max_iter, "`x`")
}

# discretize() of one vector; `what` names it in the warnings.
discretize_vector <- function(x, n, method, right, breaks, large_n, sample_frac, seed, threshold,
                              max_iter, what) {
  n <- check_count(n, "n", min = 1)
  if (!is.character(method) || length(method) != 1L || is.na(method)) {
    stop("`method` must be a single string.", call. = FALSE)
  }
  right <- check_flag(right, "right")
  if (!is.null(breaks)) {
    if (!is.numeric(breaks) || anyNA(breaks)) {
      stop("`breaks` must be a numeric vector without missing values.", call. = FALSE)
    }
    breaks <- as.double(breaks)
  }
  if (identical(method, "manual") && length(breaks) == 0L) {
    stop("`breaks` must hold at least one break for method \"manual\".", call. = FALSE)
  }
  large_n <- if (is.null(large_n)) .Machine$integer.max else check_count(large_n, "large_n")
  sample_frac <- check_number(sample_frac, "sample_frac")
  seed <- check_count(seed, "seed")
  threshold <- check_number(threshold, "threshold")
  max_iter <- check_count(max_iter, "max_iter")
  nms <- names(x)
  x <- as.double(x)
  if (method %in% c("sd", "equal", "geometric", "quantile", "natural", "jenks")) {
    fin <- x[is.finite(x)]
    distinct <- length(unique(fin))
    if (length(fin) > 0L && n > distinct) {
      natural <- method %in% c("natural", "jenks")
      warning(sprintf("`n` = %d is more than the %d distinct finite values of %s; %s", n,
                      distinct, what,
                      if (natural) sprintf("natural breaks use at most %d classes.", distinct)
                      else "some classes stay empty."), call. = FALSE)
    }
  }
  out <- RcppDisc(x, n, method, large_n, sample_frac, seed, threshold, max_iter, breaks, right)
  names(out) <- nms
  out
}
