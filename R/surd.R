# SURD: redundant, unique and synergistic information plus the leak.

surd_kinds <- c(R = "redundant", U = "unique", S = "synergistic")

#' SURD decomposition of the information agents carry about a target
#'
#' Splits the information that a set of agent variables carries about a
#' target into redundant, unique and synergistic parts, one value per agent
#' subset, and reports the information leak: the share of the target's
#' uncertainty that the agents leave unexplained, H(target | agents) /
#' H(target). With `type = "cont"` continuous data are lagged and cut into
#' classes; `type = "disc"` takes the columns as categories. By default the
#' type follows the data ([estimator_type]).
#'
#' For each target state, the specific information of every agent subset is
#' computed and the subsets are ranked by it; the increments between
#' consecutive values are handed out, those of single agents as redundancy
#' of the agents not handed out yet (unique information when one agent is
#' left), those of larger subsets as synergy of that subset. The parts are
#' weighted by the probability of the target state and summed. With
#' `max_order` equal to the number of agents, unique, redundant and
#' synergistic parts add up to the mutual information between the target and
#' all agents.
#'
#' With `type = "cont"` the agents are first lagged: on a time series (rows
#' are time steps) each agent is shifted `lag` steps into the past and the
#' first `lag` rows are dropped; on a regular grid (`nrow` grid rows, cells
#' in row-major order) and on a spatial lattice (neighbour list `nb`) each
#' agent is replaced by the mean of its values on the ring of cells or units
#' exactly `lag` steps away, and every row is kept. The target and every lagged agent
#' are then discretised into classes; a missing value, like a cell whose ring
#' holds no value, becomes a class of its own. With `type = "disc"` the
#' columns are taken as categories (a missing value is a category of its own)
#' and only the time-series shift by `lag` is applied.
#'
#' @param data A matrix or data frame whose columns are the variables and
#'   whose rows are the observations (an sf data frame without its geometry
#'   column; a terra `SpatRaster` with one variable per layer and one
#'   observation per cell). For `type = "cont"` the columns used
#'   must be numeric; for `type = "disc"` they may be integer, double,
#'   character, factor or logical (a missing value is a category of its own).
#' @param target The target variable, one column by number or name. It is
#'   never lagged.
#' @param agents The agent (source) variables, by column number or name.
#'   Repeated columns count once; the agents are numbered in the order
#'   given (V1 is the first).
#' @param type `"cont"` to lag and discretise continuous data, `"disc"` for
#'   data that are already categorical; `NULL` (the default) chooses from the columns used: `"cont"` for
#'   numbers, `"disc"` for classes (see [estimator_type]).
#' @param lag Lag of the agents: time steps, or grid or neighbour-graph
#'   steps for `nrow` and `nb`. 0 uses the agents at the same observation as
#'   the target.
#' @param n,method Number of classes and discretisation method for
#'   `type = "cont"`: `"sd"`, `"equal"`, `"geometric"`, `"quantile"`,
#'   `"natural"` (or `"jenks"`) or `"headtail"` (or `"headtails"`), as in
#'   [discretize()] with its default settings (`"manual"` needs breaks and is
#'   not available here). The first element applies to the target, the
#'   others are recycled over the agents in the order given; a single value
#'   applies to every variable.
#' @param max_order Largest agent subset considered (at least 1); all agents
#'   when `NULL`.
#'   Redundancy shared by more agents than `max_order` is not recorded.
#' @param nb The neighbours of each spatial unit: an `nb` object of the
#'   spdep package, a `listw` object (its neighbours) or a plain list with
#'   one vector of 1-based row numbers per row of `data` (a lone 0 or an empty vector for a unit without
#'   neighbours). The rows are then units of a spatial lattice.
#' @param nrow Number of grid rows: the rows of `data` are the cells of a
#'   regular grid in row-major order, one column per variable. A grid held as
#'   a matrix `A` becomes such a column with `as.vector(t(A))`. Give either
#'   `nb` or `nrow`, not both.
#'   Taken from the raster when `data` is a terra `SpatRaster`, whose
#'   layers are then the variables.
#' @param base Logarithm base: `exp(1)` (the default) gives nats, 2 bits; a
#'   positive number other than 1.
#' @param normalize If `TRUE`, divide the unique, redundant and synergistic
#'   parts by the largest mutual information between the target and any
#'   agent subset, so that with all subsets they add up to 1.
#' @param threads Number of worker threads (the subsets are processed in
#'   parallel); the result does not depend on it.
#' @param na.rm For `type = "cont"`: if `FALSE` (the default), a missing value
#'   in the target or an agent is an error that counts the rows affected; if
#'   `TRUE`, the rows that are complete after lagging are used (so no lagged
#'   value pairs observations across a gap; on grids and lattices this also
#'   leaves out the cells whose ring holds no value). Without missing values
#'   both give the same result. For `type = "disc"` a missing value is a
#'   category of its own.
#' @return An object of class `lumora_surd`: a list with `parts` (a data
#'   frame of every part, zeros included: redundant and synergistic
#'   information of each subset of two or more agents up to `max_order`,
#'   unique information of each agent; columns `type` ("redundant", "unique",
#'   "synergistic"), `label` (agents by number, `"V1_V3"`), `agents` (agents
#'   by name, `"x, y"`) and `value`, in the unit of `base`), `info_leak` (a
#'   share of H(target), between 0 and 1, whatever `base`), `agents` (the
#'   agent names, V1 first), `target`, and the settings used. `print()` lists
#'   the parts (all of them, or the unique and non-zero ones when there are
#'   more than 30) and the leak apart with its own unit; `as.data.frame()`
#'   gives every part and the leak with a `unit` column; `plot()` draws them.
#'   Subsets that could not fit in memory (more than about four million) stop
#'   the call with a message naming `max_order`.
#' @references
#' Martinez-Sanchez, A., Arranz, G. and Lozano-Duran, A. (2024). Decomposing
#' causality into its synergistic, unique, and redundant components. *Nature
#' Communications*, 15, 9296. \doi{10.1038/s41467-024-53373-4}
#'
#' Cover, T. M. and Thomas, J. A. (2006). *Elements of Information Theory*
#' (2nd ed.). Wiley. \doi{10.1002/047174882X}
#' @examples
#' # two coin flips and their exclusive or: the information is synergistic
#' x1 <- rep(c(0, 1), each = 2)
#' x2 <- rep(c(0, 1), times = 2)
#' d <- data.frame(y = xor(x1, x2), x1 = x1, x2 = x2)
#' surd(d, "y", c("x1", "x2"), type = "disc", lag = 0, base = 2)
#'
#' # continuous series: x drives y one step later
#' set.seed(1)
#' x <- runif(500)
#' y <- c(0, head(x, -1)) + rnorm(500, sd = 0.05)
#' s <- surd(cbind(x = x, y = y), "y", c("x", "y"), n = 4, base = 2)
#' s
#' plot(s)
#' @export
surd <- function(data, target, agents, type = NULL, lag = 1L, n = 3L,
                 method = "equal", max_order = NULL, nb = NULL, nrow = NULL, base = exp(1),
                 normalize = FALSE, threads = default_threads(), na.rm = FALSE) {
  if (is.null(nb)) nrow <- grid_rows(data, nrow)
  data <- check_data(data)
  type <- resolve_type(type, data, list(target = target, agents = agents), c("cont", "disc"))
  rows <- dim(data)[1L]
  lag <- check_count(lag, "lag")
  base <- check_base(base)
  normalize <- check_flag(normalize, "normalize")
  na.rm <- check_flag(na.rm, "na.rm")
  threads <- check_threads(threads)
  tcol <- resolve_columns(data, target, "target")
  if (length(tcol) != 1L) {
    stop("`target` must name exactly one column.", call. = FALSE)
  }
  acols <- resolve_columns(data, agents, "agents")
  if (length(acols) == 0L) {
    stop("`agents` must name at least one column.", call. = FALSE)
  }
  # Agents keep the order given; a repeated column counts once.
  first <- !duplicated(acols)
  agent_cols <- acols[first]
  n_agents <- length(agent_cols)
  max_order <- if (is.null(max_order)) n_agents else check_count(max_order, "max_order", min = 1)
  check_subset_count(n_agents, max_order)
  names_of <- column_labels(data)
  geometry <- list(kind = "series", nb = NULL, nrow = NULL)
  if (type == "disc") {
    if (!is.null(nb) || !is.null(nrow)) {
      stop("`nb` and `nrow` apply to `type = \"cont\"` only.", call. = FALSE)
    }
    lag_error <- function() {
      stop("`lag` must be smaller than the number of rows of `data`.", call. = FALSE)
    }
    if (is.matrix(data) && (is.integer(data) || is.double(data) || is.character(data))) {
      # The matrix is read in place, the target `lag` rows ahead of the agents.
      if (lag > 0L && lag >= rows) lag_error()
      res <- memory_guard(RcppDiscSURDLagged(data, c(tcol, agent_cols), lag, max_order, threads,
                                             base, normalize),
                          "run the SURD decomposition; lower `max_order` or `n`")
    } else {
      mat <- disc_matrix(data, c(tcol, agent_cols))
      if (lag > 0L) {
        if (lag >= rows) lag_error()
        keep <- seq_len(rows - lag)
        mat <- cbind(mat[keep + lag, 1L], mat[keep, -1L, drop = FALSE])
      }
      res <- memory_guard(RcppDiscSURD(mat, max_order, threads, base, normalize),
                          "run the SURD decomposition; lower `max_order` or `n`")
    }
  } else {
    n <- per_variable(check_count(n, "n", min = 1, several = TRUE), acols, first)
    method <- per_variable(check_methods(method), acols, first)
    geometry <- check_geometry(nb, nrow, rows, data)
    if (geometry$kind == "series" && lag >= rows) {
      stop("`lag` must be smaller than the number of rows of `data`.", call. = FALSE)
    }
    if (geometry$kind == "series" && is.matrix(data) && is.double(data) &&
        !is.unsorted(agent_cols, strictly = TRUE) &&
        !RcppAnyMissing(data, c(tcol, agent_cols), threads)) {
      # Doubles complete in the columns used, the agents in column order: the
      # routine reads the columns in place, in the order a copy of them would
      # have.
      res <- memory_guard(RcppSURD(data, tcol, agent_cols, lag, max_order, threads, base,
                                   normalize, n, method, NULL, NULL),
                          "run the SURD decomposition; lower `max_order` or `n`")
    } else {
      mat <- cont_matrix(data, c(tcol, agent_cols))
      res <- surd_cont(mat, lag, max_order, threads, base, normalize, n, method, geometry,
                       na.rm, names_of[c(tcol, agent_cols)])
    }
  }
  new_surd(res, target = names_of[tcol], agents = names_of[agent_cols], max_order = max_order,
           settings = list(type = as.vector(type), type_from_data = isTRUE(attr(type, "from_data")), lag = lag, max_order = max_order, base = base,
                           normalize = normalize, geometry = geometry$kind))
}

