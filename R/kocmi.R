# KOCMI: knockoff conditional mutual information test.

#' Knockoff conditional mutual information test (KOCMI)
#'
#' Tests whether an agent variable carries information about a target
#' beyond what the conditioning variables carry, by default (`type =
#' "cont"`, as in [cmi_test()]) with the nearest-neighbour estimate;
#' `type = "disc"` cuts every series into classes and uses the plug-in
#' estimate. The conditional mutual information I(target; agents | conds)
#' is compared with I(target; copy | conds) for each of m knockoff copies of
#' the agent: copies that look like the agent given the conditioning
#' variables but are, by construction,
#' unrelated to the target once the conditioning variables are known. The
#' differences (reference minus knockoff CMI, one per copy) are the data of
#' the test. Every estimate is made in nats, so the statistic and the
#' p-values are the same for every `base`; only the reported mean
#' difference is converted to the unit of `base` (a base below 1 is
#' accepted and gives a negative unit, so the sign of the estimate flips).
#'
#' @section p-values:
#' With `contain_null = FALSE` (the default) every difference contains the
#' one observed CMI, so the differences are not independent and a test of
#' their mean would ask whether the observed CMI differs from the *mean* of
#' the knockoff CMIs, not whether it lies outside their spread. The p-value
#' is therefore the one-sided prediction test of the observed CMI among the
#' knockoff CMIs: with d the differences, t = mean(d) / (sd(d) sqrt(1 +
#' 1/m)) is the standardised distance of the observed CMI from the knockoff
#' CMIs, and when the m + 1 estimates are exchangeable and roughly normal
#' it follows a t distribution with m - 1 degrees of freedom; p = P(T > t).
#' This t is the printed statistic. The sign-flip p-value of the
#' differences (below) is kept as `p.sign.flip` for reference; it is not a
#' valid test here (on unlinked data it rejects at the 5% level in about
#' two runs of three).
#'
#' With `contain_null = TRUE` each difference compares a null copy with a
#' knockoff, the m pairs are independent, and the p-value is that of a
#' sign-flip permutation test of a zero mean: (h + 1) / (`nboots` + 1),
#' where h counts the random sign flips whose mean lies at least as far
#' from 0 as the observed mean (two-sided, ties counted); the observed
#' signs count as one of the flips, so the p-value is never 0. The printed
#' t is mean / sd of the differences: flipping signs leaves their sum of
#' squares unchanged, so |t| grows with the absolute mean, and the test of
#' the mean is the test of t. Permutation j draws its signs from a 64-bit
#' Mersenne Twister seeded from `seed` and j only, so the result is the
#' same for every `threads`.
#'
#' With `type = "cont"` the conditional mutual information is the
#' nearest-neighbour estimate of Frenzel and Pompe (2007), built on the
#' estimators of Kraskov, Stoegbauer and Grassberger (2004), in the maximum
#' norm (`k`, `alg` as in [cond_mutual_info()]); time O(N log N) per
#' estimate and memory O(N). With `type = "disc"` every series (target,
#' agent, conditioning variables and each copy) is first cut into `n`
#' classes by `method`, each on its own, and the plug-in estimate is used.
#'
#' @section Knockoffs:
#' Copies made elsewhere (model-X knockoffs) can be passed as `knockoff`,
#' one copy per column, and null copies as `null_knockoff`. Without them,
#' `n_knockoffs` copies are drawn by `sampler`:
#'
#' * `"local"` (the default) assumes no model. Each conditioning variable
#'   is scaled to unit standard deviation, and every row takes the agent
#'   value of one of its `kperm` nearest rows in the conditioning space
#'   (maximum norm, the row itself included), drawn without replacement
#'   where possible: the local permutation of Runge (2018), built on the
#'   indexed neighbour search, O(N log N) per copy. The value taken is then
#'   shifted by the agent's local slope times the gap between the two rows'
#'   conditioning values (the least-squares gradient over the 2 `kperm` + d
#'   nearest rows, d conditioning variables). Without that shift the copies
#'   depend on the conditions a little more loosely than the agent, and the
#'   estimator turns the gap into false alarms (11% instead of 5% on a
#'   quadratic dependence; see `bench/README.md`). `kperm` follows Runge's
#'   rule of 5 to 10 neighbours; 5, the default, keeps the copies closest
#'   to the agent's conditional distribution, larger values trade a
#'   slightly larger size for power. When the `kperm` nearest rows lie a
#'   median of more than half a standard deviation apart (about four
#'   conditioning variables for 500 rows), the copies no longer follow the
#'   agent's dependence on the conditions, and `kocmi()` warns.
#' * `"linear"` regresses the agent linearly on the conditioning variables
#'   (with an intercept); each copy is the fitted values plus a random
#'   permutation of the residuals. It is valid only when the agent depends
#'   on the conditioning variables linearly with exchangeable (for example
#'   Gaussian) residuals: on non-linear dependence the copies differ from
#'   the agent in what the conditions explain, and the test reports links
#'   that are not there (about half of the data sets in the quadratic case
#'   of `bench/README.md`).
#'
#' Drawn null copies (with `contain_null = TRUE` and no `null_knockoff`)
#' come from the same sampler with the target added to the conditioning
#' variables. The paired sign-flip test is far more sensitive to any
#' systematic difference between the two kinds of copies than the default
#' test; see `bench/README.md` for their measured size and power before
#' relying on them. Copies are drawn from streams seeded by `seed` (the
#' local sampler: knockoff j from stream j, null copy j from stream m + j,
#' the same for every `threads`; the linear sampler: R's generator seeded
#' with `seed`); the user's random stream is left as it was.
#'
#' @section What the test assumes:
#' The rows are treated as independent draws of (target, agent, conds):
#' the knockoffs reproduce the agent's dependence on the conditions row by
#' row, not its dependence on other rows. On lagged series, put the past
#' that makes the rows close to independent into `conds` (the target's own
#' past for a transfer-entropy-like question, as in the examples), and use
#' `block` when the agent is autocorrelated beyond what `conds` explains:
#' with `block` = b the rows are cut into blocks of b consecutive rows (the
#' last one wrapping round to the first), each block takes the agent values
#' of one of its `kperm` nearest blocks (by all b rows' conditioning
#' values) in their own order, so the copies keep the agent's dependence
#' on its neighbours in time within a block. Blocks are points of b times
#' d coordinates, so long blocks need many rows (see the warning above).
#' With few copies the t approximation is rough; 20 or more copies are
#' advisable.
#'
#' @param data A matrix or data frame whose columns are the variables and
#'   whose rows are the observations; the columns used must be numeric.
#' @param target The target variable, one column by number or name.
#' @param agents The agent (source) variable whose information about the
#'   target is tested, one column by number or name.
#' @param agent Deprecated name of `agents`, still accepted with a warning.
#' @param conds The conditioning variable(s), by column number or name; at
#'   least one.
#' @param knockoff Knockoff copies of the agent: a numeric matrix (or
#'   vector for one copy) with one column per copy and one row per row of
#'   `data`. `NULL` draws `n_knockoffs` copies (see Knockoffs).
#' @param null_knockoff Null copies of the agent, as many as in `knockoff`,
#'   used when `contain_null` is `TRUE`. `NULL` draws them.
#' @param type `"cont"` for the nearest-neighbour estimate on continuous
#'   data, `"disc"` to discretise every series and use plug-in estimates;
#'   `NULL` (the default) chooses from the columns used: `"cont"` for
#'   numbers, `"disc"` for classes (see [estimator_type]).
#' @param k,alg For `type = "cont"`: the number of nearest neighbours and
#'   the estimator variant, as in [cond_mutual_info()].
#' @param n,method For `type = "disc"`: the number of classes and the
#'   discretisation method (`"sd"`, `"equal"`, `"geometric"`, `"quantile"`,
#'   `"natural"`/`"jenks"`, `"headtail"`/`"headtails"`), as in [surd()].
#' @param n_knockoffs Number of copies to draw when `knockoff` is `NULL`;
#'   when only `null_knockoff` is given, as many knockoffs as null copies
#'   are drawn.
#' @param sampler How copies are drawn: `"local"` (local permutation in the
#'   conditioning space, no model) or `"linear"` (linear model with permuted
#'   residuals, valid for linear-Gaussian dependence only); see Knockoffs.
#' @param kperm For `sampler = "local"`: the number of nearest rows (the row
#'   itself included) among which each row draws, at least 2.
#' @param block For `sampler = "local"`: the number of consecutive rows that
#'   move together (1: single rows); at most half the number of rows.
#' @param contain_null If `TRUE`, compare each knockoff with a null copy
#'   instead of the observed agent. Defaults to `TRUE` when `null_knockoff`
#'   is given.
#' @param nboots Number of sign-flip permutations, at least 1 and at most
#'   10 000 000 (about 6 microseconds each on one thread with 20 copies).
#' @param seed Seed of the permutations and of drawn copies.
#' @param threads Number of worker threads for the estimates and the
#'   permutations; the result does not depend on it.
#' @param base Logarithm base of the reported mean difference: `exp(1)`
#'   gives nats, 2 bits. The statistic and p-values do not depend on it.
#' @param na.rm If `FALSE`, a missing value in a used column (or in a copy)
#'   is an error; if `TRUE`, only the rows complete in all of them are used.
#' @param jitter For `type = "cont"`: `FALSE`, or `TRUE` (or a seed) to add
#'   noise of 1e-4 times each column's spread to the data and the copies
#'   given, which breaks ties between repeated values (see
#'   [cond_mutual_info()]).
#' @return An object of class `htest`: `statistic` (the t of the p-value,
#'   see p-values), `parameter` (the degrees of freedom and the number of
#'   knockoffs; with `contain_null`, the number of knockoffs and of
#'   permutations), `p.value` (see p-values),
#'   `estimate` (the mean CMI difference, observed or null reference minus
#'   knockoff, in units of `base`), `null.value`, `alternative`, `method`,
#'   `data.name`, and `p.sign.flip`, the sign-flip p-value of the
#'   differences.
#' @references
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#'
#' Frenzel, S. and Pompe, B. (2007). Partial mutual information for coupling
#' analysis of multivariate time series. *Physical Review Letters*, 99(20),
#' 204101. \doi{10.1103/PhysRevLett.99.204101}
#'
#' Runge, J. (2018). Conditional independence testing based on a
#' nearest-neighbor estimator of conditional mutual information.
#' *Proceedings of the 21st International Conference on Artificial
#' Intelligence and Statistics*, PMLR 84, 938-947.
#'
#' Candes, E., Fan, Y., Janson, L. and Lv, J. (2018). Panning for gold:
#' model-X knockoffs for high dimensional controlled variable selection.
#' *Journal of the Royal Statistical Society B*, 80(3), 551-577.
#' \doi{10.1111/rssb.12265}
#' @examples
#' set.seed(1)
#' z <- rnorm(300)
#' x <- z + rnorm(300)
#' y <- x + z + rnorm(300)          # x drives y beyond z
#' w <- z + rnorm(300)              # w only shares z's influence
#' d <- data.frame(y, x, w, z)
#' kocmi(d, "y", "x", "z", n_knockoffs = 10, nboots = 200)
#' kocmi(d, "y", "w", "z", n_knockoffs = 10, nboots = 200)
#'
#' # v and u both follow z^2 and nothing else: copies drawn by the default
#' # sampler follow it too, copies from a linear model of v on z do not
#' v <- z^2 + 0.3 * rnorm(300)
#' u <- z^2 + rnorm(300)
#' kocmi(data.frame(u, v, z), "u", "v", "z", n_knockoffs = 10)$p.value
#' kocmi(data.frame(u, v, z), "u", "v", "z", n_knockoffs = 10, sampler = "linear")$p.value
#' @export
kocmi <- function(data, target, agents, conds, knockoff = NULL, null_knockoff = NULL,
                  type = NULL, k = 3L, alg = 0L, n = 3L, method = "equal",
                  n_knockoffs = 20L, sampler = c("local", "linear"), kperm = 5L, block = 1L,
                  contain_null = !is.null(null_knockoff), nboots = 1000L, seed = 42L,
                  threads = default_threads(), base = exp(1), na.rm = FALSE, jitter = FALSE,
                  agent) {
  renamed_arg("agents", "agent")
  type <- resolve_type(type, check_data(data), list(target = target, agents = agents,
                                                    conds = conds), c("cont", "disc"))
  sampler <- match.arg(sampler)
  contain_null <- check_flag(contain_null, "contain_null")
  na.rm <- check_flag(na.rm, "na.rm")
  if (is.numeric(nboots) && length(nboots) == 1L && isTRUE(nboots > max_sign_flips)) {
    stop(sprintf("`nboots` must be at most %s sign-flip permutations.",
                 format(max_sign_flips, big.mark = " ", scientific = FALSE)), call. = FALSE)
  }
  nboots <- check_count(nboots, "nboots", min = 1)
  n_knockoffs_given <- !missing(n_knockoffs)
  n_knockoffs <- check_count(n_knockoffs, "n_knockoffs", min = 2)
  kperm <- check_count(kperm, "kperm", min = 2)
  block <- check_count(block, "block", min = 1)
  if (sampler == "linear" && block != 1L) {
    stop("`block` applies to the local sampler only.", call. = FALSE)
  }
  seed <- check_count(seed, "seed")
  threads <- check_threads(threads)
  base <- check_base(base)
  if (type == "cont") {
    a <- cont_args(k, alg, jitter)
    k_slot <- a$k
    alg <- a$alg
    method <- "equal"
  } else {
    k_slot <- check_count(n, "n", min = 1)
    if (length(method) != 1L) stop("`method` must be a single method name.", call. = FALSE)
    method <- check_methods(method)
    alg <- 0L
  }
  require_roles(target = target, agents = agents, conds = conds)
  for (role in c("target", "agents")) {
    if (length(get(role)) != 1L) {
      stop(sprintf("`%s` must name exactly one column.", role), call. = FALSE)
    }
  }
  data <- check_data(data)
  rows <- nrow(data)
  p <- prepare_roles(data, list(target = target, agents = agents, conds = conds), kind = "cont")
  labels <- column_labels(data)
  names_of <- function(cols) labels[resolve_columns(data, cols, "cols")]
  # The CMI given a set that holds the agent (or the target) is 0 for the
  # agent and its copies alike; such a test would compare noise with noise.
  if (p$agents == p$target) {
    stop(sprintf("`agents` and `target` are the same column (%s).", names_of(agents)),
         call. = FALSE)
  }
  for (role in c("agents", "target")) {
    if (p[[role]] %in% p$conds) {
      stop(sprintf("`conds` contains the %s (%s); a variable cannot be tested given itself.",
                   c(agents = "agent", target = "target")[[role]], names_of(get(role))),
           call. = FALSE)
    }
  }

  knockoff <- copies_matrix(knockoff, "knockoff", rows)
  null_knockoff <- if (contain_null) copies_matrix(null_knockoff, "null_knockoff", rows)
  if (!is.null(knockoff) && !is.null(null_knockoff) && ncol(knockoff) != ncol(null_knockoff)) {
    stop(sprintf("`knockoff` has %d copies but `null_knockoff` has %d; give as many of each.",
                 ncol(knockoff), ncol(null_knockoff)), call. = FALSE)
  }
  if (is.null(knockoff) && !is.null(null_knockoff)) {
    # Only null copies given: draw as many knockoffs.
    if (n_knockoffs_given && n_knockoffs != ncol(null_knockoff)) {
      stop(sprintf("`null_knockoff` has %d copies but `n_knockoffs` is %d; give as many of each.",
                   ncol(null_knockoff), n_knockoffs), call. = FALSE)
    }
    n_knockoffs <- ncol(null_knockoff)
  }
  m_draw <- if (is.null(knockoff)) n_knockoffs else ncol(knockoff)
  drawn <- (is.null(knockoff) + (contain_null && is.null(null_knockoff))) * m_draw
  if (as.numeric(drawn) * rows > max_copy_values) {
    stop(sprintf(paste0("`%s` = %d copies of %d rows exceed the limit of %s values ",
                        "drawn in one call."),
                 if (is.null(knockoff)) "n_knockoffs" else "knockoff", m_draw, rows,
                 format(max_copy_values, big.mark = " ", scientific = FALSE)), call. = FALSE)
  }

  keep <- complete_rows(p$mat, knockoff, null_knockoff)
  if (!all(keep)) {
    if (!na.rm) {
      stop(sprintf(paste0("%d of the %d rows have a missing value in the columns used or in a ",
                          "knockoff copy; set `na.rm = TRUE` to use the complete rows."),
                   sum(!keep), rows), call. = FALSE)
    }
    p$mat <- p$mat[keep, , drop = FALSE]
    if (!is.null(knockoff)) knockoff <- knockoff[keep, , drop = FALSE]
    if (!is.null(null_knockoff)) null_knockoff <- null_knockoff[keep, , drop = FALSE]
  }
  if (drawn > 0 && sampler == "local" && block > nrow(p$mat) %/% 2) {
    stop(sprintf("`block` = %d leaves fewer than two blocks in %d rows.", block, nrow(p$mat)),
         call. = FALSE)
  }
  if (type == "cont") {
    check_enough_rows(nrow(p$mat), k_slot)
    if (!is.null(a$jitter)) {
      # One draw of noise over the data and the copies given.
      all <- add_jitter(cbind(p$mat, knockoff, null_knockoff), a$jitter)
      width <- function(x) if (is.null(x)) 0L else ncol(x)
      parts <- rep(1:3, c(ncol(p$mat), width(knockoff), width(null_knockoff)))
      p$mat <- all[, parts == 1L, drop = FALSE]
      if (!is.null(knockoff)) knockoff <- all[, parts == 2L, drop = FALSE]
      if (!is.null(null_knockoff)) null_knockoff <- all[, parts == 3L, drop = FALSE]
    }
    warn_ties(p$mat, list(seq_len(ncol(p$mat))), k_slot)
  }

  constant <- function(v) length(v) > 0L && all(v == v[1L])
  if (constant(p$mat[, p$target])) {
    # A constant target shares no information with anything: every CMI is 0.
    stop(sprintf(paste0("`target` (%s) is constant in the rows used: it shares no information ",
                        "with the agent or its knockoffs, so there is nothing to test."),
                 names_of(target)), call. = FALSE)
  }
  if (is.null(knockoff) && constant(p$mat[, p$agents])) {
    # Copies drawn from a constant agent are that constant: every CMI
    # difference is 0 and the test has no spread to compare it with.
    stop(sprintf(paste0("`agents` (%s) is constant in the rows used: it carries no information ",
                        "about the target, and knockoffs drawn from it equal it, so there is ",
                        "nothing to test."), names_of(agents)), call. = FALSE)
  }
  if (drawn > 0) {
    m <- m_draw
    x <- p$mat[, p$agents]
    z <- p$mat[, p$conds, drop = FALSE]
    zy <- cbind(z, p$mat[, p$target])
    need_null <- contain_null && is.null(null_knockoff)
    if (need_null) {
      warning(paste0(
        "Drawn null copies are not calibrated: on data without a link the paired sign-flip ",
        "test rejects far more often than its level (see ?kocmi). Pass null copies made for ",
        "the data as `null_knockoff`, or leave `contain_null = FALSE`."), call. = FALSE)
    }
    if (sampler == "local") {
      # Knockoffs from the streams 0 .. m - 1 of `seed`, null copies from
      # m .. 2m - 1, so that each set is the same whether or not the other
      # is drawn.
      # Values are shifted along the conditions only: for null copies the
      # target column chooses neighbours, but a shift along it would carry
      # the target's own values into the copies.
      draw <- function(cond, first) {
        r <- RcppKOCMILocalCopies(x, cond, kperm, block, ncol(z), m, seed, first, threads)
        check_reach(r$radius, kperm, ncol(cond) * block, ceiling(nrow(cond) / block),
                    if (block > 1L) "blocks" else "rows")
        r$copies
      }
      if (is.null(knockoff)) knockoff <- draw(z, 0L)
      if (need_null) null_knockoff <- draw(zy, m)
    } else {
      drawn_copies <- with_seed(seed, {
        kn <- if (is.null(knockoff)) resample_copies(x, z, m) else knockoff
        nl <- if (need_null) resample_copies(x, zy, m) else null_knockoff
        list(kn, nl)
      })
      knockoff <- drawn_copies[[1L]]
      null_knockoff <- drawn_copies[[2L]]
    }
  }

  # Every estimate in nats, so that neither the statistic nor the p-values
  # depend on the unit; only the reported mean difference is converted.
  res <- run_cont(RcppKOCMIDetail(p$mat, p$target, p$agents, p$conds, knockoff, null_knockoff,
                                  type, nboots, k_slot, alg, threads, seed, exp(1), method,
                                  contain_null, FALSE), k_slot)
  d <- res$differences
  est <- mean(d[!is.nan(d)]) / log(base)
  m <- ncol(knockoff)
  estimator <- if (type == "cont") {
    sprintf("nearest-neighbour estimates, k = %d", k_slot)
  } else {
    sprintf("plug-in estimates on %d \"%s\" classes", k_slot, method)
  }
  copies <- if (drawn == 0) {
    "knockoffs given"
  } else if (sampler == "local") {
    sprintf("local-permutation knockoffs, kperm = %d%s", kperm,
            if (block > 1L) sprintf(", blocks of %d rows", block) else "")
  } else {
    "linear-model knockoffs"
  }
  # The sign-flip p-value counts the observed sign pattern as one of the
  # permutations, so it is never 0.
  p_flip <- if (is.nan(res$p_value)) NaN else (res$hits + 1) / (nboots + 1)
  if (contain_null) {
    # |mean / sd| grows with |mean| over the sign flips (the sum of squares
    # does not change), so the test of the mean is the test of this t.
    statistic <- c(t = res$t_stat)
    parameter <- c(knockoffs = as.numeric(m), permutations = as.numeric(nboots))
    p_value <- p_flip
    alternative <- "two.sided"
    how <- "sign-flip test of null copies against knockoffs"
  } else {
    # The observed CMI against the spread of the knockoff CMIs: the
    # standardised prediction error of one more draw, t / sqrt(1 + 1/m),
    # with m - 1 degrees of freedom.
    statistic <- c(t = res$t_stat / sqrt(1 + 1 / m))
    parameter <- c(df = m - 1, knockoffs = as.numeric(m))
    p_value <- stats::pt(statistic[[1L]], df = m - 1, lower.tail = FALSE)
    alternative <- "greater"
    how <- "observed CMI against knockoffs"
  }
  structure(list(
    statistic = statistic,
    parameter = parameter,
    p.value = p_value,
    estimate = c(`mean CMI difference` = est),
    null.value = c(`mean CMI difference` = 0),
    alternative = alternative,
    method = sprintf("Knockoff conditional mutual information test (%s; %s; %s%s)", how, copies,
                     estimator, if (isTRUE(attr(type, "from_data"))) {
                       sprintf("; type = \"%s\" from the data", type)
                     } else ""),
    data.name = sprintf("target %s, agent %s, given %s", names_of(target), names_of(agents),
                        paste(names_of(conds), collapse = ", ")),
    p.sign.flip = p_flip
  ), class = "htest")
}

