# Spectral surrogates (`surrogate = "spectral"`, Moran spectral
# randomisation) on lattices of growing size.
#
# Rscript bench/spectral.R [cost] [interrupt] [size] (all three by default):
#   cost       time and peak memory of building the spectral basis and of
#              mi_test(type = "cont", nsurr = 99) with spectral surrogates
#              on rook lattices of 25 x 40, 50 x 60 and 100 x 100 grid
#              cells (spdep::cell2nb): 1000, 3000 and 10 000 units. Each
#              run is a fresh R process; peak memory is the rise of the
#              peak resident set (VmHWM) over the level before the call,
#              after resetting it (Linux clear_refs), with Matrix and
#              RSpectra loaded before. "large" is the
#              leading-eigenvector-and-patches basis, "dense" the complete
#              basis from eigen() (forced with options(lumora.spectral_exact)
#              where it is not the default; not run at 10 000 units, where
#              it needs 0.8 GB per n x n matrix and runs for many minutes).
#   interrupt  Ctrl-C while the large basis of 10 000 units is built: an
#              interactive child R session gets SIGINT 0.5, 3, 6 and 9 s
#              into the build and reports how long the call took to return
#              ("finished" where the build was quicker than the delay).
#   size       rejection rate at 0.05 of mi_test() on independent SAR
#              fields (rho 0.8, W row-standardised) on the 50 x 60 lattice,
#              "cont" (default k) and "disc" (3 quantile classes), with the
#              large basis, the dense basis forced on the same data, and
#              "perm"; LUMORA_SPECTRAL_REPS data sets (200), 99 surrogates,
#              95% Clopper-Pearson intervals.
#
# Run from the package root after `make install`. Needs RSpectra, Matrix
# and spdep.

args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(".lib", mustWork = FALSE)
if (dir.exists(file.path(lib, "lumora"))) .libPaths(c(lib, .libPaths()))
rscript <- file.path(R.home("bin"), "Rscript")
r_bin <- file.path(R.home("bin"), "R")
sides <- list(c(25, 40), c(50, 60), c(100, 100))

source(file.path("bench", "lib", "memory.R"))  # vm_kb(), reset_peak()
measure <- function(f) {
  gc()
  base_kb <- if (reset_peak()) vm_kb("VmRSS") else vm_kb("VmHWM")
  tm <- system.time(f())
  c(sec = tm[["elapsed"]], peak_mb = (vm_kb("VmHWM") - base_kb) / 1024)
}

if (length(args) == 4 && args[[1]] == "child") {
  suppressMessages(library(lumora))
  options(lumora.progress = FALSE)
  # loaded before the measure, which would otherwise count their code
  loadNamespace("Matrix")
  loadNamespace("RSpectra")
  nb <- spdep::cell2nb(as.integer(args[[2]]), as.integer(args[[3]]))
  n <- length(nb)
  options(lumora.spectral_exact = if (args[[4]] == "dense") Inf else 0)
  set.seed(1)
  d <- cbind(x = rnorm(n), y = rnorm(n))
  b <- measure(function() lumora:::spectral_basis(nb))
  t <- measure(function() mi_test(d, "y", "x", type = "cont", nb = nb, nsurr = 99, seed = 1))
  cat(sprintf("%d %s %.2f %.1f %.2f %.1f\n", n, args[[4]], b[["sec"]], b[["peak_mb"]],
              t[["sec"]], t[["peak_mb"]]))
  quit(save = "no")
}

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
parts <- if (length(args)) args else c("cost", "interrupt", "size")

if ("cost" %in% parts) {
  lines <- character()
  for (s in sides) for (path in c("large", "dense")) {
    if (path == "dense" && prod(s) > 5000) next
    out <- system2(rscript, c(script, "child", s[1], s[2], path), stdout = TRUE)
    lines <- c(lines, out)
    cat(out, sep = "\n")
  }
  res <- read.table(text = lines, col.names = c("units", "basis", "build_s", "build_peak_mb",
                                                "test_s", "test_peak_mb"))
  cat("\nSpectral basis and mi_test(type = \"cont\", nsurr = 99): elapsed s and peak MB\n")
  print(res, row.names = FALSE)
}

