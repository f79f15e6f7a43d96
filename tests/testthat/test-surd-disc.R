# SURD on categorical data: RcppDiscSURD and surd(type = "disc").

h2 <- function(...) {            # plug-in joint entropy in bits, independent of the package
  p <- table(do.call(paste, list(...))) / length(..1)
  -sum(p * log2(p))
}

surd_disc <- function(m, max_order = ncol(m) - 1L, threads = 1L, base = 2, normalize = FALSE) {
  lumora:::RcppDiscSURD(m, max_order, threads, base, normalize)
}

test_that("the canonical systems give pure redundancy, synergy and uniqueness", {
  # every listed combination once; agents uniform and independent unless tied
  x1 <- c(1, 1, 2, 2)
  x2 <- c(1, 2, 1, 2)
  cases <- list(
    dup   = list(m = cbind(x1, x1, x1), vars = "V1_V2", types = "R"),
    xor   = list(m = cbind(ifelse(x1 == x2, 1, 2), x1, x2), vars = "V1_V2", types = "S"),
    copy  = list(m = cbind(x1, x1, x2), vars = "V1", types = "U"),
    # agent 1 is noise and leaves the remaining set first, so the increment of
    # agent 2 goes to the subset {2, 3}
    three = list(m = cbind(x2, x1, x2, x2), vars = "V2_V3", types = "R")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    res <- surd_disc(cs$m)
    expect_identical(names(res), c("vars", "types", "values"))
    expect_identical(res$vars, c(cs$vars, "InfoLeak"), info = nm)
    expect_identical(res$types, c(cs$types, "InfoLeak"), info = nm)
    expect_equal(res$values, c(1, 0), info = nm)   # 1 bit, no leak
    expect_null(attributes(res$values))
  }
})

test_that("parts add up to the full mutual information, and the leak is H(T|X)/H(T)", {
  set.seed(11)
  n <- 4000
  a <- sample(1:3, n, TRUE); b <- sample(1:2, n, TRUE); c <- sample(1:3, n, TRUE)
  y <- ifelse(runif(n) < 0.7, (a + b) %% 3, sample(0:2, n, TRUE))
  m <- cbind(y, a, b, c)
  res <- surd_disc(m)
  parts <- res$values[res$types != "InfoLeak"]
  mi <- h2(y) + h2(a, b, c) - h2(y, a, b, c)
  expect_equal(sum(parts), mi, tolerance = 1e-10)
  expect_equal(res$values[length(res$values)], (h2(y, a, b, c) - h2(a, b, c)) / h2(y))
  expect_setequal(unique(res$types), c("U", "R", "S", "InfoLeak"))
  # normalised: divided by the largest subset information, the full set's
  norm <- surd_disc(m, normalize = TRUE)
  expect_equal(norm$values[norm$types != "InfoLeak"], parts / mi)
  expect_equal(sum(norm$values[norm$types != "InfoLeak"]), 1)
  expect_identical(norm$values[length(norm$values)], res$values[length(res$values)])
  # the worker count never changes a result
  expect_identical(surd_disc(m, threads = 2L), res)
  expect_identical(surd_disc(m, threads = 0L), res)
  # negative counts and base act as their magnitudes
  expect_identical(lumora:::RcppDiscSURD(m, -3L, -2L, -2, FALSE), res)
  # another base scales every part, not the leak
  nats <- surd_disc(m, base = exp(1))
  expect_equal(nats$values[-length(nats$values)], parts * log(2))
})

test_that("max_order limits the subsets", {
  set.seed(5)
  m <- cbind(sample(1:3, 500, TRUE), sample(1:2, 500, TRUE), sample(1:2, 500, TRUE),
             sample(1:2, 500, TRUE))
  m[, 1] <- (m[, 2] + m[, 3] + m[, 4]) %% 3 + 1
  expect_identical(surd_disc(m, max_order = 0L),
                   list(vars = "InfoLeak", types = "InfoLeak", values = 0))
  one <- surd_disc(m, max_order = 1L)
  expect_true(all(one$types %in% c("U", "InfoLeak")))
  expect_true(all(grepl("^V[0-9]$", one$vars[one$types == "U"])))
  # max_order above the agent count acts as the agent count
  expect_identical(surd_disc(m, max_order = 10L), surd_disc(m))
})

