test_that("`[` and `[[` read as for a double vector, bounds-checked", {
  values <- c(10, 20, 30, 40)
  m <- map_doubles(local_file(values))
  withr::defer(close(m))
  for (i in list(c(4, 1, 1), 2.9, -1, c(0, 3), NA, c(2, NA), c(TRUE, FALSE),
                 NULL, integer(), matrix(1:4, 2))) {
    expect_identical(m[i], values[i], label = deparse1(i))
  }
  expect_identical(m[], values)
  expect_identical(m[[2.5]], 20)
  expect_identical(as.double(m), values)
  expect_identical(map_positions(m, c(TRUE, FALSE)), c(1, 3))
  expect_identical(map_positions(m, -2), c(1, 3, 4))
  expect_identical(map_positions(m, 2L), 2)
  expect_identical(map_positions(m, c(4, 1), write = TRUE), c(4, 1))
  # Positions that are their own, as map_is_positions() tells them.
  within <- list(c(4, 1.5), 1, double())
  outside <- list(c(4, NA), c(1, NaN), 5, 0.5, -1, 2L, c(a = 1), NULL, TRUE)
  for (i in within) expect_true(map_is_positions(m, i), label = deparse1(i))
  for (i in outside) expect_false(map_is_positions(m, i), label = deparse1(i))
  ro <- map_doubles(m$path, readonly = TRUE)
  expect_identical(map_positions(ro, c(4, 1)), c(4, 1))
  expect_error(map_positions(ro, c(4, 1), write = TRUE), class = "vortani_readonly_error")
  expect_error(map_positions(ro, write = TRUE), class = "vortani_readonly_error")
  expect_true(map_is_positions(ro, c(4, 1)))
  expect_false(map_is_positions(ro, c(4, 1), write = TRUE))
  close(ro)
  expect_error(map_positions(ro, 1, write = TRUE), class = "vortani_closed_error")
  expect_false(map_is_positions(ro, 1))
  expect_snapshot(error = TRUE, {
    m[5]
    m[c(1, Inf)]
    m[c(TRUE, TRUE, TRUE, TRUE, TRUE)]
    m["1"]
    m[factor(1)]
    m[c(-1, 2)]
    m[[5]]
    m[[-1]]
    m[[0]]
    m[[integer()]]
    m[[c(1, 2)]]
    m[1, 1]
    .Call(VortaniMap:::C_vm_read, m$data, c(1, -Inf))
  })
})

test_that("the mapping sees what is written to its file", {
  path <- local_file(c(1, 2, 3))
  m <- map_doubles(path)
  withr::defer(close(m))
  con <- file(path, "r+b")
  seek(con, 8, rw = "write")
  writeBin(99, con)
  close(con)
  expect_identical(m[], c(1, 99, 3))
})

test_that("print() shows the size, the path and the first values", {
  path <- local_file(c(1.5, 2, 3))
  m <- map_doubles(path)
  long <- map_doubles(local_file(), length = 12345)
  hide <- function(x) {
    x <- gsub(long$path, "<long>", x, fixed = TRUE)
    gsub(m$path, "<path>", x, fixed = TRUE)
  }
  expect_snapshot(transform = hide, {
    m
    long
  })
  close(m)
  close(long)
  expect_snapshot(m, transform = hide)
  expect_invisible(print(m))
})

test_that("close() unmaps, and calling it again does nothing", {
  skip_if_not(file.exists("/proc/self/maps"), "no /proc/self/maps to look at")
  path <- local_file(c(1, 2))
  m <- map_doubles(path)
  expect_true(is_mapped(path))
  expect_identical(flush(m), m)
  expect_null(close(m))
  expect_false(is_mapped(path))
  expect_silent(close(m))
  hide <- function(x) gsub(m$path, "<path>", x, fixed = TRUE)
  # Tools that look at objects ask for the length: rlang's backtrace of an
  # error (and so expect_error()) among them.
  expect_equal(length(m), 2)
  expect_error(sum(m), class = "vortani_closed_error")
  expect_snapshot(error = TRUE, transform = hide, {
    m[1]
    m[]
    flush(m)
  })
  expect_identical(file_bytes(path), writeBin(c(1, 2), raw()))
})

test_that("the garbage collector unmaps a mapping that nothing refers to", {
  skip_if_not(file.exists("/proc/self/maps"), "no /proc/self/maps to look at")
  path <- local_file(c(1, 2))
  local(map_doubles(path))
  m <- map_doubles(path)
  rm(m)
  gc()
  expect_false(is_mapped(path))
})

test_that("mappings of other packages' pointers are refused", {
  fake <- list2env(list(data = new("externalptr"), path = "x"))
  class(fake) <- "vortani_map"
  expect_error(fake[1], class = "vortani_argument_error")
  expect_error(close(fake), class = "vortani_argument_error")
})

test_that("reading a page that a truncation took away is an error", {
  skip_unless_posix("truncate of a mapped file")
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  path <- local_file(as.double(1:1024))
  m <- map_doubles(path)
  withr::defer(close(m))
  system2(truncate, c("-s", "4096", shQuote(path)))
  expect_error(
    m[c(512, 513, 1)],
    paste(
      "^`i\\[2\\]` \\(position 513\\) cannot be read: it lies past the end of",
      "the file, which another process cut to 512 doubles while it was",
      "mapped\\.$"
    )
  )
  expect_identical(m[c(512, 1)], c(512, 1))
})

test_that("without Vortani, an assignment into a mapping says to load it", {
  got <- run_child(c(
    "m <- map_doubles(tempfile(), length = 3)",
    "for (expr in c('m[3] <- 97', 'm[[3]] <- 97', 'is.na(m) <- 1',",
    "  '`[<-`(m, 1, 0)', 'm[] <- 1')) {",
    "  message(tryCatch({ eval(str2lang(expr)); 'written' },",
    "    vortani_not_loaded_error = function(e) 'refused'))",
    "}",
    "tryCatch(m[3] <- 97, error = function(e) message(conditionMessage(e)))",
    "message(isNamespaceLoaded('Vortani'), ' ', sum(m[]))"
  ))
  expect_identical(attr(got, "status"), 0L)
  expect_identical(got[1:5], rep("refused", 5))
  expect_match(got[[6]], "needs the Vortani package", fixed = TRUE)
  expect_match(got[[6]], "`library(Vortani)`", fixed = TRUE)
  expect_identical(got[[7]], "FALSE 0")
})
