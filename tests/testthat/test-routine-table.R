# The routine table: the 29 routines that code outside the package calls
# through .Call keep their registered names and argument lists. Each is
# called here by its registered name with exactly its listed arguments and
# compared with a value computed independently in base R (by hand where
# that is shorter).

table_counts <- c(
  RcppDisc = 10L, RcppDist4Vec = 5L, RcppDist4Mat = 5L, RcppDist4MatSub = 7L,
  RcppInfoImbalance = 8L, RcppImbalanceGain = 10L, RcppImbalanceGainCausality = 16L,
  RcppDiscEntropy = 3L, RcppContEntropy = 4L, RcppDiscJE = 4L, RcppContJE = 6L,
  RcppDiscCE = 5L, RcppContCE = 7L, RcppDiscMI = 6L, RcppContMI = 8L, RcppDiscCMI = 7L,
  RcppContCMI = 9L, RcppDiscTE = 9L, RcppContTE = 11L, RcppDiscSURD = 5L, RcppKOCMI = 16L,
  RcppGenLatticeLag = 3L, RcppGenGridLag = 3L, RcppGenTSLag = 2L, RcppNN4Mat = 6L,
  RcppNN4MatSub = 8L, RcppNN4DistMat = 3L, RcppNN4DistMatSub = 5L, RcppSURD = 12L)

registered <- function() {
  routines <- getDLLRegisteredRoutines("lumora")$.Call
  args <- vapply(routines, function(r) r$numParameters, integer(1))
  names(args) <- vapply(routines, function(r) r$name, character(1))
  args
}

test_that("the 29 routines are registered with their argument counts", {
  args <- registered()
  expect_true(all(startsWith(names(args), "_lumora_Rcpp")))
  expect_equal(args[paste0("_lumora_", names(table_counts))], table_counts,
               ignore_attr = TRUE)
  # only prefixed names are registered, and dynamic lookup is off
  expect_error(.Call("RcppDiscEntropy", 1, 2, FALSE, PACKAGE = "lumora"))
  # one argument more or less is refused
  expect_error(.Call("_lumora_RcppContMI", matrix(0, 5, 2), 1L, 2L, 3L, 0L, exp(1), FALSE,
                     FALSE, 1L, PACKAGE = "lumora"), "Incorrect number of arguments")
})

# Plug-in entropy of the joint states of the given vectors, in nats.
H <- function(...) {
  p <- table(...)
  p <- p[p > 0] / sum(p)
  -sum(p * log(p))
}

set.seed(20)
n <- 40
cls <- cbind(a = sample(1:3, n, TRUE), b = sample(1:2, n, TRUE), c = sample(1:3, n, TRUE))
cls[, 2] <- ifelse(runif(n) < 0.7, cls[, 1] %% 2, cls[, 2])   # b depends on a
u <- rnorm(n)
num <- cbind(u, v = 0.7 * u + rnorm(n), w = rnorm(n))
now <- 2:n
past <- 1:(n - 1)

call_routine <- function(name, ...) .Call(paste0("_lumora_", name), ..., PACKAGE = "lumora")

