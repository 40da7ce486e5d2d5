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

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "records/Records.h"
#include "report/Kinds.h"
#include "reader/HugeBlock.h"
#include "settlement/AdjustmentHDR.h"

namespace report {

// Sums of money wrap modulo 2^64, as fareclear's totals do.
constexpr int64_t Add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t Sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

constexpr std::size_t TERMINALS = records::TERMINAL_IDS.size();

// The in-in penalties, in the order of the report's columns.
constexpr std::array<int32_t, 3> PENALTIES = {settlement::PENALTY_AFTER_SUBWAY_TRANSFER,
                                              settlement::PENALTY_AFTER_BUS_TRANSFER,
                                              settlement::PENALTY_WITHOUT_TRANSFER};

constexpr std::size_t HOURS_PER_DAY = 24;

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
  // The earliest and the latest TagTime of its records (none: no records).
  int64_t firstTag = std::numeric_limits<int64_t>::max();
  int64_t lastTag = std::numeric_limits<int64_t>::min();
  // Its records by the hour of the day their TagTime falls in, local time.
  std::array<int64_t, HOURS_PER_DAY> tagsByHour{};
  // The quarter hour of the latest record and its local hour: one time zone
  // lookup per quarter hour, not per record.
  int64_t quarterStart = std::numeric_limits<int64_t>::min();
  std::size_t quarterHour = 0;
};

// The hour of the day (0 to 23) of a time in the local time zone, looked up
// once per quarter hour in `tally`'s cache: zones are whole quarter hours
// from UTC and change on quarter hours, so all of a quarter hour of UTC is in
// one local hour.
std::size_t LocalHour(TerminalTally& tally, int64_t time);

// The local hours of the quarter hours met in one reading, kept for a
// thread: records in no order of time (files grouped by rider) meet each
// quarter hour again and again. Cleared before a reading (the zone may have
// changed between readings); trivial to destroy, so that a thread may keep
// one without registering anything at its start.
struct HourCache {
  static constexpr std::size_t QUARTERS = 4096;  // 42 days without two in one place
  // No quarter hour is numbered so (see QuarterOf).
  static constexpr int64_t NONE = std::numeric_limits<int64_t>::max();
  std::array<int64_t, QUARTERS> quarter;  // the number of the quarter kept in each place
  std::array<uint8_t, QUARTERS> hour;
  void Clear() { quarter.fill(NONE); }
};
static_assert(std::is_trivially_destructible_v<HourCache>);

constexpr int64_t QUARTER_SECONDS = 15 * 60;

// Whether time is in the quarter hour of the tally's latest record.
inline bool InLastQuarter(const TerminalTally& t, int64_t time) {
  return static_cast<uint64_t>(time) - static_cast<uint64_t>(t.quarterStart) <
         static_cast<uint64_t>(QUARTER_SECONDS);
}

// Where time's quarter hour of UTC starts. That of the least times would
// start before the least: it starts there (they are in no calendar's years,
// all in hour 0).
inline int64_t QuarterStart(int64_t time) {
  int64_t start = time / QUARTER_SECONDS * QUARTER_SECONDS;
  if (start > time) {  // before 1970
    constexpr int64_t LEAST = std::numeric_limits<int64_t>::min();
    start = start >= LEAST + QUARTER_SECONDS ? start - QUARTER_SECONDS : LEAST;
  }
  return start;
}

// The number of time's quarter hour of UTC, counted from 1970 (below 0
// before): one division, where QuarterStart's start would be divided again
// to find its place in the cache.
inline int64_t QuarterOf(int64_t time) {
  if (time >= 0) [[likely]] {  // unsigned: no rounding towards 0 to mend
    return static_cast<int64_t>(static_cast<uint64_t>(time) / QUARTER_SECONDS);
  }
  int64_t quarter = time / QUARTER_SECONDS;  // towards 0; its product never overflows
  return quarter - (quarter * QUARTER_SECONDS > time ? 1 : 0);
}

// The local hour of time's quarter hour (number `quarter`), looked up and
// kept in place `at` of the cache.
uint8_t LookUpHour(HourCache& cache, std::size_t at, int64_t quarter, int64_t time);

// The local hour of time's quarter hour, from the cache.
inline std::size_t CachedHour(HourCache& cache, int64_t time) {
  int64_t quarter = QuarterOf(time);
  auto at = static_cast<std::size_t>(static_cast<uint64_t>(quarter) % HourCache::QUARTERS);
  return cache.quarter[at] == quarter ? cache.hour[at] : LookUpHour(cache, at, quarter, time);
}

