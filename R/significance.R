# Surrogate significance tests of MI, CMI and TE.

#' Surrogate significance tests of information measures
#'
#' @description
#' Tests whether an estimated coupling is larger than the estimates from
#' surrogate data in which the coupling is destroyed but everything the null
#' hypothesis keeps is kept:
#'
#' * `mi_test()`: H0 target and agents are independent.
#' * `cmi_test()`: H0 target and agents are independent given `conds`.
#' * `te_test()`: H0 the past of the source tells nothing about the target
#'   beyond the target's own past (and, with `conds`, beyond the past of the
#'   conditions: conditional transfer entropy).
#'
#' The estimator follows the data unless `type` is given
#' ([estimator_type]): the plug-in estimate on classes, the
#' nearest-neighbour estimate on numbers. Numbers are best tested as they
#' are: a condition cut into classes leaves target and source dependent
#' given the classes (see Coarse classes).
#'
#' The surrogates reorder the rows of the source (`agents`) only; the
#' target and the condition stay as they are.
#'
#' @section Surrogate schemes:
#' A test holds its size only if its surrogates keep what the data keep
#' under the null hypothesis. Rows of a series, a grid or a lattice are
#' rarely exchangeable: neighbouring rows resemble each other, and two
#' independent but autocorrelated series look coupled far more often than a
#' random permutation of one of them does.
#'
#' * `"shift"` (default of `mi_test()` and `te_test()`): the whole source
#'   series is shifted circularly by a random number of steps, at least the
#'   longest lag plus 1 and at least the lag at which the autocorrelation of
#'   the target or the source first falls below 1/e (at most a quarter of
#'   the series). The source keeps its own dynamics and its autocorrelation,
#'   so the test is valid on stationary autocorrelated series, and it stays
#'   valid on exchangeable rows (Quian Quiroga et al. 2002; Schreiber and
#'   Schmitz 2000).
#' * `"block"`: the series cut into blocks of `block` steps put in random
#'   order; the autocorrelation is kept within blocks.
#' * `"perm"`: a random permutation of the rows. Valid only when the rows of
#'   the target or of the source are exchangeable (independent draws); it
#'   warns when both have a lag-1 autocorrelation of 0.5 or more. For
#'   `te_test()` it also destroys the source's own dynamics.
#' * `"local"` (`cmi_test()`, its default): the source keeps its relation
#'   to the condition, which no scheme of the source alone does. On
#'   exchangeable rows (`block = 1`) each row takes the source value of a
#'   row close in the condition space (Runge 2018): with `type = "cont"` one
#'   of its `kperm` nearest rows (maximum norm, itself included), avoiding
#'   rows already taken where it can; with `type = "disc"` a row with the
#'   same condition values (a permutation within strata). Rows that move
#'   singly lose the source's autocorrelation, and between autocorrelated
#'   series they find couplings that are not there (it warns when target
#'   and source both have a lag-1 autocorrelation of 0.5 or more). On series
#'   (`block` above 1) the source keeps it: with `type = "cont"` the rows
#'   are cut into blocks of `block` consecutive rows (the last one wrapping
#'   round to the first rows) and each block takes, in their order, the
#'   source values of one of its `kperm` nearest blocks (by default 2), a
#'   block being the point of the condition values at all its rows. Such
#'   points have many coordinates and their neighbours lie farther off; with
#'   more neighbours to draw from, the surrogates depend on the condition
#'   more loosely than the source does, which reads as a coupling. With
#'   `type = "disc"` the source is shifted circularly by a random number of
#'   steps (at least `block`, at most all but `block`) and each row takes
#'   the source value of the row of its own stratum nearest in time to where
#'   the shift points (which is the shifted row itself wherever the strata
#'   agree). Strata of fewer than 10 rows are rotated instead: their rows, in
#'   the order of the places the shift carries them to, take the stratum's
#'   source values in time order, each once. In a small stratum rows taken
#'   twice would lower the plug-in estimate below what the data give by its
#'   bias alone (between 8 independent AR(1) series, conditioned on the 6
#'   others, every link was kept); in a large one they keep the source's
#'   autocorrelation, which rotations break where the stratum's runs meet.
#'   When most rows lie in strata of one or two rows (many conditions, or
#'   many classes) the test warns: the estimate is then mostly its bias and
#'   the test has little power. It also warns on series when most rows lie
#'   in strata of fewer than 10 rows: rotations keep the bias but not the
#'   source's order across the runs of a stratum. Measured (AR(1) series
#'   with phi 0.9 in 3 classes, 500 steps, x and y sharing one of the
#'   conditions, 100 data sets): 0.00 at 0.05 given 2 conditions, 0.04
#'   given 3, 0.10 given 4 or 5; between 8 independent AR(1) series with
#'   phi 0.8, each pair given the 6 others, 0.035 of the raw p-values fall
#'   below 0.05 and no link survives Benjamini-Hochberg. Fewer classes,
#'   fewer conditions or `type = "cont"` help.
#'   By default `block` is 1 on exchangeable rows and otherwise the
#'   dependence range of the target and the source: for `"cont"` the first
#'   lag at which the autocorrelation of either falls below 1/e, taken on
#'   their residuals on the conditions (least squares with an intercept), so
#'   that the block keeps what the conditions leave of it; for
#'   classes (`"disc"`) the first lag at which the plug-in mutual
#'   information of either with its own lagged copy is no larger than
#'   independent pairs give (its bias df / (2 m) plus two standard
#'   deviations, df = (K - 1)^2 for K classes and m pairs), so that
#'   dependence that is no correlation (the classes of a chaotic map) or
#'   small but slow to die out (long memory) counts too. It is at most a
#'   quarter of the rows for `"disc"` and so that at least 4 `kperm` blocks
#'   remain for `"cont"`. (For classes the range is that of the classes
#'   themselves.) Where the conditions explain the autocorrelation (a
#'   common driver, the target's own past), the residuals decorrelate within
#'   a step and single rows move: of y_t and x_{t-1} given y_{t-1}, z_{t-1},
#'   z_{t-2}, with z an AR(1) with phi 0.8 driving both, the test rejected
#'   in 0.000 of data sets with blocks from the series themselves and found
#'   a link of 0.25 in 0.45; from the residuals 0.03 and 0.97 (100 data
#'   sets of 500 steps). And the continuous
#'   test sets its Theiler window to `block` unless `theiler` is given, since
#'   rows that move together are each other's closest neighbours in time. The
#'   scheme assumes series that are stationary, a condition that explains
#'   what source and target share, and residual autocorrelation that has
#'   died out within `block` steps. `"shift"` and `"block"` are offered for
#'   `cmi_test()` but are valid only when the source is independent of the
#'   condition.
#' * `"torus"` (`mi_test()` with `nrow`, its default there): the grid of
#'   cells is rotated by a random toroidal shift (rows and columns wrapping
#'   round), which keeps the spatial autocorrelation of the source field.
#' * `"spectral"` (`mi_test()` with `nb`, its default there): Moran
#'   spectral randomisation (Wagner and Dray 2015). The centred source
#'   values are written in the basis of the eigenvectors of the doubly
#'   centred symmetric neighbour matrix (Moran eigenvector maps); the signs
#'   of their coordinates are drawn at random, which keeps Moran's I and the
#'   whole spectrum of spatial autocorrelation of the source, and each unit
#'   then takes the source value of the rank the randomised field has there,
#'   so the surrogate holds exactly the source values (as amplitude-adjusted
#'   surrogates do for series; Theiler et al. 1992). Up to 1000 units the
#'   basis is complete, from a dense eigen decomposition (O(n^3) time, n^2
#'   numbers). Above, it holds the leading eigenvectors only (those of the
#'   largest eigenvalues, the broad patterns of positive autocorrelation;
#'   3 per patch plus 20, at most 400), found by the Lanczos solver of the
#'   RSpectra package (suggested: without it such lattices are an error that
#'   says so), and the rest of the field is randomised patch by
#'   patch: the lattice is cut into connected patches of at most 256 units,
#'   and the remainder's coordinates on the eigenvectors of each patch's own
#'   neighbour matrix get random signs, which keeps its autocorrelation
#'   within the patches. Memory and time then grow about linearly in n
#'   (10 000 units: seconds; see `bench/README.md`); Ctrl-C interrupts the
#'   build. `options(lumora.spectral_exact = n)` moves the limit of the
#'   complete basis (`Inf` forces it, 0 the large-lattice basis). The last
#'   lattice's basis is reused. With several source columns the rows move
#'   together, set by the first.
#'
#' Non-stationary series (random walks, trends) defeat every scheme: two
#' independent random walks are dependent in almost every sample. The tests
#' warn when both target and source are more persistent than a stationary
#' AR(1) with coefficient 0.97 can be at their length, and suggest testing
#' the increments. For numbers the measure is the lag-1 regression slope,
#' corrected for its small-sample bias, minus 0.97 in standard errors (above
#' about 2 for a pair); for classes (`type = "disc"`), the number of steps
#' that cross the class boundary nearest the median against what classes of
#' such an AR(1) give. Measured on 200 data sets per case
#' (`bench/warnings.R`): stationary AR(1) series with phi up to 0.97, AR(2),
#' fractional noise and GARCH series of 150 to 2000 steps warn in at most
#' 1.5 % of pairs; pairs of random walks in 78 % at 500 steps and in all at
#' 2000, but in 15 % at 150 steps, where a random walk is hardly told from
#' an AR(1) with coefficient 0.97; pairs of classed random walks (3
#' classes) in 31 % at 500 steps and all at 2000. A mild trend is not
#' caught. Where the warning stays silent the series may still be
#' non-stationary.
#'
#' A season shared by target and source (a daily or yearly cycle in both)
#' is a dependence like any other, and the tests find it: a shift moves the
#' source's season against the target's, so the surrogates lack what the
#' data share. When the season is not what is asked about, remove it first
#' (subtract the mean of each phase of the cycle, or test the residuals of
#' a seasonal fit), or move the source by whole cycles: `surrogate =
#' "block"` with `block` the cycle length in rows keeps every block in
#' phase with the target's season.
#'
#' Measured size at 0.05 (250 data sets of 500 steps per scenario, 99
#' surrogates, `bench/calibration.R`; disc on 3 quantile classes, cont with
#' the default k): with the default `"shift"`, `mi_test()` rejects in 0.06
#' (disc and cont) of independent AR(1) pairs with phi 0.9 and 0.08 with
#' phi 0.97, against 0.55 and 0.89 with `"perm"` (disc); `te_test()` in
#' 0.02 to 0.06. `mi_test()` rejects independent Gaussian random fields on
#' a 30 x 30 grid (`"torus"`) in 0.06 to 0.07 (0.81 with `"perm"`) and
#' independent SAR fields on the 506 Boston tracts (`"spectral"`) in 0.07
#' to 0.08 (0.23 with `"perm"`), and on a 50 x 60 lattice (3000 units, the
#' basis of large lattices; 200 data sets, `bench/spectral.R`) in 0.075
#' (disc; 0.080 with the dense basis, 0.20 with `"perm"`) and 0.020 (cont;
#' 0.030 dense). `cmi_test()` with its default `"local"`
#' (x = z + u, y = z + v, every series of the same kind) rejects in 0.04
#' (cont) and 0.04 (disc) of iid data sets, 0.07 and 0.04 between AR(1)
#' series with phi 0.9 and 0.06 and 0.04 with phi 0.97, against 0.72 and
#' 0.48 at phi 0.9 (0.85 disc at phi 0.97) when single rows move
#' (`block = 1`). Keeping the order costs power: with y = z + 0.3 x + v the
#' continuous test finds the coupling in 1.00 of iid data sets and in 0.38
#' between AR(1) series with phi 0.9. The full tables are in
#' `bench/README.md`.
#'
#' @section Estimates, p-values and units:
#' The statistic is exactly what [mutual_info()], [cond_mutual_info()] or
#' [transfer_entropy()] return with the same arguments (for `cmi_test()`
#' with the Theiler window it reports in its `method`). The p-value is
#' (hits + 1) / (nsurr + 1), where hits counts the surrogates whose estimate
#' is at least the statistic (nearly equal values count as hits), so it is
#' never 0 and its resolution is 1 / (nsurr + 1). Counting ties as hits
#' keeps the test valid where many estimates are equal (plug-in estimates on
#' few categories; nearest-neighbour MI, which is clamped at 0 and so often
#' exactly 0 under independence): the p-values are then conservative, piling
#' up near 1, rather than uniform.
#'
#' Estimates and surrogates are compared in nats, so the p-value is the
#' same for every `base`; the statistic and the surrogate values are
#' reported in units of `base`. A base between 0 and 1 is accepted and
#' gives the same p-values, with every reported value of the opposite sign
#' (its logarithm is negative).
#'
#' Surrogate j is drawn from its own random stream seeded from `seed` and j,
#' so the surrogates run on `threads` workers and the p-value is the same for
#' any thread count. R's random number stream is used only to draw a seed
#' when `seed` is `NULL`; the seed used is returned.
#'
#' @section Neighbours of the continuous tests:
#' Nearest-neighbour estimates with few neighbours have a large variance,
#' which costs a test its power (Runge 2018 uses k of 10 to 20 % of the
#' rows). By default (`k = NULL`) the continuous tests use a twentieth of
#' the rows the estimate sees, at least 3 and at most 30: k = 25 for 500
#' rows. On a linear VAR(1) with coupling 0.2 and 500 steps, `te_test()`
#' detects x -> y with 99 surrogates in 35 % of data sets with k = 5, 56 %
#' with k = 10, 79 % with k = 20 and 87 % with k = 35; beyond 30 the power
#' grows little while the cost grows with k. The measure functions keep
#' their own default k = 3.
#'
#' @section Coarse classes:
#' Plug-in transfer entropy and conditional mutual information on classes
#' of continuous data measure the information the classes carry, and coarse
#' classes lose what the conditioning needs. Classes of the target break
#' its Markov property: given the target's classes, the source's past (which
#' carries the target's own past) does tell something about the target's
#' present, and no surrogate can tell that apart from a coupling. Likewise a
#' condition cut into classes leaves X and Y dependent given the classes.
#'
#' Measured (250 data sets of 500 steps, 99 surrogates): on coupled logistic
#' maps where only y drives x (eps 0.2), `te_test()` of x -> y on 3
#' quantile classes rejects at 0.05 in 0.63 of data sets with
#' `target_lag = 1`, 0.61 with 2 and 0.51 with 3; on 5 classes in 0.09 and
#' on 8 classes in 0.01; the continuous test with its defaults in 0.08. On a
#' linear VAR(1) (coupling 0.3, y drives x) every one of these settings
#' stays at 0.04 to 0.06. So no default of `te_test(type = "disc")` holds
#' the size on such systems: a longer target history barely helps; finer
#' classes (where the series is long enough to fill them) or the continuous
#' estimator do. Read a discrete result on classes of continuous data with
#' that in mind, and prefer `type = "cont"` there.
#'
#' @inheritParams info_args
#' @param type `"disc"` for plug-in estimates on categorical data, `"cont"`
#'   for nearest-neighbour estimates on continuous data, `"mixed"` for the
#'   nearest-neighbour estimates on data where some columns are classes (see
#'   [mutual_info()], section Mixed data); `NULL` (the default) chooses from
#'   the columns used: `"cont"` for numbers, `"disc"` for classes, `"mixed"`
#'   where both meet (see [estimator_type]). With
#'   `"mixed"`, `k` is chosen as for `"cont"`, the surrogates are those of
#'   `"cont"`, and the local scheme of `cmi_test()` permutes the source
#'   within the strata of the conditions when they are all classes and
#'   otherwise draws each row's partner among its `kperm` nearest rows of
#'   the same classes; on series (`block` above 1) it moves blocks of rows
#'   to blocks of the nearest condition values, class patterns first. There
#'   is no Theiler window. Measured size at 0.05 (200 data sets of 500
#'   rows, iid and AR(1) series with phi 0.9, class and numeric conditions;
#'   `bench/mixed_calibration.R`): 0.02 to 0.065 for every test.
#' @param k For `type = "cont"`: the number of nearest neighbours; `NULL`
#'   (default) takes a twentieth of the rows, at least 3 and at most 30 (see
#'   Neighbours of the continuous tests); for `type = "mixed"` an eighth of
#'   the rows, at least 3 and at most 60. It must be smaller than the number
#'   of rows.
#' @param nsurr Number of surrogates, at least 1; `nsurr` times the number of
#'   tests may not exceed 1e7 (the surrogate estimates are kept). A
#'   nearest-neighbour test that may run long (rows times estimates of 2e6
#'   or more) first times one estimate and, when all of them would take more
#'   than half a minute, says how long.
#' @param seed Seed of the surrogates, a whole number; `NULL` draws one from
#'   R's random number generator (so [set.seed()] makes the call repeatable).
#' @param threads Number of worker threads the surrogates run on; results do
#'   not depend on it.
#' @param theiler For `type = "cont"`: the Theiler window of the estimates,
#'   in time steps (default 0, none; for `cmi_test()` `NULL`, which takes
#'   `block` when the local permutation moves blocks and 0 otherwise): rows
#'   at most `theiler` steps apart are neither neighbours nor counted, in the
#'   statistic and in every surrogate
#'   alike (the steps are those of the rows, or for `te_test()` of the
#'   aligned time index). On autocorrelated series it removes the bias of
#'   the nearest-neighbour estimates from temporal neighbours; it does not
#'   replace a surrogate scheme that keeps the autocorrelation. See
#'   [mutual_info()] for how to choose it.
#' @return An object of class `htest`: `statistic` (the estimate, named
#'   `"MI"`, `"CMI"` or `"TE"`), `parameter` (`nsurr`; with `type = "cont"`
#'   also the `k` and, when there is one, the Theiler window `theiler` of the
#'   estimate, so that the measure function called with them gives the
#'   statistic), `p.value`,
#'   `estimate` (the mean of the surrogate estimates, `"null mean"`),
#'   `alternative` (`"greater"`), `method` (measure, estimator and surrogate
#'   scheme), `data.name`, and besides those `surrogates` (the surrogate
#'   estimates in order), `seed` and `surrogate` (the scheme). The p-value
#'   is `NaN` when the estimate is (nothing to measure).
#' @references
#'   Quian Quiroga, R., Kraskov, A., Kreuz, T. and Grassberger, P. (2002).
#'   Performance of different synchronization measures in real data: a case
#'   study on electroencephalographic signals. *Physical Review E* 65,
#'   041903. \doi{10.1103/PhysRevE.65.041903}
#'
#'   Runge, J. (2018). Conditional independence testing based on a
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
#'
#'   Wagner, H. H. and Dray, S. (2015). Generating spatially constrained null
#'   models for irregular spatially distributed data using Moran spectral
#'   randomization methods. *Methods in Ecology and Evolution* 6, 1169-1178.
#'   \doi{10.1111/2041-210X.12407}
#' @examples
#' set.seed(1)
#' x <- rnorm(300)
#' y <- x + rnorm(300)
#' mi_test(cbind(x, y), "y", "x", type = "cont", nsurr = 49, seed = 1)
#'
#' # Two independent autocorrelated series: permutations see a coupling
#' # (and warn), circular shifts do not.
#' ar <- function(n) as.numeric(stats::filter(rnorm(n), 0.95, method = "recursive"))
#' s <- cbind(a = ar(300), b = ar(300))
#' suppressWarnings(mi_test(s, "b", "a", type = "cont", nsurr = 49, seed = 1,
#'                          surrogate = "perm"))$p.value
#' mi_test(s, "b", "a", type = "cont", nsurr = 49, seed = 1)$p.value
#'
#' # a and b share only z; coarse classes of a continuous z leave them
#' # dependent given the classes, the continuous test does not.
#' set.seed(4)
#' z <- rnorm(300)
#' d <- cbind(a = z + 0.5 * rnorm(300), b = z + 0.5 * rnorm(300), z = z)
#' cls <- apply(d, 2, discretize, n = 3, method = "quantile")
#' cmi_test(cls, "b", "a", "z", type = "disc", nsurr = 49, seed = 1)$p.value
#' cmi_test(d, "b", "a", "z", nsurr = 49, seed = 1)$p.value
#'
#' u <- sample(1:2, 400, TRUE)
#' v <- c(1, head(u, -1))                   # v follows u one step later
#' te_test(data.frame(u, v), target = "v", agents = "u", nsurr = 49, seed = 1)
#' @name surrogate_tests
NULL

