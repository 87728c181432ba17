# Faults from outside the call: a file cut inside a page, R code that runs
# inside the print, inputs too large to copy, VortaniMap unloaded under a
# library that stayed, a stray SIGBUS, a broken pipe, full disks under
# compressed sinks, broken links and unreadable files. Each once crashed R,
# lost writes silently or failed falsely; each runs in a child of its own.

# The lines every child starts with: its folder (the mapped file and the
# trace go there), and what it reports with.
outside_prelude <- r"(
dir <- commandArgs(TRUE)[[1]]
path <- file.path(dir, "map.bin")
trace <- file.path(dir, "trace.txt")
kind <- function(expr) tryCatch({ expr; "done" }, error = function(e) class(e)[[1]])
said <- function(expr) {
  tryCatch({ expr; "done" }, error = function(e) {
    gsub(dir, "DIR", conditionMessage(e), fixed = TRUE)
  })
}
# A shell beside the child interrupts it once the trace holds `bytes`: early
# in a write that lasts much longer.
interrupt_at <- function(bytes) {
  system(sprintf(paste(
    "(while [ \"$(wc -c < %s)\" -lt %d ]; do sleep 0.001; done;",
    "kill -INT %d) &"
  ), shQuote(trace), bytes, Sys.getpid()))
}
)"

# Runs the R `code` after the prelude in a child (run_child()), given the
# folder `dir`; its stdout goes to a file, or into the shell command `pipe`;
# `memory` (KiB) limits its address space. Returns its stderr.
run_outside <- function(code, dir, pipe = NULL, memory = NULL) {
  run_child(c(outside_prelude, code), file.path(dir, "stdout.txt"), dir,
    pipe = pipe, memory = memory, dir = dir
  )
}

# An interrupt's handler that resumes the write after running `inside`.
resumed <- function(inside) {
  sprintf(r"(
sink(trace)
interrupt_at(1e5)
e <- tryCatch(
  withCallingHandlers({ replace_real(m, p, 1); "completed" }, interrupt = function(c) {
    %s
    invokeRestart("resume")
  }),
  error = identity
)
sink()
)", inside)
}