# Limits checked before anything is allocated: the sign-flip test keeps one
# hit per permutation (8 bytes each, about 6 microseconds each to draw), and
# the drawn copies are held in R and again, as classes or copies, in the
# routine.
max_sign_flips <- 1e7
max_copy_values <- 2^27

# Warns when the kperm nearest rows in the conditioning space lie so far
# apart that a local-permutation copy no longer follows the agent's
# dependence on the conditions. `radius` is the median distance to the
# farthest of the kperm neighbours, in standard deviations (maximum norm);
# 0.5 is reached at about 4 dimensions for 500 rows.
check_reach <- function(radius, kperm, dims, points, what) {
  if (is.finite(radius) && radius > 0.5) {
    warning(sprintf(paste0(
      "The %d nearest of %d %s in the %d-dimensional conditioning space lie a median %.2f ",
      "standard deviations apart: the knockoff copies keep only part of the agent's ",
      "dependence on `conds`, and the test may report links that are not there. Use fewer ",
      "conditioning variables or more rows."), kperm, points, what, dims, radius), call. = FALSE)
  }
  invisible(radius)
}

# Copies of the agent as a double matrix with one column per copy, or NULL.
copies_matrix <- function(x, arg, rows) {
  if (is.null(x)) {
    return(NULL)
  }
  if (is.data.frame(x)) x <- as.matrix(x)
  if (is.atomic(x) && is.null(dim(x))) x <- matrix(x, ncol = 1L)
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop(sprintf("`%s` must be a numeric matrix with one column per copy.", arg), call. = FALSE)
  }
  if (ncol(x) == 0L) stop(sprintf("`%s` has no columns.", arg), call. = FALSE)
  if (nrow(x) != rows) {
    stop(sprintf("`%s` has %d rows but `data` has %d rows.", arg, nrow(x), rows), call. = FALSE)
  }
  storage.mode(x) <- "double"
  dimnames(x) <- NULL
  x
}

# Rows without a missing value in the data columns and the copies given.
complete_rows <- function(...) {
  mats <- Filter(Negate(is.null), list(...))
  keep <- rep(TRUE, nrow(mats[[1L]]))
  for (m in mats) keep <- keep & !is.na(rowSums(m))
  keep
}

# m copies of x: the least-squares fit of x on an intercept and `z`, plus
# a random permutation of the residuals for each copy.
resample_copies <- function(x, z, m) {
  q <- qr(cbind(1, z))
  r <- qr.resid(q, x)
  fitted <- x - r
  n <- length(x)
  matrix(vapply(seq_len(m), function(i) fitted + r[sample.int(n)], numeric(n)), nrow = n)
}
