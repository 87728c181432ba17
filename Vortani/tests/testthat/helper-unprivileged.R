# Children run as another user (nobody, when this process is root): for files
# whose modes keep this user out.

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

# Runs the lines of R `code` in a child (run_child()) with Vortani attached,
# as the user nobody when this one is root, with `path` as its argument.
# Returns what it printed on stdout and on stderr. Skips the test when
# nobody cannot load the packages (loaded from a source folder that nobody
# may read, say).
run_unprivileged <- function(code, path) {
  dir <- open_tempdir()
  as_root <- Sys.info()[["effective_user"]] == "root"
  libs <- if (as_root) unprivileged_libraries(dir) else child_libraries()
  user <- if (as_root) "nobody"
  stdout <- file.path(dir, "stdout.txt")
  if (as_root) {
    run_child("cat('loaded\\n')", stdout,
      user = user, dir = dir, libraries = libs
    )
    skip_if_not(
      identical(readLines(stdout), "loaded"),
      paste(
        "the user nobody cannot load the packages under test (loaded from a",
        "source folder that nobody may read, or with packages from one)"
      )
    )
  }
  stderr <- run_child(code, stdout, path,
    user = user, dir = dir, libraries = libs
  )
  list(stdout = readLines(stdout), stderr = stderr)
}
