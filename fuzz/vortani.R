# Random calls of the scatter write, through .Call, replace_real() and
# `m[i] <- v`, with random argument types, lengths, values and environment
# shapes, against a file of doubles whose last doubles lie past the `bytes`
# that the environments claim: they are a guard that must never change.
#
# After every call: a refused call printed nothing and changed no byte; an
# accepted call printed the trace lines of a model of the array kept here, and
# the file holds the model's bytes.
#
# Rscript fuzz/vortani.R [calls] [seed]

suppressPackageStartupMessages(library(Vortani))

args <- commandArgs(trailingOnly = TRUE)
calls <- if (length(args) >= 1) as.integer(args[[1]]) else 3000L
seed <- if (length(args) >= 2) as.integer(args[[2]]) else 1L
set.seed(seed)

n_mapped <- 16 # doubles that `bytes` claims
n_guard <- 8 # doubles past them
max_position <- 2147483647

path <- tempfile(fileext = ".bin")
writeBin(runif(n_mapped + n_guard, -100, 100), path)
m <- map_doubles(path)
model <- readBin(path, "double", n = n_mapped + n_guard)
guard <- writeBin(model[-seq_len(n_mapped)], raw())

released <- map_doubles(tempfile(fileext = ".bin"), length = 4)
close(released)

file_bytes <- function() readBin(path, "raw", n = 8 * (n_mapped + n_guard))

# --- random inputs ----------------------------------------------------------

one_of <- function(...) {
  choices <- list(...)
  choices[[sample.int(length(choices), 1)]]
}

random_bits <- function(n) {
  readBin(as.raw(sample.int(256, 8 * n, TRUE) - 1L), "double", n = n, size = 8)
}

random_values <- function(n) {
  pool <- c(
    NA, NaN, -NaN, Inf, -Inf, 0, -0, -1, 0.5, -2.75, 1e308, -1e308, 5e-324,
    1 / 3, 2^53, 1 / 128
  )
  x <- runif(n, -1, 1) * 10^sample(-8:20, n, TRUE)
  special <- runif(n) < 0.3
  x[special] <- sample(pool, sum(special), TRUE)
  bits <- runif(n) < 0.1
  x[bits] <- random_bits(sum(bits))
  x
}

# Positions within 1 to `limit`, now and then with one that is not. Without
# `bytes` the mapping's own size (the whole file, guard included) bounds
# them: the first position past the file is out of bounds.
random_positions <- function(n, limit, bounded) {
  x <- sample.int(limit, n, TRUE) + one_of(0, 0, runif(n) * 0.999999)
  if (n > 0 && runif(1) < 0.2) {
    bad <- c(
      0, 0.999, -1, -0.5, NA, NaN, Inf, -Inf, max_position + 1, 2^31 + 0.5,
      1e300, -1e300, n_mapped + n_guard + 1
    )
    if (bounded) {
      bad <- c(bad, limit + 1, limit + 1.5, n_mapped + n_guard, max_position)
    }
    x[sample.int(n, 1)] <- sample(bad, 1)
  }
  x
}

# Mostly doubles; else another type, for the argument checks.
random_type <- function(x) {
  if (runif(1) < 0.85) {
    return(x)
  }
  one_of(
    suppressWarnings(as.integer(x)), as.logical(x), as.character(x),
    as.list(x), NULL, as.complex(x), factor(x), matrix(x)
  )
}

# An environment in one of the shapes that the routine meets, with what it
# should make of it: "refuse", or the last position it may write.
random_env <- function() {
  shape <- sample.int(13, 1)
  env <- new.env(parent = emptyenv())
  limit <- n_mapped
  good <- function(e = env) {
    assign("data", m$data, e)
    assign("bytes", 8 * n_mapped, e)
  }
  switch(shape,
    good(),
    { # `data` and `bytes` only in an enclosing environment
      outer <- env
      good(outer)
      env <- new.env(parent = outer)
    },
    { # `bytes` as an integer
      good()
      env$bytes <- as.integer(8 * n_mapped)
    },
    { # `bytes` not a whole number of doubles
      good()
      env$bytes <- 8 * n_mapped + 7
    },
    { # no `bytes`: the mapping's own size bounds the positions
      env$data <- m$data
      limit <- NA
    },
    { # `bytes` next to another environment's `data` is not the mapping's
      outer <- env
      outer$data <- m$data
      env <- new.env(parent = outer)
      env$bytes <- 8
      limit <- NA
    },
    { # `data` a promise
      delayedAssign("data", m$data, assign.env = env)
      env$bytes <- 8 * n_mapped
    },
    { # no `data`
      env$bytes <- 8 * n_mapped
      limit <- "refuse"
    },
    { # `data` of another type
      env$data <- one_of(1, "data", NULL, list(), function() 1, new.env())
      env$bytes <- 8 * n_mapped
      limit <- "refuse"
    },
    { # a released pointer
      env$data <- released$data
      env$bytes <- 32
      limit <- "refuse"
    },
    { # malformed `bytes`
      env$data <- m$data
      env$bytes <- one_of(
        "128", NA_real_, NA_integer_, -8, Inf, NaN, c(64, 128), list(64),
        NULL, TRUE
      )
      limit <- "refuse"
    },
    { # not an environment
      env <- one_of(list(data = m$data, bytes = 128), NULL, 1, "env")
      limit <- "refuse"
    },
    good()
  )
  list(env = env, limit = limit)
}

