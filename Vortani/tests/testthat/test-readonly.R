# Mappings one may only read: every way of writing into them is an R error
# that writes and prints nothing.

test_that("every write into a read-only mapping is refused, printing nothing", {
  path <- withr::local_tempfile(fileext = ".bin")
  writeBin(c(1, 2, 3), path)
  m <- map_doubles(path, readonly = TRUE)
  withr::defer(close(m))
  message <- paste0(
    "^The mapping of '", m$path, "' is read-only: map its file with ",
    "`readonly = FALSE` to write into it\\.$"
  )
  writes <- list(
    function() m[1] <- 9,
    function() m[] <- 9,
    function() m[[2]] <- 9,
    function() replace_real(m, 3, 9)
  )
  for (write in writes) {
    expect_silent(expect_error(write(), message))
  }
  # The routine itself refuses the mapping's state, not only the R interface.
  expect_silent(expect_error(
    .Call(Vortani:::mmapReplaceReal, 1, 9, m),
    class = "vortani_readonly_error"
  ))
  expect_identical(file_bytes(path), double_bytes(c(1, 2, 3)))
  expect_identical(m[], c(1, 2, 3))
})

test_that("a file of another user maps read-only, and refuses every write", {
  skip_unless_posix("file modes, chown and setpriv")
  skip_if(!dir.exists("/tmp"), "no /tmp for a directory that all users enter")
  dir <- open_tempdir()
  path <- file.path(dir, "theirs.bin")
  writeBin(c(1.5, NA, -2), path)
  Sys.chmod(path, "0444")
  if (Sys.info()[["effective_user"]] == "root") {
    expect_identical(system2("chown", c("nobody", shQuote(path))), 0L)
  }
  child <- c(
    "path <- commandArgs(TRUE)[[1]]",
    "said <- function(expr) tryCatch({ expr; 'done' }, error = conditionMessage)",
    "message(said(map_doubles(path)))",
    "m <- map_doubles(path, readonly = TRUE)",
    "message(paste(m[], collapse = ' '))",
    "message(sum(m, na.rm = TRUE), ' ', anyNA(m), ' ', mean(m, na.rm = TRUE))",
    "message(said(m[1] <- 9))",
    "message(said(m[[2]] <- 9))",
    "message(said(replace_real(m, 3, 9)))",
    "message(said(.Call(Vortani:::mmapReplaceReal, 1, 9, m)))",
    "close(m)",
    "message('alive')"
  )
  got <- run_unprivileged(child, path)
  refused <- sprintf(
    paste(
      "The mapping of '%s' is read-only: map its file with `readonly = FALSE`",
      "to write into it."
    ),
    normalizePath(path)
  )
  expect_identical(got$stdout, character())
  expect_identical(got$stderr, c(
    sprintf(
      paste(
        "Cannot map '%s' for writing: Permission denied. Give",
        "`readonly = TRUE` to map it for reading only."
      ),
      path
    ),
    "1.5 NA -2", "-0.5 TRUE -0.25", refused, refused, refused,
    paste(
      "The mapping is read-only: map its file with `readonly = FALSE` to",
      "write into it."
    ),
    "alive"
  ))
  expect_identical(file_bytes(path), double_bytes(c(1.5, NA, -2)))
})
