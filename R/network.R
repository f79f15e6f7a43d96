# Lagged causal discovery over many series: condition selection (PC-stable)
# followed by momentary conditional independence tests (PCMCI).

#' Lagged causal network of many series (PCMCI)
#'
#' Finds which variables drive which, and at which lags, once the other
#' variables are accounted for: the PCMCI method of Runge et al. (2019) with
#' this package's conditional mutual information (CMI) estimators and
#' surrogate tests.
#'
#' Defaults: lags 1 to `tau_max = 3`; nearest-neighbour CMI on numbers (`type =
#' "cont"`), on the ranks of each variable (`transform = "rank"`), with the
#' tests' k (a twentieth of the steps, 3 to 30) and local
#' permutations of 5 neighbours; condition selection at `pc_alpha = 0.2` with
#' at most `max_conds = 3` conditions; up to `nsurr` = (links tested /
#' `alpha`) - 1, at least 99, surrogates per link test;
#' Benjamini-Hochberg adjustment over all links, links kept at adjusted
#' p-value `alpha = 0.05`. Contemporaneous (lag 0) links are not tested.
#'
#' @section Method:
#' Every variable x_i at lags tau = 1 ... `tau_max` (the target's own past
#' included) is a candidate driver of every variable x_j at time t.
#'
#' 1. Condition selection, for each target separately (PC-stable, the PC1
#'    step of PCMCI): first each candidate is tested against the target
#'    alone; then, for p = 1, 2, ... `max_conds`, each remaining candidate
#'    is tested given the p strongest other remaining candidates. A
#'    candidate whose p-value exceeds `pc_alpha` is dropped at the end of
#'    the round (so the order of the tests within a round does not matter),
#'    and after each round the candidates are ordered by the smallest CMI
#'    they have shown. The rounds stop when fewer than p + 1 candidates
#'    remain. What remains are the target's parents. A generous `pc_alpha`
#'    keeps more parents, which costs power but guards the next step
#'    against autocorrelation and common drivers.
#' 2. Momentary conditional independence (MCI): each remaining link
#'    x_i(t - tau) -> x_j(t) is tested given the parents of the target (at
#'    most `max_conds`, strongest first, the link itself left out) and the
#'    parents of the source shifted by tau (at most `max_conds`). Conditioning
#'    on both ends removes what their own pasts explain, which is what keeps
#'    the false-positive rate at its level on autocorrelated series.
#'
#' Links dropped in the first step keep the largest p-value and the smallest
#' CMI of their selection tests. The p-values of all m x m x `tau_max` links
#' are then adjusted together (`p.adjust`); a link is kept when it survived
#' the selection and its adjusted p-value is at most `alpha`.
#'
#' On two systems of 5 autocorrelated variables with known graphs (a
#' linear VAR, and a non-linear one with a common driver and a chain; 20
#' data sets each, continuous tests, defaults) the network kept every true
#' lagged link at N = 2 000 and 4 of the 2 620 absent ones (0.002); at
#' N = 500 it missed 2 of 380 true links and kept 3 absent ones. A network
#' of 5 variables x 2 000 steps takes about 3.5 minutes of one core, 10 x
#' 1 000 about 4 and 20 x 500 about 5 (`tau_max = 3`).
#'
#' Only lagged links are sought: contemporaneous dependence (x_i(t) with
#' x_j(t)) is neither tested nor conditioned on, so two variables driven at
#' the same step by a common cause, or coupled faster than the sampling
#' step, are not reported and not accounted for.
#'
#' @section Tests:
#' Each test compares the CMI of the target and the candidate given the
#' conditions with its values on surrogates in which the candidate is
#' shuffled: with `type = "cont"` the nearest-neighbour estimate of
#' [cond_mutual_info()] and Runge's (2018) local permutation among the
#' `kperm` rows nearest in the condition space; with `type = "disc"` the
#' plug-in estimate and permutations within the strata of the conditions.
#' Without conditions the candidate is permuted over all rows. These
#' schemes assume rows that are exchangeable given the conditions; the
#' parents in the conditions are what makes that hold on series.
#'
#' The surrogates of a test are drawn in rounds (19, then doubling up to
#' `nsurr`; at most 49 in the selection step, whose p-values are only
#' compared with `pc_alpha`), and a test stops as soon as 10 surrogate
#' estimates have reached its value, with p-value 10 / L when the 10th hit
#' is surrogate L (Besag and Clifford 1991); otherwise the p-value is
#' (hits + 1) / (L + 1) as in [cmi_test()]. Links without coupling thus cost
#' a few dozen estimates. The smallest p-value is 1 / (nsurr + 1), and to
#' pass the adjustment over all M = m x m x `tau_max` links at `alpha`
#' (Benjamini-Hochberg), the p-values of K true links must be at most
#' K `alpha` / M. The default `nsurr`, M / `alpha` - 1, lets a single true
#' link pass; a test whose link passes the adjustment with the p-values of
#' that round stops there, so with K true links each draws about M /
#' (K `alpha`) surrogates. When links reach the smallest p-value that
#' `nsurr` allows and still fail the adjustment, the network warns and its
#' print says so; links whose adjusted p-value misses `alpha` by at most a
#' factor 2 are counted as near misses.
#'
#' With its defaults, on six series of 400 steps with three true links at
#' lag 1 (x1 to x2 to x3 and x4 to x5, coefficient 0.8, unit noise, `tau_max
#' = 3`), the network keeps exactly the three true links of the 108 tested
#' (about 10 s on one thread of a 2-core machine).
#'
#' Every test draws from streams seeded by `seed` and its surrogate number,
#' so the result does not depend on `threads` nor on a `future` plan. The
#' tests of a round for all targets run together on `threads` workers, or,
#' when a `future` plan other than sequential is set, through
#' [future.apply::future_lapply()], each test on one thread.
#'
#' All tests use the same steps: t = 2 `tau_max` + 1 ... N (the source's
#' parents reach back 2 `tau_max` steps), less the steps with a missing value
#' in any lagged column when `na.rm = TRUE`. The Theiler window counts the
#' steps of the data, gaps included.
#'
#' @inheritParams surrogate_tests
#' @param data A matrix or data frame, one column per variable (at least two),
#'   rows in time order at equal steps; or a list of them with the same
#'   columns: replications of one process (trials, subjects, sites, years),
#'   each a series of its own. Their lagged steps are pooled, no lag
#'   reaches from one replication into another, and a Theiler window stays
#'   within each, so short replications add up to one long record.
#' @param tau_max Longest lag tested, a whole number of at least 1.
#' @param classes For `type = "mixed"`: columns (numbers or names) to read
#'   as classes whatever their type; factor, character and logical columns
#'   are classes in any case.
#' @param type `"cont"` for the nearest-neighbour estimator, `"disc"` for
#'   the plug-in estimator of classes, `"mixed"` for the nearest-neighbour
#'   estimator of data where some columns are classes (see [mutual_info()],
#'   section Mixed data; its local permutations draw among the rows of the
#'   same classes); `NULL` (the default) chooses from the columns used:
#'   `"cont"` for numbers, `"disc"` for classes, `"mixed"` where both meet
#'   (see [estimator_type]).
#' @param alpha Level at which links are kept, on the adjusted p-values.
#' @param pc_alpha Level of the condition-selection tests: candidates with a
#'   larger p-value are dropped.
#' @param max_conds Largest number of conditions of a selection test, and of
#'   the parents of each end of a link in its MCI test; bounds the dimension
#'   of the estimates (at most 2 `max_conds` conditions) and so the cost.
#' @param nsurr Largest number of surrogates of a link test; `NULL` takes
#'   (number of links tested, m x m x `tau_max`) / `alpha` - 1, at least 99
#'   (see Tests). With `type = "cont"`, a network that may run long first times
#'   one estimate and, when the tests could take more than half a minute,
#'   says at most how long.
#' @param k For `type = "cont"`: the number of nearest neighbours; `NULL`
#'   takes the rule of the tests (a twentieth of the steps, at least 3 and at
#'   most 30; see [surrogate_tests]).
#' @param kperm For `type = "cont"`: the number of rows nearest in the
#'   condition space among which the local permutation draws.
#' @param p.adjust Method of [stats::p.adjust()] applied to the p-values of
#'   all links: `"BH"` (the default) controls the false discovery rate,
#'   `"holm"` or `"bonferroni"` the family-wise error rate, `"none"` keeps
#'   them as they are.
#' @param transform For `type = "cont"` and the numbers of `type = "mixed"`:
#'   how each variable is put on a common
#'   scale before the estimates, whose max-norm neighbourhoods otherwise
#'   follow the widest variable: `"rank"` (the default) replaces the values
#'   by their ranks (ties by their mean rank), which makes the network
#'   invariant to any increasing rescaling of a variable; `"standardize"`
#'   subtracts the mean and divides by the standard deviation; `"none"`
#'   uses the values as they are.
#' @param jitter For `type = "cont"`: `TRUE` or a seed adds tiny noise to
#'   the data to break ties between repeated values, as in
#'   [cond_mutual_info()].
#' @param na.rm If `TRUE`, steps with a missing value in any lagged column
#'   are left out; if `FALSE`, a missing value is an error.
#' @return An object of class `lumora_network`: a list with `links` (a data
#'   frame with one row per source, target and lag: `source`, `target`,
#'   `lag`, `value` (the CMI of the test that decided the link, in units of
#'   `base`), `p.value`, `p.adjusted`, `kept`, `test` (`"MCI"`, or
#'   `"selection"` for links dropped in the selection step) and `surrogates`
#'   (the number of surrogates of the test whose p-value is reported: for a
#'   link dropped in the selection step, its selection test of the largest
#'   p-value)), `parents` (for each target, a data frame of its
#'   selected parents, `source` and `lag`, strongest first), `variables`,
#'   and the settings (`tau_max`, `type`, `alpha`, `pc_alpha`, `max_conds`,
#'   `nsurr`, `k`, `seed`, `p.adjust`, `base`, `steps`). It has `print()`,
#'   `as.data.frame()` (the links) and `plot()` methods, and [as_igraph()].
#' @references
#' Runge, J., Nowack, P., Kretschmer, M., Flaxman, S. and Sejdinovic, D.
#' (2019). Detecting and quantifying causal associations in large nonlinear
#' time series datasets. *Science Advances*, 5(11), eaau4996.
#' \doi{10.1126/sciadv.aau4996}
#'
#' Runge, J. (2018). Conditional independence testing based on a
#' nearest-neighbor estimator of conditional mutual information.
#' *Proceedings of the 21st International Conference on Artificial
#' Intelligence and Statistics*, PMLR 84, 938-947.
#'
#' Besag, J. and Clifford, P. (1991). Sequential Monte Carlo p-values.
#' *Biometrika*, 78(2), 301-304. \doi{10.1093/biomet/78.2.301}
#'
#' Benjamini, Y. and Hochberg, Y. (1995). Controlling the false discovery
#' rate: a practical and powerful approach to multiple testing. *Journal of
#' the Royal Statistical Society B*, 57(1), 289-300.
#' \doi{10.1111/j.2517-6161.1995.tb02031.x}
#' @examples
#' # x drives y one step later, y drives z two steps later.
#' set.seed(1)
#' n <- 300
#' x <- y <- z <- numeric(n)
#' for (t in 3:n) {
#'   x[t] <- 0.5 * x[t - 1] + rnorm(1)
#'   y[t] <- 0.6 * x[t - 1] + rnorm(1)
#'   z[t] <- 0.6 * y[t - 2] + rnorm(1)
#' }
#' net <- causal_network(cbind(x, y, z), tau_max = 2, seed = 1)
#' net
#' plot(net)
#' @export
causal_network <- function(data, tau_max = 3L, type = NULL, alpha = 0.05,
                           pc_alpha = 0.2, max_conds = 3L, nsurr = NULL, seed = NULL,
                           k = NULL, kperm = 5L, base = exp(1), na.rm = FALSE, jitter = FALSE,
                           theiler = 0L, p.adjust = "BH", threads = default_threads(),
                           transform = c("rank", "standardize", "none"), classes = NULL) {
  replication <- NULL
  if (is.list(data) && !is.data.frame(data) && !inherits(data, "SpatRaster")) {
    stacked <- stack_replications(data)
    data <- stacked$data
    replication <- stacked$replication
  }
  data <- check_data(data)
  type <- resolve_type(type, data, list(columns = seq_len(ncol(data))),
                       c("cont", "disc", "mixed"), classes)
  classes <- mixed_classes(classes, type)
  m <- ncol(data)
  if (m < 2L) stop("`data` must have at least two columns (variables).", call. = FALSE)
  tau_max <- check_count(tau_max, "tau_max", min = 1)
  # In doubles: 2 * tau_max may lie beyond the integer range.
  rows <- as.double(if (is.null(replication)) base::nrow(data) else min(tabulate(replication)))
  if (!is.null(replication) && rows <= 2 * tau_max) {
    stop(sprintf(paste0("`tau_max` (%.0f) leaves no step of the shortest replication (%.0f ",
                        "rows) for the tests; 2 * `tau_max` go to the lags."), tau_max, rows),
         call. = FALSE)
  }
  if (is.null(replication) && rows - 2 * tau_max < min_steps) {
    stop(sprintf(paste0("`tau_max` (%.0f) leaves %.0f of the %.0f rows of `data` for the tests ",
                        "(2 * `tau_max` go to the lags); at least %d are needed."),
                 tau_max, max(0, rows - 2 * tau_max), rows, min_steps), call. = FALSE)
  }
  alpha <- check_alpha(alpha, "alpha")
  pc_alpha <- check_alpha(pc_alpha, "pc_alpha")
  max_conds <- check_count(max_conds, "max_conds", min = 0)
  kperm <- check_count(kperm, "kperm", min = 2)
  check_p_adjust(p.adjust)
  # Enough surrogates for a single true link among all m x m x tau_max to
  # pass the adjustment; tests of absent links stop after a few dozen.
  if (is.null(nsurr)) nsurr <- max(99, ceiling(m * m * tau_max / alpha) - 1)
  nsurr <- check_count(nsurr, "nsurr", min = 1)
  labels <- column_labels(data)

  if (!is.character(transform) || !length(transform) || anyNA(transform) ||
      !all(transform %in% c("rank", "standardize", "none"))) {
    stop("`transform` must be one of \"rank\", \"standardize\" or \"none\".", call. = FALSE)
  }
  transform <- transform[1L]
  if (type == "mixed") {
    mp <- mixed_roles(data, list(columns = seq_len(m)), classes)
    check_finite_mixed(mp$mat)
  }
  mat <- if (type == "disc") disc_matrix(data, seq_len(m)) else if (type == "mixed") {
    mp$mat
  } else {
    cont_matrix(data)
  }
  if (type == "cont") mat <- transform_columns(mat, transform)
  if (type == "mixed") {
    # the numbers on a common scale; class codes stay as they are
    nums <- setdiff(seq_len(m), mp$classes)
    mat[, nums] <- transform_columns(mat[, nums, drop = FALSE], transform)
  }
  if (!isTRUE(na.rm)) drop_missing(mat, check_flag(na.rm, "na.rm"))
  # noise on the data before lagging, so that the lagged copies of a value
  # stay equal
  if (type == "cont") mat <- add_jitter(mat, check_jitter(jitter))
  span <- 2L * tau_max
  if (is.null(replication)) {
    lagged <- lag_columns(mat, span)
    time <- seq_len(base::nrow(lagged)) - 1
  } else {
    # Each replication lagged on its own, and its steps numbered far from
    # the others', beyond any Theiler window.
    parts <- lapply(split(seq_len(base::nrow(mat)), replication), function(i) {
      lag_columns(mat[i, , drop = FALSE], span)
    })
    lagged <- do.call(rbind, parts)
    sizes <- vapply(parts, base::nrow, integer(1))
    first <- cumsum(c(0, utils::head(sizes, -1) + check_count(theiler, "theiler") + span + 1))
    time <- unlist(Map(function(n, o) o + seq_len(n) - 1, sizes, first), use.names = FALSE)
  }
  complete <- rowSums(is.na(lagged)) == 0
  steps <- NULL
  if (!all(complete) || !is.null(replication)) {
    lagged <- lagged[complete, , drop = FALSE]
    steps <- time[complete]
    if (base::nrow(lagged) < min_steps) {
      stop(sprintf(paste0("Only %d steps have no missing value in any lagged column; ",
                          "at least %d are needed."),
                   base::nrow(lagged), min_steps), call. = FALSE)
    }
  }
  s <- test_settings(type, base, na.rm, FALSE, k, 0L, jitter, nsurr, seed, threads,
                     rows = base::nrow(lagged),
                     rows_what = "the number of steps the tests see", theiler = theiler)
  if (type == "cont") {
    warn_ties(lagged[, seq_len(m), drop = FALSE], as.list(seq_len(m)), s$k)
    attr(lagged, "steps") <- steps
  }
  if (type == "mixed") s$class_cols <- which(lagged_var(seq_len(ncol(lagged)), m) %in% mp$classes)
  s$base <- exp(1)  # tests in nats; values converted to `base` at the end
  run <- list(mat = lagged, s = s, kperm = kperm)
  if (type == "cont") network_cost(run, m, tau_max, max_conds, nsurr)
  call_progress(network_estimates(m, tau_max, max_conds, nsurr))

  sel <- select_conditions(run, m, tau_max, pc_alpha, max_conds, min(nsurr, pc_max_surr))
  links <- mci_links(run, sel, m, tau_max, max_conds, nsurr, alpha, p.adjust)
  links$p.adjusted <- stats::p.adjust(links$p.value, method = p.adjust)
  links$kept <- links$test == "MCI" & !is.na(links$p.adjusted) & links$p.adjusted <= alpha
  short <- budget_short(links, nsurr, alpha)
  if (short > 0L) warn_budget(short, "links", nsurr, base::nrow(links), alpha, p.adjust)
  unit <- log(check_base(base))
  links$value <- links$value / unit
  links$source <- labels[links$source]
  links$target <- labels[links$target]
  links <- links[, c("source", "target", "lag", "value", "p.value", "p.adjusted", "kept",
                     "test", "surrogates")]
  rownames(links) <- NULL
  parents <- lapply(seq_len(m), function(j) {
    col <- sel$parents[[j]]
    data.frame(source = labels[lagged_var(col, m)], lag = lagged_lag(col, m),
               stringsAsFactors = FALSE)
  })
  names(parents) <- labels
  structure(list(links = links, parents = parents, variables = labels, tau_max = tau_max,
                 type = s$type, type_from_data = s$from_data, alpha = alpha, pc_alpha = pc_alpha,
                 max_conds = max_conds, nsurr = nsurr, k = if (type != "disc") s$k, kperm = kperm,
                 seed = s$seed,
                 p.adjust = p.adjust, base = check_base(base), theiler = s$theiler,
                 steps = base::nrow(lagged), short = short,
                 replications = if (!is.null(replication)) max(replication),
                 transform = if (type != "disc") transform),
            class = "lumora_network")
}

