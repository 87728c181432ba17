# A mapping with dimensions reads as base R's matrix of its values: every
# subscript form against the same subscript on array(m[], dim(m)) with the
# mapping's dimnames; the errors of a shape the file does not hold; and the
# column and row sums and means against base R's, bit for bit.

# A 4 x 3 matrix with names, its values 1 to 12.
cells <- matrix(as.double(1:12), 4, 3,
  dimnames = list(rows = c("a", "b", "c", "d"), c("x", "y", "z"))
)

local_matrix <- function(values = cells, env = parent.frame()) {
  m <- map_doubles(local_file(as.double(values), env), dim = dim(values))
  withr::defer(close(m), envir = env)
  if (!is.null(dimnames(values))) map_dimnames(m, dimnames(values))
  m
}

# Subscripts as written inside `x[...]`, read from the mapping and from the
# matrix alike; base R's error means ours is a classed one.
reads <- c(
  "x[2, 3]", "x[2, ]", "x[, 3]", "x[, ]", "x[]", "x[2, , drop = FALSE]",
  "x[, 2, drop = FALSE]", "x[1, 1, drop = FALSE]", "x[c(4, 1, 1), 2:3]",
  "x[-1, ]", "x[-(1:4), ]", "x[-5, -1]", "x[0, ]", "x[c(0, 2), c(0, 3)]",
  "x[NA, 1]", "x[c(1, NA), ]", "x[NA_real_, 2]", "x[c(TRUE, FALSE), ]",
  "x[c(TRUE, NA, FALSE, TRUE), 2]", "x[, c(FALSE, TRUE)]", "x[2.9, 1.5]",
  "x['b', 'z']", "x[c('d', 'a'), ]", "x[, 'y']", "x[integer(), ]",
  "x[NULL, 2]", "x[1:2, 2:3]", "x[4:1, 3:1]", "x[cbind(c(1, 4), c(3, 1))]",
  "x[cbind(c(1, NA, 0, 2), c(3, 1, 1, 0))]", "x[cbind(c('a', 'd'), c('z', 'x'))]",
  "x[cbind(2.5, 1.9)]", "x[c(2, 12)]", "x[-(1:10)]", "x[x[] > 6]",
  "x[matrix(c(TRUE, FALSE), 4, 3)]", "x[matrix(1:4, 2)]",
  "x[5, 1]", "x[, 4]", "x['e', ]", "x[, 'w']", "x[-1:1, ]",
  "x[c(TRUE, FALSE, TRUE, TRUE, TRUE), ]", "x[cbind(5, 1)]",
  "x[cbind(-1, 1)]", "x[cbind('a', 'w')]", "x[1, 1, 1]", "x[factor('a'), 1]"
)

test_that("subscripts of a matrix read as base R reads them", {
  m <- local_matrix()
  for (unnamed in c(FALSE, TRUE)) {
    if (unnamed) map_dimnames(m, NULL)
    base <- array(m[], dim(m), dimnames(m))
    for (expr in reads) {
      call <- str2lang(expr)
      expected <- tryCatch(eval(call, list(x = base)), error = function(e) e)
      if (inherits(expected, "error") || grepl("factor", expr)) {
        expect_error(eval(call, list(x = m)), class = "vortani_error",
          label = expr
        )
      } else {
        expect_identical(eval(call, list(x = m)), expected, label = expr)
      }
    }
  }
})

test_that("an array of three dimensions reads as base R's", {
  values <- array(as.double(1:24), c(2, 3, 4))
  m <- local_matrix(values)
  for (expr in c("x[2, , 3]", "x[, -1, c(4, 1)]", "x[1, 2, 3, drop = FALSE]",
    "x[cbind(2, 3, 4)]", "x[, , ]")) {
    call <- str2lang(expr)
    expect_identical(eval(call, list(x = m)), eval(call, list(x = values)),
      label = expr
    )
  }
  expect_identical(colSums(m, dims = 2), colSums(values, dims = 2))
  expect_identical(rowMeans(m, dims = 2), rowMeans(values, dims = 2))
})

