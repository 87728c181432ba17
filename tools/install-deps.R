# Installs the R packages that building and testing need and that R cannot
# find yet, into the project library given as the first argument, from R's
# configured repositories.
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[[1]], mustWork = FALSE)
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))

needed <- list(BH = "1.75.0", testthat = "3.0.0")

missing <- Filter(function(pkg) {
  !requireNamespace(pkg, quietly = TRUE) ||
    utils::packageVersion(pkg) < needed[[pkg]]
}, names(needed))

repos <- getOption("repos")
if (is.na(repos["CRAN"]) || repos["CRAN"] == "@CRAN@") {
  repos["CRAN"] <- "https://cloud.r-project.org"
}
if (length(missing) > 0) {
  message("Installing into ", lib, ": ", paste(missing, collapse = ", "))
  utils::install.packages(missing, lib = lib, repos = repos, quiet = TRUE)
  still <- Filter(function(pkg) !requireNamespace(pkg, quietly = TRUE), missing)
  if (length(still) > 0) {
    stop("Could not install: ", paste(still, collapse = ", "), call. = FALSE)
  }
}
