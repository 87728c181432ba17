// Sorting a vector of a mapping's values where it lies, as base R's sort()
// sorts a copy of it: sort(m) and quantile(m) hold the values read once and
// nothing of their size beside them.
//
// The vector comes fresh from a read of the mapping, passed on at once by
// the R side (compute.R), and is no other object's, so it is sorted in
// place. It holds no NA or NaN (the R side reads those out first). Base R
// sorts such a vector stably (its radix order, which takes -0 and 0 for
// equal); here an in-place radix sort of the doubles' bits does the work,
// and the zeros are then written back with their signs in the order the
// vector held them, so the answer is base R's bit for bit. A partial sort takes the same steps as base R's psort(),
// through R's rPsort(); more than ten partial positions, base R's full
// sort, R_qsort().

#define R_NO_REMAP
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

#include "vortanimap.h"

namespace {

const uint64_t kSign = 0x8000000000000000ULL;

// The bits of `v` as an unsigned key in the order of the doubles (0 for
// both zeros), and back.
inline uint64_t key_of(double v) {
  if (v == 0) return kSign;
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & kSign) ? ~u : u ^ kSign;
}

inline double double_of(uint64_t k) {
  uint64_t u = (k & kSign) ? k ^ kSign : ~k;
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// The keys are kept in the vector's own memory, in place of the doubles,
// read and written as bytes.
inline uint64_t key_at(const double *x, R_xlen_t i) {
  uint64_t k;
  std::memcpy(&k, x + i, sizeof k);
  return k;
}

inline void put_key(double *x, R_xlen_t i, uint64_t k) {
  std::memcpy(x + i, &k, sizeof k);
}

// Buckets of fewer keys than this are sorted by insertion.
const R_xlen_t kInsertionKeys = 32;

void insertion_sort(double *keys, R_xlen_t n) {
  for (R_xlen_t i = 1; i < n; i++) {
    uint64_t k = key_at(keys, i);
    R_xlen_t j = i;
    for (; j > 0 && key_at(keys, j - 1) > k; j--) {
      put_key(keys, j, key_at(keys, j - 1));
    }
    put_key(keys, j, k);
  }
}

// The byte of the key `k` at `shift`: its bucket.
inline unsigned bucket_of(uint64_t k, int shift) {
  return static_cast<unsigned>((k >> shift) & 0xffU);
}

// Sorts the `n` keys in place by their byte at `shift` and, within each
// bucket, by the bytes below it (an American flag sort).
void radix_sort(double *keys, R_xlen_t n, int shift) {
  if (n < kInsertionKeys) {
    insertion_sort(keys, n);
    return;
  }
  R_xlen_t count[256] = {0};
  for (R_xlen_t i = 0; i < n; i++) count[bucket_of(key_at(keys, i), shift)]++;
  R_xlen_t start[256], next[256];
  R_xlen_t at = 0;
  for (unsigned b = 0; b < 256; b++) {
    start[b] = next[b] = at;
    at += count[b];
  }
  for (unsigned b = 0; b < 256; b++) {
    R_xlen_t end = start[b] + count[b];
    while (next[b] < end) {
      uint64_t k = key_at(keys, next[b]);
      unsigned to = bucket_of(k, shift);
      while (to != b) {
        uint64_t displaced = key_at(keys, next[to]);
        put_key(keys, next[to]++, k);
        k = displaced;
        to = bucket_of(k, shift);
      }
      put_key(keys, next[b]++, k);
    }
  }
  if (shift == 0) return;
  for (unsigned b = 0; b < 256; b++) {
    if (count[b] > 1) radix_sort(keys + start[b], count[b], shift - 8);
  }
}

// Base R's psort() of the 1-based, sorted positions `at[0..k)` over
// x[lo..hi]: the position nearest the middle first, then each side.
void partial_sort(double *x, R_xlen_t lo, R_xlen_t hi, const double *at,
                  int k) {
  if (k < 1 || hi - lo < 1) return;
  int middle = 0;
  if (k > 1) {
    R_xlen_t mid = (lo + hi) / 2;
    for (int i = 0; i < k; i++) {
      if ((R_xlen_t)at[i] - 1 <= mid) middle = i;
    }
  }
  R_xlen_t z = (R_xlen_t)at[middle] - 1;
  rPsort(x + lo, (int)(hi - lo + 1), (int)(z - lo));
  if (k > 1) {
    partial_sort(x, lo, z - 1, at, middle);
    partial_sort(x, z + 1, hi, at + middle + 1, k - middle - 1);
  }
}

}  // namespace

SEXP vm_sort(SEXP values, SEXP decreasing) {
  R_xlen_t n = XLENGTH(values);
  double *x = REAL(values);
  bool down = Rf_asLogical(decreasing) == TRUE;
  // The signs of the zeros, in the order the vector holds them.
  std::vector<bool> negative;
  for (R_xlen_t i = 0; i < n; i++) {
    if (x[i] == 0) negative.push_back(std::signbit(x[i]));
  }
  // The doubles become their keys where they lie, and back once sorted.
  for (R_xlen_t i = 0; i < n; i++) {
    uint64_t k = key_of(x[i]);
    put_key(x, i, down ? ~k : k);
  }
  radix_sort(x, n, 56);
  R_xlen_t first_zero = -1;
  for (R_xlen_t i = 0; i < n; i++) {
    uint64_t k = key_at(x, i);
    x[i] = double_of(down ? ~k : k);
    if (first_zero < 0 && x[i] == 0) first_zero = i;
  }
  for (size_t z = 0; z < negative.size(); z++) {
    x[first_zero + z] = negative[z] ? -0.0 : 0.0;
  }
  return values;
}

SEXP vm_psort(SEXP values, SEXP partial) {
  R_xlen_t n = XLENGTH(values);
  int k = Rf_length(partial);
  if (k > 10) {
    R_qsort(REAL(values), 1, (size_t)n);
  } else {
    partial_sort(REAL(values), 0, n - 1, REAL(partial), k);
  }
  return values;
}