#' @rdname surrogate_tests
#' @export
mi_test <- function(data, target, agents, type = NULL, base = exp(1),
                    na.rm = FALSE, normalize = FALSE, k = NULL, alg = 0L, jitter = FALSE,
                    nsurr = 199L, seed = NULL, surrogate = NULL, block = NULL, nrow = NULL,
                    nb = NULL, threads = default_threads(), theiler = 0L, classes = NULL,
                    interact) {
  renamed_arg("agents", "interact")
  dname <- deparse1(substitute(data))
  nrow <- grid_rows(data, nrow)
  data <- check_data(data)
  type <- resolve_type(type, data, list(target = target, agents = agents), mixed_types, classes)
  classes <- mixed_classes(classes, type)
  s <- test_settings(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                     rows = base::nrow(data), theiler = theiler)
  s$classes <- classes
  roles <- list(target = target, agents = agents)
  do.call(require_roles, roles)
  scheme <- choose_surrogate(surrogate, c("shift", "perm", "block", "torus", "spectral"),
                             "shift", nrow, nb)
  surrogate_htest(data, roles, "mi", scheme, s, dname = dname, block = block, nrow = nrow,
                  nb = nb, hint = "use `surrogate = \"shift\"` or \"block\".")
}

#' @rdname surrogate_tests
#' @param kperm For `cmi_test()` with `type = "cont"` and
#'   `surrogate = "local"`: the number of nearest rows in the condition space
#'   (the row itself included) among which the local permutation draws, or
#'   of nearest blocks when it moves blocks, at least 2; `NULL` (default)
#'   takes 5 rows or 2 blocks (see Surrogate schemes).
#' @export
cmi_test <- function(data, target, agents, conds, type = NULL, base = exp(1),
                     na.rm = FALSE, normalize = FALSE, k = NULL, alg = 0L, jitter = FALSE,
                     nsurr = 199L, seed = NULL, surrogate = NULL, kperm = NULL, block = NULL,
                     threads = default_threads(), theiler = NULL, classes = NULL, interact) {
  renamed_arg("agents", "interact")
  dname <- deparse1(substitute(data))
  data <- check_data(data)
  type <- resolve_type(type, data, list(target = target, agents = agents, conds = conds),
                       mixed_types, classes)
  classes <- mixed_classes(classes, type)
  s <- test_settings(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                     rows = base::nrow(data), theiler = if (is.null(theiler)) 0L else theiler)
  s$classes <- classes
  roles <- list(target = target, agents = agents, conds = conds)
  do.call(require_roles, roles)
  scheme <- choose_surrogate(surrogate, c("local", "perm", "shift", "block"), "local")
  surrogate_htest(data, roles, "cmi", scheme, s, dname = dname, block = block, kperm = kperm,
                  hint = paste("a longer `block` (by default the series' autocorrelation",
                               "range) keeps the autocorrelation."),
                  auto_theiler = is.null(theiler))
}

