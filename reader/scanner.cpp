// The database scanner: scanf's rules for one record format, by hand.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// x86-64 processors with AVX2 and BMI classify a line in half the steps; the
// code for them is built beside the plain one and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define SCAN_WIDE 1
#include <immintrin.h>
#else
#define SCAN_WIDE 0
#endif

#include "reader/Scanner.h"

namespace reader {

namespace {

constexpr bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The window in local variables, so that the stores into records cannot be
// taken to change it.
struct Cursor {
  const char* p;
  const char* end;
  ScanInput& in;

  // At the end of the window: moves on; false when the text has ended.
  bool More() {
    if (in.refill == nullptr) return false;
    in.next = p;
    if (!in.refill(in)) {
      p = end = in.end = in.next;
      return false;
    }
    p = in.next;
    end = in.end;
    return p != end;
  }

  // Skips white space; false when the text ends first.
  bool SkipSpace() {
    for (;;) {
      while (p != end && IsSpace(*p)) ++p;
      if (p != end) return true;
      if (!More()) return false;
    }
  }
};

enum class Field { Read, NoMatch, End };

constexpr uint64_t TWO_TO_63 = uint64_t{1} << 63;

// One more digit on a magnitude that sticks at 2^63, beyond every int64_t.
inline uint64_t Shift(uint64_t mag, unsigned digit) {
  if (mag < 922337203685477580u) return mag * 10 + digit;  // cannot pass 2^63 - 1
  if (mag > (TWO_TO_63 - digit) / 10) return TWO_TO_63;
  return mag * 10 + digit;
}

Field Signed(bool negative, uint64_t mag, int64_t& value) {
  if (negative) {
    value = mag >= TWO_TO_63 ? INT64_MIN : -static_cast<int64_t>(mag);
  } else {
    value = mag >= TWO_TO_63 ? INT64_MAX : static_cast<int64_t>(mag);
  }
  return Field::Read;
}

__attribute__((noinline)) Field Number(Cursor& c, int64_t& value) {
  if (!c.SkipSpace()) return Field::End;
  bool negative = false;
  if (*c.p == '-' || *c.p == '+') {
    negative = *c.p == '-';
    ++c.p;
    if (c.p == c.end && !c.More()) return Field::End;
  }
  if (static_cast<unsigned>(*c.p - '0') > 9) return Field::NoMatch;
  uint64_t mag = 0;
  do {
    while (c.p != c.end) {
      unsigned digit = static_cast<unsigned>(*c.p - '0');
      if (digit > 9) return Signed(negative, mag, value);
      mag = Shift(mag, digit);
      ++c.p;
    }
  } while (c.More());
  return Signed(negative, mag, value);
}

bool Int(Cursor& c, int32_t& field) {
  int64_t v;
  if (Number(c, v) != Field::Read) return false;
  field = static_cast<int32_t>(v);  // the low 32 bits
  return true;
}

bool Long(Cursor& c, std::time_t& field) {
  int64_t v;
  if (Number(c, v) != Field::Read) return false;
  field = v;
  return true;
}

bool Char(Cursor& c, char& field) {
  if (!c.SkipSpace()) return false;
  field = *c.p++;
  return true;
}

// The fields after the first, up to the first that does not match. True when
// the text ended within the record or right after its last character: more
// text could still have changed it.
__attribute__((noinline)) bool Rest(Cursor& c, TerminalData& r) {
  Int(c, r.basicFee) && Int(c, r.nonAdFee) && Int(c, r.addFee) && Int(c, r.userID) &&
      Char(c, r.TransferFlag) && Int(c, r.accureMoney) && Char(c, r.accureTerm) &&
      Char(c, r.InOutFlag) && Long(c, r.TagTime);
  return c.p == c.end;
}

// ------------------------------------------------- whole records at once
//
// Most records are ten blank-separated fields well inside the window. For
// those, the white space and digit positions of the next 64 characters are
// found together, and the fields taken from them without a character-by-
// character walk. Any record that is not of that simple shape (a field that
// runs on into the next, a sign, a number of more than 16 digits, a record
// longer than 63 characters, the end of the window near) is left to the scan
// above, from its start, so that both always read the same.

constexpr std::ptrdiff_t FAST_WINDOW = 80;  // 64 characters, and the loads beyond the last field

// Eight characters at p, the first in the lowest byte.
inline uint64_t Load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// The value of the first n (0..8) characters of x, all digits.
inline uint64_t Digits(uint64_t x, unsigned n) {
  if (n == 0) return 0;
  x = (x << (8 * (8 - n))) & 0x0F0F0F0F0F0F0F0Fu;  // leading zeros fill the low bytes
  x = (x * 2561) >> 8;
  x = ((x & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((x & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
}

constexpr uint64_t POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Bit i of ws: character i is white space; of digit: it is a decimal digit.
// Of newline: it is '\n'.
inline void Classify64(const char* p, uint64_t& ws, uint64_t& digit, uint64_t& newline) {
#if defined(__SSE2__)
  ws = 0;
  digit = 0;
  newline = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    newline |=
        uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8('\n'))))}
        << (16 * i);
    __m128i blank = _mm_cmpeq_epi8(b, _mm_set1_epi8(' '));
    __m128i control = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('\t' - 1)),
                                    _mm_cmplt_epi8(b, _mm_set1_epi8('\r' + 1)));
    __m128i digits = _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('0' - 1)),
                                   _mm_cmplt_epi8(b, _mm_set1_epi8('9' + 1)));
    ws |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(blank, control)))}
          << (16 * i);
    digit |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(digits))} << (16 * i);
  }
#else
  ws = 0;
  digit = 0;
  newline = 0;
  for (int i = 0; i < 64; ++i) {
    newline |= uint64_t{p[i] == '\n'} << i;
    ws |= uint64_t{IsSpace(p[i])} << i;
    digit |= uint64_t{static_cast<unsigned>(p[i] - '0') <= 9} << i;
  }
#endif
}

#if SCAN_WIDE
__attribute__((target("avx2"))) inline void Classify64Wide(const char* p, uint64_t& ws,
                                                           uint64_t& digit, uint64_t& newline) {
  ws = 0;
  digit = 0;
  newline = 0;
  for (int i = 0; i < 2; ++i) {
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    // White space is the byte a table holds at the byte's low four bits:
    // ' ' and \t to \r have different ones, and a byte with its top bit set
    // looks up 0.
    const __m256i spaces =
        _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0, ' ', 0, 0,
                         0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0);
    __m256i white = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, b), b);
    // Unsigned ranges: c - low <= high - low.
    __m256i d = _mm256_sub_epi8(b, _mm256_set1_epi8('0'));
    __m256i digits = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    __m256i nl = _mm256_cmpeq_epi8(b, _mm256_set1_epi8('\n'));
    // (A lambda here would not have the function's target.)
    uint32_t wsBits = static_cast<uint32_t>(_mm256_movemask_epi8(white));
    uint32_t digitBits = static_cast<uint32_t>(_mm256_movemask_epi8(digits));
    uint32_t nlBits = static_cast<uint32_t>(_mm256_movemask_epi8(nl));
    ws |= uint64_t{wsBits} << (32 * i);
    digit |= uint64_t{digitBits} << (32 * i);
    newline |= uint64_t{nlBits} << (32 * i);
  }
}
#endif

#if SCAN_WIDE
// The values of four runs of 1 to 8 digits at once: at[i] with shift[i] =
// 8 * (8 - digits) bits to shift them to the top of their eight characters.
__attribute__((target("avx2"))) inline void Digits4Wide(const char* p, const uint8_t at[4],
                                                        const uint64_t shift[4], uint32_t out[4]) {
  __m256i x = _mm256_set_epi64x(
      static_cast<long long>(Load8(p + at[3])), static_cast<long long>(Load8(p + at[2])),
      static_cast<long long>(Load8(p + at[1])), static_cast<long long>(Load8(p + at[0])));
  __m256i by = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shift));
  x = _mm256_and_si256(_mm256_sllv_epi64(x, by), _mm256_set1_epi8(0x0F));
  // Pairs, then fours, of digits; then the two fours of each eight.
  x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x010A));
  x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00010064));
  __m256i high = _mm256_mul_epu32(x, _mm256_set1_epi64x(10000));
  x = _mm256_add_epi64(high, _mm256_srli_epi64(x, 32));
  out[0] = static_cast<uint32_t>(_mm256_extract_epi64(x, 0));
  out[1] = static_cast<uint32_t>(_mm256_extract_epi64(x, 1));
  out[2] = static_cast<uint32_t>(_mm256_extract_epi64(x, 2));
  out[3] = static_cast<uint32_t>(_mm256_extract_epi64(x, 3));
}

