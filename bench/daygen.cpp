// daygen: writes a simulated day of the network as the six terminal databases.
//
//   daygen [--seed S] [--records N] [--riders R] DIR
//
// Prints what the riders did and the total that the settlement of those files
// must come to.
#include "DayGen.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Goes to stderr with exit status 2 for any command line that main does not accept.
constexpr const char* USAGE = "usage: daygen [--seed S] [--records N] [--riders R] DIR\n";

// The conversions pair by position with the arguments of main's printf: the record count, six
// terminals in TERMINAL_IDS order, then riders, the one 32-bit value. Changing a counter's width
// or place means changing both.
constexpr const char* SUMMARY_FORMAT =
    "records %" PRId64 " (1111 %" PRId64 ", 2222 %" PRId64 ", 3333 %" PRId64 ", 4444 %" PRId64
    ", 5555 %" PRId64 ", 6666 %" PRId64
    ")\n"
    "riders %" PRId32 ", paid %" PRId64 " won, topped up %" PRId64
    " won\n"
    "refused %" PRId64 ", transfers %" PRId64 ", in-ins %" PRId64
    "\n"
    "open at end %" PRId64 ", bus legs left by in-in %" PRId64 ", repeated get-offs %" PRId64
    "\n"
    "settles to %" PRId64 " won\n";

// Succeeds only when the whole text is one number that fits T: "12x" stops short of the end, and
// an empty or too large value sets ec. A minus sign is refused for the unsigned seed.
template <class T>
bool ParseNumber(const char* text, T& out) {
  std::string_view s = text;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  daygen::DayOptions options;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An option given last has no value, so it falls past its own branch and, because of its dash,
    // past DIR's too, and ends as a usage error.
    bool hasValue = i + 1 < argc;
    bool ok = true;
    if (arg == "--seed" && hasValue) {
      ok = ParseNumber(argv[++i], options.seed);
    } else if (arg == "--records" && hasValue) {
      // Zero is allowed: the day accepts no tag and the six files stay empty.
      ok = ParseNumber(argv[++i], options.records) && options.records >= 0;
    } else if (arg == "--riders" && hasValue) {
      // Zero is refused here because DayOptions uses it to mean "derive the riders from the
      // records".
      ok = ParseNumber(argv[++i], options.riders) && options.riders > 0;
    } else if (dir == nullptr && !arg.starts_with("-")) {
      // Only the first bare argument is DIR; a second one is a usage error.
      dir = argv[i];
    } else {
      ok = false;
    }
    if (!ok) {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  if (dir == nullptr) {
    std::fputs(USAGE, stderr);
    return 2;
  }

  // Opening empties existing databases, so it waits until the whole command line has been
  // accepted.
  daygen::DayFiles files;
  if (!daygen::OpenDayFiles(files, dir)) {
    std::fprintf(stderr, "daygen: cannot create the databases in %s: %s\n", dir,
                 std::strerror(errno));
    return 1;
  }
  // The sink runs inside SimulateDay, so capturing files by reference is enough.
  daygen::DaySummary s = daygen::SimulateDay(
      options,
      [&files](const records::TerminalData& record) { daygen::AddRecord(files, record); });
  // Closing comes before the summary: it writes each terminal's last partial block, and its result
  // also tells of writes that failed during the day.
  if (!daygen::CloseDayFiles(files)) {
    std::fprintf(stderr, "daygen: writing the databases in %s failed\n", dir);
    return 1;
  }
  const auto& t = s.perTerminal;
  std::printf(SUMMARY_FORMAT, s.records, t[0], t[1], t[2], t[3], t[4], t[5], s.riders, s.paid,
              s.toppedUp, s.refused, s.transfers, s.inIns, s.openAtEnd, s.busLegsLeftByInIn,
              s.repeatedGetOffs, daygen::ExpectedSettled(s));
  return 0;
}
