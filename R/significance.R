# Surrogate significance tests of MI, CMI and TE.

#' Surrogate significance tests of information measures
#'
#' @description
#' Tests whether an estimated coupling is larger than the estimates from
#' surrogate data in which the coupling is destroyed but everything the null
#' hypothesis keeps is kept:
#'
#' * `mi_test()`: H0 target and interact are independent. Surrogates are
#'   random permutations of the `interact` rows.
#' * `cmi_test()`: H0 target and interact are independent given `conds`.
#'   With `type = "disc"` the `interact` rows are permuted within the strata
#'   of equal condition values; with `type = "cont"` by the local permutation
#'   of Runge (2018): each row takes the `interact` value of one of its
#'   `kperm` nearest rows in the condition space (maximum norm, itself
#'   included), avoiding rows already taken where it can.
#' * `te_test()`: H0 the past of the source tells nothing about the target
#'   beyond the target's own past. Surrogates keep the source's own dynamics:
#'   random circular shifts of the whole source series by at least
#'   `max(lag, target_lag) + 1` steps (`surrogate = "shift"`), or the series
#'   cut into blocks of `block` steps put in random order
#'   (`surrogate = "block"`).
#'
#' The statistic is exactly what [mutual_info()], [cond_mutual_info()] or
#' [transfer_entropy()] return with the same arguments. The p-value is
#' (hits + 1) / (nsurr + 1), where hits counts the surrogates whose estimate
#' is at least the statistic (nearly equal values count as hits), so it is
#' never 0 and its resolution is 1 / (nsurr + 1). Counting ties as hits
#' keeps the test valid where many estimates are equal (plug-in estimates on
#' few categories; nearest-neighbour MI, which is clamped at 0 and so often
#' exactly 0 under independence): the p-values are then conservative, piling
#' up near 1, rather than uniform.
#'
#' Surrogate j is drawn from its own random stream seeded from `seed` and j,
#' so the surrogates run on `threads` workers and the p-value is the same for
#' any thread count. R's random number stream is used only to draw a seed
#' when `seed` is `NULL`; the seed used is returned.
#'
#' @inheritParams info_args
#' @param nsurr Number of surrogates, at least 1.
#' @param seed Seed of the surrogates, a whole number; `NULL` draws one from
#'   R's random number generator (so [set.seed()] makes the call repeatable).
#' @param threads Number of worker threads the surrogates run on; results do
#'   not depend on it.
#' @param theiler For `type = "cont"`: the Theiler window of the estimates,
#'   in time steps (default 0, none): rows at most `theiler` steps apart are
#'   neither neighbours nor counted, in the statistic and in every surrogate
#'   alike (the steps are those of the rows, or for `te_test()` of the
#'   aligned time index). On autocorrelated series it removes the bias of
#'   the nearest-neighbour estimates from temporal neighbours; it does not
#'   replace a surrogate scheme that keeps the autocorrelation. See
#'   [mutual_info()] for how to choose it.
#' @return An object of class `htest`: `statistic` (the estimate, named
#'   `"MI"`, `"CMI"` or `"TE"`), `parameter` (`nsurr`), `p.value`,
#'   `estimate` (the mean of the surrogate estimates, `"null mean"`),
#'   `alternative` (`"greater"`), `method` (measure, estimator and surrogate
#'   method), `data.name`, and besides those `surrogates` (the surrogate
#'   estimates in order) and `seed`. The p-value is `NaN` when the estimate
#'   is (nothing to measure).
#' @references Runge, J. (2018). Conditional independence testing based on a
#'   nearest-neighbor estimator of conditional mutual information.
#'   *Proceedings of the 21st International Conference on Artificial
#'   Intelligence and Statistics*, PMLR 84, 938-947.
#'
#'   Schreiber, T. and Schmitz, A. (2000). Surrogate time series. *Physica D*
#'   142, 346-382. \doi{10.1016/S0167-2789(00)00043-9}
#'
#'   Theiler, J., Eubank, S., Longtin, A., Galdrikian, B. and Farmer, J. D.
#'   (1992). Testing for nonlinearity in time series: the method of surrogate
#'   data. *Physica D*, 58, 77-94. \doi{10.1016/0167-2789(92)90102-S}
#' @examples
#' set.seed(1)
#' x <- rnorm(300)
#' y <- x + rnorm(300)
#' mi_test(cbind(x, y), "y", "x", type = "cont", nsurr = 49, seed = 1)
#'
#' z <- sample(1:3, 300, TRUE)
#' a <- (z + sample(0:1, 300, TRUE)) %% 3
#' b <- (z + sample(0:1, 300, TRUE)) %% 3   # a and b share only z
#' cmi_test(data.frame(a, b, z), "b", "a", "z", nsurr = 49, seed = 1)
#'
#' u <- sample(1:2, 400, TRUE)
#' v <- c(1, head(u, -1))                   # v follows u one step later
#' te_test(data.frame(u, v), target = "v", interact = "u", nsurr = 49, seed = 1)
#' @name surrogate_tests
NULL