test_that("faults from outside end in an R error of ours, or succeed", {
  skip_unless_posix("truncate, kill and pipes")
  skip_if(!nzchar(Sys.which("truncate")), "no truncate command")
  cases <- list(
    "a file cut inside a page: reads past its end, and a write there" = list(
      code = r"(
m <- map_doubles(path, length = 1e6)
sink(nullfile()); replace_real(m, seq_len(1e6), 7); sink()
# 500000 doubles are left; the last page goes on to position 500224.
system2("truncate", c("-s", "4000000", shQuote(path)))
message(kind(m[500001:500224]), " ", kind(sum(m[1:500224])), " ", kind(sum(m)),
  " ", kind(m[]), " ", kind(m > 1), " ", sum(m[1:500000]))
sink(trace)
e <- tryCatch(replace_real(m, c(1, 500100), 42), error = identity)
sink()
message(class(e)[[1]], " written ", e$written, " cut ", e$cut, " lines ",
  length(readLines(trace)))
close(m)
system2("truncate", c("-s", "8000000", shQuote(path)))
message(paste(readBin(path, "double", 1e6)[c(1, 500100)], collapse = " "))
)",
      said = c(
        paste(c(rep("vortani_bus_error", 5), "3500000"), collapse = " "),
        "vortani_bus_error written 1 cut TRUE lines 1",
        "42 0"
      )
    ),
    "a file cut inside a page during a write, with no bus error" = list(
      code = c(
        "m <- map_doubles(path, length = 1e6)",
        "set.seed(3)",
        "p <- as.double(sample(500224, 4e6, TRUE))",
        resumed(r"(system2("truncate", c("-s", "4000000", shQuote(path))))"),
        # The first element that the cut file does not hold, written before
        # the cut or after it.
        "lost <- which(p > 500000)[1]",
        "message(class(e)[[1]], ' cut ', e$cut, ' ', e$written == lost - 1)",
        "message(e$element == lost, ' ', all(m[p[seq_len(lost - 1)]] == 1))"
      ),
      said = c("vortani_bus_error cut TRUE TRUE", "TRUE TRUE")
    ),
    "a file cut inside a page by R code that the write jumps out of" = list(
      code = r"(
m <- map_doubles(path, length = 1e6)
# The handler cuts the file to `bytes`, then lets the interrupt, or its own
# error, end the write: to 500 doubles the cut drops stores that were
# printed (501 to 512 without a bus error); past what was written, none.
jumped <- function(bytes, then) {
  sink(trace)
  interrupt_at(1e5)
  e <- tryCatch(
    withCallingHandlers(replace_real(m, seq_len(1e6), 1), interrupt = function(c) {
      system2("truncate", c("-s", bytes, shQuote(path)))
      then()
    }),
    condition = identity
  )
  sink()
  system2("truncate", c("-s", "8000000", shQuote(path)))
  got <- class(e)[[1]]
  if (!is.null(e$cut)) got <- paste(got, e$position, e$element, e$written, e$cut)
  message(got, " ", sum(readBin(path, "double", 512)))
}
jumped("4000", function() NULL)
jumped("4000", function() stop("the handler's own error"))
jumped("7000000", function() NULL)
)",
      said = c(
        rep("vortani_bus_error 501 501 500 TRUE 500", 2),
        "interrupt 512"
      )
    ),
    "R code inside the print that leaves errno set" = list(
      code = c(
        "m <- map_doubles(path, length = 1e5)",
        "p <- as.double(sample(1e5, 4e6, TRUE))",
        resumed(paste(
          "file.exists('no-such.lock');",
          "dir.create(tempdir(), showWarnings = FALSE)"
        )),
        "message(e, ' ', length(readLines(trace)))"
      ),
      said = "completed 4000000"
    ),
    "an error raised by R code inside the print" = list(
      code = c(
        "m <- map_doubles(path, length = 1e5)",
        "p <- as.double(sample(1e5, 4e6, TRUE))",
        resumed("stop('the handler\\'s own error')"),
        "f <- scan(trace, list('', 0, '', 0, '', 0, '', 0, '', 0), quiet = TRUE)",
        "replay <- double(1e5)",
        "replay[f[[6]] + 1] <- f[[8]]",
        "message(conditionMessage(e), ' ', identical(m[], replay))"
      ),
      said = "the handler's own error TRUE"
    ),
    "inputs too large to copy, under a memory limit" = list(
      memory = 4e6,
      code = r"(
m <- map_doubles(path, length = 10)
huge <- 1:(2^31 + 1)
from_11 <- as.double(11:2147483647)
sink(trace)
message(
  kind(.Call(Vortani:::mmapReplaceReal, 3, huge, m)), " ",
  kind(replace_real(m, huge, 1)), " ", kind(m[huge]), " ", kind(m[huge] <- 1),
  " ", kind(.Call(Vortani:::mmapReplaceReal, from_11, from_11, m)), " ",
  kind(m[from_11])
)
sink()
message(m[3], " ", sum(m[] != 0), " ", length(readLines(trace)))
)",
      said = c(
        paste(
          "done vortani_length_error vortani_bounds_error",
          "vortani_bounds_error vortani_bounds_error vortani_bounds_error"
        ),
        "1 1 1"
      )
    ),
    "VortaniMap unloaded while Vortani's library stayed loaded" = list(
      code = r"(
m <- map_doubles(path, length = 1e5)
p <- as.double(sample(1e5, 2e7, TRUE))
sink(nullfile())
said <- tryCatch(
  withCallingHandlers({
    setTimeLimit(elapsed = 0.1, transient = TRUE)
    replace_real(m, p, 1)
  }, error = function(e) {
    setTimeLimit()
    suppressWarnings(unloadNamespace("Vortani"))
  }),
  error = conditionMessage
)
setTimeLimit()
sink()
message(said)
close(m)
rm(m)
withCallingHandlers(unloadNamespace("VortaniMap"), warning = function(w) {
  message(conditionMessage(w))
  invokeRestart("muffleWarning")
})
message(isNamespaceLoaded("VortaniMap"), " ", "VortaniMap" %in% names(getLoadedDLLs()))
# Libraries loaded meanwhile, so that a reload would land elsewhere.
for (pkg in c("splines", "grid", "parallel", "compiler")) loadNamespace(pkg)
suppressPackageStartupMessages(library(Vortani))
m <- map_doubles(path)
sink(trace); m[3] <- 5; sink()
message(m[3])
)",
      said = c(
        "reached elapsed time limit",
        paste(
          "VortaniMap's native library stays loaded: Vortani's native",
          "library, which calls into it, is still loaded."
        ),
        "FALSE TRUE", "5"
      )
    ),
    "a stray SIGBUS, then a cut, inside a write" = list(
      code = c(
        "m <- map_doubles(path, length = 1e6)",
        "p <- as.double(sample(1e6, 4e6, TRUE))",
        resumed(paste(
          "system(sprintf('kill -BUS %d', Sys.getpid()));",
          "system2('truncate', c('-s', '0', shQuote(path)))"
        )),
        "message(class(e)[[1]], ' written ', e$written, ' cut ', e$cut)",
        "message('alive')"
      ),
      said = c("vortani_bus_error written 0 cut TRUE", "alive")
    ),
    "a trace piped into a reader that stops" = list(
      pipe = "head -c 1000 >/dev/null",
      code = r"(
m <- map_doubles(path, length = 1e5)
e <- tryCatch(replace_real(m, seq_len(1e5), 1), error = identity)
message(class(e)[[1]], " ", e$written > 0, " ", e$written == sum(m[] != 0))
)",
      said = "vortani_trace_error TRUE TRUE"
    ),
    "a symbolic link in a loop, and one to nothing" = list(
      code = r"(
file.symlink(file.path(dir, "nothing"), file.path(dir, "dangling"))
file.symlink(file.path(dir, "loop"), file.path(dir, "loop2"))
file.symlink(file.path(dir, "loop2"), file.path(dir, "loop"))
message(said(map_doubles(file.path(dir, "dangling"), length = 4)))
message(said(map_doubles(file.path(dir, "dangling"))))
message(said(map_doubles(file.path(dir, "loop"), length = 4)))
)",
      said = c(
        rep(paste(
          "'DIR/dangling' is a symbolic link to 'DIR/nothing', which does not",
          "exist: point the link at a file, or remove it (`unlink()`) to create",
          "the file in its place."
        ), 2),
        paste(
          "'DIR/loop' is a symbolic link in a loop of links, which leads to no",
          "file: remove the link (`unlink()`) or point it at a file."
        )
      )
    )
  )
  # Under AddressSanitizer (`make sanitize`) a child cannot have its address
  # space limited: the sanitizer's shadow memory alone is far larger.
  sanitized <- grepl("asan", Sys.getenv("LD_PRELOAD"))
  for (name in names(cases)) {
    case <- cases[[name]]
    if (!is.null(case$memory) && sanitized) next
    dir <- withr::local_tempdir()
    said <- run_outside(case$code, dir, case$pipe, case$memory)
    expect_identical(said, case$said, label = name)
  }
})