// The four numbers the rules read (fields 0, 2, 3 and 6), as Digits4Wide.
__attribute__((target("avx2"))) inline void RuleNumbersWide(const char* p, const uint8_t at[4],
                                                            const uint64_t shift[4],
                                                            TerminalData& r) {
  uint32_t v[4];
  Digits4Wide(p, at, shift, v);
  r.TerminalID = static_cast<int32_t>(v[0]);
  r.nonAdFee = static_cast<int32_t>(v[1]);
  r.addFee = static_cast<int32_t>(v[2]);
  r.accureMoney = static_cast<int32_t>(v[3]);
}
#endif

// Classify64, with AVX2 when `Wide`.
template <bool Wide>
inline void Classify(const char* p, uint64_t& ws, uint64_t& digit, uint64_t& newline) {
#if SCAN_WIDE
  if constexpr (Wide) {
    Classify64Wide(p, ws, digit, newline);
    return;
  }
#endif
  Classify64(p, ws, digit, newline);
}

// The value of the digits p[from..to], 1 to 16 of them.
inline uint64_t FastDigits(const char* p, unsigned from, unsigned to) {
  unsigned n = to - from + 1;
  if (n <= 8) return Digits(Load8(p + from), n);
  return Digits(Load8(p + from), 8) * POW10[n - 8] + Digits(Load8(p + from + 8), n - 8);
}

// One record of the simple shape at p, with FAST_WINDOW characters readable;
// returns how many characters it took, or 0 to leave it to the full scan.
// The simple shape: ten fields within the 64 characters, one white space
// between each two and the line end right after the last, the numbers
// unsigned, the flags one character each. Only the fields the store keeps are
// converted, those of the run's record array of up to 8 digits, the others of
// up to 16.
template <bool Whole, bool Wide>
inline std::ptrdiff_t FastRecord(const char* p, TerminalData& r) {
  uint64_t ws, digit, newline;
  Classify<Wide>(p, ws, digit, newline);
  uint64_t starts = ~ws & ((ws << 1) | 1);
  // The record must end its line: where the next begins is then known from
  // the first line end after the record's first character, before the fields
  // are found.
  uint64_t first = starts & (0 - starts);
  uint64_t ends = newline & (0 - first);
  if (ends == 0) return 0;
  unsigned lineEnd = static_cast<unsigned>(__builtin_ctzll(ends));
  // The line from the record's first character to its end, both included
  // (modulo 2^64 when the end is character 63).
  uint64_t line = (ends & (0 - ends)) * 2 - first;
  uint64_t rest[10];  // rest[i]: the starts of field i and those after it
  rest[0] = starts;
  for (int i = 1; i < 10; ++i) rest[i] = rest[i - 1] & (rest[i - 1] - 1);
  uint64_t tenth = rest[9] & line;
  if (tenth == 0) return 0;  // fewer than ten fields start in the line
  // The run's record array needs the starts of the first nine only.
  constexpr int FOUND = Whole ? 10 : 9;
  unsigned from[10];
  for (int i = 0; i < FOUND; ++i) from[i] = static_cast<unsigned>(__builtin_ctzll(rest[i]));
  // No more than ten fields start in the line, no two white spaces in a
  // row in it (so none ends the line before its end), and every field
  // character but the flags' is a digit, each flag one character.
  uint64_t flags = (uint64_t{1} << from[5]) | (uint64_t{1} << from[7]) | (uint64_t{1} << from[8]);
  bool ok = (tenth & (tenth - 1)) == 0;
  ok &= (ws & (ws << 1) & line) == 0;
  ok &= (~ws & ~digit & ~flags & line) == 0;
  ok &= ((flags << 1) & ~ws) == 0;
  // Field i ends two characters before field i + 1 starts.
  auto length = [&](int i) { return (i == 9 ? lineEnd : from[i + 1] - 1) - from[i]; };
  if constexpr (Whole) {
    for (int i : {0, 1, 2, 3, 4, 6, 9}) ok &= length(i) <= 16;
  } else {
    // 8 - length wraps round past 8 digits: one test for the four numbers.
    unsigned shortOfEight = 0;
    for (int i : {0, 2, 3, 6}) shortOfEight |= 8 - length(i);
    ok &= shortOfEight < 8;
  }
  if (!ok) return 0;
  auto number = [&](int i) {
    if constexpr (Whole) return FastDigits(p, from[i], from[i] + length(i) - 1);
    return Digits(Load8(p + from[i]), length(i));
  };
#if SCAN_WIDE
  if constexpr (Wide && !Whole) {
    const uint8_t at[4] = {static_cast<uint8_t>(from[0]), static_cast<uint8_t>(from[2]),
                           static_cast<uint8_t>(from[3]), static_cast<uint8_t>(from[6])};
    const uint64_t shift[4] = {8 * (8 - length(0)), 8 * (8 - length(2)), 8 * (8 - length(3)),
                               8 * (8 - length(6))};
    RuleNumbersWide(p, at, shift, r);
  } else
#endif
  {
    r.TerminalID = static_cast<int32_t>(number(0));
    r.nonAdFee = static_cast<int32_t>(number(2));
    r.addFee = static_cast<int32_t>(number(3));
    r.accureMoney = static_cast<int32_t>(number(6));
  }
  r.TransferFlag = p[from[5]];
  r.InOutFlag = p[from[8]];
  if constexpr (Whole) {
    r.basicFee = static_cast<int32_t>(number(1));
    r.userID = static_cast<int32_t>(number(4));
    r.accureTerm = p[from[7]];
    r.TagTime = static_cast<std::time_t>(number(9));
  }
  return lineEnd + 1;
}

// ------------------------------------------------- lines by their shape
//
// The run's records need four numbers and two flags. The white space of a
// plain record alone decides where its fields are and whether it is of the
// plain shape; records of a day come in a few dozen such shapes. So each
// shape is worked out once, kept in a small table by its white space, and a
// record of a known shape only has its digits checked and the characters of
// its four numbers and two flags taken.

struct Shape {
  uint64_t key = 0;     // the line's white space, its line end the highest
  uint64_t digits = 0;  // where its line must hold digits: all but its flags

  uint8_t at[4] = {};     // where fields 0, 2, 3 and 6 start
  uint8_t n[4] = {};      // and their lengths, 1 to 8
  uint8_t shift[4] = {};  // 8 * (8 - n): their digits to the top of eight
  uint8_t transfer = 0;   // where fields 5 and 8 are
  uint8_t inOut = 0;
  bool plain = false;  // ten fields of the plain shape
  // Fields 0 to 3 (from the line's start) and 5 to 8 (from `transfer`), each
  // run within 16 characters: the two runs, their characters past each run
  // zeroed by `runMask`, tell the record's form on the wide path.
  bool inRuns = false;
  uint8_t runMask[32] = {};
};
static_assert(sizeof(Shape) == 64, "a shape in one cache line");

constexpr unsigned SHAPE_BITS = 10;
struct ShapeTable {
  Shape shapes[std::size_t{1} << SHAPE_BITS];
};
static_assert(std::is_trivially_destructible_v<ShapeTable>);

// The fields of a line whose first character starts a field, from its white
// space (`key`, never 0: the line end is in it): false unless ten fields
// with one white space between each two, the three flags one character
// each (their places in flagBits).
struct LineFields {
  unsigned lineEnd;
  unsigned from[10];
  uint64_t flagBits = 0;
  unsigned length(int i) const { return (i == 9 ? lineEnd : from[i + 1] - 1) - from[i]; }
};
inline bool PlainFields(uint64_t key, LineFields& f) {
  f.lineEnd = 63 - static_cast<unsigned>(__builtin_clzll(key));
  uint64_t line = f.lineEnd == 63 ? ~uint64_t{0} : (uint64_t{2} << f.lineEnd) - 1;
  uint64_t starts = ~key & ((key << 1) | 1) & line;
  if (__builtin_popcountll(starts) != 10 || (key & (key << 1)) != 0) return false;
  for (unsigned& at : f.from) {
    at = static_cast<unsigned>(__builtin_ctzll(starts));
    starts &= starts - 1;
  }
  for (int i : {5, 7, 8}) {
    if (f.length(i) != 1) return false;
    f.flagBits |= uint64_t{1} << f.from[i];
  }
  return true;
}

// Where a shape's numbers `fields` start, their lengths and their shifts to
// the top of eight characters; false when one has more than 8 digits.
template <class ShapeOf, std::size_t N>
bool NumberPlaces(const LineFields& line, const int (&fields)[N], ShapeOf& shape) {
  static_assert(N == std::size(ShapeOf{}.at));
  for (std::size_t k = 0; k < N; ++k) {
    unsigned len = line.length(fields[k]);
    if (len > 8) return false;
    shape.at[k] = static_cast<uint8_t>(line.from[fields[k]]);
    shape.n[k] = static_cast<uint8_t>(len);
    shape.shift[k] = static_cast<uint8_t>(8 * (8 - len));
  }
  return true;
}

