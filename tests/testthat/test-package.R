test_that("citation() reads the package's CITATION without a warning", {
  expect_no_warning(cit <- utils::citation("lumora"))
  expect_match(format(cit, style = "text"), "R package version", fixed = TRUE)
})
