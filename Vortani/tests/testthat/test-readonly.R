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

# A new directory that every user may enter and read, removed when the
# calling test ends. R's own temporary directory (and, under R CMD check, the
# one above it) only this user may enter, so the directory goes in /tmp.
open_tempdir <- function(env = parent.frame()) {
  dir <- withr::local_tempdir(tmpdir = "/tmp", .local_envir = env)
  Sys.chmod(dir, "0755")
  dir
}

# The library path for a child run as the user nobody: the installed
# packages under test copied into `dir`, which every user may read, ahead of
# this process's path. The project library lies in the clone, which other
# users may not enter (a folder from `mktemp -d`, a home folder of mode 0700).
unprivileged_libraries <- function(dir) {
  lib <- file.path(dir, "library")
  dir.create(lib)
  installed <- Filter(Negate(is_dev), c("VortaniMap", "Vortani"))
  file.copy(find.package(installed), lib, recursive = TRUE)
  system2("chmod", c("-R", "a+rX", shQuote(lib)))
  c(lib, child_libraries())
}

# Runs the lines of R `code` in an R process with this library path and
# Vortani attached, as the user nobody when this one is root, with `path` as
# its argument. Returns what it printed on stdout and on stderr. Skips the
# test when nobody cannot load the packages (loaded from a source folder that
# nobody may read, say).
run_unprivileged <- function(code, path) {
  dir <- open_tempdir()
  as_root <- Sys.info()[["effective_user"]] == "root"
  libs <- if (as_root) unprivileged_libraries(dir) else child_libraries()
  run <- function(lines, name) {
    script <- file.path(dir, paste0(name, ".R"))
    writeLines(
      c(sprintf(".libPaths(%s)", deparse1(libs)), child_loads(), lines),
      script
    )
    Sys.chmod(script, "0644")
    out <- file.path(dir, paste0(name, "-stdout.txt"))
    err <- file.path(dir, paste0(name, "-stderr.txt"))
    rscript <- file.path(R.home("bin"), "Rscript")
    command <- c(rscript, script, path)
    if (as_root) {
      command <- c(
        "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
        command
      )
    }
    system2(command[[1]], shQuote(command[-1]),
      stdout = out, stderr = err, timeout = child_timeout
    )
    list(stdout = readLines(out), stderr = readLines(err))
  }
  if (as_root) {
    loads <- run("cat('loaded\\n')", "loads")
    skip_if_not(
      identical(loads$stdout, "loaded"),
      paste(
        "the user nobody cannot load the packages under test (loaded from a",
        "source folder that nobody may read, or with packages from one)"
      )
    )
  }
  run(code, "child")
}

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
