# Causality matrices: one measure (and its surrogate p-value) for every
# ordered pair of variables.

#' Causality matrix of many variables
#'
#' Computes a measure from every variable (row) to every other variable
#' (column). Without `type`, the estimator is read from the chosen columns
#' (see [estimator_type]); `"ig"` has no `type`.
#'
#' * `"te"`: the transfer entropy from the row variable to the column
#'   variable, as [transfer_entropy()];
#' * `"mi"`: the mutual information of the two, as [mutual_info()];
#' * `"cmi"`: their conditional mutual information given all other chosen
#'   variables, as [cond_mutual_info()];
#' * `"surd"`: the unique information of the row variable about the column
#'   variable in the SURD decomposition of the column variable by all other
#'   chosen variables, as [surd()] (0 where it has none);
#' * `"ig"`: the imbalance-gain causality score of the row variable as agent
#'   for the column variable as target, as [ig_causality()] (with its own
#'   defaults, `k = 1` included; set its embedding with `E`, `tau`, ... in
#'   `...`).
#'
#' With `nsurr > 0` each value of `"te"`, `"mi"` and `"cmi"` is tested with
#' surrogates exactly as [te_test()], [mi_test()] and [cmi_test()] do with
#' the same `seed`, so an entry and its raw p-value equal those of the
#' single test of that pair. Among m variables there are m (m - 1) tests;
#' at 0.05 about one in twenty raw p-values of independent pairs falls below
#' 0.05, so the p-values are also given adjusted for the number of tests
#' (`p.adjust`, Benjamini-Hochberg by default), and the heat map marks the
#' adjusted ones. Two settings act on all chosen columns at once and so
#' may make an entry differ from its single test: `jitter` (the noise is
#' drawn for all columns together) and, for `"mi"` on continuous data,
#' `na.rm = TRUE` (the rows complete in every chosen column are used).
#'
#' The pairs (and their surrogates) run on `threads` workers of this
#' machine. When a `future` plan other than sequential is set
#' (`future::plan(multisession, workers = 4)`, a cluster or a batch
#' scheduler), the pairs are dispatched through [future.apply::future_lapply()]
#' instead, each on one thread. The results are identical either way.
#'
#' @inheritParams surrogate_tests
#' @inheritParams transfer_entropy
#' @param measure `"te"`, `"mi"`, `"cmi"`, `"surd"` or `"ig"`.
#' @param type `"disc"`, `"cont"` or (for `"te"`, `"mi"` and `"cmi"`)
#'   `"mixed"`, as in the function of the measure; `NULL` (the default)
#'   chooses from the columns used: `"cont"` for numbers, `"disc"` for
#'   classes, `"mixed"` where both meet (see [estimator_type]). Not used by
#'   `"ig"`.
#' @param lag,target_lag History lengths of the source and of the target
#'   for `"te"`, whole numbers shared by every pair; or `"auto"`, which
#'   chooses them pair by pair as [transfer_entropy()] does (by
#'   [embedding()] of the target, with the source for `lag`); the result
#'   then holds the matrices `lag` and `target_lag` of the chosen values.
#' @param columns The variables, by column number or name; all columns when
#'   `NULL`. At least two (three for `"cmi"`).
#' @param nsurr Number of surrogates per pair; 0 (the default) computes the
#'   values only.
#' @param k For `type = "cont"`: the number of nearest neighbours; by
#'   default 3 without surrogates and the rule of the tests with them (see
#'   [surrogate_tests]).
#' @param surrogate,block,kperm Surrogate settings of [te_test()],
#'   [mi_test()] and [cmi_test()]; `NULL` takes the default of the matching
#'   test ("shift" for `"te"` and `"mi"` on series, "torus" or "spectral"
#'   for `"mi"` with `nrow` or `nb`, "local" for `"cmi"`). For `"cmi"`
#'   with the local permutation, `block` and `kperm` default as in
#'   [cmi_test()], with the block length taken from the longest
#'   autocorrelation range among the columns, so that all pairs share one
#'   scheme.
#' @param nrow,nb Grid rows or lattice neighbours of spatial data: they
#'   select the spatial surrogates of `"mi"`, and are passed to [surd()] for
#'   `measure = "surd"`.
#' @param p.adjust Method of [stats::p.adjust()] that adjusts the p-values
#'   of all ordered pairs for the number of tests: `"BH"` (the default)
#'   controls the false discovery rate, `"holm"` or `"bonferroni"` the
#'   family-wise error rate, `"none"` keeps them as they are.
#' @param threads Number of worker threads on this machine; results do not
#'   depend on it.
#' @param theiler Theiler window of the continuous `"te"`, `"mi"` and `"cmi"`
#'   estimates and their surrogates, in time steps; see [mutual_info()].
#'   `NULL` (the default) is 0, except for `"cmi"` tested by the local
#'   permutation in blocks, where it is the block length as in [cmi_test()].
#' @param ... Further arguments of [surd()] for `measure = "surd"` (such as
#'   `n`, `method`, `max_order`) or of [ig_causality()] for `measure = "ig"`
#'   (such as `E`, `tau`, `h`, `alphas`, `distance`).
#' @return An object of class `lumora_causality`: a list with `value` (a
#'   square matrix, rows the sources, columns the targets, named after the
#'   variables, `NA` on the diagonal), `p.value` (a matrix of the same shape,
#'   or `NULL` without surrogates), `p.adjusted` (the same adjusted by
#'   `p.adjust` over the m (m - 1) ordered pairs, or `NULL`), and the
#'   settings (`p.adjust`, `measure`, `type`, `nsurr`, `seed`, `base`,
#'   `normalize`). It has `print()`, `plot()` (a heat map whose stars mark
#'   adjusted significance) and `as.data.frame()` (one row per ordered pair:
#'   `source`, `target`, `value`, `p.value`, `p.adjusted`) methods.
#' @references
#' Schreiber, T. (2000). Measuring information transfer. *Physical Review
#' Letters*, 85(2), 461-464. \doi{10.1103/PhysRevLett.85.461}
#'
#' Martinez-Sanchez, A., Arranz, G. and Lozano-Duran, A. (2024). Decomposing
#' causality into its synergistic, unique, and redundant components. *Nature
#' Communications*, 15, 9296. \doi{10.1038/s41467-024-53373-4}
#'
#' Benjamini, Y. and Hochberg, Y. (1995). Controlling the false discovery
#' rate: a practical and powerful approach to multiple testing. *Journal of
#' the Royal Statistical Society B*, 57(1), 289-300.
#' \doi{10.1111/j.2517-6161.1995.tb02031.x}
#'
#' Del Tatto, V., Fortunato, G., Bueti, D. and Laio, A. (2024). Robust
#' inference of causality in high-dimensional dynamical processes from the
#' Information Imbalance of distance ranks. *Proceedings of the National
#' Academy of Sciences*, 121(19), e2317256121. \doi{10.1073/pnas.2317256121}
#' @examples
#' set.seed(1)
#' x <- sample(1:2, 300, TRUE)
#' y <- c(1, head(x, -1))
#' z <- sample(1:2, 300, TRUE)
#' cm <- causality_matrix(data.frame(x, y, z), "te", nsurr = 19, seed = 1, base = 2)
#' cm
#' plot(cm)
#' as.data.frame(cm)
#' @export
causality_matrix <- function(data, measure = c("te", "mi", "cmi", "surd", "ig"),
                             type = NULL, columns = NULL, nsurr = 0L, seed = NULL,
                             lag = 1L, target_lag = lag, single_lag = FALSE, base = exp(1),
                             na.rm = FALSE, normalize = FALSE, k = NULL, alg = 0L,
                             jitter = FALSE, surrogate = NULL, block = NULL, kperm = NULL,
                             nrow = NULL, nb = NULL, p.adjust = "BH",
                             threads = default_threads(), theiler = NULL, classes = NULL, ...) {
  measure <- match.arg(measure)
  nrow <- grid_rows(data, nrow)
  data <- check_data(data)
  type <- if (measure == "ig") "cont" else {
    resolve_type(type, data, list(columns = if (is.null(columns)) seq_len(ncol(data)) else columns),
                 mixed_types, classes)
  }
  classes <- mixed_classes(classes, type)
  if (!is.character(p.adjust) || length(p.adjust) != 1L ||
      !(p.adjust %in% stats::p.adjust.methods)) {
    stop(sprintf("`p.adjust` must be one of %s.",
                 paste0("\"", stats::p.adjust.methods, "\"", collapse = ", ")), call. = FALSE)
  }
  # "auto" lags are chosen pair by pair below
  auto <- measure == "te" && (identical(lag, "auto") || identical(target_lag, "auto"))
  if (!auto && (is_auto_lag(lag) || is_auto_lag(target_lag))) {
    l <- te_auto_lags(data, 1L, 2L, lag, target_lag, type,
                      check_threads(threads))  # an embedding's numbers
    lag <- l$lag
    target_lag <- l$target_lag
  }
  lags <- te_lags(if (auto) 1L else lag, if (auto) 1L else target_lag, single_lag)
  if (measure == "te") check_te_lags(lags$lag, lags$target_lag, base::nrow(data))
  cols <- if (is.null(columns)) seq_len(ncol(data)) else resolve_columns(data, columns, "columns")
  cols <- unique(cols)
  need <- if (measure == "cmi") 3L else 2L
  if (length(cols) < need) {
    stop(sprintf("`columns` must name at least %d variables for measure \"%s\".", need,
                 measure), call. = FALSE)
  }
  m <- length(cols)
  history <- if (measure == "te") max(lags$lag, lags$target_lag) else 0
  s <- test_settings(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                     min_surr = 0, rows = base::nrow(data) - history, ntests = m * (m - 1),
                     rows_what = if (measure == "te") {
                       "the number of steps with a full history"
                     } else {
                       "the number of rows of `data`"
                     }, theiler = if (is.null(theiler)) 0L else theiler)
  s$classes <- classes
  if (measure %in% c("surd", "ig") && s$type == "mixed") {
    stop("type = \"mixed\" applies to measures \"te\", \"mi\" and \"cmi\".", call. = FALSE)
  }
  if (measure == "te" && s$type != "disc") check_te_k(s$k, base::nrow(data) - history)
  if (measure %in% c("surd", "ig") && s$theiler > 0L) {
    stop("`theiler` applies to measures \"te\", \"mi\" and \"cmi\".", call. = FALSE)
  }
  s[names(lags)] <- lags
  labels <- column_labels(data)[cols]
  value <- matrix(NA_real_, m, m, dimnames = list(source = labels, target = labels))
  pval <- padj <- lag_of <- history_of <- NULL
  short <- 0L
  if (measure %in% c("surd", "ig") && s$nsurr > 0L) {
    stop("p-values are available for measures \"te\", \"mi\" and \"cmi\".", call. = FALSE)
  }
  if (measure == "ig") {
    sub <- data[, cols, drop = FALSE]
    dots <- list(...)
    pairs <- which(row(value) != col(value), arr.ind = TRUE)
    scores <- dispatch(seq_len(base::nrow(pairs)), function(i, threads) {
      do.call(ig_causality, c(list(sub, target = pairs[i, 2L], agents = pairs[i, 1L],
                                   threads = threads), dots))
    }, s$threads)
    value[pairs] <- unlist(scores)
  } else if (measure == "surd") {
    sub <- data[, cols, drop = FALSE]
    colnames(sub) <- labels
    dots <- c(list(...), list(nrow = nrow, nb = nb))
    uniq <- dispatch(seq_len(m), function(t, threads) {
      r <- do.call(surd, c(list(sub, target = t, agents = seq_len(m)[-t], type = s$type,
                                lag = s$lag, base = s$base, normalize = s$normalize,
                                threads = threads, na.rm = s$na.rm), dots))
      u <- r$parts[r$parts$type == "unique", , drop = FALSE]
      out <- numeric(m)
      out[match(u$agents, labels)] <- u$value
      out[t] <- NA_real_
      out
    }, s$threads)
    value[] <- do.call(cbind, uniq)
  } else {
    allowed <- switch(measure, te = c("shift", "block", "perm"),
                      mi = c("shift", "perm", "block", "torus", "spectral"),
                      cmi = c("local", "perm", "shift", "block"))
    scheme <- choose_surrogate(surrogate, allowed, allowed[1L], nrow, nb)
    mat <- if (s$type == "disc") disc_matrix(data, cols) else if (s$type == "mixed") {
      mixed_columns(data, cols, measure, s)
    } else {
      cont_columns(data, cols, measure, s)
    }
    s$class_cols <- attr(mat, "classes")
    rows <- base::nrow(mat)
    series <- lapply(seq_len(m), function(j) mat[, j])
    names(series) <- labels
    plan <- surrogate_plan(scheme, s$type, rows, history, block, kperm, nrow, nb,
                           series = if (scheme == "local" && s$nsurr > 0L) series else list())
    if (scheme == "local") {
      # One block length (the longest autocorrelation range) for all pairs.
      block <- plan$block
      if (is.null(theiler) && s$nsurr > 0L) s$theiler <- local_theiler(plan, s$type)
    }
    if (s$nsurr > 0L && is.null(nrow) && is.null(nb)) {
      warn_series(series, scheme, "use `surrogate = \"shift\"` or \"block\".", block = plan$block,
                  classes = s$type == "disc")
    }
    if (measure == "cmi" && s$type == "disc" && s$nsurr > 0L) {
      # the pair whose condition (all other columns) cuts the rows finest
      two <- which(upper.tri(diag(m)), arr.ind = TRUE)
      share <- apply(two, 1L, function(pr) {
        strata_shares(mat, setdiff(seq_len(m), pr))$small
      })
      pr <- two[which.max(share), ]
      warn_sparse_strata(mat, setdiff(seq_len(m), pr),
                         sprintf("the other columns (for %s and %s)", labels[pr[1L]],
                                 labels[pr[2L]]),
                         block = if (plan$method == "strata") plan$block else 1L)
    }
    pairs <- which(row(value) != col(value), arr.ind = TRUE)  # source, target
    # Each series' autocorrelation range, which sets the smallest shifts.
    decorr <- if (scheme == "shift" && s$nsurr > 0L) {
      vapply(series, decorrelation_lag, numeric(1), max_lag = rows %/% 4)
    }
    # The pairs `idx` of `pairs` with the lags `lags`. Shifts: each pair gets
    # the smallest shift of its single test, and the pairs of one width share
    # a routine call.
    run_pairs <- function(idx, lags) {
      s[names(lags)] <- lags
      history <- if (measure == "te") max(lags$lag, lags$target_lag) else 0
      if (measure == "te") check_te_lags(lags$lag, lags$target_lag, base::nrow(data))
      plan <- surrogate_plan(scheme, s$type, rows, history, block, kperm, nrow, nb)
      width <- rep(plan$width, length(idx))
      if (!is.null(decorr)) {
        width <- vapply(idx, function(r) {
          shift_width(history + 1, rows, as.list(decorr[pairs[r, ]]))
        }, integer(1))
      }
      # Items i (one or many) index `idx`: targets, sources and, for "cmi",
      # all others.
      dispatch(seq_along(idx), function(i, threads) {
        out <- list(statistic = numeric(length(i)), p_value = numeric(length(i)))
        for (w in unique(width[i])) {
          at <- which(width[i] == w)
          r <- idx[i[at]]
          cond <- lapply(r, function(q) {
            if (measure == "cmi") setdiff(seq_len(m), pairs[q, ]) else integer(0)
          })
          plan$width <- w
          res <- run_surrogates(mat, as.list(pairs[r, 2L]), as.list(pairs[r, 1L]), cond,
                                measure, plan, s, threads = threads)
          out$statistic[at] <- res$statistic
          out$p_value[at] <- res$p_value
        }
        out
      }, s$threads, batch = TRUE)
    }
    call_progress(base::nrow(pairs) * (s$nsurr + 1))
    if (auto) {
      # Each pair's lags from embedding() of its target (with its source),
      # then the pairs with the same lags together.
      chosen <- t(vapply(seq_len(base::nrow(pairs)), function(r) {
        l <- te_auto_lags(data, cols[pairs[r, 2L]], cols[pairs[r, 1L]], lag, target_lag,
                          s$type, s$threads)
        as.integer(c(l$lag, l$target_lag))
      }, integer(2)))
      stat <- pv <- numeric(base::nrow(pairs))
      key <- paste(chosen[, 1], chosen[, 2])
      for (kk in unique(key)) {
        idx <- which(key == kk)
        got <- run_pairs(idx, te_lags(chosen[idx[1], 1], chosen[idx[1], 2], single_lag))
        stat[idx] <- got$statistic
        pv[idx] <- got$p_value
      }
      pieces <- list(statistic = stat, p_value = pv)
      lag_of <- value
      lag_of[pairs] <- chosen[, 1]
      history_of <- value
      history_of[pairs] <- chosen[, 2]
    } else {
      pieces <- run_pairs(seq_len(base::nrow(pairs)), lags)
    }
    value[pairs] <- pieces$statistic
    if (s$nsurr > 0L) {
      pval <- value
      pval[pairs] <- pieces$p_value
      padj <- value
      padj[pairs] <- stats::p.adjust(pieces$p_value, method = p.adjust)
      short <- budget_short(list(p.value = pval[pairs], p.adjusted = padj[pairs]), s$nsurr,
                            matrix_alpha)
      if (short > 0L) {
        warn_budget(short, "pairs", s$nsurr, length(pairs) / 2, matrix_alpha, p.adjust)
      }
    }
  }
  out <- list(value = value, p.value = pval, p.adjusted = padj,
              p.adjust = if (!is.null(padj)) p.adjust, measure = measure, type = s$type,
              type_from_data = s$from_data && measure != "ig", short = short,
              nsurr = s$nsurr, seed = s$seed, base = s$base, normalize = s$normalize)
  if (!is.null(lag_of)) {
    out$lag <- lag_of
    out$target_lag <- history_of
  }
  structure(out, class = "lumora_causality")
}

