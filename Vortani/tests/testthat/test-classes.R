# Every error a user can provoke is a condition of a class for its kind and of
# the class shared by all the project's errors, so that code tells them apart
# without reading the messages (their wording is in the snapshots).
test_that("each kind of refusal has its own class and the shared one", {
  m <- local_mapping(c(1, 2, 3, 4))
  closed <- local_mapping(c(1, 2))
  close(closed)
  path <- withr::local_tempfile(fileext = ".bin")
  writeBin(c(5, 6), path)
  readonly <- map_doubles(path, readonly = TRUE)
  withr::defer(close(readonly))
  cases <- list(
    vortani_argument_error = list(
      quote(replace_real(m, "1", 1)),
      quote(replace_real(m, 1, list(1))),
      quote(replace_real(m, NaN, 1)),
      quote(replace_real(m, 0, 1)),
      quote(m["a"]),
      quote(m[factor(1)] <- 1),
      quote(m[1, 2]),
      quote(replace_real(list(), 1, 1)),
      quote(.Call(Vortani:::mmapReplaceReal, 1L, 1, m)),
      quote(names(m) <- "a"),
      quote(map_doubles(1))
    ),
    vortani_length_error = list(
      quote(replace_real(m, c(1, 2, 3), c(1, 2))),
      quote(m[[1]] <- c(1, 2)),
      quote(m[1:2] <- numeric()),
      quote(.Call(Vortani:::mmapReplaceReal, c(1, 2), 1, m))
    ),
    vortani_bounds_error = list(
      quote(replace_real(m, 5, 1)),
      quote(m[5] <- 1),
      quote(m[5]),
      quote(m[[5]]),
      quote(m[c(TRUE, FALSE, TRUE, FALSE, TRUE)])
    ),
    vortani_closed_error = list(
      quote(replace_real(closed, 1, 1)),
      quote(closed[1]),
      quote(closed[1] <- 1)
    ),
    vortani_readonly_error = list(
      quote(readonly[1] <- 0),
      quote(replace_real(readonly, 1, 0)),
      quote(.Call(Vortani:::mmapReplaceReal, 1, 0, readonly))
    ),
    vortani_file_error = list(
      quote(map_doubles(tempfile())),
      quote(map_doubles(tempfile(), readonly = TRUE)),
      quote(map_doubles(file.path(tempfile(), "x.bin"), length = 1))
    )
  )
  for (kind in names(cases)) {
    for (expr in cases[[kind]]) {
      label <- deparse1(expr)
      err <- expect_error(eval(expr), class = kind, label = label)
      expect_s3_class(err, "vortani_error")
      expect_null(conditionCall(err))
    }
  }
  expect_identical(m[], c(1, 2, 3, 4))
  expect_identical(readonly[], c(5, 6))
})

test_that("a condition raised in an argument keeps its class with Vortani attached", {
  # which.min(), which.max() and all.equal() as code of the global
  # environment finds them with Vortani attached, VortaniMap's (which
  # Vortani attaches), and conditions raised inside their arguments: an
  # unrelated classed error, and ours.
  m <- local_mapping(c(3, 1, 2))
  closed <- local_mapping(c(1, 2))
  close(closed)
  env <- list2env(
    list(
      m = m, closed = closed,
      mine = function() stop(errorCondition("boom", class = "my_error"))
    ),
    parent = globalenv()
  )
  expect_identical(
    eval(quote(which.max), env), getExportedValue("VortaniMap", "which.max")
  )
  cases <- list(
    my_error = c(
      "which.max(mine())", "which.min(mine())", "all.equal(mine(), 1)",
      "all.equal(1, mine())", "all.equal(m, mine())"
    ),
    vortani_bounds_error = c(
      "which.min(m[10])", "which.max(m[[4]])", "all.equal(m[5], 1)",
      "all.equal(1, m[5])"
    ),
    vortani_closed_error = c(
      "which.min(closed)", "which.max(closed)", "all.equal(closed, 1)",
      "all.equal(1, closed)"
    )
  )
  for (kind in names(cases)) {
    for (expr in cases[[kind]]) {
      err <- expect_error(eval(str2lang(expr), env), class = kind, label = expr)
      expect_identical(class(err)[[1]], kind, label = expr)
    }
  }
})
