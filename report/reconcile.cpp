// The reconciliation's accounting: each record's credit by the settlement's
// own rules, its terminal's counts, and its rider's journey.
#include "report/Reconcile.h"

#include <algorithm>
#include <cassert>

#include "settlement/AdjustmentHDR.h"

namespace report {

namespace {

using terminal::TerminalData;

std::size_t Slot(int32_t userID, std::size_t mask) {
  uint64_t h = static_cast<uint32_t>(userID) * 0x9e3779b97f4a7c15ULL;
  return static_cast<std::size_t>(h >> 32) & mask;
}

void Grow(Riders& riders) {
  std::size_t capacity = riders.keys.empty() ? 1024 : riders.keys.size() * 2;
  Riders bigger;
  bigger.keys.resize(capacity);
  bigger.states.resize(capacity);
  bigger.used.resize(capacity);
  bigger.count = riders.count;
  for (std::size_t i = 0; i < riders.keys.size(); ++i) {
    if (!riders.used[i]) continue;
    std::size_t s = Slot(riders.keys[i], capacity - 1);
    while (bigger.used[s]) s = (s + 1) & (capacity - 1);
    bigger.used[s] = 1;
    bigger.keys[s] = riders.keys[i];
    bigger.states[s] = riders.states[i];
  }
  riders = std::move(bigger);
}

void Put(Reconciliation& day, Kind kind, int64_t amount) {
  KindTally& k = day.kinds[static_cast<std::size_t>(kind)];
  ++k.count;
  k.amount = Add(k.amount, amount);
}

// Amounts that close no leg of a kind: nothing to say when they are 0.
void PutOther(Reconciliation& day, int64_t amount) {
  if (amount != 0) Put(day, Kind::Other, amount);
}

bool IsPenalty(int32_t nonAdFee) {
  for (int32_t p : PENALTIES) {
    if (p == nonAdFee) return true;
  }
  return false;
}

// A get-on opens a leg whose own amount is the base fare it paid; the rest of
// its difference (an in-in's penalty and its credit) closes the leg before.
void GetOn(Reconciliation& day, RiderState& r, const TerminalData& record, int64_t delta) {
  int64_t opens = -int64_t{record.basicFee};
  int64_t closes = Sub(delta, opens);
  if (r.onBoard) {
    int64_t leg = Add(r.pending, closes);
    if (r.legOnBus && !r.legByTransfer && !IsPenalty(record.nonAdFee)) {
      Put(day, Kind::BusLegLeftByInIn, leg);
    } else {
      PutOther(day, leg);
    }
  } else {
    PutOther(day, closes);
  }
  r.pending = opens;
  r.onBoard = true;
  r.legByTransfer = record.TransferFlag == 'T';
  r.legOnBus = record.TerminalID == terminal::BusTerm_ID;
}

void GetOff(Reconciliation& day, RiderState& r, const TerminalData& record, int64_t delta,
            bool firstRecord) {
  bool ordinary = record.TransferFlag == 'F';
  if (r.onBoard) {
    PutOther(day, Add(r.pending, delta));
  } else if (ordinary && firstRecord) {
    Put(day, Kind::GetOffWithoutGetOn, delta);
  } else if (ordinary) {
    Put(day, Kind::RepeatedGetOff, delta);
  } else {
    PutOther(day, delta);
  }
  r.pending = 0;
  r.onBoard = false;
}

}  // namespace

RiderState& Rider(Riders& riders, int32_t userID, bool& fresh) {
  if ((riders.count + 1) * 2 > riders.keys.size()) Grow(riders);
  std::size_t mask = riders.keys.size() - 1;
  std::size_t s = Slot(userID, mask);
  while (riders.used[s]) {
    if (riders.keys[s] == userID) {
      fresh = false;
      return riders.states[s];
    }
    s = (s + 1) & mask;
  }
  riders.used[s] = 1;
  riders.keys[s] = userID;
  riders.states[s] = RiderState{};
  ++riders.count;
  fresh = true;
  return riders.states[s];
}

Credit Credited(const TerminalData& record) {
  settlement::AdFee totals{0, 0, 0};
  totals = settlement::AddShares(totals, settlement::PenaltyShares(record));
  totals = settlement::AddShares(totals, settlement::TransferShares(record));
  totals = settlement::AddShares(totals, settlement::GeneralShares(record));
  return {totals.total_subway_fee, totals.total_bus_fee};
}

int64_t Paid(const TerminalData& record) {
  return int64_t{record.basicFee} + record.nonAdFee + record.addFee;
}

void AddRecord(Reconciliation& day, std::size_t file, const TerminalData& record) {
  assert(file < TERMINALS);
  TerminalTally& t = day.terminals[file];
  Credit credit = Credited(record);
  int64_t paid = Paid(record);
  ++t.records;
  t.paid = Add(t.paid, paid);
  t.creditedSubway = Add(t.creditedSubway, credit.subway);
  t.creditedBus = Add(t.creditedBus, credit.bus);
  for (std::size_t i = 0; i < PENALTIES.size(); ++i) {
    if (record.nonAdFee == PENALTIES[i]) ++t.penalties[i];
  }

  int64_t delta = Sub(Add(credit.subway, credit.bus), paid);
  bool fresh;
  RiderState& r = Rider(day.riders, record.userID, fresh);
  if (record.InOutFlag == 'I') {
    ++t.getOns;
    if (record.TransferFlag == 'T') ++t.transfers;
    GetOn(day, r, record, delta);
  } else if (record.InOutFlag == 'O') {
    ++t.getOffs;
    GetOff(day, r, record, delta, fresh);
  } else {
    PutOther(day, delta);  // neither direction: no journey to tell
  }
}

void AddSameTime(Reconciliation& day, std::vector<FileRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const FileRecord& a, const FileRecord& b) {
    return a.record.userID < b.record.userID;
  });
  // A transfer get-on follows the get-off it continues, wherever that was.
  auto rank = [](const FileRecord& r) {
    return r.record.InOutFlag == 'I' && r.record.TransferFlag == 'T' ? 1 : 0;
  };
  auto next = records.begin();
  while (next != records.end()) {
    auto riderEnd = std::find_if(next, records.end(), [&](const FileRecord& r) {
      return r.record.userID != next->record.userID;
    });
    for (; next != riderEnd; ++next) {
      // The first remaining record of each file may come next.
      uint32_t filesSeen = 0;
      auto best = next;
      for (auto it = next; it != riderEnd; ++it) {
        uint32_t bit = uint32_t{1} << it->file;
        if (filesSeen & bit) continue;
        filesSeen |= bit;
        if (rank(*it) < rank(*best) || (rank(*it) == rank(*best) && it->file < best->file))
          best = it;
      }
      std::rotate(next, best, best + 1);
      AddRecord(day, next->file, next->record);
    }
  }
}

void EndOfDay(Reconciliation& day) {
  Riders& riders = day.riders;
  for (std::size_t i = 0; i < riders.keys.size(); ++i) {
    if (!riders.used[i]) continue;
    RiderState& r = riders.states[i];
    if (!r.onBoard) continue;
    if (r.legByTransfer) {
      PutOther(day, r.pending);
    } else {
      Put(day, Kind::OpenAtEnd, r.pending);
    }
    r = RiderState{};
  }
}

Network NetworkTotals(const Reconciliation& day) {
  Network n;
  for (const TerminalTally& t : day.terminals) {
    n.paid = Add(n.paid, t.paid);
    n.creditedSubway = Add(n.creditedSubway, t.creditedSubway);
    n.creditedBus = Add(n.creditedBus, t.creditedBus);
    if (t.stoppedAtLine != 0) n.stopped = true;
  }
  n.overall = Add(n.creditedSubway, n.creditedBus);
  n.difference = Sub(n.overall, n.paid);
  return n;
}

}  // namespace report