if ("interrupt" %in% parts) {
  # delays that reach the links and patches (R), the Lanczos iterations and
  # the patch eigenbases
  for (delay in c(0.5, 3, 6, 9)) {
    dir <- tempfile("spectral")
    dir.create(dir)
    child <- file.path(dir, "child.R")
    writeLines(sprintf('
.libPaths(c("%s", .libPaths()))
suppressMessages(library(lumora))
loadNamespace("Matrix")
loadNamespace("RSpectra")
nb <- spdep::cell2nb(100, 100)
writeLines(as.character(Sys.getpid()), "%s/started.tmp")
file.rename("%s/started.tmp", "%s/started")
outcome <- tryCatch({ lumora:::spectral_basis(nb); "finished" },
                    interrupt = function(e) "interrupt")
saveRDS(list(outcome = outcome, returned = Sys.time()), "%s/result.rds")
', lib, dir, dir, dir, dir), child)
    system2(r_bin, c("--no-echo", "--no-save", "--interactive"), stdin = child,
            stdout = file.path(dir, "out.txt"), stderr = file.path(dir, "out.txt"), wait = FALSE)
    started <- file.path(dir, "started")
    while (!file.exists(started)) Sys.sleep(0.05)
    Sys.sleep(delay)
    sent <- Sys.time()
    tools::pskill(as.integer(readLines(started)), tools::SIGINT)
    res_file <- file.path(dir, "result.rds")
    while (!file.exists(res_file) && difftime(Sys.time(), sent, units = "secs") < 120) {
      Sys.sleep(0.02)
    }
    Sys.sleep(0.2)
    r <- readRDS(res_file)
    cat(sprintf("Ctrl-C %.1f s into the basis of 10 000 units: %s, returned %.2f s after the signal\n",
                delay, r$outcome, as.numeric(difftime(r$returned, sent, units = "secs"))))
  }
}

if ("size" %in% parts) {
  suppressMessages(library(lumora))
  options(lumora.progress = FALSE)
  reps <- as.integer(Sys.getenv("LUMORA_SPECTRAL_REPS", "200"))
  nsurr <- 99L
  nb <- spdep::cell2nb(50, 60)
  n <- length(nb)
  w <- spdep::nb2listw(nb, style = "W")
  W <- Matrix::sparseMatrix(i = rep(seq_len(n), lengths(w$neighbours)),
                            j = unlist(w$neighbours), x = unlist(w$weights), dims = c(n, n))
  classes <- function(v) {
    as.integer(cut(v, stats::quantile(v, 0:3 / 3), include.lowest = TRUE, labels = FALSE))
  }
  noise <- do.call(cbind, lapply(seq_len(reps), function(i) {
    set.seed(i)
    matrix(rnorm(2 * n), n)
  }))
  fields <- as.matrix(Matrix::solve(Matrix::Diagonal(n) - 0.8 * W, noise))
  data_sets <- lapply(seq_len(reps), function(i) {
    cbind(x = fields[, 2 * i - 1], y = fields[, 2 * i])
  })
  pval <- function(expr) tryCatch(expr$p.value, error = function(e) NA_real_)
  run <- function(exact, surrogate = NULL) {
    options(lumora.spectral_exact = exact)
    t(vapply(seq_len(reps), function(i) {
      d <- data_sets[[i]]
      c(cont = pval(mi_test(d, "y", "x", type = "cont", nb = nb, nsurr = nsurr, seed = i,
                            surrogate = surrogate)),
        disc = pval(mi_test(apply(d, 2, classes), "y", "x", nb = nb, nsurr = nsurr, seed = i,
                            surrogate = surrogate)))
    }, numeric(2)))
  }
  # one path after the other: the basis of the last lattice is cached
  p <- list(large = run(0), dense = run(Inf), perm = run(0, "perm"))
  cat(sprintf("\nSize at 0.05, independent SAR fields (rho 0.8) on %d units, %d data sets,",
              n, reps), sprintf("%d surrogates\n\n", nsurr))
  for (type in c("cont", "disc")) for (path in names(p)) {
    x <- p[[path]][, type]
    k <- sum(x <= 0.05, na.rm = TRUE)
    ci <- stats::binom.test(k, sum(!is.na(x)))$conf.int
    cat(sprintf("%-4s %-5s %.3f [%.3f, %.3f]  mean p %.3f\n", type, path, k / sum(!is.na(x)),
                ci[1], ci[2], mean(x, na.rm = TRUE)))
  }
  cat(sprintf("\nlarge vs dense p-values: correlation %.3f (cont), %.3f (disc)\n",
              stats::cor(p$large[, "cont"], p$dense[, "cont"]),
              stats::cor(p$large[, "disc"], p$dense[, "disc"])))
}
