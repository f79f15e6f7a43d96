# lumora showcase: who drives whom in a pair of categorical series?
#
# weather_flow.csv holds 600 daily observations of a weather class (the
# driver) and a river-flow class that follows it one day later, with 15 %
# of the days scrambled.

library(lumora)

path <- system.file("extdata", "weather_flow.csv", package = "lumora")
d <- read.csv(path, stringsAsFactors = TRUE)
cat("Data:", nrow(d), "days of", paste(names(d)[-1], collapse = " and "), "\n\n")

bits <- function(x) sprintf("%.3f", x)
tab <- data.frame(
  measure = c("H(weather)", "H(flow)", "H(weather, flow)", "H(flow | weather)",
              "I(weather; flow)", "TE weather -> flow", "TE flow -> weather"),
  bits = bits(c(
    entropy(d, "weather", base = 2),
    entropy(d, "flow", base = 2),
    joint_entropy(d, c("weather", "flow"), base = 2),
    cond_entropy(d, "flow", "weather", base = 2),
    mutual_info(d, "weather", "flow", base = 2),
    transfer_entropy(d, target = "flow", interact = "weather", base = 2),
    transfer_entropy(d, target = "weather", interact = "flow", base = 2)
  ))
)
print(tab, row.names = FALSE, right = FALSE)
cat("\nSame-day mutual information is small, but the weather's past tells much",
    "about the next day's flow, and not the other way round.\n")

# ---- Discretisation: from continuous series to classes ---------------------
# A generated pair of continuous series: rainfall, skewed and heavy-tailed,
# drives a river level one step later. discretize() turns each into classes
# that the plug-in measures take as they are.
local({
  set.seed(42)
  steps <- 400
  rain <- rgamma(steps, shape = 0.6, scale = 8)
  level <- 50 + 0.9 * c(0, head(rain, -1)) + rnorm(steps, sd = 1.5)
  cat("\n\nDiscretisation of", steps, "steps of generated rainfall and river level\n\n")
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
    c(forward = transfer_entropy(d, target = "level", interact = "rain", base = 2),
      backward = transfer_entropy(d, target = "rain", interact = "level", base = 2))
  }, numeric(2))
  print(round(te, 3))
  cat("\nEqual widths crowd skewed rainfall into the lowest class; quantile and",
      "natural breaks spread it out, and every method finds the flow from rain",
      "to river level.\n")
})
