// The calculator chain: each stage applies its rule to every record of the
// run's record array, adds the shares to the totals it was given, announces
// the next stage and calls it with the updated totals.
#include "settlement/AdjustmentHDR.h"

namespace settlement {

using effects::SayLine;

Status Non_Ad_Calculator(Effects& fx, const DayRecords& Data, std::size_t count) {
  AdFee FeeData{0, 0, static_cast<std::time_t>(fx.Now())};
  FeeData = ApplyRule(Data, FeeData, PenaltyShares);
  SayLine(fx, "TransferCalculator called by Non_Ad_Calculator.");
  return TransferCalculator(fx, Data, FeeData, count);
}

Status TransferCalculator(Effects& fx, const DayRecords& Data, AdFee FeeData, std::size_t count) {
  FeeData = ApplyRule(Data, FeeData, TransferShares);
  SayLine(fx, "GeneralCalculator called by TransferCalculator.");
  return GeneralCalculator(fx, Data, FeeData, count);
}

Status GeneralCalculator(Effects& fx, const DayRecords& Data, AdFee FeeData, std::size_t count) {
  FeeData = ApplyRule(Data, FeeData, GeneralShares);
  SayLine(fx, "OuputHandler called by GeneralCalculator.");
  return OutputHandler(fx, Data, FeeData, count);
}

}  // namespace settlement