test_that("every routine answers its listed argument list with the independent value", {
  lat <- list(2L, c(1L, 3L), c(2L, 4L), 3L)   # a chain of four units
  d_num <- unname(as.matrix(dist(num)))
  kn <- cbind(rnorm(n), rnorm(n), rnorm(n))
  diffs <- vapply(1:3, function(i) {
    ref_cmi(num, 2, 1, 3, 3L, 0L) - ref_cmi(cbind(num, kn[, i]), 2, 4, 3, 3L, 0L)
  }, numeric(1))
  xor3 <- cbind(t = c(0, 1, 1, 0), a = c(0, 0, 1, 1), b = c(0, 1, 0, 1))[rep(1:4, 3), ]
  lib <- c(1L, 5L, 9L, 12L, 20L)
  pred <- c(3L, 5L, 7L)
  nn_ref <- function(d, i, k, cand = seq_len(nrow(d))) {
    cand <- cand[cand != i]
    cand[order(d[i, cand])][seq_len(k)]
  }
  # the sub forms fill the rows of `pred` only, with candidates from `lib`
  nn_sub <- lapply(seq_len(n), function(i) {
    if (i %in% pred) nn_ref(d_num, i, 2L, lib) else integer(0)
  })
  cases <- list(
    list("RcppDisc", list(num[, 1], 3L, "equal", 3000L, 0.15, 1L, 0.4, 100L, NULL, TRUE),
         eq_classes(num[, 1], 3)),
    list("RcppDist4Vec", list(num[1, ], num[2, ], "manhattan", FALSE, FALSE),
         sum(abs(num[1, ] - num[2, ]))),
    list("RcppDist4Mat", list(num, "euclidean", FALSE, FALSE, TRUE), d_num),
    list("RcppDist4MatSub", list(num, lib, pred, "euclidean", FALSE, FALSE, TRUE),
         {
           s <- matrix(NaN, n, n)
           s[pred, lib] <- d_num[pred, lib]
           s
         }),
    list("RcppInfoImbalance", list(num[, 1:2], num[, 3, drop = FALSE], 1:n, 1:n, 2L, 1L,
                                   "euclidean", TRUE),
         ref_ii(num[, 1:2], num[, 3, drop = FALSE], 1:n, 1:n, 2L)),
    list("RcppImbalanceGain", list(num[, 3, drop = FALSE], num[, 1, drop = FALSE], c(0, 1),
                                   1:(n - 1), 1:(n - 1), 1L, 2L, 1L, "euclidean", TRUE),
         ref_gain(num[, 3, drop = FALSE], num[, 1, drop = FALSE], c(0, 1), 1:(n - 1),
                  1:(n - 1), 2L, 1L)),
    # the relative drop of the imbalance from weight 0 to the best weight, the
    # spaces embedded with E = 3 and the rows without a full past left out
    list("RcppImbalanceGainCausality", list(num, 1L, 3L, c(0.5, 1), 1:n, 1:n, 3L, 1L, 0L, 1L, 1L,
                                            1L, "euclidean", TRUE, NULL, NULL),
         {
           v <- ref_gain(ts_embed(num[, 3], 3, 1, FALSE), ts_embed(num[, 1], 3, 1, FALSE),
                         c(0, 0.5, 1), 3:(n - 1), 3:(n - 1), 1L, 1L)
           (v[1] - min(v)) / v[1]
         }),
    list("RcppDiscEntropy", list(cls[, 1], 2, FALSE), H(cls[, 1]) / log(2)),
    list("RcppDiscJE", list(cls, 1:2, exp(1), FALSE), H(cls[, 1], cls[, 2])),
    list("RcppDiscCE", list(cls, 2L, 1L, exp(1), FALSE), H(cls[, 1], cls[, 2]) - H(cls[, 1])),
    list("RcppDiscMI", list(cls, 1L, 2L, exp(1), FALSE, FALSE),
         H(cls[, 1]) + H(cls[, 2]) - H(cls[, 1], cls[, 2])),
    list("RcppDiscCMI", list(cls, 1L, 2L, 3L, exp(1), FALSE, FALSE),
         H(cls[, 1], cls[, 3]) + H(cls[, 2], cls[, 3]) - H(cls[, 3]) -
           H(cls[, 1], cls[, 2], cls[, 3])),
    # from b to a: I(a_t; b_{t-1} | a_{t-1})
    list("RcppDiscTE", list(cls, 1L, 2L, 1L, 1L, exp(1), FALSE, FALSE, FALSE),
         H(cls[now, 1], cls[past, 1]) + H(cls[past, 2], cls[past, 1]) - H(cls[past, 1]) -
           H(cls[now, 1], cls[past, 2], cls[past, 1])),
    list("RcppContEntropy", list(num[, 1], 3L, 0L, exp(1)), ref_je(num, 1, 3L, 0L)),
    list("RcppContJE", list(num, 1:2, 3L, 0L, exp(1), FALSE), ref_je(num, 1:2, 3L, 0L)),
    list("RcppContCE", list(num, 2L, 1L, 3L, 0L, exp(1), FALSE),
         ref_je(num, c(1, 2), 3L, 0L) - ref_je(num, 1, 3L, 0L)),
    list("RcppContMI", list(num, 1L, 2L, 3L, 0L, exp(1), FALSE, FALSE),
         ref_mi(num, 1, 2, 3L, 0L)),
    list("RcppContCMI", list(num, 2L, 1L, 3L, 3L, 0L, exp(1), FALSE, FALSE),
         ref_cmi(num, 2, 1, 3, 3L, 0L)),
    list("RcppContTE", list(num, 2L, 1L, 1L, 1L, 3L, 0L, exp(1), FALSE, FALSE, FALSE),
         ref_cmi(cbind(num[now, 2], num[past, 1], num[past, 2]), 1, 2, 3, 3L, 0L)),
    # XOR: the whole bit is synergy of the two agents
    list("RcppDiscSURD", list(xor3, 2L, 1L, 2, FALSE),
         list(vars = c("V1_V2", "InfoLeak"), types = c("S", "InfoLeak"), values = c(1, 0))),
    list("RcppKOCMI", list(num, 2L, 1L, 3L, kn, NULL, "cont", 0L, 3L, 0L, 1L, 1L, 2, "equal",
                           FALSE, FALSE),
         c(t_stat = mean(diffs) / sd(diffs), p_value = NaN)),
    list("RcppGenLatticeLag", list(num[1:4, ], lat, 1L), ring_mean(num[1:4, ], graph_dist(lat), 1)),
    list("RcppGenGridLag", list(num, 5L, 1L), ring_mean(num, grid_dist(5, 8), 1)),
    list("RcppGenTSLag", list(num, 2L), unname(rbind(matrix(NaN, 2, 3), num[1:(n - 2), ]))),
    list("RcppNN4Mat", list(num, 2L, "euclidean", FALSE, FALSE, TRUE),
         lapply(seq_len(n), function(i) nn_ref(d_num, i, 2L))),
    list("RcppNN4MatSub", list(num, lib, pred, 2L, "euclidean", FALSE, FALSE, TRUE), nn_sub),
    list("RcppNN4DistMat", list(d_num, 2L, FALSE),
         lapply(seq_len(n), function(i) nn_ref(d_num, i, 2L))),
    list("RcppNN4DistMatSub", list(d_num, lib, pred, 2L, FALSE), nn_sub)
  )
  for (case in cases) {
    name <- case[[1]]
    expect_length(case[[2]], table_counts[[name]])
    got <- do.call(call_routine, c(list(name), case[[2]]))
    expect_equal(got, case[[3]], tolerance = 1e-12, ignore_attr = name != "RcppKOCMI",
                 label = name)
  }
  # SURD of continuous data at lag 0 is SURD of its equal-width classes
  expect_equal(call_routine("RcppSURD", num, 1L, 2:3, 0L, 2L, 1L, 2, FALSE, 3L, "equal", NULL,
                            NULL),
               call_routine("RcppDiscSURD", cbind(eq_classes(num[, 1], 3),
                                                  eq_classes(num[, 2], 3),
                                                  eq_classes(num[, 3], 3)), 2L, 1L, 2, FALSE))
})

