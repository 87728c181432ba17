# A mapping reads and writes like a double vector. Each index form runs on a
# plain vector and on a mapping of the same ten doubles, and base R is the
# oracle: the same result or an error, the same file, the same warnings, and
# a trace whose lines are, in base R's order, the elements base R writes.

# Values and new values print exactly with six decimals, so that replaying
# the printed lines must give base R's result.
start <- c(1.5, -2, 3, 4.25, 5, 6, 7, 8, 9, 10)

# "missing" stands for `x[]`.
indices <- list(
  missing = NULL,
  positive = c(4, 1, 1),
  integer = 3L,
  fraction = c(2.9, 1.5),
  last = 10,
  negative = -1,
  "negative all" = -(1:10),
  "negative past the end" = -11,
  "negative repeated" = c(-2, -2, -5),
  "negative fraction" = -1.5,
  "negative and zero" = c(-1, 0),
  "zero" = 0,
  "zero and positive" = c(0, 3, 0),
  "below one" = 0.5,
  "NA" = NA,
  "NA real" = NA_real_,
  "NaN" = NaN,
  "positive and NA" = c(1, NA, 4),
  "NULL" = NULL,
  "empty" = integer(),
  "empty logical" = logical(),
  "logical recycled" = c(TRUE, FALSE),
  "logical with NA" = c(TRUE, NA, FALSE),
  "logical TRUE" = TRUE,
  "logical FALSE" = FALSE,
  "logical full" = rep(c(FALSE, TRUE), 5),
  "numeric matrix" = matrix(c(2, 4, 6, 8), 2),
  "logical matrix" = matrix(c(TRUE, FALSE, FALSE, TRUE), 2),
  "positive and negative" = c(-1, 2),
  "negative and NA" = c(-1, NA)
)

values <- list(
  one = 0.5,
  two = c(9.5, 8.5),
  three = c(1, 2, 3),
  ten = seq(0.25, 2.5, by = 0.25),
  logical = TRUE,
  integer = 7L,
  none = numeric(),
  eleven = as.double(1:11)
)
# Every index with fewer values where each step is slow (valgrind).
values <- values[sized(names(values), c("one", "three", "none", "eleven"))]

test_that("`[` reads as base R reads a double vector", {
  m <- local_mapping(start)
  for (name in names(indices)) {
    i <- indices[[name]]
    read <- function(x) if (name == "missing") x[] else x[i]
    base <- outcome(function() read(start))
    ours <- outcome(function() read(m))
    if (is.null(base$error)) {
      expect_identical(ours$value, base$value, label = name)
    } else {
      expect_false(is.null(ours$error), label = name)
    }
  }
})

test_that("`[<-` writes what base R writes, in its order, with its warnings", {
  for (name in names(indices)) {
    i <- indices[[name]]
    selected <- if (name == "missing") {
      seq_along(start)
    } else {
      tryCatch(seq_along(start)[i], error = function(e) NULL)
    }
    for (kind in names(values)) {
      value <- values[[kind]]
      label <- paste0("x[", name, "] <- ", kind)
      write <- function(x) {
        if (name == "missing") x[] <- value else x[i] <- value
        x
      }
      base <- outcome(function() write(start))
      m <- local_mapping(start)
      ours <- outcome(function() write(m))

      expect_identical(ours$warnings, base$warnings, label = label)
      if (!is.null(base$error)) {
        expect_false(is.null(ours$error), label = label)
        expect_length(ours$printed, 0)
        expect_identical(m[], start, label = label)
        next
      }
      expect_null(ours$error, label = label)
      expect_identical(file_bytes(m$path), double_bytes(base$value),
        label = label
      )
      # The trace: one line per element base R writes, in its order, and
      # replaying the lines gives base R's result.
      trace <- trace_fields(ours$printed)
      expect_identical(trace$p2 + 1, as.double(selected[!is.na(selected)]),
        label = label
      )
      replay <- start
      old <- double(nrow(trace))
      for (k in seq_len(nrow(trace))) {
        old[k] <- replay[trace$p2[k] + 1]
        replay[trace$p2[k] + 1] <- trace$v[k]
      }
      expect_identical(trace$o, old, label = label)
      expect_identical(replay, base$value, label = label)
    }
  }
})

