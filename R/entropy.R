# Entropies, mutual information and transfer entropy.

#' Shared arguments of the information measures
#'
#' @param data A matrix or data frame whose columns are the variables and
#'   whose rows are the observations (a plain vector or factor counts as one
#'   variable). For `type = "disc"` columns may be integer, double, character,
#'   factor (taken by their labels) or logical; for `type = "cont"` they must
#'   be numeric.
#' @param target The target variable(s), by column number or column name.
#'   Several columns form one joint variable.
#' @param interact The interacting (source) variable(s), by column number or
#'   name.
#' @param conds The conditioning variable(s), by column number or name.
#' @param type `"disc"` for plug-in estimates on categorical data, `"cont"`
#'   for nearest-neighbour estimates on continuous data.
#' @param base Logarithm base of the result: `exp(1)` (the default) gives
#'   nats, 2 gives bits. A negative base acts as its magnitude.
#' @param na.rm For `type = "disc"`: if `TRUE`, each entropy leaves out the
#'   observations with a missing value in one of its variables; if `FALSE`, a
#'   missing value is a category of its own.
#' @param normalize If `TRUE`, divide by the joint entropy of target and
#'   interacting variables (given the conditioning variables, where there
#'   are any), when that is positive.
#' @name info_args
#' @keywords internal
NULL

check_type <- function(type) {
  match.arg(type, c("disc", "cont"))
}

cont_unavailable <- function() {
  stop("`type = \"cont\"` is not available yet.", call. = FALSE)
}

#' Entropy of one variable
#'
#' The Shannon entropy H(X) of one variable, estimated from the relative
#' frequencies of its categories (`type = "disc"`).
#'
#' @inheritParams info_args
#' @param target The variable, by column number or name; may be left out when
#'   `data` has one column.
#' @return A single number in units of `base`; `NaN` when there is nothing to
#'   measure (no observation left).
#' @examples
#' entropy(c(1, 1, 2, 2), base = 2)   # 1 bit
#' entropy(c("a", NA, "a"), na.rm = TRUE)
#' df <- data.frame(x = factor(c("lo", "hi", "hi")), y = 1:3)
#' entropy(df, "x")
#' @export
entropy <- function(data, target = NULL, type = c("disc", "cont"), base = exp(1),
                    na.rm = FALSE) {
  type <- check_type(type)
  base <- check_number(base, "base")
  na.rm <- check_flag(na.rm, "na.rm")
  data <- as_table(data)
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
  if (type == "cont") cont_unavailable()
  RcppDiscEntropy(disc_matrix(data, col), base, na.rm)
}

#' Joint entropy
#'
#' The joint Shannon entropy H(X1, ..., Xm) of several variables.
#'
#' @inheritParams info_args
#' @param columns The variables, by column number or name; all columns when
#'   `NULL`. Repeated columns count once.
#' @return A single number in units of `base`; `NaN` when there is nothing to
#'   measure.
#' @examples
#' m <- cbind(x = c(1, 1, 2, 2), y = c(1, 2, 1, 2))
#' joint_entropy(m, base = 2)   # 2 bits
#' @export
joint_entropy <- function(data, columns = NULL, type = c("disc", "cont"), base = exp(1),
                          na.rm = FALSE) {
  type <- check_type(type)
  base <- check_number(base, "base")
  na.rm <- check_flag(na.rm, "na.rm")
  data <- as_table(data)
  if (is.null(columns)) columns <- seq_len(ncol(data))
  if (type == "cont") cont_unavailable()
  p <- prepare_roles(data, list(columns = columns))
  RcppDiscJE(p$mat, p$columns, base, na.rm)
}

#' Conditional entropy
#'
#' The conditional Shannon entropy H(target | conds) = H(conds, target) -
#' H(conds).
#'
#' @inheritParams info_args
#' @return A single number in units of `base`; `NaN` when `target` is empty.
#' @examples
#' d <- data.frame(x = c(1, 1, 2, 2), y = c(1, 1, 2, 3))
#' cond_entropy(d, target = "y", conds = "x", base = 2)   # 0.5 bits
#' @export
cond_entropy <- function(data, target, conds, type = c("disc", "cont"), base = exp(1),
                         na.rm = FALSE) {
  type <- check_type(type)
  base <- check_number(base, "base")
  na.rm <- check_flag(na.rm, "na.rm")
  if (type == "cont") cont_unavailable()
  p <- prepare_roles(data, list(target = target, conds = conds))
  RcppDiscCE(p$mat, p$target, p$conds, base, na.rm)
}

