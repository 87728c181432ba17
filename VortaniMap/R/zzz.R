# The native library goes with the namespace: unloadNamespace() and
# detach(unload = TRUE) leave no DLL behind, unless code of it may still run.
# R unloads a namespace whatever its .onUnload() says (an error there becomes
# a warning), so the unload cannot be refused: while a mapping is not yet
# collected (its finalizer is in the library) or a call of the library is
# under way (an interrupt's handler that unloads, then resumes a summary), the
# library stays loaded, with a warning, and R lives. So it does while
# Vortani's native library is loaded (it stays loaded after its namespace
# when that was unloaded inside a write): that library keeps the addresses of
# this one's entry points, and a later load of the namespace takes up the
# library that stayed.
.onUnload <- function(libpath) {
  gc() # runs the finalizers of the mappings that nothing references
  if ("Vortani" %in% names(getLoadedDLLs())) {
    warning(
      paste(
        "VortaniMap's native library stays loaded: Vortani's native library,",
        "which calls into it, is still loaded."
      ),
      call. = FALSE
    )
    return(invisible())
  }
  if (.Call(C_vm_in_use)) {
    warning(
      paste(
        "VortaniMap's native library stays loaded: mappings made by",
        "`map_doubles()` are still in use, or one of its calls is under way."
      ),
      call. = FALSE
    )
    return(invisible())
  }
  # The library that this namespace loaded: from `libpath`, or a copy made
  # by pkgload::load_all().
  path <- getNamespaceInfo("VortaniMap", "DLLs")[["VortaniMap"]][["path"]]
  dyn.unload(path)
  .dynLibs(Filter(function(dll) dll[["path"]] != path, .dynLibs()))
}

# From R 4.4, %*%, crossprod() and tcrossprod() dispatch on S3 classes
# through their group generic, matrixOps; R 4.2 has neither.
.onLoad <- function(libname, pkgname) {
  if (getRversion() >= "4.4.0") {
    registerS3method("matrixOps", "vortani_map", matrix_product,
      envir = asNamespace(pkgname)
    )
  }
}

# colSums(), colMeans(), rowSums(), rowMeans(), which.min(), which.max() and
# all.equal() mask base R's functions of the same name, to which they hand
# everything but a mapping as it is (base-functions.R). Since they
# change nothing for other values, library() is not asked to list them as
# conflicts: it says nothing of conflicts when the package's environment holds
# `.conflicts.OK`, which a namespace cannot export.
.onAttach <- function(libname, pkgname) {
  env <- as.environment(paste0("package:", pkgname))
  assign(".conflicts.OK", TRUE, envir = env)
}
