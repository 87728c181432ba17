# Fails when a package's shared library imports a name of R's C API that is
# not part of the API: those of tools:::nonAPI in this R and in the R given by
# the environment variable CURRENT_R (R's current release, when there is one),
# and those that current R (4.5 and later) reports in R CMD check although its
# tools:::nonAPI lacks them. Arguments: the library folder, then the packages.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1]]

reported <- c(
  "ENCLOS", "FRAME", "HASHTAB", "CLOENV", "BODY", "FORMALS", "PRVALUE",
  "PRCODE", "PRENV", "SET_TYPEOF", "TRUELENGTH", "SETLENGTH", "NAMED",
  "SET_NAMED", "LEVELS", "OBJECT", "IS_S4_OBJECT", "DATAPTR", "STRING_PTR",
  "VECTOR_PTR", "EXTPTR_PTR", "EXTPTR_TAG", "EXTPTR_PROT",
  "Rf_findVarInFrame3", "Rf_GetOption", "R_lsInternal", "Rf_isFrame",
  "R_PromiseExpr"
)
forbidden <- union(tools:::nonAPI, reported)
cat("Non-API names of R ", format(getRversion()), "\n", sep = "")

current <- Sys.getenv("CURRENT_R")
if (nzchar(current)) {
  rscript <- file.path(dirname(current), "Rscript")
  # In an environment of its own: this R's R_HOME and the like are not for it.
  code <- "cat(format(getRversion()), tools:::nonAPI, sep = '\\n')"
  listed <- if (file.exists(rscript)) {
    suppressWarnings(system2("env", c(
      "-i", paste0("PATH=", Sys.getenv("PATH")), shQuote(rscript),
      "-e", shQuote(code)
    ), stdout = TRUE))
  }
  if (!is.null(attr(listed, "status")) || length(listed) < 2) {
    stop("Cannot read tools:::nonAPI of ", rscript, call. = FALSE)
  }
  forbidden <- union(forbidden, listed[-1])
  cat("Non-API names of R ", listed[[1]], " (", current, ")\n", sep = "")
}

# Before R 4.5 there are no R_ParentEnv, R_getVar and R_getVarEx, and the
# sources take ENCLOS, Rf_findVar and Rf_findVarInFrame instead.
if (getRversion() < "4.5.0") {
  forbidden <- setdiff(forbidden, c("ENCLOS", "Rf_findVar", "Rf_findVarInFrame"))
}

found <- FALSE
for (pkg in args[-1]) {
  so <- file.path(lib, pkg, "libs", paste0(pkg, .Platform$dynlib.ext))
  imports <- system2("nm", c("-D", "--undefined-only", shQuote(so)),
    stdout = TRUE
  )
  names <- sub("@.*$", "", sub("^\\s*U\\s+", "", imports))
  bad <- intersect(names, forbidden)
  if (length(bad) > 0) {
    found <- TRUE
    cat(pkg, "imports names outside R's API:", bad, "\n")
  } else {
    cat(pkg, "imports only R's API (", length(names), "names )\n")
  }
}
quit(status = if (found) 1 else 0)
