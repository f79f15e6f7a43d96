# Argument helpers shared by the exported functions.

# Default worker count of every function with a `threads` argument.
default_threads <- function() {
  getOption("lumora.threads", 1L)
}

# A worker count: a whole number of at least 1. It reaches the routines as
# an argument; the worker pool lowers it to the machine's thread count.
check_threads <- function(threads) {
  check_count(threads, "threads", min = 1)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE.", arg), call. = FALSE)
  }
  x
}

check_number <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single number.", arg), call. = FALSE)
  }
  as.double(x)
}

# Counts (neighbours, classes, surrogates, threads, lags, seeds, ...): whole
# numbers of at least `min`, one of them or, with `several`, one or more. They
# reach the routines as R integers, so a value beyond the integer range is
# refused here rather than wrapped or clamped on the way. Negative values are
# errors at this level; the routines, called directly, keep their own rules.
check_count <- function(x, arg, min = 0, several = FALSE) {
  ok_shape <- is.numeric(x) && !is.object(x) && (if (several) length(x) >= 1L else length(x) == 1L)
  if (!ok_shape || anyNA(x) || any(x != trunc(x)) || any(x < min)) {
    stop(sprintf(if (several) "`%s` must hold one or more whole numbers of at least %d."
                 else "`%s` must be a whole number of at least %d.", arg, min), call. = FALSE)
  }
  if (any(x > .Machine$integer.max)) {
    stop(sprintf("`%s` must be at most %d.", arg, .Machine$integer.max), call. = FALSE)
  }
  as.integer(x)
}

# The logarithm base of a measure: a positive, finite number other than 1. A
# base between 0 and 1 is allowed (the unit is then negative).
check_base <- function(base) {
  if (!is.numeric(base) || length(base) != 1L || !is.finite(base) || base <= 0 || base == 1) {
    stop("`base` must be a positive number other than 1 (2 for bits, exp(1) for nats).",
         call. = FALSE)
  }
  as.double(base)
}

# An argument that has a new name: a call with the old name still works,
# with a warning that names the new one. Both names at once is an error.
# Call it first thing in the function whose arguments are `new` and `old`.
renamed_arg <- function(new, old, env = parent.frame()) {
  if (eval(call("missing", as.name(old)), env)) {
    return(invisible(FALSE))
  }
  if (!eval(call("missing", as.name(new)), env)) {
    stop(sprintf("Give `%s` only; `%s` is its deprecated name.", new, old), call. = FALSE)
  }
  warning(sprintf("`%s` is deprecated; use `%s`.", old, new), call. = FALSE)
  assign(new, get(old, envir = env), envir = env)
  invisible(TRUE)
}

# A vector or factor becomes a one-column data frame; matrices and data
# frames pass unchanged.
as_table <- function(data) {
  data <- spatial_table(data)
  if (is.data.frame(data) || is.matrix(data)) {
    return(data)
  }
  if (is.atomic(data) || is.factor(data)) {
    return(data.frame(x = data, stringsAsFactors = FALSE))
  }
  stop("`data` must be a matrix, a data frame or a vector.", call. = FALSE)
}

# The names of the columns of a matrix or data frame in messages: their
# own, or "column j".
column_names <- function(data) {
  nms <- colnames(data)
  if (is.null(nms)) paste("column", seq_len(ncol(data))) else nms
}

# Resolves variables given by column number or name into column numbers.
resolve_columns <- function(data, cols, arg) {
  n <- ncol(data)
  if (is.null(cols)) {
    return(integer(0))
  }
  if (is.character(cols)) {
    nms <- colnames(data)
    pos <- match(cols, nms)
    if (anyNA(pos)) {
      stop(sprintf("`%s`: unknown column %s.", arg,
                   paste0("\"", cols[is.na(pos)], "\"", collapse = ", ")), call. = FALSE)
    }
    return(pos)
  }
  if (anyNA(cols)) {
    stop(sprintf("`%s` contains a missing value.", arg), call. = FALSE)
  }
  if (is.numeric(cols)) {
    bad <- cols != trunc(cols) | cols < 1 | cols > n
    if (any(bad)) {
      stop(sprintf("`%s` refers to column %s, but `data` has %d column%s.", arg,
                   paste(cols[bad], collapse = ", "), n, if (n == 1L) "" else "s"),
           call. = FALSE)
    }
    return(as.integer(cols))
  }
  stop(sprintf("`%s` must be column numbers or column names.", arg), call. = FALSE)
}

