# Seconds that a child process may take.
child_timeout <- 300

# The one way the tests run R code in a child process. Runs the lines of R
# `code` in a new R process that has the library path `libraries` and
# Vortani attached, with `args` as its trailing arguments, and returns what
# it wrote to stderr. Its stdout goes to the file `stdout` (FALSE: to the
# null device; NULL: closed), or with `pipe` into that shell command
# instead. `memory` (KiB) limits its address space; `user` runs it as that
# user (this process being root). Its script and stderr go into `dir`.
run_child <- function(code, stdout = FALSE, args = character(), pipe = NULL,
                      memory = NULL, user = NULL, dir = withr::local_tempdir(),
                      libraries = .libPaths()) {
  script <- file.path(dir, "child.R")
  writeLines(
    c(sprintf(".libPaths(%s)", deparse1(libraries)), child_loads(), code),
    script
  )
  Sys.chmod(script, "0644")
  stderr <- file.path(dir, "stderr.txt")
  output <- if (!is.null(pipe)) {
    c("|", pipe)
  } else if (is.null(stdout)) {
    ">&-"
  } else {
    c(">", shQuote(if (isFALSE(stdout)) nullfile() else stdout))
  }
  command <- c(
    if (!is.null(memory)) sprintf("ulimit -v %.0f &&", memory),
    # Without a pipe the shell becomes the child, which a timeout then ends.
    if (is.null(pipe)) "exec",
    if (!is.null(user)) {
      c(
        "setpriv", paste0("--reuid=", user), "--regid=nogroup",
        "--clear-groups"
      )
    },
    # The child gets SIGINT's default disposition even where this process
    # was started with SIGINT ignored, which R from 4.5 on would pass on.
    default_sigint(), shQuote(file.path(R.home("bin"), "Rscript")),
    shQuote(script), shQuote(args), "2>", shQuote(stderr), output
  )
  # A child that hangs (a fault handler that loops) fails its test instead
  # of holding up the run.
  system2("sh", c("-c", shQuote(paste(command, collapse = " "))),
    timeout = child_timeout
  )
  readLines(stderr)
}

# The lines that give a child the packages this process tests (or those of
# `packages`): Vortani through library() when it is installed, and each
# package that pkgload::load_all() loaded from its source folder (as
# devtools::test() does) through load_all() of the same folder. Attaching
# says nothing on stderr.
child_loads <- function(packages = c("VortaniMap", "Vortani")) {
  lines <- character()
  for (pkg in packages) {
    if (is_dev(pkg)) {
      path <- deparse1(getNamespaceInfo(pkg, "path"))
      lines <- c(lines, sprintf(
        "pkgload::load_all(%s, helpers = FALSE, attach_testthat = FALSE, quiet = TRUE)",
        path
      ))
    } else if (pkg == "Vortani") {
      lines <- c(lines, "suppressPackageStartupMessages(library(Vortani))")
    }
  }
  lines
}

# The library path for a child of another user: this one's, after the real
# folders of the libraries that the tested packages are installed in (R CMD
# check reaches them through links in its temporary folder, which other users
# may not enter).
child_libraries <- function() {
  installed <- Filter(Negate(is_dev), c("Vortani", "VortaniMap"))
  unique(c(dirname(normalizePath(find.package(installed))), .libPaths()))
}

is_dev <- function(pkg) {
  isNamespaceLoaded("pkgload") && pkgload::is_dev_package(pkg)
}

# `env --default-signal=INT` where env has that option (coreutils 8.31 on).
default_sigint <- local({
  prefix <- NULL
  function() {
    if (is.null(prefix)) {
      env <- c("env", "--default-signal=INT")
      works <- suppressWarnings(system2(env[1], c(env[-1], "true"),
        stdout = FALSE, stderr = FALSE
      )) == 0
      prefix <<- if (works) env else character()
    }
    prefix
  }
})

# The trace lines of the text file `path` as a data frame of their fields,
# after checking that every line is a whole trace line of numbers
# ("%f" with six decimals) and that the file ends with a newline. With
# `cut = TRUE` (a process killed while it printed) a last line without its
# newline is left out instead.
read_trace <- function(path, cut = FALSE) {
  lines <- readLines(path, warn = FALSE)
  if (cut && !ends_with_newline(path)) lines <- lines[-length(lines)]
  number <- "-?[0-9]+\\.[0-9]{6}"
  whole <- sprintf(
    "^i [0-9]+ p %s p2 [0-9]+ v %s o %s$", number, number, number
  )
  whole_lines <- grepl(whole, lines, perl = TRUE)
  bad <- lines[!whole_lines]
  testthat::expect(
    length(bad) == 0,
    sprintf(
      "%d lines are not whole trace lines, such as '%s'", length(bad), bad[1]
    )
  )
  testthat::expect(
    cut || ends_with_newline(path), "the trace ends inside a line"
  )
  trace_fields(lines[whole_lines])
}

# Whether the file `path` is empty or ends with a newline.
ends_with_newline <- function(path) {
  size <- file.size(path)
  if (size == 0) {
    return(TRUE)
  }
  con <- file(path, "rb")
  on.exit(close(con))
  seek(con, size - 1)
  readBin(con, "raw", 1) == as.raw(10)
}

# Trace lines as a data frame of their five fields.
trace_fields <- function(lines) {
  # scan() reads the numbers without a string per word (strsplit() of a
  # long trace spends seconds on them).
  words <- scan(
    text = lines, what = list("", 0, "", 0, "", 0, "", 0, "", 0),
    quiet = TRUE
  )
  data.frame(
    i = words[[2]], p = words[[4]], p2 = words[[6]], v = words[[8]],
    o = words[[10]]
  )
}

# Checks that `trace` (from read_trace()) is the log of what an array that
# started as zeros now holds in `now`: its elements in order from 0, each line's
# old value the one before it, and the array equal to replaying the lines.
expect_trace_is_log <- function(trace, now) {
  expect_identical(trace$i, seq_along(trace$i) - 1)
  # By offset, then in order: each old value is the previous line's new one.
  t <- trace[order(trace$p2, trace$i), ]
  first <- !duplicated(t$p2)
  expect_identical(t$o, ifelse(first, 0, c(0, t$v[-nrow(t)])))
  expect_identical(
    now, replay(trace$p2 + 1, trace$v, nrow(trace), length(now))
  )
}

# What an array of `size` zeros holds after the first `k` elements of a
# write of `values` at `positions`, in order.
replay <- function(positions, values, k, size) {
  state <- double(size)
  kept <- seq_len(k)
  last <- !duplicated(positions[kept], fromLast = TRUE)
  state[positions[kept][last]] <- values[kept][last]
  state
}
