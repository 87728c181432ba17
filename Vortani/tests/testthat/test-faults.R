# Calls cut short or shared: interrupts, forked writers, full disks and
# truncated files. The trace must stay a log of what was written.

# The elements of one chunk at most: into a regular file behind stdout, and
# elsewhere (a pipe, a terminal, a sink()).
file_chunk <- 4096
small_chunk <- 96

test_that("after an interrupt the trace holds exactly the elements written", {
  skip_unless_posix("SIGINT from kill")
  # A shell beside the child interrupts it once its trace holds 1 MB, early
  # in a write that takes much longer on any machine (a fixed delay was
  # outlasted by the whole write on a fast one): half the positions are new
  # pages of a large sparse file (slow), half are 100 positions written again
  # and again (repeats inside and across chunks). A smaller file, and an
  # earlier interrupt, where reading them back is slow (valgrind).
  size <- sized(2e7, 2e6)
  child <- c(
    "args <- commandArgs(TRUE)",
    sprintf("size <- %s", size),
    "m <- map_doubles(args[[1]], length = size, sparse = TRUE)",
    "set.seed(as.integer(args[[3]]))",
    "n <- 1e6",
    "positions <- sample(size, n)",
    "if (args[[2]] == 'repeats') {",
    "  hot <- runif(n) < 0.5",
    "  positions[hot] <- sample(100, sum(hot), TRUE)",
    "}",
    "system(sprintf(paste(",
    sprintf(
      "  '(while [ \"$(wc -c < %%s)\" -lt %s ]; do sleep 0.001; done;',",
      format(sized(1e6, 1e5), scientific = FALSE)
    ),
    "  'kill -INT %d) &'), shQuote(args[[4]]), Sys.getpid()))",
    "took <- system.time(result <- tryCatch(",
    "  { replace_real(m, positions, seq_len(n) + 0.5); 'completed' },",
    "  interrupt = function(e) 'interrupted'",
    "))[['elapsed']]",
    "message(result, ' ', took)",
    "close(m)"
  )
  for (kind in c("distinct", "repeats")) {
    path <- withr::local_tempfile(fileext = ".bin")
    out <- withr::local_tempfile(fileext = ".txt")
    file.create(out)
    said <- run_child(child, out, c(path, kind, 7, out))
    expect_match(said, "^interrupted [0-9.]+$", label = kind)
    expect_lt(as.numeric(sub("interrupted ", "", said)), 2)

    trace <- read_trace(out)
    expect_gt(nrow(trace), 0)
    expect_lt(nrow(trace), 1e6)
    if (kind == "repeats") expect_gt(anyDuplicated(trace$p2), 0)
    # Only the offsets the trace names can have changed.
    touched <- sort(unique(trace$p2)) + 1
    con <- file(path, "rb")
    now <- double(size)
    now[touched] <- vapply(touched, function(k) {
      seek(con, 8 * (k - 1))
      readBin(con, "double")
    }, 0)
    close(con)
    expect_trace_is_log(trace, now)
    # Nothing else was written: the file has no other non-zero byte.
    all <- readBin(path, "double", size)
    expect_identical(sum(all != 0), sum(now != 0))
  }
})

