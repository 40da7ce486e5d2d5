// Strict reading of amounts and IDs from the command line, and the balance
// arithmetic that must never wrap.
#include <charconv>
#include <limits>
#include <system_error>

#include "kiosk.h"

namespace kiosk {

ParsedNumber ParseInt32(std::string_view text) {
  // from_chars takes no blanks and no '+', so "12 ", " 12" and "+12" fail here.
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec == std::errc::result_out_of_range && ptr == end) return {NumberError::OutOfRange, 0};
  if (ec != std::errc{} || ptr != end) return {NumberError::NotANumber, 0};
  return {NumberError::None, value};
}

std::optional<int32_t> AddToBalance(int32_t balance, int32_t amount) {
  int64_t sum = int64_t{balance} + int64_t{amount};
  if (sum > std::numeric_limits<int32_t>::max() || sum < std::numeric_limits<int32_t>::min())
    return std::nullopt;
  return static_cast<int32_t>(sum);
}

}  // namespace kiosk
