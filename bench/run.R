# The benchmark behind `make bench`: the package's routine side by side with
# the per-line loop (one Rprintf per element), an R loop with cat(sprintf())
# and, where installed, the untraced scatter writes of bigmemory and ff. Each
# measurement runs in its own R process with stdout going to a file.
#
# Rscript bench/run.R [n ...]
# Rscript bench/run.R --plot
#
# Prints a table of ns per element and the speed-up over the per-line loop,
# and writes it into bench/README.md (the section "trace"), with a plot in
# bench/bench.png. Where
# `taskset` is there, the floor and the routine beside it are measured once
# more on one core.

args <- commandArgs(trailingOnly = TRUE)
here <- "bench"
source(file.path(here, "common.R"))
reference_c <- file.path(
  "Vortani", "tests", "testthat", "reference", "per-line.c"
)

# ns per element against n, a line per method; the legend sits right of the
# plot, clear of the lines.
plot_results <- function(timed, file) {
  shown <- setdiff(
    unique(timed$method),
    c("checks", "floor-routine", "floor pinned", "floor-routine pinned")
  )
  colours <- seq_along(shown)
  png(file, width = 900, height = 500, res = 100)
  on.exit(dev.off())
  par(mar = c(5, 4, 4, 13))
  plot(range(timed$n), range(timed$ns[timed$method %in% shown]),
    type = "n", log = "xy", xlab = "n (random positions)",
    ylab = "ns per element",
    main = "Scatter write into a mapped file, stdout to a file"
  )
  for (i in seq_along(shown)) {
    line <- timed[timed$method == shown[i], ]
    lines(line$n, line$ns, type = "b", pch = 19, col = colours[i], lwd = 2)
  }
  labels <- ifelse(shown %in% c("bigmemory", "ff"),
    paste(shown, "(untraced)"), shown
  )
  legend("topright", labels,
    inset = c(-0.36, 0), xpd = TRUE, col = colours, pch = 19, lwd = 2,
    bty = "n", cex = 0.9
  )
}

# `--plot` only redraws bench.png from the last results.csv.
if (identical(args, "--plot")) {
  results <- read.csv(file.path(here, "results.csv"))
  plot_results(results, file.path(here, "bench.png"))
  quit(save = "no")
}

sizes <- if (length(args) > 0) as.integer(args) else c(1e3, 1e4, 1e5, 2e5, 1e6)

work <- tempfile("vortani-bench")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))

# The per-line loop and the benchmark's helpers, built here from C.
reference <- build(reference_c, work)
helpers <- build(file.path(here, "helpers.c"), work)

traced <- c("routine", "per-line", "R loop")
peers <- Filter(
  function(pkg) requireNamespace(pkg, quietly = TRUE),
  c("bigmemory", "ff")
)
if (length(peers) < 2) {
  message("Not installed, left out: ", setdiff(c("bigmemory", "ff"), peers))
}
methods <- c(traced, "floor", "checks", peers)
taskset <- Sys.which("taskset")
if (nzchar(taskset)) methods <- c(methods, "floor pinned")

results <- file.path(work, "results.csv")
rscript <- file.path(R.home("bin"), "Rscript")

# "floor pinned" is the floor on one core, under `taskset -c 0`.
measure <- function(method, n, reps, stdout) {
  pinned <- method == "floor pinned"
  command <- c(
    file.path(here, "measure.R"), shQuote(sub(" pinned$", "", method)), n,
    reps, reference, results, helpers, if (pinned) "pinned"
  )
  status <- if (pinned) {
    system2(taskset, c("-c", "0", rscript, command), stdout = stdout)
  } else {
    system2(rscript, command, stdout = stdout)
  }
  if (status != 0) stop(method, " failed at n = ", n, call. = FALSE)
}

# The sweep runs several rounds, so that a burst of load on a shared machine
# spoils one round's numbers rather than one method's; each cell is the median
# over the rounds.
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "3"))
same_output <- setNames(rep(TRUE, length(sizes)), sizes)
for (round in seq_len(rounds)) {
  for (n in sizes) {
    # About 4 * 10^5 elements per method and round, in at least three calls.
    reps <- max(3, min(100, round(4e5 / n)))
    outputs <- character()
    for (method in methods) {
      message(sprintf(
        "round %d of %d: n = %-8d %-10s (%d calls)",
        round, rounds, n, method, reps
      ))
      out <- file.path(work, paste0(make.names(method), "-", n, ".txt"))
      measure(method, n, reps, out)
      if (method %in% traced) outputs[[method]] <- tools::md5sum(out)
      unlink(out)
    }
    key <- as.character(n)
    same_output[[key]] <- same_output[[key]] && length(unique(outputs)) == 1
  }
}
measure("alloc", 2e5, 3, FALSE)

