// The calculator chain: each stage passes over every record with its rule,
// announces the next stage and calls it with the updated totals.
#include <cstdio>

#include "settlement/AdjustmentHDR.h"

namespace settlement {

std::time_t SystemClock() {
  return std::time(nullptr);
}

int Non_Ad_Calculator(const FareRecords& Data, std::size_t count, Clock clock) {
  AdFee FeeData{0, 0, clock()};
  FeeData = ApplyPenaltyRule(Data, FeeData);
  std::puts("TransferCalculator called by Non_Ad_Calculator.");
  return TransferCalculator(Data, FeeData, count);
}

int TransferCalculator(const FareRecords& Data, AdFee FeeData, std::size_t count) {
  FeeData = ApplyTransferRule(Data, FeeData);
  std::puts("GeneralCalculator called by TransferCalculator.");
  return GeneralCalculator(Data, FeeData, count);
}

int GeneralCalculator(const FareRecords& Data, AdFee FeeData, std::size_t count) {
  FeeData = ApplyGeneralRule(Data, FeeData);
  std::puts("OuputHandler called by GeneralCalculator.");
  return OutputHandler(Data, FeeData, count);
}

}  // namespace settlement