test_that("each listed routine equals its extended form with one worker and no window", {
  cases <- list(
    list("RcppContEntropy", list(num[, 1], 3L, 0L, 2), list(0L, NULL)),
    list("RcppContJE", list(num, 1:2, 3L, 1L, 2, FALSE), list(1L, 0L, NULL)),
    list("RcppContCE", list(num, 2L, 1L, 3L, 0L, 2, FALSE), list(1L, 0L, NULL)),
    list("RcppContMI", list(num, 1L, 2:3, 3L, 1L, 2, FALSE, TRUE), list(1L, 0L, NULL)),
    list("RcppContCMI", list(num, 2L, 1L, 3L, 3L, 0L, 2, FALSE, FALSE), list(1L, 0L, NULL)),
    list("RcppContTE", list(num, 2L, 1L, 2L, 1L, 3L, 0L, 2, FALSE, FALSE, TRUE), list(1L, 0L)),
    list("RcppDiscJE", list(cls, 1:3, 2, FALSE), list(1L)),
    list("RcppDiscCE", list(cls, 2L, 1L, 2, FALSE), list(1L)),
    list("RcppDiscMI", list(cls, 1L, 2L, 2, FALSE, TRUE), list(1L)),
    list("RcppDiscCMI", list(cls, 1L, 2L, 3L, 2, FALSE, FALSE), list(1L)),
    list("RcppDiscTE", list(cls, 1L, 2L, 2L, 1L, 2, FALSE, FALSE, FALSE), list(1L)),
    list("RcppDist4Mat", list(num, "maximum", FALSE, FALSE, TRUE), list(1L)),
    list("RcppNN4Mat", list(num, 3L, "maximum", FALSE, FALSE, TRUE), list(1L)),
    list("RcppNN4MatSub", list(num, 1:20, 5:9, 3L, "maximum", TRUE, FALSE, TRUE), list(1L))
  )
  args <- registered()
  for (case in cases) {
    name <- case[[1]]
    ext <- paste0(name, "Ext")
    expect_equal(args[[paste0("_lumora_", ext)]], table_counts[[name]] + length(case[[3]]),
                 label = ext)
    plain <- do.call(call_routine, c(list(name), case[[2]]))
    expect_identical(do.call(call_routine, c(list(ext), case[[2]], case[[3]])), plain,
                     label = ext)
    if (name != "RcppContEntropy") {   # more workers never change the value
      more <- replace(case[[3]], 1L, list(2L))
      expect_identical(do.call(call_routine, c(list(ext), case[[2]], more)), plain, label = ext)
    }
  }
})

test_that("the extended entropy reads one column of a matrix or list as the listed one reads it", {
  for (rows in c(40L, 200L)) {   # below and above the size where the counting changes
    big <- cbind(sample(c(2.5, -1, NA), rows, TRUE), sample(1:4, rows, TRUE))
    for (j in 1:2) {
      want <- call_routine("RcppDiscEntropy", big[, j], 2, TRUE)
      expect_identical(call_routine("RcppDiscEntropyExt", big, j, 2, TRUE), want)
      expect_identical(call_routine("RcppDiscEntropyExt", list(1, big[, j])[-1], 1L, 2, TRUE),
                       want)
    }
  }
  expect_error(call_routine("RcppDiscEntropyExt", cls, 4L, 2, TRUE),
               "Column index 4 out of bounds [1, 3]", fixed = TRUE)
  # the listed routines take matrices only
  expect_error(call_routine("RcppDiscMI", list(1:3, 1:3), 1L, 2L, 2, FALSE, FALSE),
               "Input must be a matrix.", fixed = TRUE)
})

