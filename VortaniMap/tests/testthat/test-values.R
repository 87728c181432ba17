# Base R's functions on a mapping against base R on its values `m[]`: each
# expression in `x` is evaluated with `x` the mapping and with `x` its
# values, and its outcome (value, warnings, or error) must be the same.

# What evaluating `expr` with `x` bound to `x` gives: its value or error
# message, and the messages of its warnings.
outcome <- function(expr, x) {
  warnings <- character()
  value <- withCallingHandlers(
    tryCatch(
      eval(str2lang(expr), list(x = x), globalenv()),
      error = function(e) structure(conditionMessage(e), class = "failure")
    ),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  list(value = value, warnings = warnings)
}

failed <- function(outcome) inherits(outcome$value, "failure")

# The 6 values of the first report, and a dozen holding NA, NaN, Inf, -Inf,
# -0 and repeats; the mean's overflow and nothing but NA for the summaries.
fixtures <- list(
  report = c(3, 1, NA, 2, 5, 0.5),
  special = c(3, 1, NA, 2, NaN, Inf, -Inf, -0, 0, 2, 3, 0.5),
  large = c(1e308, 1e308, -1e308, 1e308, 0.5),
  unknown = c(NA, NaN, NA)
)

# Same outcome on the mapping and on its values.
same <- c(
  "t(x)", "x %*% x", if (getRversion() >= "4.4.0") "crossprod(x)",
  # Summaries that read the file in place.
  "sum(x)", "sum(x, na.rm = TRUE)", "prod(x)", "prod(x, na.rm = TRUE)",
  "min(x)", "min(x, na.rm = TRUE)", "max(x)", "max(x, na.rm = TRUE)",
  "range(x)", "range(x, na.rm = TRUE)", "range(x, finite = TRUE)",
  "any(x)", "any(x, na.rm = TRUE)", "all(x)", "all(x, na.rm = TRUE)",
  "mean(x)", "mean(x, na.rm = TRUE)", "anyNA(x)", "which.min(x)",
  "which.max(x)", "sum(x, 1L, na.rm = TRUE)", "min(x, -5)", "max(x, NA)",
  "range(x, 10, na.rm = TRUE)", "any(x, TRUE)", "all(FALSE, x)",
  "sum(x, na.rm = NA)", "range(x, finite = NA)",
  # Arguments of other types beside a mapping, as base R takes them.
  "sum(x, NA)", "sum(x, 1L, NA_integer_)", "prod(x, NA)", "max(x, NA_integer_)",
  "range(x, '0')", "min(x, 'a')", "sum(x, 1i)", "max(x, 1i)",
  # Summaries that read the values.
  "mean(x, trim = 0.2, na.rm = TRUE)", "mean(x, trim = 0.6)", "median(x)",
  "median(x, na.rm = TRUE)", "quantile(x, na.rm = TRUE)", "quantile(x)",
  "summary(x)", "fivenum(x)", "IQR(x, na.rm = TRUE)", "mad(x, na.rm = TRUE)",
  "sd(x, na.rm = TRUE)", "weighted.mean(x, seq_along(x))", "table(x)",
  "tabulate(x)",
  # Predicates and conversions.
  "is.na(x)", "is.nan(x)", "is.finite(x)", "is.infinite(x)", "is.numeric(x)",
  "names(x)", "length(x)", "seq_along(x)", "NROW(x)", "NCOL(x)", "dim(x)",
  "is.matrix(x)", "as.list(x)", "as.integer(x)", "as.logical(x)",
  "as.character(x)", "as.numeric(x)", "as.double(x)", "as.vector(x)",
  "as.complex(x)", "as.matrix(x)", "factor(x)",
  # Order.
  "xtfrm(x)", "sort(x)", "sort(x, decreasing = TRUE, na.last = TRUE)",
  "order(x)", "order(x, decreasing = TRUE)", "rank(x)", "rev(x)",
  "unique(x)", "duplicated(x)", "anyDuplicated(x)", "is.unsorted(x)",
  "which(x > 1)", "which(x)",
  # Arithmetic, comparison, logic and the Math group.
  "x + 1", "-x", "x * x", "2^x", "x %% 2", "x %/% 2", "x > 0.5", "x == 2",
  "x - rev(x)", "x / x", "x * seq_along(x)", "x + (x > 1)", "x^rev(x)",
  "x[x > 1]", "x[is.na(x)]", "x[c(TRUE, NA)]", "x[!is.finite(x)]",
  "!x", "x & TRUE", "x | FALSE", "abs(x)", "sign(x)", "sqrt(x)", "log(x)",
  "log(x, 2)", "exp(x)", "floor(x)", "ceiling(x)", "trunc(x)", "round(x, 1)",
  "signif(x, 1)", "cumsum(x)", "cumprod(x)", "cummax(x)", "cummin(x)",
  "ifelse(x > 1, 'big', 'small')", "outer(x, 1:2)", "scale(x)",
  # Building and splitting.
  "c(x, 1)", "c(a = x)", "cbind(x)", "cbind(x, 1)", "rbind(x, y = 2)",
  "as.data.frame(x)", "data.frame(x = x)", "all.equal(x, x)",
  "all.equal(c(1, 2), x)", "all.equal(x[] + 1, x)", "na.omit(x)",
  "na.exclude(x)",
  "split(x, rep_len(1:2, length(x)))", "tapply(x, rep_len(1:3, length(x)), sum)",
  "rep(x, 2)", "rep(x, each = 2)", "diff(x)", "head(x, 3)", "tail(x, 3)",
  "x[-1]", "x[[2]]", "lapply(x, function(y) y + 1)", "sapply(x, function(y) y)",
  "vapply(x, function(y) y, 1)", "Map(function(y) y, x)",
  "Reduce(`+`, x, accumulate = TRUE)", "Filter(function(y) y > 1, x)",
  "{ set.seed(1); sample(x) }",
  # Text.
  "format(x)", "format(x, nsmall = 2)", "toString(x)", "paste(x)"
)

# Refused on the mapping with an error, where base R answers on the values:
# functions that are not generic and do not take an environment.
refused <- c(
  "var(x, na.rm = TRUE)", "nchar(x)", "lengths(x)", "cut(x, c(-Inf, 0, Inf))",
  "rowsum(x, rep_len(1:2, length(x)))",
  # Not generic in base R: pmin() would assign into its first argument (with
  # Vortani attached, into the file); use pmin(x[], ...).
  "pmin(x, 2)", "pmax(x, 2)"
)

# Answered about the object, which is an environment, not about its values.
about_the_object <- c(
  "typeof(x)", "mode(x)", "is.vector(x)", "is.atomic(x)", "is.double(x)",
  "is.environment(x)", "unlist(x)", "c(1, x)", "unname(x)", "drop(x)",
  "identity(x)",
  # sprintf() takes the length of the environment (its three bindings).
  "sprintf('%.1f', x)"
)

test_that("base R's functions give on a mapping what they give on its values", {
  # Under valgrind, where each step is slow, the fixture that holds them all.
  for (fixture in if (under_valgrind()) "special" else names(fixtures)) {
    m <- map_doubles(local_file(fixtures[[fixture]]))
    withr::defer(close(m))
    for (expr in same) {
      expect_same(
        outcome(expr, m), outcome(expr, m[]),
        label = sprintf("%s on '%s'", expr, fixture)
      )
    }
  }
})

test_that("functions refused on a mapping stop with an error", {
  m <- map_doubles(local_file(fixtures$special))
  withr::defer(close(m))
  for (expr in refused) {
    expect_true(failed(outcome(expr, m)), label = expr)
    expect_false(failed(outcome(expr, m[])), label = expr)
  }
  # match() and %in% take a mapping only where match() transforms objects.
  for (expr in c("match(x, 2)", "x %in% c(1, 2)")) {
    got <- outcome(expr, m)
    if (!failed(got)) {
      expect_identical(got, outcome(expr, m[]), label = expr)
    }
  }
})

test_that("functions that describe the object tell an environment", {
  m <- map_doubles(local_file(fixtures$special))
  withr::defer(close(m))
  for (expr in about_the_object) {
    got <- outcome(expr, m)
    expect_false(failed(got), label = expr)
    expect_false(identical(got, outcome(expr, m[])), label = expr)
  }
})

test_that("the report's six lines give on a mapping what they give on m[]", {
  m <- map_doubles(local_file(), length = 6)
  withr::defer(close(m))
  writeBin(c(3, 1, NA, 2, 5, 0.5), m$path)
  expect_identical(sort(m), c(0.5, 1, 2, 3, 5))
  expect_identical(order(m), c(6L, 2L, 4L, 1L, 5L, 3L))
  expect_identical(median(m, na.rm = TRUE), 2)
  expect_true(anyNA(m))
})

test_that("sort() sorts in place with base R's answer bit for bit", {
  # Zeros of both signs, whose order base R keeps, among values whose radix
  # buckets are large and small; partial sorts of few and of more than ten
  # positions, as median() and quantile() make them.
  set.seed(38)
  values <- c(
    sample(c(-0, 0, 1, -1, 2.5, Inf, -Inf, 5e-324, -1e-310), 300, TRUE),
    runif(700, -1, 1)
  )
  partials <- list(1, 500, c(2, 999), c(1, 250, 251, 750, 1000), 1:12 * 80)
  for (cut in c(1000, 40, 7)) {
    v <- values[seq_len(cut)]
    m <- map_doubles(local_file(v))
    withr::defer(close(m))
    for (decreasing in c(FALSE, TRUE)) {
      expect_identical(
        as_bits(sort(m, decreasing = decreasing)),
        as_bits(sort(v, decreasing = decreasing)),
        label = sprintf("sort() of %s, decreasing %s", cut, decreasing)
      )
    }
    for (p in Filter(function(p) all(p <= cut), partials)) {
      expect_identical(
        as_bits(sort(m, partial = p)), as_bits(sort(v, partial = p)),
        label = sprintf("sort() of %s, partial %s", cut, toString(p))
      )
    }
    expect_identical(as_bits(quantile(m)), as_bits(quantile(v)))
  }
})

test_that("str() and summary() describe the values", {
  m <- map_doubles(local_file(), length = 1e7, sparse = TRUE)
  withr::defer(close(m))
  con <- file(m$path, "r+b")
  writeBin(c(0.5, 1), con)
  close(con)
  expect_identical(
    capture.output(str(m)),
    "vortani_map [1:10000000] 0.5 1 0 0 0 0 0 0 0 0 ..."
  )
  expect_identical(
    capture.output(str(list(a = m))),
    c("List of 1", " $ a:vortani_map [1:10000000] 0.5 1 0 0 0 0 0 0 0 0 ...")
  )
  expect_match(capture.output(print(m))[[1]], "10,000,000 doubles (76 MiB)",
    fixed = TRUE
  )
  small <- map_doubles(local_file(c(2, NA, 1)))
  withr::defer(close(small))
  expect_identical(summary(small), summary(c(2, NA, 1)))
  expect_identical(
    capture.output(str(small, vec.len = 1)),
    sub("^ num", "vortani_map", capture.output(str(c(2, NA, 1), vec.len = 1)))
  )
})

test_that("Ops and Math computed in blocks give what they give on m[]", {
  # Longer than the blocks of the methods (2^16 doubles) and the scans, with
  # NA, NaN, infinities, zeros of both signs and negatives (NaNs produced,
  # warned once) on and beside the blocks' edges.
  set.seed(31)
  v <- rnorm(2^17 + 77) * 10
  v[c(5, 65536, 65537, 131072, 131073, 9)] <- c(NA, NaN, -0, Inf, -Inf, 0)
  m <- map_doubles(local_file(v))
  withr::defer(close(m))
  for (expr in c(
    "x > 0.5", "0.5 <= x", "x == 0", "x != NA", "x < NA_integer_", "x >= TRUE",
    "2L > x", "!x", "x & TRUE", "x | c(FALSE, TRUE)", "x > x", "x == rev(x)",
    "-x", "x * 2", "x / 0", "x %/% 3", "x %% -2", "2^x", "x + x", "x - 1:3",
    "x + matrix(1, 1)", "sqrt(x)", "abs(x)", "round(x, 1)", "signif(x, 2)",
    "log(x, 2)", "log(x)", "cumsum(x)", "trunc(x)", "exp(x)",
    "x * rev(x)", "x / x", "x - seq_along(x)", "x + (x > 0)", "x %% rev(x)",
    "is.na(x)", "is.nan(x)", "is.finite(x)", "is.infinite(x)", "cumprod(x)",
    "cummax(x)", "cummin(x)", "x[x > 0.5]", "x[c(TRUE, NA, FALSE)]",
    "x[is.na(x)]", "x[rep_len(c(TRUE, FALSE), 70000)]"
  )) {
    expect_same(
      outcome(expr, m), outcome(expr, v),
      label = expr
    )
  }
})

test_that("the cumulative functions carry NA and NaN as base R does", {
  # Which of NA and NaN a sum keeps differs between versions of R; the
  # states cross the blocks of the scans (2^19 doubles) and of the values.
  set.seed(39)
  long <- 2^19 + 1000
  cases <- list(
    c(1, NaN, rep(1, 70000), NA, 2), c(Inf, -Inf, NA, NaN), c(0, Inf, 2, NA),
    c(rnorm(long), NA), c(rep(1, long - 5), NaN, 1, NA, NaN),
    rep(c(NA, NaN, 1), 30000), c(-0, 0, -0), c(1e308, 1e308, -1e308, 0.5),
    c(rep(2, 1100), 0, Inf, 1)
  )
  for (v in cases) {
    m <- map_doubles(local_file(v))
    for (f in c("cumsum", "cumprod", "cummax", "cummin")) {
      expect_same(eval(call(f, m)), eval(call(f, v)), bits = TRUE,
        label = sprintf("%s() of %d values from %s", f, length(v), v[[1]])
      )
    }
    close(m)
  }
})

test_that("each method that hands on the values gives base R's answer on m[]", {
  m <- map_doubles(local_file(fixtures$special))
  withr::defer(close(m))
  # What the functions that take more than the values are given beside them.
  more <- list(split = quote(rep_len(1:2, length(x))))
  ns <- asNamespace("VortaniMap")
  for (generic in ns$passed_on) {
    # outcome() evaluates it beside the global environment, where only a
    # registered method is found; it compares warnings (as.integer(Inf)) too.
    expr <- deparse1(as.call(c(as.name(generic), quote(x), more[[generic]])))
    expect_identical(outcome(expr, m), outcome(expr, m[]), label = expr)
    # sort() would sort a mapping without its method too: the method must be
    # registered, and live in the namespace.
    method <- get(paste0(generic, ".vortani_map"), ns)
    expect_identical(
      getS3method(generic, "vortani_map", envir = globalenv()), method,
      label = generic
    )
    expect_identical(environment(method), ns, label = generic)
  }
})

test_that("loading VortaniMap again registers its methods without a message", {
  # R says that a registered method was overwritten when the new method's
  # environment is not the package's namespace.
  got <- run_child(c("unloadNamespace('VortaniMap')", child_load()))
  expect_identical(attr(got, "status"), 0L)
  expect_identical(as.vector(got), character())
})
