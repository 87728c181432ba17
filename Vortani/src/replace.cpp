// The scatter write into a mapped array of doubles.
//
// R code hands over `positions`, `values` and an environment `env` that binds
// `data` to an external pointer at the first element of the array. Every
// element is checked before the first one is touched, so a refused call prints
// nothing and leaves the array alone. An accepted call then, element by
// element, reads the old value, prints one trace line and stores the new value.
//
// The trace lines are formatted here and handed to Rprintf a chunk at a time,
// byte for byte what Rprintf("i %d p %f p2 %d v %f o %f\n", ...) prints per
// element, at a fraction of its cost. The trace stays a faithful log of what
// was written also when a call is cut short:
//
// - Rprintf may jump back to R on a pending interrupt before it prints. The
//   chunk's elements are then put back as they were, so every element written
//   has its line and no line names an element that was not written.
// - Each chunk fits the C library's stream buffer and is flushed on its own,
//   so it reaches the output in one write of whole lines: several processes
//   that share one stdout interleave line by line.
// - A bus error while touching the mapping (its file was truncated, or a
//   sparse file's disk is full) ends the call with an R error after the
//   elements before it have been written and printed.
//
// Nothing here has a destructor, so errors may jump straight back to R.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>
#include <Rversion.h>

#include <vortanimap/fault.h>
#include <vortanimap/hint.h>

#include <atomic>

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

extern "C" {

// R's symbol `data`, stored by every call before the lookup.
attribute_visible SEXP mmap_dataSymbol = NULL;

attribute_visible SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env);

}  // extern "C"