# One column of a data frame as the discrete routines take it: factors as
# the codes of factor_codes(), logical values as integers, other atomic
# types unchanged.
disc_column <- function(x, name) {
  if (is.factor(x)) {
    return(factor_codes(x))
  }
  if (is.logical(x)) {
    return(as.integer(x))
  }
  if (is.numeric(x) || is.character(x)) {
    return(as.vector(x))
  }
  if (is.atomic(x)) {
    return(as.character(x))
  }
  stop(sprintf("`data` column \"%s\" cannot be used as categories.", name), call. = FALSE)
}

# One column of a data frame as the routines that take a list of columns
# read it: vectors of integers, doubles, strings or logical values and
# factors as they are (no copy), anything else as disc_column() makes it.
frame_column <- function(x, name) {
  plain <- (is.integer(x) || is.double(x) || is.character(x) || is.logical(x)) &&
    !is.object(x) && is.null(dim(x))
  if (plain || (is.factor(x) && is.null(dim(x)))) x else disc_column(x, name)
}

# The codes of a factor ranked as its labels sort byte by byte, as the
# routines rank strings: the same classes in the same order as the labels
# themselves, without making a string per value. A level that is NA marks
# missing values.
factor_codes <- function(x) {
  lv <- levels(x)
  rank <- integer(length(lv))
  rank[order(lv, method = "radix")] <- seq_along(lv)
  rank[is.na(lv)] <- NA_integer_
  rank[unclass(x)]
}

# The columns `cols` of `data` as an integer, double or character matrix.
# Columns of mixed kinds are coded column by column: plug-in measures depend
# only on which observations share a value, never on the values themselves.
disc_matrix <- function(data, cols) {
  check_class_columns(data, unique(cols))
  if (is.matrix(data)) {
    m <- data[, cols, drop = FALSE]
    if (is.logical(m)) {
      storage.mode(m) <- "integer"
    }
    if (!(is.numeric(m) || is.character(m))) {
      stop("`data` must hold numbers, strings or logical values.", call. = FALSE)
    }
    dimnames(m) <- NULL
    return(m)
  }
  nms <- names(data)[cols]
  columns <- Map(disc_column, data[cols], nms)
  is_chr <- vapply(columns, is.character, logical(1))
  if (any(is_chr) && !all(is_chr)) {
    columns[is_chr] <- lapply(columns[is_chr], function(x) {
      match(x, sort(unique(x[!is.na(x)]), method = "radix"))
    })
  }
  m <- do.call(cbind, unname(columns))
  if (is.null(m)) {
    m <- matrix(integer(0), nrow = nrow(data), ncol = 0)
  }
  dimnames(m) <- NULL
  m
}

# The columns `cols` of `data` as a double matrix for the continuous
# estimators and the geometry routines.
cont_matrix <- function(data, cols = seq_len(ncol(data))) {
  if (is.matrix(data)) {
    m <- data[, cols, drop = FALSE]
    if (!(is.numeric(m) || is.logical(m))) {
      stop("`data` must be numeric.", call. = FALSE)
    }
  } else {
    sub <- data[cols]
    ok <- vapply(sub, function(x) is.numeric(x) || is.logical(x), logical(1))
    if (!all(ok)) {
      stop(sprintf("`data` column \"%s\" is not numeric.", names(sub)[!ok][1]), call. = FALSE)
    }
    m <- matrix(as.double(unlist(sub, use.names = FALSE)), nrow = nrow(data),
                ncol = length(cols))
  }
  storage.mode(m) <- "double"
  dimnames(m) <- NULL
  m
}

