# Entropies, mutual information and transfer entropy.

#' How the estimator type is chosen from the data
#'
#' Every function with a `type` argument (the measures, the tests,
#' [causality_matrix()], [causal_network()], [surd()], [kocmi()] and
#' [embedding()]) takes `type = NULL` by default and then reads it from the
#' columns the call uses, by one rule:
#' * factors, character and logical columns, and other classed columns
#'   such as dates, hold classes;
#' * a numeric column holds classes when every value present is a whole
#'   number and it has at most 20 distinct values (codes such as 1, 2, 3,
#'   counts of a few levels), and numbers otherwise (one value with a
#'   fraction suffices).
#'
#' Columns that all hold classes give `type = "disc"` (plug-in estimates),
#' columns that all hold numbers `type = "cont"` (nearest-neighbour
#' estimates). Where both kinds meet, the call stops with an error that
#' names the columns of each kind and the choices. The choice shows in the
#' result: a measure's value prints it (and carries it in the attribute
#' `type`), a test's `method` names it, matrices, networks and SURD results
#' print it. An explicit `type` is used as given, and the value is then the
#' plain number it always was (transfer entropy still names its direction).
#'
#' A marked value is a number: arithmetic and mathematical functions on it
#' give plain numbers, and `as.numeric()` drops the label.
#' @examples
#' set.seed(1)
#' d <- data.frame(a = rnorm(300), b = rnorm(300), g = sample(1:3, 300, TRUE))
#' mutual_info(d, "a", "b")                 # numbers: nearest-neighbour estimate
#' mutual_info(d, "g", "g")                 # classes: plug-in estimate, log(3)
#' try(mutual_info(d, "a", "g"))            # both kinds: choose a type
#' mutual_info(d, "a", "g", type = "disc")  # a plain number
#' @name estimator_type
NULL