// Fields 0 to 3 (from the line's start) and 5 to 8 (from field 5) as two
// runs of characters, `mask` keeping each run's and zeroing those past it:
// false when a run is longer than 16 characters.
inline bool FormRuns(const LineFields& line, uint8_t (&mask)[32]) {
  unsigned firstRun = line.from[4] - 1;                  // up to the white space before field 4
  unsigned secondRun = line.from[9] - 1 - line.from[5];  // field 5 up to the white space before 9
  for (unsigned i = 0; i < 16; ++i) {
    mask[i] = i < firstRun ? 0xFF : 0;
    mask[16 + i] = i < secondRun ? 0xFF : 0;
  }
  return firstRun <= 16 && secondRun <= 16;
}

// The shape of a line whose first character starts a field, from its white
// space (`key`, never 0: the line end is in it).
__attribute__((noinline)) Shape MakeShape(uint64_t key) {
  Shape shape;
  shape.key = key;
  LineFields fields;
  if (!PlainFields(key, fields)) return shape;
  const unsigned(&from)[10] = fields.from;
  uint64_t line = fields.lineEnd == 63 ? ~uint64_t{0} : (uint64_t{2} << fields.lineEnd) - 1;
  shape.digits = ~fields.flagBits & line;
  if (!NumberPlaces(fields, {0, 2, 3, 6}, shape)) return shape;
  shape.transfer = static_cast<uint8_t>(from[5]);
  shape.inOut = static_cast<uint8_t>(from[8]);
  shape.plain = true;
  shape.inRuns = FormRuns(fields, shape.runMask);
  return shape;
}

// The run's records settled as they are read. Records whose fields the
// rules read hold the same characters (on lines of one shape) settle alike,
// so each such form is counted in a small table, and the rules are applied
// once to each form, times its count, when it leaves the table or the scan
// ends. A form is told by those characters alone, without converting them:
// the four numbers as Digits4Wide has them, at the top of their eight
// characters (digits are never 0 bytes, so lengths differ too), and the two
// flags.
struct FormKey {
  uint64_t word[5];  // the four numbers, then the two flags
};

struct Form {
  FormKey key{};  // word[0] 0: none (a field has a digit)
  uint64_t count = 0;
  RuleFields fields{};
};

// A form told by the two runs of its shape's fields (see Shape), the
// characters past each run zeroed. The runs hold the rule fields whole (and
// fields 1 and 7): digits and white space but for the flags, which may be 0.
// Two runs of different lengths differ where the shorter has its white space
// before its last field, so runs alike are fields alike.
struct RunForm {
  uint8_t key[32] = {};  // all 0: none (the first run starts with a digit)
  uint64_t count = 0;
  RuleFields fields{};
};
static_assert(sizeof(RunForm) == 64, "a run form in one cache line");

// The masks of a stretch of text, 64 characters a word (see CountLines).
// Stretches grow from MASK_GROUPS_FIRST words by doubling to
// MASK_GROUPS_MOST, and start again small after a line left to the full
// scan: text that the masks seldom decide costs no more than twice its
// classifying.
constexpr std::size_t MASK_GROUPS_FIRST = 2;
constexpr std::size_t MASK_GROUPS_MOST = 128;  // 8 KiB of text, its masks 3 KiB
struct LineMasks {
  uint64_t ws[MASK_GROUPS_MOST];
  uint64_t odd[MASK_GROUPS_MOST];  // neither white space nor a digit
  uint64_t newline[MASK_GROUPS_MOST];
  std::size_t groups = MASK_GROUPS_FIRST;
};

constexpr unsigned FORM_BITS = 9;
struct Counting {
  explicit Counting(std::vector<CountedForm>& into) : counted(into) {}
  std::vector<CountedForm>& counted;
  Form forms[std::size_t{1} << FORM_BITS];
  RunForm runForms[std::size_t{1} << FORM_BITS];
  LineMasks masks;
  // The digest of the bytes the scan goes over, if it keeps one: the text
  // of the window before `digested` is in it. Whole groups are taken in the
  // pass that classifies them where `fused`; the rest at each refill and at
  // the end. So that a scan stopped by a line that is no record digests no
  // byte past it, the digest as the window began is kept too.
  Digest* digest = nullptr;
  bool fused = false;
  const char* digested = nullptr;
  const char* windowStart = nullptr;
  Digest windowDigest;
  ScanInput* outer = nullptr;  // the text the scan reads, its refills digested
};

inline bool SameForm(const FormKey& a, const FormKey& b) {
  uint64_t differ = 0;
  for (int i = 0; i < 5; ++i) differ |= a.word[i] ^ b.word[i];
  return differ == 0;
}

inline Form& FormSlot(Counting& s, const FormKey& key) {
  auto rotate = [](uint64_t x, int by) { return (x << by) | (x >> (64 - by)); };
  uint64_t h = key.word[0] ^ rotate(key.word[1], 8) ^ rotate(key.word[2], 24) ^
               rotate(key.word[3], 40) ^ key.word[4];
  return s.forms[(h * 0x9E3779B97F4A7C15u) >> (64 - FORM_BITS)];
}

// Hands on what a form counted, and empties it.
template <class AnyForm>
void HandOnForm(Counting& s, AnyForm& form) {
  if (form.count != 0) s.counted.push_back(CountedForm{form.fields, form.count});
  form.count = 0;
}

// The record at p of a known plain shape, its numbers converted.
inline TerminalData ShapedFields(const char* p, const Shape& shape) {
  TerminalData r{};
  r.TerminalID = static_cast<int32_t>(Digits(Load8(p + shape.at[0]), shape.n[0]));
  r.nonAdFee = static_cast<int32_t>(Digits(Load8(p + shape.at[1]), shape.n[1]));
  r.addFee = static_cast<int32_t>(Digits(Load8(p + shape.at[2]), shape.n[2]));
  r.accureMoney = static_cast<int32_t>(Digits(Load8(p + shape.at[3]), shape.n[3]));
  r.TransferFlag = p[shape.transfer];
  r.InOutFlag = p[shape.inOut];
  return r;
}

// A form met first, in place of the one in its slot.
__attribute__((noinline)) void NewForm(Counting& s, Form& slot, const FormKey& key, const char* p,
                                       const Shape& shape) {
  HandOnForm(s, slot);
  slot = {key, 1, RuleFieldsOf(ShapedFields(p, shape))};
}

// Counted by its form, alike in both builds.
template <bool Wide>
inline void TakeRecord(const char* p, const Shape& shape, Counting& s) {
  FormKey key;
  for (int k = 0; k < 4; ++k) key.word[k] = Load8(p + shape.at[k]) << shape.shift[k];
  key.word[4] = uint64_t{static_cast<uint8_t>(p[shape.transfer])} |
                uint64_t{static_cast<uint8_t>(p[shape.inOut])} << 8;
  Form& form = FormSlot(s, key);
  if (SameForm(form.key, key)) [[likely]] {
    ++form.count;
  } else {
    NewForm(s, form, key, p, shape);
  }
}

#if SCAN_WIDE
// Slots a run form may take besides the one its key hashes to: a chunk holds
// a few dozen forms, and a table of 512 single slots would have two of them
// take turns in one slot as often as not.
constexpr std::size_t RUN_FORM_PROBES = 4;

// A form not in `own`, the slot its key hashes to: counted in one of the
// next ones, or first met there, or in place of the one in its own slot.
__attribute__((noinline)) void RunFormAside(Counting& s, RunForm& own, const uint8_t key[32],
                                            const char* p, const Shape& shape) {
  constexpr std::size_t MASK = (std::size_t{1} << FORM_BITS) - 1;
  auto home = static_cast<std::size_t>(&own - s.runForms);
  for (std::size_t i = 1; i < RUN_FORM_PROBES; ++i) {
    RunForm& form = s.runForms[(home + i) & MASK];
    if (std::memcmp(form.key, key, sizeof form.key) == 0) {
      ++form.count;
      return;
    }
  }
  RunForm* slot = &s.runForms[home];
  for (std::size_t i = 0; i < RUN_FORM_PROBES; ++i) {
    RunForm& form = s.runForms[(home + i) & MASK];
    if (form.count == 0) {
      slot = &form;
      break;
    }
  }
  HandOnForm(s, *slot);
  std::memcpy(slot->key, key, sizeof slot->key);
  slot->count = 1;
  slot->fields = RuleFieldsOf(ShapedFields(p, shape));
}

// The two runs of a line's fields at p, field 5 at `transfer`, as `runMask`
// keeps them (see Shape), and where they hash to in a table of 2^bits.
__attribute__((target("avx2"))) inline __m256i RunsKey(const char* p, uint8_t transfer,
                                                       const uint8_t (&runMask)[32], unsigned bits,
                                                       std::size_t& home) {
  __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + transfer));
  __m256i key = _mm256_and_si256(_mm256_set_m128i(second, first),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(runMask)));
  __m128i folded = _mm_xor_si128(_mm256_castsi256_si128(key), _mm256_extracti128_si256(key, 1));
  uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(folded));
  uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(folded, 1));
  home = _mm_crc32_u64(_mm_crc32_u64(0, low), high) & ((std::size_t{1} << bits) - 1);
  return key;
}