# The level at which the heat map marks pairs and the budget of surrogates
# is judged.
matrix_alpha <- 0.05

# The continuous columns of a matrix: missing values, jitter and ties
# handled once for all pairs. Transfer entropy keeps its gaps (each pair
# drops its incomplete aligned steps, as a single test does); the other
# measures keep the rows complete in every chosen column.
cont_columns <- function(data, cols, measure, s) {
  m <- cont_matrix(data, cols)
  if (measure == "te") {
    if (!s$na.rm) drop_missing(m, FALSE)
  } else {
    keep <- if (anyNA(m)) rowSums(is.na(m)) == 0 else NULL
    m <- drop_missing(m, s$na.rm)
    check_enough_rows(nrow(m), s$k)
  }
  m <- add_jitter(m, s$jitter)
  warn_ties(m, as.list(seq_len(ncol(m))), s$k)
  # The steps of the rows kept, for the Theiler window.
  if (measure != "te" && !is.null(keep) && !all(keep)) attr(m, "steps") <- which(keep) - 1
  m
}

# TRUE when the user has set a future plan other than sequential and
# future.apply is there to use it.
future_plan_set <- function() {
  isNamespaceLoaded("future") && !inherits(future::plan(), "sequential") &&
    requireNamespace("future.apply", quietly = TRUE)
}