# Gathers the variable roles of one call into one data matrix holding only
# the columns used, with each role renumbered into it.
prepare_roles <- function(data, roles, kind = c("disc", "cont")) {
  kind <- match.arg(kind)
  data <- as_table(data)
  idx <- Map(function(cols, arg) resolve_columns(data, cols, arg), roles, names(roles))
  used <- unique(unlist(idx, use.names = FALSE))
  mat <- if (kind == "disc") disc_matrix(data, used) else cont_matrix(data, used)
  c(list(mat = mat), lapply(idx, match, table = used))
}

# The roles of a continuous estimator. A double matrix whose columns are
# all used, in their own order, goes to the routine as it is (its names do
# not matter to the routines), which spares a copy of the data; otherwise
# prepare_roles copies the columns used.
cont_roles <- function(data, roles) {
  data <- as_table(data)
  if (is.matrix(data) && is.double(data)) {
    idx <- Map(function(cols, arg) resolve_columns(data, cols, arg), roles, names(roles))
    used <- unique(unlist(idx, use.names = FALSE))
    if (identical(as.integer(used), seq_len(ncol(data)))) {
      return(c(list(mat = data), lapply(idx, as.integer)))
    }
  }
  prepare_roles(data, roles, kind = "cont")
}

# The roles of a discrete measure. A matrix of numbers or strings goes to the
# routine whole, its columns by their own numbers, when the routine then
# reads the columns in the order that the copy of prepare_roles gives them
# (every column used in ascending order, or with `within`, the columns of
# each role): the values are then the same, and the routine codes only the
# columns it uses, where a copy of them would cost more than the measure.
# `columns` says that `mat` goes to an extended routine, which takes a list
# of columns and finds the columns that look like measurements as it codes
# them: a data frame then goes as the list of its columns used, laid out as
# the copy of prepare_roles would be but without copying them, and neither
# it nor a whole matrix is checked here; disc_value() warns instead, naming
# the columns by `labels` (one per column of `mat`) in the order of `used`
# (their column numbers). Otherwise the columns used are copied by
# prepare_roles.
disc_roles <- function(data, roles, within = FALSE, columns = FALSE) {
  data <- as_table(data)
  idx <- Map(function(cols, arg) resolve_columns(data, cols, arg), roles, names(roles))
  used <- unique(unlist(idx, use.names = FALSE))
  if (is.matrix(data) && (is.integer(data) || is.double(data) || is.character(data))) {
    in_order <- function(cols) !is.unsorted(match(sort(unique(cols)), used), strictly = TRUE)
    same <- if (within) all(vapply(idx, in_order, logical(1))) else in_order(used)
    if (same) {
      if (!columns) {
        check_class_columns(data, used)
        return(c(list(mat = data), idx))
      }
      return(c(list(mat = data, labels = column_names(data), used = used), idx))
    }
  }
  if (columns && is.data.frame(data)) {
    cols <- Map(frame_column, unclass(data)[used], names(data)[used])
    return(c(list(mat = unname(cols), labels = names(data)[used], used = seq_along(used)),
             lapply(idx, match, table = used)))
  }
  prepare_roles(data, roles)
}

# The value of an extended discrete routine as a plain number, after the
# warning for the columns its coding found to look like measurements
# (attribute "measured"), where the roles `p` of disc_roles() left that
# check to the routine.
disc_value <- function(value, p) {
  flagged <- attr(value, "measured")
  if (!is.null(flagged) && !is.null(p$labels)) {
    warn_measured(p$labels[p$used[p$used %in% flagged]])
  }
  as.vector(value)
}

# A plain vector of integers, doubles or strings (no class, no dimensions)
# with at least one value: the discrete routines take it as it is.
is_plain_codes <- function(x) {
  is.null(dim(x)) && !is.object(x) && length(x) > 0L &&
    (is.integer(x) || is.double(x) || is.character(x))
}