test_that("a constant target has nothing but a full leak", {
  m <- cbind(rep(1, 6), c(1, 2, 3, 1, 2, 3), c(1, 1, 2, 2, 1, 2))
  expect_identical(surd_disc(m), list(vars = "InfoLeak", types = "InfoLeak", values = 1))
  expect_identical(surd_disc(m, normalize = TRUE)$values, 1)
  # missing codes are states of their own
  m2 <- cbind(c(1, NA, 1, NA), c(2, 3, 2, 3), c(1, 1, 1, 1))
  expect_identical(surd_disc(m2)$vars, c("V1", "InfoLeak"))
})

test_that("RcppDiscSURD reports its errors", {
  expect_error(surd_disc(matrix(1:4, ncol = 1)), "SURD requires >=2 variables", fixed = TRUE)
  expect_error(surd_disc(cbind(1:4, 1:4), base = 1),
               "Log base must be positive and not equal to 1.", fixed = TRUE)
  expect_error(lumora:::RcppDiscSURD(1:4, 1L, 1L, 2, FALSE), "Input must be a matrix.",
               fixed = TRUE)
  expect_error(lumora:::RcppDiscSURD(cbind(1:4, 1:4), 1:2, 1L, 2, FALSE),
               "Expecting a single value: [extent=2].", fixed = TRUE)
})

test_that("surd(type = \"disc\") names agents, orders them by column and lags them", {
  x1 <- c(1, 1, 2, 2)
  x2 <- c(1, 2, 1, 2)
  d <- data.frame(t = c("a", "a", "b", "b"), noise = x2, copy = factor(x1))
  s <- surd(d, "t", c("copy", "noise"), type = "disc", lag = 0, base = 2)
  expect_s3_class(s, "lumora_surd")
  expect_identical(s$agents, c("copy", "noise"))   # the order given
  # every part, zeros included, grouped by kind
  expect_identical(s$parts, data.frame(
    type = c("redundant", "unique", "unique", "synergistic"),
    label = c("V1_V2", "V1", "V2", "V1_V2"),
    agents = c("copy, noise", "copy", "noise", "copy, noise"), value = c(0, 1, 0, 0)))
  expect_identical(s$info_leak, 0)
  expect_identical(as.data.frame(s)$type, c(s$parts$type, "leak"))
  expect_identical(surd(d, 1, c(3, 2, 3), type = "disc", lag = 0, base = 2), s)
  expect_identical(surd(d, 1, 2:3, type = "disc", lag = 0, base = 2)$agents, c("noise", "copy"))

  # y follows x one step later: with lag 1 all of y's information is x's
  # (apart from a sliver that the noise z shares by chance, credited as
  # redundancy of x and z)
  set.seed(3)
  x <- sample(1:3, 300, TRUE)
  y <- c(1, head(x, -1))
  z <- sample(1:3, 300, TRUE)
  lagged <- surd(cbind(x = x, y = y, z = z), "y", c("x", "z"), type = "disc", lag = 1)
  ux <- lagged$parts$type == "unique" & lagged$parts$agents == "x"
  expect_equal(lagged$parts$value[ux], h2(y[-1]) * log(2), tolerance = 0.01)
  expect_equal(sum(lagged$parts$value), h2(y[-1]) * log(2))
  # same as lagging by hand
  byhand <- surd(cbind(y = y[-1], x = x[-300], z = z[-300]), "y", c("x", "z"), type = "disc",
                 lag = 0)
  expect_identical(lagged$parts, byhand$parts)
})

test_that("surd(type = \"disc\") lags a matrix read in place as it lags a copy", {
  # A matrix is coded in place with the target read `lag` rows ahead; a data
  # frame is copied and shifted first. The smallest values and the missing
  # ones sit in the rows that the lag drops, so the two codings differ.
  set.seed(8)
  n <- 60
  ints <- cbind(t = c(-5L, NA, sample(1:4, n - 2, TRUE)), a = sample(1:3, n, TRUE),
                b = c(sample(2:5, n - 1, TRUE), 0L), c = sample(c(1L, 9L, 30L), n, TRUE))
  dbls <- ints + 0.5
  dbls[3, 2] <- NaN
  chrs <- matrix(letters[ints %% 7 + 1], n, 4, dimnames = list(NULL, colnames(ints)))
  for (m in list(ints, dbls, chrs)) {
    for (lag in 0:3) {
      for (agents in list(2:4, c(4, 2), c(1, 3))) {
        for (threads in 1:2) {
          expect_identical(
            surd(m, 1, agents, type = "disc", lag = lag, threads = threads),
            surd(as.data.frame(m, stringsAsFactors = FALSE), 1, agents, type = "disc",
                 lag = lag, threads = threads))
        }
      }
    }
  }
})

