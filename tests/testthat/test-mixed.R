# type = "mixed": classes read from the data, the reductions to the
# continuous and plug-in estimators, and the arguments it refuses.

# The mixed estimate written out in base R from distance matrices: rows of
# other classes are no neighbours (Inf), numbers in the maximum norm; a
# zero k-th distance counts the ties instead; lone rows add 0.
brute_mixed <- function(m, cls, x, y, z = integer(), k = 3) {
  dist_in <- function(cols) {
    d <- matrix(0, nrow(m), nrow(m))
    for (j in cols) {
      dj <- abs(outer(m[, j], m[, j], "-"))
      if (j %in% cls) dj <- ifelse(dj == 0, 0, Inf)
      d <- pmax(d, dj)
    }
    d
  }
  sets <- list(c(z, x), c(z, y), z)
  if (!length(z)) sets <- list(x, y)
  dj <- dist_in(c(z, x, y))
  dm <- lapply(sets, dist_in)
  n <- nrow(m)
  terms <- vapply(seq_len(n), function(i) {
    row <- sort(dj[i, -i][is.finite(dj[i, -i])])
    if (!length(row)) return(0)
    ki <- min(k, length(row))
    eps <- row[ki]
    if (eps == 0) ki <- sum(row == 0)
    cnt <- vapply(dm, function(d) if (eps > 0) sum(d[i, -i] < eps) else sum(d[i, -i] == 0),
                  numeric(1))
    if (length(z)) {
      digamma(ki) - digamma(cnt[1] + 1) - digamma(cnt[2] + 1) + digamma(cnt[3] + 1)
    } else {
      digamma(ki) + digamma(n) - digamma(cnt[1] + 1) - digamma(cnt[2] + 1)
    }
  }, numeric(1))
  if (length(z)) mean(terms) else max(0, mean(terms))
}

mixed_frame <- function(n, seed) {
  set.seed(seed)
  g <- factor(sample(c("a", "b", "c"), n, TRUE), levels = c("c", "a", "b"))
  data.frame(g = g, v = as.numeric(g) + rnorm(n), r = round(rnorm(n)), u = rnorm(n),
             h = sample(c(TRUE, FALSE), n, TRUE, prob = c(0.1, 0.9)),
             s = sample(c("x", "y"), n, TRUE), stringsAsFactors = FALSE)
}

test_that("the mixed estimates equal a base-R computation from distance matrices", {
  d <- mixed_frame(80, 1)
  codes <- cbind(as.integer(d$g), d$v, d$r, d$u, as.integer(d$h), match(d$s, c("x", "y")))
  cls <- c(1L, 5L, 6L)
  cases <- list(
    list(x = "g", y = "v", z = NULL, k = 3), list(x = "v", y = "r", z = NULL, k = 2),
    list(x = "h", y = c("u", "g"), z = NULL, k = 4), list(x = "g", y = "s", z = NULL, k = 1),
    list(x = "v", y = "u", z = "g", k = 3), list(x = "g", y = "r", z = c("h", "u"), k = 2),
    list(x = "s", y = "h", z = "g", k = 3)
  )
  col <- function(nm) match(nm, names(d))
  for (cs in cases) {
    got <- if (is.null(cs$z)) {
      mutual_info(d, cs$x, cs$y, type = "mixed", k = cs$k)
    } else {
      cond_mutual_info(d, cs$x, cs$y, cs$z, type = "mixed", k = cs$k)
    }
    want <- brute_mixed(codes, cls, col(cs$x), col(cs$y), col(cs$z), cs$k)
    expect_equal(got, want, tolerance = 1e-10, info = paste(unlist(cs), collapse = " "))
  }
})

test_that("on numbers without ties the values are those of type = \"cont\", to the bit", {
  set.seed(3)
  m <- cbind(a = rnorm(600), b = rnorm(600), c = rnorm(600))
  m[, "b"] <- m[, "a"] + m[, "b"]
  m[, "c"] <- c(0, head(m[, "b"], -1)) + m[, "c"]
  for (k in c(1L, 3L, 9L)) {
    expect_identical(mutual_info(m, "a", c("b", "c"), type = "mixed", k = k),
                     mutual_info(m, "a", c("b", "c"), type = "cont", k = k))
    expect_identical(cond_mutual_info(m, "a", "c", "b", type = "mixed", k = k, base = 2),
                     cond_mutual_info(m, "a", "c", "b", type = "cont", k = k, base = 2))
    expect_identical(transfer_entropy(m, "c", "b", lag = 2, type = "mixed", k = k),
                     transfer_entropy(m, "c", "b", lag = 2, type = "cont", k = k), ignore_attr = TRUE)
  }
  expect_identical(mutual_info(m, "a", "b", type = "mixed", local = TRUE),
                   mutual_info(m, "a", "b", type = "cont", local = TRUE))
})