# A spatial neighbour list (an spdep `nb` object or a plain list of integer
# vectors) for `rows` observations, checked the same way by every function
# that takes one: whole numbers, one element per unit, and neighbour ids
# that are units (1 .. rows). A unit without neighbours is an empty vector
# or, as in spdep, the single number 0. Element types are checked by the
# routines.
check_nb <- function(nb, rows) {
  if (inherits(nb, "listw")) {
    nb <- nb$neighbours  # spatial weights: only who neighbours whom is used
  }
  if (!is.list(nb)) {
    stop("`nb` must be an `nb` object or a list of integer vectors.", call. = FALSE)
  }
  v <- unlist(nb, use.names = FALSE)
  if (anyNA(v)) stop("`nb` contains a missing value.", call. = FALSE)
  if (is.numeric(v) && any(v != trunc(v), na.rm = TRUE)) {
    stop("`nb` must hold whole unit numbers.", call. = FALSE)
  }
  if (length(nb) != rows) {
    stop(sprintf("`nb` has %d spatial units but `data` has %d rows.", length(nb), rows),
         call. = FALSE)
  }
  if (is.numeric(v)) {
    sizes <- lengths(nb)
    island <- rep(sizes == 1L, sizes) & v == 0
    bad <- which(!island & (v < 1 | v > rows))
    if (length(bad)) {
      unit <- rep(seq_along(nb), sizes)[bad[1L]]
      stop(sprintf(paste0("`nb`: neighbour %.0f of spatial unit %d is not a unit number ",
                          "(1 to %d). Units are numbered from 1 (add 1 to a 0-based list); ",
                          "a unit without neighbours has an empty vector or the single ",
                          "number 0."), v[bad[1L]], unit, rows), call. = FALSE)
    }
  }
  nb
}

# Spatial objects as tables: an sf data frame without its geometry column
# (the attribute columns are the variables); a terra SpatRaster as a matrix
# with one column per layer and one row per cell, cells in row-major order.
# Anything else passes unchanged.
spatial_table <- function(data) {
  if (inherits(data, "sf")) {
    keep <- setdiff(names(data), attr(data, "sf_column"))
    return(list2DF(unclass(data)[keep], nrow = nrow(data)))
  }
  if (inherits(data, "SpatRaster")) {
    need_package("terra", "a SpatRaster")
    m <- terra::values(data, mat = TRUE)
    colnames(m) <- names(data)
    return(m)
  }
  data
}

need_package <- function(pkg, what) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop(sprintf("The %s package is needed to use %s.", pkg, what), call. = FALSE)
  }
}

# Grid rows of `data`: taken from a SpatRaster (where `nrow`, if given, must
# agree), or `nrow` as given.
grid_rows <- function(data, nrow) {
  if (!inherits(data, "SpatRaster")) {
    return(nrow)
  }
  need_package("terra", "a SpatRaster")
  rows <- terra::nrow(data)
  if (!is.null(nrow) && !identical(as.numeric(nrow), as.numeric(rows))) {
    stop(sprintf("`nrow` (%s) differs from the %d rows of the raster.", format(nrow), rows),
         call. = FALSE)
  }
  rows
}

# The vector form of the measures, f(x, y) and f(x, y, z) as in infotheo:
# `data` is a plain vector or factor of at least two observations and
# `target` one of the same length (in the column form `target` selects
# columns, so it is never that long).
is_vector_form <- function(data, target) {
  is_variable <- function(v) (is.atomic(v) || is.factor(v)) && is.null(dim(v))
  is_variable(data) && length(data) > 1L && is_variable(target) &&
    length(target) == length(data)
}

# The two-vector form f(x, y): source "x" and target "y"; a third vector is
# an error.
vector_pair <- function(x, y, extra) {
  if (extra) stop(vector_form_extra, call. = FALSE)
  vector_table(x, y)
}

