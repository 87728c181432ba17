# Each case starts from a mapping of c(10, 20, 7, 40).
cases <- list(
  "one element" = list(
    positions = 3, values = 2.5,
    trace = "i 0 p 3.000000 p2 2 v 2.500000 o 7.000000",
    after = c(10, 20, 2.5, 40)
  ),
  "first and last element" = list(
    positions = c(1, 4), values = c(-1, 1e10),
    trace = c(
      "i 0 p 1.000000 p2 0 v -1.000000 o 10.000000",
      "i 1 p 4.000000 p2 3 v 10000000000.000000 o 40.000000"
    ),
    after = c(-1, 20, 7, 1e10)
  ),
  "a repeated position: the last value wins" = list(
    positions = c(2, 2), values = c(5, 6),
    trace = c(
      "i 0 p 2.000000 p2 1 v 5.000000 o 20.000000",
      "i 1 p 2.000000 p2 1 v 6.000000 o 5.000000"
    ),
    after = c(10, 6, 7, 40)
  ),
  "fractions are truncated toward zero" = list(
    positions = c(2.9, 1.0000001, 4.999999), values = c(1 / 3, 0.0000006, -0),
    trace = c(
      "i 0 p 2.900000 p2 1 v 0.333333 o 20.000000",
      "i 1 p 1.000000 p2 0 v 0.000001 o 10.000000",
      "i 2 p 4.999999 p2 3 v -0.000000 o 40.000000"
    ),
    after = c(0.0000006, 1 / 3, 7, -0)
  ),
  "surplus values are neither printed nor written" = list(
    positions = 4, values = c(1, 99, 98),
    trace = "i 0 p 4.000000 p2 3 v 1.000000 o 40.000000",
    after = c(10, 20, 7, 1)
  ),
  "no positions" = list(
    positions = double(), values = double(),
    trace = character(), after = c(10, 20, 7, 40)
  )
)

test_that("each element prints its trace line and is written in order", {
  for (name in names(cases)) {
    case <- cases[[name]]
    m <- local_mapping(c(10, 20, 7, 40))
    trace <- trace_of(
      result <- .Call("mmapReplaceReal", case$positions, case$values, m,
        PACKAGE = "Vortani"
      )
    )
    expect_null(result)
    expect_identical(trace, case$trace, label = name)
    expect_identical(file_bytes(m$path), double_bytes(case$after), label = name)
  }
})

test_that("NA and NaN values arrive bit for bit", {
  m <- local_mapping(c(1, 2, 3, 4))
  nans <- c(
    NA, NaN, bits_double("7ff0000000000123"), bits_double("fff8000000000456")
  )
  expect_identical(
    trace_of(replace_real(m, 1:4, nans)),
    c(
      "i 0 p 1.000000 p2 0 v nan o 1.000000",
      "i 1 p 2.000000 p2 1 v nan o 2.000000",
      "i 2 p 3.000000 p2 2 v nan o 3.000000",
      "i 3 p 4.000000 p2 3 v -nan o 4.000000"
    )
  )
  expect_identical(file_bytes(m$path), double_bytes(nans))
  expect_true(is.na(m[1]) && !is.nan(m[1]))
})

test_that("`data` bound only in an enclosing environment is used", {
  m <- local_mapping(c(1, 2, 3))
  inner <- mapping_env(parent = mapping_env(data = m$data))
  expect_identical(
    trace_of(replace_real(inner, 3, 9)),
    "i 0 p 3.000000 p2 2 v 9.000000 o 3.000000"
  )
  expect_equal(m[], c(1, 2, 9))
})

