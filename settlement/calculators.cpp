// The calculator chain: each stage adds the totals its rule settled over
// every record, announces the next stage and calls it with the updated totals.
#include "settlement/AdjustmentHDR.h"

namespace settlement {

using effects::SayLine;

namespace {
AdFee AddPass(AdFee FeeData, const AdFee& pass) {
  return AddShares(FeeData, Shares{pass.total_bus_fee, pass.total_subway_fee});
}
}  // namespace

Status Non_Ad_Calculator(Effects& fx, const PassTotals& Data, std::size_t count) {
  AdFee FeeData{0, 0, static_cast<std::time_t>(fx.Now())};
  FeeData = AddPass(FeeData, Data.penalty);
  SayLine(fx, "TransferCalculator called by Non_Ad_Calculator.");
  return TransferCalculator(fx, Data, FeeData, count);
}

Status TransferCalculator(Effects& fx, const PassTotals& Data, AdFee FeeData, std::size_t count) {
  FeeData = AddPass(FeeData, Data.transfer);
  SayLine(fx, "GeneralCalculator called by TransferCalculator.");
  return GeneralCalculator(fx, Data, FeeData, count);
}

Status GeneralCalculator(Effects& fx, const PassTotals& Data, AdFee FeeData, std::size_t count) {
  FeeData = AddPass(FeeData, Data.general);
  SayLine(fx, "OuputHandler called by GeneralCalculator.");
  return OutputHandler(fx, Data, FeeData, count);
}

}  // namespace settlement
