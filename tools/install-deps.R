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

# The first installed version along the library path, read from its
# DESCRIPTION (a namespace loaded by an earlier check would hide a newer one).
version_of <- function(pkg) {
  suppressWarnings(
    utils::packageDescription(pkg, lib.loc = .libPaths(), fields = "Version")
  )
}

absent <- function(pkgs) {
  Filter(function(pkg) {
    version <- version_of(pkg)
    is.na(version) ||
      (!is.null(needed[[pkg]]) && package_version(version) < needed[[pkg]])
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
