// The calculator chain: each stage passes over every record with its rule,
// announces the next stage and calls it with the updated totals.
#include "settlement/AdjustmentHDR.h"

namespace settlement {

using effects::SayLine;

Status Non_Ad_Calculator(Effects& fx, const FareRecords& Data, std::size_t count) {
  AdFee FeeData{0, 0, static_cast<std::time_t>(fx.Now())};
  FeeData = ApplyPenaltyRule(Data, FeeData);
  SayLine(fx, "TransferCalculator called by Non_Ad_Calculator.");
  return TransferCalculator(fx, Data, FeeData, count);
}

Status TransferCalculator(Effects& fx, const FareRecords& Data, AdFee FeeData, std::size_t count) {
  FeeData = ApplyTransferRule(Data, FeeData);
  SayLine(fx, "GeneralCalculator called by TransferCalculator.");
  return GeneralCalculator(fx, Data, FeeData, count);
}

Status GeneralCalculator(Effects& fx, const FareRecords& Data, AdFee FeeData, std::size_t count) {
  FeeData = ApplyGeneralRule(Data, FeeData);
  SayLine(fx, "OuputHandler called by GeneralCalculator.");
  return OutputHandler(fx, Data, FeeData, count);
}

}  // namespace settlement
