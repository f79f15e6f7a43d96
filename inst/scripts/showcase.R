# lumora showcase: who drives whom, and how?
#
# 1. Two coupled logistic maps (logistic_maps.csv, 1000 steps): x evolves on
#    its own, x[t+1] = 3.8 x[t] (1 - x[t]), and drives y,
#    y[t+1] = y[t] (3.5 - 3.5 y[t] - 0.35 x[t]). Transfer entropy finds the
#    direction; SURD splits what the past of x and y tells about the future
#    of each into redundant, unique and synergistic parts.
# 2. A field on a 24 x 30 grid (grid_field.csv): z in every cell is the mean
#    of the driver w over the eight surrounding cells plus noise; v is an
#    unrelated smooth field. SURD with grid lags finds w's ring as the source.
# 3. Categorical series (weather_flow.csv): SURD of the next day's river flow
#    from yesterday's weather and flow.
# 4. Discretisation of generated rainfall and river levels by four methods.
# 5. Imbalance gain and imbalance-gain causality of the logistic maps, with
#    the gain curves written to a PNG file next to the SURD chart.
# 6. KOCMI: does a variable carry information beyond the conditioning ones?
#    Tested on the grid field and on the logistic maps.

library(lumora)

extdata <- function(file) system.file("extdata", file, package = "lumora")
rule <- function(title) cat("\n", title, "\n", strrep("-", nchar(title)), "\n", sep = "")

rule("1. Coupled logistic maps: x drives y")
maps <- read.csv(extdata("logistic_maps.csv"))
cat("Data:", nrow(maps), "steps of x and y\n\n")

classes <- data.frame(x = discretize(maps$x, 4, "equal"), y = discretize(maps$y, 4, "equal"))
te <- data.frame(
  direction = c("x -> y", "y -> x"),
  classes = sprintf("%.3f", c(
    transfer_entropy(classes, target = "y", agents = "x", base = 2),
    transfer_entropy(classes, target = "x", agents = "y", base = 2)
  )),
  nearest_neighbours = sprintf("%.3f", c(
    transfer_entropy(maps, target = "y", agents = "x", type = "cont", base = 2),
    transfer_entropy(maps, target = "x", agents = "y", type = "cont", base = 2)
  ))
)
cat("Transfer entropy in bits, one step of history: plug-in on 4 equal-width classes\n",
    "and the nearest-neighbour estimate (k = 3) on the values:\n", sep = "")
print(te, row.names = FALSE, right = FALSE)

cat("\nSURD of y's next value from the previous values of x and y:\n\n")
maps_surd <- surd(maps, target = "y", agents = c("x", "y"), lag = 1, n = 3, method = "equal",
                  base = 2)
print(maps_surd)
cat("\nx acts on y through the product x * y, so its influence shows up as synergy",
    "with y's own past,\nnext to the information that y's past holds alone or shares",
    "with x's.\n")

cat("\nThe other way round, SURD of x's next value:\n\n")
print(surd(maps, target = "x", agents = c("x", "y"), lag = 1, n = 3, method = "equal",
           base = 2))
cat("\nx's future comes from x's own past; y adds next to nothing.\n")

rule("2. A field on a grid: which neighbourhood drives z?")
field <- read.csv(extdata("grid_field.csv"))
grid_rows <- max(field$row)
cat("Data:", grid_rows, "x", max(field$col), "cells of w, v and z\n\n")
field_surd <- surd(field, target = "z", agents = c("w", "v"), lag = 1, nrow = grid_rows, n = 3,
                   method = "quantile", base = 2)
print(field_surd)
cat("\nThe ring of w around each cell carries z's information; v adds next to",
    "nothing.\n")

rule("3. Categorical series: weather and river flow")
flow <- read.csv(extdata("weather_flow.csv"), stringsAsFactors = TRUE)
flow_surd <- surd(flow, target = "flow", agents = c("weather", "flow"), type = "disc", lag = 1,
                  base = 2)
print(flow_surd)