#' @rdname surrogate_tests
#' @export
mi_test <- function(data, target, interact, type = c("disc", "cont"), base = exp(1),
                    na.rm = FALSE, normalize = FALSE, k = 3L, alg = 0L, jitter = FALSE,
                    nsurr = 199L, seed = NULL, threads = default_threads(), theiler = 0L) {
  dname <- deparse1(substitute(data))
  s <- test_settings(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                     theiler = theiler)
  roles <- list(target = target, interact = interact)
  do.call(require_roles, roles)
  surrogate_htest(data, roles, "mi", "permutation", s, width = 1L, dname = dname)
}

#' @rdname surrogate_tests
#' @param kperm For `cmi_test()` with `type = "cont"`: the number of nearest
#'   rows in the condition space (the row itself included) among which the
#'   local permutation draws.
#' @export
cmi_test <- function(data, target, interact, conds, type = c("disc", "cont"), base = exp(1),
                     na.rm = FALSE, normalize = FALSE, k = 3L, alg = 0L, jitter = FALSE,
                     nsurr = 199L, seed = NULL, kperm = 5L, threads = default_threads(),
                     theiler = 0L) {
  dname <- deparse1(substitute(data))
  s <- test_settings(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                     theiler = theiler)
  kperm <- check_count(kperm, "kperm", min = 1)
  roles <- list(target = target, interact = interact, conds = conds)
  do.call(require_roles, roles)
  method <- if (s$type == "disc") "strata" else "local"
  surrogate_htest(data, roles, "cmi", method, s, width = kperm, dname = dname)
}

#' @rdname surrogate_tests
#' @inheritParams transfer_entropy
#' @param surrogate For `te_test()`: `"shift"` for random circular shifts of
#'   the source, `"block"` for a random order of blocks of it.
#' @param block Block length of `surrogate = "block"`, in time steps; by
#'   default the larger of `max(lag, target_lag) + 1` and the square root of
#'   the series length. With few steps to draw from (short series, long
#'   blocks) surrogates repeat and the test loses power.
#' @export
te_test <- function(data, target, interact, lag = 1L, target_lag = lag, single_lag = FALSE,
                    type = c("disc", "cont"), base = exp(1), na.rm = FALSE, normalize = FALSE,
                    k = 3L, alg = 0L, jitter = FALSE, nsurr = 199L, seed = NULL,
                    surrogate = c("shift", "block"), block = NULL,
                    threads = default_threads(), theiler = 0L) {
  dname <- deparse1(substitute(data))
  data <- check_data(data)
  s <- test_settings(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                     theiler = theiler)
  lags <- te_lags(lag, target_lag, single_lag)
  s[names(lags)] <- lags
  surrogate <- match.arg(surrogate)
  roles <- list(target = target, interact = interact)
  do.call(require_roles, roles)
  check_te_lags(s$lag, s$target_lag, nrow(data))
  width <- te_width(surrogate, block, nrow(data), s)
  surrogate_htest(data, roles, "te", surrogate, s, width = width, dname = dname)
}

# Checks the arguments every test shares.
test_settings <- function(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                          min_surr = 1, theiler = 0L) {
  type <- check_type(type)
  theiler <- check_theiler(theiler, type)
  s <- list(type = type, base = check_base(base),
            na.rm = check_flag(na.rm, "na.rm"), normalize = check_flag(normalize, "normalize"),
            nsurr = check_count(nsurr, "nsurr", min = min_surr),
            threads = check_threads(threads),
            target_lag = 1L, lag = 1L, single_lag = FALSE, theiler = theiler)
  # No surrogates, no seed: R's random stream stays untouched.
  s$seed <- if (s$nsurr > 0L || !is.null(seed)) resolve_seed(seed) else NA_integer_
  if (type == "cont") {
    a <- cont_args(k, alg, jitter)
    s[c("k", "alg")] <- a[c("k", "alg")]
    s["jitter"] <- list(a$jitter)
  } else {
    s$k <- 3L
    s$alg <- 0L
  }
  s
}

# The data of one test as the measure function prepares them: the used
# columns, and for continuous data the same missing-value, jitter and tie
# handling (transfer entropy keeps its gaps; the routine drops the
# incomplete aligned steps).
test_inputs <- function(data, roles, measure, s) {
  p <- prepare_roles(check_data(data), roles, kind = s$type)
  if (s$type == "disc") return(p)
  if (measure != "te") {
    spaces <- if (measure == "mi") list(c(p$target, p$interact)) else list(seq_len(ncol(p$mat)))
    p$mat <- cont_data(p$mat, s$na.rm, s$jitter, s$k, spaces)
    return(p)
  }
  if (!s$na.rm) drop_missing(p$mat, FALSE)
  p$mat <- add_jitter(p$mat, s$jitter)
  if (s$lag > 0L && s$target_lag > 0L) {
    cols <- te_columns(p$mat, sort(unique(p$target)), sort(unique(p$interact)), s$target_lag,
                       s$lag, s$single_lag)
    lagged <- cols$mat[rowSums(is.na(cols$mat)) == 0, , drop = FALSE]
    if (nrow(lagged) >= s$k + 2L) warn_ties(lagged, list(seq_len(ncol(lagged))), s$k)
  }
  p
}