# Per-variable class settings: the target takes element 1, the agent given
# at position i element 2 + (i mod (L - 1)) (all element 1 when L = 1); a
# repeated agent keeps the settings of its first listing.
per_variable <- function(v, acols, first) {
  if (length(v) == 1L) return(v)
  pos <- seq_along(acols) - 1L
  c(v[1L], v[2L + pos %% (length(v) - 1L)][first])
}

# SURD keeps one record per agent subset: refuse counts that cannot fit.
check_subset_count <- function(n_agents, max_order) {
  m <- min(max_order, n_agents)
  count <- sum(choose(n_agents, seq_len(m)))
  if (count > 2^22) {
    stop(sprintf(paste0("%d agents with `max_order` = %d give %s agent subsets, too many to ",
                        "hold in memory; lower `max_order`."), n_agents, m,
                 format(count, big.mark = ",", scientific = FALSE)), call. = FALSE)
  }
}

# Continuous SURD: missing values (an error, or the complete rows after
# lagging), and a clear message for a variable without any usable value.
surd_cont <- function(mat, lag, max_order, threads, base, normalize, n, method, geometry,
                      na.rm, labels) {
  missing <- anyNA(mat)
  if (missing && !na.rm) drop_missing(mat, FALSE)
  if (!any(!is.na(mat[, 1L]))) {
    stop(sprintf("The target \"%s\" has no usable value.", labels[1L]), call. = FALSE)
  }
  agents <- mat[, -1L, drop = FALSE]
  # A time-series lag is a shift: without missing values to drop, the rows
  # that the shift keeps are all that the check below needs.
  lagged <- if (lag == 0L) agents else switch(geometry$kind,
    series = if (missing) RcppGenTSLag(agents, lag) else
      agents[seq_len(nrow(agents) - lag), , drop = FALSE],
    grid = RcppGenGridLag(agents, geometry$nrow, lag),
    lattice = RcppGenLatticeLag(agents, geometry$nb, lag))
  for (j in seq_len(ncol(lagged))) {
    if (!any(!is.na(lagged[, j]))) {
      stop(sprintf("The agent \"%s\" has no usable value at lag %d.", labels[j + 1L], lag),
           call. = FALSE)
    }
  }
  if (!missing) {
    return(memory_guard(RcppSURD(mat, 1L, seq_len(ncol(agents)) + 1L, lag, max_order, threads,
                                 base, normalize, n, method, geometry$nb, geometry$nrow),
                        "run the SURD decomposition; lower `max_order` or `n`"))
  }
  both <- cbind(mat[, 1L], lagged)
  if (geometry$kind == "series" && lag > 0L) both <- both[-seq_len(lag), , drop = FALSE]
  both <- both[rowSums(is.na(both)) == 0L, , drop = FALSE]
  if (nrow(both) == 0L) {
    stop(sprintf("No row is complete after lagging by %d.", lag), call. = FALSE)
  }
  memory_guard(RcppSURD(both, 1L, seq_len(ncol(agents)) + 1L, 0L, max_order, threads, base,
                        normalize, n, method, NULL, NULL),
               "run the SURD decomposition; lower `max_order` or `n`")
}