test_that("a shape answers as a matrix's, over the same bytes", {
  m <- local_matrix()
  expect_identical(dim(m), c(4L, 3L))
  expect_identical(c(nrow(m), ncol(m), NROW(m), NCOL(m)), c(4L, 3L, 4L, 3L))
  expect_identical(dimnames(m), dimnames(cells))
  expect_identical(rownames(m), rownames(cells))
  expect_identical(length(m), length(cells))
  expect_identical(m[], cells)
  expect_identical(as.matrix(m), cells)
  expect_identical(t(m), t(cells))
  expect_identical(apply(m, 2, max), apply(cells, 2, max))
  expect_identical(as.double(m), as.double(cells))
  v <- map_doubles(m$path)
  withr::defer(close(v))
  expect_null(dim(v))
  expect_identical(v[], as.double(cells))
  expect_output(print(m), "4 x 3 = 12 doubles")
  expect_output(str(m), "vortani_map [1:4, 1:3] 1 2 3", fixed = TRUE)
  expect_identical(m %*% 1:3, cells %*% 1:3)
  expect_identical(1:4 %*% m, 1:4 %*% cells)
  expect_identical(m %*% t(m), cells %*% t(cells))
  if (getRversion() >= "4.4.0") {
    expect_identical(crossprod(m), crossprod(cells))
  }
  # Everything but a mapping goes to base R's %*% as it is.
  classed <- function(expr) tryCatch(expr, error = function(e) class(e))
  expect_identical(classed(cells %*% 1:2), classed(base::`%*%`(cells, 1:2)))
  expect_error(m %*% 1:2, "non-conformable")
  # rownames<- and colnames<- name the mapping itself, not a copy of it.
  named <- cells
  rownames(named) <- c("p", "q", "r", "s")
  colnames(named) <- NULL
  rownames(m) <- c("p", "q", "r", "s")
  colnames(m) <- NULL
  expect_s3_class(m, "vortani_map")
  expect_identical(dimnames(m), dimnames(named))
})

test_that("a shape the file does not hold is refused, naming both numbers", {
  path <- local_file(as.double(1:12))
  expect_error(map_doubles(path, dim = c(5, 3)), "holds 12 doubles, not the 15",
    class = "vortani_file_error"
  )
  expect_error(map_doubles(path, length = 12, dim = c(2, 3)), "not the 6",
    class = "vortani_length_error"
  )
  for (dim in list(12, c(3, NA), c(4, 3.5), c(0, 12), "12", c(-4, -3))) {
    expect_error(map_doubles(path, dim = dim), class = "vortani_argument_error",
      label = deparse1(dim)
    )
  }
  m <- map_doubles(local_file(), dim = c(2, 3, 2))
  withr::defer(close(m))
  expect_identical(m[], array(0, c(2, 3, 2)))
  expect_error(map_dimnames(m, list(c("a", "b"))), class = "vortani_argument_error")
  expect_error(map_dimnames(m, list(NULL, 1:2, NULL)), "2 names for an extent of 3")
})

test_that("column and row sums and means are base R's, bit for bit", {
  set.seed(40)
  values <- matrix(rnorm(7 * 50000, sd = 1e6), 7 * 5000, 10)
  odd <- c(NA, NaN, Inf, -Inf, -0, 0, 1e308, 1e308, 1e-300)
  values[sample(length(values), 300)] <- sample(odd, 300, replace = TRUE)
  # A column of nothing but NA and NaN, one of NaN then NA, one of -0 alone.
  values[, 2] <- rep(c(NaN, NA), length.out = nrow(values))
  values[, 3] <- -0
  values[1:2, 4] <- c(NaN, NA)
  values[-(1:2), 4] <- 1
  m <- local_matrix(values)
  dimnames(values) <- list(NULL, letters[1:10])
  map_dimnames(m, dimnames(values))
  for (f in c("colSums", "colMeans", "rowSums", "rowMeans")) {
    for (na.rm in c(FALSE, TRUE)) {
      expected <- getFunction(f, where = baseenv())(values, na.rm = na.rm)
      got <- getFunction(f)(m, na.rm = na.rm)
      # valgrind computes long double in 64 bits.
      if (under_valgrind()) {
        expect_equal(got, expected, label = f)
      } else {
        expect_identical(got, expected, label = paste(f, na.rm))
      }
    }
  }
  # Everything but a mapping goes to base R's function as it is.
  expect_identical(colSums(values[, 5:6]), base::colSums(values[, 5:6]))
  expect_error(colSums(1:3), "at least two dimensions")
  classed <- function(expr) tryCatch(expr, error = function(e) class(e))
  expect_identical(classed(rowMeans(1:3)), classed(base::rowMeans(1:3)))
  expect_error(colSums(m, dims = 2), class = "vortani_argument_error")
  expect_error(rowSums(m, na.rm = NA), class = "vortani_argument_error")
})