# Tests whose p-value is the smallest their surrogates allow (no surrogate
# reached the value in all `nsurr`) yet fails the adjustment at `alpha`:
# the budget, not the data, decides them.
budget_short <- function(links, nsurr, alpha) {
  floor_p <- !is.na(links$p.value) & links$p.value <= 1 / (nsurr + 1) * (1 + 1e-9)
  sum(floor_p & !is.na(links$p.adjusted) & links$p.adjusted > alpha)
}

# The warning for budget_short(): names `nsurr` and the budget that can show
# a single such link among `total` tests.
warn_budget <- function(short, what, nsurr, total, alpha, method) {
  warning(budget_note(short, what, nsurr, total, alpha, method), call. = FALSE)
}

budget_note <- function(short, what, nsurr, total, alpha, method) {
  sprintf(paste0("%d %s had no surrogate reaching their value in `nsurr` = %d surrogates, yet ",
                 "their adjusted p-values (%s over %d tests) exceed %g: the number of surrogates, ",
                 "not the data, decides them. `nsurr` = %.0f can show a single such %s."),
          short, what, nsurr, method, total, alpha, ceiling(total / alpha) - 1,
          sub("s$", "", what))
}

# Links whose adjusted p-value misses `alpha` by at most this factor are
# near misses.
near_factor <- 2

