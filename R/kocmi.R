# KOCMI: knockoff conditional mutual information test.

#' Knockoff conditional mutual information test (KOCMI)
#'
#' Tests whether an agent variable carries information about a target
#' beyond what the conditioning variables carry. The conditional mutual
#' information I(target; agent | conds) is compared with I(target; copy |
#' conds) for each of m knockoff copies of the agent: copies that look like
#' the agent given the conditioning variables but are, by construction,
#' unrelated to the target once the conditioning variables are known. The
#' differences (reference minus knockoff CMI, one per copy) are summarised
#' by t = mean / sd (sample standard deviation, no sqrt(m) factor), `NaN`
#' when they are all (nearly) equal or fewer than two.
#'
#' @section p-values:
#' With `contain_null = TRUE` each difference compares a null copy with a
#' knockoff, the m pairs are independent, and the p-value is that of a
#' sign-flip permutation test of a zero mean: the share of `nboots` random
#' sign flips whose mean lies at least as far from 0 as the observed mean
#' (two-sided, ties counted, no +1 correction, so it can be 0; its
#' resolution is 1 / `nboots`). Permutation j draws its signs from a 64-bit
#' Mersenne Twister seeded from `seed` and j only, so the result is the same
#' for every `threads`.
#'
#' With `contain_null = FALSE` (the default) every difference contains the
#' one observed CMI, so the differences are not independent and the
#' sign-flip test would ask whether the observed CMI differs from the
#' *mean* of the knockoff CMIs, not whether it lies outside their spread:
#' on data without any link it rejects at the 5% level most of the time
#' (about two runs in three with 20 copies). The p-value is therefore the
#' one-sided prediction test of the observed CMI among the knockoff CMIs:
#' when the m + 1 estimates are exchangeable and roughly normal,
#' t / sqrt(1 + 1/m) follows a t distribution with m - 1 degrees of freedom,
#' and p = P(T > t / sqrt(1 + 1/m)). Large t means that the agent carries
#' more information than its knockoffs. The sign-flip p-value is kept as
#' `p.sign.flip` in the result.
#'
#' With `type = "cont"` the conditional mutual information is the
#' nearest-neighbour estimate of Frenzel and Pompe (2007), built on the
#' estimators of Kraskov, Stoegbauer and Grassberger (2004), in the maximum
#' norm (`k`, `alg` as in [cond_mutual_info()]); time O(N^2) per estimate
#' and memory O(N). With `type = "disc"` every series (target, agent,
#' conditioning variables and each copy) is first cut into `n` classes by
#' `method`, each on its own, and the plug-in estimate is used.
#'
#' @section Knockoffs:
#' Model-X knockoffs made elsewhere can be passed as `knockoff`, one copy
#' per column. Without them, `n_knockoffs` copies are drawn by conditional
#' resampling: the agent is regressed linearly on the conditioning
#' variables (with an intercept), and each copy is the fitted values plus a
#' random permutation of the residuals. This keeps the part of the agent
#' that the conditioning variables explain linearly and breaks any further
#' tie to the target. It assumes that the agent depends on the conditioning
#' variables linearly with residuals that are exchangeable (independent of
#' the conditioning variables, same distribution for every observation);
#' when the dependence is non-linear, copies differ from the agent in what
#' the conditioning variables explain, and the test can find "information"
#' where there is none. With `contain_null = TRUE` the reference of each
#' copy is a null copy instead of the observed agent; generated null copies
#' come the same way from a regression of the agent on the conditioning
#' variables and the target. The copies are drawn from R's generator seeded
#' with `seed`; the user's random stream is left as it was.
#'
#' @param data A matrix or data frame whose columns are the variables and
#'   whose rows are the observations; the columns used must be numeric.
#' @param target The target variable, one column by number or name.
#' @param agent The agent (source) variable, one column by number or name.
#' @param conds The conditioning variable(s), by column number or name; at
#'   least one.
#' @param knockoff Knockoff copies of the agent: a numeric matrix (or
#'   vector for one copy) with one column per copy and one row per row of
#'   `data`. `NULL` draws `n_knockoffs` copies (see Knockoffs).
#' @param null_knockoff Null copies of the agent, as many as in `knockoff`,
#'   used when `contain_null` is `TRUE`. `NULL` draws them.
#' @param type `"cont"` for the nearest-neighbour estimate on continuous
#'   data, `"disc"` to discretise every series and use plug-in estimates.
#' @param k,alg For `type = "cont"`: the number of nearest neighbours and
#'   the estimator variant, as in [cond_mutual_info()].
#' @param n,method For `type = "disc"`: the number of classes and the
#'   discretisation method (`"sd"`, `"equal"`, `"geometric"`, `"quantile"`,
#'   `"natural"`/`"jenks"`, `"headtail"`/`"headtails"`), as in [surd()].
#' @param n_knockoffs Number of copies to draw when `knockoff` is `NULL`.
#' @param contain_null If `TRUE`, compare each knockoff with a null copy
#'   instead of the observed agent. Defaults to `TRUE` when `null_knockoff`
#'   is given.
#' @param nboots Number of sign-flip permutations.
#' @param seed Seed of the permutations and of drawn copies.
#' @param threads Number of worker threads for the estimates and the
#'   permutations; the result does not depend on it.
#' @param base Logarithm base of the reported mean difference: `exp(1)`
#'   gives nats, 2 bits. The statistic and p-value do not depend on it.
#' @param na.rm If `FALSE`, a missing value in a used column (or in a copy)
#'   is an error; if `TRUE`, only the rows complete in all of them are used.
#' @param jitter For `type = "cont"`: `FALSE`, or `TRUE` (or a seed) to add
#'   noise of 1e-4 times each column's spread to the data and the copies
#'   given, which breaks ties between repeated values (see
#'   [cond_mutual_info()]).
#' @return An object of class `htest`: `statistic` (t), `parameter` (the
#'   number of knockoffs and of permutations), `p.value` (see p-values),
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
#' @export
kocmi <- function(data, target, agent, conds, knockoff = NULL, null_knockoff = NULL,
                  type = c("cont", "disc"), k = 3L, alg = 0L, n = 3L, method = "equal",
                  n_knockoffs = 20L, contain_null = !is.null(null_knockoff), nboots = 1000L,
                  seed = 42L, threads = default_threads(), base = exp(1), na.rm = FALSE,
                  jitter = FALSE) {
  type <- match.arg(type)
  contain_null <- check_flag(contain_null, "contain_null")
  na.rm <- check_flag(na.rm, "na.rm")
  nboots <- check_count(nboots, "nboots")
  n_knockoffs <- check_count(n_knockoffs, "n_knockoffs", min = 2)
  seed <- check_count(seed, "seed")
  threads <- check_threads(threads)
  base <- check_base(base)
  if (type == "cont") {
    a <- cont_args(k, alg, jitter)
    k_slot <- a$k
    alg <- a$alg
    method <- "equal"
  } else {
    if (length(n) != 1L) stop("`n` must be a single number of classes.", call. = FALSE)
    k_slot <- check_classes(n)
    if (length(method) != 1L) stop("`method` must be a single method name.", call. = FALSE)
    method <- check_methods(method)
    alg <- 0L
  }
  require_roles(target = target, agent = agent, conds = conds)
  for (role in c("target", "agent")) {
    if (length(get(role)) != 1L) {
      stop(sprintf("`%s` must name exactly one column.", role), call. = FALSE)
    }
  }
  data <- check_data(data)
  rows <- nrow(data)
  p <- prepare_roles(data, list(target = target, agent = agent, conds = conds), kind = "cont")
  labels <- column_labels(data)
  names_of <- function(cols) labels[resolve_columns(data, cols, "cols")]

  knockoff <- copies_matrix(knockoff, "knockoff", rows)
  null_knockoff <- if (contain_null) copies_matrix(null_knockoff, "null_knockoff", rows)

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

  if (is.null(knockoff) || (contain_null && is.null(null_knockoff))) {
    m <- if (is.null(knockoff)) n_knockoffs else ncol(knockoff)
    x <- p$mat[, p$agent]
    z <- p$mat[, p$conds, drop = FALSE]
    drawn <- with_seed(seed, {
      kn <- if (is.null(knockoff)) resample_copies(x, z, m) else knockoff
      nl <- if (contain_null && is.null(null_knockoff)) {
        resample_copies(x, cbind(z, p$mat[, p$target]), m)
      } else {
        null_knockoff
      }
      list(kn, nl)
    })
    knockoff <- drawn[[1L]]
    null_knockoff <- drawn[[2L]]
  }

  res <- run_cont(RcppKOCMIDetail(p$mat, p$target, p$agent, p$conds, knockoff, null_knockoff,
                                  type, nboots, k_slot, alg, threads, seed, base, method,
                                  contain_null, FALSE), k_slot)
  d <- res$differences
  est <- mean(d[!is.nan(d)])
  # The continuous estimates are in nats.
  if (type == "cont" && abs(base - exp(1)) > 1e-12) est <- est / log(base)
  m <- ncol(knockoff)
  estimator <- if (type == "cont") {
    sprintf("nearest-neighbour estimates, k = %d", k_slot)
  } else {
    sprintf("plug-in estimates on %d \"%s\" classes", k_slot, method)
  }
  t <- res$t_stat
  if (contain_null) {
    p_value <- res$p_value
    alternative <- "two.sided"
    how <- "sign-flip test of null copies against knockoffs"
  } else {
    # The observed CMI against the spread of the knockoff CMIs: t / sqrt(1 +
    # 1/m) is the standardised prediction error of one more draw.
    p_value <- stats::pt(t / sqrt(1 + 1 / m), df = m - 1, lower.tail = FALSE)
    alternative <- "greater"
    how <- "observed CMI against knockoffs"
  }
  structure(list(
    statistic = c(t = t),
    parameter = c(knockoffs = as.numeric(m), permutations = as.numeric(nboots)),
    p.value = p_value,
    estimate = c(`mean CMI difference` = est),
    null.value = c(`mean CMI difference` = 0),
    alternative = alternative,
    method = sprintf("Knockoff conditional mutual information test (%s; %s)", how, estimator),
    data.name = sprintf("target %s, agent %s, given %s", names_of(target), names_of(agent),
                        paste(names_of(conds), collapse = ", ")),
    p.sign.flip = res$p_value
  ), class = "htest")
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
