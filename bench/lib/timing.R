# Interleaved timing shared by the benchmark scripts: every round runs the
# programs once each in random order, and a program's time is the median
# over the rounds. A timing repeats a call often enough to last about
# `least` seconds, so that short calls are not lost in the timer's
# resolution; the time per call is reported.
repetitions <- function(f, least) {
  once <- system.time(f())[["elapsed"]]
  max(1L, as.integer(ceiling(least / max(once, 1e-4))))
}
interleaved <- function(fns, rounds, least = 0.05) {
  reps <- vapply(fns, repetitions, integer(1), least = least)
  t <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (r in seq_len(rounds)) {
    for (k in sample(seq_along(fns))) {
      f <- fns[[k]]
      t[r, k] <- system.time(for (i in seq_len(reps[[k]])) f())[["elapsed"]] / reps[[k]]
    }
  }
  apply(t, 2, stats::median)
}

# The start of a child script that times one build: `lib` (the build's
# library) and `out` (the file to save to) from its arguments, lumora
# loaded from `lib`, progress bars off.
child_preamble <- '
lib <- commandArgs(TRUE)[1]; out <- commandArgs(TRUE)[2]
suppressMessages(library(lumora, lib.loc = lib))
options(lumora.progress = FALSE)
'

# Two builds side by side: `child` (R code, run after child_preamble) runs
# in a fresh Rscript per build and round, with the library path and an
# output file as its arguments, the builds alternating which goes first;
# returns each build's list of what the child saved, one per round.
alternate_builds <- function(child, libs, rounds) {
  child_file <- tempfile(fileext = ".R")
  writeLines(c(child_preamble, child), child_file)
  r_script <- file.path(R.home("bin"), "Rscript")
  runs <- list(old = list(), new = list())
  for (r in seq_len(rounds)) {
    for (which in if (r %% 2 == 1) c("old", "new") else c("new", "old")) {
      out <- tempfile(fileext = ".rds")
      system2(r_script, c(child_file, libs[[which]], out))
      runs[[which]][[r]] <- readRDS(out)
    }
    cat("round", r, "done\n")
  }
  runs
}
