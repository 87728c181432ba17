# Values whose "%f" text is easy to get wrong.
hard_values <- c(
  NA, NaN, -NaN, Inf, -Inf, 0, -0,
  bits_double("7ff0000000000001"), bits_double("7ff4000000000000"),
  bits_double("fff0000000000001"), bits_double("fff8000000000000"),
  bits_double("ffffffffffffffff"),
  # subnormals and the smallest normals
  5e-324, -5e-324, 2.225073858507201e-308, -2.2250738585072014e-308,
  # the largest magnitudes
  1e308, -1e308, .Machine$double.xmax, -.Machine$double.xmax,
  # rounding at the sixth decimal
  0.0000005, 0.0000015, 0.0000025, -0.0000005, 0.00000049999999999999,
  1.0000005, 2.5e-7, 0.1234565, 9.9999995, 999999.9999995, 0.9999995,
  1 / 3, 2 / 3, 1e-6, 1e-7, 0.5, 123456.1234565,
  # exact ties at the sixth decimal, which round half to even
  c(1, 3, 5, 255, -1, 2^20 + 1) / 128,
  # around 2^64 / 10^6, 2^107 and 10^19 times that
  18446744073709.55, 18446744073709.56, 2^107 - 2^54, 2^107, 2^107 + 2^55,
  1e19, 1e19 - 2048, 1e26, 1e32,
  # integers near 2^53 and beyond
  2^53 - 1, 2^53, 2^53 + 2, -(2^53 - 1), 2^63, 2^64, 1e15, 1e22, 1e23,
  2147483647, -2147483648,
  # whole numbers around the cut-overs of the digit writers: each power of
  # ten, 10^8 (digits made in one word below it) and 2^64 (whole numbers
  # written without the C library below it)
  10^(1:16) - 1, 10^(1:16), -(10^(1:16) - 1), 1e8 - 0.5, 1e15 - 0.5,
  2^64 - 2048, -(2^64 - 2048),
  # the ends of the 64-bit path for fractions, 2^-11 and 2^52, and whole
  # parts around 10^4 and 10^8, also when the decimals round up into them
  2^-11, 2^-11 * (1 - 2^-53), 2^-11 * (1 + 2^-52), -2^-11, 0.000244140625,
  2^52 - 0.5, 2^52 - 1.5, 2^52 + 1, -(2^52 - 0.5), 9999.9999995,
  9999.9999994, -9999.9999996, 10000.0000005, 99999999.9999996,
  99999999.9999994,
  # whole parts at each length of their text (from a table below 10^4)
  c(9, 10, 99, 100, 999, 1000) + 0.5, -(c(9, 10, 99, 100, 999, 1000) + 0.25),
  99.9999995, 999.9999995
)

random_bits <- function(n) {
  readBin(as.raw(sample.int(256, 8 * n, TRUE) - 1L), "double", n = n, size = 8)
}

# Positive and negative values across forty orders of magnitude.
random_scaled <- function(n) {
  sign <- sample(c(-1, 1), n, TRUE)
  sign * runif(n) * 10^sample(-8:34, n, TRUE)
}

test_that("trace lines are byte for byte what the C library prints", {
  withr::local_seed(20261221)
  n <- sized(4000, 1000)
  old <- c(rev(hard_values), random_bits(n), random_scaled(n))
  new <- c(hard_values, random_scaled(n), random_bits(n))
  # Every position once, with a fraction that must print with six decimals.
  positions <- sample(length(old)) + c(0, 0.9999995, runif(length(old) - 2))

  expected <- local_mapping(old)
  actual <- local_mapping(old)
  reference <- reference_routine()
  lines <- trace_of(replace_real(actual, positions, new))
  expect_identical(lines, trace_of(reference(positions, new, expected)))
  # Random bit patterns give lines up to the longest, over many chunks.
  expect_gt(max(nchar(lines)), 600)
  expect_identical(file_bytes(actual$path), file_bytes(expected$path))

  # Positions written again and again, within a chunk and across chunks: each
  # line's old value is the one written just before.
  again <- as.double(sample(100, sized(20000, 4000), TRUE))
  values <- random_scaled(length(again))
  lines <- trace_of(replace_real(actual, again, values))
  expect_identical(lines, trace_of(reference(again, values, expected)))
  expect_identical(file_bytes(actual$path), file_bytes(expected$path))
})

test_that("whole positions print right at every digit count", {
  # A whole position's digits, and its offset's, come in groups of four (past
  # 10^8, their first one or two digits and eight more); the counter's text
  # is carried from line to line, its last digit moved on.
  # Positions around each power of ten up to 2^31 - 1, with the counter past
  # several hundreds.
  around <- c(10^(0:9) - 1, 10^(0:9), 10^(0:9) + 1, 2147483647)
  positions <- rep(around[around >= 1 & around < 2^31], 12)
  values <- seq_along(positions) / 8
  sparse_mapping <- function(env = parent.frame()) {
    path <- withr::local_tempfile(fileext = ".bin", .local_envir = env)
    m <- map_doubles(path, length = 2^31, sparse = TRUE)
    withr::defer(close(m), envir = env)
    m
  }
  actual <- sparse_mapping()
  expected <- sparse_mapping()
  lines <- trace_of(replace_real(actual, positions, values))
  reference <- reference_routine()
  expect_identical(lines, trace_of(reference(positions, values, expected)))
  expect_identical(actual[around[-1]], expected[around[-1]])
})