#' Shared arguments of the information measures
#'
#' @param data A matrix or data frame whose columns are the variables and
#'   whose rows are the observations (a plain vector or factor counts as one
#'   variable). For `type = "disc"` columns may be integer, double, character,
#'   factor (taken by their labels) or logical; for `type = "cont"` they must
#'   be numeric. An sf data frame counts without its geometry column. See
#'   the vector form below for plain vectors.
#' @param target The target variable(s), by column number or column name.
#'   Several columns form one joint variable.
#' @param agents The variable(s) whose information about the target is
#'   measured (the source), by column number or name.
#' @param conds The conditioning variable(s), by column number or name.
#' @param type `"disc"` for plug-in estimates on categorical data, `"cont"`
#'   for nearest-neighbour estimates on continuous data, `"mixed"` (mutual
#'   information, conditional mutual information and transfer entropy) for
#'   nearest-neighbour estimates on data where some columns are classes and
#'   the others numbers (see the section Mixed data); `NULL` (the default)
#'   chooses from the columns used: `"cont"` for numbers, `"disc"` for
#'   classes, `"mixed"` where both meet (see [estimator_type]).
#' @param classes For `type = "mixed"`: columns (numbers or names) to read
#'   as classes whatever their type, such as integer class codes. Factor,
#'   character and logical columns are classes in any case; all other
#'   columns are numbers.
#' @param base Logarithm base of the result: `exp(1)` (the default) gives
#'   nats, 2 gives bits. It must be a positive number other than 1.
#' @param na.rm For `type = "disc"`: if `TRUE`, each entropy leaves out the
#'   observations with a missing value in one of its variables; if `FALSE`, a
#'   missing value is a category of its own. For `type = "cont"`: if `FALSE`
#'   (the default), a missing value (`NA` or `NaN`) in a column used is an
#'   error that says how many rows have one; if `TRUE`, the rows complete in
#'   the columns used are kept (for transfer entropy, the complete rows after
#'   lagging, so no row pairs values across a gap).
#' @param jitter For `type = "cont"`: `FALSE` (the default), or `TRUE` or a
#'   whole number (the seed; `TRUE` is seed 1) to add uniform noise on
#'   +-1e-4 times each column's standard deviation to a copy of the data
#'   before estimating. It breaks ties between repeated values; R's random
#'   stream is left untouched.
#' @param normalize If `TRUE`, divide by the joint entropy of target and
#'   agents (given the conditioning variables, where there
#'   are any), when that is positive. For `type = "cont"` the divisor is a
#'   differential entropy in nats: the ratio ignores `base` but depends on
#'   the units of the data (rescaling a column changes it), and it is `NaN`
#'   when that entropy is not positive (data on a small scale).
#' @param k For `type = "cont"`: the number of nearest neighbours (at
#'   least 1). Larger `k` lowers the variance and raises the bias of the
#'   estimate.
#' @param threads For `type = "cont"`: the number of worker threads (default:
#'   the `lumora.threads` option, else 1). The result does not depend on it.
#' @param theiler For `type = "cont"`: the Theiler window, a whole number of
#'   time steps (default 0, no window). Two rows i and j with
#'   `abs(i - j) <= theiler` are neither neighbours of each other nor
#'   counted in each other's neighbour counts; 0 leaves out only the row
#'   itself. See the section Theiler window. The local values
#'   (`local = TRUE`) have no window: there it must be 0.
#' @param alg For `type = "cont"`: the estimator variant. `0` is the first
#'   algorithm of Kraskov, Stoegbauer and Grassberger (2004): marginal
#'   neighbours are counted strictly inside the radius of the k-th joint
#'   neighbour and enter as digamma(n + 1). `1` is their second algorithm:
#'   each marginal takes its own radius, the largest distance in that
#'   variable set among the k joint neighbours; neighbours on the radius
#'   count and enter as digamma(n); mutual information subtracts 1/k and the
#'   conditional form (Frenzel and Pompe 2007) subtracts 2/k and adds 1/n of
#'   each of its two joint counts. For entropies `1` adds 1/k. Any other
#'   value counts inclusively inside the joint radius with digamma(n) and no
#'   1/k term.
#' @param local If `TRUE`, the local (pointwise) values, one per row of
#'   `data`, whose mean is the estimate: see [local_values] (plug-in
#'   estimates only).
#' @param nrow With `local = TRUE`: the number of grid rows when the rows of
#'   `data` are the cells of a grid in row-major order; the local values
#'   then come back as a matrix of the grid's shape (taken from the raster
#'   for a terra `SpatRaster`, which gives a raster).
#' @param interact Deprecated name of `agents`, still accepted with a
#'   warning.
#' @param estimator For `type = "disc"`: how each entropy is estimated from
#'   the counts of its joint states (see the section Plug-in estimators):
#'   `"emp"` (the default) the plug-in value, `"mm"` Miller-Madow, `"shrink"`
#'   James-Stein shrinkage, `"sg"` Schurmann-Grassberger. The values equal
#'   those of the infotheo package under the same names.
#' @references
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#'
#' Frenzel, S. and Pompe, B. (2007). Partial mutual information for coupling
#' analysis of multivariate time series. *Physical Review Letters*, 99(20),
#' 204101. \doi{10.1103/PhysRevLett.99.204101}
#' @section Plug-in estimators:
#' With `type = "disc"` every measure is a sum of joint entropies (mutual
#' information H(X) + H(Y) - H(X, Y), conditional mutual information
#' H(X, Z) + H(Y, Z) - H(Z) - H(X, Y, Z), transfer entropy the conditional
#' mutual information of the lagged columns), and each entropy is estimated
#' from the counts n_1, ..., n_m of the m joint states observed among its N
#' observations:
#' * `"emp"`: the plug-in value H = -sum (n_k/N) log(n_k/N), biased
#'   downwards by about (m - 1) / (2N) nats, so that dependence measures of
#'   unrelated variables come out positive at small N.
#' * `"mm"`: Miller-Madow, the plug-in value plus (m - 1) / (2N).
#' * `"sg"`: psi(N + 1) - sum (n_k/N) psi(n_k + 1) (psi the digamma function),
#'   the Schurmann-Grassberger form infotheo computes: the posterior mean of
#'   the entropy under a Dirichlet prior whose pseudo-count tends to 0.
#' * `"shrink"`: the James-Stein shrinkage of the frequencies towards 1/m
#'   with the intensity lambda of Hausser and Strimmer,
#'   (1 - sum p_k^2) / ((N - 1) sum (1/m - p_k)^2); as in infotheo, the
#'   entropy is the posterior mean under the Dirichlet pseudo-count
#'   lambda N / (m (1 - lambda)) that gives those frequencies, and log(m)
#'   once lambda reaches 1. One state has entropy 0 (infotheo gives `NaN`).
#'
#' As in infotheo, a corrected mutual information below 0 is returned as 0;
#' conditional mutual information and transfer entropy are not clamped.
#' The shrinkage estimate equals infotheo's up to N = 46340 observations;
#' above, infotheo's N^2 overflows 32-bit integers and its values drift.
#'
#' Unobserved states do not enter: m counts only the states seen. Each
#' estimator costs one pass over the counts, so the time is that of
#' `"emp"`.
#'
#' Miller, G. A. (1955). Note on the bias of information estimates. In H.
#' Quastler (Ed.), *Information Theory in Psychology: Problems and Methods*
#' (pp. 95-100). Free Press.
#'
#' Schurmann, T. and Grassberger, P. (1996). Entropy estimation of symbol
#' sequences. *Chaos*, 6(3), 414-427. \doi{10.1063/1.166191}
#'
#' Hausser, J. and Strimmer, K. (2009). Entropy inference and the James-Stein
#' estimator, with application to nonlinear gene association networks.
#' *Journal of Machine Learning Research*, 10, 1469-1484.
#'
#' Wolpert, D. H. and Wolf, D. R. (1995). Estimating functions of probability
#' distributions from a finite set of samples. *Physical Review E*, 52(6),
#' 6841-6854. \doi{10.1103/PhysRevE.52.6841}
#' @section Continuous estimates:
#' With `type = "cont"` the measures are nearest-neighbour estimates in the
#' maximum norm (Kozachenko-Leonenko for entropies, Kraskov-Stoegbauer-
#' Grassberger for mutual information, Frenzel-Pompe for conditional mutual
#' information). Missing values are handled by `na.rm` (an error, or the
#' complete rows). The routines underneath, when called directly, compare two
#' observations over the variables both have instead; a pair without a
#' shared variable is no neighbour there.
#'
#' The estimates need distinct values: a neighbour radius with 2 eps <=
#' 1.5e-8 counts as zero, so repeated values (rounded or integer data) and
#' data in very small units give meaningless numbers. When 5% or more of the
#' observations are in that case the functions warn; rescale the data, use
#' `jitter`, or use the discrete estimator. Equal infinite values have no
#' distance to each other, other infinite values an infinite one.
#'
#' Neighbours are found by exact search (sorted values for one variable,
#' k-d trees for several), so time grows about as N log N in few dimensions
#' and memory as N times the number of variables. Observations with an
#' infinite value are compared with every other observation, which costs N
#' per such observation.
#' @section Mixed data:
#' With `type = "mixed"` some columns are classes (factor, character and
#' logical columns, and those named in `classes`) and the others numbers.
#' Two rows are neighbours only when they share their classes in every
#' class column of a variable set; their distance is then the maximum norm
#' of their numbers (0 when the set has no numeric column). The estimates
#' are the first algorithm of Kraskov, Stoegbauer and Grassberger with the
#' tie rule of Gao, Kannan, Oh and Viswanath (2017) for mutual information
#' and of Mesner and Shalizi (2021) for the conditional form: when the k-th
#' neighbour of a row is at distance 0, its neighbour number k_i becomes
#' the number of rows tied with it and each marginal count the number of
#' rows tied with it there, so that repeated values and classes count as
#' ties instead of breaking the estimate. I(X; Y) is the mean of psi(k_i) +
#' psi(N) - psi(n_X + 1) - psi(n_Y + 1) (clamped at 0) and I(X; Y | Z) the
#' mean of psi(k_i) - psi(n_XZ + 1) - psi(n_YZ + 1) + psi(n_Z + 1); transfer
#' entropy is the latter on the lagged columns, a lagged class column being
#' classes too. A row whose classes fewer than `k` others share takes them
#' all as neighbours; a row whose classes no other row shares adds 0.
#'
#' On numbers alone without ties the values are those of `type = "cont"`
#' with `alg = 0`, bit for bit; on classes alone they tend to the plug-in
#' values as N grows (the difference falls as 1/N). Because classes never
#' mix in a neighbourhood, the estimate does not depend on the units of
#' the numbers relative to the class codes. Missing values follow `na.rm`
#' as for `type = "cont"`; numbers must be finite. There is one algorithm
#' (`alg = 0`), no Theiler window, no `jitter` (ties are counted, not
#' broken) and no normalised form. Neighbours come from one index per
#' class stratum, so the time is about that of the continuous estimator.
#'
#' Gao, W., Kannan, S., Oh, S. and Viswanath, P. (2017). Estimating mutual
#' information for discrete-continuous mixtures. *Advances in Neural
#' Information Processing Systems*, 30.
#'
#' Mesner, O. C. and Shalizi, C. R. (2021). Conditional mutual information
#' estimation for mixed, discrete and continuous data. *IEEE Transactions
#' on Information Theory*, 67(1), 464-484.
#' @section Theiler window:
#' On a time series, the rows next to a row in time are usually its nearest
#' neighbours in value too, because the series moves slowly (autocorrelation),
#' not because of the dependence being measured. The nearest-neighbour
#' estimates then see structure that is only temporal: mutual information of
#' two independent autocorrelated series comes out clearly positive (about
#' 0.05 nats for two AR(1) series with coefficient 0.9 and 0.2 nats with
#' 0.97 at N = 500, against 0.016 for independent rows). A Theiler window
#' (Theiler 1986) leaves out, for each row, the rows at most `theiler` steps
#' away (`abs(i - j) <= theiler`; the row itself is always left out), both
#' as neighbours and from the neighbour counts, so that neighbours come from
#' other stretches of the series; the psi(N) term of the entropies and of
#' mutual information then becomes the mean of psi(M + 1), M the number of
#' rows outside a row's window. With a window of three decorrelation times
#' the mutual information of those series drops to about 0.01 nats.
#'
#' Use it for mutual information and entropies of autocorrelated series
#' (not for rows in random order, where it only costs neighbours). Choose
#' it from the data: the lag where the autocorrelation of the variables
#' first falls below 1/e or to zero, or a few times the decorrelation time
#' -1 / log(r1), r1 the lag-1 autocorrelation (for an AR(1) series with
#' coefficient 0.9 that is 10 steps, for 0.97 about 33). Transfer entropy,
#' and conditional mutual information given the target's own past, are
#' less affected by temporal neighbours, since the condition already holds
#' them close; there a window of a strongly autocorrelated target pushes
#' the estimate below 0 (about -0.02 nats at N = 2 000 for coefficient
#' 0.97), so leave it at 0 or small. In the surrogate tests the statistic
#' and every surrogate use the same window, so the test stays comparable.
#'
#' Every row must keep at least `k` rows outside its window (at least
#' `2 * theiler + k + 1` rows in all), else the call fails with an error
#' that says so. Steps are row numbers of `data`: rows dropped by
#' `na.rm = TRUE` keep their place in time, and for transfer entropy the
#' steps are those of the aligned time index. The window is built into the
#' indexed neighbour search; its extra time grows with its width (1.1 to
#' 1.3 times the time without a window at `theiler = 10`, 1.5 to 2 times at
#' 100, for N = 2 000 to 200 000). With `theiler = 0` the results are those
#' of the estimator without a window, bit for bit.
#'
#' Theiler, J. (1986). Spurious dimension from correlation algorithms applied
#' to limited time-series data. *Physical Review A*, 34(3), 2427-2432.
#' \doi{10.1103/PhysRevA.34.2427}
#' @section Vector form:
#' Besides the column form, `f(data, target, ...)` with variables chosen from
#' the columns of a matrix or data frame, `entropy(x)`, `mutual_info(x, y)`,
#' `cond_mutual_info(x, y, z)` and `transfer_entropy(x, y)` take the
#' variables themselves, as plain vectors or factors of equal length (as the
#' functions of the infotheo package do). The call is read in the vector
#' form when `data` is a vector or factor of at least two values and the
#' second argument is a vector or factor of the same length; a column
#' selection is never that long. `x` is the source (`agents`), `y` the
#' target and `z` the condition (a vector, or a matrix or data frame of
#' several conditioning variables), so `transfer_entropy(x, y)` is the
#' transfer entropy from `x` to `y`. All other arguments work as in the
#' column form.
#' @section Routines underneath:
#' Each measure calls a registered routine of the package's library:
#' `mutual_info()` calls `RcppDiscMIExt` or `RcppContMIExt`, and so on. An
#' `Ext` routine is the routine of the same name without `Ext`
#' (`.Call("_lumora_RcppDiscMI", ...)` and its like, whose argument lists
#' stay fixed for code that calls them directly) with the worker count, the
#' Theiler window and, for data frames, the columns read in place added;
#' with one worker and no window the two give the same value to the bit.
#' Where the functions choose otherwise than the plain routine, a direct
#' call gives another value: continuous estimates drop the rows with a
#' missing value (or stop, with `na.rm = FALSE`) where the routine compares
#' two observations over the variables both have; continuous transfer
#' entropy over missing values is the conditional mutual information of the
#' complete aligned rows; `jitter` adds noise first; the `estimator`s other
#' than `"emp"` have no plain routine; factor columns are coded by their
#' labels and logical ones as 0 and 1. The tests ([mi_test()] and the
#' others) estimate with their own `k`.
#' @name info_args
#' @keywords internal
NULL