# Column names, or X1, X2, ... where a matrix has none.
column_labels <- function(data) {
  nms <- colnames(data)
  if (is.null(nms)) nms <- paste0("X", seq_len(ncol(data)))
  blank <- is.na(nms) | nms == ""
  nms[blank] <- paste0("X", which(blank))
  nms
}

check_methods <- function(method) {
  if (!is.character(method) || length(method) == 0L || anyNA(method)) {
    stop("`method` must hold one or more method names.", call. = FALSE)
  }
  known <- c("sd", "equal", "geometric", "quantile", "natural", "jenks", "headtail", "headtails")
  bad <- setdiff(method, known)
  if (length(bad) > 0L) {
    stop(sprintf("`method`: unknown method %s; use one of %s.",
                 paste0("\"", bad, "\"", collapse = ", "), paste(known, collapse = ", ")),
         call. = FALSE)
  }
  method
}

# The lag geometry: a lattice when `nb` is given, a grid when `nrow` is,
# a time series otherwise.
check_geometry <- function(nb, nrow, rows, data = NULL) {
  if (!is.null(nb) && !is.null(nrow)) {
    stop("Give either `nb` (a lattice) or `nrow` (a grid), not both.", call. = FALSE)
  }
  if (!is.null(nb)) {
    return(list(kind = "lattice", nb = check_nb(nb, rows), nrow = NULL))
  }
  if (!is.null(nrow)) {
    nrow <- check_count(nrow, "nrow", min = 1)
    if (is.matrix(data) && nrow == rows && rows > 1L && ncol(data) > 1L) {
      stop(sprintf(paste0(
        "`nrow` equals the number of rows of `data`: the rows of `data` must be the grid ",
        "cells (row-major), one column per variable, not the grid itself. For grids held ",
        "as matrices A and B use cbind(a = as.vector(t(A)), b = as.vector(t(B))) with ",
        "`nrow = %d`."), nrow), call. = FALSE)
    }
    if (rows %% nrow != 0L) {
      stop(sprintf("`nrow` (%d) must divide the number of rows of `data` (%d).", nrow, rows),
           call. = FALSE)
    }
    return(list(kind = "grid", nb = NULL, nrow = nrow))
  }
  list(kind = "series", nb = NULL, nrow = NULL)
}

