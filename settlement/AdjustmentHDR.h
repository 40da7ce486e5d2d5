// The settlement's chief header: the running totals, the split rules, the
// calculator chain and the checkable forms of the calculators.
//
// fareclear reads every record of the six terminal databases into memory,
// then three calculators each pass over all records adding their shares to a
// pair of totals, and the last stage appends the totals to the two company
// ledgers. Each split rule is one pure function returning the change of both
// totals for one record; the chain and the checkable forms call the same
// functions.
#pragma once

#include <cstdint>
#include <ctime>

#include "terminal/TerminalDB.h"

namespace settlement {

using terminal::BusTerm_ID;
using terminal::tData;
using terminal::TerminalData;

// Totals are 64-bit: a real day's income passes 2^31 won.
struct AdFee {
  int64_t total_subway_fee;
  int64_t total_bus_fee;
  std::time_t ad_day;
};
using myFee = AdFee;

constexpr int32_t BASIC_FEE = 1050;

// What one record adds to each company's total.
struct Shares {
  int64_t bus;
  int64_t subway;
};

// The ceiling of num - 0.5: halves go down, everything else to the nearest.
int64_t myRound(double num);

Shares PenaltyShares(const TerminalData& record);   // Non_Ad_Calculator's rule
Shares TransferShares(const TerminalData& record);  // TransferCalculator's rule
Shares GeneralShares(const TerminalData& record);   // GeneralCalculator's rule

// The calculators on one record, returning their answer.
namespace check {
int64_t Non_Ad_Calculator(tData Data);
int64_t TransferCalculator(tData Data, myFee FeeData);
int64_t GeneralCalculator(tData Data, myFee FeeData);
using settlement::myRound;
}  // namespace check

}  // namespace settlement
