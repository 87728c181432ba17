# A mapping of a new temporary file that holds `values`; it is closed and the
# file removed when the calling test ends.
local_mapping <- function(values = c(0, 0, 0, 0), env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".bin", .local_envir = env)
  writeBin(as.double(values), path)
  m <- map_doubles(path)
  withr::defer(close(m), envir = env)
  m
}

# An environment in the mapping convention, built by hand.
mapping_env <- function(..., parent = emptyenv()) {
  list2env(list(...), envir = new.env(parent = parent))
}

file_bytes <- function(path) readBin(path, "raw", n = file.size(path))

double_bytes <- function(x) writeBin(as.double(x), raw())

# A double with the given 64-bit pattern, as a hexadecimal string.
bits_double <- function(hex) {
  bytes <- as.raw(strtoi(substring(hex, seq(1, 15, 2), seq(2, 16, 2)), 16L))
  readBin(bytes, "double", size = 8, endian = "big")
}

# The trace lines that `expr` prints.
trace_of <- function(expr) capture.output(expr)
