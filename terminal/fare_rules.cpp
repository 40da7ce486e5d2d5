// Fare rules: station distance, ride fees, the balance rule, the pricing
// steps of the chain and their checkable forms.
#include "terminal/TerminalHDR.h"

namespace terminal {

// Counts steps in one direction only, from fromTerminal up to whatTerm, wrapping past the end by
// adding 5. From the 2nd terminal to the 3rd is 1, but from the 3rd back to the 2nd is -1 + 5 = 4,
// and the same terminal gives 5. The 5 is added once, so a card ID far above the terminal's own
// still yields zero or less.
int32_t StationDistance(int32_t whatTerm, int32_t fromTerminal) {
  // 64-bit difference: the card's TerminalID is whatever the file held.
  auto temp = static_cast<int32_t>((static_cast<int64_t>(whatTerm) - fromTerminal) / ID_STEP);
  if (temp <= 0) temp += 5;
  return temp;
}

// Charges 100 for each full 30 seconds, up to 700: a gap of 29 costs 0, 95 gives 95 / 30 = 3 and
// costs 300, and 210 or more costs 700. A negative gap, from a clock set back, costs 0.
int32_t BusRideFee(int32_t timeGap) {
  if (timeGap < 30) return 0;
  int32_t num = timeGap / 30;
  if (num > 7) num = 7;
  return num * 100;
}

int32_t RideFee(char transferFlag, int32_t whatTerm, int32_t fromTerminal, int32_t timeGap) {
  bool transfer = transferFlag == 'T';
  // On a bus only a transfer trip pays by time; the subway fees below ignore timeGap and depend on
  // distance alone.
  if (whatTerm == BusTerm_ID) return transfer ? BusRideFee(timeGap) : 0;
  bool oneStation = StationDistance(whatTerm, fromTerminal) == 1;
  if (transfer) return oneStation ? 300 : 600;
  return oneStation ? 0 : 200;
}

namespace {

using effects::Ok;
using effects::Say;
using effects::SayLine;

// The in-in steps: a fixed fee, the trip no longer a transfer.
Status InInStep(Tag& tag, CardData card, Fee fee, const char* traceLine) {
  // Changes this call's copy only; the cleared flag reaches the card file through OutputHandler,
  // so a refused tag leaves the stored flag as it was.
  card.TransferFlag = 'F';
  if (traceLine != nullptr) SayLine(tag.fx, traceLine);
  if (Status s = BalanceCheck(tag, card, fee); !s.ok()) return s;
  // BalanceCheck returns Ok for a refused card too, so the status alone cannot tell; tag.accepted
  // can.
  if (tag.accepted) SayLine(tag.fx, "BalanceCheck Complete.");
  return Ok();
}

}  // namespace

Status B_IN_IN(Tag& tag, CardData CardData) {
  return InInStep(tag, CardData, B_IN_IN_FEE, "BalanceCheck called by B_IN_IN.");
}

Status Trans_S_IN_IN(Tag& tag, CardData CardData) {
  return InInStep(tag, CardData, TRANS_S_IN_IN_FEE, "BalanceCheck called by Trans_S_IN_IN.");
}

Status Not_Trans_S_IN_IN(Tag& tag, CardData CardData) {
  return InInStep(tag, CardData, NOT_TRANS_S_IN_IN_FEE, nullptr);
}

// Settles the transfer flag and the fee's ch before the balance check. That ch later becomes the
// card's InOutFlag and picks the branch in OutputHandler, so it must be set on each path that
// reaches BalanceCheck.
Status AdditionalFee(Tag& tag, CardData CardData, int32_t flag, Fee FeeData) {
  if (flag == TRANSFER) {
    CardData.TransferFlag = 'T';
    FeeData.ch = 'I';
  } else if (flag == NOTMEAN) {
    CardData.TransferFlag = 'F';
    FeeData.ch = 'I';
  } else if (flag == GetOffData && (CardData.TransferFlag == 'T' || CardData.TransferFlag == 'F')) {
    FeeData.ch = 'O';
    int32_t timeGap = 0;
    if (CardData.TransferFlag == 'T' && WhatTerm == BusTerm_ID) {
      timeGap = TimeGap(tag.fx.Now(), CardData.TagTime);
      Say(tag.fx, "!!!! %ld !!!\n", static_cast<long>(timeGap));
    }
    FeeData.addFee = RideFee(CardData.TransferFlag, WhatTerm, CardData.TerminalID, timeGap);
  } else {
    // A get-off on a card whose trip is neither transfer nor ordinary has no
    // price; charging the unpriced -1 would credit the card.
    return Ok();
  }
  return BalanceCheck(tag, CardData, FeeData);
}

Status BalanceCheck(Tag& tag, CardData CardData, Fee FeeData) {
  DisplayData data{};
  data.totalFee = TotalFee(FeeData);
  // The balance before the debit; DisplayInterface subtracts the fee itself in mode 0.
  data.balance = CardData.balance;
  if (!Covers(CardData.balance, data.totalFee)) {
    std::snprintf(data.message, sizeof data.message, "%s", "Not enough balance..\n");
    SayLine(tag.fx, "DisplayInterface called by BalanceCheck.");
    DisplayInterface(tag.fx, -1, data);
    return Ok();
  }
  tag.accepted = true;
  std::snprintf(data.message, sizeof data.message, "%s", "Tagging is processed competely.\n");
  SayLine(tag.fx, "OutputHandler called by BalanceCheck.");
  // A failed commit returns here, before the success message is shown.
  if (Status s = OutputHandler(tag, CardData, FeeData); !s.ok()) return s;
  SayLine(tag.fx, "DisplayInterface called by BalanceCheck.");
  DisplayInterface(tag.fx, 0, data);
  return Ok();
}

namespace check {

namespace {
// Gives the balance left, or -1 when the card cannot pay: 1000 with a total of 300 leaves 700.
int RemainingAfter(userCard card, Fee fee) {
  int total = TotalFee(fee);
  return BalanceCheck(card, total) == -1 ? -1 : card.balance - total;
}
}  // namespace

int B_IN_IN(userCard CardData) {
  return RemainingAfter(CardData, B_IN_IN_FEE);
}
int Trans_S_IN_IN(userCard CardData) {
  return RemainingAfter(CardData, TRANS_S_IN_IN_FEE);
}
int Not_Trans_S_IN_IN(userCard CardData) {
  return RemainingAfter(CardData, NOT_TRANS_S_IN_IN_FEE);
}

// Takes the gap as an argument instead of reading the clock, so the result depends only on the
// arguments and WhatTerm. NOTMEAN doubles as the answer for a tag without a price.
int AdditionalFee(userCard CardData, int flag, myFee FeeData, int32_t timeGap) {
  if (flag == TRANSFER || flag == NOTMEAN) return FeeData.basicFee;
  if (flag == GetOffData && (CardData.TransferFlag == 'T' || CardData.TransferFlag == 'F'))
    return RideFee(CardData.TransferFlag, WhatTerm, CardData.TerminalID, timeGap);
  return NOTMEAN;
}

int BalanceCheck(userCard CardData, int totalFee) {
  return Covers(CardData.balance, totalFee) ? 0 : -1;
}

}  // namespace check
}  // namespace terminal