# Runs fn(i, threads) for every element of `items`. On the worker pool,
# either one call per item (batch = FALSE) or, for routine calls that take
# many pairs at once (batch = TRUE), one call over all items, so that the
# pool balances pairs and surrogates together. Under a future plan, one
# future per item on one thread each. With batch = TRUE, fn must accept a
# vector of items and return the routine's list; the pieces are joined.
# The items of `fn` as futures, each on one thread. Where the progressr
# package is installed, each finished item signals its progress there, so
# that progressr::with_progress() (or its global handlers) show one bar.
future_items <- function(items, fn) {
  if (!requireNamespace("progressr", quietly = TRUE)) {
    return(future.apply::future_lapply(items, fn, threads = 1L, future.packages = "lumora"))
  }
  step <- progressr::progressor(along = items)
  future.apply::future_lapply(items, function(i, threads) {
    out <- fn(i, threads = threads)
    step()
    out
  }, threads = 1L, future.packages = "lumora")
}

dispatch <- function(items, fn, threads, batch = FALSE) {
  if (future_plan_set()) {
    out <- future_items(items, fn)
    if (!batch) return(out)
    return(list(statistic = vapply(out, `[[`, numeric(1), "statistic"),
                p_value = vapply(out, `[[`, numeric(1), "p_value")))
  }
  if (!batch) return(lapply(items, fn, threads = threads))
  res <- fn(items, threads)
  list(statistic = res$statistic, p_value = res$p_value)
}

