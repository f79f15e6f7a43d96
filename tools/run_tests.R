# Runs the testthat suite against the installed package and prints the
# counts as "<passed> <failed>" on the last line, for the Makefile to add up.
args <- commandArgs(trailingOnly = TRUE)
res <- testthat::test_dir(args[[1]], package = "lumora", load_package = "installed",
                          reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("\nR %d %d\n", passed, failed))
