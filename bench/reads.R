# Reads of a warm mapping of 256 MiB (2^25 doubles; BENCH_READ_DOUBLES for
# another size) beside the same work on its values in memory, timed
# alternately in this process: `m[]` beside readBin() of the file, subscripts,
# comparisons, arithmetic, the cumulative functions, the summaries and the
# sorts (sort(), quantile(), median(); those that take no NA on a second
# file of the same values without them) beside base R on the values. Each
# row gives the median of the rounds' ratios, whether the answers are
# identical(), and the most R's heap grew while each side ran, as a
# multiple of its answer (in MiB for an answer under 1 KiB). A last row reads the file cold:
# `m[]` and readBin() each after the file's pages were dropped from the page
# cache (posix_fadvise(POSIX_FADV_DONTNEED) on it, checked with mincore()).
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

work <- tempfile("vortani-reads")
dir.create(work)
path <- file.path(work, "doubles.bin")
set.seed(30)
x <- runif(doubles)
x[sample.int(doubles, 2)] <- c(NA, NaN)
writeBin(x, path)
m <- map_doubles(path)
invisible(m[]) # the file in the page cache and its pages mapped

# The same values without NA and NaN, for the sorts that take none
# (quantile() without `na.rm`, and the partial sort it makes).
clean_path <- file.path(work, "clean.bin")
y <- x
y[is.na(y)] <- 0.5
writeBin(y, clean_path)
m2 <- map_doubles(clean_path)
invisible(m2[])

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
  "`m[m > 0.5]`" = list(function() m[m > 0.5], function() x[x > 0.5]),
  "`m + m`" = list(function() m + m, function() x + x),
  "`is.na(m)`" = list(function() is.na(m), function() is.na(x)),
  "`cumsum(m)`" = list(function() cumsum(m), function() cumsum(x)),
  "`anyNA(m)`" = list(function() anyNA(m), function() anyNA(x)),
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
  "`mean(m)`" = list(function() mean(m), function() mean(x)),
  "`sort(m)`" = list(function() sort(m), function() sort(x)),
  "`sort(m, decreasing = TRUE)`" = list(
    function() sort(m, decreasing = TRUE), function() sort(x, decreasing = TRUE)
  ),
  "`sort(m2)` (no NA)" = list(function() sort(m2), function() sort(y)),
  "`quantile(m2)` (no NA)" = list(function() quantile(m2), function() quantile(y)),
  "`median(m2)` (no NA)" = list(function() median(m2), function() median(y))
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

# The most R's heap grew while `f` ran, as a multiple of its answer; for an
# answer of less than 1 KiB (a summary, quantile()), in MiB.
peak_of <- function(f) {
  answer <- as.numeric(utils::object.size(f()))
  if (answer < 1024) {
    return(sprintf("%.0f MiB", heap_peak(f()) / 2^20))
  }
  sprintf("%.2f×", heap_peak(f()) / answer)
}

row_of <- function(name, times, same, peaks) {
  data.frame(
    read = name,
    mapping = sprintf("%.1f ms", 1000 * stats::median(times[, 1])),
    "in RAM" = sprintf("%.1f ms", 1000 * stats::median(times[, 2])),
    ratio = sprintf("%.2f×", stats::median(times[, 1] / times[, 2])),
    identical = if (same) "yes" else "NO",
    "peak, mapping" = peaks[[1]],
    "peak, in RAM" = peaks[[2]],
    check.names = FALSE
  )
}

rows <- lapply(names(reads), function(name) {
  calls <- reads[[name]]
  same <- identical(calls[[1]](), calls[[2]]())
  times <- time_collected(calls, rounds)
  row_of(name, times, same, lapply(calls, peak_of))
})

# Cold reads: the mapping closed while its file's pages are dropped (pages
# mapped into a process stay in the page cache), then mapped again.
helpers <- build(file.path("bench", "helpers.c"), work)
dyn.load(helpers)
close(m)
close(m2)
cold <- list(
  function() {
    left <- .Call("bench_evict", path)
    cold_map <- map_doubles(path)
    on.exit(close(cold_map))
    start <- bench::hires_time()
    values <- cold_map[]
    c(bench::hires_time() - start, left)
  },
  function() {
    left <- .Call("bench_evict", path)
    start <- bench::hires_time()
    values <- readBin(path, "double", doubles)
    c(bench::hires_time() - start, left)
  }
)
# A cold read varies more from one round to the next than a warm one.
cold_rounds <- 2 * rounds + 1
cold_times <- matrix(0, cold_rounds, 2)
left <- 0
for (r in seq_len(cold_rounds)) {
  order <- if (r %% 2 == 0) 2:1 else 1:2
  for (k in order) {
    got <- cold[[k]]()
    cold_times[r, k] <- got[[1]]
    left <- max(left, got[[2]])
  }
}
m <- map_doubles(path)
rows[[length(rows) + 1]] <- row_of(
  "cold `m[]` / cold `readBin()`", cold_times,
  identical(m[], readBin(path, "double", doubles)), list("–", "–")
)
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
    where_run(label),
    getRversion(), rounds
  ), "",
  markdown_table(table), "",
  sprintf("- R's heap at its peak during `m[]`: %.3f× its answer", peak),
  sprintf("- during `m > 0.5`: %.3f× its answer", peak_gt),
  sprintf(
    paste(
      "- cold reads: the median of %d rounds, each after the file's pages",
      "were dropped; at most %.1f%% of them were still in the page cache"
    ),
    cold_rounds, 100 * left
  )
)
write_section(paste("reads", label), lines)
writeLines(lines)
close(m)
unlink(work, recursive = TRUE)