causality_title <- function(x) {
  what <- switch(x$measure, te = "transfer entropy", mi = "mutual information",
                 cmi = "conditional mutual information given the other variables",
                 surd = "unique information (SURD)", ig = "imbalance-gain causality")
  if (x$measure == "ig") return(sprintf("Causality matrix: %s", what))
  how <- if (x$measure == "surd") {
    if (x$type == "disc") "discrete data" else "discretised data"
  } else if (x$type == "disc") "plug-in estimate" else "nearest-neighbour estimate"
  if (isTRUE(x$type_from_data)) how <- sprintf("%s (type = \"%s\" from the data)", how, x$type)
  sprintf("Causality matrix: %s, %s", what, how)
}

causality_unit <- function(x) {
  if (x$measure == "ig") return("scores")
  if (isTRUE(x$normalize)) {
    return(if (x$measure == "surd") "share of the largest mutual information" else "normalised")
  }
  surd_unit(list(base = x$base))
}

#' @export
print.lumora_causality <- function(x, digits = 4, ...) {
  cat(causality_title(x), "\n", sep = "")
  cat(sprintf("rows drive columns; %s\n", causality_unit(x)))
  print(round(x$value, digits))
  if (!is.null(x$p.value)) {
    cat(sprintf("\np-values from %d surrogates (seed %d)\n", x$nsurr, x$seed))
    print(round(x$p.value, digits))
    if (!is.null(x$p.adjusted)) {
      cat(sprintf("\np-values adjusted for %d tests (%s)\n", sum(!is.na(x$p.adjusted)),
                  x$p.adjust))
      print(round(x$p.adjusted, digits))
    }
    if (isTRUE(x$short > 0L)) {
      cat("\n")
      cat(strwrap(budget_note(x$short, "pairs", x$nsurr, sum(!is.na(x$p.adjusted)),
                              matrix_alpha, x$p.adjust)), sep = "\n")
    }
  }
  invisible(x)
}

