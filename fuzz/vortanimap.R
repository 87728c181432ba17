# Random use of file mappings: opening random paths (existing files of random
# sizes, missing files, directories) with random lengths, reads in and out of
# bounds, writes, flush, close, double close and use after close, checked
# against a model of every file kept here.
#
# Rscript fuzz/vortanimap.R [steps] [seed]

suppressPackageStartupMessages(library(VortaniMap))

args <- commandArgs(trailingOnly = TRUE)
steps <- if (length(args) >= 1) as.integer(args[[1]]) else 3000L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
set.seed(seed)

dir <- tempfile("fuzz")
dir.create(dir)
dir.create(file.path(dir, "a directory"))

one_of <- function(...) {
  choices <- list(...)
  choices[[sample.int(length(choices), 1)]]
}

names <- c(
  sprintf("file%d.bin", 1:4), "with space.bin", "na\u00efve.bin", "a directory",
  "no such dir/file.bin"
)
paths <- file.path(dir, names)
# The model: the bytes of every file, NULL for a missing one.
files <- setNames(vector("list", length(paths)), paths)

# Some files exist from the start, with sizes that map and sizes that don't.
for (path in paths[1:4]) {
  size <- one_of(0, 7, 8, 13, 16, 64, 800)
  files[[path]] <- as.raw(sample.int(256, size, TRUE) - 1L)
  writeBin(files[[path]], path)
}

# Mostly what the file at `path` holds or nothing; else anything.
random_length <- function(path) {
  held <- if (is.character(path)) length(files[[path]]) / 8
  if (runif(1) < 0.5) {
    return(one_of(NULL, if (length(held) == 1 && held >= 1) held))
  }
  one_of(
    1, 2, 8, 100, 0, -1, 1.5, NA, NaN, Inf, "3", c(1, 2), TRUE, 2^50 + 1, 1L
  )
}

# What map_doubles(path, length) should give: "refuse", or the number of
# doubles of the mapping (the file is created when missing).
expected_open <- function(path, length) {
  if (!is.character(path) || base::length(path) != 1 || is.na(path)) {
    return("refuse")
  }
  if (!is.null(length) &&
    (!is.numeric(length) || base::length(length) != 1 || !is.finite(length) ||
      length < 1 || length != trunc(length) || length > 2^50)) {
    return("refuse")
  }
  if (basename(path) == "a directory" || grepl("no such dir", path)) {
    return("refuse")
  }
  bytes <- files[[path]]
  if (is.null(bytes)) {
    if (is.null(length)) {
      return("refuse")
    }
    files[[path]] <<- raw(8 * length)
    return(length)
  }
  size <- base::length(bytes)
  if (size == 0 || size %% 8 != 0) {
    return("refuse")
  }
  if (!is.null(length) && size != 8 * length) {
    return("refuse")
  }
  size / 8
}

doubles_of <- function(path) readBin(files[[path]], "double", n = 1e6)

counts <- c(steps = 0, refused = 0, accepted = 0)
failures <- character()
check <- function(ok, what) {
  if (!isTRUE(ok)) {
    failures <<- c(failures, sprintf("step %d: %s", counts[["steps"]], what))
  }
}

# Runs `expr`; returns its value, or the condition when it is an error.
attempt <- function(expr) tryCatch(expr, error = function(e) e)
refused <- function(x) inherits(x, "error")

open_maps <- list() # list(map, path)
closed_maps <- list()

