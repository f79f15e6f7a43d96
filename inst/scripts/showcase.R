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
