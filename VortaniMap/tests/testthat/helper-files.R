# A new temporary file that holds `values` (or nothing when NULL); removed
# when the calling test ends.
local_file <- function(values = NULL, env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".bin", .local_envir = env)
  if (!is.null(values)) writeBin(values, path)
  path
}

file_bytes <- function(path) readBin(path, "raw", n = file.size(path))

# Whether the process maps `path` now.
is_mapped <- function(path) {
  any(grepl(normalizePath(path), readLines("/proc/self/maps"), fixed = TRUE))
}

# The most R's heap grew beyond what it held before `expr`, in bytes: the
# collector's peak of cons cells and vector cells while `expr` ran. R's
# compiler stays off meanwhile: the functions that pkgload::load_all() loads
# (as devtools::test() does) are not compiled yet, and compiling them on
# their first calls would count (R CMD INSTALL compiles them before).
heap_peak <- function(expr) {
  jit <- compiler::enableJIT(0)
  on.exit(compiler::enableJIT(jit))
  invisible(gc(reset = TRUE))
  before <- gc()[, "max used"]
  force(expr)
  sum((gc()[, "max used"] - before) * c(56, 8))
}