# --- the model --------------------------------------------------------------

# "%f" as the C library prints it, non-finite values included.
format_f <- function(x) {
  x <- as.double(x) # without dim or names
  out <- sprintf("%f", x)
  nan <- is.na(x)
  sign_byte <- writeBin(x, raw(), endian = "big")[8 * seq_along(x) - 7]
  out[nan] <- ifelse(sign_byte[nan] >= as.raw(0x80), "-nan", "nan")
  out[x %in% Inf] <- "inf"
  out[x %in% -Inf] <- "-inf"
  out
}

# The trace of an accepted call, applied to the model.
apply_model <- function(positions, values) {
  k <- trunc(positions)
  old <- double(length(k))
  for (i in seq_along(k)) {
    old[[i]] <- model[[k[[i]]]]
    model[[k[[i]]]] <<- values[[i]]
  }
  sprintf(
    "i %d p %s p2 %d v %s o %s", seq_along(k) - 1L, format_f(positions),
    as.integer(k - 1), format_f(values), format_f(old)
  )
}

# Whether the routine accepts these arguments; mirrors its checks.
routine_accepts <- function(positions, values, limit) {
  if (!is.double(positions) || !is.double(values)) {
    return(FALSE)
  }
  if (identical(limit, "refuse") || length(values) < length(positions)) {
    return(FALSE)
  }
  last <- if (is.na(limit)) n_mapped + n_guard else limit
  all(!is.na(positions) & positions >= 1 & positions < last + 1)
}

# What replace_real() makes of its arguments before the routine: NULL when it
# refuses them.
converted <- function(positions, values) {
  ok <- function(x) is.numeric(x) || is.logical(x)
  if (!ok(positions) || !ok(values)) {
    return(NULL)
  }
  positions <- as.double(positions)
  values <- as.double(values)
  if (length(values) == 1) {
    values <- rep_len(values, length(positions))
  }
  if (length(values) != length(positions)) {
    return(NULL)
  }
  list(positions = positions, values = values)
}

# What `x[i] <- value` writes into the mapped doubles, with base R as the
# model: the elements of a double vector that base R's `[<-` writes, in its
# order, with `value` recycled over them, and the vector it leaves. NULL when
# the mapping must refuse: base R refuses, would grow the vector or change its
# type, or the index is of a kind that a mapping does not take.
base_write <- function(index, i, value) {
  if (!(is.numeric(value) || is.logical(value))) {
    return(NULL)
  }
  if (index != "missing" && !is.null(i) &&
    (!(is.numeric(i) || is.logical(i)) || is.object(i))) {
    return(NULL)
  }
  n <- n_mapped
  # Past the end base R would grow the vector (to 2^31 elements, say).
  if (is.character(i) || (is.logical(i) && length(i) > n) ||
    (is.numeric(i) && any(i >= n + 1, na.rm = TRUE))) {
    return(NULL)
  }
  before <- model[seq_len(n)]
  after <- tryCatch(
    suppressWarnings(if (index == "missing") {
      `[<-`(before, value = value)
    } else {
      `[<-`(before, i, value = value)
    }),
    error = function(e) NULL
  )
  if (!is.double(after) || length(after) != n) {
    return(NULL)
  }
  selected <- if (index == "missing") seq_len(n) else seq_len(n)[i]
  values <- rep_len(as.double(value), length(selected))
  written <- !is.na(selected)
  positions <- as.double(selected[written])
  # Plain positive numbers are traced as given.
  if (index != "missing" && is.numeric(i) && !anyNA(i) && all(i >= 1)) {
    positions <- as.double(i)
  }
  list(positions = positions, values = values[written], after = after)
}

# --- the calls --------------------------------------------------------------