near_misses <- function(links, alpha) {
  sum(!links$kept & links$test == "MCI" & !is.na(links$p.adjusted) &
        links$p.adjusted <= near_factor * alpha)
}

# The columns of a numeric matrix on a common scale: their ranks (ties by
# their mean rank, missing values kept), standardised values, or as they
# are.
transform_columns <- function(mat, transform) {
  if (transform == "none") return(mat)
  for (j in seq_len(ncol(mat))) {
    x <- mat[, j]
    mat[, j] <- if (transform == "rank") {
      rank(x, ties.method = "average", na.last = "keep")
    } else {
      spread <- stats::sd(x, na.rm = TRUE)
      (x - mean(x, na.rm = TRUE)) / if (is.na(spread) || spread == 0) 1 else spread
    }
  }
  mat
}

# Replications of one process as one table and the replication of each row:
# matrices or data frames with the same columns (by name where they have
# names), at least one.
stack_replications <- function(data) {
  if (!length(data)) stop("`data` is an empty list.", call. = FALSE)
  tables <- lapply(data, function(d) check_data(d))
  nms <- lapply(tables, colnames)
  same <- all(vapply(tables, ncol, integer(1)) == ncol(tables[[1L]])) &&
    all(vapply(nms, identical, logical(1), nms[[1L]]))
  if (!same) {
    stop("The replications in `data` must have the same columns.", call. = FALSE)
  }
  frames <- lapply(tables, function(d) as.data.frame(d, stringsAsFactors = FALSE))
  stacked <- do.call(rbind, frames)
  rownames(stacked) <- NULL
  if (all(vapply(tables, is.matrix, logical(1)))) stacked <- as.matrix(stacked)
  list(data = stacked, replication = rep(seq_along(tables), vapply(tables, base::nrow, integer(1))))
}

