test_that("R sees one .Call routine with three arguments and nothing else", {
  routines <- getDLLRegisteredRoutines("Vortani")
  expect_equal(names(routines$.Call), "mmapReplaceReal")
  expect_equal(routines$.Call$mmapReplaceReal$numParameters, 3L)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["Vortani"]][["dynamicLookup"]])
})

test_that("the routine is reached by its name", {
  m <- local_mapping(c(1, 2))
  expect_output(
    .Call("mmapReplaceReal", 2, 5, m, PACKAGE = "Vortani"),
    "^i 0 p 2.000000 p2 1 v 5.000000 o 2.000000$"
  )
  expect_equal(m[], c(1, 5))
})

test_that("a call with two or four arguments never reaches the routine", {
  m <- local_mapping(c(1, 2))
  before <- file_bytes(m$path)
  expect_silent(expect_error(
    .Call("mmapReplaceReal", 1, 5, PACKAGE = "Vortani"),
    "Incorrect number of arguments \\(2\\), expecting 3"
  ))
  expect_silent(expect_error(
    .Call("mmapReplaceReal", 1, 5, m, m, PACKAGE = "Vortani"),
    "Incorrect number of arguments \\(4\\), expecting 3"
  ))
  expect_identical(file_bytes(m$path), before)
})

test_that("no other name of the library can be reached", {
  for (name in c("R_init_Vortani", "mmap_dataSymbol", "nonexistent")) {
    expect_false(is.loaded(name, PACKAGE = "Vortani"))
    expect_error(.Call(name, PACKAGE = "Vortani"), "not available")
  }
  expect_false(is.loaded("mmapReplaceReal", PACKAGE = "Vortani", type = "C"))
  expect_error(.C("mmapReplaceReal", PACKAGE = "Vortani"), "not available")
  expect_error(
    .External("mmapReplaceReal", PACKAGE = "Vortani"),
    "not available"
  )
})

test_that("the shared library exports exactly its three names", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not installed")
  so <- getLoadedDLLs()[["Vortani"]][["path"]]
  defined <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  names <- sub("^\\S*\\s+\\S+\\s+", "", defined)
  # AddressSanitizer (make sanitize) adds a marker next to each exported global.
  names <- names[!startsWith(names, "__odr_asan.")]
  expect_setequal(
    names,
    c("R_init_Vortani", "mmapReplaceReal", "mmap_dataSymbol")
  )

  # No static initialisers of its own.
  all <- system2(nm, shQuote(so), stdout = TRUE)
  expect_false(any(grepl("_GLOBAL__sub_I", all)))
})