# Agent numbers of the routine's labels: "V1_V3" gives c(1, 3).
label_agents <- function(labels) {
  lapply(strsplit(sub("^V", "", labels), "_V", fixed = TRUE), as.integer)
}

# Every part of the decomposition, zeros included: unique information of
# each agent, redundant and synergistic information of each subset of two
# or more agents up to `max_order`, in subset order (the routine returns the
# positive parts only).
new_surd <- function(res, target, agents, max_order, settings) {
  # The agent subsets by size, each size in the order of combn() (every
  # subset of the size before, extended by each larger agent in turn), with
  # their labels ("V1_V3") and agent names ("x, y").
  subsets <- RcppSurdLabels(as.character(agents), max_order)
  labels <- subsets$label
  names_of <- subsets$name
  size <- subsets$size
  multi <- which(size > 1L)
  single <- which(size == 1L)
  # redundant parts of the subsets of two or more agents, unique parts of
  # single agents, synergistic parts of the subsets of two or more agents
  at <- c(multi, single, multi)
  type <- rep(c("redundant", "unique", "synergistic"),
              c(length(multi), length(single), length(multi)))
  # Each part the routine returns goes to its row: found by its subset's
  # position among the labels (pasting a key for every row would cost
  # seconds for millions of subsets); the first of repeated parts counts.
  is_part <- res$types != "InfoLeak"
  kind <- unname(surd_kinds[res$types[is_part]])
  pos <- RcppSurdPositions(res$vars[is_part], length(agents), max_order)
  in_multi <- match(pos, multi)
  row <- rep(NA_integer_, length(pos))
  row[which(kind == "redundant")] <- in_multi[which(kind == "redundant")]
  row[which(kind == "unique")] <- length(multi) + match(pos, single)[which(kind == "unique")]
  row[which(kind == "synergistic")] <- length(multi) + length(single) +
    in_multi[which(kind == "synergistic")]
  found <- which(!is.na(row))
  found <- found[!duplicated(row[found])]
  value <- rep(NA_real_, length(at))
  value[row[found]] <- res$values[is_part][found]
  value[is.na(value)] <- 0
  parts <- list2DF(list(type = type, label = labels[at], agents = names_of[at], value = value))
  structure(c(list(parts = parts, info_leak = res$values[!is_part], target = target,
                   agents = agents), settings),
            class = "lumora_surd")
}