namespace {

// The digit writers are small and called a few times per line: inlined, the
// compiler keeps their work in registers.
#if defined(__GNUC__)
#define VORTANI_INLINE inline __attribute__((always_inline))
#else
#define VORTANI_INLINE inline
#endif

// A hint to fetch the cache line at an address about to be written.
#if defined(__GNUC__)
#define VORTANI_PREFETCH(address) __builtin_prefetch(address, 1, 3)
#else
#define VORTANI_PREFETCH(address) ((void)(address))
#endif

// Positions are converted to a signed 32-bit integer.
const double kMaxPosition = 2147483647.0;

// Writes a double the way R prints it, for error messages.
void format_number(double x, char *buf, size_t size) {
  if (R_IsNA(x)) {
    snprintf(buf, size, "NA");
  } else if (x != x) {
    snprintf(buf, size, "NaN");
  } else if (x - x != 0) {
    snprintf(buf, size, x > 0 ? "Inf" : "-Inf");
  } else {
    snprintf(buf, size, "%.15g", x);
  }
}

// The type of an R object in words: "an integer vector", "a list", "a closure".
void describe_type(SEXP x, char *buf, size_t size) {
  const char *name = Rf_type2char(TYPEOF(x));
  snprintf(buf, size, "%s %s%s", strchr("aeiou", name[0]) ? "an" : "a", name,
           Rf_isVector(x) && TYPEOF(x) != VECSXP ? " vector" : "");
}

// Describes an R object in a few words: its value when it is a single number,
// else its type ("an integer vector of length 3", "a closure").
void describe(SEXP x, char *buf, size_t size) {
  const SEXPTYPE type = TYPEOF(x);
  if (type == REALSXP && XLENGTH(x) == 1) {
    format_number(REAL(x)[0], buf, size);
    return;
  }
  if (type == INTSXP && XLENGTH(x) == 1) {
    if (INTEGER(x)[0] == NA_INTEGER) {
      snprintf(buf, size, "NA");
    } else {
      snprintf(buf, size, "%d", INTEGER(x)[0]);
    }
    return;
  }
  if (type == NILSXP) {
    snprintf(buf, size, "NULL");
    return;
  }
  char what[64];
  describe_type(x, what, sizeof what);
  if (Rf_isVector(x)) {
    snprintf(buf, size, "%s of length %lld", what, (long long)XLENGTH(x));
  } else {
    snprintf(buf, size, "%s", what);
  }
}

void check_double_vector(SEXP x, const char *name) {
  if (TYPEOF(x) == REALSXP) return;
  char what[64];
  describe_type(x, what, sizeof what);
  Rf_errorcall(R_NilValue, "`%s` must be a double vector, not %s.", name, what);
}

// The value of a binding; a promise (a lazily loaded object, a function's
// argument) is forced as R itself would on access.
SEXP binding_value(SEXP x, SEXP env) {
  return TYPEOF(x) == PROMSXP ? Rf_eval(x, env) : x;
}

SEXP parent_env(SEXP env) {
#if R_VERSION >= R_Version(4, 5, 0)
  return R_ParentEnv(env);
#else
  return ENCLOS(env);
#endif
}

// The first of `env` and its enclosures whose own frame binds `sym`.
SEXP binding_frame(SEXP env, SEXP sym) {
  for (SEXP rho = env; rho != R_EmptyEnv; rho = parent_env(rho)) {
    if (R_existsVarInFrame(rho, sym)) return rho;
  }
  return R_EmptyEnv;
}

// The size in bytes that `frame` binds to `bytes`, or -1 when it binds none.
double mapped_bytes(SEXP frame) {
  SEXP bytes = Rf_findVarInFrame(frame, Rf_install("bytes"));
  if (bytes == R_UnboundValue) return -1;
  bytes = binding_value(bytes, frame);

  double size = -1;
  if (TYPEOF(bytes) == REALSXP && XLENGTH(bytes) == 1) {
    size = REAL(bytes)[0];
  } else if (TYPEOF(bytes) == INTSXP && XLENGTH(bytes) == 1 &&
             INTEGER(bytes)[0] != NA_INTEGER) {
    size = INTEGER(bytes)[0];
  }
  if (!(size >= 0) || size - size != 0) {
    char what[96];
    describe(bytes, what, sizeof what);
    Rf_errorcall(R_NilValue,
                 "`bytes` next to `data` is malformed: it must be a single "
                 "finite non-negative number, not %s.",
                 what);
  }
  return size;
}

// Refuses the call unless every position, truncated toward zero, lies in
// 1 ... 2147483647 and, when `bytes` is known, within the mapping.
void check_positions(const double *p, int n, double bytes) {
  double count = -1;  // whole doubles in the mapping
  if (bytes >= 0) {
    count = bytes / 8;
    if (count < 9007199254740992.0) count = (double)(int64_t)count;
  }
  // The last position allowed: trunc(p) <= last exactly when p < last + 1.
  const double last = count >= 0 && count < kMaxPosition ? count : kMaxPosition;
  for (int i = 0; i < n; i++) {
    if (p[i] >= 1 && p[i] < last + 1) continue;
    char value[64];
    format_number(p[i], value, sizeof value);
    if (p[i] >= 1 && p[i] < kMaxPosition + 1) {
      Rf_errorcall(R_NilValue,
                   "`positions[%d]` is %s, past the end of the mapping "
                   "(%.0f doubles in %.15g bytes).",
                   i + 1, value, count, bytes);
    }
    Rf_errorcall(R_NilValue,
                 "`positions[%d]` must lie in 1 to 2147483647 after "
                 "truncation toward zero, not %s.",
                 i + 1, value);
  }
}

// The trace lines of one chunk take fewer bytes than this. A chunk is printed
// and flushed on its own, so it must fit the C library's buffer of a stream
// to a file or a pipe (4096 bytes at the least) to reach the output in one
// write.
const int kChunk = 4096;

// Elements in one chunk at most: about as many as a chunk of the shortest
// lines (42 bytes) holds.
const int kChunkElements = 96;

// Room past a chunk for the line that does not fit it. The longest line is
// 687 bytes: two ints of up to 10 digits, a position below 2^31
// ("2147483647.999999"), and two values of up to 317 bytes each ("-1797...",
// 309 digits, ".000000"); the digit writers write up to 16 bytes at a time.
const int kLineMax = 1024;

// "00" to "99": digits are written two at a time.
const char kDigitPairs[] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the last `width` decimal digits of `x`, zero-padded; returns the end.
VORTANI_INLINE char *put_digits(char *out, uint64_t x, int width) {
  char *at = out + width;
  for (; at - out >= 2; x /= 100) {
    at -= 2;
    memcpy(at, kDigitPairs + 2 * (x % 100), 2);
  }
  if (at > out) *--at = static_cast<char>('0' + x % 10);
  return out + width;
}

VORTANI_INLINE char *put_text(char *out, const char *text, size_t size) {
  memcpy(out, text, size);
  return out + size;
}

// The number of decimal digits of `x` (1 for 0), without a division per
// digit: the bit length gives it to within one, and one comparison settles it.
VORTANI_INLINE int digit_count(uint64_t x) {
#if defined(__GNUC__)
  static const uint64_t kPowers[20] = {
      UINT64_C(1),
      UINT64_C(10),
      UINT64_C(100),
      UINT64_C(1000),
      UINT64_C(10000),
      UINT64_C(100000),
      UINT64_C(1000000),
      UINT64_C(10000000),
      UINT64_C(100000000),
      UINT64_C(1000000000),
      UINT64_C(10000000000),
      UINT64_C(100000000000),
      UINT64_C(1000000000000),
      UINT64_C(10000000000000),
      UINT64_C(100000000000000),
      UINT64_C(1000000000000000),
      UINT64_C(10000000000000000),
      UINT64_C(100000000000000000),
      UINT64_C(1000000000000000000),
      UINT64_C(10000000000000000000)};
  const int bits = 64 - __builtin_clzll(x | 1);
  const int guess = (bits * 1233) >> 12;  // 1233 / 4096 is about log10(2)
  return guess + ((x | 1) >= kPowers[guess] ? 1 : 0);
#else
  int width = 1;
  for (uint64_t rest = x; rest >= 10; rest /= 10) width++;
  return width;
#endif
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VORTANI_DIGIT_WORDS 1

// The two digits of `k` < 100, as the bytes of a little-endian half-word.
VORTANI_INLINE uint64_t digit_pair(uint32_t k) {
  uint16_t pair;
  memcpy(&pair, kDigitPairs + 2 * static_cast<size_t>(k), sizeof pair);
  return pair;
}

// "0000" to "9999" as the bytes of little-endian words, made by the compiler.
struct DigitQuads {
  uint32_t word[10000];
};

constexpr DigitQuads make_digit_quads() {
  DigitQuads quads{};
  for (uint32_t k = 0; k < 10000; k++) {
    quads.word[k] = ('0' + k / 1000) | ('0' + k / 100 % 10) << 8 |
                    ('0' + k / 10 % 10) << 16 | ('0' + k % 10) << 24;
  }
  return quads;
}

constexpr DigitQuads kDigitQuads = make_digit_quads();

// The four digits of `k` < 10^4, as the bytes of a little-endian word.
VORTANI_INLINE uint64_t digit_quad(uint32_t k) { return kDigitQuads.word[k]; }

// The eight digits of `x` < 10^8, zero-padded, as the bytes of a word: the
// first digit in the lowest byte. Made in registers, so that a store of the
// whole word follows without waiting on smaller stores.
VORTANI_INLINE uint64_t digit_word(uint32_t x) {
  // x / 10^4 in fixed point with 40 bits below the point (the factor is
  // 2^40 / 10^4 rounded up, exact for every x below 10^8).
  const uint32_t high = static_cast<uint32_t>((x * UINT64_C(109951163)) >> 40);
  return digit_quad(high) | digit_quad(x - high * 10000) << 32;
}

// Writes the `size` zero-padded digits in `word` without their leading zeros
// (the last digit stays); returns the end. Their number comes from the lowest
// nonzero digit byte, not from the value: no comparisons wait on the digits.
// This writes 8 bytes.
VORTANI_INLINE char *put_word(char *out, uint64_t word, int size) {
  const uint64_t digits = (word - UINT64_C(0x3030303030303030)) |
                          UINT64_C(1) << (8 * (size - 1));
  const int zeros = __builtin_ctzll(digits) >> 3;
  word >>= 8 * zeros;
  memcpy(out, &word, sizeof word);
  return out + size - zeros;
}
#endif

// Writes the decimal digits of `x`; returns the end of the text. Below 10^8
// (nearly every counter, offset and whole part) the digits are one word, and
// below 10^10 (every int) the first one or two digits and a word; this writes
// 8 bytes past the start of the last word, so needs that room.
VORTANI_INLINE char *put_uint(char *out, uint64_t x) {
#if defined(VORTANI_DIGIT_WORDS)
  if (x < 100000000) {
    return put_word(out, digit_word(static_cast<uint32_t>(x)), 8);
  }
  if (x < UINT64_C(10000000000)) {
    const uint32_t high = static_cast<uint32_t>(x / 100000000);
    out = put_word(out, digit_pair(high), 2);
    const uint64_t word =
        digit_word(static_cast<uint32_t>(x - UINT64_C(100000000) * high));
    memcpy(out, &word, sizeof word);
    return out + 8;
  }
#endif
  return put_digits(out, x, digit_count(x));
}

// Writes the six decimals of `fraction` < 10^6; this writes 8 bytes.
VORTANI_INLINE char *put_decimals(char *out, uint64_t fraction) {
#if defined(VORTANI_DIGIT_WORDS)
  // The first two decimals are fraction / 10^4, from a 32.32 fixed-point
  // product (the factor is 2^32 / 10^4 rounded up, exact for every fraction
  // below 10^6); the last four the rest.
  const uint32_t high =
      static_cast<uint32_t>((fraction * UINT64_C(429497)) >> 32);
  const uint64_t word =
      digit_pair(high) |
      digit_quad(static_cast<uint32_t>(fraction) - high * 10000) << 16;
  memcpy(out, &word, sizeof word);
  return out + 6;
#else
  return put_digits(out, fraction, 6);
#endif
}

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 uint128;

// A finite double is m * 2^e with an integer m < 2^53. Below 2^107 in
// magnitude (e <= 54), x * 10^6 = m * 10^6 * 2^e is exact in 128 bits, so it
// can be rounded to an integer exactly, half to even as printf rounds. Larger
// values, NaN and infinities return false and take the C library's path.
bool scaled_by_million(double x, uint128 *out) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>(bits >> 52) & 0x7ff;
  uint64_t m = bits & ((UINT64_C(1) << 52) - 1);
  int e = -1074;  // subnormals
  if (exponent == 0x7ff) return false;
  if (exponent > 0) {
    m |= UINT64_C(1) << 52;
    e = exponent - 1075;
  }
  if (e > 54) return false;

  uint128 n = static_cast<uint128>(m) * 1000000;  // below 2^73
  if (e >= 0) {
    n <<= e;
  } else if (e > -128) {
    const int shift = -e;
    const uint128 rest = n & ((static_cast<uint128>(1) << shift) - 1);
    const uint128 half = static_cast<uint128>(1) << (shift - 1);
    n >>= shift;
    // Half to even, without a branch on the (random) digits.
    n += (rest > half) | ((rest == half) & static_cast<bool>(n & 1));
  } else {
    n = 0;  // below 2^73 / 2^128, far under one half
  }
  *out = n;
  return true;
}
#endif

// Writes `x` as "%f" does: fixed notation, six decimals, a minus sign also on
// negative zero. Returns the end of the text. This takes every double; the
// values that put_double() below handles on its own come here only on
// platforms without the word-sized digit writers.
char *put_any_double(char *out, const char *end, double x) {
  // Whole numbers need no scaling.
  const double magnitude = fabs(x);
  if (magnitude < 1e15) {
    const uint64_t whole = static_cast<uint64_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) {
      if (signbit(x)) *out++ = '-';
      out = put_uint(out, whole);
      return put_text(out, ".000000", 7);
    }
  }
#if defined(__SIZEOF_INT128__)
  uint128 n;
  if (scaled_by_million(x, &n)) {
    if (signbit(x)) *out++ = '-';
    uint64_t fraction;
    if (n >> 64 == 0) {  // below about 1.8e13: 64-bit arithmetic suffices
      const uint64_t small = static_cast<uint64_t>(n);
      out = put_uint(out, small / 1000000);
      fraction = small % 1000000;
    } else {
      const uint128 whole = n / 1000000;
      if (whole >> 64 == 0) {
        out = put_uint(out, static_cast<uint64_t>(whole));
      } else {  // 2^64 to 2^107: the top digits, then 19 more
        const uint64_t tens19 = UINT64_C(10000000000000000000);
        out = put_uint(out, static_cast<uint64_t>(whole / tens19));
        out = put_digits(out, static_cast<uint64_t>(whole % tens19), 19);
      }
      fraction = static_cast<uint64_t>(n % 1000000);
    }
    *out++ = '.';
    return put_decimals(out, fraction);
  }
#endif
  return out + snprintf(out, end - out, "%f", x);
}

