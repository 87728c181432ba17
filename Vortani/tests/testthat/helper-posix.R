# The helpers of tests that need a POSIX system. Each package's tests stand
# alone, as R CMD check runs them: Vortani's and VortaniMap's hold the same
# copy of this file.

# Skips a test that needs what only a POSIX system has (signals sent with
# kill, forks, mount, truncate of a mapped file, other users), naming it.
skip_unless_posix <- function(needs) {
  skip_if(.Platform$OS.type == "windows", paste("needs", needs, "(POSIX only)"))
}

# A new folder with a tmpfs of `size` bytes mounted on it, unmounted when the
# calling test ends; the test is skipped where it cannot be mounted (it takes
# root). A full disk, and a disk that takes real time to reserve space.
local_tmpfs <- function(size, env = parent.frame()) {
  skip_unless_posix("mount of a tmpfs")
  dir <- withr::local_tempdir(.local_envir = env)
  status <- suppressWarnings(system2("mount",
    c("-t", "tmpfs", "-o", sprintf("size=%.0f", size), "tmpfs", shQuote(dir)),
    stdout = FALSE, stderr = FALSE
  ))
  skip_if(status != 0, "cannot mount a tmpfs (it takes root)")
  withr::defer(system2("umount", shQuote(dir)), envir = env)
  dir
}
