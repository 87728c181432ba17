// The scatter write into a mapped array of doubles.
//
// R code hands over `positions`, `values` and an environment `env` that binds
// `data` to an external pointer at the first element of the array. Every
// element is checked before the first one is touched, so a refused call prints
// nothing and leaves the array alone. An accepted call then, element by
// element, reads the old value, stores the new one and prints a trace line.
//
// The trace lines are formatted here and handed to Rprintf a chunk at a time,
// byte for byte what Rprintf("i %d p %f p2 %d v %f o %f\n", ...) prints per
// element, at a fraction of its cost. The elements are written up to two
// chunks ahead of their lines; in long calls a second thread formats the next
// chunk while R's thread prints one. The trace stays a faithful log of what
// was written also when a call is cut short:
//
// - Rprintf may jump back to R on a pending interrupt before it prints. The
//   elements written ahead are then put back as they were, so every element
//   written has its line and no line names an element that was not written.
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

// Where there are POSIX threads, long calls format their lines on a second
// thread while the first one prints.
#if defined(__unix__) || defined(__APPLE__)
#define VORTANI_WORKER 1
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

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

// The threads a call may use, from the option `Vortani.threads` (a whole
// number, 2 when unset): from 2 on, long calls format their lines on a
// second thread while R's thread prints them.
int threads_option() {
  SEXP x = Rf_GetOption1(Rf_install("Vortani.threads"));
  if (x == R_NilValue) return 2;
  double k = NA_REAL;
  if ((TYPEOF(x) == REALSXP || TYPEOF(x) == INTSXP) && XLENGTH(x) == 1) {
    k = Rf_asReal(x);
  }
  if (k >= 1 && k == floor(k)) return k >= 2 ? 2 : 1;
  char what[96];
  describe(x, what, sizeof what);
  Rf_errorcall(R_NilValue,
               "The option `Vortani.threads` must be a whole number of at "
               "least 1, not %s.",
               what);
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

// Elements are written a little ahead of their lines: where each one was
// stored and the value it replaced wait here, by element number modulo its
// size, until its line is printed. Written and not yet printed are at most
// kWriteAhead elements: the chunk being printed and the next one.
const int kAhead = 256;
const int kWriteAhead = 2 * kChunkElements;
static_assert((kAhead & (kAhead - 1)) == 0 && kWriteAhead <= kAhead,
              "the ring holds the elements written ahead");

// Calls of fewer elements format their lines on their own: waking the worker
// costs the calling thread 15 to 25 microseconds. Measured side by side, the
// worker made calls of 250 elements about 10% slower, of 500 about as fast
// and of 1000 about 10% faster.
const int kWorkerLeast = 768;

// The trace lines of one chunk.
struct Slot {
  char text[kChunk + kLineMax];
  int count;              // elements
  int used;               // bytes of their lines
  std::atomic<int> full;  // formatted by the worker and not yet printed
};

// A call's elements on their way from written to printed. With a worker, the
// calling thread writes the elements and prints the chunks, and the worker
// formats them in between.
struct Job {
  char *base;
  const double *p;
  const double *v;
  vm_hint *hint;
  int printed;  // elements whose lines are printed
  int64_t offset[kAhead];
  double old[kAhead];
  std::atomic<int> written;  // elements stored
  std::atomic<int> last;     // elements the call writes: fewer on a bus error
  std::atomic<int> start;    // where the worker takes over; -1 before
  std::atomic<int> first;    // the slot it takes over with
  std::atomic<int> stop;     // the call is over or cut short: let go
  Slot slot[2];
};

void start_job(Job *j, char *base, const double *p, const double *v, int n,
               vm_hint *hint) {
  j->base = base;
  j->p = p;
  j->v = v;
  j->hint = hint;
  j->printed = 0;
  j->written.store(0);
  j->last.store(n);
  j->start.store(-1);
  j->first.store(0);
  j->stop.store(0);
  j->slot[0].full.store(0);
  j->slot[1].full.store(0);
}

// One round of waiting for another thread: spins at first, then gives the
// processor away, then sleeps (the other thread may be waiting on a pipe).
void pause_round(int *round) {
  if (*round < 2048) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else if (*round < 4096) {
#if defined(VORTANI_WORKER)
    sched_yield();
#endif
  } else {
#if defined(VORTANI_WORKER)
    const struct timespec nap = {0, 50000};
    nanosleep(&nap, NULL);
#endif
    return;
  }
  ++*round;
}

// Whether element `i` is written, waiting for it while it is still to come.
// The calling thread writes before it formats, so it never waits here.
bool await_written(Job *j, int i, int *written) {
  for (int round = 0; i >= *written; pause_round(&round)) {
    *written = j->written.load(std::memory_order_acquire);
    if (i < *written) return true;
    if (i >= j->last.load(std::memory_order_acquire)) return false;
    if (j->stop.load(std::memory_order_acquire)) return false;
  }
  return true;
}

// Formats into `s` the lines of the written elements from `from` on, as many
// as a chunk takes: at most kChunkElements, fewer than kChunk bytes.
void fill_slot(Job *j, Slot *s, int from) {
  char *const end = s->text + sizeof s->text;
  char *out = s->text;
  Counter counter;
  set_counter(&counter, from);
  int written = j->written.load(std::memory_order_acquire);
  int i = from;
  for (const int64_t most = static_cast<int64_t>(from) + kChunkElements;
       i < most; i++) {
    if (!await_written(j, i, &written)) break;
    const int r = i & (kAhead - 1);
    char *const line_end =
        put_trace(out, end, &counter, j->p[i],
                  static_cast<int>(j->offset[r] >> 3) + 1, j->v[i], j->old[r]);
    if (line_end - s->text >= kChunk) break;
    out = line_end;
  }
  s->count = i - from;
  s->used = static_cast<int>(out - s->text);
}

// Per element from `from` up to `to`: reads the old value and stores the new
// one. The only R-free part of a call that touches the mapping; when a bus
// error cuts it short, `written` counts the elements stored.
void write_elements(Job *j, int from, int to) {
  // The elements are fetched into the cache ahead of their reads. In a large
  // file each is a miss in the caches and the TLB: fetched one after another
  // here, the misses overlap. A prefetch never faults, so a page that the
  // file no longer backs strikes only at its element's own read below.
  for (int i = from; i < to; i++) {
    const int r = i & (kAhead - 1);
    j->offset[r] = 8 * (static_cast<int64_t>(static_cast<int>(j->p[i])) - 1);
    VORTANI_PREFETCH(j->base + j->offset[r]);
  }
  for (int i = from; i < to; i++) {
    const int r = i & (kAhead - 1);
    const int64_t offset = j->offset[r];
    memcpy(&j->old[r], j->base + offset, sizeof j->old[r]);
    memcpy(j->base + offset, &j->v[i], sizeof j->v[i]);
    // The element counts as written only once its store is done.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    j->written.store(i + 1, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
}

// Writes the elements up to `up_to`, in stretches that the hints choose. A
// bus error ends the call's elements (`last`) at the one it struck.
void write_ahead(Job *j, int64_t up_to) {
  const int last = j->last.load(std::memory_order_relaxed);
  const int to = up_to < last ? static_cast<int>(up_to) : last;
  int from = j->written.load(std::memory_order_relaxed);
  while (from < to) {
    const int stretch =
        static_cast<int>(vm_hint_end_of(j->hint, from, to - from));
    vm_hint_before(j->hint, from, stretch);
    bool faulted = false;
    vm_fault_jump jump;
    if (VM_FAULT_SETJMP(jump) == 0) {
      vm_fault_watch(&jump);
      write_elements(j, from, stretch);
    } else {
      faulted = true;
    }
    vm_fault_watch(NULL);
    vm_hint_after(j->hint);
    from = j->written.load(std::memory_order_relaxed);
    if (faulted) {
      j->last.store(from, std::memory_order_release);
      return;
    }
  }
}

#if defined(VORTANI_WORKER)
// The thread that formats the chunks of long calls while the calling thread
// prints. It starts with the first long call, sleeps between calls, and
// belongs to the process that started it: a forked child starts its own.
struct Worker {
  pthread_mutex_t mutex;
  pthread_cond_t wake;
  pthread_t thread;
  pid_t pid;  // the process it runs in; 0 before it is started
  bool quit;
  std::atomic<int> state;
  Job job;
};

enum { kIdle, kPosted, kRunning };

Worker worker;

// The worker's part of a job: from where the calling thread hands over, the
// chunks one after another, each into the slot the previous chunk of that
// slot has left.
void format_job(Job *j) {
  for (int round = 0; j->start.load(std::memory_order_acquire) < 0;
       pause_round(&round)) {
    if (j->stop.load(std::memory_order_acquire)) return;
  }
  int from = j->start.load(std::memory_order_relaxed);
  for (int c = j->first.load(std::memory_order_relaxed);; c++) {
    Slot *s = &j->slot[c & 1];
    for (int round = 0; s->full.load(std::memory_order_acquire) ||
                        from >= j->last.load(std::memory_order_acquire);
         pause_round(&round)) {
      if (j->stop.load(std::memory_order_acquire)) return;
    }
    fill_slot(j, s, from);
    from += s->count;
    s->full.store(1, std::memory_order_release);
  }
}

void *work(void *unused) {
  (void)unused;
  for (;;) {
    pthread_mutex_lock(&worker.mutex);
    while (!worker.quit && worker.state.load() != kPosted) {
      pthread_cond_wait(&worker.wake, &worker.mutex);
    }
    const bool quit = worker.quit;
    pthread_mutex_unlock(&worker.mutex);
    if (quit) return NULL;
    int posted = kPosted;
    if (!worker.state.compare_exchange_strong(posted, kRunning)) continue;
    format_job(&worker.job);
    worker.state.store(kIdle, std::memory_order_release);
  }
}

// Whether this process has its worker, starting it when it has none. The
// worker takes no signals: they stay with R's thread.
bool have_worker() {
  const pid_t pid = getpid();
  if (worker.pid == pid) return true;
  // None yet, or this is a forked child: the parent's worker did not come
  // along, and its lock may have been held at the fork.
  const pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  const pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  worker.mutex = mutex;
  worker.wake = wake;
  worker.quit = false;
  worker.state.store(kIdle);
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const int failed = pthread_create(&worker.thread, NULL, work, NULL);
  pthread_sigmask(SIG_SETMASK, &saved, NULL);
  if (failed) return false;
  worker.pid = pid;
  return true;
}

// The worker's job for a call of `n` elements, started and posted; NULL when
// the call is short or the worker is not there or busy (a call made while
// another one prints).
Job *post_job(char *base, const double *p, const double *v, int n,
              vm_hint *hint) {
  if (n < kWorkerLeast || !have_worker()) return NULL;
  if (worker.state.load(std::memory_order_acquire) != kIdle) return NULL;
  start_job(&worker.job, base, p, v, n, hint);
  pthread_mutex_lock(&worker.mutex);
  worker.state.store(kPosted);
  pthread_cond_signal(&worker.wake);
  pthread_mutex_unlock(&worker.mutex);
  return &worker.job;
}

// Hands the formatting over once the worker has woken up and taken the job;
// until then the calling thread formats on its own.
bool hand_over(Job *j, int c) {
  if (j != &worker.job) return false;
  if (j->start.load(std::memory_order_relaxed) >= 0) return true;
  if (worker.state.load(std::memory_order_acquire) != kRunning) return false;
  j->first.store(c & 1, std::memory_order_relaxed);
  j->start.store(j->printed, std::memory_order_release);
  return true;
}

// Ends the job: the worker lets go of it, or never takes it.
void end_job(Job *j) {
  if (j != &worker.job) return;
  int posted = kPosted;
  if (worker.state.compare_exchange_strong(posted, kIdle)) return;
  j->stop.store(1, std::memory_order_release);
  for (int round = 0; worker.state.load(std::memory_order_acquire) != kIdle;
       pause_round(&round)) {
  }
}

// When the library is unloaded, and at exit, the worker ends.
__attribute__((destructor)) void end_worker() {
  if (worker.pid != getpid()) return;
  worker.job.stop.store(1);
  pthread_mutex_lock(&worker.mutex);
  worker.quit = true;
  pthread_cond_signal(&worker.wake);
  pthread_mutex_unlock(&worker.mutex);
  pthread_join(worker.thread, NULL);
  worker.pid = 0;
}
#else
Job *post_job(char *base, const double *p, const double *v, int n,
              vm_hint *hint) {
  (void)base;
  (void)p;
  (void)v;
  (void)n;
  (void)hint;
  return NULL;
}
bool hand_over(Job *j, int c) {
  (void)j;
  (void)c;
  return false;
}
void end_job(Job *j) { (void)j; }
#endif

SEXP print_slot(void *data) {
  Slot *s = static_cast<Slot *>(data);
  s->text[s->used] = '\0';
  Rprintf("%s", s->text);
  return R_NilValue;
}

// Runs when Rprintf jumps back to R instead of printing (an interrupt): the
// elements written and not printed are put back, last first, so the array
// holds what the printed lines say. The bus error handler goes back to R's.
void unprint_slot(void *data, Rboolean jump) {
  if (!jump) return;
  Job *j = static_cast<Job *>(data);
  end_job(j);
  for (int i = j->written.load() - 1; i >= j->printed; i--) {
    const int r = i & (kAhead - 1);
    memcpy(j->base + j->offset[r], &j->old[r], sizeof j->old[r]);
  }
  vm_hint_stop(j->hint);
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
  const int threads = threads_option();

  // Chunk by chunk: write the elements (a little ahead), format their lines,
  // then print the lines and flush them. Whatever was waiting in the stream
  // buffers goes out first, so that each chunk starts in an empty buffer.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  fflush(NULL);
  const size_t size = bytes >= 0 ? (size_t)bytes : 8 * (size_t)kMaxPosition;
  // Hints only where the size of the mapping is known.
  vm_hint hint;
  vm_hint_start(&hint, base, bytes >= 0 ? size : 0, p, n);
  Job own;
  Job *job = threads > 1 ? post_job(base, p, v, n, &hint) : NULL;
  if (job == NULL) {
    job = &own;
    start_job(job, base, p, v, n, &hint);
  }
  vm_fault_arm(base, size);
  for (int c = 0;; c++) {
    write_ahead(job, static_cast<int64_t>(job->printed) + kWriteAhead);
    if (job->printed >= job->last.load(std::memory_order_relaxed)) break;
    Slot *s = &job->slot[c & 1];
    if (hand_over(job, c)) {
      for (int round = 0; !s->full.load(std::memory_order_acquire);
           pause_round(&round)) {
      }
    } else {
      fill_slot(job, s, job->printed);
    }
    R_UnwindProtect(print_slot, s, unprint_slot, job, cont);
    fflush(NULL);
    job->printed += s->count;
    s->full.store(0, std::memory_order_release);
  }
  end_job(job);
  vm_hint_stop(&hint);
  vm_fault_disarm();
  if (job->printed < n) {  // a bus error ended the elements early
    const int i = job->printed;
    char value[64];
    format_number(p[i], value, sizeof value);
    Rf_errorcall(R_NilValue,
                 "`positions[%d]` (%s) was not written: a bus error at "
                 "offset %d, where the file no longer backs the mapping "
                 "(it was truncated, or its disk is full). The %d elements "
                 "before it were written.",
                 i + 1, value, (int)p[i] - 1, i);
  }
  UNPROTECT(2);
  return R_NilValue;
}