for (step in seq_len(steps)) {
  counts[["steps"]] <- counts[["steps"]] + 1
  action <- one_of(
    "open", "open", "read", "read", "write", "length", "flush", "close",
    "closed", "print", "collect"
  )
  accepted <- NA

  if (action == "open" || length(open_maps) == 0) {
    path <- one_of(sample(paths, 1), sample(paths, 1), NA_character_, 1, "")
    length <- random_length(path)
    want <- if (identical(path, "")) "refuse" else expected_open(path, length)
    got <- attempt(map_doubles(path, length))
    accepted <- !identical(want, "refuse")
    if (accepted) {
      check(!refused(got), paste("refused to open", path))
      if (!refused(got)) {
        check(length(got) == want, "length after open")
        open_maps[[base::length(open_maps) + 1]] <- list(map = got, path = path)
      }
    } else {
      check(refused(got), paste("opened", path, "against the model"))
      if (!refused(got)) close(got)
    }
  } else {
    which <- sample.int(length(open_maps), 1)
    m <- open_maps[[which]]$map
    path <- open_maps[[which]]$path
    count <- length(files[[path]]) / 8
    switch(action,
      read = {
        missing_i <- runif(1) < 0.1
        i <- one_of(
          sample.int(count, sample.int(5, 1), TRUE) + runif(1),
          0, -1, -count - 1, c(-1, 0), c(0, 1), count + 1, NA, NaN, Inf,
          -Inf, 0.5, c(1, count + 1), c(1, NA), c(-1, 1), matrix(1), TRUE,
          c(TRUE, FALSE), c(TRUE, NA), rep(TRUE, count + 1), NA, "1",
          factor(1), NULL, integer()
        )
        got <- attempt(if (missing_i) m[] else m[i])
        # Base R's answer for a double vector, unless it would reach past the
        # end (a position past it, a logical index longer than it, a name)
        # or the index is a factor.
        values <- doubles_of(path)
        want <- if (missing_i) {
          values
        } else if (is.character(i) || is.factor(i) ||
          (is.logical(i) && length(i) > count) ||
          (is.numeric(i) && any(i >= count + 1, na.rm = TRUE))) {
          "refuse"
        } else {
          tryCatch(values[i], error = function(e) "refuse")
        }
        accepted <- !identical(want, "refuse")
        if (accepted) {
          check(identical(writeBin(got, raw()), writeBin(want, raw())), "read")
        } else {
          check(refused(got), "an out-of-bounds read was accepted")
        }
      },
      write = {
        # The package has no writer of its own: the bytes go in through
        # another R connection to the same file, which the mapping shares.
        k <- sample.int(count, 1)
        value <- runif(1)
        con <- file(path, "r+b")
        seek(con, 8 * (k - 1), rw = "write")
        writeBin(value, con)
        close(con)
        files[[path]][8 * (k - 1) + 1:8] <- writeBin(value, raw())
        check(identical(m[k], value), "a write through the file is not seen")
        accepted <- TRUE
      },
      length = {
        check(length(m) == count, "length")
        accepted <- TRUE
      },
      flush = {
        check(identical(attempt(flush(m)), m), "flush")
        accepted <- TRUE
      },
      close = {
        check(is.null(close(m)), "close")
        check(is.null(close(m)), "double close")
        closed_maps[[base::length(closed_maps) + 1]] <- m
        open_maps[[which]] <- NULL
        accepted <- TRUE
      },
      closed = {
        if (length(closed_maps) > 0) {
          gone <- sample(closed_maps, 1)[[1]]
          check(refused(attempt(gone[1])), "read after close")
          # The size it mapped: tools that look at objects ask for it.
          size <- attempt(length(gone))
          check(
            !refused(size) && size == .subset2(gone, "bytes") / 8,
            "length after close"
          )
          check(refused(attempt(flush(gone))), "flush after close")
          check(is.null(close(gone)), "close after close")
          shown <- paste(capture.output(print(gone)), collapse = " ")
          check(grepl("closed", shown), "print after close")
        }
        accepted <- FALSE
      },
      print = {
        shown <- capture.output(print(m))
        check(grepl(sprintf("%s doubles", format(count, big.mark = ",")),
          shown[[1]],
          fixed = TRUE
        ), "print")
        accepted <- TRUE
      },
      collect = {
        # Dropped mappings are closed by the collector; their files stay.
        open_maps[[which]] <- NULL
        rm(m)
        invisible(gc())
        accepted <- TRUE
      }
    )
  }
  if (isTRUE(accepted)) counts[["accepted"]] <- counts[["accepted"]] + 1
  if (identical(accepted, FALSE)) counts[["refused"]] <- counts[["refused"]] + 1

  # Every file holds what the model says.
  for (path in paths[1:6]) {
    on_disk <- if (file.exists(path)) readBin(path, "raw", file.size(path))
    check(identical(on_disk, files[[path]]), paste("contents of", path))
  }
  if (length(failures) >= 20) break
}

for (entry in open_maps) close(entry$map)
cat(sprintf(
  "VortaniMap fuzz (seed %d): %d steps, %d refused, %d accepted, %d failures\n",
  seed, counts[["steps"]], counts[["refused"]], counts[["accepted"]],
  length(failures)
))
if (length(failures) > 0) {
  writeLines(failures)
  quit(status = 1)
}