// Counted by the two runs of its shape's fields: two loads, one mask, one
// comparison.
__attribute__((target("avx2"))) inline void TakeRuns(const char* p, const Shape& shape,
                                                     Counting& s) {
  std::size_t home;
  __m256i key = RunsKey(p, shape.transfer, shape.runMask, FORM_BITS, home);
  RunForm& form = s.runForms[home];
  __m256i held = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(form.key));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(key, held)) == -1) [[likely]] {
    ++form.count;
  } else {
    alignas(32) uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), key);
    RunFormAside(s, form, bytes, p, shape);
  }
}
#endif

// Records read some other way.
inline void AddRecord(Counting& s, const TerminalData& r) {
  s.counted.push_back(CountedForm{RuleFieldsOf(r), 1});
}

inline void AddRecord(std::vector<TerminalData>& records, const TerminalData& r) {
  records.push_back(r);
}

// Where the line of a plain shape must hold digits, its characters `line`.
inline uint64_t DigitPlaces(const Shape& shape, uint64_t) {
  return shape.digits;
}

// Where a shape is kept in its table, by its white space.
inline std::size_t ProductHome(uint64_t key) {
  return (key * 0x9E3779B97F4A7C15u) >> (64 - SHAPE_BITS);
}
template <bool Wide>
inline std::size_t ShapeHome(const Shape*, uint64_t key) {
  return ProductHome(key);
}

// The plain shape of the line at p, from `shapes` (made by `make` when first
// met), with `used` the line's length and its line end; or null, with `used`
// what FastRecord<Whole, Wide> took of a line that does not begin with a
// field (it went into `store`), 0 to leave it to the full scan.
template <bool Whole, bool Wide, class ShapeOf, std::size_t N, class Store>
inline const ShapeOf* PlainShape(const char* p, ShapeOf (&shapes)[N], ShapeOf (*make)(uint64_t),
                                 Store& store, std::ptrdiff_t& used) {
  static_assert(N == std::size_t{1} << SHAPE_BITS);
  uint64_t ws, digit, newline;
  Classify<Wide>(p, ws, digit, newline);
  if ((ws & 1) != 0 || newline == 0) [[unlikely]] {
    TerminalData r;
    used = FastRecord<Whole, Wide>(p, r);
    if (used != 0) AddRecord(store, r);
    return nullptr;
  }
  // The line: up to its first line end (modulo 2^64 when that is character 63).
  uint64_t line = (newline & (0 - newline)) * 2 - 1;
  uint64_t key = ws & line;
  ShapeOf& shape = shapes[ShapeHome<Wide>(shapes, key)];
  if (shape.key != key) [[unlikely]] {
    shape = make(key);
  }
  used = 0;
  if (!shape.plain || (~ws & ~digit & DigitPlaces(shape, line)) != 0) return nullptr;
  used = __builtin_ctzll(newline) + 1;
  return &shape;
}

// As FastRecord<false, Wide> into the store, by the line's shape.
template <bool Wide, class Store>
inline std::ptrdiff_t ShapedRecord(const char* p, ShapeTable& table, Store& store) {
  std::ptrdiff_t used;
  const Shape* shape = PlainShape<false, Wide>(p, table.shapes, MakeShape, store, used);
  if (shape == nullptr) return used;
#if SCAN_WIDE
  if constexpr (Wide) {
    if (shape->inRuns) [[likely]] {
      TakeRuns(p, *shape, store);
      return used;
    }
  }
#endif
  TakeRecord<Wide>(p, *shape, store);
  return used;
}

// ------------------------------------------------- lines walked by masks
//
// The counted scan takes the lines of a window a stretch at a time: first the
// white space, the other characters that are not digits, and where the line
// ends are, for the whole stretch, 64 characters a step, each character
// classified once; then line after line, its masks cut from those, its end
// the first line end of its newline mask. A line the masks do not decide as
// ShapedRecord would (one that begins with white space, whose line end is
// not among its first MASKED_BITS characters, of a shape not met yet, or not
// plain) is left to ShapedRecord itself.

// What one unaligned eight-byte load of a mask gives at any character.
constexpr unsigned MASKED_BITS = 57;

// Bits o .. o + 56 of a mask (and perhaps some after), in the low bits.
inline uint64_t MaskAt(const uint64_t* mask, std::size_t o) {
  uint64_t bits;
  std::memcpy(&bits, reinterpret_cast<const char*>(mask) + (o >> 3), sizeof bits);
  return bits >> (o & 7);
}

// The masks of `groups` words of text at p into m,
// classified with AVX-512 when `Widest`, else as Classify<Wide>.
#if SCAN_WIDE
// The masks of the word b, the stretch's g-th, into m.
__attribute__((target("avx512f,avx512bw"))) inline void TakeMasks(__m512i b, std::size_t g,
                                                                  LineMasks& m) {
  // White space as Classify64Wide tells it, 64 characters at once.
  constexpr long long LOW = ' ';
  constexpr long long HIGH =
      '\t' << 8 | '\n' << 16 | '\v' << 24 | int64_t{'\f'} << 32 | int64_t{'\r'} << 40;
  const __m512i spaces = _mm512_set_epi64(HIGH, LOW, HIGH, LOW, HIGH, LOW, HIGH, LOW);
  __mmask64 ws = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(spaces, b), b);
  __mmask64 notDigit =
      _mm512_cmpgt_epu8_mask(_mm512_sub_epi8(b, _mm512_set1_epi8('0')), _mm512_set1_epi8(9));
  // (In mask registers to the stores.)
  m.ws[g] = ws;
  m.odd[g] = _kandn_mask64(ws, notDigit);
  m.newline[g] = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('\n'));
}

// With AVX-512: the words from `skip` on into the digest besides.
__attribute__((target("avx512f,avx512bw,avx512dq,bmi,popcnt"))) inline void MaskStretchWidest(
    const char* p, std::size_t groups, LineMasks& m, Digest* digest, std::size_t skip) {
  std::size_t g = 0;
  for (; g < std::min(skip, groups); ++g) TakeMasks(_mm512_loadu_si512(p + 64 * g), g, m);
  if (g < groups) {
    // The rest into the digest's lanes as they are classified.
    __m512i x = DigestOpen(_mm512_loadu_si512(digest->lanes().data()));
    for (; g < groups; ++g) {
      __m512i b = _mm512_loadu_si512(p + 64 * g);
      TakeMasks(b, g, m);
      x = DigestGroup(x, b);
    }
    _mm512_storeu_si512(digest->lanes().data(), DigestClose(x));
    digest->Took(64 * (groups - skip));
  }
}
#endif

template <bool Wide, bool Widest>
inline void MaskStretch(const char* p, std::size_t groups, LineMasks& m) {
#if SCAN_WIDE
  if constexpr (Widest) {
    MaskStretchWidest(p, groups, m, nullptr, groups);
    return;
  }
#endif
  for (std::size_t g = 0; g < groups; ++g) {
    uint64_t ws, digit, newline;
    Classify<Wide>(p + 64 * g, ws, digit, newline);
    m.ws[g] = ws;
    m.odd[g] = ~ws & ~digit;
    m.newline[g] = newline;
  }
}

#if SCAN_WIDE
// Where a stretch whose masks take the digest's next groups begins: at the
// first of them, or the group before p that holds p; the digest catches up
// with the text before that group first. False when the stretch would hold
// no line: it is made from p, without the digest.
inline bool FuseDigest(const char* p, const char* end, Counting& s, std::size_t most,
                       const char*& base, std::size_t& groups, std::size_t& last) {
  const char* from = s.digested;
  if (s.digested <= p) {
    auto behind = static_cast<std::size_t>(p - s.digested) / 64 * 64;
    s.digest->Add(s.digested, s.digested + behind);
    s.digested += behind;
    from = s.digested;
  } else {
    // (Not before the window: a digest taken up to its group's start at
    // the window's start leaves its first group to begin inside it.)
    auto back = 64 * ((static_cast<std::size_t>(s.digested - p) + 63) / 64);
    if (back > static_cast<std::size_t>(s.digested - s.windowStart)) return false;
    from = s.digested - back;
  }
  std::size_t words = std::min(most, static_cast<std::size_t>(end - from) / 64);
  auto lines = std::min(64 * (words - 1), static_cast<std::size_t>(end - FAST_WINDOW - from));
  if (static_cast<std::size_t>(p - from) > lines) return false;
  base = from;
  groups = words;
  last = lines;
  return true;
}
#endif

