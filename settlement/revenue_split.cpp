// The split rules: how one record's money divides between the subway and the
// bus company, the rounding they share, the rules' passes over all records
// and the checkable forms built on the same rules.
#include <cmath>

#include "settlement/AdjustmentHDR.h"

namespace settlement {

int64_t myRound(double num) {
  double r = std::ceil(num - 0.5);
  // 2^63 is exact in a double; anything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  if (r >= limit) return INT64_MAX;
  if (r < -limit) return INT64_MIN;
  return static_cast<int64_t>(r);
}

namespace {

// The bus share of a proportional split. The product is formed in double from
// exact operands, which rounds as the 64-bit product converted would, and
// cannot overflow. A zero divisor has no quotient: the bus share is then 0.
int64_t BusShare(int64_t a, int64_t b, int64_t div) {
  if (div == 0) return 0;
  return myRound(static_cast<double>(a) * static_cast<double>(b) / static_cast<double>(div));
}

// A journey whose first leg went by bus and was credited the basic fare there.
Shares SplitAfterBusLeg(int64_t total) {
  int64_t b = BusShare(total, BASIC_FEE, total + BASIC_FEE);
  return {b - BASIC_FEE, total - b};
}

// A journey whose first leg went by subway and was credited `credited` there.
Shares SplitAfterSubwayLeg(int64_t total, int64_t credited) {
  int64_t b = BusShare(total, total, total + credited);
  return {b, total - b - credited};
}

}  // namespace

bool IsTransferGetOff(const TerminalData& record) {
  return IsTransferGetOff(record.TransferFlag, record.InOutFlag);
}

bool IsGeneralGetOff(const TerminalData& record) {
  return IsGeneralGetOff(record.TransferFlag, record.InOutFlag);
}

Shares PenaltyShares(int32_t nonAdFee, int32_t accureMoney) {
  switch (nonAdFee) {
    case PENALTY_AFTER_SUBWAY_TRANSFER:
      return SplitAfterBusLeg(PENALTY_600_JOURNEY);
    case PENALTY_AFTER_BUS_TRANSFER:
      return SplitAfterSubwayLeg(int64_t{accureMoney} + PENALTY_AFTER_BUS_TRANSFER, accureMoney);
    case PENALTY_WITHOUT_TRANSFER:
      return {0, PENALTY_200_CREDIT};
    default:
      return {0, 0};
  }
}

Shares TransferGetOffShares(bool bus, int32_t addFee, int32_t accureMoney) {
  if (bus) return SplitAfterSubwayLeg(int64_t{accureMoney} + addFee, accureMoney);
  return SplitAfterBusLeg(int64_t{addFee} + BASIC_FEE);
}

// Without a branch: which get-offs are at the bus station is no pattern.
Shares GeneralGetOffShares(bool bus, int32_t addFee) {
  int64_t fare = int64_t{addFee} + BASIC_FEE;
  int64_t toBus = -int64_t{bus};
  return {fare & toBus, fare & ~toBus};
}

Shares PenaltyShares(const TerminalData& record) {
  return PenaltyShares(record.nonAdFee, record.accureMoney);
}

Shares TransferShares(const TerminalData& record) {
  if (!IsTransferGetOff(record)) return {0, 0};
  return TransferGetOffShares(record.TerminalID == BusTerm_ID, record.addFee, record.accureMoney);
}

Shares GeneralShares(const TerminalData& record) {
  if (!IsGeneralGetOff(record)) return {0, 0};
  return GeneralGetOffShares(record.TerminalID == BusTerm_ID, record.addFee);
}

AdFee AddShares(AdFee FeeData, Shares shares) {
  auto add = [](int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  };
  FeeData.total_bus_fee = add(FeeData.total_bus_fee, shares.bus);
  FeeData.total_subway_fee = add(FeeData.total_subway_fee, shares.subway);
  return FeeData;
}

namespace {
// One rule over every record. In this file so that the rule is inlined.
template <class Records, class Rule>
AdFee Pass(const Records& Data, AdFee FeeData, Rule rule) {
  ForEachRecord(Data, [&](const auto& record) { FeeData = AddShares(FeeData, rule(record)); });
  return FeeData;
}

Shares TransferShares(const FareRecord& r) {
  if (!(r.flags & FARE_TRANSFER_OFF)) return {0, 0};
  return TransferGetOffShares(r.flags & FARE_BUS, r.addFee, r.accureMoney);
}

// Without a branch: which records are general get-offs is no pattern.
Shares GeneralShares(const FareRecord& r) {
  Shares s = GeneralGetOffShares(r.flags & FARE_BUS, r.addFee);
  int64_t keep = -int64_t{(r.flags & FARE_GENERAL_OFF) != 0};
  return {s.bus & keep, s.subway & keep};
}
}  // namespace

AdFee ApplyPenaltyRule(const FareRecords& Data, AdFee FeeData) {
  return Pass(Data, FeeData,
              [](const FareRecord& r) { return PenaltyShares(r.nonAdFee, r.accureMoney); });
}

AdFee ApplyTransferRule(const FareRecords& Data, AdFee FeeData) {
  return Pass(Data, FeeData, [](const FareRecord& r) { return TransferShares(r); });
}

AdFee ApplyGeneralRule(const FareRecords& Data, AdFee FeeData) {
  return Pass(Data, FeeData, [](const FareRecord& r) { return GeneralShares(r); });
}

void AddRules(PassTotals& totals, const FareRecord& r, uint64_t count) {
  auto times = [count](Shares s) {
    return Shares{static_cast<int64_t>(static_cast<uint64_t>(s.bus) * count),
                  static_cast<int64_t>(static_cast<uint64_t>(s.subway) * count)};
  };
  totals.penalty = AddShares(totals.penalty, times(PenaltyShares(r.nonAdFee, r.accureMoney)));
  totals.transfer = AddShares(totals.transfer, times(TransferShares(r)));
  totals.general = AddShares(totals.general, times(GeneralShares(r)));
}

void ApplyRules(std::span<const FareRecord> Data, PassTotals& totals) {
  for (const FareRecord& r : Data) AddRules(totals, r, 1);
  totals.count += Data.size();
}

void AddTotals(PassTotals& to, const PassTotals& from) {
  auto add = [](AdFee& a, const AdFee& b) {
    a = AddShares(a, Shares{b.total_bus_fee, b.total_subway_fee});
  };
  add(to.penalty, from.penalty);
  add(to.transfer, from.transfer);
  add(to.general, from.general);
  to.count += from.count;
}

AdFee ApplyPenaltyRule(const RecordStore& Data, AdFee FeeData) {
  return Pass(Data, FeeData, [](const TerminalData& r) { return PenaltyShares(r); });
}

AdFee ApplyTransferRule(const RecordStore& Data, AdFee FeeData) {
  return Pass(Data, FeeData, [](const TerminalData& r) { return TransferShares(r); });
}

AdFee ApplyGeneralRule(const RecordStore& Data, AdFee FeeData) {
  return Pass(Data, FeeData, [](const TerminalData& r) { return GeneralShares(r); });
}

namespace check {

namespace {
int64_t Sum(const AdFee& fee) {
  return static_cast<int64_t>(static_cast<uint64_t>(fee.total_bus_fee) +
                              static_cast<uint64_t>(fee.total_subway_fee));
}
}  // namespace

int64_t Non_Ad_Calculator(tData Data) {
  AdFee totals = AddShares(AdFee{0, 0, 0}, PenaltyShares(Data));
  // The 200 penalty's answer leaves out the basic fare the credit includes.
  if (Data.nonAdFee == PENALTY_WITHOUT_TRANSFER) return totals.total_subway_fee - BASIC_FEE;
  return Sum(totals);
}

int64_t TransferCalculator(tData Data, myFee FeeData) {
  if (!IsTransferGetOff(Data)) return Data.basicFee;
  return Sum(AddShares(FeeData, TransferShares(Data)));
}

int64_t GeneralCalculator(tData Data, myFee FeeData) {
  if (!IsGeneralGetOff(Data)) return Data.basicFee;
  AdFee totals = AddShares(FeeData, GeneralShares(Data));
  return Data.TerminalID == BusTerm_ID ? totals.total_bus_fee : totals.total_subway_fee;
}

}  // namespace check

}  // namespace settlement