#' @rdname surrogate_tests
#' @inheritParams transfer_entropy
#' @param conds The conditioning variable(s), by column number or name. For
#'   `te_test()` optional: `NULL` (default) tests the transfer entropy from
#'   the source to the target; conditions make it the transfer entropy given
#'   the conditions' past, taken at the source's lags (every step up to
#'   `lag`, or `lag` alone with `single_lag`). The test is then exactly
#'   `cmi_test()` of the target's present and the source's past given the
#'   target's past and the conditions' past, built as aligned columns (named
#'   `x_lag1`, ...), with its estimators, its default scheme (`"local"`),
#'   `block`, `k` and Theiler window (`theiler` when given, otherwise that of
#'   `cmi_test()`). For conditions at other lags, add copies of them shifted
#'   by the difference as columns ([lag_series()]) and name those: they are
#'   lagged again like the source.
#' @param surrogate The surrogate scheme, `NULL` for the default of the
#'   function and the data (see Surrogate schemes).
#' @param block Block length of `surrogate = "block"`, in rows; by default
#'   the larger of the longest lag plus 1 (`max(lag, target_lag) + 1`, or 1
#'   without lags) and the square root of the number of rows. It must be
#'   shorter than the series. With few blocks to draw from (short series,
#'   long blocks) surrogates repeat and the test loses power. For
#'   `cmi_test()` with `surrogate = "local"`: the number of consecutive rows
#'   whose order the surrogates keep (see Surrogate schemes); `NULL`
#'   (default) takes the dependence range of the series, 1 moves single
#'   rows (for exchangeable rows); at most half the rows.
#' @param nrow For `mi_test()` on a regular grid: the number of grid rows
#'   (rows of `data` are the cells, row by row, as in [lag_grid()]);
#'   selects toroidal shifts.
#' @param nb For `mi_test()` on an irregular lattice: an `nb` neighbour list
#'   (or `listw` weights, of which only the neighbours are used) with one
#'   unit per row; selects Moran spectral randomisation. Neighbours are
#'   1-based unit numbers (a lone 0 or an empty vector for a unit without
#'   neighbours); a number outside 1 to the number of units is an error, as
#'   is a list without any link, which leaves the randomisation nothing to
#'   keep (use `surrogate = "perm"` for exchangeable units).
#' @export
te_test <- function(data, target, agents, lag = 1L, target_lag = lag, single_lag = FALSE,
                    type = NULL, base = exp(1), na.rm = FALSE, normalize = FALSE,
                    k = NULL, alg = 0L, jitter = FALSE, nsurr = 199L, seed = NULL,
                    surrogate = NULL, block = NULL, threads = default_threads(), theiler = 0L,
                    classes = NULL, conds = NULL, interact) {
  renamed_arg("agents", "interact")
  dname <- deparse1(substitute(data))
  data <- check_data(data)
  if (!is.null(conds)) {
    return(conditional_te_test(data, target, agents, conds, lag, target_lag, single_lag, type,
                               base, na.rm, normalize, k, alg, jitter, nsurr, seed, surrogate,
                               block, threads, if (missing(theiler)) NULL else theiler, dname))
  }
  type <- resolve_type(type, data, list(target = target, agents = agents), mixed_types, classes)
  classes <- mixed_classes(classes, type)
  if (is_auto_lag(lag) || is_auto_lag(target_lag)) {
    if (type == "mixed") {
      stop("type = \"mixed\" takes its lags as numbers.", call. = FALSE)
    }
    l <- te_auto_lags(data, target, agents, lag, target_lag, type,
                      check_threads(threads))
    lag <- l$lag
    target_lag <- l$target_lag
  }
  lags <- te_lags(lag, target_lag, single_lag)
  check_te_lags(lags$lag, lags$target_lag, base::nrow(data))
  s <- test_settings(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                     rows = base::nrow(data) - max(lags$lag, lags$target_lag),
                     rows_what = "the number of steps with a full history", theiler = theiler)
  s$classes <- classes
  if (s$type != "disc") check_te_k(s$k, base::nrow(data) - max(lags$lag, lags$target_lag))
  s[names(lags)] <- lags
  roles <- list(target = target, agents = agents)
  do.call(require_roles, roles)
  scheme <- choose_surrogate(surrogate, c("shift", "block", "perm"), "shift")
  surrogate_htest(data, roles, "te", scheme, s, dname = dname, block = block,
                  hint = "use `surrogate = \"shift\"` or \"block\".")
}