#if SCAN_WIDE
// The lines of a stretch from `from` (at most `last`) of known shapes whose
// runs tell their forms, counted by them; returns where it stopped, at the
// first other line or past `last`. Its own function, so that the few values
// the lines need stay in registers.
__attribute__((target("avx2,bmi,bmi2"))) inline std::size_t RunLines(
    const char* base, std::size_t from, std::size_t last, const LineMasks& m,
    const ShapeTable& table, Counting& s) {
  while (from <= last) {
    // Up to its line end; past MASKED_BITS when none is among them.
    auto length = static_cast<std::size_t>(_tzcnt_u64(MaskAt(m.newline, from)));
    if (length >= MASKED_BITS) break;
    uint64_t key = _bzhi_u64(MaskAt(m.ws, from), static_cast<unsigned>(length + 1));
    const Shape& shape = table.shapes[ProductHome(key)];
    // (inRuns: a plain shape's.)
    if (shape.key != key || !shape.inRuns || (MaskAt(m.odd, from) & shape.digits) != 0)
        [[unlikely]] {
      break;
    }
    TakeRuns(base + from, shape, s);
    from += length + 1;
  }
  return from;
}

// (gcc would otherwise clone them for the thread's own shape table, and
// fetch its place again in every line.)
#if defined(__clang__)
#define SCAN_OWN_FUNCTION noinline
#else
#define SCAN_OWN_FUNCTION noipa
#endif

__attribute__((target("avx2,bmi,bmi2"), flatten, SCAN_OWN_FUNCTION)) std::size_t RunLinesWide(
    const char* base, std::size_t from, std::size_t last, const LineMasks& m,
    const ShapeTable& table, Counting& s) {
  return RunLines(base, from, last, m, table, s);
}

__attribute__((target("avx2,bmi,bmi2,avx512f,avx512bw,avx512vl"), flatten, SCAN_OWN_FUNCTION))
std::size_t
RunLinesWidest(const char* base, std::size_t from, std::size_t last, const LineMasks& m,
               const ShapeTable& table, Counting& s) {
  return RunLines(base, from, last, m, table, s);
}
#endif

// The lines from p counted as ShapedRecord counts them, while FAST_WINDOW
// characters remain; returns where it stopped: at the line ShapedRecord
// leaves to the full scan, or near the window's end.
template <bool Wide, bool Widest>
inline const char* CountLines(const char* p, const char* end, ShapeTable& table, Counting& s) {
  LineMasks& m = s.masks;
  while (end - p >= FAST_WINDOW) {
    const char* base = p;
    std::size_t groups = std::min(m.groups, static_cast<std::size_t>(end - p) / 64);  // 1 at least
    // Lines whose masks the stretch's words hold, with FAST_WINDOW characters.
    auto last = std::min(64 * (groups - 1), static_cast<std::size_t>(end - FAST_WINDOW - base));
#if SCAN_WIDE
    if constexpr (Widest) {
      if (s.fused && s.digest->Aligned() && FuseDigest(p, end, s, m.groups, base, groups, last)) {
        MaskStretchWidest(base, groups, m, s.digest,
                          static_cast<std::size_t>(s.digested - base) / 64);
        s.digested = std::max(s.digested, base + 64 * groups);
      } else {
        MaskStretch<Wide, Widest>(p, groups, m);
      }
    } else
#endif
    {
      MaskStretch<Wide, Widest>(p, groups, m);
    }
    std::size_t from = static_cast<std::size_t>(p - base);  // the line's start, from base
    for (;;) {
#if SCAN_WIDE
      if constexpr (Widest) {
        from = RunLinesWidest(base, from, last, m, table, s);
      } else if constexpr (Wide) {
        from = RunLinesWide(base, from, last, m, table, s);
      }
#endif
      if (from > last) break;
      // Up to its line end; past MASKED_BITS when none is among them.
      auto length = static_cast<std::size_t>(std::countr_zero(MaskAt(m.newline, from)));
      if (length < MASKED_BITS) {
        uint64_t line = (uint64_t{2} << length) - 1;
        uint64_t key = MaskAt(m.ws, from) & line;
        const Shape& shape = table.shapes[ProductHome(key)];
        bool plain = (shape.key == key) & shape.plain & ((MaskAt(m.odd, from) & shape.digits) == 0);
        if (plain) [[likely]] {
#if SCAN_WIDE
          if constexpr (Wide) {
            if (shape.inRuns) [[likely]] {
              TakeRuns(base + from, shape, s);
            } else {
              TakeRecord<Wide>(base + from, shape, s);
            }
          } else
#endif
          {
            TakeRecord<Wide>(base + from, shape, s);
          }
          from += length + 1;
          continue;
        }
      }
      std::ptrdiff_t used = ShapedRecord<Wide>(base + from, table, s);
      if (used == 0) {
        m.groups = MASK_GROUPS_FIRST;
        return base + from;
      }
      from += static_cast<std::size_t>(used);
    }
    p = base + from;
    m.groups = std::min(m.groups * 2, MASK_GROUPS_MOST);
  }
  return p;
}

// ------------------------------------------------- the report's reading
//
// The report reads the rules' fields and basicFee of a record, which come in
// few forms, and its rider and time, which do not. So a line of a known
// plain shape is told by the characters of its form's five numbers and two
// flags, as the counted forms are, and only its rider and time (of up to 16
// digits) are converted.
//
// Most lines go through ReportLines: a loop that calls nothing, so that its
// constants stay in registers, and writes each record into room made for
// many. A line it cannot take (a shape or form not met yet, a line of
// another shape, the room full) ends the loop, and ReportRecordAt takes it,
// making what it lacked.

// In 128 bytes, so that a shape's place in its table is a shift.
struct alignas(128) ReportShape {
  uint64_t key = 0;       // the line's white space, as Shape's
  uint64_t flagBits = 0;  // where its three flags are
  uint8_t at[5] = {};     // where fields 0, 1, 2, 3 and 6 start
  uint8_t n[5] = {};      // and their lengths, 1 to 8
  uint8_t shift[5] = {};  // 8 * (8 - n)
  uint8_t user = 0;       // field 4, first and last digit
  uint8_t userLast = 0;
  uint8_t time = 0;  // field 9, first and last digit
  uint8_t timeLast = 0;
  uint8_t transfer = 0;  // fields 5 and 8
  uint8_t inOut = 0;
  bool plain = false;
  // On the wide path: the two runs of fields 0 to 3 and 5 to 8 tell the
  // form, as Shape's do (fields 1 and 7 with them), and `digitPick` moves
  // the digits of fields 4 and 9, 16 characters from where each starts, to
  // the end of 16 bytes each, zeros before them. Only plain shapes have it.
  bool inRuns = false;
  uint8_t runMask[32] = {};
  uint8_t digitPick[32] = {};
  uint64_t runsKey = 0;  // key where inRuns, else 0 (no line's)
};

inline uint64_t DigitPlaces(const ReportShape& shape, uint64_t line) {
  return ~shape.flagBits & line;
}

struct ReportShapeTable {
  ReportShape shapes[std::size_t{1} << SHAPE_BITS];
};
static_assert(std::is_trivially_destructible_v<ReportShapeTable>);

#if SCAN_WIDE
// On the wide path by a CRC: fewer steps to wait for than a product's, and
// its bits from the seventh on are a 128-byte shape's place less its low bits.
__attribute__((target("sse4.2"))) inline std::size_t ReportShapeHomeWide(uint64_t key) {
  return _mm_crc32_u64(0, key) >> 7 & ((std::size_t{1} << SHAPE_BITS) - 1);
}
#endif

template <bool Wide>
inline std::size_t ShapeHome(const ReportShape*, uint64_t key) {
#if SCAN_WIDE
  if constexpr (Wide) return ReportShapeHomeWide(key);
#endif
  return ProductHome(key);
}

template <bool Wide>
inline const ReportShape& ReportShapeOf(const ReportShapeTable& table, uint64_t key) {
  return table.shapes[ShapeHome<Wide>(table.shapes, key)];
}

// Of 16 bytes, the last n (1 to 16) from the first n of `from`, zeros
// before them: the byte shuffle's picks.
inline void PickToEnd(unsigned n, uint8_t* pick) {
  for (unsigned i = 0; i < 16; ++i) pick[i] = i + n < 16 ? 0x80 : static_cast<uint8_t>(i + n - 16);
}

__attribute__((noinline)) ReportShape MakeReportShape(uint64_t key) {
  ReportShape shape;
  shape.key = key;
  LineFields fields;
  // A line that begins with white space is left to the full scan: ReportLines
  // does not test for it, its shape is not plain.
  if ((key & 1) != 0 || !PlainFields(key, fields)) return shape;
  const unsigned(&from)[10] = fields.from;
  auto length = [&](int i) { return fields.length(i); };
  shape.flagBits = fields.flagBits;
  if (!NumberPlaces(fields, {0, 1, 2, 3, 6}, shape)) return shape;
  if (length(4) > 16 || length(9) > 16) return shape;
  shape.user = static_cast<uint8_t>(from[4]);
  shape.userLast = static_cast<uint8_t>(from[4] + length(4) - 1);
  shape.time = static_cast<uint8_t>(from[9]);
  shape.timeLast = static_cast<uint8_t>(from[9] + length(9) - 1);
  shape.transfer = static_cast<uint8_t>(from[5]);
  shape.inOut = static_cast<uint8_t>(from[8]);
  shape.plain = true;
  shape.inRuns = FormRuns(fields, shape.runMask);
  shape.runsKey = shape.inRuns ? key : 0;
  PickToEnd(length(4), shape.digitPick);
  PickToEnd(length(9), shape.digitPick + 16);
  return shape;
}

