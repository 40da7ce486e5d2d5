// The company ledgers: one dated income entry appended to each per run, and
// the three total lines on the console.
//
// Both ledgers are opened before either is written, and each entry goes out
// whole, so a run leaves either an entry in both ledgers or in neither.
#include <cstdio>
#include <ctime>
#include <string>

#include "settlement/AdjustmentHDR.h"

namespace settlement {

namespace {

using effects::Fail;
using effects::FileOf;
using effects::Ok;
using effects::What;

// "Date : " and the ctime text (which ends with its line end), then the income.
constexpr const char* SUBWAY_ENTRY_FORMAT = "Date : %sSubway Income : %lld Won\n";
constexpr const char* BUS_ENTRY_FORMAT = "Date : %sBus Income : %lld Won\n";

struct Ledger {
  const char* name;
  FileOf file;
  off_t sizeBefore = -1;
};

int OpenForAppending(Effects& fx, const char* name) {
  return fx.Open(name, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

std::string Entry(const char* format, const char* date, int64_t income) {
  char text[128];
  int n = std::snprintf(text, sizeof text, format, date, static_cast<long long>(income));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

// Appends both entries or, as far as the files allow, neither.
Status AppendEntries(Effects& fx, const AdFee& FeeData) {
  int fd = OpenForAppending(fx, SUBWAY_LEDGER);
  if (fd < 0) return Fail(What::Open, SUBWAY_LEDGER, -fd);
  Ledger subway{SUBWAY_LEDGER, FileOf(fx, fd)};
  fd = OpenForAppending(fx, BUS_LEDGER);
  if (fd < 0) return Fail(What::Open, BUS_LEDGER, -fd);
  Ledger bus{BUS_LEDGER, FileOf(fx, fd)};

  char date[32] = "";
  if (ctime_r(&FeeData.ad_day, date) == nullptr) date[0] = '\0';
  std::string subwayEntry = Entry(SUBWAY_ENTRY_FORMAT, date, FeeData.total_subway_fee);
  std::string busEntry = Entry(BUS_ENTRY_FORMAT, date, FeeData.total_bus_fee);

  for (Ledger* l : {&subway, &bus}) {
    effects::FileInfo info;
    if (fx.Stat(l->file.fd, info) == 0) l->sizeBefore = info.size;
  }
  const Ledger* failed = nullptr;
  int error = 0;
  if ((error = -fx.Write(subway.file.fd, subwayEntry.data(), subwayEntry.size())) != 0) {
    failed = &subway;
  } else if ((error = -fx.Write(bus.file.fd, busEntry.data(), busEntry.size())) != 0) {
    failed = &bus;
  }
  if (failed == nullptr) return Ok();

  // Take back whatever part of the entries reached the files; if that fails
  // too, nothing more can be done than to report the failure.
  for (const Ledger* l : {&subway, &bus}) {
    if (l->sizeBefore < 0) continue;
    [[maybe_unused]] int rc = fx.Truncate(l->file.fd, l->sizeBefore);
  }
  return Fail(What::Write, failed->name, error);
}

Status OutputHandler(Effects& fx, const FareRecords& /*Data*/, AdFee FeeData,
                     std::size_t /*count*/) {
  Status written = AppendEntries(fx, FeeData);
  long long subway = FeeData.total_subway_fee;
  long long bus = FeeData.total_bus_fee;
  auto overall = static_cast<long long>(static_cast<uint64_t>(subway) + static_cast<uint64_t>(bus));
  effects::Say(fx, "Overall Fee : %lld\n", overall);
  effects::Say(fx, "Subway Fee : %lld\n", subway);
  effects::Say(fx, "Bus Fee : %lld\n", bus);
  return written;
}

}  // namespace settlement
