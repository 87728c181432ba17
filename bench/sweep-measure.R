# One measurement of the file-size sweep, run by bench/sweep.R in its own R
# process with stdout going to a file: random writes by one method into the
# sweep's file of `size` doubles, warm or cold, appended as a line to the
# results file.
#
# Rscript bench/sweep-measure.R <method> <path> <size> <warm|cold> <n>
#   <results.csv> <helpers.so>

args <- commandArgs(trailingOnly = TRUE)
method <- args[[1]]
path <- args[[2]]
size <- as.numeric(args[[3]])
state <- args[[4]]
n <- as.integer(args[[5]])
results <- args[[6]]
dyn.load(args[[7]])
loadNamespace("Vortani")

set.seed(n)
positions <- as.double(sample.int(size, n, replace = TRUE))
values <- round(runif(n, -1000, 1000), 3)

call <- switch(method,
  routine = {
    m <- VortaniMap::map_doubles(path)
    function() {
      .Call("mmapReplaceReal", positions, values, m, PACKAGE = "Vortani")
    }
  },
  # The same mapping written by a plain C loop: no checks, no trace.
  "plain mmap" = {
    m <- VortaniMap::map_doubles(path)
    function() .Call("bench_plain_write", m$data, positions, values)
  },
  bigmemory = {
    bm <- bigmemory::attach.big.matrix(paste0(path, ".desc"))
    function() bm[positions, 1] <- values
  },
  ff = {
    f <- ff::ff(filename = path, vmode = "double", length = size)
    function() f[positions] <- values
  },
  stop("Unknown method: ", method, call. = FALSE)
)

# Warm: the file in the page cache, its earlier writes written out (so that
# their write-back does not fall into the timed calls) and its pages mapped,
# by a first call that is not timed, then the median of three calls. Cold:
# one call, after the file's pages were dropped from the page cache and
# checked to be gone (pages that this process has mapped cannot be dropped,
# so a second call would not be cold).
times <- numeric(if (state == "warm") 3 else 1)
resident <- numeric(length(times))
if (state == "warm") {
  .Call("bench_sync", path)
  call()
}
for (r in seq_along(times)) {
  if (state == "cold") resident[r] <- .Call("bench_evict", path)
  start <- bench::hires_time()
  call()
  times[r] <- bench::hires_time() - start
}
flush(stdout())
if (any(resident > 0.01)) {
  warning(sprintf("%.1f%% of the file stayed in the page cache", 100 * max(resident)))
}

write.table(
  data.frame(
    method = method, size = size, state = state, n = n,
    ns = median(times) / n * 1e9
  ),
  results,
  append = TRUE, sep = ",", col.names = FALSE, row.names = FALSE
)
