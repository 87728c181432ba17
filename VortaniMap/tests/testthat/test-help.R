# VortaniMap's help pages stand alone: the package that writes into its
# mappings builds on it, so no page of VortaniMap sends the reader there.

test_that("no help page of VortaniMap links to Vortani's", {
  pages <- if (isNamespaceLoaded("pkgload") &&
    pkgload::is_dev_package("VortaniMap")) {
    tools::Rd_db(dir = getNamespaceInfo("VortaniMap", "path"))
  } else {
    tools::Rd_db("VortaniMap")
  }
  # Every \link of `rd` as "package:topic" or "topic" (from its option,
  # `[package:topic]` or `[=topic]`, if it has one).
  links <- function(rd) {
    if (identical(attr(rd, "Rd_tag"), "\\link")) {
      option <- attr(rd, "Rd_option")
      if (is.null(option)) {
        return(paste(as.character(rd), collapse = ""))
      }
      return(sub("^=", "", paste(as.character(option), collapse = "")))
    }
    if (is.list(rd)) unlist(lapply(rd, links)) else character()
  }
  theirs <- c("Vortani", "Vortani-package", "replace_real",
    "vortani_map_replacement")
  for (name in names(pages)) {
    found <- links(pages[[name]])
    expect_identical(
      found[startsWith(found, "Vortani:") | found %in% theirs], character(),
      label = name
    )
  }
})