#if defined(VORTANI_DIGIT_WORDS)
// The whole parts 0 to 9999 with their decimal point ("7.", "1234."), in the
// low bytes of a word whose top byte is the length of that text: the digit
// quads without their leading zeros.
struct WholeTexts {
  uint64_t word[10000];
};

constexpr WholeTexts make_whole_texts() {
  WholeTexts texts{};
  for (uint32_t k = 0; k < 10000; k++) {
    const int size = k >= 1000 ? 4 : k >= 100 ? 3 : k >= 10 ? 2 : 1;
    const uint64_t digits = kDigitQuads.word[k] >> (8 * (4 - size));
    texts.word[k] = digits | static_cast<uint64_t>('.') << (8 * size) |
                    static_cast<uint64_t>(size + 1) << 56;
  }
  return texts;
}

constexpr WholeTexts kWholeTexts = make_whole_texts();
#endif

// Writes the digits of the whole part `x` of a value and the decimal point:
// below 10^4 (most values' whole parts) as one word from a table, else as
// put_uint(). This writes 8 bytes.
VORTANI_INLINE char *put_whole_point(char *out, uint64_t x) {
#if defined(VORTANI_DIGIT_WORDS)
  if (x < 10000) {
    const uint64_t word = kWholeTexts.word[x];
    memcpy(out, &word, sizeof word);
    return out + (word >> 56);
  }
#endif
  out = put_uint(out, x);
  *out++ = '.';
  return out;
}