test_that("after SIGKILL the file and the trace differ by one chunk at most", {
  skip_unless_posix("SIGKILL from kill")
  # A shell beside the child kills it once its trace holds 100 KB, early in
  # a write that takes much longer, with every position written many times
  # (repeats inside and across chunks). Nothing runs after the kill: the file
  # holds what the stores left, the trace what the writes of its chunks left,
  # the last one possibly cut mid-line.
  size <- 1e5
  n <- 2e6
  child <- c(
    "args <- commandArgs(TRUE)",
    sprintf("m <- map_doubles(args[[1]], length = %s)", size),
    "set.seed(11)",
    sprintf("positions <- as.double(sample(%s, %s, TRUE))", size, n),
    sprintf("values <- seq_len(%s) + 0.5", n),
    "system(sprintf(paste(",
    "  '(while [ \"$(wc -c < %s)\" -lt 100000 ]; do sleep 0.001; done;',",
    "  'kill -KILL %d) &'), shQuote(args[[2]]), Sys.getpid()))",
    "replace_real(m, positions, values)",
    "message('completed')"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  out <- withr::local_tempfile(fileext = ".txt")
  file.create(out)
  said <- run_child(child, out, c(path, out))
  # The shell may say "Killed".
  expect_false("completed" %in% said)

  trace <- read_trace(out, cut = TRUE)
  printed <- nrow(trace)
  expect_gt(printed, 0)
  expect_lt(printed, n - file_chunk)

  # The lines are the first elements of the call, each with its old value.
  set.seed(11)
  positions <- sample(size, n, TRUE)
  values <- seq_len(n) + 0.5
  expect_identical(trace$i, seq_len(printed) - 1)
  expect_identical(trace$p2, positions[seq_len(printed)] - 1)
  expect_identical(trace$v, values[seq_len(printed)])
  expect_trace_is_log(trace, replay(positions, values, printed, size))

  # The file is a replay of the first k elements, k within a chunk of the
  # lines printed (stdout is a file): staged and not yet put back, or printed
  # and not yet stored.
  now <- readBin(path, "double", size)
  first <- max(0, printed - file_chunk)
  state <- replay(positions, values, first, size)
  k <- first
  while (!identical(state, now) && k < printed + file_chunk) {
    k <- k + 1
    state[positions[k]] <- values[k]
  }
  expect_identical(state, now)
})

test_that("forked writers sharing one stdout print whole lines, lose nothing", {
  skip_unless_posix("forks (mclapply)")
  # 8 workers into one file behind stdout (large chunks, each printed in
  # turn), into a pipe (chunks that a pipe keeps whole), or into /dev/null
  # (large chunks, in no turns: only the file is there to check).
  n <- sized(4e5, 4e4)
  child <- c(
    "path <- commandArgs(TRUE)[[1]]",
    sprintf("n <- %s", format(n, scientific = FALSE)),
    "m <- map_doubles(path, length = n)",
    # A long call first, so that the children are forked from a process
    # that has written before.
    "sink(nullfile())",
    "replace_real(m, seq_len(1e4), double(1e4))",
    "sink()",
    "parts <- split(sample(n), rep_len(1:8, n))",
    # R CMD check --as-cran allows two cores; each part has a child of its own.
    "limited <- nzchar(Sys.getenv('_R_CHECK_LIMIT_CORES_'))",
    "done <- parallel::mclapply(parts, function(p) {",
    "  replace_real(m, p, p + 0.5)",
    "  close(m)",
    "  TRUE",
    "}, mc.cores = if (limited) 2 else 8, mc.preschedule = FALSE)",
    "stopifnot(isTRUE(all(unlist(done))))",
    # The children closed their copies; the parent's mapping is untouched.
    "message(sum(m[] == seq_len(n) + 0.5))",
    "close(m)"
  )
  for (label in c("file", "pipe", "/dev/null")) {
    path <- withr::local_tempfile(fileext = ".bin")
    out <- withr::local_tempfile(fileext = ".txt")
    said <- run_child(child, if (label == "file") out else nullfile(), path,
      pipe = if (label == "pipe") paste("cat >", shQuote(out))
    )
    expect_identical(said, format(n, scientific = FALSE), label = label)
    expect_identical(readBin(path, "double", n), seq_len(n) + 0.5)
    if (label == "/dev/null") next
    trace <- read_trace(out)
    expect_identical(nrow(trace), as.integer(n), label = label)
    expect_setequal(trace$p2, seq_len(n) - 1)
    expect_identical(trace$v, trace$p2 + 1.5, label = label)
  }
})

test_that("a file truncated under the mapping is an error, not a crash", {
  skip_unless_posix("truncate of a mapped file")
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  m <- local_mapping(seq_len(2048))
  # Another process keeps only the first page (512 doubles) of the file.
  system2(truncate, c("-s", "4096", shQuote(m$path)))

  trace <- trace_of(err <- expect_error(
    replace_real(m, c(1, 512, 600, 2), c(-1, -2, -3, -4)),
    paste(
      "^Position 600 \\(element 3 of the write\\) was not written: it lies",
      "past the end of the file, which another process cut to 512 doubles",
      "while it was mapped\\. The 2 elements before it were written\\."
    ),
    class = "vortani_bus_error"
  ))
  # What a caller resumes from, without reading the message.
  expect_s3_class(err, "vortani_error")
  expect_identical(
    err[c("position", "element", "written", "cut")],
    list(position = 600, element = 3L, written = 2L, cut = TRUE)
  )
  expect_identical(trace, c(
    "i 0 p 1.000000 p2 0 v -1.000000 o 1.000000",
    "i 1 p 512.000000 p2 511 v -2.000000 o 512.000000"
  ))
  expect_error(m[c(2, 513)], class = "vortani_bus_error")
  err <- expect_error(m[513] <- 0, class = "vortani_bus_error")
  expect_identical(
    err[c("position", "element", "written")],
    list(position = 513, element = 1L, written = 0L)
  )
  expect_identical(m[c(1, 2, 512)], c(-1, 2, -2))
  expect_silent(close(m))
  expect_identical(readBin(m$path, "double", 600), c(-1, 2:511, -2))
})

test_that("a long call cut short by a bus error prints what it wrote", {
  skip_unless_posix("truncate of a mapped file")
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  m <- local_mapping(seq_len(2^14))
  system2(truncate, c("-s", "32768", shQuote(m$path))) # 4096 doubles kept
  positions <- c(seq(4096, 1), seq(4097, 2^14))
  trace <- trace_of(expect_error(
    replace_real(m, positions, -positions),
    paste(
      "^Position 4097 \\(element 4097 of the write\\) was not written: .*",
      "The 4096 elements before it were written\\.$"
    )
  ))
  expect_identical(
    trace,
    sprintf(
      "i %d p %d.000000 p2 %d v -%d.000000 o %d.000000",
      0:4095, 4096:1, 4095:0, 4096:1, 4096:1
    )
  )
  expect_identical(m[1:4096], -as.double(1:4096))
})

test_that("a disk without room refuses a file at creation, or a sparse write", {
  dir <- local_tmpfs(2^20)
  path <- file.path(dir, "big.bin")
  expect_error(
    map_doubles(path, length = 2^18),
    paste(
      "Cannot create '.*big.bin' with 262144 doubles \\(2097152 bytes\\):",
      "No space"
    )
  )
  expect_false(file.exists(path))

  # A sparse file of 2 MiB is made; the disk fills up on the way through it.
  m <- map_doubles(path, length = 2^18, sparse = TRUE)
  withr::defer(close(m))
  positions <- seq(1, 2^18, by = 512) # one per page
  trace <- trace_of(err <- tryCatch(
    replace_real(m, positions, seq_along(positions)),
    error = identity
  ))
  expect_match(conditionMessage(err), "was not written: a bus error")
  expect_false(err$cut) # the file holds its whole size
  written <- length(trace)
  expect_gt(written, 0)
  expect_lt(written, length(positions))
  expect_match(conditionMessage(err), sprintf(
    "^Position %.0f \\(element %d of the write\\).* The %d elements before",
    positions[written + 1], written + 1, written
  ))
  expect_identical(m[positions[seq_len(written)]], as.double(seq_len(written)))
})

test_that("a trace that cannot be written ends the call with an error", {
  dir <- local_tmpfs(2^20)
  # The trace of 1e5 elements (4.6 MB) goes to a file on a disk of 1 MiB:
  # as stdout, or through sink().
  child <- c(
    "args <- commandArgs(TRUE)",
    "m <- map_doubles(args[[1]], length = 1e5)",
    "if (args[[3]] == 'sink') sink(args[[2]])",
    "said <- tryCatch(",
    "  { replace_real(m, seq_len(1e5), seq_len(1e5) + 0.5); 'completed' },",
    "  error = identity",
    ")",
    "if (args[[3]] == 'sink') sink()",
    "message(if (is.character(said)) said else conditionMessage(said))",
    "message(paste(class(said)[1], said$written, said$element, said$position))",
    "close(m)"
  )
  for (to in c("stdout", "sink")) {
    path <- withr::local_tempfile(fileext = ".bin")
    trace <- file.path(dir, "trace.txt")
    out <- if (to == "sink") withr::local_tempfile(fileext = ".txt") else trace
    said <- run_child(child, out, c(path, trace, to))
    fields <- said[2]
    said <- said[1]
    pattern <- paste0(
      "^The trace could not be written \\(No space left on device\\) from ",
      "`positions\\[([0-9]+)\\]` on: the ([0-9]+) elements before it are ",
      "written and traced; the lines of the ([0-9]+) elements from it may be ",
      "in the trace in part, and those elements and all after them were not ",
      "written\\.$"
    )
    expect_match(said, pattern, label = to)
    done <- as.numeric(sub(pattern, "\\2", said))
    chunk <- as.numeric(sub(pattern, "\\3", said))
    expect_gt(done, 0)
    expect_lte(chunk, if (to == "sink") small_chunk else file_chunk)
    # The fields say where to resume: the first element not written.
    expect_identical(fields, sprintf(
      "vortani_trace_error %d %d %d", done, done + 1, done + 1
    ), label = to)
    # The file holds exactly the elements traced; the trace may hold part of
    # one chunk more.
    expected <- c(seq_len(done) + 0.5, double(1e5 - done))
    expect_identical(readBin(path, "double", 1e5), expected, label = to)
    lines <- readLines(trace, warn = FALSE)
    whole <- grepl("^i .* o 0\\.000000$", lines)
    expect_identical(
      lines[seq_len(done)],
      sprintf(
        "i %d p %d.000000 p2 %d v %d.500000 o 0.000000",
        seq_len(done) - 1, seq_len(done), seq_len(done) - 1, seq_len(done)
      )
    )
    expect_lte(sum(whole), done + chunk, label = to)
    unlink(trace)
  }
})

test_that("a compressed sink that raises its own error on a full disk ends the call with ours", {
  # R's xzfile() connection stops with an error of its own ("fwrite error")
  # when its write fails; the call ends with the error of a failed trace,
  # which says where to resume, and R goes on.
  dir <- local_tmpfs(2^16)
  child <- c(
    "args <- commandArgs(TRUE)",
    "m <- map_doubles(args[[1]], length = 1e5)",
    "con <- xzfile(args[[2]], 'w')",
    "sink(con)",
    "set.seed(1)",
    "said <- tryCatch(",
    "  { replace_real(m, seq_len(1e5), runif(1e5)); 'completed' },",
    "  error = identity",
    ")",
    "sink()",
    "try(close(con), silent = TRUE)",
    "message(class(said)[[1]])",
    "message(said$written)",
    "message(sum(m[] != 0))",
    "close(m)"
  )
  path <- withr::local_tempfile(fileext = ".bin")
  said <- run_child(child, FALSE, c(path, file.path(dir, "trace.xz")))
  expect_identical(said[[1]], "vortani_trace_error")
  written <- as.numeric(said[[2]])
  expect_gt(written, 0)
  expect_lt(written, 1e5)
  # The file holds exactly the elements that the error counts as written.
  expect_identical(as.numeric(said[[3]]), written)
})
