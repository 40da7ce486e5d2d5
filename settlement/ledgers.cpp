// The company ledgers: one dated income entry appended to each per run, and
// the three total lines on the console.
//
// A run's two entries are one transaction over two files, committed with the
// system's write-ahead journal (records/Journal.h):
//   1. the settlement lock, an exclusive flock on SubwayCompany.txt, is held
//      to the end, so one run at a time works on the ledgers and the journal;
//   2. a journal left by an earlier run is recovered under it;
//   3. both ledgers' identities, sizes and entries, and the run's line of the
//      run log (.settlement-runs) when it may be believed, go into
//      .ledger-journal, sealed and made durable;
//   4. each is appended (O_APPEND) and fsync'd; the run has committed;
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

// In the order their entries are written; the run log's line last.
constexpr std::array<const char*, 2> LEDGERS = {SUBWAY_LEDGER, BUS_LEDGER};
constexpr std::array<const char*, 3> COMMITTED = {SUBWAY_LEDGER, BUS_LEDGER, RUN_LOG};
static_assert(COMMITTED.size() <= records::journal::MAX_APPENDS);

// A run log larger than this is not read for earlier runs (a million runs).
constexpr off_t MAX_RUN_LOG_BYTES = off_t{256} << 20;

int OpenForAppending(Effects& fx, const char* name) {
  return fx.Open(name, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

std::string Entry(const char* format, const char* date, int64_t income) {
  char text[128];
  int n = std::snprintf(text, sizeof text, format, date, static_cast<long long>(income));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The two ledgers' entries written before either is synced; the run log's
// line once both are durable.
constexpr records::journal::Writer LEDGER_WRITER{LEDGER_JOURNAL, COMMITTED, nullptr,
                                                 false,          false,     LEDGERS.size()};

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

// The run log open for appending when it may be believed, and its text;
// otherwise a closed file: the ledgers are written without it.
FileOf OpenRunLog(Effects& fx, std::string& text) {
  int fd = fx.Open(RUN_LOG, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return FileOf();
  FileOf log(fx, fd);
  if (!records::journal::CheckArchive(fx, fd, RUN_LOG).ok()) return FileOf();
  FileInfo info;
  if (fx.Stat(fd, info) != 0) return FileOf();
  text.clear();
  if (info.size > MAX_RUN_LOG_BYTES) return log;
  text.resize(static_cast<std::size_t>(info.size));
  for (std::size_t at = 0; at < text.size();) {
    ssize_t n = fx.ReadAt(fd, text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (n <= 0) {
      text.clear();
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  return log;
}

}  // namespace

Status RecoverLedgers(Effects& fx) {
  if (!records::journal::Present(fx, LEDGER_JOURNAL)) return Ok();
  FileOf subway;
  if (Status locked = LockSettlement(fx, subway); !locked.ok()) return locked;
  return records::journal::Recover(fx, LEDGER_WRITER);
}

Status AppendEntries(Effects& fx, const AdFee& FeeData) {
  return AppendEntries(fx, FeeData, nullptr, nullptr);
}

Status AppendEntries(Effects& fx, const AdFee& FeeData, const RunReads* reads, RunNotes* notes) {
  // Declared first, closed last: the lock lasts until the journal is gone.
  FileOf subway;
  if (Status locked = LockSettlement(fx, subway); !locked.ok()) return locked;
  if (Status recovered = records::journal::Recover(fx, LEDGER_WRITER); !recovered.ok())
    return recovered;
  int fd = OpenForAppending(fx, BUS_LEDGER);
  if (fd < 0) return Fail(What::Open, BUS_LEDGER, -fd);
  FileOf bus(fx, fd);
  std::string logText;
  FileOf log = reads != nullptr ? OpenRunLog(fx, logText) : FileOf();
  const std::array<int, 3> fds = {subway.fd, bus.fd, log.fd};
  const LoggedRun run{FeeData.ad_day, reads != nullptr ? *reads : RunReads{}};
  std::optional<LoggedRun> earlier = EarlierRun(logText, run);

  char date[32] = "";
  if (ctime_r(&FeeData.ad_day, date) == nullptr) date[0] = '\0';
  const std::array<std::string, 3> entries = {
      Entry(SUBWAY_ENTRY_FORMAT, date, FeeData.total_subway_fee),
      Entry(BUS_ENTRY_FORMAT, date, FeeData.total_bus_fee), RunLogLine(run)};
  std::size_t appends = log.fd >= 0 ? COMMITTED.size() : LEDGERS.size();
  records::journal::Intent intent;
  intent.appends.resize(appends);
  for (std::size_t i = 0; i < appends; ++i) {
    if (Status s =
            records::journal::Describe(fx, fds[i], COMMITTED[i], entries[i], intent.appends[i]);
        !s.ok())
      return s;
  }
  Status committed = records::journal::Commit(fx, LEDGER_WRITER, intent,
                                              std::span<const int>(fds.data(), appends));
  if (committed.ok() && earlier && notes != nullptr) notes->repeats = earlier->adDay;
  return committed;
}

Status OutputHandler(Effects& fx, const PassTotals& Data, AdFee FeeData, std::size_t /*count*/) {
  Status written = AppendEntries(fx, FeeData, &Data.reads, Data.notes);
  long long subway = FeeData.total_subway_fee;
  long long bus = FeeData.total_bus_fee;
  auto overall = static_cast<long long>(static_cast<uint64_t>(subway) + static_cast<uint64_t>(bus));
  effects::Say(fx, "Overall Fee : %lld\n", overall);
  effects::Say(fx, "Subway Fee : %lld\n", subway);
  effects::Say(fx, "Bus Fee : %lld\n", bus);
  return written;
}

}  // namespace settlement