// Writes `x` as "%f" does, as put_any_double(). Inlined into each field of
// the line, so that each field's branches are predicted on their own.
VORTANI_INLINE char *put_double(char *out, const char *end, double x) {
#if defined(VORTANI_DIGIT_WORDS) && defined(__SIZEOF_INT128__)
  // Nearly every value lies in 2^-11 <= |x| < 2^52. There x = m / 2^shift
  // with an integer m < 2^53 and 1 <= shift <= 63, so the fraction, the low
  // `shift` bits of m, is exact as 64 bits below the binary point. Its
  // product with 10^6 holds the six decimals in its upper half and what
  // rounding needs in its lower half.
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  const unsigned shift = 1075 - (static_cast<unsigned>(bits >> 52) & 0x7ff);
  if (shift - 1 < 63) {
    const uint64_t m = (bits & ((UINT64_C(1) << 52) - 1)) | UINT64_C(1) << 52;
    *out = '-';
    out += bits >> 63;
    uint64_t whole = m >> shift;  // 0 from shift 53 on, as m < 2^53
    const uint64_t fraction = m << (64 - shift);
    if (fraction == 0) {  // a whole number, as most positions are
      out = put_uint(out, whole);
      return put_text(out, ".000000", 7);
    }
    const uint128 scaled = static_cast<uint128>(fraction) * 1000000;
    uint64_t decimals = static_cast<uint64_t>(scaled >> 64);
    // Half to even, without a branch on the (random) digits: the lower half
    // carries into the decimals above one half, and at one half when they
    // are odd.
    unsigned long long rest;
    decimals += __builtin_uaddll_overflow(
        static_cast<uint64_t>(scaled),
        (UINT64_C(1) << 63) - 1 + (decimals & 1), &rest);
    if (decimals == 1000000) {  // x.9999995 and up
      whole++;
      decimals = 0;
    }
    out = put_whole_point(out, whole);
    return put_decimals(out, decimals);
  }
#endif
  return put_any_double(out, end, x);
}

