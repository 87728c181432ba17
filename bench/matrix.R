# A mapping with dimensions: a warm file of 256 MiB mapped as a matrix of
# 2^15 rows and 2^10 columns, read by columns and rows and summed by columns
# and rows beside the same on the matrix in memory, and written by rows and
# columns beside replace_real() with the same linear positions (the trace
# going to this process's stdout), timed alternately in one process. Each
# row gives the median of the rounds' ratios and whether the answers are
# identical(); the peak of R's heap during the column and row sums is given
# beside the matrix's size. Writes its section of bench/README.md, "matrix
# free", or with BENCH_LABEL=pinned "matrix pinned" (`make bench` runs it
# free, then pinned to one core with taskset -c 0).
#
# Rscript bench/matrix.R >/dev/null   (from the top of the repository, after
# `make install`; about 1 GB of memory and 256 MiB of disk)

.libPaths(c(file.path(getwd(), paste0(".lib-", getRversion())), .libPaths()))
suppressPackageStartupMessages(library(Vortani))
source(file.path("bench", "common.R"))

label <- Sys.getenv("BENCH_LABEL", "free")
rounds <- as.numeric(Sys.getenv("BENCH_MATRIX_ROUNDS", 21))
rows <- 2^15
cols <- 2^10

work <- tempfile("vortani-matrix")
dir.create(work)
path <- file.path(work, "matrix.bin")
set.seed(40)
x <- matrix(runif(rows * cols), rows, cols)
writeBin(as.double(x), path)
m <- map_doubles(path, dim = c(rows, cols))
invisible(m[]) # the file in the page cache and its pages mapped

# Each call `times` times, for reads too short to time one by one.
repeated <- function(f, times) function() for (k in seq_len(times)) f()

j <- 517
i <- 12345
block <- 300:363
reads <- list(
  "`m[, j]` (20 times)" = list(
    repeated(function() m[, j], 20), repeated(function() x[, j], 20),
    function() m[, j], function() x[, j]
  ),
  "`m[, j:(j + 63)]` (64 columns)" = list(
    function() m[, block], function() x[, block],
    function() m[, block], function() x[, block]
  ),
  "`m[i, ]`" = list(
    repeated(function() m[i, ], 5), repeated(function() x[i, ], 5),
    function() m[i, ], function() x[i, ]
  ),
  "`colSums(m)`" = list(
    function() colSums(m), function() base::colSums(x),
    function() colSums(m), function() base::colSums(x)
  ),
  "`rowSums(m)`" = list(
    function() rowSums(m), function() base::rowSums(x),
    function() rowSums(m), function() base::rowSums(x)
  ),
  "`colMeans(m, na.rm = TRUE)`" = list(
    function() colMeans(m, na.rm = TRUE),
    function() base::colMeans(x, na.rm = TRUE),
    function() colMeans(m, na.rm = TRUE),
    function() base::colMeans(x, na.rm = TRUE)
  )
)

read_rows <- lapply(names(reads), function(name) {
  calls <- reads[[name]]
  same <- identical(calls[[3]](), calls[[4]]())
  times <- time_alternately(calls[1:2], rounds)
  data.frame(
    call = name,
    mapping = sprintf("%.3f ms", 1000 * stats::median(times[, 1])),
    "in RAM" = sprintf("%.3f ms", 1000 * stats::median(times[, 2])),
    ratio = sprintf("%.2f×", stats::median(times[, 1] / times[, 2])),
    identical = if (same) "yes" else "NO",
    check.names = FALSE
  )
})

# Writes: a block of rows and columns beside replace_real() of its linear
# positions, column after column, with the same values.
write_rows <- lapply(c(1e3, 1e5, 1e6), function(n) {
  r <- 1000:(999 + min(n, 1e4))
  k <- 100:(99 + n / length(r))
  p <- as.double(outer(r, (k - 1) * rows, "+"))
  v <- runif(n)
  calls <- list(
    function() replace_real(m, p, v),
    function() m[r, k] <- v
  )
  times <- time_alternately(calls, max(11, min(201, 2e6 / n)))
  data.frame(
    call = sprintf(
      "`m[i, j] <- v` (%s cells) / `replace_real()`",
      format(n, big.mark = ",", scientific = FALSE)
    ),
    mapping = sprintf("%.3f ms", 1000 * stats::median(times[, 2])),
    "in RAM" = sprintf("%.3f ms", 1000 * stats::median(times[, 1])),
    ratio = sprintf("%.3f×", stats::median(times[, 2] / times[, 1])),
    identical = if (identical(m[r, k, drop = FALSE], matrix(v, length(r)))) "yes" else "NO",
    check.names = FALSE
  )
})

table <- do.call(rbind, c(read_rows, write_rows))
names(table)[3] <- "in RAM / replace_real()"
peaks <- vapply(
  list(quote(colSums(m)), quote(rowSums(m)), quote(rowMeans(m, na.rm = TRUE))),
  function(e) heap_peak(eval(e)), 0
)

lines <- c(
  sprintf(
    paste(
      "A warm file of %s MiB as a matrix of 2^15 x 2^10 doubles, measured",
      "%s, %s, R %s: the median of %d rounds timed alternately in one",
      "process (writes: as many rounds as keep 2 * 10^6 cells, 11 to 201)."
    ),
    format(8 * rows * cols / 2^20), format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
    where_run(label),
    getRversion(), rounds
  ), "",
  markdown_table(table), "",
  sprintf(
    paste(
      "- R's heap at its peak during `colSums(m)`: %s bytes, `rowSums(m)`:",
      "%s, `rowMeans(m, na.rm = TRUE)`: %s (the matrix: %s)"
    ),
    format(peaks[[1]], big.mark = ","), format(peaks[[2]], big.mark = ","),
    format(peaks[[3]], big.mark = ","), format(8 * rows * cols, big.mark = ",")
  ),
  ""
)
write_section(paste("matrix", label), lines)
writeLines(lines, stderr())
close(m)
unlink(work, recursive = TRUE)
