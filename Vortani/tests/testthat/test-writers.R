# Who writes into a mapping: the code that means to (the global environment,
# our packages and packages that import them) writes with its trace; R's own
# functions that assign into their argument get a copy of the values.

values <- c(3, NA, 1, 4, 1, 5, 9, 2, 6, 5)

# What `expr` gives with `x` bound to `x`, in an environment of the global
# one: its value or error message, and what it printed.
run <- function(expr, x) {
  printed <- character()
  value <- tryCatch(
    {
      printed <- capture.output(
        v <- eval(parse(text = expr), list(x = x), globalenv())
      )
      v
    },
    error = function(e) structure(conditionMessage(e), class = "failure")
  )
  list(value = value, printed = printed)
}

# `actual` identical to `expected`; under valgrind (make valgrind sets
# VORTANI_VALGRIND=true), where the mean of a mapping combines NA and NaN
# otherwise than the processor, equal as numbers.
expect_answer <- function(actual, expected, label = NULL) {
  if (identical(Sys.getenv("VORTANI_VALGRIND"), "true")) {
    expect_true(isTRUE(all.equal(actual, expected)), label = label)
  } else {
    expect_identical(actual, expected, label = label)
  }
}

# R's functions that assign into their argument: on a mapping, the answer
# they give on its values, no trace and not a byte of the file changed.
copies <- c(
  "pmax(2, x)", "pmin(2, x, na.rm = TRUE)", "pmax(0, x, 5)",
  "replace(x, 2, 0)", "replace(x, c(TRUE, FALSE), -1)", "replace(x, -1, 0)",
  "ave(x)", "ave(x, rep(1:2, 5))", "ave(x, rep(1:2, 5), FUN = cumsum)",
  "smoothEnds(x)", "setNames(x, letters[1:10])",
  "`is.na<-.default`(x, 2)", "`split<-.default`(x, rep(1:2, 5), value = list(0, 1))",
  "unsplit(lapply(split(x, rep(1:2, 5)), rev), rep(1:2, 5))"
)

test_that("R's functions that assign into a mapping answer on a copy", {
  for (expr in copies) {
    path <- withr::local_tempfile(fileext = ".bin")
    writeBin(values, path)
    m <- map_doubles(path)
    got <- run(expr, m)
    expect_answer(got$value, run(expr, values)$value, label = expr)
    expect_identical(got$printed, character(), label = expr)
    expect_identical(readBin(path, "double", 11), values, label = expr)
    close(m)
  }
})

test_that("a read-only mapping answers on a copy too", {
  path <- withr::local_tempfile(fileext = ".bin")
  writeBin(values, path)
  r <- map_doubles(path, readonly = TRUE)
  withr::defer(close(r))
  expect_identical(replace(r, 2, 0), replace(values, 2, 0))
  expect_answer(ave(r), ave(values))
})

test_that("pmax() and pmin() of a mapping first say to give them x[]", {
  # Base R gives their answer the attributes of their first argument, here
  # a mapping's class.
  path <- withr::local_tempfile(fileext = ".bin")
  writeBin(values, path)
  m <- map_doubles(path)
  withr::defer(close(m))
  for (expr in c("pmax(x, 2)", "pmin(x, 2, na.rm = TRUE)")) {
    got <- run(expr, m)
    expect_s3_class(got$value, "failure")
    expect_match(got$value, "give them `x[]`", fixed = TRUE, label = expr)
    expect_identical(got$printed, character(), label = expr)
    expect_identical(readBin(path, "double", 11), values, label = expr)
  }
})

# Code of the global environment that writes into a mapping, and what the
# file then holds.
writes <- list(
  "a user's function" = list(
    expr = "f <- function(y) { y[2] <- 5; invisible(y) }; f(x)",
    after = replace(values, 2, 5), lines = 1
  ),
  "local()" = list(
    expr = "local(x[[2]] <- 5)", after = replace(values, 2, 5), lines = 1
  ),
  "a closure" = list(
    expr = "g <- local({ k <- 5; function(y) y[2:3] <- k }); g(x)",
    after = replace(values, 2:3, 5), lines = 2
  ),
  "a calling handler" = list(
    expr = paste(
      "withCallingHandlers(warning('w'), warning = function(w) {",
      "x[2] <- 5; invokeRestart('muffleWarning') })"
    ),
    after = replace(values, 2, 5), lines = 1
  ),
  "is.na<-" = list(
    expr = "is.na(x) <- c(1, 3)", after = replace(values, c(1, 3), NA),
    lines = 2
  ),
  "split<-" = list(
    expr = "split(x, rep(1:2, 5)) <- list(0, 1:5)",
    after = c(0, 1, 0, 2, 0, 3, 0, 4, 0, 5), lines = 10
  ),
  "names<- NULL, length<- its length" = list(
    expr = "names(x) <- NULL; length(x) <- 10; x[2] <- 5",
    after = replace(values, 2, 5), lines = 1
  )
)