# Fewest steps the tests may see.
min_steps <- 10L

# Surrogates of a condition-selection test at most: its p-value is only
# compared with `pc_alpha`.
pc_max_surr <- 49L

# Surrogate hits at which a test stops (Besag and Clifford's h), and the
# size of its first round of surrogates.
stop_hits <- 10L
first_round <- 19L

check_alpha <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x <= 0 || x > 1) {
    stop(sprintf("`%s` must be a number in (0, 1].", arg), call. = FALSE)
  }
  as.double(x)
}

check_p_adjust <- function(method) {
  if (!is.character(method) || length(method) != 1L ||
      !(method %in% stats::p.adjust.methods)) {
    stop(sprintf("`p.adjust` must be one of %s.",
                 paste0("\"", stats::p.adjust.methods, "\"", collapse = ", ")), call. = FALSE)
  }
  method
}

# The columns of `mat` at lags 0 ... `span`, for the steps t = span + 1 ...
# N: variable v (of m) at lag l is column l * m + v.
lag_columns <- function(mat, span) {
  t <- seq.int(span + 1L, base::nrow(mat))
  do.call(cbind, lapply(0:span, function(l) mat[t - l, , drop = FALSE]))
}

strongest <- function(x, p) x[seq_len(min(p, length(x)))]

