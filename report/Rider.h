// One rider's statement, the answer to "I was charged twice": every record
// of the rider in journey order, the journeys they make, what the
// settlement's rules credit each company for them, and the kinds of journey
// the reconciliation puts the rider's differences in.
//
// The statement runs the reconciliation itself (Reconcile.h) over the
// rider's records alone: a rider's kinds depend on that rider's records only,
// so they are exactly the rider's share of the day's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/options.h"
#include "effects/Effects.h"
#include "report/DayWalk.h"
#include "report/Output.h"
#include "report/Reconcile.h"

namespace report {

// One record of the rider, with what it paid and what it is credited.
struct RiderRecord {
  PlacedRecord placed;
  int64_t paid = 0;
  Credit credit{0, 0};
  std::size_t journey = 0;  // index in RiderStatement::journeys
  // The kind this record settled the leg it closed into, if any (KIND_COUNT:
  // none): a record closes at most one leg.
  std::size_t kind = KIND_COUNT;
  int64_t kindAmount = 0;
};

enum class Ending { GotOff, LeftByGetOn, OpenAtEnd };

// A journey: from an ordinary get-on (or the rider's first record) to the
// record before the next ordinary get-on. An in-in get-on begins the next
// journey, but its penalty and what the rules credit for it settle this one;
// only its base fare is the next journey's.
struct RiderJourney {
  std::size_t first = 0;  // its records, indices in RiderStatement::records
  std::size_t last = 0;
  Ending ending = Ending::OpenAtEnd;
  int64_t paid = 0;
  Credit credit{0, 0};
  std::array<KindTally, KIND_COUNT> kinds{};
};

struct RiderStatement {
  int32_t userID = 0;
  std::vector<RiderRecord> records;
  std::vector<RiderJourney> journeys;
  std::array<KindTally, KIND_COUNT> kinds{};  // the rider's, as the day's reconciliation has them
  // The open leg at the end of the day: what it settled into (KIND_COUNT: none).
  std::size_t endOfDayKind = KIND_COUNT;
  int64_t endOfDayAmount = 0;
};

// Adds one record of the rider, in journey order.
void AddRiderRecord(RiderStatement& statement, Reconciliation& day, const PlacedRecord& placed);
// After the rider's last record.
void EndRiderDay(RiderStatement& statement, Reconciliation& day);

// The statement of `userID` over the files of `names`, read once (with
// `threads`, each file read ahead on a thread of its own).
[[nodiscard]] effects::Status ReadRider(effects::Effects& fx, const Sources& names,
                                        bool missingIsEmpty, bool threads, int32_t userID,
                                        RiderStatement& statement, WalkedFiles& files);

std::string FormatRider(const RiderStatement& statement, const Sources& sources, Layout layout);

// --rider ID: a user ID as the databases write it (a decimal int32).
cli::Refusal ReadRiderID(const char* value, int32_t& userID);

}  // namespace report
