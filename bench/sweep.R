# The file-size sweep behind `make bench`: random writes into files of 10^5 to
# 2^27 doubles (800 KB to 1 GiB), warm and cold, by the routine, the plain
# untraced loop on the same mapping, bigmemory and ff, all on the same file.
# Each measurement runs in its own R process with stdout going to a file.
#
# Rscript bench/sweep.R
#
# BENCH_MAX_DOUBLES=1073741824 adds files of 2^28, 2^29 and 2^30 doubles (8
# GiB for the largest; about 16 GiB of disk in all). Writes its table into
# bench/README.md (the section "sweep") and the log-log plot bench/sweep.png.

here <- "bench"
source(file.path(here, "common.R"))
work <- tempfile("vortani-sweep")
dir.create(work)
on.exit(unlink(work, recursive = TRUE))

largest <- as.numeric(Sys.getenv("BENCH_MAX_DOUBLES", 2^27))
sizes <- c(1e5, 1e6, 1e7, 1e8, 2^(27:30))
sizes <- sizes[sizes <= largest]
writes <- c(warm = 1e6, cold = 2e4)

helpers_so <- build(file.path(here, "helpers.c"), work)

peers <- Filter(
  function(pkg) requireNamespace(pkg, quietly = TRUE),
  c("bigmemory", "ff")
)
methods <- c("routine", "plain mmap", peers)
results <- file.path(work, "sweep.csv")
beside_results <- file.path(work, "beside.csv")
rscript <- file.path(R.home("bin"), "Rscript")

# A file of random doubles, made by bigmemory where it is installed so that
# bigmemory has its descriptor; the other methods open the same file.
make_file <- function(size) {
  path <- file.path(work, sprintf("doubles-%.0f.bin", size))
  if ("bigmemory" %in% peers) {
    bigmemory::filebacked.big.matrix(size, 1,
      type = "double", backingpath = work, backingfile = basename(path),
      descriptorfile = paste0(basename(path), ".desc")
    )
    gc()
  }
  con <- file(path, if (file.exists(path)) "r+b" else "wb")
  block <- 2^22
  for (from in seq(0, size - 1, by = block)) {
    writeBin(runif(min(block, size - from)), con)
  }
  close(con)
  path
}

# Runs one of the measurement scripts in its own R process, with its stdout
# going to a file that is removed after it.
run_measurement <- function(script, args, failure) {
  out <- file.path(work, "stdout.txt")
  status <- system2(rscript, c(file.path(here, script), args), stdout = out)
  unlink(out)
  if (status != 0) stop(failure, call. = FALSE)
}

for (size in sizes) {
  path <- make_file(size)
  for (state in names(writes)) {
    for (method in methods) {
      message(sprintf("size %.0f %-5s %s", size, state, method))
      run_measurement("sweep-measure.R", c(
        shQuote(method), path, size, state, writes[[state]], results,
        helpers_so
      ), paste(method, "failed at size", size))
    }
  }
  # The smallest file stays for the side-by-side measurement against 1 GiB.
  if (size == sizes[1]) {
    small <- path
    next
  }
  if (size == 2^27) {
    run_measurement("sweep-beside.R", c(
      small, sizes[1], path, size, writes[["warm"]], beside_results,
      helpers_so
    ), "the side-by-side measurement failed")
  }
  unlink(c(path, paste0(path, ".desc")))
}
unlink(c(small, paste0(small, ".desc")))

rows <- read.csv(results,
  header = FALSE,
  col.names = c("method", "size", "state", "n", "ns")
)
rows$line <- paste(rows$method, rows$state)

png(file.path(here, "sweep.png"), width = 900, height = 500, res = 100)
par(mar = c(5, 4, 4, 13))
lines_shown <- unique(rows$line)
colours <- match(sub(" (warm|cold)$", "", lines_shown), methods)
plot(range(rows$size * 8), range(rows$ns),
  type = "n", log = "xy", xlab = "file size (bytes)",
  ylab = "ns per element",
  main = "Random writes against file size, warm and cold"
)
for (i in seq_along(lines_shown)) {
  line <- rows[rows$line == lines_shown[i], ]
  lines(line$size * 8, line$ns,
    type = "b", pch = 19, col = colours[i], lwd = 2,
    lty = if (grepl("cold$", lines_shown[i])) 2 else 1
  )
}
legend("topright", lines_shown,
  inset = c(-0.36, 0), xpd = TRUE, col = colours, pch = 19, lwd = 2,
  lty = ifelse(grepl("cold$", lines_shown), 2, 1), bty = "n", cex = 0.9
)
invisible(dev.off())

cells <- reshape(
  data.frame(
    size = rows$size, line = rows$line,
    cell = sprintf("%.0f", rows$ns)
  ),
  idvar = "size", timevar = "line", direction = "wide"
)
names(cells) <- sub("^cell\\.", "", names(cells))
bytes <- cells$size * 8
cells$size <- sprintf(
  "%s (%s)", format(cells$size, big.mark = ",", scientific = FALSE),
  ifelse(bytes >= 2^30, sprintf("%.0f GiB", bytes / 2^30),
    ifelse(bytes >= 2^20, sprintf("%.0f MiB", bytes / 2^20),
      sprintf("%.0f KiB", bytes / 2^10)
    )
  )
)

at <- function(method, state, size) {
  rows$ns[rows$method == method & rows$state == state & rows$size == size]
}
gib <- 2^27
verdicts <- character()
if (gib %in% sizes) {
  cold <- at("routine", "cold", gib)
  verdicts <- c(verdicts, sprintf(
    "cold 1 GiB: the routine takes %s the time of %s",
    paste(sprintf("%.2f×", cold / sapply(setdiff(methods, "routine"),
      function(m) at(m, "cold", gib))), collapse = ", "),
    paste(setdiff(methods, "routine"), collapse = ", ")
  ))
  beside <- read.csv(beside_results,
    header = FALSE,
    col.names = c("size", "routine", "plain")
  )
  adds <- beside$routine - beside$plain
  verdicts <- c(verdicts, sprintf(paste(
    "warm, side by side in one process (the median of 7 rounds): the trace",
    "adds %.0f ns per element on the 1 GiB file and %.0f ns on the 800 KB one",
    "(%.2f×)"
  ), adds[2], adds[1], adds[2] / adds[1]))
}

markdown <- c(
  paste(
    "ns per element; stdout to a file.",
    sprintf(
      "Warm: %.0f random writes, the median of 3 calls, the file in the page cache and mapped.",
      writes[["warm"]]
    ),
    sprintf(
      "Cold: %.0f random writes in one call, the file dropped from the page cache before it.",
      writes[["cold"]]
    ),
    "`plain mmap` is an untraced C loop on the same mapping; bigmemory and ff are untraced."
  ),
  "",
  markdown_table(cells),
  "",
  if (length(verdicts)) paste0("- ", verdicts)
)
writeLines(markdown)
write_section("sweep", markdown)
