# What the R functions cost over the routines they call: the measure
# functions against the routine of the routine table on the same data, one
# thread, and plug-in mutual information against infotheo.
#
# Plug-in measures at n = 10^6 rows (three independent series of draws from
# 10 categories) in five forms: an integer matrix, a data frame of integer
# columns, a data frame of factors labelled "a" to "j", one of factors
# labelled "1" to "10" (whose level order differs from their labels' byte
# order, so their codes are relabelled before counting), and a double
# matrix of whole numbers. The routine gets the same data as a matrix (the
# factors as the codes of their labels in byte order, as the R functions
# rank them). Measures: entropy() against RcppDiscEntropy, mutual_info() against
# RcppDiscMI, cond_mutual_info() against RcppDiscCMI, transfer_entropy()
# against RcppDiscTE, and infotheo::mutinformation on the integer vectors
# (its value checked equal).
# Nearest-neighbour measures at n = 10^5 (a lagged pair of Gaussian series
# and a third): the same four functions with type = "cont" against
# RcppContEntropy, RcppContMI, RcppContCMI and RcppContTE (k = 3).
#
# The plug-in calls leave `type` to the data (the default), so their time
# includes reading the columns' kinds; the nearest-neighbour calls name it.
# Every R function's value (as a plain number) is checked identical to its
# routine's before timing. Timing: the programs interleaved in random order in each round,
# medians of the rounds; a call shorter than 0.2 s is repeated within a
# timing and the time per call reported. Prints the ratio R function /
# routine (1 means no overhead) and infotheo / mutual_info().
# Needs infotheo. Run: make bench, or Rscript bench/overhead.R after
# installing lumora.

suppressPackageStartupMessages(library(lumora))
options(lumora.threads = 1L)
if (!requireNamespace("infotheo", quietly = TRUE)) stop("bench/overhead.R needs infotheo")
source(file.path("bench", "lib", "timing.R"))  # interleaved()

routine <- function(name) get(name, envir = asNamespace("lumora"))
e <- exp(1)
set.seed(42)
n <- 1e6
x <- sample.int(10L, n, TRUE)
y <- sample.int(10L, n, TRUE)
z <- sample.int(10L, n, TRUE)
codes <- cbind(x = x, y = y, z = z)
forms <- list(
  "integer matrix" = codes,
  "data frame of integers" = as.data.frame(codes),
  "data frame of factors" = data.frame(x = factor(letters[x]), y = factor(letters[y]),
                                       z = factor(letters[z])),
  "data frame of factors, levels 1 to 10" = data.frame(x = factor(x), y = factor(y),
                                                       z = factor(z)),
  "double matrix" = codes + 0)
rows <- list()
for (form in names(forms)) {
  d <- forms[[form]]
  m <- if (form == "double matrix") d else codes
  if (is.factor(d[[1]])) m <- sapply(d, routine("factor_codes"))
  m1 <- m[, 1]
  tasks <- list(
    entropy = list(r = function() entropy(d, "x"),
                   c = function() routine("RcppDiscEntropy")(m1, e, FALSE)),
    mi = list(r = function() mutual_info(d, "x", "y"),
              c = function() routine("RcppDiscMI")(m, 1L, 2L, e, FALSE, FALSE)),
    cmi = list(r = function() cond_mutual_info(d, "x", "y", "z"),
               c = function() routine("RcppDiscCMI")(m, 1L, 2L, 3L, e, FALSE, FALSE)),
    te = list(r = function() transfer_entropy(d, "y", "x"),
              c = function() routine("RcppDiscTE")(m, 2L, 1L, 1L, 1L, e, FALSE, FALSE, FALSE)))
  tasks$mi$infotheo <- function() infotheo::mutinformation(x, y)
  for (task in names(tasks)) {
    fns <- tasks[[task]]
    stopifnot(identical(as.vector(fns$r()), fns$c()),
              is.null(fns$infotheo) || abs(fns$r() - fns$infotheo()) < 1e-9)
    med <- interleaved(fns, 7, least = 0.2)
    rows[[length(rows) + 1L]] <- data.frame(
      estimator = "plug-in", data = form, n = n, measure = task, r_s = med[["r"]],
      routine_s = med[["c"]], infotheo_s = if (is.null(fns$infotheo)) NA else med[["infotheo"]])
  }
}

# The plug-in data out of the way, so that collecting garbage costs what it
# costs in a fresh session.
rm(forms, d, m, m1, codes, x, y, z, tasks, fns)
invisible(gc())
set.seed(7)
n <- 1e5
u <- rnorm(n)
v <- c(0, head(u, -1)) * 0.6 + rnorm(n)
w <- rnorm(n)
m <- cbind(u = u, v = v, w = w)
tasks <- list(
  entropy = list(r = function() entropy(m, "u", type = "cont"),
                 c = function() routine("RcppContEntropy")(u, 3L, 0L, e)),
  mi = list(r = function() mutual_info(m, "u", "v", type = "cont"),
            c = function() routine("RcppContMI")(m, 1L, 2L, 3L, 0L, e, FALSE, FALSE)),
  cmi = list(r = function() cond_mutual_info(m, "u", "v", "w", type = "cont"),
             c = function() routine("RcppContCMI")(m, 1L, 2L, 3L, 3L, 0L, e, FALSE, FALSE)),
  te = list(r = function() transfer_entropy(m, "v", "u", type = "cont"),
            c = function() routine("RcppContTE")(m, 2L, 1L, 1L, 1L, 3L, 0L, e, FALSE, FALSE,
                                                 FALSE)))
for (task in names(tasks)) {
  fns <- tasks[[task]]
  stopifnot(identical(as.vector(fns$r()), fns$c()))
  med <- interleaved(fns, 5, least = 0.2)
  rows[[length(rows) + 1L]] <- data.frame(
    estimator = "nearest-neighbour", data = "double matrix", n = n, measure = task,
    r_s = med[["r"]], routine_s = med[["c"]], infotheo_s = NA)
}

res <- do.call(rbind, rows)
cat(sprintf("machine: %d cores; %s; R %s; one thread\n\n", parallel::detectCores(),
            format(Sys.Date()), getRversion()))
cat("| estimator | data | n | measure | R function (s) | routine (s) | R / routine | infotheo / R |\n")
cat("|---|---|---:|---|---:|---:|---:|---:|\n")
cat(sprintf("| %s | %s | %.0e | %s | %.4f | %.4f | %.2f | %s |\n", res$estimator, res$data, res$n,
            res$measure, res$r_s, res$routine_s, res$r_s / res$routine_s,
            ifelse(is.na(res$infotheo_s), "", sprintf("%.1f", res$infotheo_s / res$r_s))),
    sep = "")
