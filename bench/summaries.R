# The summaries that read a mapping in place, on a file of 1 GiB (2^27
# doubles; BENCH_SUMMARY_DOUBLES for another size): what they add to the
# process's anonymous memory, whether they equal base R's on the values, and
# what they cost beside base R's own summaries of the values in memory, timed
# alternately in this process with the file warm. Writes its table into
# bench/README.md, the section "summaries".
#
# Rscript bench/summaries.R   (from the top of the repository, after
# `make install`, which installs into .lib-<R version>/; about 3 GB of
# memory and 1 GiB of disk)

.libPaths(c(file.path(getwd(), paste0(".lib-", getRversion())), .libPaths()))
suppressPackageStartupMessages(library(VortaniMap))
source(file.path("bench", "common.R"))

doubles <- as.numeric(Sys.getenv("BENCH_SUMMARY_DOUBLES", 2^27))
rounds <- 7

# The process's anonymous resident memory in bytes: R's heap and the C
# library's, but not the pages of a mapped file.
anonymous <- function() {
  status <- readLines("/proc/self/status")
  line <- grep("^RssAnon:", status, value = TRUE)
  as.numeric(sub("^RssAnon:\\s+([0-9]+) kB$", "\\1", line)) * 1024
}

work <- tempfile("vortani-summaries")
dir.create(work)
path <- file.path(work, "doubles.bin")
m <- map_doubles(path, length = doubles)
# Random values in chunks, a few NA and NaN among them, written through a
# connection so that R's heap holds one chunk at a time.
con <- file(path, "r+b")
set.seed(18)
chunk <- 2^22
for (from in seq(1, doubles, by = chunk)) {
  values <- rnorm(min(chunk, doubles - from + 1), sd = 1e3)
  values[sample.int(length(values), 2)] <- c(NA, NaN)
  writeBin(values, con)
}
close(con)
rm(values)

summaries <- list(
  "sum(m)" = function(x) sum(x),
  "sum(m, na.rm = TRUE)" = function(x) sum(x, na.rm = TRUE),
  "mean(m)" = function(x) mean(x),
  "mean(m, na.rm = TRUE)" = function(x) mean(x, na.rm = TRUE),
  "range(m, na.rm = TRUE)" = function(x) range(x, na.rm = TRUE),
  "anyNA(m)" = function(x) anyNA(x),
  "which.max(m)" = function(x) which.max(x)
)

# The summaries of the mapping first, before the values are ever in memory;
# the first round reads the file into the page cache.
invisible(gc())
before <- anonymous()
on_map <- lapply(summaries, function(f) f(m))
grown <- anonymous() - before

# Base R's on the values, and the two side by side.
v <- m[]
on_values <- lapply(summaries, function(f) f(v))
same <- mapply(function(a, b) {
  bits <- function(x) if (is.double(x)) writeBin(x, raw()) else x
  identical(bits(a), bits(b))
}, on_map, on_values)

rows <- lapply(names(summaries), function(name) {
  f <- summaries[[name]]
  times <- time_alternately(list(function() f(m), function() f(v)), rounds)
  ratio <- median(times[, 1] / times[, 2])
  data.frame(
    summary = paste0("`", name, "`"),
    mapping = sprintf("%.0f ms", 1000 * median(times[, 1])),
    values = sprintf("%.0f ms", 1000 * median(times[, 2])),
    ratio = sprintf("%.2f×", ratio),
    "bit for bit" = if (same[[name]]) "yes" else "NO",
    check.names = FALSE
  )
})
table <- do.call(rbind, rows)

size <- sprintf(
  "%s doubles (%s MiB)", format(doubles, big.mark = ","),
  format(8 * doubles / 2^20, big.mark = ",")
)
report <- c(
  paste0(
    "Summaries of a mapping of ", size, ", warm, against base R's of the ",
    "same values in memory; the median of ", rounds, " rounds timed ",
    "alternately in one process."
  ),
  "",
  markdown_table(table),
  "",
  sprintf(
    "- anonymous memory added by the %d summaries of the mapping: %.1f MB",
    length(summaries), grown / 1e6
  ),
  sprintf(
    "- their answers equal base R's on the values bit for bit: %s",
    if (all(same)) "all" else paste(names(same)[!same], collapse = ", ")
  )
)
write_section("summaries", report)
writeLines(report)
close(m)
unlink(work, recursive = TRUE)
