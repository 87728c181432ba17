// Read-ahead hints for scattered accesses into a file that is not in memory.
//
// Each access into a cold file waits for its page to be read from the disk,
// and the next access then waits for the next page: one read after another.
// Told of the pages some accesses ahead (madvise(MADV_WILLNEED)), the kernel
// reads them while the earlier ones are used, so the reads overlap.
//
// On a warm file the hints would only cost system calls, and when a call
// touches a large part of the file's pages the kernel's own read-ahead does
// better. So a call starts without hints; they begin once a stretch of its
// accesses is seen to wait on the disk (it is slow, and the process's count
// of major page faults went up), and only while the accesses still to come
// are sparse for the size of the file.
//
//   vm_hint hint;
//   vm_hint_start(&hint, base, size, positions, n);
//   for (int64_t from = 0; from < n; from = to) {
//     int64_t to = vm_hint_end_of(&hint, from, most);
//     vm_hint_before(&hint, from, to);
//     ... the accesses from .. to - 1 ...
//     vm_hint_after(&hint);
//   }
//   vm_hint_stop(&hint);  // also when the accesses are cut short
//
// `positions` are the accesses' 1-based positions of doubles; NaN positions
// are skipped. Where there is no MADV_WILLNEED the hints compile away.
//
// The page size and the advice to the kernel (madvise()) that every read-ahead
// hint of both packages goes through are here too: vm_page_size(),
// vm_advise().
//
// Header-only, like guard.h: each package that includes it gets its own copy.
#ifndef VORTANIMAP_HINT_H
#define VORTANIMAP_HINT_H

#include <stddef.h>
#include <stdint.h>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

// The size of a page of memory, looked up once.
static inline uintptr_t vm_page_size(void) {
#if defined(_WIN32)
  return 4096;
#else
  static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  return page;
#endif
}

// How the pages of a range will be read: as any (the kernel's read-around of
// each fault), in order (it reads ahead), at random (one page a fault), or
// soon (read them now).
enum vm_advice {
  VM_ADVICE_NORMAL,
  VM_ADVICE_SEQUENTIAL,
  VM_ADVICE_RANDOM,
  VM_ADVICE_WILLNEED
};

// Tells the kernel how the pages that the `bytes` from `at` lie on will be
// read; returns whether it was told (where there is no madvise(), never).
static inline int vm_advise(const void *at, size_t bytes, int advice) {
#if defined(MADV_NORMAL) && defined(MADV_SEQUENTIAL) && \
    defined(MADV_RANDOM) && defined(MADV_WILLNEED)
  static const int how[] = {MADV_NORMAL, MADV_SEQUENTIAL, MADV_RANDOM,
                            MADV_WILLNEED};
  const uintptr_t first = (uintptr_t)at & ~(vm_page_size() - 1);
  return madvise(reinterpret_cast<void *>(first),
                 (size_t)((uintptr_t)at + bytes - first), how[advice]) == 0;
#else
  (void)at;
  (void)bytes;
  (void)advice;
  return 0;
#endif
}

#if defined(MADV_WILLNEED) && defined(CLOCK_MONOTONIC) && defined(RUSAGE_SELF)
#define VM_HINT_ENABLED 1
#endif

// How many accesses ahead a page is hinted: enough to keep the disk's queue
// full, few enough that the hinted pages stay in the page cache until used.
#define VM_HINT_DISTANCE 256

// A stretch of accesses slower than this (in nanoseconds) may have waited on
// the disk; only then is the count of major faults looked at.
#define VM_HINT_SLOW 50000

// Hints are given while the accesses still to come are fewer than the file's
// pages divided by this. Past that the kernel's read-ahead, which reads large
// runs of neighbouring pages, reads the whole file sooner than hints read the
// single pages. Measured on a 1 GiB file (2^18 pages) evicted from the page
// cache: 5 * 10^4 random writes took 19.7 us each with hints and 22.4 us
// without; 10^5 writes took 16.9 us with hints and 14.0 us without.
#define VM_HINT_SPARSE 4

struct vm_hint {
  char *base;       // the accesses' first double
  size_t size;      // bytes from there
  const double *positions;
  int64_t n;
  int64_t hinted;   // accesses before this one have been hinted
  int state;        // VM_HINT_WATCH, VM_HINT_ON or VM_HINT_OFF
  int64_t stretch;  // accesses in the next stretch while watching
  int64_t started;  // when the current stretch began, in nanoseconds
  long faults;      // major faults when the call began
  uintptr_t page;   // the page size
  uintptr_t last;   // the page hinted last
};

enum { VM_HINT_WATCH, VM_HINT_ON, VM_HINT_OFF };

#ifdef VM_HINT_ENABLED

