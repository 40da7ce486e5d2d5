// The digest of what a run read, and the lines of the run log.
#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

// x86-64 processors with AVX-512 take a group's eight lanes in one register:
// built beside the plain loop and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define DIGEST_WIDE 1
#include <immintrin.h>
#else
#define DIGEST_WIDE 0
#endif

#include "settlement/AdjustmentHDR.h"

namespace settlement {

namespace {

static_assert(std::endian::native == std::endian::little, "words are read little-endian");

constexpr uint64_t MIX_FACTOR = 0xff51afd7ed558ccdu;

constexpr uint64_t Mix(uint64_t x) {
  x *= MIX_FACTOR;
  return x ^ (x >> 32);
}

uint64_t Word(const char* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

constexpr std::size_t DIGEST_DIGITS = 16;
using Lanes = std::array<uint64_t, 8>;

// `groups` groups of eight words at `at` into the lanes, each word w taking
// its lane from h to Mix(h ^ w); the lanes kept in registers throughout.
void PlainGroups(Lanes& lanes, const char* at, std::size_t groups) {
  Lanes l = lanes;
  for (; groups != 0; --groups, at += sizeof l) {
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = Mix(l[i] ^ Word(at + 8 * i));
  }
  lanes = l;
}

#if DIGEST_WIDE
__attribute__((target("avx512f,avx512dq"))) void WideGroups(Lanes& lanes, const char* at,
                                                            std::size_t groups) {
  __m512i l = _mm512_loadu_si512(lanes.data());
  const __m512i factor = _mm512_set1_epi64(static_cast<long long>(MIX_FACTOR));
  for (; groups != 0; --groups, at += sizeof lanes) {
    l = _mm512_mullo_epi64(_mm512_xor_si512(l, _mm512_loadu_si512(at)), factor);
    // (The unmasked shift makes gcc 12 warn of an unset value.)
    l = _mm512_xor_si512(l, _mm512_maskz_srli_epi64(0xFF, l, 32));
  }
  _mm512_storeu_si512(lanes.data(), l);
}
#endif

bool wideAllowed = true;

void Groups(Lanes& lanes, const char* at, std::size_t groups) {
#if DIGEST_WIDE
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  if (wide && wideAllowed) return WideGroups(lanes, at, groups);
#endif
  PlainGroups(lanes, at, groups);
}

bool TakeNumber(std::string_view& rest, uint64_t& value, int base = 10) {
  auto [next, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
  if (ec != std::errc{} || next == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(next - rest.data()));
  return true;
}

bool TakeText(std::string_view& rest, std::string_view text) {
  if (!rest.starts_with(text)) return false;
  rest.remove_prefix(text.size());
  return true;
}

}  // namespace

Digest::Digest() {
  for (std::size_t i = 0; i < LANES; ++i) lanes_[i] = 0x9E3779B97F4A7C15u * (i + 1);
}

void Digest::Add(const char* from, const char* to) {
  size_ += static_cast<uint64_t>(to - from);
  if (pendingBytes_ != 0) {
    std::size_t n = std::min<std::size_t>(GROUP_BYTES - pendingBytes_,
                                          static_cast<std::size_t>(to - from));
    std::memcpy(pending_.data() + pendingBytes_, from, n);
    pendingBytes_ += n;
    from += n;
    if (pendingBytes_ < GROUP_BYTES) return;
    Groups(lanes_, pending_.data(), 1);
    pendingBytes_ = 0;
  }
  std::size_t groups = static_cast<std::size_t>(to - from) / GROUP_BYTES;
  Groups(lanes_, from, groups);
  from += groups * GROUP_BYTES;
  pendingBytes_ = static_cast<std::size_t>(to - from);
  std::memcpy(pending_.data(), from, pendingBytes_);
}

uint64_t Digest::Value() const {
  std::array<uint64_t, LANES> lanes = lanes_;
  std::array<char, GROUP_BYTES> last{};
  std::memcpy(last.data(), pending_.data(), pendingBytes_);
  for (std::size_t i = 0; i * 8 < pendingBytes_; ++i) lanes[i] = Mix(lanes[i] ^ Word(&last[8 * i]));
  uint64_t h = size_;
  for (uint64_t lane : lanes) h = Mix(h ^ lane);
  return h;
}

void AllowWideDigest(bool allowed) {
  wideAllowed = allowed;
}

uint64_t FoldDigest(uint64_t into, uint64_t digest) {
  return Mix(into ^ digest);
}

bool LoggedRun::anyRecords() const {
  return std::any_of(reads.begin(), reads.end(), [](const DbRead& r) { return r.size > 0; });
}

std::string RunLogLine(const LoggedRun& run) {
  std::string line = std::to_string(run.adDay);
  for (std::size_t i = 0; i < reader::DB_COUNT; ++i) {
    char field[64];
    int n = std::snprintf(field, sizeof field, " %s %" PRIu64 " %016" PRIx64,
                          records::DB_FILE_NAMES[i], run.reads[i].size, run.reads[i].digest);
    line.append(field, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  return line + "\n";
}

std::optional<LoggedRun> ParseRunLogLine(std::string_view line) {
  LoggedRun run;
  bool negative = TakeText(line, "-");
  uint64_t adDay = 0;
  if (!TakeNumber(line, adDay) || adDay > uint64_t{INT64_MAX}) return std::nullopt;
  run.adDay = negative ? -static_cast<int64_t>(adDay) : static_cast<int64_t>(adDay);
  for (std::size_t i = 0; i < reader::DB_COUNT; ++i) {
    DbRead& read = run.reads[i];
    if (!TakeText(line, " ") || !TakeText(line, records::DB_FILE_NAMES[i]) || !TakeText(line, " ") ||
        !TakeNumber(line, read.size) || !TakeText(line, " "))
      return std::nullopt;
    std::string_view digits = line.substr(0, DIGEST_DIGITS);
    if (digits.size() != DIGEST_DIGITS || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
      return std::nullopt;
    if (!TakeNumber(digits, read.digest, 16)) return std::nullopt;
    line.remove_prefix(DIGEST_DIGITS);
  }
  if (!line.empty()) return std::nullopt;
  return run;
}

std::optional<LoggedRun> EarlierRun(std::string_view log, const LoggedRun& run) {
  if (!run.anyRecords()) return std::nullopt;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) break;  // torn: no run
    std::optional<LoggedRun> earlier = ParseRunLogLine(log.substr(at, end - at));
    at = end + 1;
    if (earlier && earlier->reads == run.reads) return earlier;
  }
  return std::nullopt;
}

}  // namespace settlement
