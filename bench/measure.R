# One measurement, run by bench/run.R in its own R process whose stdout goes to
# a file: times `reps` calls of one method on `n` random positions into a file
# of `n` doubles and appends a line to the results file.
#
# Rscript bench/measure.R <method> <n> <reps> <reference.so> <results.csv>
#   <helpers.so> [pinned]
#
# With "pinned" (run under `taskset -c 0` by bench/run.R) the results are
# named "<method> pinned".

source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)
method <- args[[1]]
n <- as.integer(args[[2]])
reps <- as.integer(args[[3]])
reference <- args[[4]]
results <- args[[5]]
helpers <- args[[6]]
pinned <- identical(args[7], "pinned")

# The same inputs for every method at a given n.
set.seed(n)
positions <- as.double(sample.int(n, n, replace = TRUE))
values <- round(runif(n, -1000, 1000), 3)
initial <- runif(n)

dir <- tempfile("bench")
dir.create(dir)
path <- file.path(dir, "doubles.bin")
writeBin(initial, path)

loadNamespace("Vortani")
routine <- function(m) {
  .Call("mmapReplaceReal", positions, values, m, PACKAGE = "Vortani")
}
mapping <- function() VortaniMap::map_doubles(path)

per_line <- function() {
  getNativeSymbolInfo("trace_per_line", dyn.load(reference))
}

call <- switch(method,
  routine = {
    m <- mapping()
    function() routine(m)
  },
  # A call refused by its last position: every argument check runs in full,
  # then nothing is written or printed.
  checks = {
    m <- mapping()
    refused <- positions
    refused[n] <- n + 1
    function() {
      tryCatch(
        .Call("mmapReplaceReal", refused, values, m, PACKAGE = "Vortani"),
        error = function(e) NULL
      )
    }
  },
  # The floor: the routine's own trace, prebuilt, printed through Rprintf in
  # the routine's chunks.
  floor = {
    m <- mapping()
    # The first call leaves the file as every later call finds it, so each
    # call from the second on prints the same trace, and the calls timed
    # beside the floor print that one. The first call's is about 3% shorter:
    # its old values are the file's initial ones, in [0, 1).
    routine(m)
    trace <- tempfile()
    sink(trace)
    routine(m)
    sink()
    dyn.load(helpers)
    # stdout is a file: the routine's chunks into a regular file, up to
    # 4096 lines under 1 MiB (Vortani/src/output.cpp).
    chunks <- .Call("bench_chunks", readLines(trace), 2^20, 4096)
    unlink(trace)
    function() .Call("bench_print_chunks", chunks)
  },
  "per-line" = {
    m <- mapping()
    symbol <- per_line()
    function() .Call(symbol, positions, values, m)
  },
  # What R code alone can do: the file read into memory, the same loop and
  # trace line in R, and the file written back.
  "R loop" = function() {
    x <- readBin(path, "double", n = n)
    for (i in seq_len(n)) {
      k <- trunc(positions[i])
      cat(sprintf(
        "i %d p %f p2 %d v %f o %f\n",
        i - 1L, positions[i], as.integer(k - 1), values[i], x[k]
      ))
      x[k] <- values[i]
    }
    writeBin(x, path)
  },
  # Untraced scatter writes into file-backed arrays.
  bigmemory = {
    bm <- bigmemory::filebacked.big.matrix(n, 1,
      type = "double", backingpath = dir,
      backingfile = "bm.bin", descriptorfile = "bm.desc"
    )
    bm[, 1] <- initial
    function() bm[positions, 1] <- values
  },
  ff = {
    f <- ff::ff(initial, vmode = "double", filename = file.path(dir, "ff.bin"))
    function() f[positions] <- values
  },
  # Memory allocated per call, as bench::mark() measures it.
  alloc = {
    m <- mapping()
    symbol <- per_line()
    # Once first, so that R's compiler has compiled replace_real().
    Vortani::replace_real(m, positions, values)
    marks <- bench::mark(
      routine = .Call(
        "mmapReplaceReal", positions, values, m,
        PACKAGE = "Vortani"
      ),
      "per-line" = .Call(symbol, positions, values, m),
      replace_real = Vortani::replace_real(m, positions, values),
      iterations = reps, check = FALSE, filter_gc = FALSE
    )
    write.table(
      data.frame(
        method = names(marks$expression), n = n, reps = reps,
        ns = NA, bytes = as.numeric(marks$mem_alloc)
      ),
      results,
      append = TRUE, sep = ",", col.names = FALSE, row.names = FALSE
    )
    quit(save = "no")
  },
  stop("Unknown method: ", method, call. = FALSE)
)

# The floor is timed side by side with the routine, alternately in this
# process, so that the ratio of the two does not depend on the machine's load.
calls <- list(call)
names(calls) <- method
if (method == "floor") calls[["floor-routine"]] <- function() routine(m)

times <- time_alternately(calls, reps)
flush(stdout())

write.table(
  data.frame(
    method = paste0(names(calls), if (pinned) " pinned"), n = n, reps = reps,
    ns = apply(times, 2, median) / n * 1e9, bytes = NA
  ),
  results,
  append = TRUE, sep = ",", col.names = FALSE, row.names = FALSE
)