test_that("a value given by position is taken as base R takes it", {
  # The last argument after `x` is the value, as base R's `[<-` takes it,
  # and how many elements each writes. From lapply() (base R's code) the
  # assignment works on a copy, and writes nothing.
  calls <- list(
    "`[<-`(x, 1, 0)" = 1, "`[<-`(x, c(2, 4), c(-1, -2))" = 2,
    "`[<-`(x, 5)" = 10, "`[[<-`(x, 3, 0.5)" = 1,
    "do.call(\"[<-\", list(x, 1, 0))" = 1,
    "do.call(\"[[<-\", list(x, 2, 7))" = 1,
    "lapply(list(x), \"[<-\", 1, 0)" = 0
  )
  for (expr in names(calls)) {
    m <- local_mapping(start)
    base <- eval(str2lang(expr), list(x = start))
    printed <- capture.output(got <- eval(str2lang(expr), list(x = m)))
    expect_length(printed, calls[[expr]])
    if (calls[[expr]] > 0) {
      expect_identical(got, m, label = expr)
      expect_identical(m[], base, label = expr)
    } else {
      expect_identical(got, base, label = expr)
      expect_identical(m[], start, label = expr)
    }
  }
  m <- local_mapping(start)
  expect_error(`[[<-`(m, 9), "missing")
})

test_that("`[[` and `[[<-` take one element as base R does", {
  forms <- list(2, 2.9, 10L, TRUE, 0, -1, NA, NA_real_, c(1, 2), integer())
  for (i in forms) {
    label <- deparse1(i)
    m <- local_mapping(start)
    base <- outcome(function() start[[i]])
    ours <- outcome(function() m[[i]])
    if (is.null(base$error)) {
      expect_identical(ours$value, base$value, label = label)
    } else {
      expect_false(is.null(ours$error), label = label)
    }
    for (value in list(0.5, TRUE, c(1, 2), numeric())) {
      base <- outcome(function() {
        x <- start
        x[[i]] <- value
        x
      })
      ours <- outcome(function() m[[i]] <- value)
      expect_identical(is.null(ours$error), is.null(base$error), label = label)
      expected <- if (is.null(base$error)) base$value else m[]
      expect_identical(m[], expected, label = label)
      expect_length(ours$printed, if (is.null(base$error)) 1 else 0)
    }
  }
})

test_that("the trace shows positions as given, or as resolved", {
  m <- local_mapping(start)
  expect_identical(
    trace_of(m[c(2.9, 1.5)] <- 0),
    c(
      "i 0 p 2.900000 p2 1 v 0.000000 o -2.000000",
      "i 1 p 1.500000 p2 0 v 0.000000 o 1.500000"
    )
  )
  expect_identical(
    trace_of(m[c(0, -(2:9), 0.5)] <- c(1, 2)),
    c(
      "i 0 p 1.000000 p2 0 v 1.000000 o 0.000000",
      "i 1 p 10.000000 p2 9 v 2.000000 o 10.000000"
    )
  )
  expect_identical(
    trace_of(m[[3.5]] <- 4),
    "i 0 p 3.500000 p2 2 v 4.000000 o 3.000000"
  )
})

test_that("a mapping converts, and has a head and a tail, like a vector", {
  m <- local_mapping(start)
  expect_identical(as.double(m), start)
  expect_identical(as.numeric(m), start)
  expect_identical(as.vector(m), start)
  expect_identical(as.vector(m, "integer"), as.vector(start, "integer"))
  expect_identical(head(m), head(start))
  expect_identical(head(m, -3), head(start, -3))
  expect_identical(tail(m, 3), tail(start, 3))
  expect_identical(rev(m), rev(start))
})

# Forms that stay refused: what would grow the file, and values and indices of
# other types. Each is an error naming `i` or `value`, prints nothing and
# leaves the file as it was.
refused <- alist(
  "read past the end" = m[c(1, 11)],
  "read past the end, Inf" = m[Inf],
  "read with a long logical" = m[rep(TRUE, 11)],
  "read by name" = m["a"],
  "read by factor" = m[factor(2)],
  "read by list" = m[list(1)],
  "read by Date" = m[Sys.Date()],
  "[[ past the end" = m[[11]],
  "[[ missing" = m[[]],
  "write past the end" = m[c(1, 11)] <- 0,
  "write with a long logical" = m[rep(TRUE, 11)] <- 0,
  "write by name" = m["a"] <- 0,
  "write by factor" = m[factor(2)] <- 0,
  "[[<- past the end" = m[[11]] <- 0,
  "write a string" = m[1] <- "1",
  "write a complex number" = m[1] <- 1i,
  "write a list" = m[1] <- list(1),
  "write a factor" = m[1] <- factor(1),
  "write a Date" = m[1] <- Sys.Date(),
  "write two values at NA" = m[c(1, NA)] <- c(1, 2),
  "write nothing" = m[1:2] <- numeric(),
  "[[<- two values" = m[[1]] <- c(1, 2)
)

test_that("forms that would grow the file or change its type are refused", {
  messages <- character()
  for (name in names(refused)) {
    m <- local_mapping(start)
    before <- file_bytes(m$path)
    printed <- capture.output(
      error <- tryCatch(eval(refused[[name]]), error = conditionMessage)
    )
    expect_length(printed, 0)
    expect_identical(file_bytes(m$path), before, label = name)
    messages[[name]] <- error
  }
  expect_snapshot(writeLines(paste0(names(messages), ": ", messages)))
})
