# Mixed data: the nearest-neighbour estimators with some columns read as
# classes. Each measure's `type = "mixed"` branch calls one function here.

# `classes`: NULL, or the columns (numbers or names) to read as classes
# whatever their type.
check_classes <- function(classes, data) {
  if (is.null(classes)) return(integer())
  if (!(is.numeric(classes) || is.character(classes)) || !length(classes)) {
    stop("`classes` must be NULL or column numbers or names.", call. = FALSE)
  }
  resolve_columns(data, classes, "classes")
}

# The arguments that the mixed estimator does not take: it has one
# algorithm, counts ties instead of breaking them, and has no normalised
# form.
check_mixed_args <- function(alg, jitter, normalize) {
  if (!isFALSE(jitter)) {
    stop("`jitter` does not apply to type = \"mixed\", which counts tied values as ties.",
         call. = FALSE)
  }
  if (!identical(check_count(alg, "alg", min = 0), 0L)) {
    stop("type = \"mixed\" has one algorithm: `alg` must be 0.", call. = FALSE)
  }
  if (normalize) {
    stop("`normalize = TRUE` is not available for type = \"mixed\".", call. = FALSE)
  }
}

# Whether a column holds classes by its type.
is_class_column <- function(x) is.factor(x) || is.character(x) || is.logical(x)

# A class column as codes 1, 2, ... (factors by their levels, the others by
# their sorted values), NA kept.
class_codes <- function(x) {
  if (is.factor(x)) return(as.double(as.integer(x)))
  as.double(match(x, sort(unique(x[!is.na(x)]), method = "radix")))
}

# The roles of a mixed call: the columns used as one double matrix, the
# classes coded, each role renumbered into it, and `classes` the columns of
# the matrix that hold classes (factor, character and logical columns, and
# those named in `classes`).
mixed_roles <- function(data, roles, classes) {
  data <- as_table(data)
  idx <- Map(function(cols, arg) resolve_columns(data, cols, arg), roles, names(roles))
  used <- unique(unlist(idx, use.names = FALSE))
  named <- check_classes(classes, data)
  cols <- if (is.data.frame(data)) unclass(data)[used] else lapply(used, function(j) data[, j])
  is_cls <- vapply(cols, is_class_column, logical(1)) | used %in% named
  labels <- column_names(data)[used]
  mat <- matrix(0, nrow = nrow(data), ncol = length(used))
  for (j in seq_along(used)) {
    x <- cols[[j]]
    if (is_cls[j]) {
      mat[, j] <- class_codes(x)
    } else if (is.numeric(x)) {
      mat[, j] <- as.double(x)
    } else {
      stop(sprintf("`data` column \"%s\" is neither numeric nor classes.", labels[j]),
           call. = FALSE)
    }
  }
  c(list(mat = mat, classes = which(is_cls)), lapply(idx, match, table = used))
}

# Rows of the mixed matrix with a missing value: an error or dropped, as for
# the continuous estimators; infinite numbers have no place among classes.
mixed_data <- function(m, na.rm, k) {
  m <- drop_missing(m, na.rm)
  check_finite_mixed(m)
  check_enough_rows(nrow(m), k)
  m
}

check_finite_mixed <- function(m) {
  if (any(is.infinite(m))) {
    stop("type = \"mixed\" needs finite numbers: `data` has infinite values.", call. = FALSE)
  }
}

# A mixed mutual information ("mi") or conditional mutual information
# ("cmi"), or their local values put back in the rows of `data`.
mixed_estimate <- function(measure, data, roles, classes, k, alg, jitter, threads, base,
                           na.rm, normalize, local) {
  check_mixed_args(alg, jitter, normalize)
  do.call(require_roles, roles)
  p <- mixed_roles(data, roles, classes)
  m <- mixed_data(p$mat, na.rm, k)
  conds <- if (measure == "cmi") p$conds else integer()
  if (local) {
    v <- RcppMixedLocal(m, measure, p$target, p$agents, conds, p$classes, k, base, threads)
    return(local_rows(v, p$mat))
  }
  if (measure == "mi") {
    return(RcppMixedMI(m, p$target, p$agents, p$classes, k, base, threads))
  }
  RcppMixedCMI(m, p$target, p$agents, conds, p$classes, k, base, threads)
}