// Writes the position `p` as "%f" does, " p2 ", and the offset `k` - 1 as
// "%d" does, where `k` is `p` truncated. A whole `p` (as positions mostly
// are) is `k`.
VORTANI_INLINE char *put_position(char *out, const char *end, double p,
                                  int k) {
  if (p == static_cast<double>(k)) {
    out = put_uint(out, static_cast<uint64_t>(k));
    out = put_text(out, ".000000 p2 ", 11);
    return put_uint(out, static_cast<uint64_t>(k - 1));
  }
  out = put_double(out, end, p);
  out = put_text(out, " p2 ", 4);
  return put_uint(out, static_cast<uint64_t>(k - 1));
}

// The line counter `i`, kept as text: most lines only add one to its last
// digit.
struct Counter {
  int value;
  int size;       // digits of value
  char text[16];  // the digits of value
};

void set_counter(Counter *c, int value) {
  c->value = value;
  c->size =
      static_cast<int>(put_uint(c->text, static_cast<uint64_t>(value)) -
                       c->text);
}

// Writes the counter as "%d" does and moves it on by one. This writes 16
// bytes.
VORTANI_INLINE char *put_counter(char *out, Counter *c) {
  memcpy(out, c->text, sizeof c->text);
  out += c->size;
  char *const last = c->text + c->size - 1;
  c->value++;
  if (*last != '9') {
    ++*last;
  } else {
    set_counter(c, c->value);
  }
  return out;
}

