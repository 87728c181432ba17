# Installs the R packages that building and testing need and that R cannot
# find yet, into the project library given as the first argument, from R's
# configured repositories. With "bench" as the second argument: what the
# benchmark needs (bench) and the peers it compares with where they install
# (bigmemory, ff).
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[[1]], mustWork = FALSE)
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))

if (identical(args[2], "bench")) {
  needed <- list(bench = "1.1.0")
  wanted <- c("bigmemory", "ff")
} else {
  needed <- list(BH = "1.75.0", testthat = "3.0.0")
  wanted <- character()
}

absent <- function(pkgs) {
  Filter(function(pkg) {
    !requireNamespace(pkg, quietly = TRUE) ||
      (!is.null(needed[[pkg]]) && utils::packageVersion(pkg) < needed[[pkg]])
  }, pkgs)
}
missing <- absent(c(names(needed), wanted))

repos <- getOption("repos")
if (is.na(repos["CRAN"]) || repos["CRAN"] == "@CRAN@") {
  repos["CRAN"] <- "https://cloud.r-project.org"
}
if (length(missing) > 0) {
  message("Installing into ", lib, ": ", paste(missing, collapse = ", "))
  utils::install.packages(missing, lib = lib, repos = repos, quiet = TRUE)
  still <- absent(names(needed))
  if (length(still) > 0) {
    stop("Could not install: ", paste(still, collapse = ", "), call. = FALSE)
  }
  left_out <- absent(wanted)
  if (length(left_out) > 0) {
    message("Could not install, left out: ", paste(left_out, collapse = ", "))
  }
}
