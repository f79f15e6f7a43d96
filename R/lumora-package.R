#' lumora: information-theoretic measures for causal analysis
#'
#' Entropies, mutual information, conditional mutual information and transfer
#' entropy of discrete data (plug-in estimates) and of continuous data
#' (nearest-neighbour estimates), with the discretisation and geometry they
#' rest on. Variables are the columns of a matrix or data frame, chosen by
#' number or by name.
#'
#' @section Options:
#' * `lumora.threads`: the default number of worker threads of every function
#'   that takes `threads` (1 when unset).
#'
#' @keywords internal
#' @useDynLib lumora, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
