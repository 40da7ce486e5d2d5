// The operator's reconciliation of a day: what the riders paid, what the
// settlement's rules credit each company, and the difference broken into
// named kinds of journey.
//
// Pure accounting over records: the caller reads the databases and hands the
// records over in journey order (see AddRecord); nothing here touches a file.
//
// Exactness: every record's own difference, credited minus paid, goes to
// exactly one place: the open leg of its rider, or a kind. A leg's amount goes
// to a kind when the leg closes (or at the end of the day), so the kinds sum
// to credited minus paid for any input, modulo 2^64 as the settlement's totals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/Records.h"
#include "report/Kinds.h"
#include "settlement/AdjustmentHDR.h"

namespace report {

// Sums of money wrap modulo 2^64, as fareclear's totals do.
constexpr int64_t Add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t Sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

constexpr std::size_t TERMINALS = terminal::TERMINAL_IDS.size();

// The in-in penalties, in the order of the report's columns.
constexpr std::array<int32_t, 3> PENALTIES = {settlement::PENALTY_AFTER_SUBWAY_TRANSFER,
                                              settlement::PENALTY_AFTER_BUS_TRANSFER,
                                              settlement::PENALTY_WITHOUT_TRANSFER};

// One terminal's database as read.
struct TerminalTally {
  bool present = true;  // false: an archive that is not there, read as empty
  int64_t records = 0;
  int64_t stoppedAtLine = 0;  // the line that is not a record, 0 when the file was read to its end
  int64_t linesAfter = 0;     // lines after that one, left unread
  int64_t getOns = 0;
  int64_t getOffs = 0;
  int64_t transfers = 0;               // transfer get-ons
  std::array<int64_t, 3> penalties{};  // in-in get-ons by nonAdFee, in the order of PENALTIES
  int64_t paid = 0;                    // basicFee + nonAdFee + addFee of its records
  int64_t creditedSubway = 0;          // what the rules credit for its records
  int64_t creditedBus = 0;
};

struct KindTally {
  int64_t count = 0;
  int64_t amount = 0;  // credited minus paid, in won
};

// What a rider's journey looks like after the rider's latest record.
struct RiderState {
  int64_t pending = 0;  // credited minus paid of the open leg so far
  bool onBoard = false;
  bool legByTransfer = false;
  bool legOnBus = false;
};

// userID -> RiderState, open addressing: a day has hundreds of thousands of
// riders and every record looks one up.
struct Riders {
  std::vector<int32_t> keys;
  std::vector<RiderState> states;
  std::vector<uint8_t> used;
  std::size_t count = 0;
};

// The state of userID, a fresh one (and `fresh` set) when it has none yet.
RiderState& Rider(Riders& riders, int32_t userID, bool& fresh);

struct Reconciliation {
  std::array<TerminalTally, TERMINALS> terminals{};
  std::array<KindTally, KIND_COUNT> kinds{};
  Riders riders;
};

// What the rules credit for one record, by company.
struct Credit {
  int64_t subway;
  int64_t bus;
};
Credit Credited(const terminal::TerminalData& record);
int64_t Paid(const terminal::TerminalData& record);

// One record of the database of TERMINAL_IDS[file]. Each rider's records
// must come in journey order (see AddSameTime); the records of one file in
// the file's order.
void AddRecord(Reconciliation& day, std::size_t file, const terminal::TerminalData& record);

// A record and the index of its file in TERMINAL_IDS.
struct FileRecord {
  std::size_t file;
  terminal::TerminalData record;
};

// Every record of one TagTime, from all files, each file's in its order:
// handed to AddRecord in journey order. For one rider at one time, the
// records of each file stay in their order; across files the lower file
// comes first, save that a transfer get-on comes after the rider's other
// records of that time (it continues a get-off, which may stand in a later
// file). Reorders `records`.
void AddSameTime(Reconciliation& day, std::vector<FileRecord>& records);

// After the last record: the legs still open go to their kinds.
void EndOfDay(Reconciliation& day);

// The network's totals.
struct Network {
  int64_t paid = 0;
  int64_t creditedSubway = 0;
  int64_t creditedBus = 0;
  int64_t overall = 0;     // creditedSubway + creditedBus, fareclear's Overall Fee
  int64_t difference = 0;  // overall - paid, the sum of the kinds
  bool stopped = false;    // a database stopped before its end
};
Network NetworkTotals(const Reconciliation& day);

}  // namespace report
