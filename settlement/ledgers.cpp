// The company ledgers: one dated income entry appended to each per run, and
// the three total lines on the console.
//
// A run's two entries are one transaction over two files, committed with the
// system's write-ahead journal (records/Journal.h):
//   1. the settlement lock, an exclusive flock on SubwayCompany.txt, is held
//      to the end, so one run at a time works on the ledgers and the journal;
//   2. a journal left by an earlier run is recovered under it;
//   3. both ledgers' identities, sizes and entries go into .ledger-journal,
//      sealed and made durable;
//   4. each entry is appended (O_APPEND) and fsync'd; the run has committed;
//   5. the journal is removed.
// Recovery keeps a run whose two entries are both there and whole, and cuts
// the ledgers back to their recorded sizes for any other, but only where
// what lies past them is the journaled entry. So a run leaves both entries
// or neither; the cut never needs free space; and as every size is taken
// under the lock, it never reaches another run's entry. The totals are
// printed once the run has committed or failed.
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "records/Journal.h"
#include "settlement/AdjustmentHDR.h"

namespace settlement {

namespace {

using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Ok;
using effects::What;

// In the order their entries are written.
constexpr std::array<const char*, 2> LEDGERS = {SUBWAY_LEDGER, BUS_LEDGER};

int OpenForAppending(Effects& fx, const char* name) {
  return fx.Open(name, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

std::string Entry(const char* format, const char* date, int64_t income) {
  char text[128];
  int n = std::snprintf(text, sizeof text, format, date, static_cast<long long>(income));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

constexpr journal::Writer LEDGER_WRITER{LEDGER_JOURNAL, LEDGERS, nullptr, false, false};

// The settlement lock. Terminals never take it. A file system without locks
// is written all the same; a lock held too long ends the run.
Status LockSettlement(Effects& fx, FileOf& subway) {
  int fd = OpenForAppending(fx, SUBWAY_LEDGER);
  if (fd < 0) return Fail(What::Open, SUBWAY_LEDGER, -fd);
  subway = FileOf(fx, fd);
  if (int rc = fx.Lock(fd, effects::LockMode::Exclusive); rc == -ETIMEDOUT)
    return Fail(What::Lock, SUBWAY_LEDGER, ETIMEDOUT);
  return Ok();
}

}  // namespace

Status RecoverLedgers(Effects& fx) {
  if (!journal::Present(fx, LEDGER_JOURNAL)) return Ok();
  FileOf subway;
  if (Status locked = LockSettlement(fx, subway); !locked.ok()) return locked;
  return journal::Recover(fx, LEDGER_WRITER);
}

Status AppendEntries(Effects& fx, const AdFee& FeeData) {
  // Declared first, closed last: the lock lasts until the journal is gone.
  FileOf subway;
  if (Status locked = LockSettlement(fx, subway); !locked.ok()) return locked;
  if (Status recovered = journal::Recover(fx, LEDGER_WRITER); !recovered.ok()) return recovered;
  int fd = OpenForAppending(fx, BUS_LEDGER);
  if (fd < 0) return Fail(What::Open, BUS_LEDGER, -fd);
  FileOf bus(fx, fd);
  const std::array<int, 2> fds = {subway.fd, bus.fd};

  char date[32] = "";
  if (ctime_r(&FeeData.ad_day, date) == nullptr) date[0] = '\0';
  const std::array<std::string, 2> entries = {
      Entry(SUBWAY_ENTRY_FORMAT, date, FeeData.total_subway_fee),
      Entry(BUS_ENTRY_FORMAT, date, FeeData.total_bus_fee)};
  journal::Intent intent;
  intent.appends.resize(LEDGERS.size());
  for (std::size_t i = 0; i < LEDGERS.size(); ++i) {
    if (int rc = journal::Describe(fx, fds[i], LEDGERS[i], entries[i], intent.appends[i]); rc != 0)
      return Fail(What::Write, LEDGERS[i], -rc);
  }
  return journal::Commit(fx, LEDGER_WRITER, intent, fds);
}

Status OutputHandler(Effects& fx, const PassTotals& /*Data*/, AdFee FeeData,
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