inline std::size_t LocalHour(TerminalTally& t, int64_t time, HourCache& cache) {
  if (InLastQuarter(t, time)) return t.quarterHour;
  t.quarterHour = CachedHour(cache, time);
  t.quarterStart = QuarterStart(time);
  return t.quarterHour;
}

struct KindTally {
  int64_t count = 0;
  int64_t amount = 0;  // credited minus paid, in won
};

// A rider's journey after the rider's latest record, in one 8-byte slot of
// the rider table: a day has hundreds of thousands of riders and every record
// looks one up at random, so the table is kept as small as it can be.
struct RiderSlot {
  int32_t userID;
  // RIDER_* and, above them, of an open leg the base fare its get-on paid
  // (credited minus paid of the leg so far is its negative): the fare itself
  // when RIDER_FEE_BITS hold it, otherwise RIDER_FEE_ASIDE and the fare in
  // the table's `asideFees`.
  uint32_t state;
};
constexpr uint32_t RIDER_USED = 1;         // the slot holds a rider
constexpr uint32_t RIDER_ON_BOARD = 2;     // a leg is open
constexpr uint32_t RIDER_BY_TRANSFER = 4;  // the open leg began with a transfer get-on
constexpr uint32_t RIDER_ON_BUS = 8;       // the open leg began at the bus station
constexpr unsigned RIDER_FEE_SHIFT = 4;
constexpr unsigned RIDER_FEE_BITS = 32 - RIDER_FEE_SHIFT;
constexpr int32_t RIDER_FEE_ASIDE = -(int32_t{1} << (RIDER_FEE_BITS - 1));  // the least it holds
static_assert(sizeof(RiderSlot) == 8);

// userID -> RiderSlot, open addressing with linear probing, at most three
// quarters full (RidersHeld), on huge pages once it is past its first size:
// every record looks a rider up at random. The first is half a huge page:
// each rider thread has a table, and the steps held for it are as many as
// its slots.
constexpr std::size_t FIRST_RIDER_SLOTS = reader::HUGE_PAGE_BYTES / 2 / sizeof(RiderSlot);
// The riders a table of `capacity` slots holds before it grows: fuller than
// half, so that less of it is out of the cache (the 300,000 riders of a
// month in 4 MiB, not 8), the probes past home mostly in the same line.
constexpr std::size_t RidersHeld(std::size_t capacity) {
  return capacity / 4 * 3;
}
struct Riders {
  reader::HugeBlock<RiderSlot> slots;
  std::size_t capacity = 0;  // a power of 2
  unsigned homeShift = 0;    // 64 - log2(capacity): RiderHome's shift, kept for every step
  std::size_t count = 0;
  // The base fares of open legs beyond RIDER_FEE_BITS, by rider: none on a
  // day of the terminals' fares, and never more than the riders.
  std::unordered_map<int32_t, int32_t> asideFees;
  // The riders while the table grows, kept for its room.
  std::vector<RiderSlot> regrown;
};

inline uint64_t RiderHash(int32_t userID) {
  return static_cast<uint32_t>(userID) * 0x9e3779b97f4a7c15ULL;
}

// The hash's top bits: the riders of each range of hashes have their homes
// in one range of slots, at every capacity.
inline std::size_t RiderHome(int32_t userID, std::size_t capacity) {
  assert(capacity > 1 && (capacity & (capacity - 1)) == 0);
  return static_cast<std::size_t>(RiderHash(userID) >> (64 - __builtin_ctzll(capacity)));
}

// The same in the table as it is (not empty).
inline std::size_t RiderHome(const Riders& riders, int32_t userID) {
  assert(riders.capacity == std::size_t{1} << (64 - riders.homeShift));
  return static_cast<std::size_t>(RiderHash(userID) >> riders.homeShift);
}

// Asks for the slot of userID to be brought into the cache.
inline void PrefetchRider(const Riders& riders, int32_t userID) {
  if (riders.capacity != 0) __builtin_prefetch(&riders.slots[RiderHome(riders, userID)], 1);
}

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
Credit Credited(const records::TerminalData& record);
int64_t Paid(const records::TerminalData& record);