rows <- read.csv(results,
  header = FALSE,
  col.names = c("method", "n", "reps", "ns", "bytes")
)
timed <- aggregate(ns ~ method + n, rows[!is.na(rows$ns), ], median)
timed <- timed[order(timed$n, match(timed$method, methods)), ]
per_line <- timed[timed$method == "per-line", c("n", "ns")]
timed$speedup <- per_line$ns[match(timed$n, per_line$n)] / timed$ns

# One row per n, a column per method: ns per element (speed-up); for the
# checks, their share of the routine's call.
routine <- timed[timed$method == "routine", c("n", "ns")]
share <- timed$ns / routine$ns[match(timed$n, routine$n)]
cell <- ifelse(timed$method == "checks",
  sprintf("%.0f (%.1f%%)", timed$ns, 100 * share),
  sprintf("%.0f (%.1f×)", timed$ns, timed$speedup)
)
# For the floor: the time of the routine measured beside it, as a multiple.
for (floor in c("floor", "floor pinned")) {
  beside <- timed[
    timed$method == sub("floor", "floor-routine", floor),
    c("n", "ns")
  ]
  floor_ratio <- beside$ns[match(timed$n, beside$n)] / timed$ns
  cell[timed$method == floor] <- sprintf(
    "%.0f (routine %.2f×)", timed$ns, floor_ratio
  )[timed$method == floor]
}
timed_cells <- !grepl("^floor-routine", timed$method)
table <- reshape(
  data.frame(n = timed$n, method = timed$method, cell = cell)[timed_cells, ],
  idvar = "n", timevar = "method", direction = "wide"
)
names(table) <- sub("^cell\\.", "", names(table))
table$n <- format(table$n, big.mark = ",", scientific = FALSE)
table$"same bytes" <- ifelse(same_output[as.character(sizes)], "yes", "NO")

at <- function(method, n) timed$ns[timed$method == method & timed$n == n]
alloc <- rows[is.na(rows$ns), ]
verdicts <- character()
if (2e5 %in% sizes) {
  speedup <- at("per-line", 2e5) / at("routine", 2e5)
  check_share <- at("checks", 2e5) / at("routine", 2e5)
  verdicts <- c(
    sprintf(
      "At n = 200,000: the routine is %.1f× as fast as the per-line loop",
      speedup
    ),
    sprintf("its argument checks take %.2f%% of a call", 100 * check_share),
    sprintf(
      "it takes %.2f× the time of printing its own trace (the floor)",
      at("floor-routine", 2e5) / at("floor", 2e5)
    )
  )
  if ("floor pinned" %in% methods) {
    verdicts <- c(verdicts, sprintf(
      "on one core, %.2f× the floor",
      at("floor-routine pinned", 2e5) / at("floor pinned", 2e5)
    ))
  }
}
verdicts <- c(verdicts, sprintf(
  "memory allocated per call at n = 200,000 (bench::mark): %s",
  paste0(alloc$method, " ", alloc$bytes, " B", collapse = ", ")
))

markdown <- c(
  sprintf(paste(
    "ns per element (speed-up over the per-line loop), the median of %d",
    "rounds; stdout to a file."
  ), rounds),
  paste(
    "`floor` prints the routine's own trace, prebuilt, through `Rprintf()`",
    "in the routine's chunks, with the time of the routine measured beside it",
    "in the same process as a multiple of it; `floor pinned` the same on one",
    "core (`taskset -c 0`).",
    "`checks` is a call refused by its last position (all checks, no writes),",
    "with its share of the routine's call. bigmemory and ff are untraced."
  ),
  "",
  markdown_table(table),
  "",
  paste0("- ", verdicts)
)
writeLines(markdown)
write_section("trace", markdown)

write.csv(timed[c("method", "n", "ns")], file.path(here, "results.csv"),
  row.names = FALSE
)
plot_results(timed, file.path(here, "bench.png"))
