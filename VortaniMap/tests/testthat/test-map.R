test_that("map_doubles() creates a missing file of zeros when given a length", {
  path <- local_file()
  m <- map_doubles(path, length = 5)
  withr::defer(close(m))
  expect_s3_class(m, "vortani_map")
  expect_identical(file_bytes(path), raw(40))
  expect_identical(m$bytes, 40)
  expect_identical(m$path, normalizePath(path))
  expect_true(typeof(m$data) == "externalptr")
  expect_identical(environmentName(parent.env(m)), "R_EmptyEnv")
  expect_identical(m[], double(5))
})

test_that("map_doubles() maps an existing file of doubles", {
  path <- local_file(c(1.5, NA, -Inf))
  m <- map_doubles(path)
  withr::defer(close(m))
  expect_identical(m[], c(1.5, NA, -Inf))
  expect_identical(length(m), 3L)

  # Given the right length, the file is used as it is.
  m2 <- map_doubles(path, length = 3L)
  withr::defer(close(m2))
  expect_identical(m2[], c(1.5, NA, -Inf))
})

test_that("the bindings of a mapping are locked", {
  m <- map_doubles(local_file(1))
  withr::defer(close(m))
  expect_error(m$bytes <- 800, "locked")
  expect_error(assign("data", NULL, envir = m), "locked")
  expect_error(m$extra <- 1, "locked")
})

test_that("map_doubles() refuses what it cannot map, and changes no file", {
  dir <- withr::local_tempdir()
  writeBin(raw(), file.path(dir, "empty.bin"))
  writeBin(as.raw(1:12), file.path(dir, "odd.bin"))
  writeBin(c(1, 2), file.path(dir, "two.bin"))
  dir.create(file.path(dir, "folder.bin"))
  files <- file.path(dir, c("empty.bin", "odd.bin", "two.bin"))
  before <- lapply(files, file_bytes)

  home <- path.expand("~/vortani-surely-missing.bin")
  expect_snapshot(
    error = TRUE,
    transform = function(x) {
      x <- gsub(home, "<home file>", x, fixed = TRUE)
      gsub(dir, "<dir>", x, fixed = TRUE)
    },
    {
      map_doubles(file.path(dir, "missing.bin"))
      map_doubles("~/vortani-surely-missing.bin")
      map_doubles(file.path(dir, "empty.bin"))
      map_doubles(file.path(dir, "odd.bin"))
      map_doubles(file.path(dir, "two.bin"), length = 3)
      map_doubles(file.path(dir, "folder.bin"))
      map_doubles(file.path(dir, "no-such-folder", "new.bin"), length = 1)
      map_doubles(file.path(dir, "new.bin"), length = 0)
      map_doubles(file.path(dir, "new.bin"), length = 1.5)
      map_doubles(file.path(dir, "new.bin"), length = -1)
      map_doubles(file.path(dir, "new.bin"), length = 1, sparse = NA)
      map_doubles(file.path(dir, "new.bin"), length = 1, readonly = TRUE)
      map_doubles(file.path(dir, "two.bin"), readonly = "yes")
      map_doubles(file.path(dir, "new.bin"), length = NA)
      map_doubles(file.path(dir, "new.bin"), length = Inf)
      map_doubles(file.path(dir, "new.bin"), length = "3")
      map_doubles(file.path(dir, "new.bin"), length = c(1, 2))
      map_doubles(NA_character_)
      map_doubles(c("a", "b"))
      map_doubles("")
      map_doubles(1)
    }
  )
  expect_identical(lapply(files, file_bytes), before)
  expect_setequal(list.files(dir), c(basename(files), "folder.bin"))
  expect_false(file.exists(file.path(dir, "new.bin")))
  expect_false(file.exists(home))
})

test_that("a read-only mapping reads and summarises, and refuses writes", {
  path <- local_file(c(2, NA, 0.5))
  m <- map_doubles(path, readonly = TRUE)
  withr::defer(close(m))
  expect_identical(m[], c(2, NA, 0.5))
  expect_identical(m[[3]], 0.5)
  expect_identical(sum(m, na.rm = TRUE), 2.5)
  expect_identical(range(m), c(NA_real_, NA_real_))
  expect_identical(flush(m), m)
  expect_match(capture.output(print(m))[[1]], "3 doubles (24 bytes), read-only",
    fixed = TRUE
  )
  expect_identical(map_usable(m), m)
  expect_error(
    map_usable(m, write = TRUE),
    "is read-only: map its file with `readonly = FALSE` to write into it.",
    fixed = TRUE,
    class = "vortani_readonly_error"
  )
  # A read-write mapping of the same file beside it sees the same values.
  other <- map_doubles(path)
  withr::defer(close(other))
  expect_identical(other[], m[])
  expect_identical(file_bytes(path), writeBin(c(2, NA, 0.5), raw()))
})

test_that("map_usable() says what is not a mapping", {
  # A number, and what pmax() gives with a mapping first: the values with
  # its class.
  cases <- list(
    list(1, "`x` must be a mapping made by `map_doubles()`, not 1."),
    list(structure(c(1, 2), class = "vortani_map"), "pmax() and pmin() give it")
  )
  for (case in cases) {
    expect_error(map_usable(case[[1]]), case[[2]],
      fixed = TRUE, class = "vortani_argument_error"
    )
  }
})
