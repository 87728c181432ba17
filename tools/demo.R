# Maps a small new file of doubles, scatter-writes into it with a trace,
# closes it and reads it back from a fresh mapping.
library(Vortani)

path <- file.path(tempdir(), "vortani-demo.bin")
unlink(path)

cat("Mapping a new file of 8 doubles:", path, "\n\n")
m <- map_doubles(path, length = 8)
print(m)

cat("\nreplace_real(m, c(2, 5, 2, 8.7), c(1.5, -3, 42, 1e6)):\n")
replace_real(m, c(2, 5, 2, 8.7), c(1.5, -3, 42, 1e6))

cat("\nm[c(TRUE, FALSE)] <- 0.25:\n")
m[c(TRUE, FALSE)] <- 0.25

cat("\nA refused call writes nothing:\n")
tryCatch(m[c(3, 9)] <- 1, error = function(e) {
  cat("Error:", conditionMessage(e), "\n")
})

close(m)
cat("\nClosed; reopened from the file:\n")
m <- map_doubles(path)
print(m[])
close(m)
unlink(path)
