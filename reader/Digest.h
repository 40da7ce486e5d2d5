// The digest of the bytes a reading went over, for the settlement's run log.
// A piece's bytes are 64-bit little-endian words (the last padded with
// zeros), word i going to lane i mod 8, each word w taking its lane from h to
// Mix(h ^ w), Mix(x) being x * 0xff51afd7ed558ccd xor-ed with itself shifted
// right 32; then the piece's length is folded with the eight lanes in turn.
// Pieces' digests are folded in order, h to Mix(h ^ d). The values are fixed:
// run logs written before hold them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace reader {

// Digests bytes fed in pieces of any size the same.
// Eight lanes: eight multiplications under way at once, so the digest
// keeps up with the scan (some 8 GB/s on one core).
class Digest {
 public:
  static constexpr std::size_t LANES = 8;
  static constexpr std::size_t GROUP_BYTES = LANES * sizeof(uint64_t);
  using Lanes = std::array<uint64_t, LANES>;

  Digest();
  void Add(const char* from, const char* to);
  uint64_t Value() const;
  uint64_t size() const { return size_; }

  // For a scan that takes whole groups into the lanes itself, in the same
  // pass as it reads them (the counted scan): whether no bytes are pending,
  // so that the next byte begins a group; the lanes; and the bytes it took.
  bool Aligned() const { return pendingBytes_ == 0; }
  std::size_t pendingBytes() const { return pendingBytes_; }
  Lanes& lanes() { return lanes_; }
  void Took(std::size_t bytes) { size_ += bytes; }

 private:
  Lanes lanes_;
  std::array<char, GROUP_BYTES> pending_{};
  std::size_t pendingBytes_ = 0;
  uint64_t size_ = 0;
};

// The multiplier of Mix.
constexpr uint64_t DIGEST_MIX_FACTOR = 0xff51afd7ed558ccdu;

// Whether the digest may use the processor's AVX-512 where it has it (the
// default). Both ways make the same values; tests check the plain one so.
void AllowWideDigest(bool allowed);
// Whether it does: the processor has AVX-512 (F and DQ) and it is allowed.
bool DigestsWide();
// `digest` folded into `into`, for the pieces of a file in order.
uint64_t FoldDigest(uint64_t into, uint64_t digest);

}  // namespace reader

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace reader {

// Groups of eight words into the eight lanes, with AVX-512, the lanes held
// as their products: x, of which the lanes are x ^ (x >> 32) (a shift by
// half the word and xor, which undoes itself, so DigestOpen and DigestClose
// are one step). A group then waits on one shift, one three-way xor (the
// lanes' own with the words') and the multiplication, not on four steps.
__attribute__((target("avx512f"))) inline __m512i DigestClose(__m512i x) {
  // (The unmasked shift makes gcc 12 warn of an unset value.)
  return _mm512_xor_si512(x, _mm512_maskz_srli_epi64(0xFF, x, 32));
}
__attribute__((target("avx512f"))) inline __m512i DigestOpen(__m512i lanes) {
  return DigestClose(lanes);
}
__attribute__((target("avx512f,avx512dq"))) inline __m512i DigestGroup(__m512i x, __m512i words) {
  constexpr int XOR3 = 0x96;  // a ^ b ^ c
  __m512i mixed = _mm512_ternarylogic_epi64(x, _mm512_maskz_srli_epi64(0xFF, x, 32), words, XOR3);
  return _mm512_mullo_epi64(mixed, _mm512_set1_epi64(static_cast<long long>(DIGEST_MIX_FACTOR)));
}

}  // namespace reader
#endif
