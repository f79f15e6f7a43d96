#' lumora: information-theoretic measures for causal analysis
#'
#' Entropies, mutual information, conditional mutual information and transfer
#' entropy of discrete data (plug-in estimates) and of continuous data
#' (nearest-neighbour estimates), the SURD decomposition of causality, the
#' KOCMI knockoff test, information imbalance, surrogate significance tests,
#' and the discretisation and geometry they rest on. Variables are the columns of
#' a matrix or data frame (or an sf data frame, or the layers of a terra
#' `SpatRaster`), chosen by number or by name; the measures also take plain
#' vectors. `vignette("lumora")` walks through the package on real data.
#'
#' @section Information measures:
#' Plug-in (`type = "disc"`) and nearest-neighbour (`type = "cont"`)
#' estimates, in nats by default (`base = 2` for bits):
#' * [entropy()]: entropy of one variable.
#' * [joint_entropy()]: joint entropy of several variables.
#' * [cond_entropy()]: conditional entropy.
#' * [mutual_info()]: mutual information.
#' * [cond_mutual_info()]: conditional mutual information.
#' * [transfer_entropy()]: transfer entropy between time series.
#' * [local_values]: the value of each measure at every observation
#'   (`local = TRUE`), as a vector, a map on a grid or a raster.
#' * [embedding()]: the history length of a series and the lag of a
#'   source, chosen from the data.
#'
#' @section Causal decomposition:
#' * [surd()]: redundant, unique and synergistic causality and the
#'   information leak, on time series, grids and spatial lattices, with
#'   [plot()][plot.lumora_surd()], `print()` and `as.data.frame()` methods.
#'
#' @section Conditional independence:
#' * [kocmi()]: knockoff conditional mutual information test of whether an
#'   agent informs a target beyond the conditioning variables (an `htest`).
#'
#' @section Significance and many pairs:
#' * [mi_test()], [cmi_test()], [te_test()]: surrogate tests of mutual
#'   information, conditional mutual information and transfer entropy (each
#'   an `htest`).
#' * [causality_matrix()]: a measure for every ordered pair of variables,
#'   with surrogate p-values, `print()`, `as.data.frame()` and a heat map
#'   [plot()][plot.lumora_causality()].
#' * [causal_network()]: which variables drive which at which lags, once
#'   the others are accounted for (condition selection and momentary
#'   conditional independence tests), with `print()`, `as.data.frame()`, a
#'   graph `plot()` and [as_igraph()].
#'
#' @section Information imbalance:
#' * [info_imbalance()]: how well distance ranks in one space predict those
#'   in another.
#' * [imbalance_gain()]: whether mixing an agent into a target's space helps
#'   to predict the target's future, with `print()`, `as.data.frame()` and
#'   [plot()][plot.lumora_imbalance_gain()] methods.
#' * [ig_causality()]: imbalance-gain causality on delay embeddings of time
#'   series, grids and spatial lattices.
#'
#' @section Discretisation:
#' * [discretize()]: classes by standard deviation, equal width, geometric
#'   progression, quantiles, manual breaks, natural breaks (Jenks) or
#'   head/tail breaks.
#'
#' @section Geometry:
#' * [dist_matrix()]: Euclidean, Manhattan or maximum distances.
#' * [nearest_neighbors()]: nearest-neighbour lists from data or distances.
#' * [lag_series()], [lag_grid()], [lag_lattice()]: lagged copies of data on
#'   time series, regular grids and spatial lattices (see [lags]).
#'
#' @section Layout:
#' Calls go one way: R functions, then the glue, then the R-free core.
#' * R functions (`R/`) check their arguments (counts, bases and `threads`
#'   in `R/utils.R`) and call the routines.
#' * The glue (`src/*.cpp`) turns R objects into plain containers and back:
#'   the bridge `src/convert.{h,cpp}`, the routines of each family
#'   (`src/rcpp_<family>.cpp`), the monitor that gives the core R's
#'   interrupt check and progress bar (`src/rcpp_monitor.cpp`) and the
#'   generated routine table (`src/RcppExports.cpp`).
#' * The core (`src/core/`) is plain C++17 without R headers, one namespace
#'   `lumora::<name>` per file:
#'   - `types.h`: the containers the namespaces share.
#'   - `parallel`: the worker pool and the monitor interface for interrupts
#'     and progress.
#'   - `infotheo`: joint tables and plug-in entropies of discrete codes.
#'   - `transferentropy`: transfer entropy on lagged, aligned series.
#'   - `ksginfo`: nearest-neighbour entropy, mutual information and
#'     conditional mutual information.
#'   - `numericutils`: digamma and the tolerant comparison of doubles.
#'   - `discretize`: classes of a numeric vector.
#'   - `distance`: pair distances and distance matrices.
#'   - `nnsearch`: the search indexes (a sorted array for one coordinate, a
#'     k-d tree for several).
#'   - `neighbor`: the k-nearest-neighbour lists built on them.
#'   - `lagg`: lagged copies of series, grids and lattices.
#'   - `embed`: delay embeddings of series, grids and lattices.
#'   - `combn`: the agent subsets of SURD.
#'   - `surd`: the SURD decomposition and its pipeline from continuous data.
#'   - `kocmi`: knockoff copies, knockoff CMI and the sign-flip test.
#'   - `surrogate`: surrogate schemes and tests.
#'   - `infoimbalance`: information imbalance, imbalance gain and
#'     imbalance-gain causality.
#'
#' @section Options:
#' * `lumora.threads`: the default number of worker threads of every function
#'   that takes `threads` (1 when unset).
#' * `lumora.progress`: `TRUE` or `FALSE` to show or hide progress bars of
#'   long computations; when unset, they show in interactive sessions only.
#'   A test, a causality matrix or a causal network draws one bar for the
#'   whole call, over all its stages, with the time left once 2 % are done.
#'   Under a `future` plan the pairs and tests of a call run in other
#'   processes; where the progressr package is installed they report there,
#'   shown by `progressr::with_progress()` around the call or by
#'   `progressr::handlers(global = TRUE)`.
#' * `lumora.progress.delay`: seconds a computation runs before its bar
#'   appears (1 when unset), so that quick calls stay silent.
#'
#' @keywords internal
#' @useDynLib lumora, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