# The variables of the vector form as one data frame with columns "x"
# (source, from `data`), "y" (target) and, for a condition, "z" (a matrix or
# data frame condition gives "z1", "z2", ...).
vector_table <- function(x, y, z = NULL) {
  vars <- list(x = x, y = y)
  if (!is.null(z)) {
    if (is.matrix(z) || is.data.frame(z)) {
      if (nrow(z) != length(x)) {
        stop("The condition must have as many rows as `data` has values.", call. = FALSE)
      }
      z <- as.list(as.data.frame(z, stringsAsFactors = FALSE))
      names(z) <- paste0("z", seq_along(z))
      vars <- c(vars, z)
    } else if ((is.atomic(z) || is.factor(z)) && length(z) == length(x)) {
      vars$z <- z
    } else {
      stop("The condition must be a vector of the length of `data`.", call. = FALSE)
    }
  }
  list2DF(vars, nrow = length(x))
}

# The most distinct whole numbers a numeric column may hold and still be
# taken for classes when the estimator is chosen from the data.
max_class_values <- 20L

# The column numbers that the roles of a call use, in order of first use.
role_columns <- function(data, roles) {
  idx <- Map(function(cols, arg) resolve_columns(data, cols, arg), roles, names(roles))
  unique(unlist(idx, use.names = FALSE))
}

# The estimator of a call: `type` as given (one of `allowed`), or, when it
# is NULL, the kind of the columns the roles use: "disc" when they all hold
# classes, "cont" when they all hold numbers (RcppColumnKinds; the rule is
# ?estimator_type), and "mixed" when both meet and `allowed` has it, with
# the columns named in `classes` taken for classes. A choice made here
# carries the attribute `from_data`, so that the result can say so, and a
# mixed one the attribute `classes`, the column numbers of its classes.
resolve_type <- function(type, data, roles, allowed = c("disc", "cont"), classes = NULL) {
  if (!is.null(type)) {
    if (!is.character(type) || !length(type) || anyNA(type)) {
      stop(sprintf("`type` must be NULL or one of %s.",
                   paste0("\"", allowed, "\"", collapse = ", ")), call. = FALSE)
    }
    return(match.arg(type, allowed))
  }
  if (is.null(dim(data)) && (is.atomic(data) || is.factor(data))) {
    # One variable given as itself.
    numbers <- RcppColumnKinds(list(data), 1L, max_class_values)
    nms <- "data"
  } else {
    data <- as_table(data)
    cols <- role_columns(data, roles)
    numbers <- if (length(cols)) {
      RcppColumnKinds(if (is.data.frame(data)) unclass(data) else data, cols, max_class_values)
    } else {
      logical(0)
    }
    nms <- column_names(data)[cols]
    if (!is.null(classes)) numbers[cols %in% check_classes(classes, data)] <- FALSE
  }
  if (length(numbers) && all(numbers)) {
    kind <- "cont"
  } else if (!any(numbers)) {
    kind <- "disc"
  } else if ("mixed" %in% allowed) {
    return(structure("mixed", from_data = TRUE, classes = cols[!numbers]))
  } else {
    stop(sprintf(paste0("`type`: %s hold%s classes and %s hold%s numbers. Choose ",
                        "`type = \"disc\"` to take the numbers as classes (or cut them ",
                        "with discretize() first) or `type = \"cont\"` to take the class ",
                        "codes as numbers."),
                 quoted_names(nms[!numbers]), if (sum(!numbers) == 1L) "s" else "",
                 quoted_names(nms[numbers]), if (sum(numbers) == 1L) "s" else ""),
         call. = FALSE)
  }
  if (!kind %in% allowed) kind <- allowed[1L]
  structure(kind, from_data = TRUE)
}

quoted_names <- function(x) paste0("`", x, "`", collapse = ", ")

# The types of the functions that have a mixed estimator.
mixed_types <- c("disc", "cont", "mixed")

