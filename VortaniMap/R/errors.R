# The errors of the package: conditions of a class for their kind
# ("vortani_argument_error", "vortani_closed_error", ...) and of the class
# shared by every error of Vortani and VortaniMap, "vortani_error", made with
# base R's errorCondition() and raised without a call, as the native code
# raises its own.
fail <- function(kind, message) {
  stop(errorCondition(message, class = c(kind, "vortani_error"), call = NULL))
}