test_that("surd() checks its arguments", {
  d <- data.frame(a = 1:4, b = 4:1, c = c(1, 2, 1, 2))
  errs <- list(
    list(quote(surd(d, "a", character(0), type = "disc")), "`agents` must name at least one column."),
    list(quote(surd(d, 1:2, 3, type = "disc")), "`target` must name exactly one column."),
    list(quote(surd(d, integer(0), 3, type = "disc")), "`target` must name exactly one column."),
    list(quote(surd(d, "a", "zz", type = "disc")), "`agents`: unknown column \"zz\"."),
    list(quote(surd(d, "a", 2, type = "disc", nrow = 2)),
         "`nb` and `nrow` apply to `type = \"cont\"` only."),
    list(quote(surd(d, "a", 2, type = "disc", lag = 4)),
         "`lag` must be smaller than the number of rows of `data`."),
    list(quote(surd(d, "a", 2, type = "disc", lag = -1)),
         "`lag` must be a whole number of at least 0."),
    list(quote(surd(d, "a", 2, type = "disc", normalize = NA)),
         "`normalize` must be TRUE or FALSE."),
    list(quote(surd(d, "a", 2, type = "disc", base = 1)),
         "`base` must be a positive number other than 1 (2 for bits, exp(1) for nats)."),
    list(quote(surd(d, "a", 2, type = "disc", base = -2)),
         "`base` must be a positive number other than 1 (2 for bits, exp(1) for nats)."),
    list(quote(surd(d, "a", 2, type = "disc", na.rm = NA)), "`na.rm` must be TRUE or FALSE."),
    list(quote(surd(data.frame(a = 1:3, b = c(1, NA, 2)), "a", "b", lag = 0, type = "cont")),
         "1 of the 3 rows have a missing value in the columns used; set `na.rm = TRUE` to use the complete rows."),
    list(quote(surd(data.frame(a = 1:3, b = NA_real_), "a", "b", lag = 0, na.rm = TRUE, type = "cont")),
         "The agent \"b\" has no usable value at lag 0."),
    list(quote(surd(data.frame(a = 1:3, b = c(NA, NA, 1)), "a", "b", lag = 2, na.rm = TRUE, type = "cont")),
         "The agent \"b\" has no usable value at lag 2."),
    list(quote(surd(data.frame(a = NA_real_, b = 1:3), "a", "b", lag = 0, na.rm = TRUE, type = "cont")),
         "The target \"a\" has no usable value."),
    # 2^26 - 1 subsets would need gigabytes; 26 agents of order 2 are fine
    list(quote(surd(as.data.frame(matrix(1, 3, 27)), 1, 2:27, type = "disc")),
         "26 agents with `max_order` = 26 give 67,108,863 agent subsets, too many to hold in memory; lower `max_order`.")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE)
})