# The class columns of a mixed estimate: those resolve_type() found when it
# chose "mixed" from the data, or those the user named.
mixed_classes <- function(classes, type) {
  found <- attr(type, "classes")
  if (is.null(found)) classes else found
}

# "->" as an arrow where the session can show one.
arrow <- function() if (isTRUE(l10n_info()[["UTF-8"]])) "\u2192" else "->"

# "source -> target" for the results of transfer entropy.
direction_label <- function(source, target) {
  paste(paste(source, collapse = ", "), arrow(), paste(target, collapse = ", "))
}

# A measure's single value that says, when printed, what it measured: the
# direction of a transfer entropy and the estimator where it was chosen from
# the data. `type` is the result of resolve_type(). A value with nothing to
# say is returned as the plain number it is.
info_value <- function(v, measure, type, base, normalize = FALSE, direction = NULL) {
  from_data <- isTRUE(attr(type, "from_data"))
  if ((!from_data && is.null(direction)) || length(v) != 1L) return(v)
  structure(v, class = "lumora_value", measure = measure, type = as.vector(type),
            from_data = from_data, direction = direction,
            unit = if (normalize) "normalised" else surd_unit(list(base = base)))
}

#' @export
print.lumora_value <- function(x, ...) {
  print(as.vector(x), ...)
  what <- attr(x, "measure")
  if (!is.null(attr(x, "direction"))) what <- paste(what, attr(x, "direction"))
  how <- switch(attr(x, "type"), cont = "nearest-neighbour estimate",
                mixed = "mixed-data nearest-neighbour estimate", "plug-in estimate")
  cat(sprintf("<%s, %s; %s (type = \"%s\"%s)>\n", what, attr(x, "unit"), how, attr(x, "type"),
              if (isTRUE(attr(x, "from_data"))) ", from the data" else ""))
  invisible(x)
}

# Arithmetic and mathematical functions of a value give plain numbers: the
# label describes the measure, not what is computed from it.
#' @export
Ops.lumora_value <- function(e1, e2) {
  if (inherits(e1, "lumora_value")) e1 <- as.vector(e1)
  if (missing(e2)) return(get(.Generic)(e1))
  if (inherits(e2, "lumora_value")) e2 <- as.vector(e2)
  get(.Generic)(e1, e2)
}

#' @export
Math.lumora_value <- function(x, ...) get(.Generic)(as.vector(x), ...)

#' @export
format.lumora_value <- function(x, ...) format(as.vector(x), ...)

# The two series of transfer_entropy(from = , to = ): both, and nothing of
# the column form besides them.
check_from_to <- function(no_from, no_to, no_table) {
  if (no_from || no_to) {
    stop("Give both `from` (the source series) and `to` (the target series).", call. = FALSE)
  }
  if (!no_table) {
    stop(paste("Give the series either as `from` and `to` or as `data` with `target` and",
               "`agents`, not both."), call. = FALSE)
  }
}

# transfer_entropy(x, y) reads x as the source, where the column form
# f(data, target, agents) names the target first; the named form leaves no
# doubt. Warns once per session.
warn_positional_te <- function() {
  if (isTRUE(getOption("lumora.te_vector_warned"))) return(invisible())
  options(lumora.te_vector_warned = TRUE)
  warning(sprintf(paste("transfer_entropy(x, y) measures x %s y; name the series to make the",
                        "direction plain: transfer_entropy(from = x, to = y). (The column",
                        "form takes the target first: transfer_entropy(data, target, agents).)",
                        "This warning is shown once per session."), arrow()),
          call. = FALSE)
}

# "source -> target" of a transfer entropy by the columns' names, or by the
# expressions of the vector form (`labels`: source, target).
te_direction <- function(data, target, agents, labels = NULL) {
  if (!is.null(labels)) return(direction_label(labels[1L], labels[2L]))
  if (!length(target) || !length(agents)) return(NULL)
  nms <- column_names(data)
  direction_label(nms[resolve_columns(data, agents, "agents")],
                  nms[resolve_columns(data, target, "target")])
}
