# Writes into a mapping with dimensions: every subscript form against the
# same assignment on the matrix of its values, with base R's recycling, its
# warnings and its errors, one trace line per cell written in base R's
# order, `p` the linear position; and who writes, as for `x[i] <- value`.

start <- matrix(c(1.5, -2, 3, 4.25, 5, 6, 7, 8, 9, 10, 11, 12), 4, 3,
  dimnames = list(c("a", "b", "c", "d"), c("x", "y", "z"))
)

local_matrix <- function(values = start, env = parent.frame()) {
  path <- withr::local_tempfile(fileext = ".bin", .local_envir = env)
  writeBin(as.double(values), path)
  m <- map_doubles(path, dim = dim(values))
  withr::defer(close(m), envir = env)
  dimnames(m) <- dimnames(values)
  m
}

# Assignments as written, with the positions base R writes in its order
# (NULL where base R stops with an error).
writes <- list(
  list("x[2, 3] <- 0", 10),
  list("x[, 2] <- c(-1, -2)", 5:8),
  list("x[3, ] <- 0.5", c(3, 7, 11)),
  list("x[, ] <- 1:12", 1:12),
  list("x[c(4, 1, 1), 2:3] <- 1:6", c(8, 5, 5, 12, 9, 9)),
  list("x[-1, 'z'] <- TRUE", 10:12),
  list("x[c('d', 'a'), c(FALSE, TRUE)] <- c(7, 8)", c(8, 5)),
  list("x[c(1, NA), 1] <- 9", 1),
  list("x[2.9, 1.5] <- 9", 2),
  list("x[c(1, 2, 3, 2.5), c(3L, 1L)] <- 1:8", c(9, 10, 11, 10, 1, 2, 3, 2)),
  list("x[c(4L, 2L, NA, 1L, 3L), 3L] <- 0", c(12, 10, 9, 11)),
  list("x[0, ] <- 9", integer()),
  list("x[integer(), 1] <- numeric()", integer()),
  list("x[cbind(c(1, 4, 0, NA), c(3, 1, 2, 1))] <- 7", c(9, 4)),
  list("x[cbind(c(1, 4, 0), c(3, 1, 2))] <- c(7, 8)", c(9, 4)),
  list("x[cbind(c('b', 'a'), c('x', 'z'))] <- -1", c(2, 9)),
  list("x[c(2, 12)] <- 0", c(2, 12)),
  list("x[[2, 3]] <- 5", 10),
  list("x[['b', 'z']] <- TRUE", 10),
  list("x[[1, ]] <- 5", NULL),
  list("x[[1, 2]] <- c(1, 2)", NULL),
  list("x[1:2, 1:2] <- 1:3", NULL),
  list("x[c(1, NA), 1] <- c(1, 2)", NULL),
  list("x[1, ] <- numeric()", NULL),
  list("x[5, 1] <- 0", NULL),
  list("x[c(1L, 2L, 5L, 3L), 1L] <- 0", NULL),
  list("x['e', 1] <- 0", NULL),
  list("x[1, 1, 1] <- 0", NULL)
)

test_that("assignments into a matrix write what base R writes, in its order", {
  for (w in writes) {
    expr <- str2lang(w[[1]])
    positions <- w[[2]]
    base <- outcome(function() {
      x <- start
      eval(expr)
      x
    })
    m <- local_matrix()
    ours <- outcome(function() eval(expr, list(x = m)))
    label <- w[[1]]
    expect_identical(ours$warnings, base$warnings, label = label)
    if (is.null(positions)) {
      expect_false(is.null(base$error), label = label)
      expect_false(is.null(ours$error), label = label)
      expect_length(ours$printed, 0)
      expect_identical(m[], start, label = label)
      next
    }
    expect_null(ours$error, label = label)
    expect_identical(m[], base$value, label = label)
    trace <- trace_fields(ours$printed)
    expect_identical(trace$p, as.double(positions), label = label)
    expect_identical(trace$p2, as.double(positions) - 1, label = label)
    # Replaying the lines, each old value the one before it, gives base R's.
    replay <- start
    for (k in seq_len(nrow(trace))) {
      expect_identical(trace$o[k], replay[[trace$p[k]]], label = label)
      replay[[trace$p[k]]] <- trace$v[k]
    }
    expect_identical(replay, base$value, label = label)
  }
})

test_that("x[cbind(i, j)] <- value recycles with base R's warning", {
  m <- local_matrix()
  x <- start
  expect_warning(x[cbind(1:3, 1)] <- 1:2, "multiple")
  expect_warning(m[cbind(1:3, 1)] <- 1:2, "multiple")
  expect_identical(m[], x)
  # Base R makes the matrix character; a file of doubles cannot.
  expect_error(m[, 1] <- "a", class = "vortani_argument_error")
})

test_that("code that does not write into mappings gets a matrix", {
  m <- local_matrix()
  copy <- evalq(function(x) {
    x[2, ] <- 0
    dimnames(x) <- NULL
    x
  }, baseenv())
  expected <- start
  expected[2, ] <- 0
  expect_identical(copy(m), unname(expected))
  expect_identical(m[], start)
  expect_identical(dimnames(m), dimnames(start))
})

test_that("a mapping keeps its shape; dimnames are kept with it", {
  m <- local_matrix()
  dim(m) <- c(4, 3)
  expect_error(dim(m) <- c(3, 4), class = "vortani_argument_error")
  expect_error(dimnames(m) <- list("a"), class = "vortani_argument_error")
  dimnames(m) <- list(NULL, c("p", "q", "r"))
  expect_identical(m[1, "q"], c(q = 5))
  dimnames(m) <- NULL
  expect_null(dimnames(m))
  expect_identical(colnames(m), NULL)
})
