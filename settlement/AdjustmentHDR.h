// The settlement's chief header: the running totals, the split rules, the
// calculator chain and the checkable forms of the calculators.
//
// fareclear settles the records of the six terminal databases as it reads
// them, each of the three calculators' rules adding its
// shares to a pair of totals of its own; the chain's stages then add their
// rule's totals in turn, and the last stage appends the totals to the two
// company ledgers. Each split rule is one pure function returning the change of both
// totals for one record; the chain and the checkable forms call the same
// functions.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

#include "records/Effects.h"
#include "records/Records.h"
#include "settlement/RecordStore.h"

namespace settlement {

using effects::Effects;
using effects::Status;
using terminal::BASIC_FEE;
using terminal::BusTerm_ID;
using terminal::tData;
using terminal::TerminalData;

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

// Which records the transfer and general rules settle.
bool IsTransferGetOff(const TerminalData& record);
bool IsGeneralGetOff(const TerminalData& record);

// The rules, on the fields each reads. `bus`: the record's TerminalID is
// BusTerm_ID.
Shares PenaltyShares(int32_t nonAdFee, int32_t accureMoney);                 // Non_Ad_Calculator's
Shares TransferGetOffShares(bool bus, int32_t addFee, int32_t accureMoney);  // TransferCalculator's
Shares GeneralGetOffShares(bool bus, int32_t addFee);                        // GeneralCalculator's

// The rules on a whole record: nothing for a record that is not a transfer or
// general get-off.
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

// ------------------------------------------------------------ the run

// One calculator's pass over every record, without output: over the run's
// record array, and over whole records.
AdFee ApplyPenaltyRule(const FareRecords& Data, AdFee FeeData);
AdFee ApplyTransferRule(const FareRecords& Data, AdFee FeeData);
AdFee ApplyGeneralRule(const FareRecords& Data, AdFee FeeData);
AdFee ApplyPenaltyRule(const RecordStore& Data, AdFee FeeData);
AdFee ApplyTransferRule(const RecordStore& Data, AdFee FeeData);
AdFee ApplyGeneralRule(const RecordStore& Data, AdFee FeeData);

// Opens a terminal database for reading, and takes the size it has under a
// brief shared lock: a terminal appends each record whole under an exclusive
// one, so that size ends with a whole record. Read no further than `size`.
// What::Read with the errno when it cannot be opened, What::Lock when the
// lock is held too long.
[[nodiscard]] Status OpenDatabase(Effects& fx, const char* name, effects::FileOf& file,
                                  off_t& size);
// The error of a read that meets the end of a database before that size: a
// terminal's restart emptied it during the read, and what was read of it may
// end inside a record. DB_EMPTIED_LINE tells it, with the program and file.
constexpr int DB_EMPTIED = ESTALE;
constexpr const char* DB_EMPTIED_LINE =
    "%s: %s: emptied by a terminal's restart while it was read\n";

// Where a piece of a database cut at a line end begins: `at` just past the
// first line end at or after `from`, or `size` when there is none. Read
// (pread) through `buffer`, never past `size`. 0, or the errno of a failed
// read (DB_EMPTIED when the file ends before `size`).
[[nodiscard]] int AfterLineEnd(const effects::FileOf& file, off_t size, off_t from, char* buffer,
                               std::size_t bufferSize, off_t& at);

// Every record of "1111.txt" to "6666.txt" in the working directory of fx,
// in that order, appended to Data. What::Read when a database cannot be
// opened or read, What::Memory when the records do not fit in memory.
[[nodiscard]] Status ReadDatabases(Effects& fx, FareRecords& Data);
[[nodiscard]] Status ReadDatabases(Effects& fx, RecordStore& Data);

// What the reading settled: each rule's totals over every record, kept apart
// so that each stage of the chain adds its own (modulo 2^64, so in any order).
struct PassTotals {
  AdFee penalty{0, 0, 0};
  AdFee transfer{0, 0, 0};
  AdFee general{0, 0, 0};
  std::size_t count = 0;
};

// What the three rules settle for `count` records like r, added to the
// totals (modulo 2^64, as added one by one); not to the count of records.
void AddRules(PassTotals& totals, const FareRecord& r, uint64_t count);

// The three rules over the run's records, each into its totals.
void ApplyRules(std::span<const FareRecord> Data, PassTotals& totals);
// Adds one reading's totals to another's.
void AddTotals(PassTotals& to, const PassTotals& from);

// The chain. DBRead settles the records as it reads them, on `threads`
// threads (1: the reading is one thread's, as the chain's stages are); each
// stage adds its rule's totals, prints its trace line and calls the next.
// Each returns the failure that ended the run, if any. The last stage prints
// the totals even when a ledger could not be written.
[[nodiscard]] Status DBRead(Effects& fx, unsigned threads = 1);
[[nodiscard]] Status Non_Ad_Calculator(Effects& fx, const PassTotals& Data, std::size_t count);
[[nodiscard]] Status TransferCalculator(Effects& fx, const PassTotals& Data, AdFee FeeData,
                                        std::size_t count);
[[nodiscard]] Status GeneralCalculator(Effects& fx, const PassTotals& Data, AdFee FeeData,
                                       std::size_t count);
[[nodiscard]] Status OutputHandler(Effects& fx, const PassTotals& Data, AdFee FeeData,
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
[[nodiscard]] Status AppendEntries(Effects& fx, const AdFee& FeeData);
// Rolls back what a run interrupted before its commit left in the ledgers,
// under the settlement lock; nothing to do (and no lock taken) when no
// journal is there. What::Lock when the lock is held too long.
[[nodiscard]] Status RecoverLedgers(Effects& fx);

// fareclear's whole run over fx on `threads` threads.
[[nodiscard]] Status MainController(Effects& fx, unsigned threads = 1);
// What fareclear shows for a failure; returns the exit status (0 for none).
int ReportFailure(Effects& fx, const Status& failure);
// fareclear over the real effects on `threads` threads (0: every core the
// process may use); returns the exit status.
int MainController(unsigned threads = 0);

// The cores this process may run on (at least 1).
unsigned UsableCores();

// --threads: the number of threads, 1 to MAX_THREADS. Returns the reason for
// refusing `value`, or an empty text when it is taken.
constexpr unsigned MAX_THREADS = 1024;
std::string ReadThreadCount(const char* value, unsigned& threads);

}  // namespace settlement