#' @export
as.data.frame.lumora_causality <- function(x, ...) {
  labels <- rownames(x$value)
  idx <- which(row(x$value) != col(x$value), arr.ind = TRUE)
  idx <- idx[order(idx[, 1L], idx[, 2L]), , drop = FALSE]
  p <- if (is.null(x$p.value)) NA_real_ else x$p.value[idx]
  padj <- if (is.null(x$p.adjusted)) NA_real_ else x$p.adjusted[idx]
  data.frame(source = labels[idx[, 1L]], target = labels[idx[, 2L]], value = x$value[idx],
             p.value = p, p.adjusted = padj, stringsAsFactors = FALSE)
}

# A colour key right of an m x m heat map: the colours `col` over `rng`,
# with a few values and the unit.
color_key <- function(col, rng, m, unit) {
  # Placed in inches from the right edge of the cells, whatever their size.
  edge <- graphics::grconvertX(m + 0.5, "user", "inches")
  x0 <- graphics::grconvertX(edge + 0.15, "inches", "user")
  x1 <- graphics::grconvertX(edge + 0.35, "inches", "user")
  nk <- length(col)
  ys <- seq(0.5, m + 0.5, length.out = nk + 1L)
  graphics::rect(x0, ys[-(nk + 1L)], x1, ys[-1L], col = col, border = NA, xpd = TRUE)
  graphics::rect(x0, 0.5, x1, m + 0.5, border = "grey40", xpd = TRUE)
  ticks <- pretty(rng, 4)
  ticks <- ticks[ticks >= rng[1L] & ticks <= rng[2L]]
  graphics::text(x1, 0.5 + (ticks - rng[1L]) / diff(rng) * m, paste0(" ", format(ticks)),
                 adj = 0, cex = 0.7, xpd = TRUE)
  graphics::text((x0 + x1) / 2, m + 0.5, unit, pos = 3, cex = 0.7, xpd = TRUE)
}

