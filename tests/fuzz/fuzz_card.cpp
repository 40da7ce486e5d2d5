// Any bytes as a card file: parsing never misbehaves, and a card that parses
// is written back in a form that parses to the same card.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "terminal/TerminalHDR.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto card = records::ParseCard(text);
  if (!card) return 0;
  auto again = records::ParseCard(records::FormatCard(*card));
  if (!again) std::abort();
  if (records::FormatCard(*again) != records::FormatCard(*card)) std::abort();
  return 0;
}