vector_form_extra <- paste("In the vector form give the variables as f(x, y) or f(x, y, z);",
                           "to select columns, `data` must be a matrix or data frame.")

check_type <- function(type) {
  if (identical(type, c("disc", "cont"))) return("disc")  # the default of the signatures
  match.arg(type, c("disc", "cont", "mixed"))
}

# The entropies have no mixed form.
no_mixed <- function(type) {
  if (identical(type, "mixed")) {
    stop(paste("type = \"mixed\" is available for mutual_info(), cond_mutual_info() and",
               "transfer_entropy()."), call. = FALSE)
  }
}

# The entropy estimator of the plug-in measures; the continuous estimators
# have none.
check_estimator <- function(estimator, type) {
  if (!is.character(estimator) || !length(estimator) || anyNA(estimator)) {
    stop("`estimator` must be one of \"emp\", \"mm\", \"shrink\" or \"sg\".", call. = FALSE)
  }
  estimator <- match.arg(estimator, c("emp", "mm", "shrink", "sg"))
  if (type != "disc" && estimator != "emp") {
    stop("`estimator` applies to type = \"disc\" only.", call. = FALSE)
  }
  estimator
}

# A plug-in measure with a bias-corrected entropy estimator.
disc_estimate <- function(measure, mat, target, agents = integer(), conds = integer(),
                          base, na.rm, normalize = FALSE, estimator, target_lag = 1L,
                          lag = 1L, single_lag = FALSE, threads = default_threads(),
                          p = list()) {
  disc_value(RcppDiscEstimate(mat, measure, target, agents, conds, target_lag, lag, base, na.rm,
                              normalize, single_lag, estimator, check_threads(threads)), p)
}

