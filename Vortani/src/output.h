// Where a write's trace goes and in what pieces: the chunks of a call for its
// output (a regular file, the null device, a pipe, a terminal, a sink()), the
// lock on stdout that processes sharing a file take turns with, and whether a
// print reached the output.
#ifndef VORTANI_OUTPUT_H
#define VORTANI_OUTPUT_H

#if defined(__unix__) || defined(__APPLE__)
#define VORTANI_POSIX 1
#endif

namespace vortani {

// The trace lines of one chunk take fewer bytes than this: the C library's
// buffer of a stream to a file or a pipe (4096 bytes at the least) or, on a
// terminal, its line buffer (1024 bytes). A chunk that fits the buffer
// reaches the output in one write.
const int kChunkBytes = 4096;
const int kTerminalChunkBytes = 1024;

// Elements in one such chunk at most: about as many as a chunk of the
// shortest lines (42 bytes) holds.
const int kChunkElements = 96;

// The chunks into a regular file (and into the null device): up to 4096
// elements (what a kill or a full disk can leave between the file and its
// trace) and their lines under 1 MiB, so that the write's system calls cost
// next to nothing beside its bytes.
const int kFileChunkBytes = 1 << 20;
const int kFileChunkElements = 4096;

// What a call's output takes: chunks of fewer than `bytes` bytes of lines and
// at most `elements` elements, and whether each chunk's print takes its turn
// under a lock on the output file.
struct Output {
  int bytes;
  int elements;
  bool locked;
};

// The chunks of a call of `n` elements; `inside`: R code that runs inside a
// write makes the call.
Output output_of_call(int n, bool inside);

#if defined(VORTANI_POSIX)
// Takes (F_WRLCK) or gives back (F_UNLCK) the lock on the whole file behind
// stdout; returns whether that worked. A POSIX record lock belongs to a
// process (forked workers do not inherit it) and goes with it when it ends,
// however it ends.
bool lock_stdout(short type);
#endif

// 0 when the chunk just printed reached the output, which left `err` in
// errno, else `err`, the errno of the write that failed. R's console and its
// file connections (sink()) write and flush after each print without looking
// at the result: a failure (a full disk, a pipe that would block, a closed
// stdout) shows only in the errno that the failed write left (it was cleared
// before the print). Success is
// an errno that no write sets: none, or ENOTTY, which the C library leaves
// when it first looks at whether a stream is a terminal. Every other value
// is a failed output.
int output_error(int err);

}  // namespace vortani

#endif