# The aligned columns of a transfer entropy given conditions, as a data
# frame: for steps t = L + 1 ... N (L the longer lag), the target at t, the
# source's past, the target's past and the conditions' past at the
# source's lags (`single_lag`: the lag alone, otherwise every step up to
# it). Columns keep their type (classes may be strings) and are named
# `<name>` for the present and `<name>_lag<s>` for the past.
te_lagged_columns <- function(data, target, agents, conds, lag, target_lag, single_lag) {
  data <- as_table(data)
  labels <- column_labels(data)
  take <- function(cols, arg) resolve_columns(data, cols, arg)
  tc <- take(target, "target")
  ic <- take(agents, "agents")
  cc <- take(conds, "conds")
  L <- max(lag, target_lag)
  t <- seq.int(L + 1L, length.out = base::nrow(data) - L)
  column <- function(v, s) {
    x <- if (is.matrix(data)) data[, v] else data[[v]]
    if (is.factor(x)) x <- as.character(x)
    x[t - s]
  }
  past <- function(cols, q) {
    steps <- if (single_lag) q else seq_len(q)
    out <- list()
    for (v in cols) for (s in steps) out[[sprintf("%s_lag%d", labels[v], s)]] <- column(v, s)
    out
  }
  now <- lapply(tc, column, s = 0L)
  names(now) <- labels[tc]
  parts <- list(now = now, src = past(ic, lag), own = past(tc, target_lag),
                cond = past(cc, lag))
  out <- as.data.frame(do.call(c, unname(parts)), stringsAsFactors = FALSE)
  names(out) <- make.unique(names(out))
  at <- cumsum(lengths(parts))
  list(data = out, target = seq_len(at[1L]), agents = at[1L] + seq_len(lengths(parts)[2L]),
       conds = at[2L] + seq_len(at[4L] - at[2L]), names = labels[c(tc, ic, cc)],
       roles = list(target = labels[tc], agents = labels[ic], conds = labels[cc]))
}

