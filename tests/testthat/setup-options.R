# Progress bars stay off in tests, also when they are run interactively.
options(lumora.progress = FALSE)
