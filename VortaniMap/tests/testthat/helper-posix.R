# Skips a test that needs what only a POSIX system has (signals sent with
# kill, forks, mount, truncate of a mapped file, other users), naming it.
skip_unless_posix <- function(needs) {
  skip_if(.Platform$OS.type == "windows", paste("needs", needs, "(POSIX only)"))
}