test_that("on classes alone the values approach the plug-in values", {
  # The tie terms psi(n - 1) and psi(n) differ from log(n) by O(1/n), so the
  # gap shrinks as 1/N; at N = 20 000 it is about 6e-4 nats here (1e-3 at
  # 10 000).
  set.seed(5)
  n <- 20000
  x <- sample(1:3, n, TRUE)
  y <- (x + sample(0:2, n, TRUE, prob = c(0.6, 0.3, 0.1))) %% 3
  z <- sample(c("p", "q"), n, TRUE)
  d <- data.frame(x = factor(x), y = factor(y), z = z)
  expect_lt(abs(mutual_info(d, "x", "y", type = "mixed") - mutual_info(d, "x", "y")), 1e-3)
  expect_lt(abs(cond_mutual_info(d, "x", "y", "z", type = "mixed") -
                  cond_mutual_info(d, "x", "y", "z")), 2e-3)
})

test_that("classes come from factor, character and logical columns or from `classes`", {
  d <- mixed_frame(300, 7)
  v <- mutual_info(d, "g", "v", type = "mixed")
  relabelled <- list(
    transform(d, g = as.character(g)),
    transform(d, g = as.integer(g) * 1000),   # named below: codes are labels
    transform(d, g = factor(g, levels = c("b", "a", "c")))
  )
  expect_identical(mutual_info(relabelled[[1]], "g", "v", type = "mixed"), v)
  expect_identical(mutual_info(relabelled[[2]], "g", "v", type = "mixed", classes = "g"), v)
  expect_identical(mutual_info(relabelled[[3]], "g", "v", type = "mixed"), v)
  expect_identical(mutual_info(d$g, d$v, type = "mixed"), v)
  # Codes not named are numbers: 0.01 apart, they mix within a radius.
  expect_false(identical(mutual_info(transform(d, g = as.integer(g) / 100), "g", "v",
                                     type = "mixed"), v))
  expect_identical(cond_mutual_info(d, "v", "u", "h", type = "mixed"),
                   cond_mutual_info(transform(d, h = as.integer(h)), "v", "u", "h",
                                    type = "mixed", classes = 5))
})

test_that("missing values, local values and threads", {
  d <- mixed_frame(400, 9)
  d$v[c(3, 50)] <- NA
  expect_error(mutual_info(d, "g", "v", type = "mixed"), "2 of the 400 rows", fixed = TRUE)
  kept <- mutual_info(d, "g", "v", type = "mixed", na.rm = TRUE)
  expect_identical(kept, mutual_info(d[-c(3, 50), ], "g", "v", type = "mixed"))
  loc <- cond_mutual_info(d, "v", "u", "g", type = "mixed", na.rm = TRUE, local = TRUE)
  expect_true(all(is.na(loc[c(3, 50)])))
  expect_equal(mean(loc, na.rm = TRUE),
               cond_mutual_info(d, "v", "u", "g", type = "mixed", na.rm = TRUE))
  expect_identical(cond_mutual_info(d, "v", "u", "g", type = "mixed", na.rm = TRUE,
                                    threads = 2),
                   cond_mutual_info(d, "v", "u", "g", type = "mixed", na.rm = TRUE))
  # Transfer entropy over a gap: the complete aligned rows; local values on
  # the target's time.
  te <- transfer_entropy(d, "v", "g", type = "mixed", na.rm = TRUE)
  loc <- transfer_entropy(d, "v", "g", type = "mixed", na.rm = TRUE, local = TRUE)
  expect_true(all(is.na(loc[c(1, 3, 4, 50, 51)])))
  expect_equal(mean(loc, na.rm = TRUE), te, ignore_attr = TRUE)
})

test_that("a class-driven series carries transfer entropy one way", {
  set.seed(11)
  n <- 800
  regime <- factor(rep(sample(c("calm", "storm"), n / 20, TRUE), each = 20))
  price <- c(0, head(ifelse(regime == "storm", 2, 0), -1)) + rnorm(n)
  d <- data.frame(regime, price)
  expect_gt(transfer_entropy(d, "price", "regime", type = "mixed"), 0.1)
  expect_lt(abs(transfer_entropy(d, "regime", "price", type = "mixed")), 0.05)
})