// Writes the trace line "i %d p %f p2 %d v %f o %f\n" of one element: `i`
// the counter, `k` the position `p` truncated.
char *put_trace(char *out, const char *end, Counter *i, double p, int k,
                double v, double old) {
  out = put_text(out, "i ", 2);
  out = put_counter(out, i);
  out = put_text(out, " p ", 3);
  out = put_position(out, end, p, k);
  out = put_text(out, " v ", 3);
  out = put_double(out, end, v);
  out = put_text(out, " o ", 3);
  out = put_double(out, end, old);
  *out++ = '\n';
  return out;
}

// The elements of one chunk: their trace lines and, to put them back when the
// chunk cannot be printed, where each one was stored and what it replaced.
// `count` and `used` stay right when a bus error cuts the filling short.
struct Chunk {
  char text[kChunk + kLineMax];
  char *base;
  vm_hint *hint;
  volatile int count;  // elements stored
  volatile int used;   // bytes of their lines in `text`
  int64_t offset[kChunkElements];
  double old[kChunkElements];
};

// Per element from `from` up to `to`, or until the chunk is full: reads the
// old value, formats the line, stores the new value. A line that would make
// the chunk too long is dropped before its store, and its element starts the
// next chunk. The only R-free part of a call that touches the mapping.
void fill_chunk(Chunk *c, const double *p, const double *v, int from, int to) {
  if (to - from > kChunkElements) to = from + kChunkElements;

  // The chunk's elements are fetched into the cache ahead of its lines. In a
  // large file each is a miss in the caches and the TLB: fetched one after
  // another here, the misses overlap, where a read just before each line
  // would wait on them in turn. A prefetch never faults, so a page that the
  // file no longer backs strikes only at its element's own read below.
  for (int i = from, j = 0; i < to; i++, j++) {
    c->offset[j] = 8 * ((int64_t)(int)p[i] - 1);
    VORTANI_PREFETCH(c->base + c->offset[j]);
  }

  char *const end = c->text + sizeof c->text;
  char *out = c->text;
  Counter counter;
  set_counter(&counter, from);
  for (int i = from, j = 0; i < to; i++, j++) {
    const int64_t offset = c->offset[j];
    double old;
    memcpy(&old, c->base + offset, sizeof old);
    char *const line_end =
        put_trace(out, end, &counter, p[i], static_cast<int>(offset >> 3) + 1,
                  v[i], old);
    if (line_end - c->text >= kChunk) break;
    out = line_end;
    memcpy(c->base + offset, &v[i], sizeof v[i]);
    c->old[j] = old;
    // The element counts as written only once its store is done.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    c->used = static_cast<int>(out - c->text);
    c->count = j + 1;
  }
}

SEXP print_chunk(void *data) {
  Chunk *c = static_cast<Chunk *>(data);
  c->text[c->used] = '\0';
  Rprintf("%s", c->text);
  return R_NilValue;
}

// Runs when Rprintf jumps back to R instead of printing (an interrupt): the
// chunk's elements are put back, last first, so the array holds what the
// printed lines say. The bus error handler goes back to R's.
void unprint_chunk(void *data, Rboolean jump) {
  if (!jump) return;
  Chunk *c = static_cast<Chunk *>(data);
  for (int j = c->count - 1; j >= 0; j--) {
    memcpy(c->base + c->offset[j], &c->old[j], sizeof c->old[j]);
  }
  vm_hint_stop(c->hint);
  vm_fault_disarm();
}

}  // namespace

