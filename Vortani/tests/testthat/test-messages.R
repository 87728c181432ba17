# What a refused read or write of a mapping says: the same through `m[i]`,
# `m[i] <- v`, `m[[i]] <- v` and `replace_real()`, and what to do about it.

# The messages of the errors of `m[1]`, `m[1] <- 1`, `m[[1]] <- 1` and
# `replace_real(m, 1, 1)`, which print nothing.
refusals_of <- function(m) {
  uses <- list(
    function() m[1],
    function() m[1] <- 1,
    function() m[[1]] <- 1,
    function() replace_real(m, 1, 1)
  )
  vapply(uses, function(use) {
    expect_silent(message <- tryCatch(use(), error = conditionMessage))
    message
  }, "")
}

test_that("a closed mapping says so, alike through reads and writes", {
  m <- local_mapping(c(1, 2))
  close(m)
  expect_identical(refusals_of(m), rep(sprintf(
    paste(
      "The mapping of '%s' has been closed: map its file again with",
      "`map_doubles()`."
    ),
    m$path
  ), 4))
  expect_identical(file_bytes(m$path), double_bytes(c(1, 2)))
})

test_that("a mapping restored from a file is not mapped in this session", {
  m <- local_mapping(c(1, 2))
  saved <- withr::local_tempfile(fileext = ".rds")
  saveRDS(m, saved)
  restored <- readRDS(saved)
  expect_identical(refusals_of(restored), rep(sprintf(
    paste(
      "The mapping of '%s' is not mapped in this session (it was saved and",
      "restored): map its file again with `map_doubles()`."
    ),
    m$path
  ), 4))
  expect_identical(
    capture.output(print(restored))[[1]],
    "<vortani_map> not mapped in this session"
  )
  expect_silent(close(restored))
  expect_identical(m[], c(1, 2))
})

test_that("writes past position 2147483647 name `i` and say how far writes reach", {
  path <- withr::local_tempfile(fileext = ".bin")
  m <- map_doubles(path, length = 2^31 + 10, sparse = TRUE)
  withr::defer(close(m))
  expect_silent(expect_error(
    m[2^31 + 5] <- 1,
    paste0(
      "^`i` selects position 2147483653 \\(element 1 of the write\\): writes ",
      "reach positions up to 2147483647 only\\.$"
    )
  ))
  expect_silent(
    expect_error(m[[2^31 + 5]] <- 1, class = "vortani_bounds_error")
  )
  expect_silent(
    expect_error(m[c(NA, 2^31 + 5)] <- 1, class = "vortani_bounds_error")
  )
  expect_identical(m[2^31 + 5], 0)
})
