#include "records/Journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace journal {

namespace {

// The seal line: "sealed LENGTH CHECKSUM" with the checksum in 16 hex digits.
constexpr const char* SEAL_FORMAT = "sealed %zu %016" PRIx64 "\n";

}  // namespace

std::string Seal(std::string_view body) {
  char seal[64];
  int n = std::snprintf(seal, sizeof seal, SEAL_FORMAT, body.size(), Checksum(body));
  std::string text(body);
  text.append(seal, n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

std::optional<std::string_view> Unseal(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::size_t start = text.rfind('\n', text.size() - 2);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view body = text.substr(0, start);
  char expected[64];
  int n = std::snprintf(expected, sizeof expected, SEAL_FORMAT, body.size(), Checksum(body));
  if (n <= 0 || text.substr(start) != std::string_view(expected, static_cast<std::size_t>(n)))
    return std::nullopt;
  return body;
}

int ReadJournal(effects::Effects& fx, const char* name, std::string& text) {
  int fd = fx.Open(name, O_RDONLY, 0);
  if (fd < 0) return fd;
  effects::FileOf file(fx, fd);
  text.clear();
  char buffer[MAX_JOURNAL_BYTES + 1];
  for (;;) {
    ssize_t n = fx.Read(fd, buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > MAX_JOURNAL_BYTES) return -EFBIG;
  }
}

}  // namespace journal
