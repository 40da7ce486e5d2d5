// The end of an accepted tag (card update, card write, DB record) and the
// outcome display.
#include "terminal/TerminalHDR.h"

namespace terminal {

using effects::Say;
using effects::SayLine;

Status OutputHandler(Tag& tag, CardData CardData, Fee FeeData) {
  int32_t total = TotalFee(FeeData);
  CardData.TagTime = tag.fx.Now();
  CardData.TagTerminal = TerminalKind(WhatTerm);
  CardData.InOutFlag = FeeData.ch;
  CardData.TagMoney = FeeData;
  CardData.TerminalID = WhatTerm;
  CardData.balance -= total;
  if (FeeData.ch == 'O') {
    // An ordinary trip's get-off records the basic fee plus the ride fee; a transfer's leaves
    // accreMoney alone and records this terminal's kind.
    if (CardData.TransferFlag == 'F') {
      CardData.accreMoney = FeeData.addFee + BASIC_FEE;
    } else {
      CardData.accureTerm = CardData.TagTerminal;
    }
    SayLine(tag.fx, "InputDistributor1 called by OutputHandler.");
    if (Status s = InputDistributor1(tag, CardData, WRITE); !s.ok()) return s;
  } else if (FeeData.ch == 'I') {
    SayLine(tag.fx, "InputDistributor2 called by OutputHandler.");
    // InputDistributor2 stamps the time again on its own copy; the card passed to DBWrite below
    // keeps the time set above.
    if (Status s = InputDistributor2(tag, CardData, WRITE); !s.ok()) return s;
  }
  // Must follow the WRITE step, which puts the card in tag.write; DBWrite asserts that it is there
  // and commits it with the record.
  return DBWrite(tag, CardData);
}

void DisplayInterface(Effects& fx, int mode, DisplayData data) {
  // With a balance of 1000 and a fee of 200, mode 0 shows 800; a refused tag shows 1000.
  int32_t shown = mode == 0 ? data.balance - data.totalFee : data.balance;
  Say(fx, "%s\n", data.message);
  Say(fx, "Total fee : %d.\n", data.totalFee);
  Say(fx, "Your balance : %d.\n", shown);
}

}  // namespace terminal