SEXP mmapReplaceReal(SEXP positions, SEXP values, SEXP env) {
  check_double_vector(positions, "positions");
  check_double_vector(values, "values");
  if (TYPEOF(env) != ENVSXP) {
    char what[96];
    describe(env, what, sizeof what);
    Rf_errorcall(R_NilValue, "`env` must be an environment, not %s.", what);
  }
  if (XLENGTH(positions) > R_LEN_T_MAX) {
    Rf_errorcall(R_NilValue,
                 "`positions` has %.0f elements, more than the 2147483647 "
                 "that one call takes.",
                 (double)XLENGTH(positions));
  }

  const int n = Rf_length(positions);
  if (XLENGTH(values) < n) {
    Rf_errorcall(
        R_NilValue,
        "`values` has %lld elements, fewer than the %d of `positions`.",
        (long long)XLENGTH(values), n);
  }
  const double *p = REAL(positions);
  const double *v = REAL(values);

  mmap_dataSymbol = Rf_install("data");
  SEXP data = Rf_findVar(mmap_dataSymbol, env);
  if (data == R_UnboundValue) {
    Rf_errorcall(R_NilValue,
                 "`env` binds no `data`, neither itself nor in an enclosing "
                 "environment.");
  }
  data = PROTECT(binding_value(data, env));
  if (TYPEOF(data) != EXTPTRSXP) {
    char what[96];
    describe(data, what, sizeof what);
    Rf_errorcall(R_NilValue,
                 "`data` in `env` must be an external pointer, not %s.", what);
  }
  // Looking up `bytes` may run R code (a promise, an active binding), which
  // may even remove `data` and run the collector: `data` stays protected, and
  // the address is taken only after the lookup.
  const double bytes = mapped_bytes(binding_frame(env, mmap_dataSymbol));
  char *base = static_cast<char *>(R_ExternalPtrAddr(data));
  if (base == NULL) {
    Rf_errorcall(R_NilValue,
                 "`data` in `env` is a null pointer: the mapping has been "
                 "released (closed).");
  }
  check_positions(p, n, bytes);

  // Chunk by chunk: write the elements and format their lines, then print
  // the lines and flush them. Whatever was waiting in the stream buffers goes
  // out first, so that each chunk starts in an empty buffer.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  fflush(NULL);
  Chunk chunk;
  chunk.base = base;
  const size_t size = bytes >= 0 ? (size_t)bytes : 8 * (size_t)kMaxPosition;
  // Hints only where the size of the mapping is known.
  vm_hint hint;
  vm_hint_start(&hint, base, bytes >= 0 ? size : 0, p, n);
  chunk.hint = &hint;
  vm_fault_arm(base, size);
  for (int i = 0; i < n;) {
    bool faulted = false;
    chunk.count = 0;
    chunk.used = 0;
    const int to = static_cast<int>(vm_hint_end_of(&hint, i, kChunkElements));
    vm_hint_before(&hint, i, to);
    vm_fault_jump jump;
    if (VM_FAULT_SETJMP(jump) == 0) {
      vm_fault_watch(&jump);
      fill_chunk(&chunk, p, v, i, to);
    } else {
      faulted = true;
    }
    vm_fault_watch(NULL);
    vm_hint_after(&hint);
    if (chunk.count > 0) {
      R_UnwindProtect(print_chunk, &chunk, unprint_chunk, &chunk, cont);
      fflush(NULL);
    }
    i += chunk.count;
    if (faulted) {
      vm_hint_stop(&hint);
      vm_fault_disarm();
      char value[64];
      format_number(p[i], value, sizeof value);
      Rf_errorcall(R_NilValue,
                   "`positions[%d]` (%s) was not written: a bus error at "
                   "offset %d, where the file no longer backs the mapping "
                   "(it was truncated, or its disk is full). The %d elements "
                   "before it were written.",
                   i + 1, value, (int)p[i] - 1, i);
    }
  }
  vm_hint_stop(&hint);
  vm_fault_disarm();
  UNPROTECT(2);
  return R_NilValue;
}