// What a rider's journey needs of one record.
struct Step {
  std::time_t time;
  int64_t delta;  // credited minus paid
  int32_t userID;
  int32_t basicFee;
  int32_t nonAdFee;
  uint8_t flags;  // STEP_*
};
constexpr uint8_t STEP_GET_ON = 1;    // InOutFlag 'I'
constexpr uint8_t STEP_GET_OFF = 2;   // InOutFlag 'O'
constexpr uint8_t STEP_TRANSFER = 4;  // TransferFlag 'T'
constexpr uint8_t STEP_ORDINARY = 8;  // TransferFlag 'F'
constexpr uint8_t STEP_BUS = 16;      // at the bus station

// Counts one record of a terminal's database into its tally; what its
// rider's journey needs of it.
Step TallyRecord(TerminalTally& terminal, const records::TerminalData& record);

// The same in two halves: `count` records alike in all but their TagTime
// and userID (those of the step returned are record's), and one record's
// TagTime.
Step TallyForm(TerminalTally& terminal, const records::TerminalData& record, uint64_t count);
void TallyTime(TerminalTally& terminal, int64_t time);

// The same, the hour of a quarter hour met before from `cache`: inline, as
// it is called for every record.
inline void TallyTime(TerminalTally& t, int64_t time, HourCache& cache) {
  if (time < t.firstTag) t.firstTag = time;
  if (time > t.lastTag) t.lastTag = time;
  ++t.tagsByHour[LocalHour(t, time, cache)];
}

// TallyTime for each of `count` records (anything with a TagTime) whose
// times never go back: each quarter hour's records counted at once, its
// end searched for, not met record by record.
template <class Record>
void TallyTimesInOrder(TerminalTally& t, const Record* records, std::size_t count,
                       HourCache& cache) {
  if (count == 0) return;
  if (records[0].TagTime < t.firstTag) t.firstTag = records[0].TagTime;
  if (records[count - 1].TagTime > t.lastTag) t.lastTag = records[count - 1].TagTime;
  for (std::size_t i = 0; i < count;) {
    std::size_t hour = LocalHour(t, records[i].TagTime, cache);
    // From records[i] on (at or after the quarter's start), in the quarter
    // up to the first that is not.
    auto in = [&](std::size_t k) { return InLastQuarter(t, records[k].TagTime); };
    std::size_t low = i;  // in the quarter
    std::size_t step = 1;
    while (step < count - low && in(low + step)) {
      low += step;
      step *= 2;
    }
    std::size_t high = std::min(low + step, count);  // not in it, or the end
    while (high - low > 1) {
      std::size_t mid = low + (high - low) / 2;
      (in(mid) ? low : high) = mid;
    }
    t.tagsByHour[hour] += static_cast<int64_t>(high - i);
    i = high;
  }
}

// TallyTime for times in no order, one at a time, into the earliest and
// latest so far and hour counts kept apart from a tally, added to it at the
// end: inline, so that a pass over records for another end tallies their
// times on the way. The counts go into four tables in turn: records of one
// hour one after the other would each wait for the count before.
constexpr std::size_t TIME_TURNS = 4;
using HoursInTurns = std::array<std::array<int64_t, HOURS_PER_DAY>, TIME_TURNS>;
// The time of the record at `place` (any count that goes up by one).
inline void TallyUnordered(int64_t& first, int64_t& last, HoursInTurns& byHour,
                           std::size_t place, int64_t time, HourCache& cache) {
  first = std::min(first, time);
  last = std::max(last, time);
  // Not by the quarter of the record before: in no time order, the next
  // is seldom in it, and the branch would be mistaken as often.
  ++byHour[place % TIME_TURNS][CachedHour(cache, time)];
}
inline void AddUnordered(TerminalTally& t, int64_t first, int64_t last, const HoursInTurns& byHour) {
  t.firstTag = first;
  t.lastTag = last;
  for (const auto& turn : byHour) {
    for (std::size_t h = 0; h < HOURS_PER_DAY; ++h) t.tagsByHour[h] += turn[h];
  }
}