static inline int64_t vm_hint_clock(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static inline long vm_hint_faults(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_majflt;
}

// Whether the accesses from `from` on are few for the file's pages.
static inline int vm_hint_sparse(const vm_hint *h, int64_t from) {
  return (h->n - from) * VM_HINT_SPARSE < (int64_t)(h->size / h->page);
}

static inline void vm_hint_start(vm_hint *h, void *base, size_t size,
                                 const double *positions, int64_t n) {
  h->base = static_cast<char *>(base);
  h->size = size;
  h->positions = positions;
  h->n = n;
  h->hinted = 0;
  h->stretch = 1;
  h->page = vm_page_size();
  h->last = 0;
  h->state = vm_hint_sparse(h, 0) ? VM_HINT_WATCH : VM_HINT_OFF;
  if (h->state == VM_HINT_WATCH) h->faults = vm_hint_faults();
}

// Where the stretch from `from` should end, at most `most` accesses on. While
// watching, stretches start at one access and double, so that a cold file is
// noticed after a few accesses.
static inline int64_t vm_hint_end_of(vm_hint *h, int64_t from, int64_t most) {
  int64_t count = most;
  if (h->state == VM_HINT_WATCH && h->stretch < most) {
    count = h->stretch;
    h->stretch *= 2;
  }
  return from + count < h->n ? from + count : h->n;
}

// Back to the kernel's read-ahead, when the hints end or the call does.
static inline void vm_hint_stop(vm_hint *h) {
  if (h->state == VM_HINT_ON) vm_advise(h->base, h->size, VM_ADVICE_NORMAL);
  h->state = VM_HINT_OFF;
}

// Before the accesses from .. to - 1: hints the pages of the accesses up to
// a distance past them, each once.
static inline void vm_hint_before(vm_hint *h, int64_t from, int64_t to) {
  if (h->state == VM_HINT_WATCH) {
    h->started = vm_hint_clock();
    return;
  }
  if (h->state != VM_HINT_ON) return;
  if (!vm_hint_sparse(h, from)) {
    vm_hint_stop(h);
    return;
  }
  int64_t last = to + VM_HINT_DISTANCE;
  if (last > h->n) last = h->n;
  if (h->hinted < from) h->hinted = from;
  for (int64_t i = h->hinted; i < last; i++) {
    const double p = h->positions[i];
    if (!(p >= 1)) continue;
    const uint64_t offset = 8 * ((uint64_t)p - 1);
    if (offset >= h->size) continue;
    const uintptr_t page = ((uintptr_t)(h->base + offset)) & ~(h->page - 1);
    if (page == h->last) continue;
    h->last = page;
    vm_advise(reinterpret_cast<void *>(page), h->page, VM_ADVICE_WILLNEED);
  }
  h->hinted = last;
}

// After a stretch: a slow one during which the process took major faults
// turns the hints on. The kernel's read-around of each faulting page, which
// reads far more than one page, is then turned off for the mapping.
static inline void vm_hint_after(vm_hint *h) {
  if (h->state != VM_HINT_WATCH) return;
  if (vm_hint_clock() - h->started < VM_HINT_SLOW) return;
  if (vm_hint_faults() == h->faults) return;
  vm_advise(h->base, h->size, VM_ADVICE_RANDOM);
  h->state = VM_HINT_ON;
}

// Whether every page of the `bytes` from `at` is in memory, as mincore()
// tells; true where it cannot tell. A hint for pages in memory only costs
// the call.
static inline int vm_hint_resident(const void *at, size_t bytes) {
  const uintptr_t page = vm_page_size();
  uintptr_t first = (uintptr_t)at & ~(page - 1);
  const uintptr_t end = (uintptr_t)at + bytes;
#if defined(__linux__)
  unsigned char in[1024];
#else
  char in[1024];
#endif
  while (first < end) {
    size_t pages = (size_t)((end - first + page - 1) / page);
    if (pages > sizeof in) pages = sizeof in;
    if (mincore(reinterpret_cast<void *>(first), pages * page, in) != 0) {
      return 1;
    }
    for (size_t k = 0; k < pages; k++) {
      if (!(in[k] & 1)) return 0;
    }
    first += pages * page;
  }
  return 1;
}

#else

static inline int vm_hint_resident(const void *at, size_t bytes) {
  (void)at;
  (void)bytes;
  return 1;
}

static inline void vm_hint_start(vm_hint *h, void *base, size_t size,
                                 const double *positions, int64_t n) {
  (void)base;
  (void)size;
  (void)positions;
  h->n = n;
}
static inline int64_t vm_hint_end_of(vm_hint *h, int64_t from, int64_t most) {
  return from + most < h->n ? from + most : h->n;
}
static inline void vm_hint_before(vm_hint *h, int64_t from, int64_t to) {
  (void)h;
  (void)from;
  (void)to;
}
static inline void vm_hint_after(vm_hint *h) { (void)h; }
static inline void vm_hint_stop(vm_hint *h) { (void)h; }

#endif

#endif
