# Creating a file: other processes see it whole or not at all, and nothing
# but the file is left behind.

test_that("processes that create one new file at once all map it whole", {
  skip_on_os("windows")
  dir <- withr::local_tempdir()
  # R CMD check --as-cran allows two processes at once.
  cores <- if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) 2 else 8
  for (sparse in c(TRUE, FALSE)) {
    for (round in seq_len(if (under_valgrind()) 2 else 15)) {
      path <- file.path(dir, "shared.bin")
      said <- parallel::mclapply(1:8, function(k) {
        tryCatch(
          {
            m <- map_doubles(path, length = 1e6, sparse = sparse)
            on.exit(close(m))
            sprintf("%s doubles", length(m))
          },
          error = conditionMessage
        )
      }, mc.cores = cores, mc.preschedule = FALSE)
      label <- sprintf("sparse = %s, round %d", sparse, round)
      expect_identical(unique(unlist(said)), "1000000 doubles", label = label)
      expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
        "shared.bin",
        label = label
      )
      unlink(path)
    }
  }
})

test_that("a created file has the mode of the umask; a failed one leaves none", {
  skip_on_os("windows")
  dir <- withr::local_tempdir()
  old <- Sys.umask("027")
  withr::defer(Sys.umask(old))
  path <- file.path(dir, "made.bin")
  m <- map_doubles(path, length = 3)
  close(m)
  expect_identical(format(file.info(path)$mode), "640")
  expect_identical(readBin(path, "double", 4), double(3))
  unlink(path)

  # More bytes than any disk holds: the space cannot be reserved (or, where
  # the file system reserves none, the file not mapped).
  expect_error(
    map_doubles(path, length = 2^50),
    "^Cannot (create|map) '.*made\\.bin'"
  )
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character())
})
