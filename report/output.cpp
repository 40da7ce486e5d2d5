// Text appended with printf formats, grouped figures, and JSON strings.
#include "report/Output.h"

#include <cstdarg>
#include <cstdio>

namespace report {

// The text is measured first, then written, and since the first pass uses up `args`, the second
// needs the copy. Arguments must not point into `out`, which the resize may move. On a format
// error `out` is unchanged.
void Put(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::size_t at = out.size();
    // One byte more for the terminating NUL that vsnprintf writes, dropped again below.
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.pop_back();
  }
  va_end(again);
}

// 1234567 as "1,234,567", for people.
std::string Grouped(int64_t v) {
  // Negated as unsigned, because the least int64_t has no positive counterpart.
  uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = std::to_string(magnitude);
  std::string out = v < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // As a signed char, bytes from 0x80 up would be negative and taken for control characters; so
    // UTF-8 passes unchanged.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      Put(out, "\\u%04x", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace report
