# The size of an input whose size serves only to make a test more thorough or
# slow enough: `full`, or `small` where every step of R is many times slower
# (make valgrind sets VORTANI_SMALL_TESTS=true). Children started by a test
# see the same variable.
sized <- function(full, small) {
  if (identical(Sys.getenv("VORTANI_SMALL_TESTS"), "true")) small else full
}
