// The trace line's formatter: "i %d p %f p2 %d v %f o %f\n" of one element,
// byte for byte what the C library's printf writes, at a fraction of its cost.
// It knows nothing of R; the routine hands it numbers and a buffer.
//
//   Counter counter;
//   set_counter(&counter, first);
//   out = put_trace(out, end, &counter, position, truncated, value, old);
//
// Where the platform has little-endian words and 128-bit integers, digits
// come from tables a word at a time and most values are scaled to their six
// decimals in 64-bit arithmetic; the portable writers below leave every value
// that is not a whole number to snprintf(), and calls took 9 to 24 times as
// long with them. Building with -DVORTANI_PORTABLE_TRACE takes the
// portable writers everywhere (`make portable`), so that the trace tests check
// them too.
#ifndef VORTANI_TRACE_H
#define VORTANI_TRACE_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace vortani {

// The digit writers are small and called a few times per line: inlined, the
// compiler keeps their work in registers. Left to itself, it calls
// put_double() and put_uint() out of line, and calls took 2-8% longer (median
// 4%; n = 10^4 to 10^6, one core and free, stdout a file and /dev/null, the
// two builds side by side in one process).
#if defined(__GNUC__)
#define VORTANI_INLINE inline __attribute__((always_inline))
#else
#define VORTANI_INLINE inline
#endif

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

// The number of decimal digits of `x` (1 for 0).
VORTANI_INLINE int digit_count(uint64_t x) {
  int width = 1;
  for (; x >= 10000; x /= 10000) width += 4;
  return width + (x >= 1000) + (x >= 100) + (x >= 10);
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) &&                            \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && defined(__SIZEOF_INT128__) && \
    !defined(VORTANI_PORTABLE_TRACE)
#define VORTANI_DIGIT_WORDS 1
__extension__ typedef unsigned __int128 uint128;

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
  const uint64_t digits =
      (word - UINT64_C(0x3030303030303030)) | UINT64_C(1) << (8 * (size - 1));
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

// Writes `x` as "%f" does: fixed notation, six decimals, a minus sign also on
// negative zero. Returns the end of the text. This takes every double: whole
// numbers below 2^64 on its own, the rest through snprintf(). With the
// word-sized digit writers, put_double() below takes nearly every other
// value itself, and sends here only zeros, magnitudes below 2^-11 or from
// 2^52 on, infinities and NaN.
inline char *put_any_double(char *out, const char *end, double x) {
  // Whole numbers below 2^64 (zeros among them) need no scaling.
  const double magnitude = fabs(x);
  if (magnitude < 18446744073709551616.0) {
    const uint64_t whole = static_cast<uint64_t>(magnitude);
    if (static_cast<double>(whole) == magnitude) {
      if (signbit(x)) *out++ = '-';
      out = put_uint(out, whole);
      return put_text(out, ".000000", 7);
    }
  }
  return out + snprintf(out, end - out, "%f", x);
}

#if defined(VORTANI_DIGIT_WORDS)
// The whole parts 0 to 9999 with their decimal point ("7.", "1234."), in the
// low bytes of a word whose top byte is the length of that text: the digit
// quads without their leading zeros. One load for most values' whole part:
// with put_uint() and a point instead, calls took 4-12% longer (n = 10^4 to
// 10^6, pinned and not, stdout a file or /dev/null).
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

// Writes `x` as "%f" does, as put_any_double().
VORTANI_INLINE char *put_double(char *out, const char *end, double x) {
#if defined(VORTANI_DIGIT_WORDS)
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
        static_cast<uint64_t>(scaled), (UINT64_C(1) << 63) - 1 + (decimals & 1),
        &rest);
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
VORTANI_INLINE char *put_position(char *out, const char *end, double p, int k) {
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

inline void set_counter(Counter *c, int value) {
  c->value = value;
  c->size = static_cast<int>(put_uint(c->text, static_cast<uint64_t>(value)) -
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
VORTANI_INLINE char *put_trace(char *out, const char *end, Counter *i, double p,
                               int k, double v, double old) {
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
}  // namespace vortani

#endif