# te_test() given conditions: the test of cmi_test() on the aligned columns
# (target present; source past; target past and conditions' past as the
# condition), with its estimators and surrogate schemes, reported as a
# transfer entropy.
conditional_te_test <- function(data, target, agents, conds, lag, target_lag, single_lag, type,
                                base, na.rm, normalize, k, alg, jitter, nsurr, seed, surrogate,
                                block, threads, theiler, dname) {
  do.call(require_roles, list(target = target, agents = agents, conds = conds))
  type <- resolve_type(type, data, list(target = target, agents = agents, conds = conds),
                       mixed_types)
  if (is_auto_lag(lag) || is_auto_lag(target_lag)) {
    l <- te_auto_lags(data, target, agents, lag, target_lag, type, check_threads(threads))
    lag <- l$lag
    target_lag <- l$target_lag
  }
  lags <- te_lags(lag, target_lag, single_lag)
  check_te_lags(lags$lag, lags$target_lag, base::nrow(data))
  cols <- te_lagged_columns(data, target, agents, conds, lags$lag, lags$target_lag,
                            lags$single_lag)
  res <- cmi_test(cols$data, cols$target, cols$agents, cols$conds, type = as.vector(type),
                  base = base,
                  na.rm = na.rm, normalize = normalize, k = k, alg = alg, jitter = jitter,
                  nsurr = nsurr, seed = seed, surrogate = surrogate, block = block,
                  threads = threads, theiler = theiler)
  names(res$statistic) <- "TE"
  res$method <- sub("conditional mutual information", "transfer entropy given conditions",
                    res$method, fixed = TRUE)
  if (isTRUE(attr(type, "from_data"))) {
    res$method <- sub(")$", sprintf("; type = \"%s\" from the data)", type), res$method)
  }
  r <- cols$roles
  res$data.name <- sprintf("%s given %s in %s", direction_label(r$agents, r$target),
                           paste(r$conds, collapse = ", "), dname)
  res
}