// TallyTime for each of `count` records in any order; whether their times
// never go back. Those up to the first that goes back are tallied as in
// order.
template <class Record>
bool TallyTimes(TerminalTally& t, const Record* records, std::size_t count, HourCache& cache) {
  if (count == 0) return true;
  std::size_t ordered = 1;  // records[0, ordered) are in time order
  while (ordered < count && records[ordered].TagTime >= records[ordered - 1].TagTime) ++ordered;
  TallyTimesInOrder(t, records, ordered, cache);
  HoursInTurns byHour{};
  int64_t first = t.firstTag;
  int64_t last = t.lastTag;
  std::size_t i = ordered;
  // Four at a time, each into its own table: no turn to count.
  for (; i + TIME_TURNS <= count; i += TIME_TURNS) {
    static_assert(TIME_TURNS == 4);
    TallyUnordered(first, last, byHour, 0, records[i].TagTime, cache);
    TallyUnordered(first, last, byHour, 1, records[i + 1].TagTime, cache);
    TallyUnordered(first, last, byHour, 2, records[i + 2].TagTime, cache);
    TallyUnordered(first, last, byHour, 3, records[i + 3].TagTime, cache);
  }
  for (; i < count; ++i) TallyUnordered(first, last, byHour, i, records[i].TagTime, cache);
  AddUnordered(t, first, last, byHour);
  return ordered == count;
}

// A get-on with TransferFlag 'T'.
constexpr bool IsTransferGetOn(const Step& step) {
  return (step.flags & (STEP_GET_ON | STEP_TRANSFER)) == (STEP_GET_ON | STEP_TRANSFER);
}

// ------------------------------------------------------ a rider's step
//
// Every record takes one, so its common ways are inline and the rare ones
// (a rider met first, a fare held aside, an in-in, a get-off off board) are
// not.

// The slot of a rider met first (flags RIDER_USED only), the table grown
// when it would hold more than RidersHeld.
RiderSlot& NewRider(Riders& riders, int32_t userID);

// A slot's rider and whether it is used, in one word: a probe is one load
// and one comparison.
constexpr uint64_t RiderWord(const RiderSlot& r) {
  return std::bit_cast<uint64_t>(r);
}
constexpr uint64_t UsedBy(int32_t userID) {
  return RiderWord(RiderSlot{userID, RIDER_USED});
}
constexpr uint64_t RIDER_KEY_BITS = RiderWord(RiderSlot{-1, RIDER_USED});

// The same of a user ID's 32 bits as they are held (zero above them).
constexpr uint64_t UsedByBits(uint64_t userBits) {
  return userBits | UsedBy(0);
}
static_assert(UsedByBits(uint32_t{0xfffffffe}) == UsedBy(-2));

// Whether slot r holds the rider of `wanted` (UsedBy).
constexpr bool Holds(const RiderSlot& r, uint64_t wanted) {
  return (RiderWord(r) & RIDER_KEY_BITS) == wanted;
}

// The slot of userID, a fresh one (state RIDER_USED only, and `fresh` set)
// when it has none yet. Valid until the next call.
inline RiderSlot& FindRider(Riders& riders, int32_t userID, bool& fresh) {
  if (riders.capacity != 0) {
    std::size_t mask = riders.capacity - 1;
    uint64_t wanted = UsedBy(userID);
    for (std::size_t s = RiderHome(riders, userID);; s = (s + 1) & mask) {
      RiderSlot& r = riders.slots[s];
      if (Holds(r, wanted)) [[likely]] {
        fresh = false;
        return r;
      }
      if ((r.state & RIDER_USED) == 0) break;
    }
  }
  fresh = true;
  return NewRider(riders, userID);
}

// The base fare of userID's open leg held aside, no longer held.
int32_t TakeAsideFee(Riders& riders, int32_t userID);
void PutAsideFee(Riders& riders, int32_t userID, int32_t basicFee);

// Credited minus paid so far of the rider's open leg, which closes.
inline int64_t CloseLeg(Riders& riders, RiderSlot& r) {
  auto fee = static_cast<int32_t>(r.state) >> RIDER_FEE_SHIFT;
  if (fee == RIDER_FEE_ASIDE) [[unlikely]] fee = TakeAsideFee(riders, r.userID);
  r.state = RIDER_USED;
  return -int64_t{fee};
}

// The leg a get-on opens, whose amount so far is the base fare it paid.
inline void OpenLeg(Riders& riders, RiderSlot& r, const Step& step) {
  int32_t fee = step.basicFee;
  if (fee <= RIDER_FEE_ASIDE || fee >= -RIDER_FEE_ASIDE) [[unlikely]] {
    PutAsideFee(riders, r.userID, fee);
    fee = RIDER_FEE_ASIDE;
  }
  r.state = RIDER_USED | RIDER_ON_BOARD | (step.flags & STEP_TRANSFER ? RIDER_BY_TRANSFER : 0) |
            (step.flags & STEP_BUS ? RIDER_ON_BUS : 0) | static_cast<uint32_t>(fee)
                                                             << RIDER_FEE_SHIFT;
}

