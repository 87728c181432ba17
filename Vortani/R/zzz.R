# The native library goes with the namespace: unloadNamespace() and
# detach(unload = TRUE) leave no DLL behind. Only while a write is under way
# (R code that runs inside it, such as a calling handler, unloads the
# package) does the library stay loaded: the write still runs in it, and ends
# in it. R unloads the namespace all the same (it does not let .onUnload
# refuse); loading the package again takes up the library that stayed.
.onUnload <- function(libpath) {
  if (write_under_way()) {
    warning(
      "Vortani's native library stays loaded: a write into a mapping is ",
      "under way, and runs in it until it ends.",
      call. = FALSE
    )
    return(invisible())
  }
  # The library that this namespace loaded: from `libpath`, or a copy made
  # by pkgload::load_all().
  path <- getNamespaceInfo("Vortani", "DLLs")[["Vortani"]][["path"]]
  dyn.unload(path)
  .dynLibs(Filter(function(dll) dll[["path"]] != path, .dynLibs()))
}

# Whether a write is under way in this process, as VortaniMap records it: the
# routine asks that record and refuses a write, even one of no elements, only
# then. The write of none here touches nothing; its `data` is any pointer that
# is not null, with a size of 0 bytes.
write_under_way <- function() {
  nothing <- list2env(list(data = mmapReplaceReal$address, bytes = 0))
  tryCatch(
    {
      .Call(mmapReplaceReal, double(), double(), nothing)
      FALSE
    },
    error = function(e) TRUE
  )
}