te_lags <- function(lag, target_lag, single_lag) {
  list(lag = check_count(lag, "lag"), target_lag = check_count(target_lag, "target_lag"),
       single_lag = check_flag(single_lag, "single_lag"))
}

# The block length (block surrogates) or the smallest shift (shift
# surrogates) for a series of `rows` steps.
te_width <- function(surrogate, block, rows, s) {
  history <- max(s$lag, s$target_lag)
  if (surrogate == "shift") {
    if (!is.null(block)) {
      stop("`block` applies to `surrogate = \"block\"` only.", call. = FALSE)
    }
    if (rows < 2L * (history + 1L)) {
      stop(sprintf("circular shifts of at least %d steps need a series of at least %d steps.",
                   history + 1L, 2L * (history + 1L)), call. = FALSE)
    }
    return(history + 1L)
  }
  if (is.null(block)) {
    return(as.integer(max(history + 1L, round(sqrt(rows)))))
  }
  check_count(block, "block", min = 1)
}

resolve_seed <- function(seed) {
  if (is.null(seed)) {
    return(sample.int(.Machine$integer.max, 1L))
  }
  check_count(seed, "seed")
}

measure_names <- c(mi = "mutual information", cmi = "conditional mutual information",
                   te = "transfer entropy")

surrogate_names <- c(permutation = "random permutations of the source",
                     strata = "permutations of the source within strata of the condition",
                     local = "local permutations of the source",
                     shift = "random circular shifts of the source",
                     block = "random block permutations of the source")

# Runs the tests given by `targets`, `interacts` and `conds` (lists of column
# numbers of `mat`) and returns the routine's list.
run_surrogates <- function(mat, targets, interacts, conds, measure, method, s, width,
                           threads = s$threads) {
  if (is.na(s$seed)) s$seed <- 0L
  if (s$type == "cont") {
    run_cont(RcppContSurrogateTest(mat, targets, interacts, conds, measure, method,
                                   s$target_lag, s$lag, s$single_lag, s$k, s$alg, s$base,
                                   s$normalize, width, s$nsurr, s$seed, threads, s$theiler,
                                   attr(mat, "steps")), s$k, s$theiler)
  } else {
    RcppDiscSurrogateTest(mat, targets, interacts, conds, measure, method, s$target_lag, s$lag,
                          s$single_lag, s$base, s$na.rm, s$normalize, width, s$nsurr, s$seed,
                          threads)
  }
}

surrogate_htest <- function(data, roles, measure, method, s, width, dname) {
  data <- check_data(data)
  p <- test_inputs(data, roles, measure, s)
  none <- list(integer(0))
  res <- run_surrogates(p$mat, list(p$target), list(p$interact),
                        if (is.null(p$conds)) none else list(p$conds), measure, method, s, width)
  warn_normalized(res$statistic, s$normalize)
  labels <- column_labels(data)
  name_of <- function(cols) {
    paste(labels[resolve_columns(data, cols, "cols")], collapse = ", ")
  }
  what <- switch(measure,
                 mi = sprintf("%s and %s", name_of(roles$target), name_of(roles$interact)),
                 cmi = sprintf("%s and %s given %s", name_of(roles$target),
                               name_of(roles$interact), name_of(roles$conds)),
                 te = sprintf("%s -> %s", name_of(roles$interact), name_of(roles$target)))
  estimator <- if (s$type == "disc") {
    "plug-in estimate"
  } else {
    sprintf("nearest-neighbour estimate, k = %d%s", s$k,
            if (s$theiler > 0L) sprintf(", Theiler window %d", s$theiler) else "")
  }
  how <- surrogate_names[[method]]
  if (method == "local") how <- sprintf("%s (kperm = %d)", how, width)
  if (method == "block") how <- sprintf("%s (blocks of %d steps)", how, width)
  statistic <- res$statistic
  names(statistic) <- toupper(measure)
  structure(list(statistic = statistic,
                 parameter = c(nsurr = s$nsurr), p.value = res$p_value,
                 estimate = c("null mean" = res$null_mean), alternative = "greater",
                 method = sprintf("Surrogate test of %s (%s; %s)",
                                  measure_names[[measure]], estimator, how),
                 data.name = sprintf("%s in %s", what, dname),
                 surrogates = res$null[, 1L], seed = s$seed),
            class = "htest")
}
