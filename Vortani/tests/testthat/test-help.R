# The help as a user finds it after library(Vortani): a topic for every
# export, whose examples run without a warning, and map_doubles() described
# on VortaniMap's page alone.

# The help pages of `pkg` as parsed Rd, by file name: those of the installed
# package, or of its source folder where pkgload::load_all() loaded it from
# there (as devtools::test() does).
rd_pages <- function(pkg) {
  if (is_dev(pkg)) {
    tools::Rd_db(dir = getNamespaceInfo(pkg, "path"))
  } else {
    tools::Rd_db(pkg)
  }
}

# The values of the Rd sections tagged `tag` (such as "\\alias") of `page`.
rd_field <- function(page, tag) {
  fields <- Filter(function(x) identical(attr(x, "Rd_tag"), tag), page)
  vapply(fields, function(x) trimws(paste(as.character(x), collapse = "")), "")
}

# The page of `pages` whose aliases hold `topic`.
page_of <- function(pages, topic) {
  Filter(function(page) topic %in% rd_field(page, "\\alias"), pages)[[1]]
}

test_that("every export has a help topic whose examples run without a warning", {
  pages <- rd_pages("Vortani")
  aliases <- unlist(lapply(pages, rd_field, "\\alias"))
  exports <- getNamespaceExports("Vortani")
  expect_identical(setdiff(exports, aliases), character())
  withr::local_dir(withr::local_tempdir())
  # The examples' try() print nothing.
  withr::local_options(show.error.messages = FALSE)
  for (topic in exports) {
    script <- withr::local_tempfile(fileext = ".R")
    tools::Rd2ex(page_of(pages, topic), script)
    expect_true(file.exists(script), label = paste(topic, "has examples"))
    expect_no_warning(capture.output(
      source(script, local = new.env(parent = globalenv()))
    ))
  }
})

test_that("map_doubles() has one page, VortaniMap's, which Vortani attaches", {
  title <- rd_field(page_of(rd_pages("VortaniMap"), "map_doubles"), "\\title")
  expect_identical(title, "Map a file of doubles into memory")
  # Vortani declares none of VortaniMap's functions again: it has no page
  # of them, exports none, and finds them where VortaniMap is attached.
  vortani_aliases <- unlist(lapply(rd_pages("Vortani"), rd_field, "\\alias"))
  ours <- getNamespaceExports("VortaniMap")
  expect_identical(intersect(vortani_aliases, ours), character())
  expect_identical(intersect(getNamespaceExports("Vortani"), ours), character())
  expect_identical(
    environmentName(environment(get("map_doubles", mode = "function"))),
    "VortaniMap"
  )
})
