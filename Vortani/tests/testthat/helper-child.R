# Runs the lines of R `code` in a new R process that has this library path and
# Vortani attached, with `args` as its trailing arguments. Its stdout goes to
# the file `stdout`; returns what it wrote to stderr.
run_child <- function(code, stdout, args = character()) {
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(
    c(
      sprintf(".libPaths(%s)", deparse1(.libPaths())), "library(Vortani)",
      code
    ),
    script
  )
  stderr <- withr::local_tempfile(fileext = ".txt")
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c(shQuote(script), shQuote(args)),
    stdout = stdout, stderr = stderr
  )
  readLines(stderr)
}

# The trace lines of the text file `path` as a data frame of their fields,
# after checking that every line is a whole trace line of numbers
# ("%f" with six decimals) and that the file ends with a newline.
read_trace <- function(path) {
  lines <- readLines(path, warn = FALSE)
  number <- "-?[0-9]+\\.[0-9]{6}"
  whole <- sprintf(
    "^i [0-9]+ p %s p2 [0-9]+ v %s o %s$", number, number, number
  )
  bad <- lines[!grepl(whole, lines)]
  testthat::expect(
    length(bad) == 0,
    sprintf(
      "%d lines are not whole trace lines, such as '%s'", length(bad), bad[1]
    )
  )
  size <- file.size(path)
  if (size > 0) {
    con <- file(path, "rb")
    seek(con, size - 1)
    last <- readBin(con, "raw", 1)
    close(con)
    testthat::expect(last == as.raw(10), "the trace ends inside a line")
  }
  trace_fields(lines[grepl(whole, lines)])
}

# Trace lines as a data frame of their five fields.
trace_fields <- function(lines) {
  fields <- strsplit(lines, " ", fixed = TRUE)
  field <- function(k) as.numeric(vapply(fields, `[[`, "", k))
  data.frame(
    i = field(2), p = field(4), p2 = field(6), v = field(8), o = field(10)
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
  last <- !duplicated(t$p2, fromLast = TRUE)
  replay <- double(length(now))
  replay[t$p2[last] + 1] <- t$v[last]
  expect_identical(now, replay)
}