lagged_var <- function(col, m) (col - 1L) %% m + 1L
lagged_lag <- function(col, m) (col - 1L) %/% m

# Runs the CMI tests `tests` (each a list of target column, source column
# and condition columns of run$mat) with surrogates drawn in rounds until
# `stop_hits` surrogate values have reached the test's value or `nmax` are
# drawn, or, with `survives` (a function of the current p-values of all
# tests that says which of them pass the adjustment already), until the test
# passes. Returns the values (in nats), p-values and surrogate counts.
sequential_tests <- function(run, tests, nmax, survives = NULL) {
  n <- length(tests)
  stat <- rep(NA_real_, n)
  null <- vector("list", n)
  open <- seq_len(n)
  total <- 0L
  round <- 0L
  while (length(open) && total < nmax) {
    round <- round + 1L
    upto <- as.integer(min(nmax, if (total == 0L) first_round else 2L * total + 1L))
    res <- run_cmi_tests(run, tests[open], upto - total, round_seed(run$s$seed, round))
    if (round == 1L) stat[open] <- res$statistic
    for (q in seq_along(open)) null[[open[q]]] <- c(null[[open[q]]], res$null[[q]])
    total <- upto
    done <- vapply(open, function(i) {
      is.na(stat[i]) || surrogate_hits(null[[i]], stat[i]) >= stop_hits
    }, logical(1))
    if (!is.null(survives) && total < nmax) {
      now <- vapply(seq_len(n), function(i) {
        (surrogate_hits(null[[i]], stat[i]) + 1) / (sum(!is.na(null[[i]])) + 1)
      }, numeric(1))
      done <- done | survives(now)[open]
    }
    open <- open[!done]
  }
  p <- numeric(n)
  drawn <- integer(n)
  for (i in seq_len(n)) {
    v <- null[[i]][!is.na(null[[i]])]
    hit <- reaches_stat(v, stat[i])
    if (is.na(stat[i])) {
      p[i] <- NaN
      drawn[i] <- length(null[[i]])
    } else if (sum(hit) >= stop_hits) {
      at <- which(hit)[stop_hits]  # the draw that stopped the test
      p[i] <- stop_hits / at
      drawn[i] <- length(null[[i]])
    } else {
      p[i] <- (sum(hit) + 1) / (length(v) + 1)
      drawn[i] <- length(null[[i]])
    }
  }
  list(value = stat, p.value = p, surrogates = drawn)
}

