# Peak memory of this R process from /proc (Linux), shared by the benchmark
# scripts that record memory: a field of /proc/self/status in kB, and a
# reset of the peak resident size (FALSE where the kernel does not allow
# it; the peak since start is then the baseline).
vm_kb <- function(field) {
  st <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep(paste0("^", field, ":"), st, value = TRUE)))
}

reset_peak <- function() {
  isTRUE(tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE))
}