# Checks the arguments that only the continuous estimators use.
cont_args <- function(k, alg, jitter, threads = 1L) {
  list(k = check_count(k, "k", min = 1), alg = check_count(alg, "alg", min = 0),
       jitter = check_jitter(jitter), threads = check_threads(threads))
}

# The continuous estimators need every variable role filled.
require_roles <- function(...) {
  roles <- list(...)
  for (arg in names(roles)) {
    if (!length(roles[[arg]])) stop(sprintf("`%s` cannot be empty.", arg), call. = FALSE)
  }
}

#' Entropy of one variable
#'
#' The Shannon entropy H(X) of one variable, estimated from the relative
#' frequencies of its categories (`type = "disc"`) or from the distances of
#' each value to its k-th nearest neighbour (`type = "cont"`); by default the
#' type follows the data ([estimator_type]).
#'
#' @inheritParams info_args
#' @inheritSection info_args Continuous estimates
#' @inheritSection info_args Plug-in estimators
#' @inheritSection info_args Theiler window
#' @inheritSection info_args Vector form
#' @inheritSection info_args Routines underneath
#' @param target The variable, by column number or name; may be left out when
#'   `data` has one column.
#' @return A single number in units of `base`; `NaN` when there is nothing to
#'   measure (no observation left). A continuous estimate is a differential
#'   entropy and may be negative.
#' @references
#' Shannon, C. E. (1948). A mathematical theory of communication. *Bell System
#' Technical Journal*, 27(3), 379-423. \doi{10.1002/j.1538-7305.1948.tb01338.x}
#'
#' Paninski, L. (2003). Estimation of entropy and mutual information. *Neural
#' Computation*, 15(6), 1191-1253. \doi{10.1162/089976603321780272}
#'
#' Kozachenko, L. F. and Leonenko, N. N. (1987). Sample estimate of the
#' entropy of a random vector. *Problems of Information Transmission*, 23(2),
#' 95-101.
#'
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#' @examples
#' entropy(c(1, 1, 2, 2), base = 2)   # 1 bit
#' entropy(c(1, 2, 3, 4), type = "cont", k = 1)   # log(2) + 11/6 nats
#' set.seed(1)
#' entropy(rnorm(1000), type = "cont")   # near 0.5 * log(2 * pi * exp(1))
#' entropy(c("a", NA, "a"), na.rm = TRUE)
#' df <- data.frame(x = factor(c("lo", "hi", "hi")), y = 1:3)
#' entropy(df, "x")
#' @export
entropy <- function(data, target = NULL, type = NULL, base = exp(1),
                    na.rm = FALSE, k = 3L, alg = 0L, jitter = FALSE, threads = default_threads(),
                    estimator = c("emp", "mm", "shrink", "sg"), local = FALSE, nrow = NULL,
                    theiler = 0L) {
  input <- data
  no_mixed(type)
  if (!is_plain_codes(data) || !is.null(target)) data <- check_data(data)
  type <- resolve_type(type, data, list(target = if (is.null(target)) 1L else target))
  out <- function(v) info_value(v, "entropy", type, base)
  threads <- check_threads(threads)
  k <- check_count(k, "k", min = 1)
  base <- check_base(base)
  na.rm <- check_flag(na.rm, "na.rm")
  estimator <- check_estimator(estimator, type)
  theiler <- check_theiler(theiler, type)
  local <- check_local(local, type, estimator, theiler = theiler)
  if (type == "disc" && is.null(target) && is_plain_codes(data) && !local) {
    if (estimator != "emp") {
      return(out(disc_estimate("je", matrix(data), 1L, base = base, na.rm = na.rm,
                               estimator = estimator, threads = threads)))
    }
    # The routine codes a plain vector as it is: no table, no copy.
    return(out(disc_value(RcppDiscEntropyExt(list(data), 1L, base, na.rm),
                          list(labels = "data", used = 1L))))
  }
  data <- check_data(data)
  if (is.null(target)) {
    if (ncol(data) != 1L) {
      stop("`target` must be given when `data` has more than one column.", call. = FALSE)
    }
    target <- 1L
  }
  col <- resolve_columns(data, target, "target")
  if (length(col) != 1L) {
    stop("`target` must name one column; use joint_entropy() for several.", call. = FALSE)
  }
  if (type == "cont") {
    a <- cont_args(k, alg, jitter, threads)
    m0 <- cont_matrix(data, col)
    m <- cont_data(m0, na.rm, a$jitter, a$k, list(1L))
    if (local) {
      v <- run_cont(RcppContLocal(m, "je", 1L, integer(), integer(), a$k, a$alg, base,
                                  a$threads), a$k)
      return(local_shape(local_rows(v, m0), input, grid_rows(input, nrow)))
    }
    return(out(run_cont(RcppContEntropyExt(m, a$k, a$alg, base, theiler, attr(m, "steps")),
                        a$k, theiler)))
  }
  if (local) {
    v <- local_values("entropy", disc_matrix(data, col), 1L, base = base, na.rm = na.rm)
    return(local_shape(v, input, grid_rows(input, nrow)))
  }
  if (estimator != "emp") {
    return(out(disc_estimate("je", disc_matrix(data, col), 1L, base = base, na.rm = na.rm,
                             estimator = estimator, threads = threads)))
  }
  # The column is read in place: a data frame's as it is, a matrix's where
  # the matrix holds numbers or strings.
  if (is.data.frame(data)) {
    v <- RcppDiscEntropyExt(list(frame_column(data[[col]], names(data)[col])), 1L, base, na.rm)
    return(out(disc_value(v, list(labels = names(data)[col], used = 1L))))
  }
  if (is.numeric(data) || is.character(data)) {
    return(out(disc_value(RcppDiscEntropyExt(data, col, base, na.rm),
                          list(labels = column_names(data), used = col))))
  }
  out(RcppDiscEntropy(disc_matrix(data, col), base, na.rm))
}

