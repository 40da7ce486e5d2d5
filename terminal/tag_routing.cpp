// Tag routing: which kind of tag this is, and the starting fee handed to
// pricing. The chain's steps decide through the checkable forms, so both
// always agree.
#include "terminal/TerminalHDR.h"
#include "terminal/console.h"

namespace terminal {

namespace {

check::userCard ForCheck(const CardData& card) {
  return check::userCard{card.userID,   Low32(card.TagTime), card.TagTerminal,  card.InOutFlag,
                         card.TagMoney, card.TerminalID,     card.TransferFlag, card.balance};
}

}  // namespace

void CheckLIO(CardData CardData) {
  switch (check::CheckLIO(ForCheck(CardData))) {
    case 'I':
      SayLine("InterfaceController called by CheckLIO.");
      InterfaceController(CardData);
      break;
    case 'O':
      SayLine("TransferController called by CheckLIO.");
      TransferController(CardData);
      break;
    default:
      break;  // a card state this terminal does not know: the tag ends here
  }
}

void InterfaceController(CardData CardData) {
  switch (check::InterfaceController(ForCheck(CardData))) {
    case 'B':
      CardData.accureTerm = 'B';
      SayLine("B_IN_IN_Interface called by InterfaceController.");
      B_IN_IN_Interface(CardData);
      break;
    case 'S':
      CardData.accureTerm = 'S';
      SayLine("S_IN_IN_Interface called by InterfaceController.");
      S_IN_IN_Interface(CardData);
      break;
    default:
      break;
  }
}

void B_IN_IN_Interface(CardData CardData) {
  Fee tmp = {-1, -1, -1, 'I'};
  SayLine("InputDistributor3 called by B_IN_IN_Interface.");
  InputDistributor3(CardData, B_ININ_Data, tmp);
}

void S_IN_IN_Interface(CardData CardData) {
  Fee tmp = {-1, -1, -1, 'I'};
  SayLine("InputDistributor3 called by S_IN_IN_Interface.");
  InputDistributor3(CardData, S_ININ_Data, tmp);
}

void TransferController(CardData CardData) {
  int64_t curTime = Ports().now();
  int32_t timeGap = TimeGap(curTime, CardData.TagTime);
  if (check::TransferController(ForCheck(CardData), timeGap) == 'T') {
    SayLine("TransGetOnInterface called by TransferController.");
    TransGetOnInterface(CardData);
  } else {
    SayLine("GeneralGetOnInterface called by TransferController.");
    GeneralGetOnInterface(CardData);
  }
}

void TransGetOnInterface(CardData CardData) {
  Fee tmp = {0, 0, 0, 'I'};
  SayLine("InputDistributor3 called by TransGetOnInterface.");
  InputDistributor3(CardData, TRANSFER, tmp);
}

void GeneralGetOnInterface(CardData CardData) {
  Fee tmp = {BASIC_FEE, 0, 0, 'I'};
  CardData.accreMoney = BASIC_FEE;
  CardData.accureTerm = CardData.TagTerminal;
  SayLine("InputDistributor3 called by GeneralGetOnInterface.");
  InputDistributor3(CardData, NOTMEAN, tmp);
}

void InputDistributor3(CardData CardData, int32_t flag, Fee FeeData) {
  switch (check::InputDistributor3(ForCheck(CardData), flag, FeeData)) {
    case 'B':
      // Only a bus in-in after a transfer carries the surcharge; without one
      // it is an ordinary boarding.
      if (CardData.TransferFlag == 'T') {
        SayLine("B_IN_IN called by InputDistributor3.");
        B_IN_IN(CardData);
      } else {
        SayLine("GeneralGetOnInterface called by InputDistributor3.");
        GeneralGetOnInterface(CardData);
      }
      break;
    case 'T':
      SayLine("Trans_S_IN_IN called by InputDistributor3.");
      Trans_S_IN_IN(CardData);
      break;
    case 'F':
      SayLine("Not_Trans_S_IN_IN called by InputDistributor3.");
      Not_Trans_S_IN_IN(CardData);
      break;
    case 'A':
      SayLine("AdditionalFee called by InputDistributor3.");
      AdditionalFee(CardData, flag, FeeData);
      break;
    default:
      break;
  }
}

namespace check {

char CheckLIO(userCard CardData) {
  if (CardData.InOutFlag == 'I' || CardData.InOutFlag == 'O') return CardData.InOutFlag;
  return 'N';
}

char InterfaceController(userCard CardData) {
  if (CardData.TagTerminal == 'B' || CardData.TagTerminal == 'S') return CardData.TagTerminal;
  return 'N';
}

char TransferController(userCard CardData, int32_t timeGap) {
  char curPTS = TerminalKind(WhatTerm);
  if (CardData.TagTerminal == curPTS) return 'G';
  return timeGap <= TRANSFER_WINDOW ? 'T' : 'G';
}

char InputDistributor3(userCard CardData, int flag, myFee /*FeeData*/) {
  switch (flag) {
    case B_ININ_Data:
      return 'B';
    case S_ININ_Data:
      return CardData.TransferFlag == 'T' ? 'T' : 'F';
    case NOTMEAN:
    case TRANSFER:
    case GetOffData:
      return 'A';
    default:
      return 'N';
  }
}

}  // namespace check
}  // namespace terminal
