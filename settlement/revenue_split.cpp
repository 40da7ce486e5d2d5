// The split rules: how one record's money divides between the subway and the
// bus company, the rounding they share, a rule's pass over the run's records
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

Shares PenaltyShares(const RuleFields& record) {
  return PenaltyShares(record.nonAdFee, record.accureMoney);
}

Shares TransferShares(const RuleFields& record) {
  if (!IsTransferGetOff(record.TransferFlag, record.InOutFlag)) return {0, 0};
  return TransferGetOffShares(record.TerminalID == BusTerm_ID, record.addFee, record.accureMoney);
}

Shares GeneralShares(const RuleFields& record) {
  if (!IsGeneralGetOff(record.TransferFlag, record.InOutFlag)) return {0, 0};
  return GeneralGetOffShares(record.TerminalID == BusTerm_ID, record.addFee);
}

Shares PenaltyShares(const TerminalData& record) {
  return PenaltyShares(reader::RuleFieldsOf(record));
}

Shares TransferShares(const TerminalData& record) {
  return TransferShares(reader::RuleFieldsOf(record));
}

Shares GeneralShares(const TerminalData& record) {
  return GeneralShares(reader::RuleFieldsOf(record));
}

AdFee AddShares(AdFee FeeData, Shares shares) {
  auto add = [](int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  };
  FeeData.total_bus_fee = add(FeeData.total_bus_fee, shares.bus);
  FeeData.total_subway_fee = add(FeeData.total_subway_fee, shares.subway);
  return FeeData;
}

// The shares of `count` records alike, as added one by one (modulo 2^64).
AdFee ApplyRule(const DayRecords& Data, AdFee FeeData, Rule rule) {
  for (const reader::CountedForm& form : Data.forms) {
    Shares s = rule(form.fields);
    FeeData = AddShares(FeeData,
                        Shares{static_cast<int64_t>(static_cast<uint64_t>(s.bus) * form.count),
                               static_cast<int64_t>(static_cast<uint64_t>(s.subway) * form.count)});
  }
  return FeeData;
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