#' Joint entropy
#'
#' The joint Shannon entropy H(X1, ..., Xm) of several variables.
#' The plug-in estimate on classes (`type = "disc"`) or the
#' nearest-neighbour estimate on numbers (`type = "cont"`); by default the
#' type follows the data ([estimator_type]).
#'
#' @inheritParams info_args
#' @inheritSection info_args Continuous estimates
#' @inheritSection info_args Plug-in estimators
#' @inheritSection info_args Theiler window
#' @inheritSection info_args Routines underneath
#' @param columns The variables, by column number or name; all columns when
#'   `NULL`. Repeated columns count once for `type = "disc"`; for
#'   `type = "cont"` each repetition adds a dimension to the volume term
#'   but nothing to the distances.
#' @return A single number in units of `base`; `NaN` when there is nothing to
#'   measure.
#' @references
#' Cover, T. M. and Thomas, J. A. (2006). *Elements of Information Theory*
#' (2nd ed.). Wiley. \doi{10.1002/047174882X}
#'
#' Kozachenko, L. F. and Leonenko, N. N. (1987). Sample estimate of the
#' entropy of a random vector. *Problems of Information Transmission*, 23(2),
#' 95-101.
#'
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#' @examples
#' m <- cbind(x = c(1, 1, 2, 2), y = c(1, 2, 1, 2))
#' joint_entropy(m, base = 2)   # 2 bits
#' set.seed(1)
#' joint_entropy(cbind(rnorm(500), rnorm(500)), type = "cont", k = 3)
#' @export
joint_entropy <- function(data, columns = NULL, type = NULL, base = exp(1),
                          na.rm = FALSE, k = 3L, alg = 0L, jitter = FALSE,
                          threads = default_threads(), estimator = c("emp", "mm", "shrink", "sg"),
                          theiler = 0L) {
  no_mixed(type)
  threads <- check_threads(threads)
  k <- check_count(k, "k", min = 1)
  base <- check_base(base)
  na.rm <- check_flag(na.rm, "na.rm")
  data <- check_data(data)
  if (is.null(columns)) columns <- seq_len(ncol(data))
  type <- resolve_type(type, data, list(columns = columns))
  out <- function(v) info_value(v, "joint entropy", type, base)
  estimator <- check_estimator(estimator, type)
  theiler <- check_theiler(theiler, type)
  if (type == "cont") {
    a <- cont_args(k, alg, jitter, threads)
    require_roles(columns = columns)
    p <- cont_roles(data, list(columns = columns))
    m <- cont_data(p$mat, na.rm, a$jitter, a$k, list(p$columns))
    return(out(run_cont(RcppContJEExt(m, p$columns, a$k, a$alg, base, FALSE, a$threads, theiler,
                                  attr(m, "steps")), a$k, theiler)))
  }
  p <- disc_roles(data, list(columns = columns), columns = TRUE)
  if (estimator != "emp") {
    return(out(disc_estimate("je", p$mat, p$columns, base = base, na.rm = na.rm,
                         estimator = estimator, threads = threads, p = p)))
  }
  out(disc_value(RcppDiscJEExt(p$mat, p$columns, base, na.rm, check_threads(threads)), p))
}

#' Conditional entropy
#'
#' The conditional Shannon entropy H(target | conds) = H(conds, target) -
#' H(conds).
#' The plug-in estimate on classes (`type = "disc"`) or the
#' nearest-neighbour estimate on numbers (`type = "cont"`); by default the
#' type follows the data ([estimator_type]).
#'
#' @inheritParams info_args
#' @inheritSection info_args Continuous estimates
#' @inheritSection info_args Plug-in estimators
#' @inheritSection info_args Theiler window
#' @inheritSection info_args Routines underneath
#' @return A single number in units of `base`; `NaN` when `target` is empty
#'   (`type = "disc"`). For `type = "cont"` it is the difference of two
#'   nearest-neighbour joint entropies (the same for `alg` 0 and 1), and empty
#'   `target` or `conds` are errors.
#' @references
#' Cover, T. M. and Thomas, J. A. (2006). *Elements of Information Theory*
#' (2nd ed.). Wiley. \doi{10.1002/047174882X}
#'
#' Kozachenko, L. F. and Leonenko, N. N. (1987). Sample estimate of the
#' entropy of a random vector. *Problems of Information Transmission*, 23(2),
#' 95-101.
#'
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#' @examples
#' d <- data.frame(x = c(1, 1, 2, 2), y = c(1, 1, 2, 3))
#' cond_entropy(d, target = "y", conds = "x", base = 2)   # 0.5 bits
#' set.seed(1)
#' x <- rnorm(500)
#' cond_entropy(cbind(x, y = x + rnorm(500, sd = 0.1)), "y", "x", type = "cont")
#' @export
cond_entropy <- function(data, target, conds, type = NULL, base = exp(1),
                         na.rm = FALSE, k = 3L, alg = 0L, jitter = FALSE,
                         threads = default_threads(), estimator = c("emp", "mm", "shrink", "sg"),
                         theiler = 0L) {
  no_mixed(type)
  data <- check_data(data)
  type <- resolve_type(type, data, list(target = target, conds = conds))
  out <- function(v) info_value(v, "conditional entropy", type, base)
  threads <- check_threads(threads)
  k <- check_count(k, "k", min = 1)
  base <- check_base(base)
  na.rm <- check_flag(na.rm, "na.rm")
  estimator <- check_estimator(estimator, type)
  theiler <- check_theiler(theiler, type)
  if (type == "cont") {
    a <- cont_args(k, alg, jitter, threads)
    require_roles(target = target, conds = conds)
    p <- cont_roles(check_data(data), list(target = target, conds = conds))
    m <- cont_data(p$mat, na.rm, a$jitter, a$k, list(c(p$conds, p$target), p$conds))
    return(out(run_cont(RcppContCEExt(m, p$target, p$conds, a$k, a$alg, base, FALSE, a$threads,
                                  theiler, attr(m, "steps")), a$k, theiler)))
  }
  p <- disc_roles(check_data(data), list(target = target, conds = conds),
                  columns = TRUE)
  if (estimator != "emp") {
    return(out(disc_estimate("ce", p$mat, p$target, conds = p$conds, base = base, na.rm = na.rm,
                         estimator = estimator, threads = threads, p = p)))
  }
  out(disc_value(RcppDiscCEExt(p$mat, p$target, p$conds, base, na.rm, check_threads(threads)), p))
}

