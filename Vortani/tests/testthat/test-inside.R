# R code that runs inside a call: a calling handler, a time limit or an
# interrupt's handler runs while the trace is being printed, before the call
# unwinds. What it sees must be the log, and nothing it does may crash or
# hang R or make the trace contradict the file.

test_that("R code inside a call sees the log, cannot close or write, R lives", {
  skip_unless_posix("kill and truncate of a mapped file")
  # The child writes 3e6 elements (a third of them to 100 positions) into a
  # mapping of zeros and is cut short by a time limit or an interrupt. Its
  # handler replays the trace printed so far, tries to close the mapping and
  # to write into it, and reads it (a fault guard inside the call's own).
  # After the call, a guarded bus error is an R error again, and one from
  # outside reaches R's own handler.
  child <- c(
    "args <- commandArgs(TRUE)",
    "size <- 1e5",
    "m <- map_doubles(args[[1]], length = size)",
    "trace <- args[[2]]",
    "set.seed(1)",
    "n <- 3e6",
    "p <- sample(size, n, TRUE)",
    "hot <- runif(n) < 1 / 3",
    "p[hot] <- sample(100, sum(hot), TRUE)",
    # Ready before the clock starts, so that the cut falls inside the write.
    "p <- as.double(p)",
    "v <- seq_len(n) + 0.5",
    "replay <- function() {",
    "  f <- scan(trace, list('', 0, '', 0, '', 0, '', 0, '', 0), quiet = TRUE)",
    "  x <- double(size)",
    "  x[f[[6]] + 1] <- f[[8]]",
    "  x",
    "}",
    "seen <- NULL",
    "inside <- function(e) {",
    "  flush(con)",
    "  seen <<- c(",
    "    log = identical(m[], replay()),",
    "    close = tryCatch({ close(m); 'closed' }, error = conditionMessage),",
    "    write = tryCatch({ m[7] <- -1; 'written' }, error = conditionMessage),",
    "    raw = tryCatch({ replace_real(m, 7, -1); 'written' },",
    "      error = conditionMessage),",
    "    read = m[[1]] == m[1]",
    "  )",
    "}",
    "con <- file(trace, 'w')",
    "sink(con)",
    "ended <- tryCatch(",
    "  withCallingHandlers({",
    "    if (args[[3]] == 'interrupt') {",
    # The signal comes from a shell started just before the write, so it is
    # not sent much sooner: the write must have begun.
    "      system(sprintf('(sleep 0.05; kill -INT %d) &', Sys.getpid()))",
    "    } else {",
    sprintf(
      # Sooner where checking the trace is slow: fewer lines to check.
      "      setTimeLimit(elapsed = %s, transient = TRUE)", sized(0.05, 0.01)
    ),
    "    }",
    "    replace_real(m, p, v)",
    "    'completed'",
    "  },",
    "    error = inside, interrupt = inside",
    "  ),",
    "  error = function(e) 'error', interrupt = function(e) 'interrupt'",
    ")",
    "setTimeLimit()",
    "sink()",
    "close(con)",
    "after <- identical(m[], replay())",
    "message(paste(c(ended, seen, after), collapse = '\\n'))",
    "close(m)",
    "cut <- map_doubles(args[[4]], length = 2048)",
    "system2('truncate', c('-s', '4096', shQuote(args[[4]])))",
    "message(tryCatch(replace_real(cut, 600, 1), error = conditionMessage))",
    "system(sprintf('kill -BUS %d', Sys.getpid()))",
    "Sys.sleep(0.5)",
    "message('not stopped by the bus error')"
  )
  for (cut in c("time limit", "interrupt")) {
    path <- withr::local_tempfile(fileext = ".bin")
    trace <- withr::local_tempfile(fileext = ".txt")
    out <- withr::local_tempfile(fileext = ".txt")
    cut_file <- withr::local_tempfile(fileext = ".bin")
    said <- run_child(child, out, c(path, trace, cut, cut_file))
    expect_identical(said[1:7], c(
      if (cut == "interrupt") "interrupt" else "error",
      "TRUE",
      paste(
        "The mapping cannot be closed while a write into it is in",
        "progress; close it once the write has ended."
      ),
      rep(paste(
        "A write into a mapping is in progress: R code that runs inside it",
        "(a handler, `recover()`) cannot start another."
      ), 2),
      "TRUE", "TRUE"
    ), label = cut)
    expect_match(
      said[8],
      "^Position 600 \\(element 1 of the write\\) was not written: "
    )
    # R's own handler took the bus error, and R stopped.
    expect_true(any(grepl("caught bus error", said)), label = cut)
    expect_false("not stopped by the bus error" %in% said, label = cut)

    lines <- read_trace(trace)
    expect_gt(nrow(lines), 0)
    expect_lt(nrow(lines), 3e6)
    expect_trace_is_log(lines, readBin(path, "double", 1e5))
  }
})
