# Pieces shared by the benchmark's scripts, sourced from the top of the
# repository.

# Builds the C file `source` with R CMD SHLIB in the directory `work`;
# returns the path of the shared object.
build <- function(source, work) {
  invisible(file.copy(source, work))
  name <- tools::file_path_sans_ext(basename(source))
  so <- file.path(work, paste0(name, .Platform$dynlib.ext))
  status <- system2(file.path(R.home("bin"), "R"),
    c("CMD", "SHLIB", "-o", so, file.path(work, basename(source))),
    stdout = FALSE
  )
  stopifnot(status == 0)
  so
}

# The rows of a data frame as a right-aligned markdown table.
markdown_table <- function(table) {
  c(
    paste("|", paste(names(table), collapse = " | "), "|"),
    paste("|", paste(rep("---:", ncol(table)), collapse = " | "), "|"),
    apply(table, 1, function(row) paste("|", paste(row, collapse = " | "), "|"))
  )
}

# Times `rounds` rounds of the functions in the list `calls`, each round
# calling them one after another, so that calls timed side by side share the
# machine's load; returns the seconds, a row per round and a column per call.
# Every other round calls them in the reverse order: of two calls timed one
# after the other, the second can come out about 1% faster. `before`, when
# given, is called before each call, outside its time.
time_alternately <- function(calls, rounds, before = NULL) {
  times <- matrix(0, rounds, length(calls))
  for (r in seq_len(rounds)) {
    order <- seq_along(calls)
    if (r %% 2 == 0) order <- rev(order)
    for (k in order) {
      if (!is.null(before)) before()
      start <- bench::hires_time()
      calls[[k]]()
      times[r, k] <- bench::hires_time() - start
    }
  }
  times
}

# Writes `lines` into bench/README.md as its section `name`, between the
# marker comments `<!-- begin name -->` and `<!-- end name -->`, in place of
# what was there; a section that the file does not have yet goes at its end.
# Each script writes its own sections, so the tables there are always a
# script's output, never copied by hand.
write_section <- function(name, lines, file = file.path("bench", "README.md")) {
  begin <- sprintf("<!-- begin %s -->", name)
  end <- sprintf("<!-- end %s -->", name)
  old <- if (file.exists(file)) readLines(file, warn = FALSE) else character()
  from <- match(begin, old)
  to <- match(end, old)
  section <- c(begin, lines, end)
  new <- if (is.na(from) || is.na(to) || to < from) {
    c(old, if (length(old)) "", section)
  } else {
    c(old[seq_len(from - 1)], section, old[-seq_len(to)])
  }
  writeLines(new, file, useBytes = TRUE)
  invisible(file)
}

# The most R's heap grew beyond what it held before `expr`, in bytes.
heap_peak <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- gc()[, "max used"]
  force(expr)
  sum((gc()[, "max used"] - before) * c(56, 8))
}

# Where a script with BENCH_LABEL `label` ran, in the words of its table.
where_run <- function(label) {
  if (label == "pinned") {
    "pinned to one core (taskset -c 0)"
  } else {
    "on the cores the system gives"
  }
}
