# Every refused call is an error that prints nothing and changes no byte of
# the file, including the elements before the offending one. The mapping holds
# four doubles and `guarded` claims only three of them, so the last one is a
# guard that no call may reach.
guarded <- function(m) mapping_env(data = m$data, bytes = 24)
unguarded <- function(m) mapping_env(data = m$data)
with_bytes <- function(bytes) {
  function(m) list(1, 1, mapping_env(data = m$data, bytes = bytes))
}

refusals <- list(
  "positions not double" = function(m) list(1L, 1, m),
  "values not double" = function(m) list(1, "1", m),
  "env not an environment" = function(m) list(1, 1, list(data = m$data)),
  "values shorter than positions" = function(m) list(c(1, 2, 3), c(1, 2), m),
  "no data anywhere" = function(m) list(1, 1, mapping_env()),
  "data not a pointer" = function(m) list(1, 1, mapping_env(data = 1)),
  "data from the search path" = function(m) {
    list(1, 1, new.env(parent = globalenv()))
  },
  "data a missing argument" = function(m) {
    list(1, 1, (function(data) environment())())
  },
  "released pointer" = function(m) {
    other <- map_doubles(m$path)
    close(other)
    list(1, 1, other)
  },
  "bytes a string" = with_bytes("24"),
  "bytes negative" = with_bytes(-8),
  "bytes NA" = with_bytes(NA_real_),
  "bytes NA integer" = with_bytes(NA_integer_),
  "bytes infinite" = with_bytes(Inf),
  "bytes two numbers" = with_bytes(c(24, 24)),
  "bytes NULL" = with_bytes(NULL),
  "bytes a flag" = with_bytes(TRUE),
  "bytes past the address space" = with_bytes(2^64),
  "bytes negative zero" = function(m) {
    list(1, 5, mapping_env(data = m$data, bytes = -0))
  },
  "position NA" = function(m) list(c(1, NA), c(5, 5), guarded(m)),
  "position NaN" = function(m) list(c(1, NaN), c(5, 5), guarded(m)),
  "position Inf" = function(m) list(c(1, Inf), c(5, 5), guarded(m)),
  "position -Inf" = function(m) list(c(1, -Inf), c(5, 5), guarded(m)),
  "position 0.5" = function(m) list(c(1, 0.5), c(5, 5), guarded(m)),
  "position 0" = function(m) list(c(1, 0), c(5, 5), guarded(m)),
  "position negative" = function(m) list(c(1, -1), c(5, 5), guarded(m)),
  "position 2^31" = function(m) list(c(1, 2^31), c(5, 5), unguarded(m)),
  "position 1e300" = function(m) list(c(1, 1e300), c(5, 5), unguarded(m)),
  "position past bytes" = function(m) list(c(1, 2, 4), c(5, 5, 5), guarded(m)),
  "position past a fractional bytes" = function(m) {
    list(c(1, 4), c(5, 5), mapping_env(data = m$data, bytes = 31.5))
  }
)

test_that("refused calls print nothing and change nothing", {
  messages <- character()
  for (name in names(refusals)) {
    m <- local_mapping(c(1, 2, 3, 4))
    before <- file_bytes(m$path)
    args <- refusals[[name]](m)
    out <- trace_of(
      err <- tryCatch(
        .Call("mmapReplaceReal", args[[1]], args[[2]], args[[3]],
          PACKAGE = "Vortani"
        ),
        error = identity
      )
    )
    expect_s3_class(err, "error")
    expect_identical(out, character(), label = name)
    expect_identical(file_bytes(m$path), before, label = name)
    messages[[name]] <- conditionMessage(err)
  }
  expect_snapshot(writeLines(paste0(names(messages), ": ", messages)))
})

test_that("the R interface refuses what it cannot turn into doubles", {
  m <- local_mapping(c(1, 2, 3))
  before <- file_bytes(m$path)
  expect_snapshot(error = TRUE, {
    replace_real(list(), 1, 1)
    replace_real(m, "1", 1)
    replace_real(m, factor(1), 1)
    replace_real(m, 1, list(1))
    replace_real(m, 1, 1i)
    replace_real(m, c(1, 2, 3), c(1, 2))
    replace_real(m, 1, double())
    m["a"] <- 1
    m[1, 1] <- 1
    m[c(TRUE, FALSE, TRUE, TRUE)] <- 1
    m[4] <- 1
    m[1] <- "1"
  })
  expect_identical(file_bytes(m$path), before)
  # The R interface and the routine word a value alike.
  for (value in list(letters, list(1, 2), Sys.Date())) {
    words <- map_describe(value)
    expect_error(replace_real(m, value, 1), words, fixed = TRUE)
    expect_error(
      .Call("mmapReplaceReal", 1, 1, value, PACKAGE = "Vortani"), words,
      fixed = TRUE
    )
  }
})

test_that("a closed mapping refuses every write", {
  m <- local_mapping(c(1, 2))
  close(m)
  expect_error(replace_real(m, 1, 1), class = "vortani_closed_error")
  expect_error(m[1] <- 1, class = "vortani_closed_error")
  expect_error(m[] <- 1, class = "vortani_closed_error")
  expect_identical(file_bytes(m$path), double_bytes(c(1, 2)))
})

test_that("R code run while looking up `bytes` cannot pull the mapping away", {
  m <- local_mapping(c(1, 2))
  other <- map_doubles(m$path)
  e <- mapping_env(data = other$data)
  makeActiveBinding("bytes", function() {
    close(other)
    16
  }, e)
  expect_silent(
    expect_error(replace_real(e, 1, 5), class = "vortani_closed_error")
  )
  expect_identical(m[], c(1, 2))
})

test_that("R code run while looking up `bytes` cannot free `data`", {
  m <- local_mapping(c(1, 2))
  # `e` holds the only reference to a second mapping's pointer, whose
  # finalizer unmaps it: collected during the call, it would pull the array
  # away under the routine.
  e <- mapping_env(data = map_doubles(m$path)$data)
  makeActiveBinding("bytes", function() {
    rm("data", envir = e)
    gc()
    16
  }, e)
  expect_output(
    replace_real(e, 2, 5),
    "^i 0 p 2.000000 p2 1 v 5.000000 o 2.000000$"
  )
  gc()
  expect_identical(m[], c(1, 5))
})
