# Installs the R packages that building and testing need and that R cannot
# find yet (or finds only in an older version), into the project library
# given as the first argument, from R's configured repositories. With "build"
# as the second argument: only what building the two packages needs (BH);
# with "bench": what the benchmark needs (bench) and the peers it compares
# with where they install (bigmemory, ff); with "site": what builds the
# websites (pkgdown).
args <- commandArgs(trailingOnly = TRUE)
lib <- normalizePath(args[[1]], mustWork = FALSE)
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))

# BH's bound is the one VortaniMap's DESCRIPTION states.
linking_to <- read.dcf("VortaniMap/DESCRIPTION", "LinkingTo")[[1]]
bh <- sub(".*\\bBH \\(>= ([0-9.-]+)\\).*", "\\1", linking_to)

if (identical(args[2], "build")) {
  needed <- list(BH = bh)
  wanted <- character()
} else if (identical(args[2], "bench")) {
  needed <- list(bench = "1.1.0")
  wanted <- c("bigmemory", "ff")
} else if (identical(args[2], "site")) {
  # pkgdown serves its assets from the site itself from 2.1.0 on, and runs
  # examples through evaluate, which it wants from 0.24.0 on.
  needed <- list(pkgdown = "2.1.0", evaluate = "0.24.0")
  wanted <- character()
} else {
  # The snapshots are in the format of testthat 3.2.0 and later; knitr and
  # markdown build Vortani's vignette (the versions it was first built with).
  needed <- list(
    BH = bh, testthat = "3.2.0", knitr = "1.42", markdown = "1.5"
  )
  wanted <- character()
}

# The first installed version along the library path, read from its
# DESCRIPTION (a namespace loaded by an earlier check would hide a newer one).
version_of <- function(pkg) {
  suppressWarnings(
    utils::packageDescription(pkg, lib.loc = .libPaths(), fields = "Version")
  )
}

# Debian's BH (r-cran-bh) leaves the headers to libboost-dev and has no
# include folder, which R CMD check notes as an unused LinkingTo: CRAN's BH is
# installed beside it.
without_headers <- function(pkg) {
  path <- find.package(pkg, lib.loc = .libPaths(), quiet = TRUE)[1]
  pkg == "BH" && !dir.exists(file.path(path, "include"))
}

absent <- function(pkgs) {
  Filter(function(pkg) {
    version <- version_of(pkg)
    is.na(version) ||
      (!is.null(needed[[pkg]]) && package_version(version) < needed[[pkg]]) ||
      without_headers(pkg)
  }, pkgs)
}
missing <- absent(c(names(needed), wanted))

repos <- getOption("repos")
if (is.na(repos["CRAN"]) || repos["CRAN"] == "@CRAN@") {
  repos["CRAN"] <- "https://cloud.r-project.org"
}
if (length(missing) > 0) {
  db <- utils::available.packages(repos = repos)
  # Until nothing is added: a newer package may need newer versions of what
  # it imports than the library path has (Debian's R packages, say), so the
  # dependencies that are older than the repository's are installed along
  # with it; what is needed and already installed may not work with those
  # newer versions (Debian's knitr 1.42 with CRAN's xfun), so it is installed
  # anew with them; and knitr and markdown come as a pair from the same
  # place (CRAN's knitr renders markdown 1.5's format through litedown).
  repeat {
    deps <- tools::package_dependencies(missing,
      db = db, recursive = TRUE,
      which = c("Depends", "Imports", "LinkingTo")
    )
    deps <- intersect(unique(unlist(deps)), rownames(db))
    outdated <- Filter(function(pkg) {
      version <- version_of(pkg)
      !is.na(version) && package_version(version) < db[pkg, "Version"]
    }, deps)
    needed_deps <- tools::package_dependencies(
      setdiff(names(needed), missing),
      db = db, recursive = TRUE, which = c("Depends", "Imports", "LinkingTo")
    )
    relying <- names(Filter(function(d) any(d %in% missing), needed_deps))
    pair <- intersect(c("knitr", "markdown"), names(needed))
    if (!any(pair %in% missing)) pair <- character()
    more <- setdiff(c(outdated, relying, pair), missing)
    if (length(more) == 0) break
    missing <- c(missing, more)
  }
  message("Installing into ", lib, ": ", paste(missing, collapse = ", "))
  # fs (which testthat needs) builds against the system's libuv, or against
  # the copy it bundles where the system has none (no libuv1-dev, no root).
  has_libuv <- suppressWarnings(system2("pkg-config", c("--exists", "libuv"),
    stdout = FALSE, stderr = FALSE
  )) == 0
  if (!has_libuv && Sys.getenv("USE_BUNDLED_LIBUV") == "") {
    Sys.setenv(USE_BUNDLED_LIBUV = "1")
  }
  # As many packages at a time as this process may use cores.
  cores <- suppressWarnings(as.integer(system2("nproc", stdout = TRUE)))
  utils::install.packages(missing,
    lib = lib, repos = repos, quiet = TRUE,
    Ncpus = if (length(cores) == 1 && !is.na(cores)) cores else 1L
  )
  still <- absent(names(needed))
  if (length(still) > 0) {
    stop("Could not install: ", paste(still, collapse = ", "), call. = FALSE)
  }
  left_out <- absent(wanted)
  if (length(left_out) > 0) {
    message("Could not install, left out: ", paste(left_out, collapse = ", "))
  }
}
