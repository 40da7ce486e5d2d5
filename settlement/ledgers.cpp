// The company ledgers: one dated income entry appended to each per run, and
// the three total lines on the console.
//
// A run's two entries are one transaction over two files, committed the way
// databases commit one:
//   1. the settlement lock, an exclusive flock on SubwayCompany.txt, is held
//      to the end, so one run at a time works on the ledgers and the journal;
//   2. a journal left by an earlier run is recovered (RecoverLedgers);
//   3. both ledgers' sizes and both entries go into .ledger-journal, sealed,
//      fsync'd, its name made durable by the directory's fsync;
//   4. each entry is appended (O_APPEND) and fsync'd;
//   5. the commit: the journal is emptied and fsync'd; then it is removed.
// A run stopped before 5 leaves a whole journal, or a torn one if it stopped
// in 3, before any entry was written. Recovery rolls back: each ledger longer
// than its recorded size is cut back to it and fsync'd, then the journal goes.
// So a run leaves both entries or neither; the cut never needs free space;
// and as every size is taken under the lock, it never reaches another run's
// entry. The totals are printed once the run has committed or failed.
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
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

// The journal's body: per ledger a line of its name, its size before the run
// and the length of the run's entry; then both entries.
constexpr const char* INTENT_LINE_FORMAT = "%s %lld %zu\n";

struct Intent {
  std::array<off_t, 2> sizeBefore{};
  std::array<std::string, 2> entry;
};

