# Spectral surrogates: the complete basis on small lattices, the leading
# eigenvectors with patches on large ones.

# Rook neighbours of an nr x nc grid, cells in row-major order.
grid_nb <- function(nr, nc) {
  id <- matrix(seq_len(nr * nc), nr, nc, byrow = TRUE)
  lapply(seq_len(nr * nc), function(u) {
    r <- (u - 1) %/% nc + 1
    c <- (u - 1) %% nc + 1
    as.integer(c(if (r > 1) id[r - 1, c], if (r < nr) id[r + 1, c],
                 if (c > 1) id[r, c - 1], if (c < nc) id[r, c + 1]))
  })
}

# The same on a torus (rows and columns wrapping round): every cell has 4
# neighbours, so the constant is an eigenvector and the others are known.
torus_nb <- function(s) {
  id <- function(r, c) ((r - 1) %% s) * s + (c - 1) %% s + 1
  lapply(seq_len(s * s), function(u) {
    r <- (u - 1) %/% s + 1
    c <- (u - 1) %% s + 1
    as.integer(c(id(r - 1, c), id(r + 1, c), id(r, c - 1), id(r, c + 1)))
  })
}

test_that("small lattices keep the complete basis and its p-values", {
  nb <- grid_nb(5, 6)
  set.seed(6)
  b <- rnorm(30)
  f <- cbind(a = b + rnorm(30), b = b)
  l <- mi_test(f, "a", "b", type = "cont", k = 3, nb = nb, nsurr = 19, seed = 2)
  # the values of the dense eigenbasis, unchanged since it was introduced
  expect_equal(l$p.value, 0.05)
  expect_equal(unname(l$statistic), 0.3377149, tolerance = 1e-6)
  expect_equal(l$surrogates,
               c(0, 0, 0.0180592, 0.287633, 0, 0, 0, 0.033595, 0.187355, 0.30174, 0, 0, 0,
                 0.0577529, 0.154301, 0.186231, 0.0520182, 0.112832, 0), tolerance = 1e-5)
  basis <- lumora:::spectral_basis(nb)
  expect_equal(dim(basis), c(30L, 29L))
  expect_null(attr(basis, "patches"))
})

test_that("the basis of a large lattice is leading eigenvectors and patches", {
  skip_if_not_installed("RSpectra")
  nb <- torus_nb(40)
  n <- 1600L
  basis <- lumora:::spectral_basis(nb)
  m <- ncol(basis)
  expect_lt(m, 200L)
  # orthonormal, orthogonal to the constant, eigenvectors of the doubly
  # centred neighbour matrix with the largest eigenvalues: on a torus those
  # are 2 cos(2 pi i / 40) + 2 cos(2 pi j / 40) for 0 <= i, j < 40, many
  # of them fourfold
  expect_equal(crossprod(basis), diag(m), tolerance = 1e-8)
  expect_lt(max(abs(colSums(basis))), 1e-8)
  w <- matrix(0, n, n)
  for (i in seq_len(n)) w[i, nb[[i]]] <- 1
  wb <- w %*% basis
  wb <- sweep(wb, 2, colMeans(wb))
  lambda <- colSums(basis * wb)
  expect_lt(max(abs(wb - sweep(basis, 2, lambda, `*`))), 1e-6)
  grid_values <- sort(outer(2 * cos(2 * pi * 0:39 / 40), 2 * cos(2 * pi * 0:39 / 40), `+`),
                      decreasing = TRUE)
  # the constant's own eigenvalue (the top one) is not in the centred basis
  expect_equal(sort(lambda, decreasing = TRUE), grid_values[seq_len(m) + 1L], tolerance = 1e-6)
  # connected patches of at most 256 units cover every unit once, each
  # with an orthonormal eigenbasis of its own neighbour matrix
  p <- attr(basis, "patches")
  expect_setequal(unlist(p$rows), seq_len(n))
  expect_equal(sum(lengths(p$rows)), n)
  expect_true(all(lengths(p$rows) <= 256L))
  for (q in seq_along(p$rows)) {
    rows <- p$rows[[q]]
    v <- p$basis[[q]]
    expect_equal(crossprod(v), diag(length(rows)), tolerance = 1e-8)
    local <- w[rows, rows, drop = FALSE]
    expect_equal(max(abs(local %*% v - v %*% diag(colSums(v * (local %*% v)),
                                                    length(rows)))), 0, tolerance = 1e-8)
  }
})

test_that("tests on a large lattice are valid, seeded and free of the thread count", {
  skip_if_not_installed("RSpectra")
  nb <- grid_nb(40, 40)
  set.seed(3)
  # a smooth field (sum of the leading patterns) and an independent one
  base <- lumora:::spectral_basis(nb)
  x <- drop(base[, 1:20] %*% rnorm(20)) + rnorm(1600, sd = 0.01)
  f <- cbind(x = x, y = rnorm(1600), z = x + rnorm(1600, sd = 0.01))
  for (type in c("cont", "disc")) {
    d <- if (type == "disc") apply(f, 2, function(v) findInterval(v, quantile(v, 1:2 / 3))) else f
    a <- mi_test(d, "y", "x", type = type, nb = nb, nsurr = 39, seed = 4)
    expect_identical(mi_test(d, "y", "x", type = type, nb = nb, nsurr = 39, seed = 4,
                             threads = 2)[c("p.value", "surrogates")],
                     a[c("p.value", "surrogates")])
    expect_false(identical(mi_test(d, "y", "x", type = type, nb = nb, nsurr = 39,
                                   seed = 5)$surrogates, a$surrogates))
    expect_true(a$p.value > 0 && a$p.value <= 1)
    expect_equal(a$p.value * 40, round(a$p.value * 40))
    expect_false(all(a$surrogates == a$surrogates[1]))
    # dependence far beyond the autocorrelation is found
    expect_equal(mi_test(d, "z", "x", type = type, nb = nb, nsurr = 39, seed = 4)$p.value,
                 1 / 40)
  }
})

test_that("the limit of the dense basis is an option", {
  skip_if_not_installed("RSpectra")
  ring <- lapply(1:60, function(i) c((i - 2) %% 60 + 1, i %% 60 + 1))
  old <- options(lumora.spectral_exact = 50)
  on.exit(options(old), add = TRUE)
  expect_false(is.null(attr(lumora:::spectral_basis(ring), "patches")))
  options(lumora.spectral_exact = 60)
  expect_equal(ncol(lumora:::spectral_basis(ring)), 59L)
  options(lumora.spectral_exact = "all")
  expect_error(lumora:::spectral_basis(ring),
               "`options(lumora.spectral_exact =)` must be a number of spatial units.",
               fixed = TRUE)
})
