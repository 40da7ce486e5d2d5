// Reading one menu number from the console: "%d" semantics without its
// undefined overflow, and without ever answering twice from the same line.
#include <cstdint>
#include <cstdio>

#include "effects/Effects.h"
#include "effects/Posix.h"

namespace effects {

namespace {

bool IsDigit(int c) {
  return c >= '0' && c <= '9';
}

// Drops the rest of the current line; false when the input ends first.
bool DiscardLine(std::FILE* in, int c) {
  while (c != '\n') {
    if (c == EOF) return false;
    c = std::getc(in);
  }
  return true;
}

}  // namespace

MenuInput ReadMenuNumber(std::FILE* in) {
  int c = std::getc(in);
  while (posix::IsSpace(c)) c = std::getc(in);
  if (c == EOF) return {InputKind::End, 0};

  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = std::getc(in);
  }
  if (!IsDigit(c)) {
    // Nothing that reads as a number on this line.
    if (!DiscardLine(in, c)) return {InputKind::End, 0};
    return {InputKind::NotNumber, 0};
  }

  // Digits beyond the 32-bit range are still consumed, so they are not read
  // again as a second number.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  bool tooLarge = false;
  for (; IsDigit(c); c = std::getc(in)) {
    if (!tooLarge) magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) tooLarge = true;
  }
  if (tooLarge) {
    DiscardLine(in, c);
    return {InputKind::NotNumber, 0};
  }
  if (c != EOF) std::ungetc(c, in);
  return {InputKind::Number, static_cast<int32_t>(negative ? -magnitude : magnitude)};
}

}  // namespace effects