std::string FormatIntent(const Intent& intent) {
  std::string body;
  for (std::size_t i = 0; i < LEDGERS.size(); ++i) {
    char line[96];
    int n = std::snprintf(line, sizeof line, INTENT_LINE_FORMAT, LEDGERS[i],
                          static_cast<long long>(intent.sizeBefore[i]), intent.entry[i].size());
    body.append(line, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  for (const std::string& entry : intent.entry) body += entry;
  return body;
}

// The number before the next blank or line end of `rest`, which moves past it.
template <class T>
bool TakeNumber(std::string_view& rest, char end, T& value) {
  auto [next, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc{} || next == rest.data() + rest.size() || *next != end || value < 0)
    return false;
  rest.remove_prefix(static_cast<std::size_t>(next - rest.data()) + 1);
  return true;
}

std::optional<Intent> ParseIntent(std::string_view body) {
  Intent intent;
  std::array<std::size_t, 2> length{};
  for (std::size_t i = 0; i < LEDGERS.size(); ++i) {
    std::string_view name = LEDGERS[i];
    long long size = 0;
    if (!body.starts_with(name) || body.substr(name.size(), 1) != " ") return std::nullopt;
    body.remove_prefix(name.size() + 1);
    if (!TakeNumber(body, ' ', size) || !TakeNumber(body, '\n', length[i])) return std::nullopt;
    intent.sizeBefore[i] = static_cast<off_t>(size);
  }
  for (std::size_t i = 0; i < LEDGERS.size(); ++i) {
    if (body.size() < length[i]) return std::nullopt;
    intent.entry[i] = std::string(body.substr(0, length[i]));
    body.remove_prefix(length[i]);
  }
  if (!body.empty()) return std::nullopt;
  return intent;
}

int OpenForAppending(Effects& fx, const char* name) {
  return fx.Open(name, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

std::string Entry(const char* format, const char* date, int64_t income) {
  char text[128];
  int n = std::snprintf(text, sizeof text, format, date, static_cast<long long>(income));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Cuts each ledger open in `fds` (-1: none) back to its size in `intent` and
// makes that durable. Shrinking a file needs no free space.
Status CutBack(Effects& fx, const Intent& intent, const std::array<int, 2>& fds) {
  for (std::size_t i = 0; i < LEDGERS.size(); ++i) {
    if (fds[i] < 0) continue;
    FileInfo info;
    int rc = fx.Stat(fds[i], info);
    if (rc == 0 && info.size > intent.sizeBefore[i]) rc = fx.Truncate(fds[i], intent.sizeBefore[i]);
    if (rc == 0) rc = fx.Sync(fds[i]);
    if (rc != 0) return Fail(What::Write, LEDGERS[i], -rc);
  }
  return Ok();
}

// Plays back a journal left by a run that stopped before its commit.
Status RecoverUnderLock(Effects& fx, int subwayFd) {
  std::string text;
  int rc = journal::ReadJournal(fx, LEDGER_JOURNAL, text);
  if (rc == -ENOENT) return Ok();
  if (rc < 0 && rc != -EFBIG) return Fail(What::Write, LEDGER_JOURNAL, -rc);
  std::optional<Intent> intent;
  if (rc == 0) {
    if (std::optional<std::string_view> body = journal::Unseal(text)) intent = ParseIntent(*body);
  }
  // A torn journal: its run never began to append.
  if (intent) {
    int fd = fx.Open(BUS_LEDGER, O_WRONLY | O_APPEND, 0);
    if (fd < 0 && fd != -ENOENT) return Fail(What::Open, BUS_LEDGER, -fd);
    FileOf bus(fx, fd);
    if (Status cut = CutBack(fx, *intent, {subwayFd, fd}); !cut.ok()) return cut;
  }
  // Should the removal not last, the journal names sizes the ledgers are at.
  rc = fx.Unlink(LEDGER_JOURNAL);
  if (rc != 0 && rc != -ENOENT) return Fail(What::Write, LEDGER_JOURNAL, -rc);
  return Ok();
}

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

// The intent, durable before either ledger changes; the descriptor is kept
// for the commit.
Status WriteIntent(Effects& fx, const Intent& intent, FileOf& file) {
  int fd = fx.Open(LEDGER_JOURNAL, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return Fail(What::Write, LEDGER_JOURNAL, -fd);
  file = FileOf(fx, fd);
  std::string text = journal::Seal(FormatIntent(intent));
  int rc = fx.Write(fd, text.data(), text.size());
  if (rc == 0) rc = fx.Sync(fd);
  if (rc == 0) rc = fx.SyncDir();
  if (rc == 0) return Ok();
  // Torn or not, a journal written before any entry names nothing to undo.
  [[maybe_unused]] int gone = fx.Unlink(LEDGER_JOURNAL);
  return Fail(What::Write, LEDGER_JOURNAL, -rc);
}

}  // namespace

Status RecoverLedgers(Effects& fx) {
  FileInfo info;
  if (fx.StatName(LEDGER_JOURNAL, info) != 0 && !info.present) return Ok();
  FileOf subway;
  if (Status locked = LockSettlement(fx, subway); !locked.ok()) return locked;
  return RecoverUnderLock(fx, subway.fd);
}

Status AppendEntries(Effects& fx, const AdFee& FeeData) {
  // Declared first, closed last: the lock lasts until the journal is gone.
  FileOf subway;
  if (Status locked = LockSettlement(fx, subway); !locked.ok()) return locked;
  if (Status recovered = RecoverUnderLock(fx, subway.fd); !recovered.ok()) return recovered;
  int fd = OpenForAppending(fx, BUS_LEDGER);
  if (fd < 0) return Fail(What::Open, BUS_LEDGER, -fd);
  FileOf bus(fx, fd);
  const std::array<int, 2> fds = {subway.fd, bus.fd};

  char date[32] = "";
  if (ctime_r(&FeeData.ad_day, date) == nullptr) date[0] = '\0';
  Intent intent;
  intent.entry = {Entry(SUBWAY_ENTRY_FORMAT, date, FeeData.total_subway_fee),
                  Entry(BUS_ENTRY_FORMAT, date, FeeData.total_bus_fee)};
  for (std::size_t i = 0; i < LEDGERS.size(); ++i) {
    FileInfo info;
    if (int rc = fx.Stat(fds[i], info); rc != 0) return Fail(What::Write, LEDGERS[i], -rc);
    intent.sizeBefore[i] = info.size;
  }
  FileOf intentFile;
  if (Status written = WriteIntent(fx, intent, intentFile); !written.ok()) return written;

  Status failed = Ok();
  for (std::size_t i = 0; i < LEDGERS.size() && failed.ok(); ++i) {
    int rc = fx.Write(fds[i], intent.entry[i].data(), intent.entry[i].size());
    if (rc == 0) rc = fx.Sync(fds[i]);
    if (rc != 0) failed = Fail(What::Write, LEDGERS[i], -rc);
  }
  if (failed.ok()) {
    int rc = fx.Truncate(intentFile.fd, 0);
    if (rc == 0) rc = fx.Sync(intentFile.fd);
    if (rc == 0) {
      // Committed: an empty journal, should its removal not last, is torn.
      [[maybe_unused]] int closed = intentFile.Close();
      [[maybe_unused]] int gone = fx.Unlink(LEDGER_JOURNAL);
      return Ok();
    }
    failed = Fail(What::Write, LEDGER_JOURNAL, -rc);
  }
  // Not committed: undone now, or, if that fails too, by the next run.
  if (CutBack(fx, intent, fds).ok()) {
    [[maybe_unused]] int closed = intentFile.Close();
    [[maybe_unused]] int gone = fx.Unlink(LEDGER_JOURNAL);
  }
  return failed;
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
