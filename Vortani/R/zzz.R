# The native library goes with the namespace: unloadNamespace() and
# detach(unload = TRUE) leave no DLL behind.
.onUnload <- function(libpath) {
  library.dynam.unload("Vortani", libpath)
}
