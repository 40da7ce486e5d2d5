// The reconciliation's accounting: each record's credit by the settlement's
// own rules, its terminal's counts, and its rider's journey.
#include "report/Reconcile.h"

#include <cassert>
#include <cstring>

#include "settlement/AdjustmentHDR.h"

namespace report {

namespace {

using records::TerminalData;

// Probes linearly from the rider's home slot, wrapping with the mask, so capacity must be a power
// of two and at least one slot must be free or the loop never ends. It doesn't look for the same
// userID on the way. The reference returned points into the table and doesn't outlast a later
// growth.
RiderSlot& Place(reader::HugeBlock<RiderSlot>& slots, std::size_t capacity, const RiderSlot& r) {
  std::size_t s = RiderHome(r.userID, capacity);
  while (slots[s].state & RIDER_USED) s = (s + 1) & (capacity - 1);
  slots[s] = r;
  return slots[s];
}

void Grow(Riders& riders) {
  std::size_t had = riders.capacity;
  std::size_t capacity = had == 0 ? FIRST_RIDER_SLOTS : had * 2;
  if (had == 0 || had * sizeof(RiderSlot) % reader::HUGE_PAGE_BYTES != 0) {
    // None yet, or the first, not of whole huge pages: a block of its own.
    reader::HugeBlock<RiderSlot> bigger(capacity);  // empty slots: all zero
    for (std::size_t i = 0; i < had; ++i) {
      // A rider's home depends on the capacity, so each one is placed afresh instead of being
      // copied to the same index.
      if (riders.slots[i].state & RIDER_USED) Place(bigger, capacity, riders.slots[i]);
    }
    riders.slots = std::move(bigger);
  } else {
    // The block made longer, its riders set aside (the slots emptied as
    // they are read) and placed again: of the pages only the new half's
    // are fresh.
    std::vector<RiderSlot>& aside = riders.regrown;
    aside.resize(riders.count + 1);  // the last, room for a slot not taken
    riders.slots.Extend(capacity);
    RiderSlot* slots = riders.slots.get();
    std::size_t taken = 0;
    for (std::size_t i = 0; i < had; ++i) {
      // The copy is unconditional and only the count depends on the state, which needs RIDER_USED
      // to be the value 1. With slots A, free, B, the free slot lands in aside[1] and B then
      // overwrites it, leaving taken at 2.
      aside[taken] = slots[i];
      taken += slots[i].state & RIDER_USED;
      slots[i] = RiderSlot{0, 0};
    }
    assert(taken == riders.count);
    // Placing waits until every old slot is emptied; otherwise probes would run into riders still
    // at their old places.
    for (std::size_t i = 0; i < taken; ++i) Place(riders.slots, capacity, aside[i]);
  }
  riders.capacity = capacity;
  // Leaves the top log2(capacity) bits of a 64-bit value: for a capacity of 1024 the shift is 54,
  // giving 0 to 1023.
  riders.homeShift = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
}

}  // namespace

// The caller must know that the rider has no slot yet, since a second call for the same userID
// would make a second one. Growth comes before the count goes up, because Grow checks the riders
// it finds against the count, and before placing, so that the reference returned is into the
// current table.
RiderSlot& NewRider(Riders& riders, int32_t userID) {
  if (riders.count + 1 > RidersHeld(riders.capacity)) Grow(riders);
  ++riders.count;
  return Place(riders.slots, riders.capacity, RiderSlot{userID, RIDER_USED});
}

// The fee must have been put aside before; taking it removes the entry, so it can be taken only
// once.
int32_t TakeAsideFee(Riders& riders, int32_t userID) {
  auto aside = riders.asideFees.find(userID);
  assert(aside != riders.asideFees.end());
  int32_t fee = aside->second;
  riders.asideFees.erase(aside);
  return fee;
}

// A second fee for the same rider replaces the first.
void PutAsideFee(Riders& riders, int32_t userID, int32_t basicFee) {
  riders.asideFees[userID] = basicFee;
}

// A kind accepts only its own fixed amount; any other amount goes to the others, even when the
// journey has the shape of that kind.
void PutKind(Reconciliation& day, Kind kind, int64_t amount) {
  if (amount == KIND_AMOUNT_EACH[static_cast<std::size_t>(kind)]) {
    Put(day, kind, amount);
  } else {
    PutOther(day, amount);
  }
}

// Splits the step's delta between two legs: minus the basic fee goes with the leg being opened,
// and the rest with the one being closed. With a basic fee of 1000 and a delta of 200, opens is
// -1000 and closes is 1200.
void GetOnAboard(Reconciliation& day, RiderSlot& r, const Step& step) {
  int64_t opens = -int64_t{step.basicFee};
  int64_t closes = Sub(step.delta, opens);
  // Read before CloseLeg, which is handed the slot and may change its state. The comparison holds
  // only with the bus bit set and the transfer bit clear.
  bool ordinaryBusLeg = (r.state & (RIDER_ON_BUS | RIDER_BY_TRANSFER)) == RIDER_ON_BUS;
  int64_t leg = Add(CloseLeg(day.riders, r), closes);
  if (ordinaryBusLeg && !IsPenalty(step.nonAdFee)) {
    PutKind(day, Kind::BusLegLeftByInIn, leg);
  } else {
    PutOther(day, leg);
  }
  OpenLeg(day.riders, r, step);
}

// A step without STEP_ORDINARY goes to the others whether or not it is the rider's first record.
void GetOffNotAboard(Reconciliation& day, const Step& step, bool firstRecord) {
  bool ordinary = step.flags & STEP_ORDINARY;
  if (ordinary && firstRecord) {
    PutKind(day, Kind::GetOffWithoutGetOn, step.delta);
  } else if (ordinary) {
    PutKind(day, Kind::RepeatedGetOff, step.delta);
  } else {
    PutOther(day, step.delta);
  }
}

Credit Credited(const TerminalData& record) {
  settlement::AdFee totals{0, 0, 0};
  totals = settlement::AddShares(totals, settlement::PenaltyShares(record));
  totals = settlement::AddShares(totals, settlement::TransferShares(record));
  totals = settlement::AddShares(totals, settlement::GeneralShares(record));
  return {totals.total_subway_fee, totals.total_bus_fee};
}

// Widening the first operand makes both additions 64-bit: 2000000000 + 2000000000 gives
// 4000000000, which a 32-bit int can't hold.
int64_t Paid(const TerminalData& record) {
  return int64_t{record.basicFee} + record.nonAdFee + record.addFee;
}

namespace {

// Uses the process's local time zone. A failed conversion gives hour 0, which keeps the result a
// valid index into the hourly counts.
std::size_t HourAt(int64_t start) {
  std::time_t at = static_cast<std::time_t>(start);
  std::tm local{};
  return localtime_r(&at, &local) != nullptr ? static_cast<std::size_t>(local.tm_hour) : 0;
}

}  // namespace

// Remembers the last quarter's hour in the tally, so a run of times in one quarter converts only
// once. The hour is that of the quarter's start, which holds for the whole quarter as long as the
// local hour doesn't change inside it.
std::size_t LocalHour(TerminalTally& t, int64_t time) {
  if (InLastQuarter(t, time)) return t.quarterHour;
  int64_t start = QuarterStart(time);
  t.quarterHour = HourAt(start);
  t.quarterStart = start;
  return t.quarterHour;
}

// Overwrites entry at without checking what it held; quarter must be the one time falls in, or
// later hits would read a wrong hour.
uint8_t LookUpHour(HourCache& cache, std::size_t at, int64_t quarter, int64_t time) {
  cache.hour[at] = static_cast<uint8_t>(HourAt(QuarterStart(time)));
  cache.quarter[at] = quarter;
  return cache.hour[at];
}

// Two separate tests, not an else, because a tally's first time may have to set both ends.
void TallyTime(TerminalTally& t, int64_t time) {
  if (time < t.firstTag) t.firstTag = time;
  if (time > t.lastTag) t.lastTag = time;
  ++t.tagsByHour[LocalHour(t, time)];
}

// Tallies count records alike in all but their times, which are left to TallyTime. The totals are
// multiplied by count, but the step returned is that of a single record.
Step TallyForm(TerminalTally& t, const TerminalData& record, uint64_t count) {
  Credit credit = Credited(record);
  int64_t paid = Paid(record);
  // Added count times, modulo 2^64.
  auto times = [count](int64_t amount) {
    // The product is taken unsigned because signed overflow is undefined. Negative amounts still
    // come out right: -500 times 3 wraps to 2^64 - 1500, which converts back to -1500.
    return static_cast<int64_t>(static_cast<uint64_t>(amount) * count);
  };
  auto n = static_cast<int64_t>(count);
  t.records += n;
  t.paid = Add(t.paid, times(paid));
  t.creditedSubway = Add(t.creditedSubway, times(credit.subway));
  t.creditedBus = Add(t.creditedBus, times(credit.bus));
  for (std::size_t i = 0; i < PENALTIES.size(); ++i) {
    if (record.nonAdFee == PENALTIES[i]) t.penalties[i] += n;
  }
  // Any other letter in either field leaves both of its bits clear, so such a record is counted
  // neither as a get-on nor as a get-off, or is neither transfer nor ordinary.
  uint8_t flags = static_cast<uint8_t>((record.InOutFlag == 'I' ? STEP_GET_ON : 0) |
                                       (record.InOutFlag == 'O' ? STEP_GET_OFF : 0) |
                                       (record.TransferFlag == 'T' ? STEP_TRANSFER : 0) |
                                       (record.TransferFlag == 'F' ? STEP_ORDINARY : 0) |
                                       (record.TerminalID == records::BusTerm_ID ? STEP_BUS : 0));
  if (flags & STEP_GET_ON) t.getOns += n;
  if (flags & STEP_GET_OFF) t.getOffs += n;
  // The delta is credited less paid: 1250 credited against 1000 paid gives 250, and it is negative
  // when less was credited than paid.
  Step step{record.TagTime,  Sub(Add(credit.subway, credit.bus), paid),
            record.userID,   record.basicFee,
            record.nonAdFee, flags};
  if (IsTransferGetOn(step)) t.transfers += n;
  return step;
}

Step TallyRecord(TerminalTally& t, const TerminalData& record) {
  TallyTime(t, record.TagTime);
  return TallyForm(t, record, 1);
}

void AddRecord(Reconciliation& day, std::size_t file, const TerminalData& record) {
  assert(file < TERMINALS);
  AddStep(day, TallyRecord(day.terminals[file], record));
}

// Closes the legs of riders still on board, so it belongs after the last step of the day. It walks
// the whole capacity, as riders lie scattered among free slots.
void EndOfDay(Reconciliation& day) {
  for (std::size_t i = 0; i < day.riders.capacity; ++i) {
    RiderSlot& r = day.riders.slots[i];
    if ((r.state & RIDER_ON_BOARD) == 0) continue;
    // Taken before CloseLeg for the same reason as in GetOnAboard.
    bool byTransfer = r.state & RIDER_BY_TRANSFER;
    int64_t leg = CloseLeg(day.riders, r);
    if (byTransfer) {
      PutOther(day, leg);
    } else {
      PutKind(day, Kind::OpenAtEnd, leg);
    }
  }
}

// Sums the counts and amounts and widens the span of times. The stoppedAtLine and remembered
// quarter of t stay as they were.
void AddTally(TerminalTally& t, const TerminalTally& p) {
  t.records += p.records;
  t.getOns += p.getOns;
  t.getOffs += p.getOffs;
  t.transfers += p.transfers;
  for (std::size_t k = 0; k < PENALTIES.size(); ++k) t.penalties[k] += p.penalties[k];
  t.paid = Add(t.paid, p.paid);
  t.creditedSubway = Add(t.creditedSubway, p.creditedSubway);
  t.creditedBus = Add(t.creditedBus, p.creditedBus);
  if (p.firstTag < t.firstTag) t.firstTag = p.firstTag;
  if (p.lastTag > t.lastTag) t.lastTag = p.lastTag;
  for (std::size_t h = 0; h < HOURS_PER_DAY; ++h) t.tagsByHour[h] += p.tagsByHour[h];
}

// Riders are not carried over, so a leg still open in part is missing from the kinds unless it was
// closed first.
void AddPart(Reconciliation& day, const Reconciliation& part) {
  for (std::size_t i = 0; i < TERMINALS; ++i) AddTally(day.terminals[i], part.terminals[i]);
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    day.kinds[k].count += part.kinds[k].count;
    day.kinds[k].amount = Add(day.kinds[k].amount, part.kinds[k].amount);
  }
}

// Sums the terminals afresh on each call and changes nothing in day. One terminal with a nonzero
// stoppedAtLine marks the whole network as stopped.
Network NetworkTotals(const Reconciliation& day) {
  Network n;
  for (const TerminalTally& t : day.terminals) {
    n.paid = Add(n.paid, t.paid);
    n.creditedSubway = Add(n.creditedSubway, t.creditedSubway);
    n.creditedBus = Add(n.creditedBus, t.creditedBus);
    if (t.stoppedAtLine != 0) n.stopped = true;
    n.records += t.records;
    if (t.firstTag < n.firstTag) n.firstTag = t.firstTag;
    if (t.lastTag > n.lastTag) n.lastTag = t.lastTag;
  }
  n.overall = Add(n.creditedSubway, n.creditedBus);
  // Positive when more was credited than paid: 700 subway and 550 bus against 1200 paid gives 50.
  n.difference = Sub(n.overall, n.paid);
  return n;
}

}  // namespace report
