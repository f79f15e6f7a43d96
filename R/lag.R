# Lagged copies of data on time series, regular grids and lattices.

# Shapes a lagged matrix like the input of geom_input().
geom_output <- function(out, input) {
  if (input$vector) {
    return(as.vector(out))
  }
  if (!is.null(input$rownames) || !is.null(input$colnames)) {
    dimnames(out) <- list(input$rownames, input$colnames)
  }
  out
}

#' Lagged copies of data
#'
#' `lag_series()` shifts each column of a time series `lag` steps down: row
#' t holds the values of row t - `lag`, and the first `lag` rows are `NaN`.
#'
#' `lag_grid()` treats the rows of `data` as the cells of a regular grid of
#' `nrow` rows, held row by row (cell (r, c) is row (r - 1) * ncol + c), and
#' gives each cell the mean of the non-missing values on the square ring of
#' cells exactly `lag` steps away in any direction (the queen ring: the 8
#' surrounding cells at lag 1, 16 at lag 2), as far as it lies in the grid.
#'
#' `lag_lattice()` treats the rows of `data` as spatial units and gives each
#' unit the mean of the non-missing values of the units exactly `lag` steps
#' away along the neighbour lists (the shortest path in the graph of `nb`).
#'
#' Lag 0 returns the data. A cell that receives no value is `NaN`.
#'
#' @param data A numeric matrix or data frame, rows are the time steps, grid
#'   cells or spatial units and columns the variables; or a numeric vector
#'   (one variable). An sf data frame counts without its geometry column.
#' @param lag Lag order: time steps, grid rings or graph steps.
#' @return Data of the shape of `data` (a vector for a vector) holding the
#'   lagged values.
#' @references
#' Anselin, L. (1988). *Spatial Econometrics: Methods and Models*. Kluwer.
#' \doi{10.1007/978-94-015-7799-1}
#'
#' Schreiber, T. (2000). Measuring information transfer. *Physical Review
#' Letters*, 85(2), 461-464. \doi{10.1103/PhysRevLett.85.461}
#' @examples
#' lag_series(1:5, lag = 2)                 # NaN NaN 1 2 3
#' g <- matrix(1:9, 3, byrow = TRUE)        # a 3 x 3 grid
#' lag_grid(as.vector(t(g)), nrow = 3)      # centre: mean of the 8 others
#' lag_grid(g, nrow = 3)                    # the same as a 3 x 3 matrix
#' nb <- list(2L, c(1L, 3L), c(2L, 4L), 3L) # a path 1 - 2 - 3 - 4
#' lag_lattice(c(10, 20, 30, 40), nb, lag = 2)
#' @name lags
NULL

#' @rdname lags
#' @export
lag_series <- function(data, lag = 1L) {
  lag <- check_count(lag, "lag")
  input <- geom_input(data)
  geom_output(RcppGenTSLag(input$mat, lag), input)
}

#' @rdname lags
#' @param nrow Number of grid rows; it must divide the number of rows of
#'   `data`. A matrix with `nrow` rows and several columns is taken as the
#'   grid itself (one variable, cell (r, c) at `data[r, c]`), and the result
#'   is a matrix of the same shape; several variables on a grid go in as
#'   columns of cells, `cbind(a = as.vector(t(A)), b = as.vector(t(B)))`.
#'   Taken from the raster when `data` is a terra `SpatRaster` (layers are
#'   the variables, cells in row-major order); the result is then a
#'   `SpatRaster` of the same geometry.
#' @export
lag_grid <- function(data, nrow, lag = 1L) {
  nrow <- check_count(grid_rows(data, if (!missing(nrow)) nrow), "nrow", min = 1)
  lag <- check_count(lag, "lag")
  if (is.matrix(data) && base::nrow(data) == nrow && ncol(data) > 1L) {
    # The grid itself, as one variable: lag its cells and keep its shape.
    cells <- RcppGenGridLag(matrix(as.double(t(data)), ncol = 1L), nrow, lag)
    out <- matrix(cells, nrow, ncol(data), byrow = TRUE, dimnames = dimnames(data))
    return(out)
  }
  input <- geom_input(data)
  out <- RcppGenGridLag(input$mat, nrow, lag)
  if (inherits(data, "SpatRaster")) {
    return(terra::setValues(data, out))
  }
  geom_output(out, input)
}

#' @rdname lags
#' @param nb The neighbours of each spatial unit: an `nb` object of the spdep
#'   package, a spatial weights `listw` object (its neighbours are used, the
#'   weights are not) or a plain list with one vector of 1-based unit numbers
#'   per unit (a lone 0 or an empty vector for a unit without neighbours), one
#'   element per row of `data`. A number outside 1 to the number of units is
#'   an error. A unit without neighbours at a lag has no lagged value (`NaN`).
#' @export
lag_lattice <- function(data, nb, lag = 1L) {
  lag <- check_count(lag, "lag")
  input <- geom_input(data)
  nb <- check_nb(nb, nrow(input$mat))
  geom_output(RcppGenLatticeLag(input$mat, nb, lag), input)
}
