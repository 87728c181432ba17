# The summaries that read a mapping in place: base R's answers on the values,
# bit for bit, in bounded memory.

# 4 MiB of doubles, a block of the scan and a part of one (and several
# blocks of the methods that compute a block of 2^16 at a time), with NA,
# NaN, infinities and negative zeros scattered among them (and on the
# blocks' edges).
summarised_values <- function() {
  set.seed(18)
  n <- 2^19 + 12345
  v <- rnorm(n, sd = 1e3)
  v[sample.int(n, 40)] <- NA
  v[sample.int(n, 40)] <- NaN
  v[c(65536, 65537, 131072, 2^19, 2^19 + 1)] <- c(NaN, NA, -0, -0, NaN)
  v
}

streaming <- c(
  "sum(x)", "sum(x, na.rm = TRUE)", "prod(x / 1e3, na.rm = TRUE)",
  "prod(x, na.rm = TRUE)", "mean(x)", "mean(x, na.rm = TRUE)", "min(x)",
  "max(x, na.rm = TRUE)", "range(x)", "range(x, na.rm = TRUE)",
  "range(x, finite = TRUE)", "any(x > 0)", "all(x)", "anyNA(x)",
  "which.min(x)", "which.max(x)"
)

test_that("the streaming summaries equal base R's bit for bit", {
  v <- summarised_values()
  v[[7]] <- Inf
  m <- map_doubles(local_file(v))
  withr::defer(close(m))
  for (expr in streaming) {
    on_map <- suppressWarnings(eval(str2lang(expr), list(x = m)))
    on_values <- suppressWarnings(eval(str2lang(expr), list(x = v)))
    expect_same(on_map, on_values, label = expr, bits = TRUE)
  }
  # Sums in long double, in order: a double accumulator would lose the 1s.
  if (!under_valgrind()) {
    big <- map_doubles(local_file(c(2^53, rep(1, 1000), -2^53)))
    withr::defer(close(big))
    expect_identical(sum(big), 1000)
    expect_identical(mean(big), mean(big[]))
  }
  # NA wins over NaN whichever comes first; an overflowing sum is Inf.
  for (values in list(c(NaN, NA), c(NA, NaN), c(-0, -0), c(1e308, 1e308))) {
    small <- map_doubles(local_file(values))
    for (f in list(sum, mean, min, max, prod)) {
      expect_same(f(small), f(values), label = deparse1(values), bits = TRUE)
    }
    close(small)
  }
})

test_that("the streaming summaries read a mapping of a few MB in place", {
  v <- summarised_values()
  m <- map_doubles(local_file(v))
  withr::defer(close(m))
  # The measure sees a copy of the values (to within the collector's
  # bookkeeping: m[] allocates nothing but its answer).
  expect_gt(heap_peak(m[]), 0.99 * 8 * length(v))
  for (expr in c(streaming[!grepl("x / 1e3|x > 0", streaming)], "any(x)")) {
    call <- str2lang(expr)
    peak <- heap_peak(suppressWarnings(eval(call, list(x = m))))
    expect_lt(peak, 64 * 1024, label = expr)
  }
})

test_that("a summary of a mapping that a truncation cut short is an error", {
  skip_unless_posix("truncate of a mapped file")
  truncate <- Sys.which("truncate")
  skip_if(!nzchar(truncate), "no truncate command")
  path <- local_file(as.double(1:70000))
  m <- map_doubles(path)
  withr::defer(close(m))
  system2(truncate, c("-s", "4096", shQuote(path)))
  # Like a read's, the error carries the first position that is gone, the
  # first past the file's 512 doubles.
  err <- expect_error(
    sum(m),
    paste(
      "^The doubles from position 513 to 70000 cannot be read: they lie past",
      "the end of the file, which another process cut to 512 doubles while it",
      "was mapped\\.$"
    ),
    class = "vortani_bus_error"
  )
  expect_identical(
    err[c("position", "element")], list(position = 513, element = 513)
  )
  expect_identical(m[512], 512)
})
