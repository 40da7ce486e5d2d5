// Tag routing: which kind of tag this is, and the starting fee handed to
// pricing. The chain's steps decide through the checkable forms, so both
// always agree.
#include "terminal/TerminalHDR.h"

namespace terminal {

namespace {

using effects::Ok;
using effects::SayLine;

// Narrows TagTime and drops accreMoney and accureTerm, so a routing decision cannot depend on
// those two fields.
check::userCard ForCheck(const CardData& card) {
  return check::userCard{card.userID,   Low32(card.TagTime), card.TagTerminal,  card.InOutFlag,
                         card.TagMoney, card.TerminalID,     card.TransferFlag, card.balance};
}

}  // namespace

// Get-on routing goes by the card's last tag: 'I' means the previous trip was never tagged off and
// takes the in-in path, while 'O' starts a new trip that may be a transfer.
Status CheckLIO(Tag& tag, CardData CardData) {
  switch (check::CheckLIO(ForCheck(CardData))) {
    case 'I':
      SayLine(tag.fx, "InterfaceController called by CheckLIO.");
      return InterfaceController(tag, CardData);
    case 'O':
      SayLine(tag.fx, "TransferController called by CheckLIO.");
      return TransferController(tag, CardData);
    default:
      return Ok();  // a card state this terminal does not know: the tag ends here
  }
}

Status InterfaceController(Tag& tag, CardData CardData) {
  // The choice rests on where the card was last tagged, not on this terminal's kind.
  switch (check::InterfaceController(ForCheck(CardData))) {
    case 'B':
      CardData.accureTerm = 'B';
      SayLine(tag.fx, "B_IN_IN_Interface called by InterfaceController.");
      return B_IN_IN_Interface(tag, CardData);
    case 'S':
      CardData.accureTerm = 'S';
      SayLine(tag.fx, "S_IN_IN_Interface called by InterfaceController.");
      return S_IN_IN_Interface(tag, CardData);
    default:
      return Ok();
  }
}

Status B_IN_IN_Interface(Tag& tag, CardData CardData) {
  // These -1 values are never charged: the in-in routes in InputDistributor3 do not pass the fee
  // on, and each step brings its own.
  Fee tmp = {-1, -1, -1, 'I'};
  SayLine(tag.fx, "InputDistributor3 called by B_IN_IN_Interface.");
  return InputDistributor3(tag, CardData, B_ININ_Data, tmp);
}

Status S_IN_IN_Interface(Tag& tag, CardData CardData) {
  Fee tmp = {-1, -1, -1, 'I'};
  SayLine(tag.fx, "InputDistributor3 called by S_IN_IN_Interface.");
  return InputDistributor3(tag, CardData, S_ININ_Data, tmp);
}

// Measures the gap from the card's last tag, which on this path was a get-off.
Status TransferController(Tag& tag, CardData CardData) {
  int64_t curTime = tag.fx.Now();
  int32_t timeGap = TimeGap(curTime, CardData.TagTime);
  if (check::TransferController(ForCheck(CardData), timeGap) == 'T') {
    SayLine(tag.fx, "TransGetOnInterface called by TransferController.");
    return TransGetOnInterface(tag, CardData);
  } else {
    SayLine(tag.fx, "GeneralGetOnInterface called by TransferController.");
    return GeneralGetOnInterface(tag, CardData);
  }
}

Status TransGetOnInterface(Tag& tag, CardData CardData) {
  // A transfer boarding starts with every fee part at zero; the ride is priced at get-off by
  // AdditionalFee.
  Fee tmp = {0, 0, 0, 'I'};
  SayLine(tag.fx, "InputDistributor3 called by TransGetOnInterface.");
  return InputDistributor3(tag, CardData, TRANSFER, tmp);
}

// Reached for a new trip that is no transfer, and from InputDistributor3 for a bus in-in without
// one. It calls InputDistributor3 again, but with NOTMEAN, which leads to 'A' and AdditionalFee,
// so the two do not loop.
Status GeneralGetOnInterface(Tag& tag, CardData CardData) {
  Fee tmp = {BASIC_FEE, 0, 0, 'I'};
  CardData.accreMoney = BASIC_FEE;
  // TagTerminal still holds the previous tag's kind here, since OutputHandler replaces it only
  // once the tag is accepted.
  CardData.accureTerm = CardData.TagTerminal;
  SayLine(tag.fx, "InputDistributor3 called by GeneralGetOnInterface.");
  return InputDistributor3(tag, CardData, NOTMEAN, tmp);
}

// The flag picks the route, and the card's TransferFlag then splits the in-in cases. An unknown
// flag ends the tag with Ok and nothing written.
Status InputDistributor3(Tag& tag, CardData CardData, int32_t flag, Fee FeeData) {
  switch (check::InputDistributor3(ForCheck(CardData), flag, FeeData)) {
    case 'B':
      // Only a bus in-in after a transfer carries the surcharge; without one
      // it is an ordinary boarding.
      if (CardData.TransferFlag == 'T') {
        SayLine(tag.fx, "B_IN_IN called by InputDistributor3.");
        return B_IN_IN(tag, CardData);
      } else {
        SayLine(tag.fx, "GeneralGetOnInterface called by InputDistributor3.");
        return GeneralGetOnInterface(tag, CardData);
      }
    case 'T':
      SayLine(tag.fx, "Trans_S_IN_IN called by InputDistributor3.");
      return Trans_S_IN_IN(tag, CardData);
    case 'F':
      SayLine(tag.fx, "Not_Trans_S_IN_IN called by InputDistributor3.");
      return Not_Trans_S_IN_IN(tag, CardData);
    case 'A':
      SayLine(tag.fx, "AdditionalFee called by InputDistributor3.");
      // The flag goes along because AdditionalFee uses it again to tell a transfer, an ordinary
      // boarding and a get-off apart.
      return AdditionalFee(tag, CardData, flag, FeeData);
    default:
      return Ok();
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
  // The same kind of terminal is never a transfer, however short the gap.
  if (CardData.TagTerminal == curPTS) return 'G';
  // The window includes its last second: a card last tagged at 'S' and now on a bus gets 'T' at
  // exactly TRANSFER_WINDOW_SECONDS and 'G' one second later.
  return timeGap <= TRANSFER_WINDOW_SECONDS ? 'T' : 'G';
}

// Decides without the fee, which is unnamed for that reason. For a subway in-in, any TransferFlag
// other than 'T' counts as no transfer; a bus in-in always gives 'B', and the chain's
// InputDistributor3 checks the transfer flag itself.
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