test_that("column and row sums hold a block in memory, not the matrix", {
  m <- map_doubles(local_file(), dim = c(2^12, 2^8), sparse = TRUE)
  withr::defer(close(m))
  for (expr in c("colSums(m)", "rowSums(m)", "rowMeans(m, na.rm = TRUE)")) {
    peak <- heap_peak(eval(str2lang(expr)))
    expect_lt(peak, 2^12 * 32 + 2^16, label = expr)
  }
})

test_that("a matrix computes as base R's matrix of its values", {
  m <- local_matrix()
  for (expr in c("x > 6", "6 <= x", "!x", "x * 2", "-x", "x == x", "sqrt(x)",
    "round(x, 1)", "is.na(x)", "x + 1:12", "x[[2, 3]]", "x[['b', 'y']]",
    "summary(x)", "head(x, 2)", "x + x", "x / rev(x[])", "is.finite(x)",
    "cumsum(x)", "cummax(x)", "x[x > 6]", "x %% x")) {
    call <- str2lang(expr)
    expect_identical(eval(call, list(x = m)), eval(call, list(x = cells)),
      label = expr
    )
  }
  expect_error(m[[1, ]], class = "vortani_bounds_error")
  expect_error(m[[5, 1]], class = "vortani_bounds_error")
})

# A 1024 x 8 mapping of 1:8192 whose file another process then cut to
# `bytes`, closed when the calling test ends.
cut_matrix <- function(bytes, env = parent.frame()) {
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  path <- local_file(as.double(1:8192), env = env)
  m <- map_doubles(path, dim = c(1024, 8))
  withr::defer(close(m), envir = env)
  system2(truncate, c("-s", bytes, shQuote(path)))
  m
}

# The error of each read in `reads` (quoted calls on `m`), which must be a
# bus error.
bus_errors <- function(reads, m) {
  lapply(reads, function(read) {
    e <- tryCatch(eval(read, list(m = m)), error = identity)
    expect_s3_class(e, "vortani_bus_error")
    e
  })
}

test_that("a read of a truncated matrix names the first position lost", {
  # Two columns and their bytes remain; a page holds 512 doubles or more.
  m <- cut_matrix("16384")
  expect_identical(m[, 2], as.double(1025:2048))
  reads <- list(quote(m[, 4]), quote(m[1, ]), quote(m[, 3:4]))
  errors <- bus_errors(reads, m)
  for (k in seq_along(reads)) {
    expect_gt(errors[[k]]$position, 2048)
    expect_lte(errors[[k]]$position, if (k == 1) 3073 else 2049)
  }
})

test_that("a read of a matrix cut inside a page names the first cell past it", {
  # 2500 doubles remain; the rest of their last page reads zeros.
  m <- cut_matrix("20000")
  expect_identical(m[1:10, 2], as.double(1025:1034))
  reads <- list(quote(m[, 3]), quote(m[1000, ]), quote(m[2500:2501]))
  for (e in bus_errors(reads, m)) {
    expect_match(conditionMessage(e), "cut to 2500 doubles")
  }
  expect_identical(
    tryCatch(m[, 3], error = function(e) e$position),
    2501
  )
  expect_error(colSums(m), class = "vortani_bus_error")
})
