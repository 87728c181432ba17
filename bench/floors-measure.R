# One measurement of bench/floors.R, run in its own R process whose stdout is
# the output measured (a regular file or /dev/null): the routine on `n`
# random positions into a file of `n` doubles, beside R's floor (the same
# bytes through Rprintf() in the routine's chunks for that output) and the
# machine's floor (the same bytes with write(2), 1 MiB at a time), timed
# alternately call by call. Appends a row of ns per element to `results`.
#
# Rscript bench/floors-measure.R <n> <output> <rounds> <helpers.so>
#   <results.csv> <label>

.libPaths(c(file.path(getwd(), paste0(".lib-", getRversion())), .libPaths()))
source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[[1]])
output <- args[[2]]
rounds <- as.integer(args[[3]])
helpers <- args[[4]]
results <- args[[5]]
label <- args[[6]]

set.seed(n)
positions <- as.double(sample.int(n, n, replace = TRUE))
values <- round(runif(n, -1000, 1000), 3)
path <- tempfile(fileext = ".bin")
writeBin(runif(n), path)
loadNamespace("Vortani")
m <- VortaniMap::map_doubles(path)
routine <- function() {
  .Call("mmapReplaceReal", positions, values, m, PACKAGE = "Vortani")
}

# The first call leaves the file as every later call finds it, so every
# later call prints the trace that the second one prints.
dyn.load(helpers)
sink(nullfile())
routine()
sink()
trace <- tempfile()
sink(trace)
routine()
sink()
lines <- readLines(trace)
unlink(trace)
# The routine's chunks (Vortani/src/output.cpp): into a regular file and
# into /dev/null up to 4096 lines under 1 MiB (elsewhere up to 96 lines
# under 4 KiB).
chunks <- .Call("bench_chunks", lines, 2^20, 4096)
text <- charToRaw(paste0(lines, "\n", collapse = ""))
rm(lines)

calls <- list(
  routine = routine,
  r_floor = function() .Call("bench_print_chunks", chunks),
  machine_floor = function() .Call("bench_write_floor", text)
)
times <- time_alternately(calls, rounds,
  before = function() .Call("bench_rewind")
)
.Call("bench_rewind")
close(m)
unlink(path)

ns <- setNames(apply(times, 2, stats::median) / n * 1e9, names(calls))
write.table(
  data.frame(
    output = output, n = n, label = label, routine = ns[["routine"]],
    r_floor = ns[["r_floor"]], machine_floor = ns[["machine_floor"]]
  ),
  results,
  append = TRUE, sep = ",", col.names = FALSE, row.names = FALSE
)
