# Benchmark of the mixed-data estimator (type = "mixed"), in one run:
#   - reduction on numbers: type = "mixed" against type = "cont" (alg = 0)
#     on continuous data without ties, whether the values are identical;
#   - reduction on classes: type = "mixed" against the plug-in value
#     (type = "disc") on classes alone, the difference at N = 10^3, 10^4,
#     10^5 (mean over data sets) and N times it;
#   - time against the continuous estimator at N = 10^4 and 10^5: on
#     numbers alone (the same work plus the strata), and with a class
#     column (mixed) against the same data with the class codes taken as
#     numbers (cont).
# Times are medians of interleaved rounds (bench/lib/timing.R), elapsed
# seconds, one thread; each call goes through the R function, checks
# included.
#
# Run from the package root after `make install`: Rscript bench/mixed.R
suppressPackageStartupMessages(library(lumora))
options(lumora.threads = 1L, lumora.progress = FALSE)
source(file.path("bench", "lib", "timing.R"))
set.seed(1)

numbers <- function(n) {
  z1 <- rnorm(n)
  z2 <- rnorm(n)
  x <- z1 + z2 + rnorm(n)
  data.frame(x = x, y = 0.6 * x + z1 + rnorm(n), z1 = z1, z2 = z2)
}

cat("Reduction on numbers without ties: identical to type = \"cont\"\n")
for (n in c(1e3, 1e4, 1e5)) {
  d <- numbers(n)
  same <- c(
    mi = identical(mutual_info(d, "x", "y", type = "mixed"),
                   mutual_info(d, "x", "y", type = "cont")),
    mi_2d = identical(mutual_info(d, c("x", "z1"), "y", type = "mixed"),
                      mutual_info(d, c("x", "z1"), "y", type = "cont")),
    cmi = identical(cond_mutual_info(d, "x", "y", c("z1", "z2"), type = "mixed"),
                    cond_mutual_info(d, "x", "y", c("z1", "z2"), type = "cont")),
    te = identical(transfer_entropy(d, "y", "x", lag = 2, type = "mixed"),
                   transfer_entropy(d, "y", "x", lag = 2, type = "cont")))
  cat(sprintf("N = %6.0f  %s\n", n, paste(names(same), same, collapse = "  ")))
}

# x on 3 classes, y = x shifted by noise on 3 classes, z on 2 classes that
# shift y half of the time: MI(x; y) about 0.2 nats, CMI(x; y | z) likewise.
classes <- function(n) {
  x <- sample(1:3, n, TRUE)
  z <- sample(1:2, n, TRUE)
  y <- (x + sample(0:2, n, TRUE, prob = c(0.6, 0.3, 0.1)) + (z == 2) * rbinom(n, 1, 0.5)) %% 3
  data.frame(x = factor(x), y = factor(y), z = factor(z))
}
cat("\nReduction on classes: mixed - plug-in (mean over data sets)\n")
red <- NULL
for (n in c(1e3, 1e4, 1e5)) {
  sets <- if (n < 1e5) 20 else 5
  diffs <- replicate(sets, {
    d <- classes(n)
    c(mi = mutual_info(d, "x", "y", type = "mixed") - mutual_info(d, "x", "y"),
      mi_plugin = mutual_info(d, "x", "y"),
      cmi = cond_mutual_info(d, "x", "y", "z", type = "mixed") -
        cond_mutual_info(d, "x", "y", "z"),
      cmi_plugin = cond_mutual_info(d, "x", "y", "z"))
  })
  m <- rowMeans(diffs)
  red <- rbind(red, data.frame(N = n, sets = sets, mi_plugin = m[["mi_plugin"]],
                               mi_diff = m[["mi"]], mi_N_diff = n * m[["mi"]],
                               cmi_plugin = m[["cmi_plugin"]], cmi_diff = m[["cmi"]],
                               cmi_N_diff = n * m[["cmi"]]))
}
print(format(red, digits = 4), row.names = FALSE)

cat("\nTime (elapsed s, median of interleaved rounds, one thread)\n")
res <- NULL
for (n in c(1e4, 1e5)) {
  d <- numbers(n)
  d$g <- factor(sample(c("a", "b", "c"), n, TRUE))
  d$y <- d$y + as.numeric(d$g)
  d$gc <- as.numeric(d$g)
  rounds <- if (n < 1e5) 5 else 3
  tasks <- list(
    "MI 1-D x 1-D numbers" = list(
      cont = function() mutual_info(d, "x", "y", type = "cont"),
      mixed = function() mutual_info(d, "x", "y", type = "mixed")),
    "CMI 1-D, 1-D | 2-D numbers" = list(
      cont = function() cond_mutual_info(d, "x", "y", c("z1", "z2"), type = "cont"),
      mixed = function() cond_mutual_info(d, "x", "y", c("z1", "z2"), type = "mixed")),
    "MI class x number" = list(
      cont = function() suppressWarnings(mutual_info(d, "gc", "y", type = "cont")),
      mixed = function() mutual_info(d, "g", "y", type = "mixed")),
    "CMI number, number | class + number" = list(
      cont = function() suppressWarnings(cond_mutual_info(d, "x", "y", c("gc", "z1"),
                                                          type = "cont")),
      mixed = function() cond_mutual_info(d, "x", "y", c("g", "z1"), type = "mixed")))
  for (task in names(tasks)) {
    t <- interleaved(tasks[[task]], rounds)
    res <- rbind(res, data.frame(task = task, N = n, cont = t[["cont"]], mixed = t[["mixed"]],
                                 ratio = t[["mixed"]] / t[["cont"]]))
  }
}
print(format(res, digits = 3), row.names = FALSE)