# Checks the arguments every test shares. `rows` is the number of
# observations a continuous estimate sees, for the default and the bound of
# `k`.
test_settings <- function(type, base, na.rm, normalize, k, alg, jitter, nsurr, seed, threads,
                          min_surr = 1, rows = NA, ntests = 1,
                          rows_what = "the number of rows of `data`", theiler = 0L) {
  from_data <- isTRUE(attr(type, "from_data"))
  type <- check_type(type)
  theiler <- check_theiler(theiler, type)
  s <- list(type = type, from_data = from_data, base = check_base(base),
            na.rm = check_flag(na.rm, "na.rm"), normalize = check_flag(normalize, "normalize"),
            nsurr = check_count(nsurr, "nsurr", min = min_surr),
            threads = check_threads(threads),
            target_lag = 1L, lag = 1L, single_lag = FALSE, theiler = theiler)
  check_surrogate_size(s$nsurr, ntests)
  # No surrogates, no seed: R's random stream stays untouched.
  s$seed <- if (s$nsurr > 0L || !is.null(seed)) resolve_seed(seed) else NA_integer_
  if (type != "disc") {
    default_k <- if (type == "mixed") mixed_test_k else test_k
    if (is.null(k)) k <- if (s$nsurr > 0L) default_k(rows) else 3L
    if (type == "mixed") check_mixed_args(alg, jitter, s$normalize)
    a <- cont_args(k, alg, jitter)
    if (!is.na(rows)) check_k_rows(a$k, rows, rows_what)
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
  if (s$type == "mixed") return(mixed_test_inputs(data, roles, measure, s))
  p <- prepare_roles(check_data(data), roles, kind = s$type)
  if (s$type == "disc") return(p)
  if (measure != "te") {
    spaces <- if (measure == "mi") list(c(p$target, p$agents)) else list(seq_len(ncol(p$mat)))
    p$mat <- cont_data(p$mat, s$na.rm, s$jitter, s$k, spaces)
    return(p)
  }
  if (!s$na.rm) drop_missing(p$mat, FALSE)
  p$mat <- add_jitter(p$mat, s$jitter)
  if (s$lag > 0L && s$target_lag > 0L) {
    cols <- te_columns(p$mat, sort(unique(p$target)), sort(unique(p$agents)), s$target_lag,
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

resolve_seed <- function(seed) {
  if (is.null(seed)) {
    return(sample.int(.Machine$integer.max, 1L))
  }
  check_count(seed, "seed")
}

measure_names <- c(mi = "mutual information", cmi = "conditional mutual information",
                   te = "transfer entropy")

# Rows times estimates from which a nearest-neighbour test times one
# estimate first to tell how long it will take (2 * 10^6: 10^4 rows with
# 199 surrogates, whose estimates take some tenths of a second each).
long_call_work <- 2e6

# Says how long `estimates` estimates of `seconds` each take on `threads`
# workers (`at_most`: a bound), when that is more than half a minute, with
# what shortens it.
announce_cost <- function(what, seconds, estimates, threads, at_most = FALSE) {
  total <- seconds * estimates / max(1L, threads)
  if (!(total > 30)) return(invisible(total))
  message(sprintf(paste0(
    "%s: %s%s estimates of about %s each on %d thread%s, so %sabout %s. Fewer surrogates ",
    "(`nsurr`), more `threads` or a smaller `k` make it shorter."),
    what, if (at_most) "up to " else "",
    format(estimates, big.mark = ",", scientific = FALSE),
    format_seconds(seconds), threads, if (threads == 1L) "" else "s",
    if (at_most) "at most " else "", format_seconds(total)))
  invisible(total)
}

# "0.4 s", "25 s", "3 min", "1.5 h".
format_seconds <- function(x) {
  if (x < 10) return(sprintf("%.2g s", x))
  if (x < 120) return(sprintf("%.0f s", x))
  if (x < 7200) return(sprintf("%.0f min", x / 60))
  sprintf("%.1f h", x / 3600)
}

# Runs the tests given by `targets`, `interacts` and `conds` (lists of column
# numbers of `mat`) with the surrogates of `plan` and returns the routine's
# list. `announce` names the calling function when a long call should say
# up front how long it will take (announce_cost()).
run_surrogates <- function(mat, targets, interacts, conds, measure, plan, s,
                           threads = s$threads, announce = NULL) {
  if (is.na(s$seed)) s$seed <- 0L
  on.exit(progress_stage(length(targets) * (s$nsurr + 1)))
  if (s$type == "mixed") {
    return(run_mixed_surrogates(mat, targets, interacts, conds, measure, plan, s, threads))
  }
  if (s$type == "cont") {
    cont_call <- function(tests, nsurr) {
      run_cont(RcppContSurrogateTest(mat, targets[tests], interacts[tests], conds[tests],
                                     measure, plan$method, s$target_lag, s$lag, s$single_lag,
                                     s$k, s$alg, s$base, s$normalize, plan$width, nsurr, s$seed,
                                     threads, plan$grid_rows, plan$basis, s$theiler,
                                     attr(mat, "steps"), plan$block),
               s$k, s$theiler)
    }
    estimates <- length(targets) * (s$nsurr + 1)
    if (!is.null(announce) && base::nrow(mat) * estimates >= long_call_work) {
      # One estimate of the first test, timed: its surrogates draw nothing.
      one <- system.time(cont_call(1L, 0L))[["elapsed"]]
      announce_cost(announce, one, estimates, threads)
    }
    progress_stage(estimates, advance = FALSE)
    cont_call(seq_along(targets), s$nsurr)
  } else {
    progress_stage(length(targets) * (s$nsurr + 1), advance = FALSE)
    RcppDiscSurrogateTest(mat, targets, interacts, conds, measure, plan$method, s$target_lag,
                          s$lag, s$single_lag, s$base, s$na.rm, s$normalize, plan$width,
                          s$nsurr, s$seed, threads, plan$grid_rows, plan$basis, plan$block)
  }
}

# How a plan draws its surrogates, for the method line of a result.
plan_label <- function(plan) {
  how <- scheme_labels[[if (plan$method == "strata") "strata" else plan$scheme]]
  if (plan$scheme == "local" && plan$block > 1L) {
    return(if (plan$method == "strata") {
      sprintf(paste("random circular shifts of the source held within strata of the condition",
                    "(at least %d steps)"), plan$block)
    } else {
      sprintf("%s in blocks of %d steps (kperm = %d)", how, plan$block, plan$width)
    })
  }
  switch(plan$method,
         local = sprintf("%s (kperm = %d)", how, plan$width),
         block = sprintf("%s (blocks of %d steps)", how, plan$width),
         shift = sprintf("%s (at least %d steps)", how, plan$width),
         how)
}

surrogate_htest <- function(data, roles, measure, scheme, s, dname, block = NULL, kperm = 5L,
                            nrow = NULL, nb = NULL, hint = "", auto_theiler = FALSE) {
  p <- test_inputs(data, roles, measure, s)
  s$class_cols <- p$classes
  labels <- column_labels(data)
  name_of <- function(cols) {
    paste(labels[resolve_columns(data, cols, "cols")], collapse = ", ")
  }
  series <- list(p$mat[, p$target[1L]], p$mat[, p$agents[1L]])
  names(series) <- c(name_of(roles$target[1L]), name_of(roles$agents[1L]))
  history <- if (measure == "te") max(s$lag, s$target_lag) else 0
  ranged <- if (scheme %in% c("shift", "local")) series else list()
  if (scheme == "local" && s$type == "cont" && length(p$conds)) {
    # the local permutation keeps what the condition leaves of the series'
    # dependence: the range of their residuals on the condition
    ranged <- lapply(ranged, residuals_on, conds = p$mat[, p$conds, drop = FALSE])
  }
  make_plan <- function(type) {
    surrogate_plan(scheme, type, base::nrow(p$mat), history, block, kperm, nrow, nb,
                   series = ranged)
  }
  plan <- make_plan(plan_type(s$type, p))
  if (mixed_series_strata(s$type, plan)) plan <- make_plan("cont")
  if (auto_theiler) s$theiler <- local_theiler(plan, s$type)
  if (is.null(nrow) && is.null(nb) && !identical(p$target[1L], p$agents[1L])) {
    warn_series(series, scheme, hint, block = plan$block, classes = s$type == "disc",
                exchanged = if (length(ranged)) ranged else series)
  }
  if (measure == "cmi" && s$type == "disc") {
    warn_sparse_strata(p$mat, p$conds, name_of(roles$conds),
                       block = if (plan$method == "strata") plan$block else 1L)
  }
  none <- list(integer(0))
  call_progress(s$nsurr + 1)
  res <- run_surrogates(p$mat, list(p$target), list(p$agents),
                        if (is.null(p$conds)) none else list(p$conds), measure, plan, s,
                        announce = sprintf("%s_test()", measure))
  warn_normalized(res$statistic, s$normalize)
  what <- switch(measure,
                 mi = sprintf("%s and %s", name_of(roles$target), name_of(roles$agents)),
                 cmi = sprintf("%s and %s given %s", name_of(roles$target),
                               name_of(roles$agents), name_of(roles$conds)),
                 te = direction_label(name_of(roles$agents), name_of(roles$target)))
  unit <- surd_unit(list(base = s$base, normalize = s$normalize))
  if (isTRUE(s$normalize)) unit <- "normalised"
  estimator <- if (s$type == "disc") {
    sprintf("plug-in estimate in %s", unit)
  } else {
    sprintf("%snearest-neighbour estimate in %s, k = %d%s",
            if (s$type == "mixed") "mixed-data " else "", unit, s$k,
            if (s$theiler > 0L) sprintf(", Theiler window %d", s$theiler) else "")
  }
  if (s$from_data) estimator <- sprintf("%s; type = \"%s\" from the data", estimator, s$type)
  statistic <- res$statistic
  names(statistic) <- toupper(measure)
  # The settings of the estimate, so that the measure function called with
  # them gives the statistic.
  parameter <- c(nsurr = s$nsurr)
  if (s$type != "disc") {
    parameter <- c(parameter, k = s$k, theiler = if (s$theiler > 0L) s$theiler)
  }
  structure(list(statistic = statistic,
                 parameter = parameter, p.value = res$p_value,
                 estimate = c("null mean" = res$null_mean), alternative = "greater",
                 method = sprintf("Surrogate test of %s (%s; %s)",
                                  measure_names[[measure]], estimator, plan_label(plan)),
                 data.name = sprintf("%s in %s", what, dname),
                 surrogates = res$null[, 1L], seed = s$seed, surrogate = scheme),
            class = "htest")
}

# One progress bar for a whole call (a test, a matrix, a network) of about
# `total` estimates, from its start: the routine calls of the call advance
# it by their share (progress_stage()) instead of drawing bars of their own.
# A call inside another joins the outer bar. The bar closes when the
# function that called call_progress() returns.
call_progress <- function(total, envir = parent.frame()) {
  opened <- RcppCallProgressOpen(as.double(total))
  if (opened) progress_state$done <- 0
  do.call(on.exit, list(call("RcppCallProgressClose", opened), add = TRUE), envir = envir)
  invisible(opened)
}

progress_state <- new.env(parent = emptyenv())
progress_state$done <- 0

# The next routine call covers `units` estimates of the call's bar; with
# `advance`, they count as done.
progress_stage <- function(units, advance = TRUE) {
  if (advance) {
    progress_state$done <- progress_state$done + units
    RcppCallProgressStage(progress_state$done, 0)
  } else {
    RcppCallProgressStage(progress_state$done, units)
  }
}
