# The help as a user finds it after library(Vortani): a topic for every
# export, whose examples run without a warning, and map_doubles() described
# on VortaniMap's page alone.

# The help topics of an installed package, by alias; a test skips where the
# package was loaded from its source folder (no help was built).
installed_aliases <- function(pkg) {
  file <- file.path(find.package(pkg), "help", "aliases.rds")
  skip_if_not(file.exists(file), paste(pkg, "is not installed with its help"))
  readRDS(file)
}

test_that("every export has a help topic whose examples run without a warning", {
  aliases <- installed_aliases("Vortani")
  # Without the method tables that exporting S4 methods adds (`.__T__...`).
  exports <- grep("^[^.]", getNamespaceExports("Vortani"), value = TRUE)
  expect_identical(setdiff(exports, names(aliases)), character())
  withr::local_dir(withr::local_tempdir())
  for (topic in exports) {
    expect_no_warning(capture.output(
      example(topic, package = "Vortani", character.only = TRUE,
        give.lines = FALSE, echo = FALSE
      )
    ))
  }
})

test_that("map_doubles() has one page, VortaniMap's, that Vortani links to", {
  # The title of the page that holds `topic` in the installed package `pkg`.
  title <- function(pkg, topic) {
    db <- readRDS(file.path(find.package(pkg), "Meta", "Rd.rds"))
    page <- installed_aliases(pkg)[[topic]]
    db$Title[tools::file_path_sans_ext(db$File) == page]
  }
  expect_identical(
    title("VortaniMap", "map_doubles"), "Map a file of doubles into memory"
  )
  expect_identical(
    title("Vortani", "map_doubles"), "Objects exported from other packages"
  )
  page <- tools::Rd_db("Vortani")[["reexports.Rd"]]
  expect_match(
    paste(as.character(page), collapse = ""), "\\link[VortaniMap:map_doubles]",
    fixed = TRUE
  )
})