surd_unit <- function(x) {
  if (isTRUE(x$normalize)) return("share of the largest mutual information")
  if (isTRUE(all.equal(x$base, 2))) return("bits")
  if (isTRUE(all.equal(x$base, exp(1)))) return("nats")
  sprintf("log base %g", x$base)
}

leak_unit <- "share of H(target)"

# Fixed decimals; a positive value too small to show reads "<0.0001".
fixed_digits <- function(v, digits) {
  out <- formatC(v, digits = digits, format = "f")
  tiny <- v > 0 & v < 0.5 * 10^-digits
  out[tiny] <- paste0("<", formatC(10^-digits, digits = digits, format = "f"))
  out
}

# The parts a table or chart shows: all of them when they are few, else the
# unique parts and every other part that is not zero.
shown_parts <- function(p, limit = 30L) {
  if (nrow(p) <= limit) return(p)
  p[p$type == "unique" | p$value != 0, , drop = FALSE]
}

# Room before each bar, in drawing order: wider where the kind changes.
bar_spaces <- function(types) {
  n <- length(types)
  if (n == 0L) return(numeric(0))
  c(0.4, ifelse(types[-1L] != types[-n], 1.2, 0.4))
}

#' @export
print.lumora_surd <- function(x, digits = 4, ...) {
  unit <- surd_unit(x)
  cat(sprintf("SURD decomposition of %s by %d agent%s (%s)\n", x$target, length(x$agents),
              if (length(x$agents) == 1L) "" else "s", unit))
  where <- switch(x$geometry, series = "time steps", grid = "grid steps",
                  lattice = "neighbour steps")
  cat(sprintf("agents: %s; lag %d (%s); subsets of up to %d agent%s\n",
              paste(sprintf("V%d = %s", seq_along(x$agents), x$agents), collapse = ", "),
              x$lag, where, x$max_order, if (x$max_order == 1L) "" else "s"))
  if (isTRUE(x$type_from_data)) cat(sprintf("type = \"%s\" from the data\n", x$type))
  p <- shown_parts(x$parts)
  cat("\n")
  if (nrow(p) == 0L) {
    cat("no redundant, unique or synergistic information\n")
  } else {
    print(data.frame(type = p$type, agents = p$agents, value = fixed_digits(p$value, digits)),
          row.names = FALSE, right = FALSE)
  }
  hidden <- nrow(x$parts) - nrow(p)
  if (hidden > 0L) {
    cat(sprintf("(%d more parts are 0; as.data.frame() lists every part)\n", hidden))
  }
  cat(sprintf("total of the parts: %s %s\n",
              formatC(sum(x$parts$value), digits = digits, format = "f"), unit))
  cat(sprintf("\ninformation leak: %s (%s)\n",
              formatC(x$info_leak, digits = digits, format = "f"), leak_unit))
  invisible(x)
}

