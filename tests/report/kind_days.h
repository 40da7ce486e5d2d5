// Hand-made days, one for each kind of journey: the lines of the riders' tags
// in the terminals' files, and the kinds they come to.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "records/Records.h"
#include "report/Kinds.h"
#include "report/Reconcile.h"

namespace kinddays {

using report::Kind;
using records::TerminalData;

constexpr int64_t T0 = 1767934800;

// One database line as the terminal writes it.
inline std::string Line(int32_t id, int32_t basic, int32_t nonAd, int32_t add, int32_t user,
                        char transfer, int32_t accure, char inOut, int64_t at) {
  TerminalData r{id,     basic,
                 nonAd,  add,
                 user,   transfer,
                 accure, id == records::BusTerm_ID ? 'B' : 'S',
                 inOut,  static_cast<std::time_t>(at)};
  return records::FormatRecord(r);
}

// The lines of the riders' tags, in the terminals' files.
using Files = std::map<int32_t, std::string>;

struct KindRow {
  const char* name;
  Files files;
  std::map<Kind, report::KindTally> kinds;  // every other kind: none
};
inline void PrintTo(const KindRow& row, std::ostream* os) {
  *os << row.name;
}

// Riders 1.. each on a journey of their own.
inline const std::vector<KindRow> KIND_ROWS = {
    {"BalancedJourneys",
     {{1111, Line(1111, 1050, 0, 0, 1, 'F', 1050, 'I', T0) +
                 Line(1111, 0, 0, 600, 2, 'T', 1050, 'O', T0 + 40)},
      {3333, Line(3333, 0, 0, 200, 1, 'F', 1250, 'O', T0 + 20)},
      // 2: bus, then a transfer to the subway; 3: an in-in after a bus transfer
      {6666, Line(6666, 1050, 0, 0, 2, 'F', 1050, 'I', T0) +
                 Line(6666, 0, 0, 0, 2, 'F', 1050, 'O', T0 + 10) +
                 Line(6666, 0, 0, 0, 3, 'T', 1050, 'I', T0 + 15) +
                 Line(6666, 1050, 700, 0, 3, 'F', 1050, 'I', T0 + 30) +
                 Line(6666, 0, 0, 0, 3, 'F', 1050, 'O', T0 + 50)},
      {2222, Line(2222, 0, 0, 0, 2, 'T', 1050, 'I', T0 + 12) +
                 Line(2222, 1050, 0, 0, 3, 'F', 1050, 'I', T0 + 1) +
                 Line(2222, 0, 0, 0, 3, 'F', 1050, 'O', T0 + 14)}},
     {}},
    {"OpenAtEnd",
     {{4444, Line(4444, 1050, 0, 0, 7, 'F', 1050, 'I', T0)}},
     {{Kind::OpenAtEnd, {1, -1050}}}},
    {"BusLegLeftByInIn",
     {{6666, Line(6666, 1050, 0, 0, 7, 'F', 1050, 'I', T0)},
      {5555, Line(5555, 1050, 0, 0, 7, 'F', 1050, 'I', T0 + 60) +
                 Line(5555, 0, 0, 0, 7, 'F', 1050, 'O', T0 + 90)}},
     {{Kind::BusLegLeftByInIn, {1, -1050}}}},
    {"RepeatedGetOff",
     {{1111, Line(1111, 1050, 0, 0, 7, 'F', 1050, 'I', T0)},
      {2222, Line(2222, 0, 0, 100, 7, 'F', 1150, 'O', T0 + 60) +
                 Line(2222, 0, 0, 100, 7, 'F', 1150, 'O', T0 + 61) +
                 Line(2222, 0, 0, 0, 7, 'F', 1050, 'O', T0 + 62)}},
     {{Kind::RepeatedGetOff, {2, 2100}}}},
    {"GetOffWithoutGetOn",
     {{3333, Line(3333, 0, 0, 300, 7, 'F', 1350, 'O', T0)}},
     {{Kind::GetOffWithoutGetOn, {1, 1050}}}},
    {"OtherForARecordOfNoDirection",
     {{1111, Line(1111, 1050, 0, 0, 7, 'F', 1050, 'x', T0)}},
     {{Kind::Other, {1, -1050}}}},
    // Records the terminal never writes. A get-off that paid the base fare
    // comes to 0: it is of no kind, not a +1050 kind with amount 0.
    {"GetOffWithABaseFeeIsOfNoKind",
     {{3333, Line(3333, 1050, 0, 0, 7, 'F', 1050, 'O', T0) +
                 Line(3333, 1050, 0, 0, 7, 'F', 1050, 'O', T0 + 5)}},
     {}},
    // ... and one that paid half of it comes to +525: other.
    {"GetOffWithHalfABaseFeeIsOther",
     {{3333, Line(3333, 525, 0, 0, 7, 'F', 1050, 'O', T0)}},
     {{Kind::Other, {1, 525}}}},
    // A get-on's difference is split: its base fare opens the leg (here
    // still open at the end), the rest goes to what it closes, here no leg:
    // other.
    {"GetOnWithAnAddFeeSplitsItsDifference",
     {{1111, Line(1111, 1050, 0, 300, 7, 'F', 1050, 'I', T0)}},
     {{Kind::OpenAtEnd, {1, -1050}}, {Kind::Other, {1, -300}}}},
    // A leg opened by another base fare comes to another amount: other.
    {"GetOnWithAnotherBaseFeeIsOther",
     {{1111, Line(1111, 500, 0, 0, 7, 'F', 500, 'I', T0)}},
     {{Kind::Other, {1, -500}}}},
    // A get-off with a 600 penalty is credited the penalty, as an in-in
    // get-on is, and the base fare of the leg it closes: it balances.
    {"GetOffWithAPenaltyIsCreditedItsPenalty",
     {{1111, Line(1111, 1050, 0, 0, 7, 'F', 1050, 'I', T0) +
                 Line(1111, 0, 600, 0, 7, 'F', 1050, 'O', T0 + 60)}},
     {}},
    // A get-off and the transfer get-on it leads to in one second, the get-on
    // in the earlier file: the get-off still comes first.
    {"TransferGetOnAfterTheGetOffOfItsSecond",
     {{6666, Line(6666, 1050, 0, 0, 7, 'F', 1050, 'I', T0) +
                 Line(6666, 0, 0, 0, 7, 'F', 1050, 'O', T0 + 30)},
      {1111, Line(1111, 0, 0, 0, 7, 'T', 1050, 'I', T0 + 30)},
      {3333, Line(3333, 0, 0, 300, 7, 'T', 1050, 'O', T0 + 90)}},
     {}},
};

// The days a test runs on: a generated one (no files: the test makes it) and
// each kind's.
struct TestDay {
  const char* name;
  Files files;  // none: a generated day
};
inline void PrintTo(const TestDay& day, std::ostream* os) {
  *os << day.name;
}

inline std::vector<TestDay> GeneratedAndKindDays() {
  std::vector<TestDay> days = {{"GeneratedDay", {}}};
  for (const KindRow& row : KIND_ROWS) days.push_back({row.name, row.files});
  return days;
}

}  // namespace kinddays