#' Mutual information
#'
#' The mutual information I(target; interact) = H(target) + H(interact) -
#' H(target, interact).
#'
#' @inheritParams info_args
#' @return A single number in units of `base` (a fraction when normalised);
#'   `NaN` when `target` is empty.
#' @examples
#' d <- data.frame(x = c(1, 1, 2, 2), y = c("a", "a", "b", "b"))
#' mutual_info(d, "x", "y", base = 2)   # 1 bit
#' mutual_info(d, "x", "y", normalize = TRUE)   # 1
#' @export
mutual_info <- function(data, target, interact, type = c("disc", "cont"), base = exp(1),
                        na.rm = FALSE, normalize = FALSE) {
  type <- check_type(type)
  base <- check_number(base, "base")
  na.rm <- check_flag(na.rm, "na.rm")
  normalize <- check_flag(normalize, "normalize")
  if (type == "cont") cont_unavailable()
  p <- prepare_roles(data, list(target = target, interact = interact))
  RcppDiscMI(p$mat, p$target, p$interact, base, na.rm, normalize)
}

#' Conditional mutual information
#'
#' The conditional mutual information I(target; interact | conds).
#'
#' @inheritParams info_args
#' @return A single number in units of `base` (a fraction when normalised);
#'   `NaN` when `target` is empty. Plug-in estimates with `na.rm = TRUE` may
#'   be slightly negative, since each entropy drops its own incomplete
#'   observations.
#' @examples
#' set.seed(1)
#' z <- sample(1:2, 200, TRUE)
#' x <- (z + sample(0:1, 200, TRUE)) %% 2
#' y <- (z + x) %% 2
#' cond_mutual_info(cbind(x, y, z), "y", "x", "z", base = 2)
#' @export
cond_mutual_info <- function(data, target, interact, conds, type = c("disc", "cont"),
                             base = exp(1), na.rm = FALSE, normalize = FALSE) {
  type <- check_type(type)
  base <- check_number(base, "base")
  na.rm <- check_flag(na.rm, "na.rm")
  normalize <- check_flag(normalize, "normalize")
  if (type == "cont") cont_unavailable()
  p <- prepare_roles(data, list(target = target, interact = interact, conds = conds))
  RcppDiscCMI(p$mat, p$target, p$interact, p$conds, base, na.rm, normalize)
}

#' Transfer entropy
#'
#' The transfer entropy from `interact` to `target`: how much the past of the
#' source tells about the present of the target beyond the target's own past,
#' I(target now; source past | target past). Rows are time steps in order;
#' the first `max(lag, target_lag)` steps serve only as history.
#'
#' @inheritParams info_args
#' @param lag History length of the source (`interact`), in time steps.
#' @param target_lag History length of the target.
#' @param single_lag If `TRUE`, use only the copy exactly `lag` (and
#'   `target_lag`) steps back instead of all steps up to it.
#' @return A single number in units of `base`; `NaN` when the series is too
#'   short (at most `max(lag, target_lag) + 1` steps), 0 when a lag is 0.
#' @examples
#' set.seed(42)
#' x <- sample(1:3, 500, TRUE)
#' y <- c(1, head(x, -1))            # y follows x one step later
#' d <- data.frame(x = x, y = y)
#' transfer_entropy(d, target = "y", interact = "x", base = 2)  # large
#' transfer_entropy(d, target = "x", interact = "y", base = 2)  # near 0
#' @export
transfer_entropy <- function(data, target, interact, lag = 1L, target_lag = lag,
                             single_lag = FALSE, type = c("disc", "cont"), base = exp(1),
                             na.rm = FALSE, normalize = FALSE) {
  type <- check_type(type)
  lag <- check_count(lag, "lag")
  target_lag <- check_count(target_lag, "target_lag")
  single_lag <- check_flag(single_lag, "single_lag")
  base <- check_number(base, "base")
  na.rm <- check_flag(na.rm, "na.rm")
  normalize <- check_flag(normalize, "normalize")
  if (type == "cont") cont_unavailable()
  p <- prepare_roles(data, list(target = target, interact = interact))
  RcppDiscTE(p$mat, p$target, p$interact, target_lag, lag, base, na.rm, normalize, single_lag)
}