# Surrogate values that count as reaching the statistic: at least as large,
# or equal up to the tolerance of the test routine.
reaches_stat <- function(v, stat) {
  if (is.na(stat)) return(rep(FALSE, length(v)))
  v >= stat | abs(v - stat) <= pmax(1.5e-16, 1.5e-8 * pmax(1, abs(v), abs(stat)))
}

surrogate_hits <- function(v, stat) sum(reaches_stat(v[!is.na(v)], stat))

# Each round of a test draws fresh surrogates: its own seed.
round_seed <- function(seed, round) {
  as.integer((as.double(seed) + (round - 1) * 7919) %% .Machine$integer.max)
}

# Says up front how long a network may take when that is long: a typical
# count of estimates (most links leave the selection after a round or two
# and their MCI tests stop after their first round; about one link per
# variable draws half of `nsurr` before it passes), each timed on one
# conditional mutual information with `max_conds` conditions.
network_cost <- function(run, m, tau_max, max_conds, nsurr) {
  estimates <- network_estimates(m, tau_max, max_conds, nsurr)
  if (base::nrow(run$mat) * estimates < long_call_work) return(invisible(NULL))
  cols <- seq_len(min(ncol(run$mat), max_conds + 2L))
  s <- run$s
  one <- system.time(RcppContCMIExt(run$mat, 1L, cols[2L], cols[-(1:2)], s$k, 0L, exp(1), FALSE,
                                    FALSE, 1L, s$theiler, attr(run$mat, "steps")))[["elapsed"]]
  announce_cost("causal_network()", one, estimates, s$threads)
}

network_estimates <- function(m, tau_max, max_conds, nsurr) {
  m * m * tau_max * 2 * (first_round + 1) + m * (nsurr + 1) / 2
}

# One round: `nsurr` surrogates of each test. Tests without conditions use
# random permutations, the others local permutations (or permutations within
# strata). On the worker pool all tests of a kind go to one routine call;
# under a future plan each test is a future on one thread.
run_cmi_tests <- function(run, tests, nsurr, seed) {
  s <- run$s
  s$nsurr <- nsurr
  s$seed <- seed
  rows <- base::nrow(run$mat)
  plain <- vapply(tests, function(x) length(x$conds) == 0L, logical(1))
  call_routine <- function(idx, threads) {
    out <- list(statistic = numeric(length(idx)), null = vector("list", length(idx)))
    for (kind in c(TRUE, FALSE)) {
      at <- which(plain[idx] == kind)
      if (!length(at)) next
      scheme <- if (kind) "perm" else "local"
      plan <- surrogate_plan(scheme, s$type, rows, kperm = run$kperm)
      # Keep each routine call's stored surrogate values small.
      for (part in split(at, ceiling(seq_along(at) / max(1L, 1e6 %/% nsurr)))) {
        tt <- tests[idx[part]]
        res <- run_surrogates(run$mat, lapply(tt, `[[`, "target"), lapply(tt, `[[`, "source"),
                              lapply(tt, `[[`, "conds"), if (kind) "mi" else "cmi", plan, s,
                              threads = threads)
        out$statistic[part] <- res$statistic
        out$null[part] <- lapply(seq_along(part), function(q) res$null[, q])
      }
    }
    out
  }
  if (future_plan_set()) {
    each <- future_items(seq_along(tests), call_routine)
    return(list(statistic = vapply(each, function(e) e$statistic, numeric(1)),
                null = lapply(each, function(e) e$null[[1L]])))
  }
  call_routine(seq_along(tests), s$threads)
}

# The condition-selection step for every target at once: a round of tests
# per condition dimension p, all targets together. Returns, per target, the
# remaining candidates (lagged column numbers, strongest first) and, per
# candidate column of each target, the smallest value and the largest
# p-value of its tests, with the surrogates of the test of that p-value.
select_conditions <- function(run, m, tau_max, pc_alpha, max_conds, nmax) {
  cand <- as.integer(m * rep(seq_len(tau_max), each = m) + rep(seq_len(m), tau_max))
  parents <- rep(list(cand), m)
  nc <- length(cand)
  vmin <- matrix(Inf, m, nc)
  pmax <- matrix(0, m, nc)
  drawn <- matrix(0L, m, nc)
  slot <- function(col) col - m  # candidate columns are m + 1 ... m (tau_max + 1)
  for (p in 0:max_conds) {
    active <- which(vapply(parents, length, integer(1)) >= p + 1L)
    if (!length(active)) break
    tests <- list()
    for (j in active) {
      for (c in parents[[j]]) {
        tests[[length(tests) + 1L]] <- list(target = j, source = c,
                                            conds = strongest(setdiff(parents[[j]], c), p),
                                            j = j)
      }
    }
    res <- sequential_tests(run, tests, nmax)
    drop <- vector("list", m)
    for (q in seq_along(tests)) {
      j <- tests[[q]]$j
      c <- slot(tests[[q]]$source)
      v <- res$value[q]
      vmin[j, c] <- if (is.na(v)) NA_real_ else min(vmin[j, c], v, na.rm = TRUE)
      # The surrogates reported with a link are those of the test whose
      # p-value it reports (the first of equal largest ones).
      if (is.na(res$p.value[q]) || isTRUE(res$p.value[q] > pmax[j, c])) {
        drawn[j, c] <- res$surrogates[q]
      }
      pmax[j, c] <- max(pmax[j, c], res$p.value[q])
      if (is.na(res$p.value[q]) || res$p.value[q] > pc_alpha) drop[[j]] <- c(drop[[j]], c + m)
    }
    for (j in active) {
      keep <- setdiff(parents[[j]], drop[[j]])
      strength <- vmin[j, slot(keep)]
      parents[[j]] <- keep[order(-strength, na.last = TRUE)]
    }
  }
  list(parents = parents, value = vmin, p.value = pmax, surrogates = drawn)
}

