# Infinite values, empty input and class counts beyond the data in
# discretize().

test_that("breaks come from the finite values; -Inf is lowest and Inf highest", {
  set.seed(6)
  fin <- c(rnorm(30), 5)
  pos <- runif(31) + 1
  for (method in c("sd", "equal", "geometric", "quantile", "natural", "headtail")) {
    v <- if (method == "geometric") pos else fin
    x <- c(-Inf, v[1:15], NA, Inf, v[16:31], Inf)
    alone <- discretize(v, 4, method)
    top <- if (method == "headtail") max(alone) else 4L
    got <- discretize(x, 4, method)
    expect_identical(got, c(1L, alone[1:15], 0L, top, alone[16:31], top), info = method)
  }
  # Manual breaks already take the infinities to the outer classes.
  expect_identical(discretize(c(-Inf, 0.5, Inf), method = "manual", breaks = c(0, 1)),
                   c(1L, 2L, 3L))
  expect_identical(discretize(c(Inf, -Inf, NA), 3, "equal"), c(3L, 1L, 0L))
  expect_identical(discretize(numeric(0)), integer(0))
  expect_identical(discretize(numeric(0), 3, "quantile"), integer(0))
})

test_that("more classes than distinct values warn; huge counts cost no memory", {
  x <- c(3, 1, 1, 2, 5)
  w <- "`n` = 6 is more than the 4 distinct finite values of `x`; "
  expect_warning(eq <- discretize(x, 6, "equal"), paste0(w, "some classes stay empty."),
                 fixed = TRUE)
  expect_identical(eq, c(3L, 1L, 1L, 2L, 6L))   # widths of 4/6 from 1: positions 3, 0, 0, 1.5, 6
  expect_warning(nat <- discretize(x, 6, "natural"),
                 paste0(w, "natural breaks use at most 4 classes."), fixed = TRUE)
  expect_identical(nat, c(3L, 1L, 1L, 2L, 4L))  # one class per distinct value
  expect_no_warning(discretize(x, 4, "natural"))
  # Quantile classes beyond the data: type-7 quantiles at k / n from base R.
  n <- 12L
  q <- quantile(x, 0:n / n, type = 7, names = FALSE)
  want <- pmin(vapply(x, function(v) which(v <= q[-1])[1], integer(1)), n)
  expect_identical(suppressWarnings(discretize(x, n, "quantile")), want)
  big <- suppressWarnings(discretize(runif(100), .Machine$integer.max, "quantile"))
  expect_true(all(big >= 1L & big <= .Machine$integer.max))
  expect_identical(suppressWarnings(discretize(c(2, 1, 3), .Machine$integer.max)), c(2L, 1L, 3L))
})