#' Mutual information
#'
#' The mutual information I(target; agents) = H(target) + H(agents) -
#' H(target, agents).
#' The plug-in estimate on classes (`type = "disc"`) or the
#' nearest-neighbour estimate on numbers (`type = "cont"`); by default the
#' type follows the data ([estimator_type]).
#'
#' @inheritParams info_args
#' @inheritSection info_args Continuous estimates
#' @inheritSection info_args Plug-in estimators
#' @inheritSection info_args Mixed data
#' @inheritSection info_args Theiler window
#' @inheritSection info_args Vector form
#' @inheritSection info_args Routines underneath
#' @return A single number in units of `base` (a fraction when normalised);
#'   `NaN` when `target` is empty (`type = "disc"`). A continuous estimate
#'   is never below 0; normalised, it is divided by the nearest-neighbour
#'   joint entropy of target and agents in nats, and is `NaN` (with a
#'   warning) when that is not positive.
#' @references
#' Cover, T. M. and Thomas, J. A. (2006). *Elements of Information Theory*
#' (2nd ed.). Wiley. \doi{10.1002/047174882X}
#'
#' Paninski, L. (2003). Estimation of entropy and mutual information. *Neural
#' Computation*, 15(6), 1191-1253. \doi{10.1162/089976603321780272}
#'
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#' @examples
#' d <- data.frame(x = c(1, 1, 2, 2), y = c("a", "a", "b", "b"))
#' mutual_info(d, "x", "y", base = 2)   # 1 bit
#' mutual_info(d, "x", "y", normalize = TRUE)   # 1
#' set.seed(1)
#' x <- rnorm(1000)
#' y <- 0.8 * x + 0.6 * rnorm(1000)
#' mutual_info(cbind(x, y), "x", "y", type = "cont")   # near -log(1 - 0.8^2) / 2
#' # Two independent, slowly varying series: their temporal neighbours bias
#' # the estimate up; a Theiler window of a few decorrelation times does not
#' a <- as.numeric(stats::filter(rnorm(1000), 0.9, method = "recursive"))
#' b <- as.numeric(stats::filter(rnorm(1000), 0.9, method = "recursive"))
#' mutual_info(a, b, type = "cont")
#' mutual_info(a, b, type = "cont", theiler = 30)
#' # A class and a number whose mean depends on it
#' g <- factor(sample(c("a", "b", "c"), 500, TRUE))
#' v <- as.numeric(g) + rnorm(500)
#' mutual_info(data.frame(g, v), "g", "v", type = "mixed")
#' @export
mutual_info <- function(data, target, agents, type = NULL, base = exp(1),
                        na.rm = FALSE, normalize = FALSE, k = 3L, alg = 0L,
                        jitter = FALSE, threads = default_threads(),
                        estimator = c("emp", "mm", "shrink", "sg"), local = FALSE, nrow = NULL,
                        theiler = 0L, classes = NULL, interact) {
  renamed_arg("agents", "interact")
  input <- data
  if (!missing(target) && is_vector_form(data, target)) {
    data <- vector_pair(data, target, !missing(agents))
    target <- "y"
    agents <- "x"
  }
  data <- check_data(data)
  type <- resolve_type(type, data, list(target = target, agents = agents), mixed_types, classes)
  out <- function(v) info_value(v, "mutual information", type, base, isTRUE(normalize))
  threads <- check_threads(threads)
  k <- check_count(k, "k", min = 1)
  base <- check_base(base)
  na.rm <- check_flag(na.rm, "na.rm")
  normalize <- check_flag(normalize, "normalize")
  estimator <- check_estimator(estimator, type)
  theiler <- check_theiler(theiler, type)
  local <- check_local(local, type, estimator, normalize, theiler)
  if (type == "mixed") {
    v <- mixed_estimate("mi", check_data(data), list(target = target, agents = agents),
                        mixed_classes(classes, type), k, alg, jitter, threads, base, na.rm,
                        normalize, local)
    return(if (local) local_shape(v, input, grid_rows(input, nrow)) else out(v))
  }
  if (type == "cont") {
    a <- cont_args(k, alg, jitter, threads)
    require_roles(target = target, agents = agents)
    p <- cont_roles(check_data(data), list(target = target, agents = agents))
    m <- cont_data(p$mat, na.rm, a$jitter, a$k, list(c(p$target, p$agents)))
    if (local) {
      v <- run_cont(RcppContLocal(m, "mi", p$target, p$agents, integer(), a$k, a$alg, base,
                                  a$threads), a$k)
      return(local_shape(local_rows(v, p$mat), input, grid_rows(input, nrow)))
    }
    v <- run_cont(RcppContMIExt(m, p$target, p$agents, a$k, a$alg, base, FALSE, normalize,
                                a$threads, theiler, attr(m, "steps")), a$k, theiler)
    return(out(warn_normalized(v, normalize)))
  }
  p <- disc_roles(check_data(data), list(target = target, agents = agents), columns = !local)
  if (local) {
    v <- if (has_empty_role(p, c("target", "agents"))) {
      rep(disc_value(RcppDiscMIExt(p$mat, p$target, p$agents, base, na.rm, normalize,
                                   check_threads(threads)), p), nrow(p$mat))
    } else {
      local_values("mi", p$mat, p$target, p$agents, base = base, na.rm = na.rm,
                   normalize = normalize)
    }
    return(local_shape(v, input, grid_rows(input, nrow)))
  }
  if (estimator != "emp") {
    return(out(disc_estimate("mi", p$mat, p$target, p$agents, base = base, na.rm = na.rm,
                         normalize = normalize, estimator = estimator, threads = threads,
                         p = p)))
  }
  out(disc_value(RcppDiscMIExt(p$mat, p$target, p$agents, base, na.rm, normalize,
                           check_threads(threads)), p))
}

