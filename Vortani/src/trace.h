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

// Writes the first three bytes of `text` as one store of four (what
// follows writes over the fourth); returns their end. With " v ", " o " and
// their values' minus signs so written, lines took 1.3-1.9% less time (a
// standalone harness, pinned and free, over 8 code layouts).
VORTANI_INLINE char *put_text3(char *out, const char *text) {
  memcpy(out, text, 4);
  return out + 3;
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

// Writes the digits of high * 10^4 + low, for high, low < 10^4: those of
// high from the whole texts (of low itself where high is 0), then the four of
// low when high is not 0. This writes 8 bytes.
VORTANI_INLINE char *put_high_low(char *out, uint32_t high, uint32_t low) {
  const uint64_t lead = kWholeTexts.word[high != 0 ? high : low];
  memcpy(out, &lead, sizeof lead);
  out += (lead >> 56) - 1;
  const uint32_t quad = kDigitQuads.word[low];
  memcpy(out, &quad, sizeof quad);
  return out + (high != 0 ? 4 : 0);
}
#endif

// Writes the decimal digits of `x`; returns the end of the text. Below 10^8
// (nearly every counter, offset and whole part) the digits are a whole text
// and a quad (with the digit word and its leading zeros counted instead,
// trace lines took 6% longer), and below 10^10 (every int) the first one or
// two digits and a word; this writes 8 bytes past the start of the last word,
// so needs that room.
VORTANI_INLINE char *put_uint(char *out, uint64_t x) {
#if defined(VORTANI_DIGIT_WORDS)
  if (x < 100000000) {
    const uint32_t high = static_cast<uint32_t>((x * UINT64_C(109951163)) >> 40);
    return put_high_low(out, high, static_cast<uint32_t>(x) - high * 10000);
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

#if defined(VORTANI_DIGIT_WORDS)
// Writes six decimals: the two of `pair` < 100, then the four of `quad`
// < 10^4.
VORTANI_INLINE char *put_decimals(char *out, uint64_t pair, uint32_t quad) {
  memcpy(out, kDigitPairs + 2 * pair, 2);
  memcpy(out + 2, &kDigitQuads.word[quad], 4);
  return out + 6;
}
#endif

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

// Writes `x` as "%f" does, as put_any_double(), where a minus sign at `out`
// is written already.
VORTANI_INLINE char *put_double_after_minus(char *out, const char *end,
                                             double x) {
#if defined(VORTANI_DIGIT_WORDS)
  // Nearly every value lies in 2^-11 <= |x| < 2^52. There x = m / 2^shift
  // with an integer m < 2^53 and 1 <= shift <= 63, so the fraction, the low
  // `shift` bits of m, is exact as 64 bits below the binary point.
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  const unsigned shift = 1075 - (static_cast<unsigned>(bits >> 52) & 0x7ff);
  if (shift - 1 < 63) {
    const uint64_t m = (bits & ((UINT64_C(1) << 52) - 1)) | UINT64_C(1) << 52;
    out += bits >> 63;
    uint64_t whole = m >> shift;  // 0 from shift 53 on, as m < 2^53
    const uint64_t fraction = m << (64 - shift);
    // Rounded by adding 2^63 / 10^6 rounded up (2^63 + 224192 once scaled by
    // 10^6), a carry going to the whole part; the first two decimals are the
    // upper half of its product with 100, the next four that of the lower
    // half's product with 10^4. The lower half of that product is what
    // adding just half would have left, plus 224192: it is at most 224192
    // only at a half (which goes to even) or just below one. Rounding the
    // product with 10^6 and dividing the decimals by 10^4 instead, trace
    // lines took 3% longer.
    unsigned long long up;
    const uint64_t carry = __builtin_uaddll_overflow(
        fraction, UINT64_C(9223372036855), &up);
    const uint128 pair = static_cast<uint128>(up) * 100;
    const uint128 quad = static_cast<uint128>(static_cast<uint64_t>(pair)) * 10000;
    if (__builtin_expect(static_cast<uint64_t>(quad) > 224192, 1)) {
      out = put_whole_point(out, whole + carry);
      return put_decimals(out, static_cast<uint64_t>(pair >> 64),
                          static_cast<uint32_t>(quad >> 64));
    }
    if (fraction == 0) {  // a whole number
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
    // The first two decimals are decimals / 10^4, from a 32.32 fixed-point
    // product (the factor is 2^32 / 10^4 rounded up, exact below 10^6).
    const uint64_t first = (decimals * UINT64_C(429497)) >> 32;
    return put_decimals(out, first,
                        static_cast<uint32_t>(decimals - first * 10000));
  }
#endif
  return put_any_double(out, end, x);
}

// Writes `x` as "%f" does, as put_any_double().
VORTANI_INLINE char *put_double(char *out, const char *end, double x) {
  *out = '-';
  return put_double_after_minus(out, end, x);
}

// Writes the position `p` as "%f" does, " p2 ", and the offset `k` - 1 as
// "%d" does, where `k` is `p` truncated. A whole `p` (as positions mostly
// are) is `k`.
VORTANI_INLINE char *put_position(char *out, const char *end, double p, int k) {
  if (p == static_cast<double>(k)) {
#if defined(VORTANI_DIGIT_WORDS)
    if (static_cast<unsigned>(k) - 1 < 99999999) {  // 1 <= k < 10^8
      // k - 1 from the parts of k (with put_uint() of k - 1, lines took
      // 2-4% longer in R's build, the same without -D_FORTIFY_SOURCE).
      const uint32_t high =
          static_cast<uint32_t>((k * UINT64_C(109951163)) >> 40);
      const uint32_t low = static_cast<uint32_t>(k) - high * 10000;
      out = put_high_low(out, high, low);
      out = put_text(out, ".000000 p2 ", 11);
      return low != 0 ? put_high_low(out, high, low - 1)
                      : put_high_low(out, high - 1, 9999);
    }
#endif
    out = put_uint(out, static_cast<uint64_t>(k));
    out = put_text(out, ".000000 p2 ", 11);
    return put_uint(out, static_cast<uint64_t>(k - 1));
  }
  out = put_double(out, end, p);
  out = put_text(out, " p2 ", 4);
  return put_uint(out, static_cast<uint64_t>(k - 1));
}

// The start of the line, "i %d p " of the counter `i`, kept as text: most
// lines only add one to the counter's last digit. One copy of 16 bytes
// writes it (with "i " and " p " written apart, lines took 2% longer).
struct Counter {
  int tens;       // the counter without its last digit, times ten
  int size;       // bytes of text
  char text[16];  // "i ", the counter's digits, " p "
};

inline void set_counter(Counter *c, int value) {
  c->tens = value - value % 10;
  char *end = put_text(c->text, "i ", 2);
  end = put_uint(end, static_cast<uint64_t>(value));
  end = put_text(end, " p ", 3);
  c->size = static_cast<int>(end - c->text);
}

// Writes the start of the line with the counter as "%d" does, and moves the
// counter on by one. This writes 16 bytes.
VORTANI_INLINE char *put_counter(char *out, Counter *c) {
  memcpy(out, c->text, sizeof c->text);
  out += c->size;
  char *const last = c->text + c->size - 4;
  if (*last != '9') {
    ++*last;
  } else if (c->size > 6 && last[-1] != '9') {
    // 9 lines in 100; with set_counter() here too, lines took 0.5-1% longer.
    *last = '0';
    ++last[-1];
    c->tens += 10;
  } else {
    set_counter(c, c->tens + 10);
  }
  return out;
}

// Writes the trace line "i %d p %f p2 %d v %f o %f\n" of one element: `i`
// the counter, `k` the position `p` truncated.
VORTANI_INLINE char *put_trace(char *out, const char *end, Counter *i, double p,
                               int k, double v, double old) {
  out = put_counter(out, i);
  out = put_position(out, end, p, k);
  // " v ", " o " and a minus sign as one store each.
  out = put_text3(out, " v -");
  out = put_double_after_minus(out, end, v);
  out = put_text3(out, " o -");
  out = put_double_after_minus(out, end, old);
  *out++ = '\n';
  return out;
}
}  // namespace vortani

#endif
