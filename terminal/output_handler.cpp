// The end of an accepted tag (card update, card write, DB record) and the
// outcome display.
#include "terminal/TerminalHDR.h"
#include "terminal/console.h"

namespace terminal {

void OutputHandler(CardData CardData, Fee FeeData) {
  int32_t total = TotalFee(FeeData);
  CardData.TagTime = Ports().now();
  CardData.TagTerminal = TerminalKind(WhatTerm);
  CardData.InOutFlag = FeeData.ch;
  CardData.TagMoney = FeeData;
  CardData.TerminalID = WhatTerm;
  CardData.balance -= total;
  if (FeeData.ch == 'O') {
    if (CardData.TransferFlag == 'F') {
      CardData.accreMoney = FeeData.addFee + BASIC_FEE;
    } else {
      CardData.accureTerm = CardData.TagTerminal;
    }
    SayLine("InputDistributor1 called by OutputHandler.");
    InputDistributor1(CardData, WRITE);
  } else if (FeeData.ch == 'I') {
    SayLine("InputDistributor2 called by OutputHandler.");
    InputDistributor2(CardData, WRITE);
  }
  DBWrite(CardData);
}

void DisplayInterface(int mode, DisplayData data) {
  int32_t shown = mode == 0 ? data.balance - data.totalFee : data.balance;
  Say("%s\n", data.message);
  Say("Total fee : %d.\n", data.totalFee);
  Say("Your balance : %d.\n", shown);
}

}  // namespace terminal