#' Plot a causality matrix
#'
#' Heat map of a [causality_matrix()]: sources on the left, targets along the
#' top, darker cells for larger values; with p-values, cells whose adjusted
#' p-value is below `alpha` carry a star.
#'
#' @param x A `lumora_causality` result of [causality_matrix()].
#' @param col Colours from the smallest to the largest value.
#' @param values If `TRUE`, print each value in its cell.
#' @param alpha Significance level of the stars (on the adjusted p-values).
#' @param main Title; by default it names the measure.
#' @param ... Further graphical parameters passed to [graphics::image()].
#' @return `x`, invisibly.
#' @export
plot.lumora_causality <- function(x, col = NULL, values = TRUE, alpha = 0.05, main = NULL,
                                  ...) {
  v <- x$value
  m <- nrow(v)
  labels <- rownames(v)
  rng <- range(v, na.rm = TRUE)
  if (!all(is.finite(rng))) rng <- c(0, 1)
  # Values of both signs take a diverging palette centred at 0, so that
  # negative ones do not look like the weakest positive ones.
  diverging <- rng[1L] < 0 && rng[2L] > 0
  if (diverging) rng <- c(-1, 1) * max(abs(rng))
  if (rng[1L] == rng[2L]) rng <- rng[1L] + c(-0.5, 0.5)
  if (is.null(col)) {
    col <- if (diverging) grDevices::hcl.colors(24, "Blue-Red 3")
           else grDevices::hcl.colors(24, "YlOrRd", rev = TRUE)
  }
  if (is.null(main)) main <- causality_title(x)
  # Margins wide enough for the names (a character is about half a line).
  chars <- max(nchar(labels, type = "width"), 1L)
  side <- min(25, max(6, 0.55 * chars + 2))
  top <- min(25, max(7.5, 0.55 * chars + 4))
  old <- graphics::par(mar = c(1, side, top, 6))
  on.exit(graphics::par(old))
  # image() puts z[i, j] at (i, j): targets along x, sources top to bottom.
  graphics::image(seq_len(m), seq_len(m), t(v)[, rev(seq_len(m)), drop = FALSE], col = col,
                  zlim = rng, axes = FALSE, xlab = "", ylab = "", ...)
  graphics::axis(3, at = seq_len(m), labels = labels, las = 2, tick = FALSE)
  graphics::axis(2, at = seq_len(m), labels = rev(labels), las = 1, tick = FALSE)
  graphics::mtext("target", side = 3, line = top - 3.2, cex = 0.8)
  graphics::mtext("source", side = 2, line = side - 1.5, cex = 0.8)
  graphics::title(main, line = top - 1.5, cex.main = 0.9)
  graphics::box()
  color_key(col, rng, m, causality_unit(x))
  cells <- which(!is.na(v), arr.ind = TRUE)
  if (nrow(cells) && (values || !is.null(x$p.value))) {
    lab <- if (values) formatC(v[cells], digits = 3, format = "g") else rep("", nrow(cells))
    if (!is.null(x$p.value)) {
      p <- if (is.null(x$p.adjusted)) x$p.value else x$p.adjusted
      lab <- paste0(lab, ifelse(p[cells] < alpha, "*", ""))
    }
    # light text on the darker colours: the upper half, or both ends when
    # the palette diverges
    pos <- (v[cells] - rng[1L]) / diff(rng)
    dark <- if (diverging) abs(pos - 0.5) > 0.3 else pos > 0.5
    graphics::text(cells[, 2L], m + 1 - cells[, 1L], lab, cex = 0.75,
                   col = ifelse(dark, "white", "black"))
  }
  invisible(x)
}