// A form met in this scan, told by its characters as FormKey's with
// basicFee's, with the records of it counted in this scan (added to its
// form's when the scan ends or another form takes the slot).
struct ReportSlot {
  uint64_t word[6] = {};  // the five numbers, then the two flags; word[0] 0: none
  uint64_t count = 0;
  uint32_t form = 0;
};

// The same, told by its two runs on the wide path.
struct alignas(64) ReportRunSlot {
  uint8_t key[32] = {};  // all 0: none (the first run starts with a digit)
  uint64_t count = 0;
  uint32_t form = 0;
};

constexpr unsigned REPORT_FORM_BITS = 9;
constexpr std::size_t REPORT_FORMS = std::size_t{1} << REPORT_FORM_BITS;
constexpr std::size_t REPORT_FORM_MASK = REPORT_FORMS - 1;
// The slots, kept from scan to scan with none taken: those a scan took are
// listed, handed on and emptied when it ends.
struct ReportSlots {
  ReportSlot slots[REPORT_FORMS];
  ReportRunSlot runSlots[REPORT_FORMS];
  uint16_t taken[REPORT_FORMS];  // of slots
  uint16_t runsTaken[REPORT_FORMS];
  std::size_t takenCount = 0;
  std::size_t runsTakenCount = 0;
};
static_assert(std::is_trivially_destructible_v<ReportSlots>);

// Records ReportLines writes at a time, at the most: few, so that the room
// beyond a chunk's last record stays small.
constexpr std::size_t REPORT_ROOM = 256;
// The shortest line of the plain shape: ten fields of one character, the
// white space after each.
constexpr std::ptrdiff_t PLAIN_LINE_LEAST = 20;

struct Reporting {
  ReportScan& into;
  ReportSlots& slots;
  ReportShapeTable& shapes;
  // The TagTime of the latest record, and whether one went back from the
  // one before it.
  int64_t lastTime;
  bool back = false;
};

inline void NoteTime(Reporting& s, int64_t time) {
  s.back |= time < s.lastTime;
  s.lastTime = time;
}

inline bool Empty(const ReportSlot& slot) {
  return slot.word[0] == 0;
}
inline bool Empty(const ReportRunSlot& slot) {
  return std::all_of(std::begin(slot.key), std::end(slot.key), [](uint8_t b) { return b == 0; });
}

// Hands on the count of a slot to its form and empties it.
template <class Slot>
void HandOnCount(Reporting& s, Slot& slot) {
  s.into.forms[slot.form].count += slot.count;
  slot = Slot{};
}

// Every slot the scan took handed on, and empty for the next.
void HandOnCounts(Reporting& s) {
  ReportSlots& t = s.slots;
  for (std::size_t i = 0; i < t.takenCount; ++i) HandOnCount(s, t.slots[t.taken[i]]);
  for (std::size_t i = 0; i < t.runsTakenCount; ++i) HandOnCount(s, t.runSlots[t.runsTaken[i]]);
  t.takenCount = t.runsTakenCount = 0;
}

// A slot about to hold a new form (made first, so that a listed slot always
// holds one): its last one handed on, or listed as taken.
template <class Slot>
void Take(Reporting& s, Slot* slots, std::size_t i, uint16_t* taken, std::size_t& takenCount) {
  if (Empty(slots[i])) {
    taken[takenCount++] = static_cast<uint16_t>(i);
  } else {
    HandOnCount(s, slots[i]);
  }
}

// Records read some other way: a form of their own.
inline void AddRecord(Reporting& s, const TerminalData& r) {
  auto form = static_cast<uint32_t>(s.into.forms.size());
  s.into.forms.push_back(ReportForm{RuleFieldsOf(r), r.basicFee, 1});
  s.into.records.push_back(ReportRecord{r.TagTime, r.userID, form});
  NoteTime(s, r.TagTime);
}

// The form of the line at p of a plain shape, new in this scan, none counted.
uint32_t AddReportForm(Reporting& s, const char* p, const ReportShape& shape) {
  auto number = [&](int k) {
    return static_cast<int32_t>(Digits(Load8(p + shape.at[k]), shape.n[k]));
  };
  RuleFields fields{number(0), number(2), number(3), number(4), p[shape.transfer], p[shape.inOut]};
  auto form = static_cast<uint32_t>(s.into.forms.size());
  s.into.forms.push_back(ReportForm{fields, number(1), 0});
  return form;
}

// The characters that tell the form of the line at p, and their slot.
inline std::size_t ReportWords(const char* p, const ReportShape& shape, uint64_t (&word)[6]) {
  for (int k = 0; k < 5; ++k) word[k] = Load8(p + shape.at[k]) << shape.shift[k];
  word[5] = uint64_t{static_cast<uint8_t>(p[shape.transfer])} |
            uint64_t{static_cast<uint8_t>(p[shape.inOut])} << 8;
  auto rotate = [](uint64_t x, int by) { return (x << by) | (x >> (64 - by)); };
  uint64_t h = word[0] ^ rotate(word[1], 8) ^ rotate(word[2], 20) ^ rotate(word[3], 32) ^
               rotate(word[4], 44) ^ word[5];
  return (h * 0x9E3779B97F4A7C15u) >> (64 - REPORT_FORM_BITS);
}

inline bool SameWords(const ReportSlot& slot, const uint64_t (&word)[6]) {
  uint64_t differ = 0;
  for (int k = 0; k < 6; ++k) differ |= slot.word[k] ^ word[k];
  return differ == 0;
}

// The time and rider of the line at p, by FastDigits.
inline ReportRecord PlainRecord(const char* p, const ReportShape& shape, uint32_t form) {
  return ReportRecord{static_cast<std::time_t>(FastDigits(p, shape.time, shape.timeLast)),
                      static_cast<int32_t>(FastDigits(p, shape.user, shape.userLast)), form};
}

__attribute__((noinline)) uint32_t NewReportForm(Reporting& s, std::size_t i,
                                                 const uint64_t (&word)[6], const char* p,
                                                 const ReportShape& shape) {
  ReportSlots& t = s.slots;
  uint32_t form = AddReportForm(s, p, shape);
  Take(s, t.slots, i, t.taken, t.takenCount);
  ReportSlot& slot = t.slots[i];
  for (int k = 0; k < 6; ++k) slot.word[k] = word[k];
  slot.form = form;
  return form;
}

inline void TakeReport(const char* p, const ReportShape& shape, Reporting& s) {
  uint64_t word[6];
  std::size_t i = ReportWords(p, shape, word);
  ReportSlot& slot = s.slots.slots[i];
  uint32_t form = SameWords(slot, word) ? slot.form : NewReportForm(s, i, word, p, shape);
  ++s.slots.slots[i].count;
  s.into.records.push_back(PlainRecord(p, shape, form));
  NoteTime(s, s.into.records.back().TagTime);
}

#if SCAN_WIDE
// Of the slots a form's runs may be in, from `home` on, the one that holds
// `key`, or null.
__attribute__((target("avx2"))) inline ReportRunSlot* FindRuns(ReportRunSlot* slots,
                                                                std::size_t home, __m256i key) {
  for (std::size_t i = 0; i < RUN_FORM_PROBES; ++i) {
    ReportRunSlot* slot = &slots[(home + i) & REPORT_FORM_MASK];
    __m256i held = _mm256_load_si256(reinterpret_cast<const __m256i*>(slot->key));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(key, held)) == -1) [[likely]] return slot;
  }
  return nullptr;
}

// A form first met, by its runs: in a slot of those it may be in that is
// empty, or else in its own.
__attribute__((noinline)) ReportRunSlot& NewReportRuns(Reporting& s, std::size_t home,
                                                       const uint8_t (&key)[32], const char* p,
                                                       const ReportShape& shape) {
  ReportSlots& t = s.slots;
  std::size_t at = home;
  for (std::size_t i = 0; i < RUN_FORM_PROBES; ++i) {
    if (Empty(t.runSlots[(home + i) & REPORT_FORM_MASK])) {
      at = (home + i) & REPORT_FORM_MASK;
      break;
    }
  }
  uint32_t form = AddReportForm(s, p, shape);
  Take(s, t.runSlots, at, t.runsTaken, t.runsTakenCount);
  ReportRunSlot& slot = t.runSlots[at];
  std::memcpy(slot.key, key, sizeof key);
  slot.form = form;
  return slot;
}

// The characters of the rider and the time of the line at p, each at the
// end of 16 bytes less '0', zeros before them: digits if each is 0 to 9.
__attribute__((target("avx2"))) inline __m256i PickDigits(const char* p,
                                                          const ReportShape& shape) {
  __m256i x = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + shape.time)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + shape.user)));
  x = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
  return _mm256_shuffle_epi8(x,
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shape.digitPick)));
}