test_that("print, as.data.frame and plot show the parts and the leak", {
  x1 <- rep(c(1, 2), each = 4)
  x2 <- rep(c(1, 2, 1, 2), each = 2)
  x3 <- rep(c(1, 2), times = 4)
  # y is (x1 == x2, x3): per target state x3 alone and the pair (x1, x2)
  # each give 1 bit, so the pair adds nothing beyond x3 and the second bit
  # goes to the triple
  d <- data.frame(y = paste(x1 == x2, x3), x1 = x1, x2 = x2, x3 = x3)
  s <- surd(d, "y", c("x1", "x2", "x3"), type = "disc", lag = 0, base = 2)
  df <- as.data.frame(s)
  expect_identical(names(df), c("type", "label", "agents", "value", "unit"))
  # 3 agents: 4 redundant, 3 unique, 4 synergistic parts, then the leak
  expect_identical(df$type, rep(c("redundant", "unique", "synergistic", "leak"), c(4, 3, 4, 1)))
  expect_identical(df$unit, c(rep("bits", 11), "share of H(target)"))
  nonzero <- df$value != 0
  expect_identical(df$agents[nonzero], c("x3", "x1, x2, x3"))
  expect_identical(df$type[nonzero], c("unique", "synergistic"))
  expect_equal(df$value[nonzero], c(1, 1))
  expect_identical(df$agents[12], NA_character_)
  out <- capture.output(print(s))
  expect_match(out[1], "SURD decomposition of y by 3 agents (bits)", fixed = TRUE)
  expect_true(any(grepl("synergistic x1, x2, x3 1.0000", out, fixed = TRUE)))
  expect_true(any(grepl("unique      x1         0.0000", out, fixed = TRUE)))
  expect_true(any(grepl("total of the parts: 2.0000 bits", out, fixed = TRUE)))
  expect_identical(out[length(out)], "information leak: 0.0000 (share of H(target))")
  none <- s
  none$parts <- s$parts[0, ]
  expect_output(print(none), "no redundant, unique or synergistic information")
  # wide gaps fall where the kind changes, in either drawing order
  kinds <- c("redundant", "unique", "unique", "synergistic")
  expect_identical(lumora:::bar_spaces(kinds), c(0.4, 1.2, 0.4, 1.2))
  expect_identical(lumora:::bar_spaces(rev(kinds)), c(0.4, 1.2, 0.4, 1.2))
  expect_identical(lumora:::bar_spaces(c("unique", "unique", "synergistic")), c(0.4, 0.4, 1.2))
  expect_identical(lumora:::bar_spaces(c("synergistic", "unique", "unique")), c(0.4, 1.2, 0.4))
  # the plot draws in both orientations and leaves the device settings as it found them
  pdf(NULL)
  on.exit(dev.off())
  before <- par("mfrow", "mai")
  expect_identical(plot(s), s)
  expect_no_error(plot(s, horiz = TRUE, col = c(unique = "black")))
  expect_no_error(plot(none))
  six <- as.data.frame(matrix(sample(1:2, 6 * 40, TRUE), 40))
  s6 <- surd(cbind(y = rowSums(six[, 1:2]), six), "y", 2:7, type = "disc", lag = 0)
  expect_identical(nrow(s6$parts), 120L)  # 57 redundant, 6 unique, 57 synergistic
  expect_no_error(plot(s6))
  expect_no_error(plot(s6, horiz = TRUE))
  expect_identical(par("mfrow", "mai"), before)
})

test_that("subset labels, names and positions follow the combn() order of paste0()", {
  # The subsets of each size: those of the size before, each extended by
  # every later agent, labelled in base R.
  by_paste <- function(agents, max_order) {
    a <- length(agents)
    last <- seq_len(a)
    label <- paste0("V", last)
    name <- agents
    out <- list(label = label, name = name, size = rep(1L, a))
    for (m in seq_len(min(max_order, a))[-1L]) {
      from <- rep.int(seq_along(last), a - last)
      last <- sequence(a - last, from = last + 1L)
      label <- paste0(label[from], "_V", last)
      name <- paste0(name[from], ", ", agents[last])
      out <- Map(c, out, list(label, name, rep(m, length(label))))
    }
    if (max_order < 1L) out <- list(label = character(0), name = character(0), size = integer(0))
    out
  }
  cases <- list(list(c("x", "y", "z"), 3L), list(letters[1:7], 4L),
                list(c("\u00e9t\u00e9", "b c", "d,e"), 2L), list("a", 0L), list(LETTERS[1:9], 9L))
  for (cs in cases) {
    expect_identical(lumora:::RcppSurdLabels(cs[[1]], cs[[2]]), by_paste(cs[[1]], cs[[2]]))
  }
  # positions of the routine's labels among them, as match() finds them
  set.seed(2)
  for (cs in list(c(5, 3), c(7, 7), c(12, 4), c(3, 0), c(1, 1))) {
    lab <- by_paste(paste0("x", seq_len(cs[1])), cs[2])$label
    probe <- c(sample(lab, min(50, length(lab))), "InfoLeak", "V0", "V1_V1", "V2_V1", "V1_",
               "V01", NA, paste0("V", cs[1] + 1), "V1_V2_V3_V4_V5_V6_V7_V8")
    expect_identical(lumora:::RcppSurdPositions(probe, cs[1], cs[2]), match(probe, lab))
  }
})
