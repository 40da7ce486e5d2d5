// A write-ahead journal's seal: its body followed by one line with the body's
// length and checksum. A journal cut short by a crash, or left with zeros or
// stale blocks by a power cut, fails the seal and is known to be torn: its
// writer never went on to change the files it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/Effects.h"

namespace journal {

// FNV-1a, 64 bits: enough to tell a whole journal from a torn one.
constexpr uint64_t Checksum(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}
static_assert(Checksum("") == 14695981039346656037ull && Checksum("a") == 0xaf63dc4c8601ec8cull);

// The body and its seal line.
std::string Seal(std::string_view body);
// The body of a whole sealed text; nullopt if the text is torn.
std::optional<std::string_view> Unseal(std::string_view text);

// No journal is larger (a tag's holds two cards of up to 4096 bytes); a file
// beyond it is no journal.
constexpr std::size_t MAX_JOURNAL_BYTES = 12288;

// The journal `name` whole into `text`: 0, -ENOENT when there is none,
// -EFBIG when it is larger than any journal, or the error of the read.
int ReadJournal(effects::Effects& fx, const char* name, std::string& text);

}  // namespace journal