__attribute__((target("avx2"))) inline bool AllDigits(__m256i picked) {
  __m256i over = _mm256_subs_epu8(picked, _mm256_set1_epi8(9));
  return _mm256_testz_si256(over, over) != 0;
}

// The rider and time converted side by side from their picked digits: pairs,
// fours and eights of them, and the two eights of each; with the form, the
// record as one 16-byte value.
__attribute__((target("avx2"))) inline __m128i WideRecord(__m256i x, uint32_t form) {
  static_assert(sizeof(ReportRecord) == 16 && offsetof(ReportRecord, userID) == 8 &&
                offsetof(ReportRecord, form) == 12);
  x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x010A));
  x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00010064));
  x = _mm256_packus_epi32(x, x);
  x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00012710));
  x = _mm256_add_epi64(_mm256_mul_epu32(x, _mm256_set1_epi64x(100000000)),
                       _mm256_srli_epi64(x, 32));
  // The time, then the rider's low 32 bits and the form.
  __m128i record = _mm256_castsi256_si128(_mm256_permute4x64_epi64(x, 0b0010));
  return _mm_insert_epi32(record, static_cast<int>(form), 3);
}

// By the runs of the line's shape, the aside slots and a new form made here.
__attribute__((target("avx2"))) inline void TakeReportRuns(const char* p, const ReportShape& shape,
                                                           Reporting& s) {
  std::size_t home;
  __m256i key = RunsKey(p, shape.transfer, shape.runMask, REPORT_FORM_BITS, home);
  ReportRunSlot* slot = FindRuns(s.slots.runSlots, home, key);
  if (slot == nullptr) {
    alignas(32) uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), key);
    slot = &NewReportRuns(s, home, bytes, p, shape);
  }
  ++slot->count;
  alignas(16) ReportRecord record;
  _mm_store_si128(reinterpret_cast<__m128i*>(&record),
                  WideRecord(PickDigits(p, shape), slot->form));
  s.into.records.push_back(record);
  NoteTime(s, record.TagTime);
}

// The record of a line at p of a plain shape with its runs (its white space
// that shape's) into `out`, if its form is in one of its slots and its rider
// and time are digits: false if not. A form gets a slot only from a line
// found plain, so its runs are of digits, white space and flags as they
// must be: the other characters the line holds are the rider's and time's.
// `last` holds the record before in its low 64 bits, the time; `back` gets
// all ones there when the time goes back.
__attribute__((target("avx2"))) inline bool TakeMetRuns(const char* p, const ReportShape& shape,
                                                        ReportRunSlot* slots, ReportRecord* out,
                                                        __m128i& last, __m128i& back) {
  std::size_t home;
  __m256i key = RunsKey(p, shape.transfer, shape.runMask, REPORT_FORM_BITS, home);
  ReportRunSlot* slot = FindRuns(slots, home, key);
  if (slot == nullptr) return false;
  __m256i digits = PickDigits(p, shape);
  if (!AllDigits(digits)) return false;
  ++slot->count;
  __m128i record = WideRecord(digits, slot->form);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), record);
  back = _mm_or_si128(back, _mm_cmpgt_epi64(last, record));
  last = record;
  return true;
}

// Of the 64 characters at p, the blanks (' ' alone) and the line ends: a
// line of a shape met has its white space where the shape has, if it is
// blanks there (other white space is found where a line's form or its
// digits are compared, and the line left to ReportRecordAt).
__attribute__((target("avx2"))) inline void BlanksWide(const char* p, uint64_t& blanks,
                                                       uint64_t& newline) {
  const __m256i blank = _mm256_set1_epi8(' ');
  const __m256i end = _mm256_set1_epi8('\n');
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  auto blanksLow = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, blank)));
  auto blanksHigh = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, blank)));
  auto endsLow = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, end)));
  auto endsHigh = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, end)));
  blanks = uint64_t{blanksHigh} << 32 | blanksLow;
  newline = uint64_t{endsHigh} << 32 | endsLow;
}

// The low n bits of x (n from 0 to 64).
__attribute__((target("bmi2"))) inline uint64_t LowBits(uint64_t x, unsigned n) {
  return _bzhi_u64(x, n);
}

// The same, of one kind.
__attribute__((target("avx2"))) inline uint64_t BytesWide(const char* p, char c) {
  const __m256i byte = _mm256_set1_epi8(c);
  __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  auto bitsLow = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, byte)));
  auto bitsHigh = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, byte)));
  return uint64_t{bitsHigh} << 32 | bitsLow;
}
#endif

// The lines from p of shapes and forms met, while FAST_WINDOW characters
// remain and for REPORT_ROOM records at the most; returns where it stopped.
template <bool Wide>
inline const char* ReportLines(const char* p, const char* end, Reporting& s) {
  if (end - p < FAST_WINDOW) return p;
  const char* last = end - FAST_WINDOW;
  // Room for as many lines as can start before `last`, up to REPORT_ROOM.
  auto room = std::min(REPORT_ROOM, static_cast<std::size_t>((last - p) / PLAIN_LINE_LEAST + 1));
  auto& records = s.into.records;
  std::size_t had = records.size();
  records.resize(had + room);  // the records left unset
  ReportRecord* out = records.data() + had;
  ReportRecord* full = out + room;
  // (Locals: the records written could otherwise be taken to change them.)
  const ReportShapeTable& shapes = s.shapes;
  [[maybe_unused]] ReportRunSlot* runSlots = s.slots.runSlots;
  ReportSlot* slots = s.slots.slots;
  // The order of the times kept in registers: in the low 64 bits of
  // lastWide and backWide where the records are made wide.
  int64_t lastTime = s.lastTime;
  bool back = false;
#if SCAN_WIDE
  [[maybe_unused]] __m128i lastWide = _mm_cvtsi64_si128(lastTime);
  [[maybe_unused]] __m128i backWide = _mm_setzero_si128();
  if constexpr (Wide) {
    // Two lines a step while 64 more characters remain: where both end is
    // found from the characters at p, so that where the next two begin
    // waits on one classifying, not two in a row.
    if (last - p >= 64) {
      const char* pairsTo = last - 64;
      while (p <= pairsTo && full - out >= 2) {
        uint64_t blanks, newline;
        BlanksWide(p, blanks, newline);
        if (newline == 0) break;
        auto firstEnd = static_cast<unsigned>(std::countr_zero(newline));
        uint64_t rest = newline & (newline - 1);
        unsigned secondEnd =
            rest != 0 ? static_cast<unsigned>(std::countr_zero(rest))
                      : 64 + static_cast<unsigned>(std::countr_zero(BytesWide(p + 64, '\n')));
        uint64_t key = (blanks | newline) & (newline ^ (newline - 1));
        const ReportShape& shape = ReportShapeOf<Wide>(shapes, key);
        if (shape.runsKey != key || !TakeMetRuns(p, shape, runSlots, out, lastWide, backWide)) {
          break;
        }
        ++out;
        const char* second = p + firstEnd + 1;
        unsigned length = secondEnd - firstEnd;  // with its line end
        if (length > 64) {
          p = second;
          break;
        }
        uint64_t key2 = LowBits(BytesWide(second, ' ') | uint64_t{1} << (length - 1), length);
        const ReportShape& shape2 = ReportShapeOf<Wide>(shapes, key2);
        if (shape2.runsKey != key2 ||
            !TakeMetRuns(second, shape2, runSlots, out, lastWide, backWide)) {
          p = second;
          break;
        }
        ++out;
        p += secondEnd + 1;
      }
    }
  }
#endif
  while (p <= last && out != full) {
    uint64_t ws, newline;
#if SCAN_WIDE
    if constexpr (Wide) {
      BlanksWide(p, ws, newline);
      if (newline == 0) break;
      uint64_t key = (ws | newline) & (newline ^ (newline - 1));  // up to its first line end
      const ReportShape& shape = ReportShapeOf<Wide>(shapes, key);
      if (shape.runsKey != key || !TakeMetRuns(p, shape, runSlots, out, lastWide, backWide)) {
        break;
      }
    } else
#endif
    {
      uint64_t digit;
      Classify<Wide>(p, ws, digit, newline);
      if (newline == 0) break;
      uint64_t line = newline ^ (newline - 1);
      uint64_t key = ws & line;
      const ReportShape& shape = ReportShapeOf<Wide>(shapes, key);
      if (shape.key != key || !shape.plain || (~ws & ~digit & ~shape.flagBits & line) != 0) break;
      uint64_t word[6];
      ReportSlot& slot = slots[ReportWords(p, shape, word)];
      if (!SameWords(slot, word)) break;
      ++slot.count;
      *out = PlainRecord(p, shape, slot.form);
      back |= out->TagTime < lastTime;
      lastTime = out->TagTime;
    }
    ++out;
    p += std::countr_zero(newline) + 1;
  }
#if SCAN_WIDE
  if constexpr (Wide) {
    lastTime = _mm_cvtsi128_si64(lastWide);
    back = _mm_cvtsi128_si64(backWide) != 0;
  }
#endif
  s.lastTime = lastTime;
  s.back |= back;
  records.resize(static_cast<std::size_t>(out - records.data()));
  return p;
}

