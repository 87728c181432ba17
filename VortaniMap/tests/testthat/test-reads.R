# Reads of a mapping: runs of positions copied at once, the rest gathered,
# compact sequences read without being expanded, in memory for the answer
# alone; a bus error names the position where the file ends.

test_that("reads give base R's values for every kind of index", {
  set.seed(30)
  v <- rnorm(10000)
  v[c(17, 4096, 4097)] <- c(NA, NaN, -0)
  m <- map_doubles(local_file(v))
  withr::defer(close(m))
  # Runs that span the native chunks of 4096 positions, runs broken inside a
  # chunk, gathers, NA among positions and indices that map_positions() resolves.
  indices <- list(
    quote(1:10000), quote(seq_len(5000)), quote(4000:8200), quote(10000:1),
    quote(c(1:5000, 3L, 5001:6000)), quote(c(1:4096, NA, 4097:4200)),
    quote(c(sample.int(10000, 50), 200:600, 9:1, 7000:7063, 5L, 1:63)),
    quote(as.double(2:9000)), quote(c(2.5, 3.9, 4, 9999.99)),
    quote(sample.int(10000, 3000, replace = TRUE)),
    quote(as.double(sample.int(10000))), quote(c(5, NA, NaN, 5)),
    quote(c(NA_integer_, 1L)), quote(integer()), quote(NULL), quote(-(1:9990)),
    quote(c(0, 3, 0)), quote(c(TRUE, FALSE, NA)), quote(structure(1:3, a = 1)),
    quote(matrix(1:4, 2))
  )
  for (index in indices) {
    i <- eval(index)
    expect_identical(m[i], v[i], label = deparse1(index))
  }
  expect_identical(m[], v)
  expect_error(m[10001L], class = "vortani_bounds_error")
  expect_error(m[c(1L, -1L)], class = "vortani_argument_error")
})

test_that("a read holds its answer in memory and nothing beside it", {
  n <- 2^22 + 12345
  m <- map_doubles(local_file(), length = n, sparse = TRUE)
  withr::defer(close(m))
  # Before, m[] built a vector of every position beside its answer, and the
  # methods below held m[] beside theirs.
  for (expr in c(
    "m[]", "m[seq_len(n)]", "m * 2", "-m", "abs(m)", "sqrt(m)", "m + m",
    "m / m", "cumsum(m)", "cummax(m)"
  )) {
    peak <- heap_peak(eval(str2lang(expr)))
    expect_lt(peak, 1.15 * 8 * n, label = expr)
  }
  for (expr in c("m > 0.5", "0 == m", "!m", "is.na(m)", "is.finite(m)")) {
    peak <- heap_peak(eval(str2lang(expr)))
    expect_lt(peak, 1.15 * 4 * n + 2^20, label = expr)
  }
  # A logical subscript: its answer and no positions made from it.
  l <- rep_len(c(TRUE, FALSE, FALSE, NA), n)
  peak <- heap_peak(m[l])
  expect_lt(peak, 1.15 * 8 * sum(l | is.na(l)), label = "m[l]")
})

test_that("a read cut short by a truncation names the first position lost", {
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  path <- local_file(as.double(1:4096))
  m <- map_doubles(path)
  withr::defer(close(m))
  system2(truncate, c("-s", "4096", shQuote(path)))
  # The first position past the file's end, in a run as in a gather.
  cases <- list(
    list(quote(m[]), 513, 513), list(quote(m[100:1000]), 414, 513),
    list(quote(m[as.double(500:4096)]), 14, 513),
    list(quote(m[c(1, 2, 3000, 4)]), 3, 3000),
    list(quote(m[c(1:100, 600, 1:5)]), 101, 600),
    list(quote(m[c(NA, 700)]), 2, 700)
  )
  for (case in cases) {
    expect_error(
      eval(case[[1]]),
      sprintf(
        "^`i\\[%d\\]` \\(position %d\\) cannot be read: it lies past the end",
        case[[2]], case[[3]]
      ),
      label = deparse1(case[[1]])
    )
  }
  # A logical subscript names the element of its answer, and its position.
  for (case in list(list(quote(m[rep(TRUE, 4096)]), 513, 513),
                    list(quote(m[c(FALSE, TRUE)]), 257, 514))) {
    expect_error(
      eval(case[[1]]),
      sprintf("^`i\\[%d\\]` \\(position %d\\) cannot be read", case[[2]], case[[3]]),
      label = deparse1(case[[1]])
    )
  }
  expect_identical(m[1:512], as.double(1:512))
  # The methods that read the file in blocks.
  for (expr in c(
    "m > 0", "is.na(m)", "is.infinite(m)", "cumsum(m)", "cummin(m)", "m + m",
    "m * seq_len(4096)", "m %% m", "round(m, 1)", "anyNA(m)"
  )) {
    expect_error(eval(str2lang(expr)), class = "vortani_bus_error", label = expr)
  }
  # Cut inside a page, the rest of the page reads zeros, without a bus error.
  system2(truncate, c("-s", "4100", shQuote(path)))
  expect_error(m[c(FALSE, TRUE)], "^`i\\[257\\]` \\(position 514\\) .* past the end")
  for (expr in c("m + m", "m %% m", "is.na(m)", "cumsum(m)")) {
    expect_error(eval(str2lang(expr)), "past the end of the file", label = expr)
  }
})

test_that("min() and max() keep the sign of the first zero, as base R", {
  # Zeros of both signs in the lanes of the branch-free pass.
  for (v in list(
    c(5, -0, 3, 2, 0, 7, 8, 9, 1), c(5, 0, 3, 2, -0, 7, 8, 9, 1),
    c(-5, -0, -3, 0, -1, -7), c(-1, 0, -2, -0, -3, -4, -5, -6, -0)
  )) {
    m <- map_doubles(local_file(v))
    for (f in c("min", "max", "range", "which.min", "which.max")) {
      expect_identical(
        as_bits(eval(call(f, m))), as_bits(eval(call(f, v))),
        label = sprintf("%s(c(%s))", f, toString(v))
      )
    }
    close(m)
  }
})