# The MCI test of every remaining link, given the parents of its target and
# the parents of its source shifted by the link's lag; the links dropped in
# the selection step keep their selection results. One row per source,
# target and lag (sources and targets as variable numbers).
mci_links <- function(run, sel, m, tau_max, max_conds, nsurr, alpha, p.adjust) {
  links <- expand.grid(lag = seq_len(tau_max), target = seq_len(m), source = seq_len(m))
  links <- links[, c("source", "target", "lag")]
  col <- links$lag * m + links$source
  at <- cbind(links$target, col - m)
  links$value <- sel$value[at]
  links$p.value <- sel$p.value[at]
  links$surrogates <- sel$surrogates[at]
  links$test <- "selection"
  tests <- list()
  rows <- integer(0)
  for (j in seq_len(m)) {
    for (c in sel$parents[[j]]) {
      i <- lagged_var(c, m)
      tau <- lagged_lag(c, m)
      own <- strongest(setdiff(sel$parents[[j]], c), max_conds)
      theirs <- strongest(sel$parents[[i]], max_conds) + tau * m
      conds <- setdiff(unique(c(own, theirs)), c(c, j))
      tests[[length(tests) + 1L]] <- list(target = j, source = c, conds = conds)
      rows <- c(rows, which(links$target == j & links$source == i & links$lag == tau))
    }
  }
  if (length(tests)) {
    # A test whose link passes the adjustment over all links with the
    # current p-values needs no more surrogates.
    survives <- function(p) {
      all <- links$p.value
      all[rows] <- p
      adj <- stats::p.adjust(all, method = p.adjust)[rows]
      !is.na(adj) & adj <= alpha
    }
    res <- sequential_tests(run, tests, nsurr, survives)
    links$value[rows] <- res$value
    links$p.value[rows] <- res$p.value
    links$surrogates[rows] <- res$surrogates
    links$test[rows] <- "MCI"
  }
  links
}

network_title <- function(x) {
  how <- if (x$type != "disc") {
    sprintf("%snearest-neighbour CMI (k = %d%s%s), local permutations",
            if (x$type == "mixed") "mixed-data " else "", x$k,
            if (x$theiler > 0L) sprintf(", Theiler window %d", x$theiler) else "",
            switch(if (is.null(x$transform)) "none" else x$transform, rank = ", on ranks",
                   standardize = ", standardised",
                   none = ""))
  } else {
    "plug-in CMI, permutations within strata"
  }
  if (isTRUE(x$type_from_data)) how <- sprintf("%s; type = \"%s\" from the data", how, x$type)
  sprintf("Causal network (PCMCI): %s", how)
}

#' @export
print.lumora_network <- function(x, digits = 3, ...) {
  cat(network_title(x), "\n", sep = "")
  l <- x$links
  cat(sprintf(paste0("%d variables, lags 1 to %d, %d steps%s; up to %d surrogates per test ",
                     "(seed %d)\n"), length(x$variables), x$tau_max, x$steps,
              if (is.null(x$replications)) "" else sprintf(" of %d replications", x$replications),
              x$nsurr, x$seed))
  cat(sprintf("%d links tested, %d kept at adjusted p-value <= %g (%s)\n", base::nrow(l),
              sum(l$kept), x$alpha, x$p.adjust))
  near <- near_misses(l, x$alpha)
  if (near > 0L) {
    cat(sprintf(paste0("%d near miss%s (adjusted p-value above %g, at most %g): more steps, or ",
                       "a larger `nsurr` where they drew all %d surrogates, can resolve %s\n"),
                near, if (near == 1L) "" else "es", x$alpha, near_factor * x$alpha, x$nsurr,
                if (near == 1L) "it" else "them"))
  }
  if (isTRUE(x$short > 0L)) {
    cat(strwrap(budget_note(x$short, "links", x$nsurr, base::nrow(l), x$alpha, x$p.adjust)),
        sep = "\n")
  }
  kept <- l[l$kept, c("source", "target", "lag", "value", "p.value", "p.adjusted")]
  if (base::nrow(kept)) {
    kept <- kept[order(match(kept$target, x$variables), -kept$value), , drop = FALSE]
    kept$value <- signif(kept$value, digits)
    kept$p.value <- signif(kept$p.value, digits)
    kept$p.adjusted <- signif(kept$p.adjusted, digits)
    cat("\n")
    print(kept, row.names = FALSE)
  }
  invisible(x)
}

#' @export
as.data.frame.lumora_network <- function(x, ...) {
  x$links
}