rule("4. Discretisation: from continuous series to classes")
# A generated pair of continuous series: rainfall, skewed and heavy-tailed,
# drives a river level one step later. discretize() turns each into classes
# that the plug-in measures take as they are.
local({
  set.seed(42)
  steps <- 400
  rain <- rgamma(steps, shape = 0.6, scale = 8)
  level <- 50 + 0.9 * c(0, head(rain, -1)) + rnorm(steps, sd = 1.5)
  cat("Data:", steps, "steps of generated rainfall and river level\n\n")
  methods <- c("equal", "quantile", "natural", "headtail")
  sizes <- t(vapply(methods, function(m) {
    counts <- tabulate(discretize(rain, 4, m), nbins = 5)
    sprintf("%3d", counts)
  }, character(5)))
  colnames(sizes) <- paste("class", 1:5)
  cat("Rainfall values per class (4 classes asked; head/tail breaks decide their own):\n")
  print(noquote(sizes))
  cat("\nTransfer entropy rain -> level, in bits, by method:\n")
  te <- vapply(methods, function(m) {
    d <- data.frame(rain = discretize(rain, 4, m), level = discretize(level, 4, m))
    c(forward = transfer_entropy(d, target = "level", agents = "rain", base = 2),
      backward = transfer_entropy(d, target = "rain", agents = "level", base = 2))
  }, numeric(2))
  print(round(te, 3))
  cat("\nEqual widths crowd skewed rainfall into the lowest class; quantile and",
      "natural breaks spread it out, and every method finds the flow from rain",
      "to river level.\n")
})

# The chart goes where LUMORA_DEMO_DIR points (make demo sets build/), else
# to the session's temporary directory.
out_dir <- Sys.getenv("LUMORA_DEMO_DIR", tempdir())
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
png_path <- normalizePath(file.path(out_dir, "lumora_surd_logistic_maps.png"), mustWork = FALSE)
grDevices::png(png_path, width = 1000, height = 560, res = 130)
plot(maps_surd, main = "SURD of y's next value (coupled logistic maps)")
invisible(grDevices::dev.off())
cat("\nSURD bar chart of the logistic maps written to", png_path, "\n")

rule("5. Imbalance gain: which map's present helps to predict the other's future?")
# The information imbalance from (y, alpha * x) to y one step later drops
# sharply once x is mixed in, because y's next value depends on x; the
# other way round, y adds nothing to x's own present.
gain_y <- imbalance_gain(maps, target = "y", agents = "x")
gain_x <- imbalance_gain(maps, target = "x", agents = "y")
print(gain_y)
cat("\n")
print(gain_x)
cat("\nImbalance-gain causality on delay embeddings (E = 2, tau = 1):\n")
print(data.frame(
  direction = c("x -> y", "y -> x"),
  score = sprintf("%.3f", c(ig_causality(maps, target = "y", agents = "x", E = 2, tau = 1),
                            ig_causality(maps, target = "x", agents = "y", E = 2, tau = 1)))
), row.names = FALSE, right = FALSE)
gain_png <- normalizePath(file.path(out_dir, "lumora_imbalance_gain_logistic_maps.png"),
                          mustWork = FALSE)
grDevices::png(gain_png, width = 1200, height = 520, res = 130)
local({
  old <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(old))
  plot(gain_y, main = "x -> y: does x help to predict y?")
  plot(gain_x, main = "y -> x: does y help to predict x?")
})
invisible(grDevices::dev.off())
cat("\nImbalance-gain curves of the logistic maps written to", gain_png, "\n")

rule("6. KOCMI: information beyond the conditioning variables")
# Each test compares I(target; agent | conds) with the same quantity for 20
# knockoff copies of the agent, drawn by local permutation: every row takes
# the agent value of one of its 5 nearest rows in the conditioning space,
# so the copies keep the agent's dependence on the conditions, linear or
# not, and lose any further link to the target.
local({
  ring <- lag_grid(field[c("w", "v")], nrow = grid_rows, lag = 1)
  cells <- data.frame(z = field$z, w_ring = ring[, "w"], v_ring = ring[, "v"])
  n <- nrow(maps)
  steps <- data.frame(y_next = maps$y[-1], x_next = maps$x[-1], x_prev = maps$x[-n],
                      y_prev = maps$y[-n])
  tests <- list(
    "grid: w ring -> z, given v ring" = kocmi(cells, "z", "w_ring", "v_ring"),
    "grid: v ring -> z, given w ring" = kocmi(cells, "z", "v_ring", "w_ring"),
    "maps: x past -> y next, given y past" = kocmi(steps, "y_next", "x_prev", "y_prev"),
    "maps: y past -> x next, given x past" = kocmi(steps, "x_next", "y_prev", "x_prev")
  )
  tab <- data.frame(
    test = names(tests),
    t = sprintf("%.2f", vapply(tests, function(r) r$statistic, numeric(1))),
    p = format.pval(vapply(tests, function(r) r$p.value, numeric(1)), digits = 2),
    `mean CMI difference` = sprintf("%.3f", vapply(tests, function(r) r$estimate, numeric(1))),
    check.names = FALSE)
  print(tab, row.names = FALSE, right = FALSE)
  cat("\nw's ring drives z and x drives y beyond what the other variable carries;",
      "v adds nothing,\nand neither does y's past to x's next step.",
      "The test treats rows as independent draws\ngiven the conditioning variables:",
      "the one-step pasts in `conds` make them close to that here.\n")
})