#' @export
as.data.frame.lumora_surd <- function(x, ...) {
  parts <- x$parts
  parts$unit <- rep(surd_unit(x), nrow(parts))
  leak <- data.frame(type = "leak", label = "InfoLeak", agents = NA_character_,
                     value = x$info_leak, unit = leak_unit, stringsAsFactors = FALSE)
  rbind(parts, leak)
}

#' Plot a SURD decomposition
#'
#' Bar chart of the redundant, unique and synergistic parts, grouped by kind
#' with one colour per kind, and of the information leak in a panel of its
#' own (on the scale 0 to 1).
#'
#' @param x A `lumora_surd` result of [surd()].
#' @param horiz If `TRUE`, horizontal bars with the agent names on the left.
#' @param col Colours of the four kinds, named `redundant`, `unique`,
#'   `synergistic` and `leak`.
#' @param main Title; by default it names the target.
#' @param values If `TRUE`, print each value next to its bar.
#' @param ... Further graphical parameters passed to [graphics::barplot()]
#'   for the parts.
#' @return `x`, invisibly.
#' @references
#' Martinez-Sanchez, A., Arranz, G. and Lozano-Duran, A. (2024). Decomposing
#' causality into its synergistic, unique, and redundant components. *Nature
#' Communications*, 15, 9296. \doi{10.1038/s41467-024-53373-4}
#' @examples
#' x1 <- rep(c(0, 1), each = 4)
#' x2 <- rep(c(0, 1, 0, 1), each = 2)
#' d <- data.frame(y = x1 + x2, x1 = x1, x2 = x2)
#' plot(surd(d, "y", c("x1", "x2"), type = "disc", lag = 0, base = 2))
#' @export
plot.lumora_surd <- function(x, horiz = FALSE, col = NULL, main = NULL, values = TRUE, ...) {
  pal <- c(redundant = "#3A78B5", unique = "#D1495B", synergistic = "#EDAE49", leak = "#8C8C8C")
  if (!is.null(col)) pal[names(col)] <- col
  if (is.null(main)) main <- sprintf("SURD of %s", x$target)
  p <- shown_parts(x$parts)
  # At most 40 bars: the unique parts and the largest others.
  dropped <- 0L
  if (nrow(p) > 40L) {
    others <- which(p$type != "unique")
    keep <- others[order(-p$value[others])][seq_len(max(0L, 40L - sum(p$type == "unique")))]
    dropped <- nrow(p) - sum(p$type == "unique") - length(keep)
    p <- p[sort(c(which(p$type == "unique"), keep)), , drop = FALSE]
  }
  p <- p[order(match(p$type, surd_kinds)), , drop = FALSE]
  # Agent names where they are short; agent numbers with a key otherwise.
  k_agents <- label_agents(p$label)
  by_name <- p$agents
  use_names <- all(nchar(by_name) <= 14L) || horiz
  labels <- if (use_names) by_name else vapply(k_agents, paste, character(1), collapse = ", ")
  key <- if (use_names) NULL else
    paste(sprintf("%d = %s", seq_along(x$agents), x$agents), collapse = ", ")
  if (dropped > 0L) {
    key <- paste0(if (!is.null(key)) paste0(key, "; "),
                  sprintf("%d smaller parts not drawn", dropped))
  }
  unit <- surd_unit(x)
  nbar <- nrow(p)
  # beyond this many bars the numbers would overlap
  values <- values && nbar <= (if (horiz) 40L else 16L)
  top <- max(c(p$value, 0), na.rm = TRUE)
  if (!(top > 0)) top <- 1
  lim <- c(0, top * 1.2)
  # wider space between the groups of kinds than within one
  gap <- bar_spaces(p$type)
  show <- function(v) {
    vapply(v, function(e) {
      if (abs(e) < 1e-12) return("0")     # rounding noise of the sums
      if (e < 1e-4) return("<0.0001")
      format(signif(e, 2), scientific = FALSE)
    }, character(1))
  }
  kinds <- surd_kinds[surd_kinds %in% p$type]
  draw_legend <- function() {
    if (length(kinds) == 0L) return(invisible())
    usr <- graphics::par("usr")
    graphics::legend(mean(usr[1:2]), usr[4], legend = kinds, fill = pal[kinds], border = NA,
                     bty = "n", horiz = TRUE, xjust = 0.5, yjust = 0, xpd = NA, cex = 0.85)
  }

  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  cex_lab <- 0.85
  if (!horiz) {
    # the leak panel keeps a fixed width of 2.6 cm
    graphics::layout(matrix(1:2, 1L), widths = c(1, graphics::lcm(2.6)))
    # width of one bar in inches, to decide whether the labels fit upright
    plot_width <- graphics::par("din")[1L] - 2.6 / 2.54 - 0.9
    slot <- plot_width / max(4, nbar + sum(gap) + 0.4)
    rotate <- nbar > 0L &&
      max(graphics::strwidth(labels, units = "inches", cex = cex_lab)) > 0.9 * slot
    bottom <- if (rotate) {
      max(graphics::strwidth(labels, units = "inches", cex = cex_lab), 0.3) + 0.25
    } else 0.6
    if (!is.null(key)) bottom <- bottom + 0.25
    graphics::par(mai = c(bottom, 0.8, 1.0, 0.1))
    if (nbar > 0L) {
      mids <- graphics::barplot(p$value, names.arg = labels, col = pal[p$type], border = NA,
                                space = gap, las = if (rotate) 2 else 1, ylim = lim,
                                xlim = c(0, max(4, nbar + sum(gap) + 0.4)),
                                cex.names = cex_lab, cex.axis = 0.8, ylab = unit, ...)
      if (values) graphics::text(mids, p$value, show(p$value), pos = 3, cex = 0.7, xpd = NA)
    } else {
      graphics::plot.new()
      graphics::text(0.5, 0.5, "no redundant, unique or\nsynergistic information")
    }
    graphics::title(main = main, line = 2.6)
    draw_legend()
    if (!is.null(key)) graphics::mtext(key, side = 1, line = bottom / 0.2 - 1.3, cex = 0.75)
    graphics::par(mai = c(bottom, 0.55, 1.0, 0.1))
    m <- graphics::barplot(x$info_leak, names.arg = "leak", col = pal[["leak"]], border = NA,
                           ylim = c(0, 1.2), las = 1, cex.names = cex_lab,
                           width = 0.6, xlim = c(0, 1), space = 0.35, yaxt = "n",
                           ylab = leak_unit, mgp = c(2, 1, 0))
    graphics::axis(2, at = c(0, 0.5, 1), las = 1, cex.axis = 0.8)
    if (values) graphics::text(m, x$info_leak, show(x$info_leak), pos = 3, cex = 0.7, xpd = NA)
  } else {
    # top to bottom: redundant, unique, synergistic
    rev_idx <- rev(seq_len(nbar))
    hgap <- bar_spaces(p$type[rev_idx])
    left <- max(graphics::strwidth(c(labels, "leak"), units = "inches", cex = cex_lab)) + 0.3
    graphics::layout(matrix(1:2, 2L), heights = c(1, graphics::lcm(3.4)))
    graphics::par(mai = c(0.85, left, 1.0, 0.4))
    if (nbar > 0L) {
      mids <- graphics::barplot(p$value[rev_idx], names.arg = labels[rev_idx],
                                col = pal[p$type[rev_idx]], border = NA,
                                space = hgap, horiz = TRUE, las = 1, xlim = lim,
                                ylim = c(0, max(4, nbar + sum(gap) + 0.4)),
                                cex.names = cex_lab, cex.axis = 0.8, xlab = unit, ...)
      if (values) {
        graphics::text(p$value[rev_idx], mids, show(p$value[rev_idx]), pos = 4, cex = 0.7,
                       xpd = NA)
      }
    } else {
      graphics::plot.new()
      graphics::text(0.5, 0.5, "no redundant, unique or synergistic information")
    }
    graphics::title(main = main, line = 2.6)
    draw_legend()
    if (dropped > 0L) {
      graphics::mtext(sprintf("%d smaller parts not drawn", dropped), side = 3, line = 0.2,
                      cex = 0.75)
    }
    graphics::par(mai = c(0.8, left, 0.1, 0.4))
    m <- graphics::barplot(x$info_leak, names.arg = "leak", col = pal[["leak"]], border = NA,
                           horiz = TRUE, xlim = c(0, 1.2), las = 1, cex.names = cex_lab,
                           width = 0.6, ylim = c(0, 1), space = 0.35, xaxt = "n",
                           xlab = leak_unit)
    graphics::axis(1, at = c(0, 0.5, 1), cex.axis = 0.8)
    if (values) graphics::text(x$info_leak, m, show(x$info_leak), pos = 4, cex = 0.7, xpd = NA)
  }
  invisible(x)
}