counts <- c(calls = 0, refused = 0, accepted = 0)
failures <- character()
fail <- function(call, what) {
  failures <<- c(
    failures, sprintf("call %d (%s): %s", counts[["calls"]], call, what)
  )
}

for (call in seq_len(calls)) {
  counts[["calls"]] <- counts[["calls"]] + 1
  n <- one_of(0L, 1L, 2L, 3L, 5L, 8L, 13L, 300L)
  shape <- random_env()
  limit <- shape$limit
  bound <- if (is.numeric(limit)) limit else n_mapped
  positions <- random_positions(n, bound, !identical(limit, NA))
  values <- random_values(max(0L, n + one_of(0L, 0L, 0L, 2L, -1L)))
  if (n == 0 && runif(1) < 0.5) values <- random_values(1)

  route <- one_of(".Call", ".Call", "replace_real", "replace_real", "[<-")
  if (route == "[<-") {
    # A mapping object with the claimed size, indexed as R users do.
    x <- new.env(parent = emptyenv())
    x$data <- m$data
    x$bytes <- 8 * n_mapped
    x$path <- path
    class(x) <- "vortani_map"
    index <- one_of(
      "numbers", "numbers", "negative", "zeros and NA", "logical", "missing",
      "NULL", "matrix", "other"
    )
    i <- switch(index,
      numbers = random_type(positions),
      negative = -sample.int(n_mapped + 2, one_of(1, 2, 5, n_mapped), TRUE) +
        one_of(0, 0, -0.5, 0.5),
      "zeros and NA" = sample(c(0, 0.5, NA, NaN, seq_len(n_mapped)),
        one_of(1, 3, 20), TRUE
      ),
      logical = sample(c(TRUE, FALSE, NA), one_of(1, 4, 16, 17), TRUE,
        prob = c(0.45, 0.45, 0.1)
      ),
      missing = NULL,
      "NULL" = NULL,
      matrix = matrix(sample.int(n_mapped, 4, TRUE), 2),
      other = one_of("1", list(1), 1i, factor(2), Sys.Date())
    )
    value <- random_type(random_values(one_of(1, 1, 2, 3, n_mapped, n)))
    expected <- base_write(index, i, value)
    limit <- n_mapped
    run <- function() {
      # Base R's recycling warning is part of the model's answer, not noise.
      suppressWarnings(if (index == "missing") x[] <- value else x[i] <- value)
    }  } else {
    p <- random_type(positions)
    v <- random_type(values)
    if (route == ".Call") {
      expected <- list(positions = p, values = v)
      run <- function() {
        .Call("mmapReplaceReal", p, v, shape$env, PACKAGE = "Vortani")
      }
    } else {
      expected <- converted(p, v)
      if (!is.environment(shape$env)) expected <- NULL
      run <- function() replace_real(shape$env, p, v)
    }
  }

  accepts <- !is.null(expected) &&
    routine_accepts(expected$positions, expected$values, limit)
  error <- NULL
  printed <- capture.output(
    error <- tryCatch(
      {
        run()
        NULL
      },
      error = function(e) conditionMessage(e)
    )
  )
  after <- file_bytes()

  if (accepts) {
    counts[["accepted"]] <- counts[["accepted"]] + 1
    written <- seq_along(expected$positions)
    trace <- apply_model(expected$positions, expected$values[written])
    if (!is.null(error)) fail(route, paste("refused:", error))
    if (!identical(printed, trace)) fail(route, "trace differs from the model")
    if (!is.null(expected$after) &&
      !identical(writeBin(expected$after, raw()),
                 writeBin(model[seq_len(n_mapped)], raw()))) {
      fail(route, "the writes differ from base R's")
    }
  } else {
    counts[["refused"]] <- counts[["refused"]] + 1
    if (is.null(error)) fail(route, "accepted a call it should refuse")
    if (length(printed) > 0) fail(route, "a refused call printed")
  }
  if (!identical(after, writeBin(model, raw()))) {
    fail(route, "the file differs from the model")
    model <- readBin(after, "double", n = n_mapped + n_guard)
  }
  if (!identical(tail(after, length(guard)), guard)) {
    fail(route, "the guard changed")
  }
  if (length(failures) >= 20) break
}

close(m)
cat(sprintf(
  "Vortani fuzz (seed %d): %d calls, %d refused, %d accepted, %d failures\n",
  seed, counts[["calls"]], counts[["refused"]], counts[["accepted"]],
  length(failures)
))
if (length(failures) > 0) {
  writeLines(failures)
  quit(status = 1)
}
