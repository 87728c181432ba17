# The traced write beside the floors of its print, with stdout a regular file
# and /dev/null: R's floor (the routine's own trace through Rprintf() in the
# routine's chunks for that output) and the machine's floor (the same bytes
# with write(2), 1 MiB at a time). Each output and size is measured in its own
# R process (bench/floors-measure.R), free and, where `taskset` is there,
# pinned to one core. Writes its table into bench/README.md, the section
# "floors" followed by the R version.
#
# Rscript bench/floors.R   (from the top of the repository, after
# `make install`)

source(file.path("bench", "common.R"))
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS_FLOORS", "31"))
sizes <- c(1e4, 1e5, 1e6)

work <- tempfile("vortani-floors")
dir.create(work)
helpers <- build(file.path("bench", "helpers.c"), work)
results <- file.path(work, "floors.csv")
rscript <- file.path(R.home("bin"), "Rscript")
taskset <- Sys.which("taskset")
labels <- c("free", if (nzchar(taskset)) "pinned")

for (label in labels) {
  for (output in c("file", "/dev/null")) {
    for (n in sizes) {
      message(sprintf("%s, stdout %s, n = %d", label, output, n))
      stdout <- if (output == "file") file.path(work, "trace.txt") else output
      command <- c(
        file.path("bench", "floors-measure.R"), n,
        if (output == "file") "file" else "null", rounds, helpers, results,
        label
      )
      status <- if (label == "pinned") {
        system2(taskset, c("-c", "0", rscript, command), stdout = stdout)
      } else {
        system2(rscript, command, stdout = stdout)
      }
      if (status != 0) stop("floors-measure.R failed", call. = FALSE)
    }
  }
}

rows <- read.csv(results,
  header = FALSE,
  col.names = c("output", "n", "label", "routine", "r_floor", "machine_floor")
)
unlink(work, recursive = TRUE)
lines <- c(
  sprintf(
    paste(
      "Measured %s, R %s: ns per element, the median of %d calls of each",
      "timed alternately; the routine's time as a multiple of each floor."
    ),
    format(Sys.time(), "%Y-%m-%d %H:%M %Z"), getRversion(), rounds
  ), "",
  paste(
    "| stdout | n | cores | routine | R's floor | machine's floor |",
    "routine / R's floor | routine / machine's floor |"
  ),
  "|---|---:|---|---:|---:|---:|---:|---:|",
  sprintf(
    "| %s | %s | %s | %.1f | %.1f | %.1f | %.2f | %.2f |",
    ifelse(rows$output == "file", "a file", "/dev/null"),
    format(rows$n, big.mark = ",", scientific = FALSE), rows$label,
    rows$routine, rows$r_floor, rows$machine_floor,
    rows$routine / rows$r_floor, rows$routine / rows$machine_floor
  )
)
writeLines(lines)
write_section(paste("floors", getRversion()), lines)