#' Plot a causal network
#'
#' Draws the kept links of a [causal_network()]: the variables on a circle,
#' an arrow from source to target labelled with the lags of its links, its
#' width growing with the largest CMI among them; a link of a variable to
#' itself (its own past) is a loop outside its node.
#'
#' @param x A `lumora_network` result of [causal_network()].
#' @param col Colour of the arrows.
#' @param main Title; by default it names the method and `alpha`.
#' @param ... Further graphical parameters passed to [graphics::plot.default()].
#' @return `x`, invisibly.
#' @export
plot.lumora_network <- function(x, col = "steelblue4", main = NULL, ...) {
  v <- x$variables
  m <- length(v)
  if (is.null(main)) main <- sprintf("Causal network (PCMCI), links kept at %g", x$alpha)
  angle <- pi / 2 - 2 * pi * (seq_len(m) - 1) / m
  px <- cos(angle)
  py <- sin(angle)
  old <- graphics::par(mar = c(1, 1, 3, 1))
  on.exit(graphics::par(old))
  graphics::plot.default(NA, xlim = c(-1.45, 1.45), ylim = c(-1.45, 1.45), asp = 1, axes = FALSE,
                         xlab = "", ylab = "", main = main, cex.main = 0.85, ...)
  l <- x$links[x$links$kept, , drop = FALSE]
  r <- 0.13  # node radius
  if (base::nrow(l)) {
    from <- match(l$source, v)
    to <- match(l$target, v)
    key <- paste(from, to)
    top <- max(l$value, na.rm = TRUE)
    for (kk in unique(key)) {
      g <- l[key == kk, , drop = FALSE]
      i <- from[key == kk][1L]
      j <- to[key == kk][1L]
      w <- if (is.finite(top) && top > 0) 1 + 4 * max(g$value, 0) / top else 1
      lab <- paste(sort(g$lag), collapse = ",")
      if (i == j) {
        # own past: a loop just outside the node
        cx <- 1.22 * px[i]
        cy <- 1.22 * py[i]
        graphics::symbols(cx, cy, circles = 0.09, inches = FALSE, add = TRUE, fg = col, lwd = w)
        graphics::text(1.4 * px[i], 1.4 * py[i], lab, cex = 0.9, col = col, font = 2)
        next
      }
      dx <- px[j] - px[i]
      dy <- py[j] - py[i]
      d <- sqrt(dx^2 + dy^2)
      ux <- dx / d
      uy <- dy / d
      # links both ways are drawn side by side
      both <- paste(j, i) %in% key
      off <- if (both) 0.04 else 0
      ox <- -uy * off
      oy <- ux * off
      x0 <- px[i] + ux * r + ox
      y0 <- py[i] + uy * r + oy
      x1 <- px[j] - ux * r + ox
      y1 <- py[j] - uy * r + oy
      graphics::arrows(x0, y0, x1, y1, length = 0.1, lwd = w, col = col)
      graphics::text((x0 + x1) / 2 + 2.5 * ox - uy * 0.06, (y0 + y1) / 2 + 2.5 * oy + ux * 0.06,
                     lab, cex = 0.9, col = col, font = 2)
    }
  }
  graphics::symbols(px, py, circles = rep(r, m), inches = FALSE, add = TRUE, bg = "grey95",
                    fg = "grey30")
  # Names shrink to fit inside their node; a long one goes just outside.
  size <- pmin(0.9, 0.9 * (2 * r * 0.9) / graphics::strwidth(v, cex = 0.9))
  inside <- size >= 0.55
  for (i in seq_len(m)) {
    if (inside[i]) {
      graphics::text(px[i], py[i], v[i], cex = size[i])
    } else {
      graphics::text(px[i] * (1 + 1.6 * r), py[i] * (1 + 1.6 * r), v[i], cex = 0.7,
                     adj = c(0.5 - 0.5 * px[i], 0.5 - 0.5 * py[i]), xpd = TRUE)
    }
  }
  if (!base::nrow(l)) graphics::text(0, 0, "no link kept", cex = 0.9, col = "grey30")
  invisible(x)
}

#' Convert a causal network to an igraph graph
#'
#' @param x A `lumora_network` result of [causal_network()].
#' @param kept If `TRUE` (the default), only the kept links become edges;
#'   otherwise every link tested.
#' @return A directed `igraph` graph with the variables as vertices and one
#'   edge per link (several edges between two variables linked at several
#'   lags), with edge attributes `lag`, `value`, `p.value`, `p.adjusted`
#'   and `kept`. Needs the igraph package.
#' @examples
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   set.seed(1)
#'   x <- as.numeric(arima.sim(list(ar = 0.5), 200))
#'   y <- c(0, head(x, -1)) + rnorm(200)
#'   g <- as_igraph(causal_network(cbind(x, y), tau_max = 1, nsurr = 49, seed = 1))
#'   igraph::E(g)$lag
#' }
#' @export
as_igraph <- function(x, kept = TRUE) {
  if (!inherits(x, "lumora_network")) {
    stop("`x` must be a result of causal_network().", call. = FALSE)
  }
  need_package("igraph", "as_igraph()")
  l <- x$links
  if (isTRUE(check_flag(kept, "kept"))) l <- l[l$kept, , drop = FALSE]
  igraph::graph_from_data_frame(l[, c("source", "target", "lag", "value", "p.value",
                                      "p.adjusted", "kept")],
                                directed = TRUE, vertices = data.frame(name = x$variables))
}
