// The company ledgers: one dated income entry appended to each per run, and
// the three total lines on the console.
//
// Both ledgers are opened before either is written, and each entry goes out
// in one write() of the whole formatted entry, so a run leaves either an
// entry in both ledgers or in neither.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "settlement/AdjustmentHDR.h"

namespace settlement {

namespace {

constexpr const char* SUBWAY_LEDGER = "SubwayCompany.txt";
constexpr const char* BUS_LEDGER = "BusCompany.txt";
// "Date : " and the ctime text (which ends with its line end), then the income.
constexpr const char* SUBWAY_ENTRY_FORMAT = "Date : %sSubway Income : %lld Won\n";
constexpr const char* BUS_ENTRY_FORMAT = "Date : %sBus Income : %lld Won\n";
constexpr const char* LEDGER_OPEN_FAILED = "Cannot open %s for appending.\n";
constexpr const char* LEDGER_WRITE_FAILED = "Cannot write the entry to %s.\n";

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct Ledger {
  const char* name;
  Fd file;
  off_t sizeBefore;
};

int OpenForAppending(const char* name) {
  return open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

std::string Entry(const char* format, const char* date, int64_t income) {
  char text[128];
  int n = std::snprintf(text, sizeof text, format, date, static_cast<long long>(income));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

bool WriteWhole(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Appends both entries or, as far as the files allow, neither.
bool AppendEntries(const AdFee& FeeData) {
  Ledger subway{SUBWAY_LEDGER, Fd(OpenForAppending(SUBWAY_LEDGER)), 0};
  if (subway.file.fd < 0) {
    std::fprintf(stderr, LEDGER_OPEN_FAILED, SUBWAY_LEDGER);
    return false;
  }
  Ledger bus{BUS_LEDGER, Fd(OpenForAppending(BUS_LEDGER)), 0};
  if (bus.file.fd < 0) {
    std::fprintf(stderr, LEDGER_OPEN_FAILED, BUS_LEDGER);
    return false;
  }

  char date[32] = "";
  if (ctime_r(&FeeData.ad_day, date) == nullptr) date[0] = '\0';
  std::string subwayEntry = Entry(SUBWAY_ENTRY_FORMAT, date, FeeData.total_subway_fee);
  std::string busEntry = Entry(BUS_ENTRY_FORMAT, date, FeeData.total_bus_fee);

  subway.sizeBefore = lseek(subway.file.fd, 0, SEEK_END);
  bus.sizeBefore = lseek(bus.file.fd, 0, SEEK_END);
  Ledger* failed = nullptr;
  if (!WriteWhole(subway.file.fd, subwayEntry)) {
    failed = &subway;
  } else if (!WriteWhole(bus.file.fd, busEntry)) {
    failed = &bus;
  }
  if (failed == nullptr) return true;

  // Take back whatever part of the entries reached the files; if that fails
  // too, nothing more can be done than the message below.
  for (const Ledger* l : {&subway, &bus}) {
    if (l->sizeBefore < 0) continue;
    [[maybe_unused]] int rc = ftruncate(l->file.fd, l->sizeBefore);
  }
  std::fprintf(stderr, LEDGER_WRITE_FAILED, failed->name);
  return false;
}

}  // namespace

int OutputHandler(const FareRecords& /*Data*/, AdFee FeeData, std::size_t /*count*/) {
  bool written = AppendEntries(FeeData);
  long long subway = FeeData.total_subway_fee;
  long long bus = FeeData.total_bus_fee;
  auto overall = static_cast<long long>(static_cast<uint64_t>(subway) + static_cast<uint64_t>(bus));
  std::printf("Overall Fee : %lld\n", overall);
  std::printf("Subway Fee : %lld\n", subway);
  std::printf("Bus Fee : %lld\n", bus);
  return written ? 0 : 1;
}

}  // namespace settlement
