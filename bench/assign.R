# `m[i] <- value` beside `replace_real()` on the same positions and values,
# plain positive double positions (a random order of 1 to n) and as many
# values, the trace going to this process's stdout: the median time of each,
# timed alternately call by call so that both meet the same machine, and the
# memory that R allocates for each (bench::mark()). Writes its table into
# bench/README.md, the section "assign free", or "assign pinned" with
# BENCH_LABEL=pinned (`make bench` runs it free, then pinned to one core).
#
# Rscript bench/assign.R >/dev/null   (from the top of the repository, after
# `make install`)

.libPaths(c(file.path(getwd(), paste0(".lib-", getRversion())), .libPaths()))
source(file.path("bench", "common.R"))
suppressPackageStartupMessages({
  library(Vortani)
  library(bench)
})

label <- Sys.getenv("BENCH_LABEL", "free")
sizes <- c(1e3, 1e4, 1e5, 1e6)

rows <- lapply(sizes, function(n) {
  path <- tempfile(fileext = ".bin")
  m <- map_doubles(path, length = n)
  on.exit({
    close(m)
    unlink(path)
  })
  set.seed(19)
  p <- as.double(sample.int(n))
  v <- runif(n)
  calls <- list(
    replace_real = function() replace_real(m, p, v),
    assign = function() m[p] <- v
  )
  # At least 51 rounds: the median of fewer moved by several percent from
  # one run to the next at 10^5 and 10^6 on a machine shared with others.
  rounds <- max(51, min(501, 2e6 / n))
  times <- time_alternately(calls, rounds)
  time <- apply(times, 2, stats::median)
  # Memory from a later call of each, once R has compiled both.
  alloc <- bench::mark(
    replace_real(m, p, v), m[p] <- v,
    check = FALSE, iterations = 3, filter_gc = FALSE
  )$mem_alloc
  data.frame(
    n = format(n, big.mark = ",", scientific = FALSE),
    replace_real_ms = signif(time[[1]] * 1e3, 3),
    assign_ms = signif(time[[2]] * 1e3, 3),
    ratio = round(time[[2]] / time[[1]], 3),
    replace_real_alloc = format(alloc[[1]]),
    assign_alloc = format(alloc[[2]])
  )
})
table <- do.call(rbind, rows)

lines <- c(
  sprintf(
    "Measured %s, %s, R %s: median of calls timed alternately.",
    format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
    where_run(label),
    getRversion()
  ), "",
  paste(
    "| n | replace_real() ms | m[i] <- v ms | ratio |",
    "replace_real() allocates | m[i] <- v allocates |"
  ),
  "|---:|---:|---:|---:|---:|---:|",
  sprintf(
    "| %s | %s | %s | %s | %s | %s |", table$n, table$replace_real_ms,
    table$assign_ms, table$ratio, table$replace_real_alloc, table$assign_alloc
  )
)
write_section(paste("assign", label), lines)
