# Reads of a warm mapping of 256 MiB (2^25 doubles; BENCH_READ_DOUBLES for
# another size) beside the same work on its values in memory, timed
# alternately in this process: `m[]` beside readBin() of the file, subscripts,
# a comparison and the summaries beside base R on the values. Each row gives
# the median of the rounds' ratios, whether the answers are identical(), and
# for `m[]` the most R's heap grew while it ran, as a multiple of its answer.
# Writes its table into bench/README.md, the section "reads free", or "reads
# pinned" with BENCH_LABEL=pinned (`make bench` runs it free, then pinned to
# one core).
#
# Rscript bench/reads.R   (from the top of the repository, after
# `make install`; about 1.5 GB of memory and 256 MiB of disk)

.libPaths(c(file.path(getwd(), paste0(".lib-", getRversion())), .libPaths()))
suppressPackageStartupMessages(library(VortaniMap))
source(file.path("bench", "common.R"))

doubles <- as.numeric(Sys.getenv("BENCH_READ_DOUBLES", 2^25))
rounds <- as.numeric(Sys.getenv("BENCH_READ_ROUNDS", 7))
label <- Sys.getenv("BENCH_LABEL", "free")

# The most R's heap grew beyond what it held before `expr`, in bytes.
heap_peak <- function(expr) {
  invisible(gc(reset = TRUE))
  before <- gc()[, "max used"]
  force(expr)
  sum((gc()[, "max used"] - before) * c(56, 8))
}

work <- tempfile("vortani-reads")
dir.create(work)
path <- file.path(work, "doubles.bin")
set.seed(30)
x <- runif(doubles)
x[sample.int(doubles, 2)] <- c(NA, NaN)
writeBin(x, path)
m <- map_doubles(path)
invisible(m[]) # the file in the page cache and its pages mapped

from <- min(1e6, doubles / 4)
stretch <- from:(from + min(1e7, doubles / 2) - 1)
idx <- sample.int(doubles, min(1e6, doubles))

reads <- list(
  "`m[]` / `readBin()` of the file" = list(
    function() m[], function() readBin(path, "double", doubles)
  ),
  "`m[a:b]` (10^7 positions)" = list(
    function() m[stretch], function() x[stretch]
  ),
  "`m[idx]` (10^6 random positions)" = list(
    function() m[idx], function() x[idx]
  ),
  "`m > 0.5`" = list(function() m > 0.5, function() x > 0.5),
  "`m * 2`" = list(function() m * 2, function() x * 2),
  "`abs(m)`" = list(function() abs(m), function() abs(x)),
  "`min(m)`" = list(function() min(m), function() min(x)),
  "`max(m)`" = list(function() max(m), function() max(x)),
  "`min(m, na.rm = TRUE)`" = list(
    function() min(m, na.rm = TRUE), function() min(x, na.rm = TRUE)
  ),
  "`which.max(m)`" = list(function() which.max(m), function() which.max(x)),
  "`which.min(m)`" = list(function() which.min(m), function() which.min(x)),
  "`sum(m)`" = list(function() sum(m), function() sum(x)),
  "`mean(m)`" = list(function() mean(m), function() mean(x))
)

# Each call timed after a collection, so that the garbage of the call before
# it (an answer of 256 MiB) is not collected inside it: the two sides of a row
# allocate alike, and neither pays for the other's.
collected <- function(calls) {
  lapply(calls, function(f) {
    force(f)
    function() {
      invisible(gc())
      start <- bench::hires_time()
      f()
      bench::hires_time() - start
    }
  })
}

# As time_alternately() (common.R), timing only the calls, not the
# collections before them.
time_collected <- function(calls, rounds) {
  timed <- collected(calls)
  times <- matrix(0, rounds, length(calls))
  for (r in seq_len(rounds)) {
    order <- seq_along(calls)
    if (r %% 2 == 0) order <- rev(order)
    for (k in order) times[r, k] <- timed[[k]]()
  }
  times
}

rows <- lapply(names(reads), function(name) {
  calls <- reads[[name]]
  same <- identical(calls[[1]](), calls[[2]]())
  times <- time_collected(calls, rounds)
  data.frame(
    read = name,
    mapping = sprintf("%.1f ms", 1000 * stats::median(times[, 1])),
    "in RAM" = sprintf("%.1f ms", 1000 * stats::median(times[, 2])),
    ratio = sprintf("%.2f×", stats::median(times[, 1] / times[, 2])),
    identical = if (same) "yes" else "NO",
    check.names = FALSE
  )
})
table <- do.call(rbind, rows)
peak <- heap_peak(m[]) / (8 * doubles)
peak_gt <- heap_peak(m > 0.5) / (4 * doubles)

lines <- c(
  sprintf(
    paste(
      "%s doubles (%s MiB), warm, measured %s, %s, R %s: the median of %d",
      "rounds timed alternately in one process, each call after a gc()."
    ),
    format(doubles, big.mark = ","), format(8 * doubles / 2^20),
    format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
    if (label == "pinned") {
      "pinned to one core (taskset -c 0)"
    } else {
      "on the cores the system gives"
    },
    getRversion(), rounds
  ), "",
  markdown_table(table), "",
  sprintf("- R's heap at its peak during `m[]`: %.3f× its answer", peak),
  sprintf("- during `m > 0.5`: %.3f× its answer", peak_gt)
)
write_section(paste("reads", label), lines)
writeLines(lines)
close(m)
unlink(work, recursive = TRUE)
