# Fails when a package's shared library imports a name of R's C API that is
# not part of the API: those of tools:::nonAPI in this R, and those that
# current R (4.5 and later) reports in R CMD check. Arguments: the library
# folder, then the packages.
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
# Before R 4.5 there is no R_ParentEnv, and the sources take ENCLOS instead.
if (getRversion() < "4.5.0") forbidden <- setdiff(forbidden, "ENCLOS")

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
