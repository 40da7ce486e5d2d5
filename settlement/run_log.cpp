// The lines of the run log.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "settlement/AdjustmentHDR.h"

namespace settlement {

namespace {

// Must match the %016 width RunLogLine writes; ParseRunLogLine takes exactly this many characters.
constexpr std::size_t DIGEST_DIGITS = 16;

// Moves `rest` past the digits only on success. from_chars takes no leading space or sign for an
// unsigned value, and a number beyond 64 bits fails.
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

bool LoggedRun::anyRecords() const {
  return std::any_of(reads.begin(), reads.end(), [](const DbRead& r) { return r.size > 0; });
}

std::string RunLogLine(const LoggedRun& run) {
  std::string line = std::to_string(run.adDay);
  for (std::size_t i = 0; i < reader::DB_COUNT; ++i) {
    char field[64];
    // At most 47 characters with an eight-character file name: 1 + 8 + 1 + 20 + 1 + 16, so 64
    // holds it.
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
  // The magnitude is capped at INT64_MAX so that negating it below cannot overflow.
  if (!TakeNumber(line, adDay) || adDay > uint64_t{INT64_MAX}) return std::nullopt;
  run.adDay = negative ? -static_cast<int64_t>(adDay) : static_cast<int64_t>(adDay);
  for (std::size_t i = 0; i < reader::DB_COUNT; ++i) {
    DbRead& read = run.reads[i];
    if (!TakeText(line, " ") || !TakeText(line, records::DB_FILE_NAMES[i]) || !TakeText(line, " ") ||
        !TakeNumber(line, read.size) || !TakeText(line, " "))
      return std::nullopt;
    // substr yields fewer characters near the line's end, hence the size check. Each digit is
    // tested because from_chars would stop at a bad one and still succeed: "12g4" would read as
    // 0x12.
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

// Returns the first line in the log whose reads equal this run's; adDay is not compared. A run
// that read no bytes matches nothing, or any two empty runs would count as repeats.
std::optional<LoggedRun> EarlierRun(std::string_view log, const LoggedRun& run) {
  if (!run.anyRecords()) return std::nullopt;
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) break;  // torn: no run
    std::optional<LoggedRun> earlier = ParseRunLogLine(log.substr(at, end - at));
    at = end + 1;
    // A line that does not parse is passed over and the search goes on.
    if (earlier && earlier->reads == run.reads) return earlier;
  }
  return std::nullopt;
}

}  // namespace settlement