test_that("arguments the mixed estimator does not take are errors that say so", {
  d <- mixed_frame(50, 2)
  cases <- list(
    list(quote(entropy(d, "v", type = "mixed")),
         "type = \"mixed\" is available for mutual_info(), cond_mutual_info() and transfer_entropy()."),
    list(quote(mutual_info(d, "g", "v", type = "mixed", alg = 1)),
         "type = \"mixed\" has one algorithm: `alg` must be 0."),
    list(quote(mutual_info(d, "g", "v", type = "mixed", jitter = TRUE)),
         "`jitter` does not apply to type = \"mixed\", which counts tied values as ties."),
    list(quote(mutual_info(d, "g", "v", type = "mixed", normalize = TRUE)),
         "`normalize = TRUE` is not available for type = \"mixed\"."),
    list(quote(mutual_info(d, "g", "v", type = "mixed", theiler = 3)),
         "`theiler` applies to the nearest-neighbour estimators (`type = \"cont\"`) only."),
    list(quote(mutual_info(transform(d, v = Inf), "g", "v", type = "mixed")),
         "type = \"mixed\" needs finite numbers: `data` has infinite values."),
    list(quote(mutual_info(d, "g", "v", type = "mixed", classes = "w")),
         "`classes`: unknown column \"w\"."),
    list(quote(transfer_entropy(d, "v", "g", lag = "auto", type = "mixed")),
         "type = \"mixed\" takes its lags as numbers."),
    list(quote(mutual_info(d, "g", "v", type = "mixed", estimator = "mm")),
         "`estimator` applies to type = \"disc\" only.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("the surrogate tests take the mixed estimate and schemes that keep the condition", {
  set.seed(13)
  n <- 300
  d <- data.frame(g = factor(sample(c("a", "b", "c"), n, TRUE)), z = rnorm(n))
  d$v <- as.numeric(d$g) + d$z + rnorm(n)
  d$u <- d$z + rnorm(n)
  # Each test's statistic is the measure function's value with the test's k.
  cases <- list(
    list(test = mi_test(d, "v", "g", type = "mixed", nsurr = 19, seed = 2, surrogate = "perm"),
         value = function(k) mutual_info(d, "v", "g", type = "mixed", k = k),
         how = "random permutations"),
    list(test = cmi_test(d, "v", "u", "g", type = "mixed", nsurr = 19, seed = 2),
         value = function(k) cond_mutual_info(d, "v", "u", "g", type = "mixed", k = k),
         how = "within strata of the condition"),
    list(test = cmi_test(d, "v", "u", c("g", "z"), type = "mixed", nsurr = 19, seed = 2),
         value = function(k) cond_mutual_info(d, "v", "u", c("g", "z"), type = "mixed", k = k),
         how = "local permutations"),
    list(test = te_test(d, "v", "g", type = "mixed", nsurr = 19, seed = 2),
         value = function(k) transfer_entropy(d, "v", "g", type = "mixed", k = k),
         how = "circular shifts")
  )
  for (cs in cases) {
    expect_identical(unname(cs$test$statistic), cs$value(cs$test$parameter[["k"]]),
                     ignore_attr = TRUE)
    expect_match(cs$test$method, "mixed-data nearest-neighbour estimate", fixed = TRUE)
    expect_match(cs$test$method, cs$how, fixed = TRUE)
  }
  expect_identical(
    cmi_test(d, "v", "u", c("g", "z"), type = "mixed", nsurr = 19, seed = 2, threads = 2),
    cases[[3]]$test)
  # On series, class conditions move blocks, not shifts within strata.
  ar <- function() as.numeric(stats::filter(rnorm(n), 0.9, method = "recursive"))
  s <- data.frame(g = factor(ar() > 0), x = ar(), y = ar())
  expect_match(cmi_test(s, "y", "x", "g", type = "mixed", nsurr = 9, seed = 1)$method,
               "local permutations of the source in blocks", fixed = TRUE)
  d$v[5] <- NA
  expect_error(te_test(d, "v", "g", type = "mixed", nsurr = 19),
               "type = \"mixed\" tests of transfer entropy need series without missing values.",
               fixed = TRUE)
})

test_that("causality matrices and networks take the mixed estimate pair by pair", {
  set.seed(17)
  n <- 300
  d <- data.frame(g = factor(sample(c("a", "b"), n, TRUE)), x = rnorm(n))
  d$y <- c(0, head(d$x, -1)) + rnorm(n)
  d$z <- c(0, head(as.numeric(d$g), -1)) + rnorm(n)
  cm <- causality_matrix(d, "te", type = "mixed", k = 5)
  expect_identical(cm$value["g", "z"], transfer_entropy(d, "z", "g", type = "mixed", k = 5),
                   ignore_attr = TRUE)
  expect_identical(cm$value["x", "g"], transfer_entropy(d, "g", "x", type = "mixed", k = 5),
                   ignore_attr = TRUE)
  cm <- causality_matrix(d, "cmi", type = "mixed", k = 5)
  expect_identical(cm$value["y", "g"],
                   cond_mutual_info(d, "g", "y", c("x", "z"), type = "mixed", k = 5))
  expect_error(causality_matrix(d, "surd", type = "mixed"),
               "type = \"mixed\" applies to measures \"te\", \"mi\" and \"cmi\".", fixed = TRUE)
  # Numbers alone: the network of the continuous estimator, link by link
  # (few surrogates: a note on the budget is beside the point here).
  num <- d[c("x", "y", "z")]
  network <- function(...) suppressWarnings(causal_network(tau_max = 1, nsurr = 19, seed = 3, ...))
  a <- network(num, type = "mixed", k = 10)
  b <- network(num, k = 10)
  expect_identical(a$links, b$links)
  net <- network(d, type = "mixed")
  expect_true("g" %in% net$links$source)
})
