// The settlement's chief header: the running totals, the split rules, the
// calculator chain and the checkable forms of the calculators.
//
// fareclear's reader hands out the records of the six terminal databases
// counted by the fields the rules read (records alike in those fields settle
// alike); that is the run's record array. Each calculator of the chain applies
// its rule to every counted record, adds its shares to the totals it was
// given and calls the next; the last stage appends the totals to the two
// company ledgers. Each split rule is one pure function returning the change
// of both totals for one record; the chain and the checkable forms call the
// same functions.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "effects/Effects.h"
#include "reader/Digest.h"
#include "reader/Reader.h"
#include "records/Records.h"

namespace settlement {

using effects::Effects;
using effects::Status;
using records::BASIC_FEE;
using records::BusTerm_ID;
using records::tData;
using records::TerminalData;

// Totals are 64-bit: a real day's income passes 2^31 won.
struct AdFee {
  int64_t total_subway_fee;
  int64_t total_bus_fee;
  std::time_t ad_day;
};
using myFee = AdFee;

// The in-in penalties the terminal records in nonAdFee.
constexpr int32_t PENALTY_AFTER_SUBWAY_TRANSFER = 600;  // Trans_S_IN_IN
constexpr int32_t PENALTY_AFTER_BUS_TRANSFER = 700;     // B_IN_IN
constexpr int32_t PENALTY_WITHOUT_TRANSFER = 200;       // Not_Trans_S_IN_IN
// The 600 penalty settles a fixed journey; the 200 penalty credits the subway.
constexpr int32_t PENALTY_600_JOURNEY = 1650;
constexpr int32_t PENALTY_200_CREDIT = 1250;

// What one record adds to each company's total.
struct Shares {
  int64_t bus;
  int64_t subway;
};

// The ceiling of num - 0.5: halves go down, everything else to the nearest.
// Saturates at the int64_t range.
int64_t myRound(double num);

// Which records the transfer and general rules settle: get-offs, by the exact
// upper-case flags.
constexpr bool IsTransferGetOff(char TransferFlag, char InOutFlag) {
  return InOutFlag == 'O' && TransferFlag == 'T';
}
constexpr bool IsGeneralGetOff(char TransferFlag, char InOutFlag) {
  return InOutFlag == 'O' && TransferFlag == 'F';
}
bool IsTransferGetOff(const TerminalData& record);
bool IsGeneralGetOff(const TerminalData& record);

// The rules, on the fields each reads. `bus`: the record's TerminalID is
// BusTerm_ID.
Shares PenaltyShares(int32_t nonAdFee, int32_t accureMoney);                 // Non_Ad_Calculator's
Shares TransferGetOffShares(bool bus, int32_t addFee, int32_t accureMoney);  // TransferCalculator's
Shares GeneralGetOffShares(bool bus, int32_t addFee);                        // GeneralCalculator's

// The rules on a record's rule fields: nothing for a record that is not a
// transfer or general get-off.
using reader::RuleFields;
Shares PenaltyShares(const RuleFields& record);
Shares TransferShares(const RuleFields& record);
Shares GeneralShares(const RuleFields& record);
// The same on a whole record.
Shares PenaltyShares(const TerminalData& record);
Shares TransferShares(const TerminalData& record);
Shares GeneralShares(const TerminalData& record);

// Adds shares to totals. Wraps modulo 2^64 instead of overflowing, so the sum
// of both totals stays exact for any field values.
AdFee AddShares(AdFee FeeData, Shares shares);

// The calculators on one record, returning their answer.
namespace check {
int64_t Non_Ad_Calculator(tData Data);
int64_t TransferCalculator(tData Data, myFee FeeData);
int64_t GeneralCalculator(tData Data, myFee FeeData);
using settlement::myRound;
}  // namespace check

// ------------------------------------------------------------ the run log

// What a run read of one database: the bytes its scan went over (the whole
// file as its size was when opened, or up to where a line that is not a
// record stopped it) and their digest (reader::Digest), made on the reading
// threads in the same pass as the records: each chunk's, folded into 0 in
// file order (reader::FoldDigest). Chunks begin after a line end found from
// multiples of the settlement's chunk size, so the digest depends only on the
// bytes (and that size), never on the threads that read them.
struct DbRead {
  uint64_t size = 0;
  uint64_t digest = 0;
  friend bool operator==(const DbRead&, const DbRead&) = default;
};
using RunReads = std::array<DbRead, reader::DB_COUNT>;

// The chunks fareclear reads a database in. On every core of the 15-core
// machine, the 10 M day in chunks of 1 and 2 MiB settled in 0.92 of the time
// of 8 MiB chunks (15 runs each, other work on the machine): the last chunks
// leave fewer threads idle. Each chunk hands over some hundred forms at most.
// The digests depend on it: a run log written with another size repeats none
// of its runs.
constexpr std::size_t SETTLE_CHUNK_BYTES = std::size_t{2} << 20;

// The run log kept beside the ledgers: one line per committed run, appended
// in the same commit as its two ledger entries: the run's ad_day in decimal
// seconds, then for each database in order its name, the size read and the
// digest in 16 lower-case hex digits, then a line end:
//   1767934800 1111.txt 39 0123456789abcdef 2222.txt 0 ... 6666.txt 0 ...
// A run repeats an earlier one when every database's size and digest are
// those of one earlier line, and one database at least was not empty.
constexpr const char* RUN_LOG = ".settlement-runs";
struct LoggedRun {
  int64_t adDay = 0;
  RunReads reads;
  bool anyRecords() const;
};
std::string RunLogLine(const LoggedRun& run);
// A whole line without its line end; nothing when it is no run.
std::optional<LoggedRun> ParseRunLogLine(std::string_view line);
// The first run of `log` (its text) that `run` repeats.
std::optional<LoggedRun> EarlierRun(std::string_view log, const LoggedRun& run);

// ------------------------------------------------------------ the run

// What a run tells besides its totals: the earlier run of the run log whose
// records it settled again, if any.
struct RunNotes {
  std::optional<std::time_t> repeats;
};

// The run's record array: every record of the six databases, counted by its
// rule fields (each form once), and how many records there are; what was
// read of each database; where the run's notes go.
struct DayRecords {
  std::vector<reader::CountedForm> forms;
  std::size_t count = 0;
  std::vector<uint32_t> slots;  // of each form's hash: its index + 1, or 0
  RunReads reads;
  RunNotes* notes = nullptr;
};
// Counts `form` into the array (the counts modulo 2^64).
void AddForm(DayRecords& Data, const reader::CountedForm& form);
// ledgers.cpp's name for the array the chain hands on.
using PassTotals = DayRecords;

// One calculator's rule over every record of the array, added to FeeData.
using Rule = Shares (*)(const RuleFields&);
AdFee ApplyRule(const DayRecords& Data, AdFee FeeData, Rule rule);

// The chain. DBRead reads every record of "1111.txt" to "6666.txt" in that
// order, on `threads` threads (1: the reading is one thread's, as the
// chain's stages are); each stage applies its rule, prints its trace line
// and calls the next. Each returns the failure that ended the run, if any.
// The last stage prints the totals even when a ledger could not be written.
// `stops` gets each file's end (where a line that is not a record stopped it).
using Stops = std::array<reader::FileEnd, reader::DB_COUNT>;
[[nodiscard]] Status DBRead(Effects& fx, unsigned threads, Stops& stops,
                            RunNotes* notes = nullptr);
[[nodiscard]] Status Non_Ad_Calculator(Effects& fx, const DayRecords& Data, std::size_t count);
[[nodiscard]] Status TransferCalculator(Effects& fx, const DayRecords& Data, AdFee FeeData,
                                        std::size_t count);
[[nodiscard]] Status GeneralCalculator(Effects& fx, const DayRecords& Data, AdFee FeeData,
                                       std::size_t count);
[[nodiscard]] Status OutputHandler(Effects& fx, const DayRecords& Data, AdFee FeeData,
                                   std::size_t count);

// The ledgers, and the append of one run's two entries: both or neither,
// whatever other runs do at the same time. ad_day dates them. The run's
// intent is kept in LEDGER_JOURNAL until both entries are durable; the
// settlement lock (an exclusive flock on SUBWAY_LEDGER) is held meanwhile.
constexpr const char* SUBWAY_LEDGER = "SubwayCompany.txt";
constexpr const char* BUS_LEDGER = "BusCompany.txt";
constexpr const char* LEDGER_JOURNAL = ".ledger-journal";
// An entry: "Date : " and the ctime text (which ends with its line end), then
// the income. farereport --ledgers reads them back.
constexpr const char* SUBWAY_ENTRY_FORMAT = "Date : %sSubway Income : %lld Won\n";
constexpr const char* BUS_ENTRY_FORMAT = "Date : %sBus Income : %lld Won\n";
// With the run's reads, its line of RUN_LOG is the commit's third append,
// when the log may be believed (a regular file of this user nobody else may
// write, ending with a line end; made 0644 when missing); otherwise the
// ledgers are written without it. `notes` gets the earlier run it repeats.
[[nodiscard]] Status AppendEntries(Effects& fx, const AdFee& FeeData);
[[nodiscard]] Status AppendEntries(Effects& fx, const AdFee& FeeData, const RunReads* reads,
                                   RunNotes* notes);
// Rolls back what a run interrupted before its commit left in the ledgers,
// under the settlement lock; nothing to do (and no lock taken) when no
// journal is there. What::Lock when the lock is held too long.
[[nodiscard]] Status RecoverLedgers(Effects& fx);

// fareclear's whole run over fx on `threads` threads; `stops` as DBRead's.
[[nodiscard]] Status MainController(Effects& fx, unsigned threads, Stops& stops);
[[nodiscard]] Status MainController(Effects& fx, unsigned threads, Stops& stops,
                                    RunNotes& notes);
[[nodiscard]] Status MainController(Effects& fx, unsigned threads = 1);
// What fareclear shows for the end of a run: the failure, or each file a
// line that is not a record stopped; returns the exit status. With notes,
// first the line that says a run settled again what an earlier one had.
int ReportRun(Effects& fx, const Status& failure, const Stops& stops);
int ReportRun(Effects& fx, const Status& failure, const Stops& stops, const RunNotes& notes);
// fareclear over the real effects on `threads` threads (0: every core the
// process may use); returns the exit status.
int MainController(unsigned threads = 0);

}  // namespace settlement