#' Conditional mutual information
#'
#' The conditional mutual information I(target; agents | conds).
#' The plug-in estimate on classes (`type = "disc"`) or the
#' nearest-neighbour estimate on numbers (`type = "cont"`); by default the
#' type follows the data ([estimator_type]).
#'
#' @inheritParams info_args
#' @inheritSection info_args Continuous estimates
#' @inheritSection info_args Plug-in estimators
#' @inheritSection info_args Mixed data
#' @inheritSection info_args Theiler window
#' @inheritSection info_args Vector form
#' @inheritSection info_args Routines underneath
#' @return A single number in units of `base` (a fraction when normalised);
#'   `NaN` when `target` is empty. Plug-in estimates with `na.rm = TRUE` may
#'   be slightly negative, since each entropy drops its own incomplete
#'   observations. Continuous estimates are not clamped and may be slightly
#'   negative near independence; normalised, they are divided by the
#'   entropy of target and agents taken at the neighbour radii of all
#'   variables, in nats; `NaN` (with a warning) when that is not positive.
#' @references
#' Cover, T. M. and Thomas, J. A. (2006). *Elements of Information Theory*
#' (2nd ed.). Wiley. \doi{10.1002/047174882X}
#'
#' Frenzel, S. and Pompe, B. (2007). Partial mutual information for coupling
#' analysis of multivariate time series. *Physical Review Letters*, 99(20),
#' 204101. \doi{10.1103/PhysRevLett.99.204101}
#' @examples
#' set.seed(1)
#' z <- sample(1:2, 200, TRUE)
#' x <- (z + sample(0:1, 200, TRUE)) %% 2
#' y <- (z + x) %% 2
#' cond_mutual_info(cbind(x, y, z), "y", "x", "z", base = 2)
#' z <- rnorm(500)
#' x <- z + rnorm(500)
#' y <- z + rnorm(500)
#' cond_mutual_info(cbind(x, y, z), "y", "x", "z", type = "cont")   # near 0
#' @export
cond_mutual_info <- function(data, target, agents, conds, type = NULL,
                             base = exp(1), na.rm = FALSE, normalize = FALSE, k = 3L,
                             alg = 0L, jitter = FALSE, threads = default_threads(),
                             estimator = c("emp", "mm", "shrink", "sg"), local = FALSE,
                             nrow = NULL, theiler = 0L, classes = NULL, interact) {
  renamed_arg("agents", "interact")
  input <- data
  if (!missing(target) && is_vector_form(data, target)) {
    if (!missing(agents) && !missing(conds)) stop(vector_form_extra, call. = FALSE)
    z <- if (!missing(conds)) conds else if (!missing(agents)) agents
    if (is.null(z)) {
      stop("The vector form needs a condition: cond_mutual_info(x, y, z).", call. = FALSE)
    }
    data <- vector_table(data, target, z)
    target <- "y"
    agents <- "x"
    conds <- setdiff(names(data), c("x", "y"))
  }
  data <- check_data(data)
  type <- resolve_type(type, data, list(target = target, agents = agents, conds = conds),
                       mixed_types, classes)
  out <- function(v) {
    info_value(v, "conditional mutual information", type, base, isTRUE(normalize))
  }
  threads <- check_threads(threads)
  k <- check_count(k, "k", min = 1)
  base <- check_base(base)
  na.rm <- check_flag(na.rm, "na.rm")
  normalize <- check_flag(normalize, "normalize")
  estimator <- check_estimator(estimator, type)
  theiler <- check_theiler(theiler, type)
  local <- check_local(local, type, estimator, normalize, theiler)
  if (type == "mixed") {
    v <- mixed_estimate("cmi", check_data(data),
                        list(target = target, agents = agents, conds = conds),
                        mixed_classes(classes, type), k, alg, jitter, threads, base, na.rm,
                        normalize, local)
    return(if (local) local_shape(v, input, grid_rows(input, nrow)) else out(v))
  }
  if (type == "cont") {
    a <- cont_args(k, alg, jitter, threads)
    require_roles(target = target, agents = agents, conds = conds)
    p <- cont_roles(check_data(data), list(target = target, agents = agents,
                                           conds = conds))
    m <- cont_data(p$mat, na.rm, a$jitter, a$k, list(seq_len(ncol(p$mat))))
    if (local) {
      v <- run_cont(RcppContLocal(m, "cmi", p$target, p$agents, p$conds, a$k, a$alg, base,
                                  a$threads), a$k)
      return(local_shape(local_rows(v, p$mat), input, grid_rows(input, nrow)))
    }
    v <- run_cont(RcppContCMIExt(m, p$target, p$agents, p$conds, a$k, a$alg, base, FALSE,
                                 normalize, a$threads, theiler, attr(m, "steps")), a$k, theiler)
    return(out(warn_normalized(v, normalize)))
  }
  p <- disc_roles(check_data(data), list(target = target, agents = agents, conds = conds),
                  columns = !local)
  if (local) {
    v <- if (has_empty_role(p, c("target", "agents", "conds"))) {
      rep(disc_value(RcppDiscCMIExt(p$mat, p$target, p$agents, p$conds, base, na.rm, normalize,
                                    check_threads(threads)), p), nrow(p$mat))
    } else {
      local_values("cmi", p$mat, p$target, p$agents, p$conds, base = base, na.rm = na.rm,
                   normalize = normalize)
    }
    return(local_shape(v, input, grid_rows(input, nrow)))
  }
  if (estimator != "emp") {
    return(out(disc_estimate("cmi", p$mat, p$target, p$agents, p$conds, base = base,
                         na.rm = na.rm, normalize = normalize, estimator = estimator,
                         threads = threads, p = p)))
  }
  out(disc_value(RcppDiscCMIExt(p$mat, p$target, p$agents, p$conds, base, na.rm, normalize,
                            check_threads(threads)), p))
}