// As FastRecord<true, Wide> into the report's reading, by the line's shape.
template <bool Wide>
inline std::ptrdiff_t ReportRecordAt(const char* p, Reporting& s) {
  std::ptrdiff_t used;
  const ReportShape* shape = PlainShape<true, Wide>(p, s.shapes.shapes, MakeReportShape, s, used);
  if (shape == nullptr) return used;
#if SCAN_WIDE
  if constexpr (Wide) {
    if (shape->inRuns) [[likely]] {
      TakeReportRuns(p, *shape, s);
      return used;
    }
  }
#endif
  TakeReport(p, *shape, s);
  return used;
}

// A shape depends on its white space alone, so each thread keeps what it
// learnt from scan to scan (zero, an empty table, needs no setting up); one
// table for every build of the counted scan, as each makes the same shapes:
// every thread started has its own storage cleared before it runs.
thread_local ShapeTable countedShapes;

// Whether a store keeps every field or only the rules' ones.
template <class Store>
constexpr bool KEEPS_WHOLE = std::is_same_v<Store, std::vector<TerminalData>>;

// The scan, into whole records or counted by form.
template <class Store, bool Wide, bool Widest = false>
ScanOutcome ScanWith(ScanInput& in, Store& store) {
  Cursor c{in.next, in.end, in};
  ScanOutcome result{ScanEnd::EndOfText, false};
  bool cut = false;  // the text ended with the last record
  ShapeTable& shapes = countedShapes;
  for (;;) {
    if (c.end - c.p >= FAST_WINDOW) {
      std::ptrdiff_t used;
      if constexpr (KEEPS_WHOLE<Store>) {
        TerminalData r;
        used = FastRecord<true, Wide>(c.p, r);
        if (used != 0) AddRecord(store, r);
      } else if constexpr (std::is_same_v<Store, Reporting>) {
        c.p = ReportLines<Wide>(c.p, c.end, store);
        used = c.end - c.p >= FAST_WINDOW ? ReportRecordAt<Wide>(c.p, store) : 0;
      } else {
        // Up to a line for the full scan, or the window's last characters.
        c.p = CountLines<Wide, Widest>(c.p, c.end, shapes, store);
        used = 0;
      }
      if (used != 0) {
        c.p += used;
        continue;
      }
    }
    int64_t first;
    Field f = Number(c, first);
    if (f != Field::Read) {
      result = {f == Field::End ? ScanEnd::EndOfText : ScanEnd::NotANumber, cut};
      break;
    }
    TerminalData r{};
    r.TerminalID = static_cast<int32_t>(first);
    cut = Rest(c, r);
    AddRecord(store, r);
  }
  in.next = c.p;
  in.end = c.end;
  return result;
}

bool wideAllowed = true;
bool widestAllowed = true;

#if SCAN_WIDE
// The same scan built for AVX2, BMI and BMI2, every step inlined into it.
template <class Store>
__attribute__((target("avx2,bmi,bmi2"), flatten)) ScanOutcome ScanWide(ScanInput& in,
                                                                       Store& store) {
  return ScanWith<Store, true>(in, store);
}

// And the counted scan's masks made with AVX-512 besides.
__attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512dq"), flatten)) ScanOutcome
ScanWidest(ScanInput& in, Counting& store) {
  return ScanWith<Counting, true, true>(in, store);
}
#endif

template <class Store>
ScanOutcome Scan(ScanInput& in, Store& store) {
#if SCAN_WIDE
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2");
  if constexpr (std::is_same_v<Store, Counting>) {
    static const bool widest =
        wide && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("popcnt");
    if (widest && wideAllowed && widestAllowed) return ScanWidest(in, store);
  }
  if (wide && wideAllowed) return ScanWide(in, store);
#endif
  return ScanWith<Store, false>(in, store);
}

}  // namespace

void AllowWideScan(bool allowed) {
  wideAllowed = allowed;
}

void AllowWidestScan(bool allowed) {
  widestAllowed = allowed;
}

ScanOutcome ScanRecords(ScanInput& in, std::vector<TerminalData>& records) {
  return Scan(in, records);
}

namespace {

// The report scan's tables: the shapes met, kept from scan to scan, and the
// slots of the forms, empty between scans (even one a failure to allocate
// cut short). Some 200 KiB, so not in every thread's own storage, which is
// cleared for each thread any program starts, the settlement's too: a
// thread that scans takes a set at its first scan and hands it on as it
// ends, for the threads after it (what they hold stays true for any).
struct ReportTables {
  ReportSlots slots;
  ReportShapeTable shapes;
};

class ReportTablesPool {
 public:
  std::unique_ptr<ReportTables> Get() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<ReportTables> tables = std::move(free_.back());
        free_.pop_back();
        return tables;
      }
    }
    return std::make_unique<ReportTables>();
  }
  void Put(std::unique_ptr<ReportTables> tables) {
    std::lock_guard lock(mutex_);
    try {
      free_.push_back(std::move(tables));
    } catch (const std::bad_alloc&) {
      // freed instead
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ReportTables>> free_;
};

// Kept to the process's end, as threads end until then.
ReportTablesPool& ReportTablesKept() {
  static ReportTablesPool& pool = *new ReportTablesPool;
  return pool;
}

ReportTables& ThisThreadsReportTables() {
  struct Held {
    std::unique_ptr<ReportTables> tables;
    ~Held() {
      if (tables != nullptr) ReportTablesKept().Put(std::move(tables));
    }
  };
  static thread_local Held held;
  if (held.tables == nullptr) held.tables = ReportTablesKept().Get();
  return *held.tables;
}

}  // namespace

ScanOutcome ScanReport(ScanInput& in, ReportScan& into) {
  ReportTables& tables = ThisThreadsReportTables();
  into.inOrder = false;  // until the scan ends
  Reporting s{into, tables.slots, tables.shapes,
              into.records.empty() ? std::numeric_limits<int64_t>::min() : into.records.back().TagTime};
  struct HandOn {
    Reporting& s;
    ~HandOn() { HandOnCounts(s); }
  } handOn{s};
  ScanOutcome outcome = Scan(in, s);
  into.inOrder = !s.back;
  return outcome;
}

namespace {

void HandOnForms(Counting& s) {
  for (Form& form : s.forms) HandOnForm(s, form);
  for (RunForm& form : s.runForms) HandOnForm(s, form);
}

// The digest taken up to its next group's start, so that the masks of the
// window may take its groups: a window that began inside a group (every
// chunk's after its first block) would otherwise be digested apart from them.
// The lines before that start are masked without the digest (the group
// before it lies partly before the window), in a stretch kept short.
void AlignDigest(Counting& s, const char* end) {
  if (!s.fused || s.digest->Aligned()) return;
  auto rest = static_cast<std::size_t>(end - s.digested);
  std::size_t upTo = Digest::GROUP_BYTES - s.digest->pendingBytes();
  const char* to = s.digested + std::min(rest, upTo);
  s.digest->Add(s.digested, to);
  s.digested = to;
  s.masks.groups = MASK_GROUPS_FIRST;
}

// The rest of the window into the digest, and the next window.
bool DigestingRefill(ScanInput& in) {
  Counting& s = *static_cast<Counting*>(in.source);
  s.digest->Add(s.digested, in.end);
  ScanInput& outer = *s.outer;
  outer.next = in.next;
  outer.end = in.end;
  bool more = outer.refill != nullptr && outer.refill(outer);
  in.next = outer.next;
  in.end = outer.end;
  s.windowStart = s.digested = more ? in.next : in.end;
  s.windowDigest = *s.digest;
  AlignDigest(s, in.end);
  return more;
}

}  // namespace

ScanOutcome CountForms(ScanInput& in, std::vector<CountedForm>& forms) {
  auto s = std::make_unique<Counting>(forms);
  ScanOutcome outcome = Scan(in, *s);
  HandOnForms(*s);
  return outcome;
}

ScanOutcome CountForms(ScanInput& in, std::vector<CountedForm>& forms, Digest& digest) {
  auto s = std::make_unique<Counting>(forms);
  s->digest = &digest;
  s->fused = DigestsWide();
  s->outer = &in;
  s->windowStart = s->digested = in.next;
  s->windowDigest = digest;
  AlignDigest(*s, in.end);
  ScanInput text{in.next, in.end, DigestingRefill, s.get()};
  ScanOutcome outcome = Scan(text, *s);
  if (text.next < s->digested) {
    // Stopped before what the masks took: the window again, to the stop.
    digest = s->windowDigest;
    digest.Add(s->windowStart, text.next);
  } else {
    digest.Add(s->digested, text.next);
  }
  in.next = text.next;
  in.end = text.end;
  HandOnForms(*s);
  return outcome;
}

}  // namespace reader
