# Under valgrind (make valgrind sets VORTANI_VALGRIND=true) long double
# arithmetic runs in 64 bits, and NA and NaN combine otherwise than on the
# processor: there, summaries are compared as numbers (all.equal(), with NA
# and NaN alike), and what needs the long double's precision is skipped.
under_valgrind <- function() identical(Sys.getenv("VORTANI_VALGRIND"), "true")

# `actual` and `expected` identical (bit for bit with `bits`), or equal as
# numbers under valgrind.
expect_same <- function(actual, expected, label, bits = FALSE) {
  if (under_valgrind()) {
    expect_true(isTRUE(all.equal(actual, expected)), label = label)
  } else if (bits) {
    expect_identical(as_bits(actual), as_bits(expected), label = label)
  } else {
    expect_identical(actual, expected, label = label)
  }
}

as_bits <- function(x) if (is.double(x)) writeBin(x, raw()) else x
