# Ctrl-C during long calls: for every parallel function, a child R session
# (interactive, as a user's) starts a call that runs for many seconds, the
# parent sends SIGINT `delay` seconds in (1.5; under R's own argument
# checks a signal waits for R, not for the package), and the child reports how long the
# call took to return after the signal, whether R's memory use went back
# down, and whether the same small call gives the same result before and
# after. Threads 1 and 2. About 2 minutes on a quiet machine, several on a
# loaded one; not part of `make test`.
#
# Run from the package root after `make install`: Rscript bench/interrupt.R
# [case ...] (the names of `cases` below; all by default). Needs a
# Unix-like system for the signal.

lib <- normalizePath(".lib", mustWork = FALSE)
if (!dir.exists(file.path(lib, "lumora"))) lib <- .libPaths()[1]
r_bin <- file.path(R.home("bin"), "R")
delay <- 1.5

# Each case: a small call (checked before and after) and a long one, both
# functions of the data `d` and the thread count `th`.
cases <- list(
  surd_cont = c("surd(d[1:2000, ], 1, 2:4, n = 4, threads = th)",
                "surd(big, 1, 2:9, n = 6, threads = th)"),
  surd_disc = c("surd(dd[1:2000, ], 1, 2:4, type = 'disc', threads = th)",
                "surd(bigd, 1, 2:9, type = 'disc', threads = th)"),
  te_test = c("te_test(d[1:300, ], 1, 2, type = 'cont', nsurr = 9, seed = 1, threads = th)",
              "te_test(d, 1, 2, type = 'cont', nsurr = 2000, seed = 1, threads = th)"),
  cmi_test = c("cmi_test(d[1:300, ], 1, 2, 3, type = 'cont', nsurr = 9, seed = 1, threads = th)",
               "cmi_test(d, 1, 2, 3, type = 'cont', nsurr = 2000, seed = 1, threads = th)"),
  causality_matrix = c("causality_matrix(d[1:200, 1:3], 'te', type = 'cont', nsurr = 5, seed = 1, threads = th)",
                       "causality_matrix(d[, 1:4], 'te', type = 'cont', nsurr = 500, seed = 1, threads = th)"),
  kocmi = c("kocmi(d[1:200, ], 1, 2, 3, n_knockoffs = 4, nboots = 50, threads = th)",
            "kocmi(d, 1, 2, 3, n_knockoffs = 400, nboots = 100, threads = th)"),
  imbalance_gain = c("imbalance_gain(d[1:300, ], 1, 2, threads = th)",
                     "imbalance_gain(d, 1, 2, alphas = 2^seq(-4, 4, length.out = 60), threads = th)"),
  ig_causality = c("ig_causality(d[1:300, ], 1, 2, threads = th)",
                   "ig_causality(d, 1, 2, E = 4, alphas = 2^seq(-4, 4, length.out = 60), threads = th)"),
  ksg_mi = c("mutual_info(d[1:2000, ], 1, 2:3, type = 'cont', threads = th)",
             "mutual_info(huge, 1, 2:4, type = 'cont', k = 20, threads = th)")
)

child <- function(small, long, th, dir) {
  sprintf('
.libPaths(c("%s", .libPaths()))
suppressMessages(library(lumora))
options(lumora.progress = FALSE)
th <- %d
set.seed(1)
n <- 20000
z <- rnorm(n); x <- z + rnorm(n); y <- c(0, head(x, -1)) + z + rnorm(n)
d <- data.frame(y = y, x = x, z = z, w = rnorm(n))
dd <- data.frame(lapply(d, function(v) as.integer(cut(v, 5))))
big <- matrix(rnorm(2e6 * 9), ncol = 9)
bigd <- matrix(sample.int(7, 2e6 * 9, TRUE), ncol = 9)
huge <- matrix(rnorm(6e5 * 4), ncol = 4)
rss <- function() as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",
  grep("^VmRSS", readLines("/proc/self/status"), value = TRUE))) / 1024
before <- %s
rss0 <- rss()
writeLines(as.character(Sys.getpid()), "%s/started.tmp")
file.rename("%s/started.tmp", "%s/started")
outcome <- tryCatch({ %s; "finished" }, interrupt = function(e) "interrupt",
                    error = function(e) conditionMessage(e))
returned <- Sys.time()
invisible(gc())
after <- %s
saveRDS(list(outcome = outcome, returned = returned, rss0 = rss0, rss1 = rss(),
             same = identical(before, after)), "%s/result.rds")
', lib, th, small, dir, dir, dir, long, small, dir)
}

run_case <- function(name, th) {
  dir <- tempfile("intr")
  dir.create(dir)
  script <- file.path(dir, "child.R")
  writeLines(child(cases[[name]][1], cases[[name]][2], th, dir), script)
  system2(r_bin, c("--no-echo", "--no-save", "--interactive"), stdin = script,
          stdout = file.path(dir, "out.txt"), stderr = file.path(dir, "out.txt"), wait = FALSE)
  started <- file.path(dir, "started")
  t0 <- Sys.time()
  while (!file.exists(started) && difftime(Sys.time(), t0, units = "secs") < 300) Sys.sleep(0.05)
  if (!file.exists(started)) return(data.frame(case = name, threads = th, outcome = "no start"))
  pid <- as.integer(readLines(started))
  Sys.sleep(delay)
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  res_file <- file.path(dir, "result.rds")
  while (!file.exists(res_file) && difftime(Sys.time(), sent, units = "secs") < 600) Sys.sleep(0.05)
  Sys.sleep(0.2)
  if (!file.exists(res_file)) {
    tools::pskill(pid, tools::SIGKILL)
    return(data.frame(case = name, threads = th, outcome = "no return within 600 s"))
  }
  r <- readRDS(res_file)
  data.frame(case = name, threads = th, outcome = r$outcome,
             return_s = round(as.numeric(difftime(r$returned, sent, units = "secs")), 2),
             rss_mb_before = round(r$rss0), rss_mb_after = round(r$rss1), same_result = r$same)
}

only <- commandArgs(TRUE)
if (length(only)) cases <- cases[intersect(names(cases), only)]
rows <- list()
for (name in names(cases)) for (th in 1:2) {
  rows[[length(rows) + 1L]] <- run_case(name, th)
  print(rows[[length(rows)]], row.names = FALSE)
}
out <- do.call(rbind, lapply(rows, function(r) {
  for (col in c("return_s", "rss_mb_before", "rss_mb_after", "same_result"))
    if (is.null(r[[col]])) r[[col]] <- NA
  r
}))
cat("\nTime from SIGINT to the return of the call (seconds):\n")
print(out, row.names = FALSE)
