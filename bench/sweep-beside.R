# What the trace adds on a warm file, the smallest of the sweep's files against
# the 1 GiB one, measured side by side: the routine and the plain untraced loop
# on both files, alternately in one R process whose stdout goes to a file, so
# that both differences are taken under the same load. Run by bench/sweep.R.
#
# Rscript bench/sweep-beside.R <small path> <small size> <large path>
#   <large size> <n> <results.csv> <helpers.so>

source(file.path("bench", "common.R"))
args <- commandArgs(trailingOnly = TRUE)
n <- as.integer(args[[5]])
results <- args[[6]]
dyn.load(args[[7]])
loadNamespace("Vortani")

# The same positions and values as the sweep's own warm calls on each file.
file_setup <- function(path, size) {
  set.seed(n)
  positions <- as.double(sample.int(size, n, replace = TRUE))
  values <- round(runif(n, -1000, 1000), 3)
  m <- VortaniMap::map_doubles(path)
  .Call("bench_sync", path)
  list(
    size = size,
    routine = function() {
      .Call("mmapReplaceReal", positions, values, m, PACKAGE = "Vortani")
    },
    plain = function() .Call("bench_plain_write", m$data, positions, values)
  )
}
files <- list(
  file_setup(args[[1]], as.numeric(args[[2]])),
  file_setup(args[[3]], as.numeric(args[[4]]))
)

# A first call of each, not timed, maps the pages; then rounds of all four.
calls <- unlist(lapply(files, function(f) list(f$routine, f$plain)))
for (call in calls) call()
times <- time_alternately(calls, 7)
flush(stdout())

ns <- apply(times, 2, median) / n * 1e9
write.table(
  data.frame(
    size = vapply(files, `[[`, 0, "size"),
    routine = ns[c(1, 3)], plain = ns[c(2, 4)]
  ),
  results,
  sep = ",", col.names = FALSE, row.names = FALSE
)
