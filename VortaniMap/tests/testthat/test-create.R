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

test_that("a process killed while it creates a file leaves it whole or none", {
  skip_if(Sys.info()[["sysname"]] != "Linux", "needs O_TMPFILE (Linux only)")
  # A tmpfs reserves 256 MiB page by page, in a tenth of a second or more: a
  # window that a kill can land in. Only a kill that lands inside the
  # creation shows a fault; one that lands before it or after it finds a
  # missing or a complete file, and the checks hold all the same.
  n <- 2^25
  dir <- local_tmpfs(8 * n + 2^20)
  path <- file.path(dir, "big.bin")
  # The kills land at fractions of the time that one creation takes here.
  took <- system.time(close(map_doubles(path, length = n)))[["elapsed"]]
  unlink(path)
  for (moment in c(0.1, 0.3, 0.5, 0.7, 0.9)) {
    child <- parallel::mcparallel(close(map_doubles(path, length = n)))
    Sys.sleep(moment * took)
    tools::pskill(child$pid, tools::SIGKILL)
    # Waits for it to end; a child killed delivers no result, said in a
    # warning.
    suppressWarnings(parallel::mccollect(child))
    left <- list.files(dir, all.files = TRUE, no.. = TRUE)
    label <- sprintf("killed at %.0f%% of %.2f s", 100 * moment, took)
    expect_identical(setdiff(left, "big.bin"), character(), label = label)
    if (file.exists(path)) {
      expect_identical(file.size(path), 8 * n, label = label)
    }
    unlink(file.path(dir, left))
  }
})

test_that("a created file takes its space on the disk unless it is sparse", {
  skip_if(Sys.info()[["sysname"]] != "Linux", "needs GNU stat (Linux only)")
  dir <- local_tmpfs(2^21)
  for (sparse in c(TRUE, FALSE)) {
    path <- file.path(dir, "made.bin")
    close(map_doubles(path, length = 2^17, sparse = sparse))
    # Its blocks and their size in bytes.
    blocks <- system2("stat", c("-c", "'%b %B'", shQuote(path)), stdout = TRUE)
    taken <- prod(as.numeric(strsplit(blocks, " ")[[1]]))
    expect_identical(taken, if (sparse) 0 else 2^20,
      label = sprintf("bytes on the disk, sparse = %s", sparse)
    )
    unlink(path)
  }
})
