// The history of the settlement: every entry of both company ledgers, paired
// run by run, and which runs credited again what an earlier run had already
// credited, told by the run log fareclear keeps beside the ledgers.
//
// The run log, settlement::RUN_LOG, has one line per finished run (see
// settlement/AdjustmentHDR.h for its lines and when a run repeats another).
// Log lines go with ledger entries by ad_day, whose ctime text dates the
// entry.
// The log is believed only when this user owns it and no one else may write
// it; a last line without its line end is a run that stopped writing it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/Effects.h"
#include "report/Output.h"
#include "report/Reconcile.h"

namespace report {

// A ledger larger than this is refused unread (EFBIG): a million runs.
constexpr off_t MAX_LEDGER_BYTES = off_t{64} << 20;

struct LedgerEntry {
  std::string date;  // the ctime text, without its line end
  int64_t income = 0;
};

// One ledger as read.
struct LedgerRead {
  bool present = false;
  std::vector<LedgerEntry> entries;
  int64_t stoppedAtLine = 0;  // the line that does not begin an entry; 0: read to the end
  int64_t linesAfter = 0;
};

struct HistoryRun {
  std::optional<LedgerEntry> subway;
  std::optional<LedgerEntry> bus;
  bool logged = false;                   // its line of the run log was found
  std::optional<std::size_t> repeats;    // the earlier run (index in runs) it repeats
  std::optional<std::string> repeatsOf;  // the ctime of that run when no ledger entry has it
};

enum class RunLog { Absent, Believed, NotBelieved };

struct LedgerHistory {
  LedgerRead subway;
  LedgerRead bus;
  std::vector<HistoryRun> runs;  // the i-th entry of each ledger
  RunLog log = RunLog::Absent;
  std::string doubt;            // why the log is not believed
  int64_t logLines = 0;         // runs the log holds
  int64_t logLinesIgnored = 0;  // torn or not a run
};

// The ledgers and the run log of `dir` ("" for the working directory).
// What::Read with the errno when a ledger that is there cannot be read
// (EFBIG beyond MAX_LEDGER_BYTES); a run log that is not believed is no
// failure (`doubt` says why). `names` keeps the files' names for a failure.
struct LedgerNames {
  std::string subway;
  std::string bus;
  std::string log;
};
LedgerNames LedgerFiles(const std::string& dir);
[[nodiscard]] effects::Status ReadLedgerHistory(effects::Effects& fx, const LedgerNames& names,
                                                LedgerHistory& history);

std::string FormatLedgerHistory(const LedgerHistory& history, const LedgerNames& names,
                                Layout layout);

}  // namespace report