# Mixed transfer entropy, or its local values aligned with the target's
# time: the conditional mutual information of the aligned columns, a
# lagged copy of a class column being classes too. Over missing values,
# the complete aligned rows are kept.
mixed_te <- function(data, target, agents, classes, target_lag, lag, single_lag, k, alg,
                     jitter, threads, base, na.rm, normalize, local) {
  check_mixed_args(alg, jitter, normalize)
  data <- check_data(data)
  check_te_lags(lag, target_lag, nrow(data))
  if (!length(target) && !length(agents)) return(NaN)
  p <- mixed_roles(data, list(target = target, agents = agents), classes)
  m <- p$mat
  if (!na.rm) drop_missing(m, FALSE)
  check_finite_mixed(m)
  if (!local && !anyNA(m)) {
    return(RcppMixedTE(m, p$target, p$agents, p$classes, target_lag, lag, k, base,
                       single_lag, threads))
  }
  n <- nrow(m)
  L <- max(target_lag, lag)
  tcols <- sort(unique(p$target))
  icols <- sort(unique(p$agents))
  out <- rep(NA_real_, n)
  if (n <= L + k + 1L || !length(tcols) || !length(icols)) return(if (local) out else NaN)
  if (lag == 0L || target_lag == 0L) {
    if (!local) return(0)
    out[seq.int(L + 1L, n)] <- 0
    return(out)
  }
  cols <- te_columns(m, tcols, icols, target_lag, lag, single_lag)
  origin <- c(tcols, rep(icols, each = if (single_lag) 1L else lag),
              rep(tcols, each = if (single_lag) 1L else target_lag))
  aligned_classes <- which(origin %in% p$classes)
  keep <- rowSums(is.na(cols$mat)) == 0
  lagged <- cols$mat[keep, , drop = FALSE]
  if (nrow(lagged) < k + 2L) return(if (local) out else NaN)
  if (!local) {
    return(RcppMixedCMI(lagged, cols$now, cols$src, cols$own, aligned_classes, k, base, threads))
  }
  out[seq.int(L + 1L, n)[keep]] <- RcppMixedLocal(lagged, "cmi", cols$now, cols$src, cols$own,
                                                  aligned_classes, k, base, threads)
  out
}

# The data of a mixed surrogate test, prepared as the measure function
# prepares them, with `classes` the columns of `mat` that hold classes.
# Transfer entropy keeps its rows in time, so it needs them complete.
mixed_test_inputs <- function(data, roles, measure, s) {
  p <- mixed_roles(check_data(data), roles, s$classes)
  if (measure == "te") {
    if (anyNA(p$mat)) {
      stop(paste("type = \"mixed\" tests of transfer entropy need series without missing",
                 "values."), call. = FALSE)
    }
    check_finite_mixed(p$mat)
  } else {
    p$mat <- mixed_data(p$mat, s$na.rm, s$k)
  }
  p
}

# How the surrogate schemes treat a mixed test: the local scheme permutes
# within the strata of class conditions ("disc") and is the local
# permutation where some condition holds numbers ("cont").
plan_type <- function(type, p) {
  if (type != "mixed") return(type)
  if (length(p$conds) && all(p$conds %in% p$classes)) "disc" else "cont"
}

# The default k of the mixed tests: an eighth of the rows, at least 3 and at
# most 60. With classes, n_X of a class source is the class size, which has
# no variance, and a larger k lowers that of the other counts: against a
# class-dependent shift at N = 500 the test found it in 0.58 of data sets
# with k = 25, 0.85 with 60 and 0.81 with 125 (bench/README.md).
mixed_test_k <- function(rows) {
  as.integer(min(60, max(3, round(rows / 8))))
}

# Whether a mixed test's local scheme would shift the source within the
# strata of class conditions on a series. Such shifts give rows of a stratum
# the source value of the same few rows nearest in time, whose repeated
# numbers tie at distance 0 and turn the test conservative (size 0.00 in
# bench/README.md); the local permutation in blocks, which moves blocks to
# blocks of the nearest class pattern, takes its place.
mixed_series_strata <- function(type, plan) {
  type == "mixed" && plan$method == "strata" && plan$block > 1L
}

run_mixed_surrogates <- function(mat, targets, interacts, conds, measure, plan, s, threads) {
  RcppMixedSurrogateTest(mat, targets, interacts, conds, s$class_cols, measure,
                         plan$method, s$target_lag, s$lag, s$single_lag, s$k, s$base,
                         plan$width, s$nsurr, s$seed, threads, plan$grid_rows, plan$basis,
                         plan$block)
}

# The columns `cols` of a causality matrix on mixed data, prepared as
# mixed_test_inputs() prepares a test's, with the attribute "classes" (the
# columns that hold classes).
mixed_columns <- function(data, cols, measure, s) {
  p <- mixed_test_inputs(data, list(columns = cols), measure, s)
  structure(p$mat, classes = p$classes)
}