test_that("code that means to write into a mapping writes, with its trace", {
  for (name in names(writes)) {
    case <- writes[[name]]
    path <- withr::local_tempfile(fileext = ".bin")
    writeBin(values, path)
    m <- map_doubles(path)
    env <- list2env(list(x = m), parent = globalenv())
    printed <- capture.output(eval(parse(text = case$expr), env))
    expect_length(grep("^i [0-9]+ p ", printed), case$lines)
    expect_identical(readBin(path, "double", 11), case$after, label = name)
    expect_s3_class(env$x, "vortani_map")
    expect_identical(env$x[], case$after, label = name)
    close(m)
  }
})

test_that("a mapping takes no names, dimensions, levels or other length", {
  path <- withr::local_tempfile(fileext = ".bin")
  writeBin(values, path)
  m <- map_doubles(path)
  withr::defer(close(m))
  env <- list2env(list(x = m), parent = globalenv())
  refused <- c(
    "names(x) <- letters[1:10]", "dim(x) <- c(2, 5)",
    "dimnames(x) <- list(letters[1:10])", "levels(x) <- 'a'",
    "length(x) <- 11", "length(x) <- 9"
  )
  for (expr in refused) {
    expect_error(eval(str2lang(expr), env),
      class = "vortani_argument_error", label = expr
    )
    expect_s3_class(env$x, "vortani_map")
  }
  expect_identical(readBin(path, "double", 11), values)
  expect_snapshot(error = TRUE, {
    names(m) <- letters[1:10]
    length(m) <- 11
  })
})

# Packages built in the test, each with a function that maps a file with
# `VortaniMap::map_doubles()` and assigns into the mapping, by what their
# DESCRIPTION and NAMESPACE say: whether their code writes into mappings.
packages <- list(
  vortaniimports = list(
    description = "Imports: Vortani", namespace = "importFrom(Vortani, replace_real)",
    writes = TRUE
  ),
  vortanidescribed = list(
    description = "Imports: Vortani (>= 0.3), VortaniMap", namespace = NULL,
    writes = TRUE
  ),
  vortanidepends = list(
    description = "Depends: Vortani", namespace = NULL, writes = TRUE
  ),
  vortanisuggests = list(
    description = "Suggests: testthat,\n    VortaniMap", namespace = NULL,
    writes = TRUE
  ),
  vortanibystander = list(description = NULL, namespace = NULL, writes = FALSE)
)

test_that("a package that names Vortani in its DESCRIPTION writes; one that does not, copies", {
  skip_on_cran()
  lib <- withr::local_tempdir()
  src <- withr::local_tempdir()
  for (name in names(packages)) {
    dir <- file.path(src, name)
    dir.create(file.path(dir, "R"), recursive = TRUE)
    writeLines(
      c(
        paste("Package:", name), "Version: 0.1", "Title: A Test",
        "Description: A test.", "License: MIT",
        "Authors@R: person('A', 'B', email = 'a@b.example', role = c('aut', 'cre'))",
        packages[[name]]$description
      ),
      file.path(dir, "DESCRIPTION")
    )
    writeLines(
      c("export(bump)", packages[[name]]$namespace),
      file.path(dir, "NAMESPACE")
    )
    writeLines(
      "bump <- function(path) { m <- VortaniMap::map_doubles(path); m[2] <- 5; m }",
      file.path(dir, "R", "bump.R")
    )
  }
  status <- system2(
    file.path(R.home("bin"), "R"),
    c(
      "CMD", "INSTALL", "--no-test-load", "-l", shQuote(lib),
      shQuote(file.path(src, names(packages)))
    ),
    stdout = FALSE, stderr = FALSE,
    env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  )
  expect_identical(status, 0L)
  withr::defer(for (name in names(packages)) unloadNamespace(name))

  for (name in names(packages)) {
    path <- withr::local_tempfile(fileext = ".bin")
    writeBin(values, path)
    bump <- getExportedValue(loadNamespace(name, lib.loc = lib), "bump")
    # Twice: the second time from what was found the first.
    for (time in 1:2) {
      printed <- capture.output(got <- bump(path))
      if (packages[[name]]$writes) {
        expect_identical(
          printed, sprintf("i 0 p 2.000000 p2 1 v 5.000000 o %s",
            if (time == 1) "nan" else "5.000000"),
          label = name
        )
        expect_s3_class(got, "vortani_map")
        expect_null(close(got))
        expect_identical(readBin(path, "double", 11), replace(values, 2, 5))
      } else {
        expect_identical(printed, character(), label = name)
        expect_identical(got, replace(values, 2, 5), label = name)
        expect_identical(readBin(path, "double", 11), values, label = name)
      }
    }
  }
})