test_that("R's compressed connections do not report a full disk", {
  # What R itself does, which the help of replace_real() states: on a disk
  # that is full, a write whose trace stays within a gzfile() or bzfile()
  # sink's compressor completes, and the trace is lost; closing the sink
  # reports nothing either.
  full <- local_tmpfs(2^16)
  writeBin(raw(2^16), file.path(full, "filler"))
  for (open in c("gzfile", "bzfile")) {
    dir <- withr::local_tempdir()
    said <- run_outside(sprintf(r"(
m <- map_doubles(path, length = 1000)
sunk <- file.path(%s, "trace")
con <- %s(sunk, "w")
sink(con)
message(said(replace_real(m, seq_len(1000), 0.5)))
sink()
message(said(close(con)))
message(file.size(sunk), " ", sum(m[]))
)", deparse1(full), open), dir)
    expect_identical(said, c("done", "done", "0 500"), label = open)
    unlink(file.path(full, "trace"))
  }
})

test_that("a file that one can neither read nor write says so", {
  skip_unless_posix("file modes and setpriv")
  skip_if(!dir.exists("/tmp"), "no /tmp for a directory that all users enter")
  dir <- open_tempdir()
  path <- file.path(dir, "locked.bin")
  writeBin(c(1, 2), path)
  Sys.chmod(path, "0000")
  if (Sys.info()[["effective_user"]] == "root") {
    expect_identical(system2("chown", c("nobody", shQuote(path))), 0L)
  }
  child <- c(
    "path <- commandArgs(TRUE)[[1]]",
    "for (readonly in c(FALSE, TRUE)) message(tryCatch(",
    "  map_doubles(path, readonly = readonly), error = conditionMessage",
    "))"
  )
  got <- run_unprivileged(child, path)
  expect_identical(got$stderr, sprintf(c(
    paste(
      "Cannot map '%s': it can be neither read nor written (Permission",
      "denied). Give yourself read access to it (`Sys.chmod()`), and write",
      "access to write into it."
    ),
    "Cannot map '%s': Permission denied."
  ), path))
})
