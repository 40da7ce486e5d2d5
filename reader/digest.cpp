// The digest of what was read (see Digest.h).
#include "reader/Digest.h"

#include <algorithm>
#include <bit>
#include <cstring>

// x86-64 processors with AVX-512 take a group's eight lanes in one register:
// built beside the plain loop and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define DIGEST_WIDE 1
#else
#define DIGEST_WIDE 0
#endif

namespace reader {

namespace {

static_assert(std::endian::native == std::endian::little, "words are read little-endian");

constexpr uint64_t Mix(uint64_t x) {
  x *= DIGEST_MIX_FACTOR;
  return x ^ (x >> 32);
}

uint64_t Word(const char* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// `groups` groups of eight words at `at` into the lanes, each word w taking
// its lane from h to Mix(h ^ w); the lanes kept in registers throughout.
void PlainGroups(Digest::Lanes& lanes, const char* at, std::size_t groups) {
  Digest::Lanes l = lanes;
  for (; groups != 0; --groups, at += sizeof l) {
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = Mix(l[i] ^ Word(at + 8 * i));
  }
  lanes = l;
}

#if DIGEST_WIDE
__attribute__((target("avx512f,avx512dq"))) void WideGroups(Digest::Lanes& lanes, const char* at,
                                                            std::size_t groups) {
  __m512i x = DigestOpen(_mm512_loadu_si512(lanes.data()));
  for (; groups != 0; --groups, at += sizeof lanes) x = DigestGroup(x, _mm512_loadu_si512(at));
  _mm512_storeu_si512(lanes.data(), DigestClose(x));
}
#endif

bool wideAllowed = true;

void Groups(Digest::Lanes& lanes, const char* at, std::size_t groups) {
#if DIGEST_WIDE
  if (DigestsWide()) return WideGroups(lanes, at, groups);
#endif
  PlainGroups(lanes, at, groups);
}

}  // namespace

Digest::Digest() {
  for (std::size_t i = 0; i < LANES; ++i) lanes_[i] = 0x9E3779B97F4A7C15u * (i + 1);
}

void Digest::Add(const char* from, const char* to) {
  if (from == to) return;  // (a window not begun may be null)
  size_ += static_cast<uint64_t>(to - from);
  if (pendingBytes_ != 0) {
    std::size_t n =
        std::min<std::size_t>(GROUP_BYTES - pendingBytes_, static_cast<std::size_t>(to - from));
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
  Lanes lanes = lanes_;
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

bool DigestsWide() {
#if DIGEST_WIDE
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return wide && wideAllowed;
#else
  return false;
#endif
}

uint64_t FoldDigest(uint64_t into, uint64_t digest) {
  return Mix(into ^ digest);
}

}  // namespace reader
