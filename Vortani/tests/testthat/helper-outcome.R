# Runs `f`; returns its value (or NULL on an error), the error's message and
# the messages of its warnings, and what it printed.
outcome <- function(f) {
  warnings <- character()
  error <- NULL
  printed <- capture.output(
    value <- withCallingHandlers(
      tryCatch(f(), error = function(e) {
        error <<- conditionMessage(e)
        NULL
      }),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    )
  )
  list(value = value, error = error, warnings = warnings, printed = printed)
}