test_that("`bytes` counts only in the frame that binds `data`", {
  m <- local_mapping(c(1, 2, 3, 4))

  # A frame with `data` and a `bytes` of 2 doubles guards the rest of the file.
  short <- mapping_env(data = m$data, bytes = 16)
  expect_output(replace_real(short, 2, 5), "o 2.000000")
  expect_error(replace_real(short, 3, 5), class = "vortani_bounds_error")
  odd <- mapping_env(data = m$data, bytes = 23)
  expect_error(replace_real(odd, 3, 5), class = "vortani_bounds_error")

  # A `bytes` anywhere else is not looked at, not even a malformed one.
  outer <- mapping_env(data = m$data)
  inner <- mapping_env(bytes = 8, parent = outer)
  expect_output(replace_real(inner, 4, 6), "p2 3")
  inner <- mapping_env(bytes = "x", parent = outer)
  expect_output(replace_real(inner, 4, 7), "o 6")
  inner <- mapping_env(data = m$data, parent = short)
  expect_output(replace_real(inner, 4, 8), "o 7")

  # An integer `bytes` is a number like any other.
  whole <- mapping_env(data = m$data, bytes = 32L)
  expect_output(replace_real(whole, 4, 9), "o 8")
  expect_equal(m[], c(1, 5, 3, 9))
})

test_that("a promise bound to `data` is forced", {
  m <- local_mapping(c(1, 2))
  e <- new.env(parent = emptyenv())
  delayedAssign("data", m$data, assign.env = e)
  expect_output(replace_real(e, 2, 3), "o 2.000000")
  write_from_function <- function(data, bytes) replace_real(environment(), 1, 4)
  expect_output(write_from_function(m$data, m$bytes), "o 1.000000")
  expect_error(
    write_from_function(m$data, 4),
    class = "vortani_bounds_error"
  )
  expect_equal(m[], c(4, 3))
})

test_that("writes reach the file, every mapping of it and its next mapping", {
  path <- withr::local_tempfile(fileext = ".bin")
  a <- map_doubles(path, length = 3)
  b <- map_doubles(path)
  expect_output(replace_real(a, 1, 1.5))
  expect_output(b[3] <- 2.5, "o 0.000000")
  expect_equal(a[], c(1.5, 0, 2.5))
  expect_equal(b[], c(1.5, 0, 2.5))
  flush(a)
  expect_identical(file_bytes(path), double_bytes(c(1.5, 0, 2.5)))
  close(a)
  close(b)

  m <- map_doubles(path)
  expect_equal(m[], c(1.5, 0, 2.5))
  close(m)
})

test_that("a mapping left open is written back when R exits", {
  path <- withr::local_tempfile(fileext = ".bin")
  writeBin(c(1, 2), path)
  stdout <- withr::local_tempfile(fileext = ".txt")
  said <- run_child(
    "m <- map_doubles(commandArgs(TRUE)[[1]]); m[2] <- 42", stdout, path
  )
  out <- c(readLines(stdout), said)
  expect_identical(out, "i 0 p 2.000000 p2 1 v 42.000000 o 2.000000")
  expect_identical(file_bytes(path), double_bytes(c(1, 42)))
})

test_that("position 2147483647 lands at byte 17179869168 of a 16 GiB file", {
  path <- withr::local_tempfile(fileext = ".bin")
  m <- map_doubles(path, length = 2^31, sparse = TRUE)
  withr::defer(close(m))
  expect_equal(file.size(path), 2^34)

  expect_identical(
    trace_of(replace_real(m, c(2147483647, 2147483647.5), c(42, 43))),
    c(
      "i 0 p 2147483647.000000 p2 2147483646 v 42.000000 o 0.000000",
      "i 1 p 2147483647.500000 p2 2147483646 v 43.000000 o 42.000000"
    )
  )
  expect_error(
    replace_real(m, 2147483648, 1),
    class = "vortani_argument_error"
  )
  expect_equal(m[c(2147483647, 2147483648)], c(43, 0))
  flush(m)

  con <- file(path, "rb")
  withr::defer(close(con))
  seek(con, 17179869168)
  expect_identical(readBin(con, "double", n = 2), c(43, 0))
})
