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

test_that("a VortaniMap of another native interface is refused on the first write", {
  skip_on_cran()
  source <- test_path("..", "..", "..", "VortaniMap")
  header <- file.path(source, "inst", "include", "vortanimap", "interface.h")
  skip_if_not(file.exists(header), "VortaniMap's source is not beside Vortani's")
  # The copy must be the VortaniMap that the child finds in its library
  # path; one loaded from its source folder (pkgload) would be loaded instead.
  skip_if(is_dev("VortaniMap"), "VortaniMap is loaded from its source folder")
  # A copy of VortaniMap whose interface is one past the one Vortani was built
  # for, installed into a library of its own ahead of this one.
  copy <- withr::local_tempdir()
  file.copy(source, copy, recursive = TRUE)
  bumped <- file.path(
    copy, "VortaniMap", "inst", "include", "vortanimap", "interface.h"
  )
  lines <- readLines(bumped)
  at <- grep("^#define VORTANIMAP_INTERFACE [0-9]+$", lines)
  expect_length(at, 1)
  built <- as.integer(sub(".* ", "", lines[[at]]))
  lines[[at]] <- sprintf("#define VORTANIMAP_INTERFACE %d", built + 1L)
  writeLines(lines, bumped)
  unlink(list.files(file.path(copy, "VortaniMap", "src"), "\\.(o|so)$",
    full.names = TRUE
  ))
  library <- withr::local_tempdir()
  makevars <- withr::local_tempfile()
  writeLines(c("CXXFLAGS = -O0", "CXX17FLAGS = -O0"), makevars)
  withr::local_envvar(
    R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep),
    R_MAKEVARS_USER = makevars
  )
  log <- system2(file.path(R.home("bin"), "R"), c(
    "CMD", "INSTALL", "--no-test-load", paste0("--library=", library),
    shQuote(file.path(copy, "VortaniMap"))
  ), stdout = TRUE, stderr = TRUE)
  expect_null(attr(log, "status"))

  stdout <- withr::local_tempfile()
  path <- withr::local_tempfile(fileext = ".bin")
  # The child's library path puts the copy first, before Vortani loads.
  withr::local_libpaths(library, action = "prefix")
  stderr <- run_child(c(
    sprintf(
      "stopifnot(normalizePath(dirname(find.package('VortaniMap'))) == %s)",
      deparse1(normalizePath(library))
    ),
    "m <- map_doubles(commandArgs(TRUE)[[1]], length = 2)",
    "e <- tryCatch(replace_real(m, 1, 5), error = identity)",
    "message(paste(class(e), collapse = ' '))",
    "message(conditionMessage(e))",
    "message(m[1])"
  ), stdout, path)
  expect_identical(stderr[[1]], paste(
    "vortani_interface_error vortani_error error condition"
  ))
  expect_identical(stderr[[2]], sprintf(paste(
    "Vortani was built for VortaniMap's native interface %d, but the",
    "VortaniMap loaded has interface %d: reinstall Vortani from source",
    "against this VortaniMap."
  ), built, built + 1L))
  expect_identical(stderr[[3]], "0")
  expect_identical(readLines(stdout), character())
})