#' Transfer entropy
#'
#' The transfer entropy from `agents` to `target`: how much the past of the
#' source tells about the present of the target beyond the target's own past,
#' I(target now; source past | target past). Rows are time steps in order;
#' the first `max(lag, target_lag)` steps serve only as history.
#' The plug-in estimate on classes (`type = "disc"`) or the
#' nearest-neighbour estimate on numbers (`type = "cont"`); by default the
#' type follows the data ([estimator_type]).
#'
#' @inheritParams info_args
#' @inheritSection info_args Continuous estimates
#' @inheritSection info_args Plug-in estimators
#' @inheritSection info_args Mixed data
#' @inheritSection info_args Theiler window
#' @inheritSection info_args Vector form
#' @inheritSection info_args Routines underneath
#' @param lag History length of the source (`agents`), in time steps; or
#'   `"auto"` for the source lag chosen from the data, or an [embedding()]
#'   of the target with a source (its `source_lag`).
#' @param target_lag History length of the target; or `"auto"` for the
#'   length chosen by [embedding()] from the target series (with its
#'   defaults and `type`), or such an embedding (its `history`). When both
#'   are `"auto"` (the default `target_lag = lag` with `lag = "auto"`), one
#'   embedding of the target with the source chooses both.
#' @param single_lag If `TRUE`, use only the copy exactly `lag` (and
#'   `target_lag`) steps back instead of all steps up to it.
#' @param nrow,nb For spatial data (`type = "cont"`): the number of grid
#'   rows when the rows of `data` are the cells of a grid in row-major order
#'   (as in [lag_grid()]), or a neighbour list of the units of a lattice (as
#'   in [lag_lattice()]). The past of a unit is then its surroundings, as in
#'   [surd()]: the source enters as the means of its rings of cells 1 to
#'   `lag` steps away (ring `lag` alone with `single_lag`), the target's own
#'   past as its rings 1 to `target_lag`, and the value is the conditional
#'   mutual information of the target at each unit and the source's rings
#'   given the target's. With `local = TRUE` the local values come back as
#'   a map (a matrix of the grid's shape, a raster, or an sf data frame).
#' @param from,to The vector form with the direction named: the source
#'   series and the target series, `transfer_entropy(from = x, to = y)`.
#'   (`transfer_entropy(x, y)` reads the same way and says so once per
#'   session.)
#' @return A single number in units of `base`, which prints its direction
#'   (source to target, attribute `direction`; see [estimator_type] for the
#'   other marks); `NaN` when the series is too
#'   short (at most `max(lag, target_lag) + 1` steps; for `type = "cont"` at
#'   most `max(lag, target_lag) + k + 1`), 0 when a lag is 0. Continuous
#'   estimates are conditional mutual informations of the aligned columns
#'   and, like those, not clamped at 0.
#' @references
#' Schreiber, T. (2000). Measuring information transfer. *Physical Review
#' Letters*, 85(2), 461-464. \doi{10.1103/PhysRevLett.85.461}
#'
#' Frenzel, S. and Pompe, B. (2007). Partial mutual information for coupling
#' analysis of multivariate time series. *Physical Review Letters*, 99(20),
#' 204101. \doi{10.1103/PhysRevLett.99.204101}
#'
#' Kraskov, A., Stoegbauer, H. and Grassberger, P. (2004). Estimating mutual
#' information. *Physical Review E*, 69(6), 066138.
#' \doi{10.1103/PhysRevE.69.066138}
#' @examples
#' set.seed(42)
#' x <- sample(1:3, 500, TRUE)
#' y <- c(1, head(x, -1))            # y follows x one step later
#' d <- data.frame(x = x, y = y)
#' transfer_entropy(d, target = "y", agents = "x", base = 2)  # large
#' transfer_entropy(d, target = "x", agents = "y", base = 2)  # near 0
#' u <- rnorm(500)
#' v <- c(0, head(u, -1)) + rnorm(500, sd = 0.2)   # v follows u
#' transfer_entropy(cbind(u, v), "v", "u", type = "cont")   # clearly positive
#' @export
transfer_entropy <- function(data, target, agents, lag = 1L, target_lag = lag,
                             single_lag = FALSE, type = NULL, base = exp(1),
                             na.rm = FALSE, normalize = FALSE, k = 3L, alg = 0L,
                             jitter = FALSE, threads = default_threads(),
                             estimator = c("emp", "mm", "shrink", "sg"), local = FALSE,
                             theiler = 0L, nrow = NULL, nb = NULL, classes = NULL, interact, from,
                             to) {
  renamed_arg("agents", "interact")
  input <- if (!missing(data)) data
  if (!missing(data)) nrow <- grid_rows(data, nrow)
  labels <- NULL
  if (!missing(from) || !missing(to)) {
    check_from_to(missing(from), missing(to), missing(data) && missing(target) &&
                    missing(agents))
    labels <- c(deparse1(substitute(from)), deparse1(substitute(to)))
    data <- vector_pair(from, to, FALSE)
    target <- "y"
    agents <- "x"
  } else if (!missing(target) && is_vector_form(data, target)) {
    labels <- c(deparse1(substitute(data)), deparse1(substitute(target)))
    warn_positional_te()
    data <- vector_pair(data, target, !missing(agents))
    target <- "y"
    agents <- "x"
  }
  data <- check_data(data)
  type <- resolve_type(type, data, list(target = target, agents = agents), mixed_types, classes)
  direction <- te_direction(data, target, agents, labels)
  out <- function(v) {
    info_value(v, "transfer entropy", type, base, isTRUE(normalize), direction = direction)
  }
  threads <- check_threads(threads)
  k <- check_count(k, "k", min = 1)
  if (is_auto_lag(lag) || is_auto_lag(target_lag)) {
    if (type == "mixed") stop("type = \"mixed\" takes its lags as numbers.", call. = FALSE)
    l <- te_auto_lags(data, target, agents, lag, target_lag, type, threads)
    lag <- l$lag
    target_lag <- l$target_lag
  }
  lag <- check_count(lag, "lag")
  target_lag <- check_count(target_lag, "target_lag")
  single_lag <- check_flag(single_lag, "single_lag")
  base <- check_base(base)
  na.rm <- check_flag(na.rm, "na.rm")
  normalize <- check_flag(normalize, "normalize")
  estimator <- check_estimator(estimator, type)
  theiler <- check_theiler(theiler, type)
  local <- check_local(local, type, estimator, normalize, theiler)
  if (type == "mixed") {
    return(out(mixed_te(data, target, agents, mixed_classes(classes, type), target_lag, lag,
                        single_lag, k, alg, jitter, threads, base, na.rm, normalize, local)))
  }
  if (!is.null(nrow) || !is.null(nb)) {
    if (type != "cont" || theiler > 0L) {
      stop("`nrow` and `nb` apply to `type = \"cont\"` without a Theiler window.", call. = FALSE)
    }
    a <- cont_args(k, alg, jitter, threads)
    return(out(spatial_te(data, input, target, agents, lag, target_lag, single_lag, a, jitter,
                          base, na.rm, normalize, nrow, nb, local)))
  }
  if (type == "cont") {
    a <- cont_args(k, alg, jitter, threads)
    if (!length(target) && !length(agents)) {
      return(NaN)  # nothing to measure, as for the discrete estimate
    }
    data <- check_data(data)
    check_te_lags(lag, target_lag, nrow(data))
    p <- cont_roles(data, list(target = target, agents = agents))
    if (local) return(cont_local_te(p, target_lag, lag, single_lag, a, base, na.rm))
    v <- cont_te(p, target_lag, lag, single_lag, a, base, na.rm, normalize, theiler)
    return(out(warn_normalized(v, normalize)))
  }
  data <- check_data(data)
  check_te_lags(lag, target_lag, nrow(data))
  p <- disc_roles(data, list(target = target, agents = agents), within = TRUE, columns = !local)
  if (local) {
    if (has_empty_role(p, c("target", "agents"))) {
      return(rep(disc_value(RcppDiscTEExt(p$mat, p$target, p$agents, target_lag, lag, base,
                                          na.rm, normalize, single_lag, check_threads(threads)),
                            p), nrow(p$mat)))
    }
    return(local_te(p$mat, p$target, p$agents, target_lag, lag, single_lag, base, na.rm,
                    normalize))
  }
  if (estimator != "emp") {
    return(out(disc_estimate("te", p$mat, p$target, p$agents, base = base, na.rm = na.rm,
                         normalize = normalize, estimator = estimator,
                         target_lag = target_lag, lag = lag, single_lag = single_lag,
                         threads = threads, p = p)))
  }
  out(disc_value(RcppDiscTEExt(p$mat, p$target, p$agents, target_lag, lag, base, na.rm, normalize,
                           single_lag, check_threads(threads)), p))
}
