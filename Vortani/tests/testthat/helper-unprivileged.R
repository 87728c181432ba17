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