inline void Put(Reconciliation& day, Kind kind, int64_t amount) {
  KindTally& k = day.kinds[static_cast<std::size_t>(kind)];
  ++k.count;
  k.amount = Add(k.amount, amount);
}

// Amounts that close no leg of a kind: nothing to say when they are 0.
inline void PutOther(KindTally& other, int64_t amount) {
  // Without a branch: every step adds one, 0 or not, at random.
  other.count += amount != 0;
  other.amount = Add(other.amount, amount);
}
inline void PutOther(Reconciliation& day, int64_t amount) {
  PutOther(day.kinds[static_cast<std::size_t>(Kind::Other)], amount);
}

// A leg that ended as the kind's legs end: of the kind only when it comes to
// the kind's own amount.
void PutKind(Reconciliation& day, Kind kind, int64_t amount);

constexpr bool IsPenalty(int32_t nonAdFee) {
  for (int32_t p : PENALTIES) {
    if (p == nonAdFee) return true;
  }
  return false;
}

// A get-on while a leg is open (an in-in): its difference but the base fare
// closes that leg.
void GetOnAboard(Reconciliation& day, RiderSlot& r, const Step& step);

// A get-off of a rider not on board.
void GetOffNotAboard(Reconciliation& day, const Step& step, bool firstRecord);

// The step of a rider found in slot r (`fresh`: met first), every way.
inline void AddStepAt(Reconciliation& day, RiderSlot& r, const Step& step, bool fresh) {
  if (step.flags & STEP_GET_ON) {
    if (r.state & RIDER_ON_BOARD) [[unlikely]] {
      GetOnAboard(day, r, step);
      return;
    }
    PutOther(day, Sub(step.delta, -int64_t{step.basicFee}));
    OpenLeg(day.riders, r, step);
  } else if (step.flags & STEP_GET_OFF) {
    if (r.state & RIDER_ON_BOARD) [[likely]] {
      PutOther(day, Add(CloseLeg(day.riders, r), step.delta));
    } else {
      GetOffNotAboard(day, step, fresh);
    }
  } else {
    PutOther(day, step.delta);  // neither direction: no journey to tell
  }
}

// One record's step of its rider's journey. Each rider's steps must come in
// journey order: by TagTime, and of one TagTime the transfer get-ons last.
// A get-on opens a leg whose own amount is the base fare it paid; the rest of
// its difference (an in-in's penalty and its credit) closes the leg before.
//
// `step`'s own userID is not read: the rider is `userID`, so that a step of
// a form is added without a copy for its rider.
inline void AddStep(Reconciliation& day, const Step& step, int32_t userID) {
  bool fresh;
  RiderSlot& r = FindRider(day.riders, userID, fresh);
  AddStepAt(day, r, step, fresh);
}

// A step's common way worked out once for its form: a get-on whose fare is
// kept in the slot, of a rider not on board or of one whose leg it closes
// into Other (an in-in but one leaving an ordinary bus leg without a
// penalty), or a get-off of one on board whose fare is in its slot. Taken
// without a branch on the direction, which is as good as random from one
// step to the next; any other way goes to AddStepAt.
struct QuickStep {
  int64_t amount;    // to Other but for the leg it closes: delta, and of a get-on its base fare
  uint32_t state;    // the rider's state after it
  uint32_t slowFor;  // bit s set: a rider whose state's low bits are s takes AddStepAt
};
static_assert(sizeof(QuickStep) == 16);
constexpr unsigned RIDER_FLAG_BITS = 4;  // RIDER_USED to RIDER_ON_BUS
static_assert(RIDER_FLAG_BITS <= RIDER_FEE_SHIFT && RIDER_ON_BUS < 1u << RIDER_FLAG_BITS);
constexpr uint32_t RIDER_FLAG_MASK = (uint32_t{1} << RIDER_FLAG_BITS) - 1;

// A slot state's fee bits.
constexpr uint32_t RIDER_FEE_BITS_MASK = ~((uint32_t{1} << RIDER_FEE_SHIFT) - 1);

