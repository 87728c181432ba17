test_that("replace_real() takes numbers and logicals and recycles one value", {
  m <- local_mapping(c(1, 2, 3, 4))
  expect_identical(
    trace_of(result <- withVisible(replace_real(m, c(TRUE, 3L), FALSE))),
    c(
      "i 0 p 1.000000 p2 0 v 0.000000 o 1.000000",
      "i 1 p 3.000000 p2 2 v 0.000000 o 3.000000"
    )
  )
  expect_identical(result$value, m)
  expect_false(result$visible)
  expect_output(replace_real(m, 2:1, c(7L, NA)), "v nan o 0.000000")
  expect_identical(file_bytes(m$path), double_bytes(c(NA, 7, 0, 4)))
  expect_silent(replace_real(m, integer(), 5))
})

test_that("`m[i] <- value` takes numbers, logicals and a missing index", {
  m <- local_mapping(c(1, 2, 3, 4))
  same <- m
  expect_output(m[c(4, 1)] <- c(40, 10), "p2 3 v 40.000000")
  expect_identical(m, same)
  expect_identical(
    trace_of(m[c(FALSE, TRUE)] <- 0),
    c(
      "i 0 p 2.000000 p2 1 v 0.000000 o 2.000000",
      "i 1 p 4.000000 p2 3 v 0.000000 o 40.000000"
    )
  )
  expect_equal(m[], c(10, 0, 3, 0))
  expect_length(trace_of(m[] <- 1:4), 4)
  expect_equal(m[], c(1, 2, 3, 4))
  expect_silent(m[logical()] <- 1)
})

test_that("a long call runs on R's thread alone; unloading drops the library", {
  skip_if(!dir.exists("/proc/self/task"), "no /proc/self/task")
  child <- c(
    "m <- map_doubles(commandArgs(TRUE)[[1]], length = 1e4)",
    "threads <- function() length(dir('/proc/self/task'))",
    "before <- threads()",
    "sink(nullfile())",
    "replace_real(m, seq_len(1e4), double(1e4))",
    "sink()",
    "after <- threads()",
    "close(m)",
    "unloadNamespace('Vortani')",
    "loaded <- 'Vortani' %in% names(getLoadedDLLs())",
    "message(after - before, ' ', loaded)"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  out <- withr::local_tempfile(fileext = ".txt")
  expect_identical(run_child(child, out, path), "0 FALSE")
})