constexpr QuickStep Quick(const Step& step) {
  QuickStep q{step.delta, RIDER_USED, 0};
  int32_t fee = step.basicFee;
  bool getOn = (step.flags & STEP_GET_ON) != 0;
  bool getOff = !getOn && (step.flags & STEP_GET_OFF) != 0;
  bool fits = !(fee <= RIDER_FEE_ASIDE || fee >= -RIDER_FEE_ASIDE);
  if (getOn) {
    q.amount = Add(step.delta, int64_t{fee});
    q.state = RIDER_USED | RIDER_ON_BOARD | (step.flags & STEP_TRANSFER ? RIDER_BY_TRANSFER : 0) |
              (step.flags & STEP_BUS ? RIDER_ON_BUS : 0) | static_cast<uint32_t>(fee)
                                                               << RIDER_FEE_SHIFT;
  }
  for (uint32_t s = 0; s <= RIDER_FLAG_MASK; ++s) {
    bool aboard = (s & RIDER_ON_BOARD) != 0;
    bool slow = true;
    if (getOn) {
      // An in-in leaving an ordinary bus leg without a penalty has a kind.
      bool busLeg = (s & (RIDER_ON_BUS | RIDER_BY_TRANSFER)) == RIDER_ON_BUS;
      slow = !fits || (aboard && busLeg && !IsPenalty(step.nonAdFee));
    } else if (getOff) {
      slow = !aboard;
    }
    if (slow) q.slowFor |= uint32_t{1} << s;
  }
  return q;
}

// A step's QuickStep taken in slot r where it is the step's way (a rider not
// on board or one whose leg closes into Other, the leg's fare in its slot),
// Other's tally `other`: day's own, or one the caller keeps through many
// steps (in registers). False, and nothing done, where it is not.
inline bool TakeQuick(KindTally& other, RiderSlot& r, const QuickStep& quick) {
  uint32_t state = r.state;
  // Off board the fee bits are 0 (as NewRider, CloseLeg and a quick get-off
  // leave them): the open leg's fare, or 0.
  assert((state & RIDER_ON_BOARD) != 0 || (state & RIDER_FEE_BITS_MASK) == 0);
  int32_t fee = static_cast<int32_t>(state) >> RIDER_FEE_SHIFT;
  // A leg's fare held aside is taken from the side table.
  if (((quick.slowFor >> (state & RIDER_FLAG_MASK) & 1) | (fee == RIDER_FEE_ASIDE ? 1u : 0u)) !=
      0) [[unlikely]] {
    return false;
  }
  PutOther(other, Sub(quick.amount, int64_t{fee}));
  r.state = quick.state;
  return true;
}

// AddStepAt for a step with its QuickStep.
inline void AddQuickAt(Reconciliation& day, RiderSlot& r, const Step& step, const QuickStep& quick,
                       bool fresh) {
  if (!TakeQuick(day.kinds[static_cast<std::size_t>(Kind::Other)], r, quick)) [[unlikely]] {
    AddStepAt(day, r, step, fresh);
  }
}

// AddStep for a step with its QuickStep.
inline void AddStep(Reconciliation& day, const Step& step, const QuickStep& quick,
                    int32_t userID) {
  bool fresh;
  RiderSlot& r = FindRider(day.riders, userID, fresh);
  AddQuickAt(day, r, step, quick, fresh);
}

inline void AddStep(Reconciliation& day, const Step& step) {
  AddStep(day, step, step.userID);
}

// Both: one record of the database of TERMINAL_IDS[file].
void AddRecord(Reconciliation& day, std::size_t file, const records::TerminalData& record);

// After the last record: the legs still open go to their kinds.
void EndOfDay(Reconciliation& day);

// Adds one tally of a terminal's records to another (the sums modulo 2^64,
// the earliest and latest tags of both).
void AddTally(TerminalTally& to, const TerminalTally& from);

// Adds the counts and kinds of `part`, a reconciliation of other riders of
// the same files after its EndOfDay, to `day` (the sums modulo 2^64, so in
// any order).
void AddPart(Reconciliation& day, const Reconciliation& part);

// The network's totals.
struct Network {
  int64_t paid = 0;
  int64_t creditedSubway = 0;
  int64_t creditedBus = 0;
  int64_t overall = 0;     // creditedSubway + creditedBus, fareclear's Overall Fee
  int64_t difference = 0;  // overall - paid, the sum of the kinds
  bool stopped = false;    // a database stopped before its end
  int64_t records = 0;
  int64_t firstTag = std::numeric_limits<int64_t>::max();  // of every file; none: no records
  int64_t lastTag = std::numeric_limits<int64_t>::min();
};
Network NetworkTotals(const Reconciliation& day);

}  // namespace report
