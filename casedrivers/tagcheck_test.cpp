// tagcheck: the terminal's routing and fare decisions against their fixed
// table of cases, run through CUnit.
//
// Each case sets only the values its row names (everything else zero), calls
// the checkable form and makes one equality assertion, written as the report
// must show it. Cases that depend on WhatTerm set it themselves.
#include <CUnit/CUnit.h>

#include <array>
#include <cstdint>

#include "case_runner.h"
#include "cli/programs.h"
#include "terminal/TerminalHDR.h"

namespace {

using terminal::B_ININ_Data;
using terminal::GetOffData;
using records::myFee;
using terminal::NOTMEAN;
using terminal::S_ININ_Data;
using terminal::TRANSFER;
using terminal::WhatTerm;
using terminal::check::AdditionalFee;
using terminal::check::B_IN_IN;
using terminal::check::BalanceCheck;
using terminal::check::CheckLIO;
using terminal::check::InputDistributor3;
using terminal::check::InterfaceController;
using terminal::check::Not_Trans_S_IN_IN;
using terminal::check::Trans_S_IN_IN;
using terminal::check::TransferController;
using terminal::check::userCard;

// ---- 210 CheckLIO

void PTS_UTC_210_000() {
  // Empty braces zero the whole card, so a field that the decision reads unexpectedly is 0 rather
  // than garbage. Only InOutFlag is filled in, and CheckLIO is expected to hand the same letter
  // back.
  userCard temp{};
  temp.InOutFlag = 'I';
  char flag = CheckLIO(temp);
  CU_ASSERT_EQUAL(flag, 'I');
}

void PTS_UTC_210_001() {
  userCard temp{};
  temp.InOutFlag = 'O';
  char flag = CheckLIO(temp);
  CU_ASSERT_EQUAL(flag, 'O');
}

// ---- 221 InterfaceController

void PTS_UTC_221_000() {
  userCard temp{};
  temp.TagTerminal = 'B';
  char flag = InterfaceController(temp);
  CU_ASSERT_EQUAL(flag, 'B');
}

// Changes only TagTerminal from the case before: an InterfaceController that answered 'B' for any
// card would pass there and fail here.
void PTS_UTC_221_001() {
  userCard temp{};
  temp.TagTerminal = 'S';
  char flag = InterfaceController(temp);
  CU_ASSERT_EQUAL(flag, 'S');
}

// ---- 231 TransferController: same kind is a general get-on; a change of
// kind is a transfer up to 15 seconds inclusive.

void PTS_UTC_231_000() {
  userCard temp{};
  temp.TagTerminal = 'B';
  int32_t timeGap = 15;
  // WhatTerm is shared state and no case puts it back, so this value stays for the cases that run
  // later. It must be set before the call. Here 1111 is of the other kind than 'B' and 15 is the
  // last gap that still counts, hence 'T'.
  WhatTerm = 1111;
  char flag = TransferController(temp, timeGap);
  CU_ASSERT_EQUAL(flag, 'T');
}

// Same gap and WhatTerm as 231_000, but 'S' is the kind of terminal 1111. Without a change of kind
// the answer is 'G', although 15 is within the limit.
void PTS_UTC_231_001() {
  userCard temp{};
  temp.TagTerminal = 'S';
  int32_t timeGap = 15;
  WhatTerm = 1111;
  char flag = TransferController(temp, timeGap);
  CU_ASSERT_EQUAL(flag, 'G');
}

// The mirror of 231_000: 6666 is of kind 'B', so a card holding 'S' changes kind in the other
// direction.
void PTS_UTC_231_002() {
  userCard temp{};
  temp.TagTerminal = 'S';
  int32_t timeGap = 15;
  WhatTerm = 6666;
  char flag = TransferController(temp, timeGap);
  CU_ASSERT_EQUAL(flag, 'T');
}

void PTS_UTC_231_003() {
  userCard temp{};
  temp.TagTerminal = 'B';
  int32_t timeGap = 15;
  WhatTerm = 6666;
  char flag = TransferController(temp, timeGap);
  CU_ASSERT_EQUAL(flag, 'G');
}

// One second more than 231_002 and all else equal: 16 is over the limit, so the change of kind no
// longer makes a transfer. The pair pins the limit to exactly 15.
void PTS_UTC_231_004() {
  userCard temp{};
  temp.TagTerminal = 'S';
  int32_t timeGap = 16;
  WhatTerm = 6666;
  char flag = TransferController(temp, timeGap);
  CU_ASSERT_EQUAL(flag, 'G');
}

void PTS_UTC_231_005() {
  userCard temp{};
  temp.TagTerminal = 'B';
  int32_t timeGap = 16;
  WhatTerm = 1111;
  char flag = TransferController(temp, timeGap);
  CU_ASSERT_EQUAL(flag, 'G');
}

// ---- 310 InputDistributor3 (000-005): the code goes in as `flag`.

void PTS_UTC_310_000() {
  userCard temp{};
  myFee FeeData{};
  // The code alone decides here: TransferFlag stays 0, neither 'T' nor 'F', and 'B' is still
  // expected.
  int flag = B_ININ_Data;
  char check = InputDistributor3(temp, flag, FeeData);
  CU_ASSERT_EQUAL(check, 'B');
}

void PTS_UTC_310_001() {
  userCard temp{};
  myFee FeeData{};
  int flag = S_ININ_Data;
  // For S_ININ_Data the card takes part in the answer: TransferFlag 'T' gives 'T' here, and 'F'
  // gives 'F' in 310_002.
  temp.TransferFlag = 'T';
  char check = InputDistributor3(temp, flag, FeeData);
  CU_ASSERT_EQUAL(check, 'T');
}

void PTS_UTC_310_002() {
  userCard temp{};
  myFee FeeData{};
  int flag = S_ININ_Data;
  temp.TransferFlag = 'F';
  char check = InputDistributor3(temp, flag, FeeData);
  CU_ASSERT_EQUAL(check, 'F');
}

void PTS_UTC_310_003() {
  userCard temp{};
  myFee FeeData{};
  // NOTMEAN, TRANSFER and GetOffData share the answer 'A'. Each has its own case (003 to 005), so
  // a changed route for one code shows up as one named failure.
  int flag = NOTMEAN;
  char check = InputDistributor3(temp, flag, FeeData);
  CU_ASSERT_EQUAL(check, 'A');
}

void PTS_UTC_310_004() {
  userCard temp{};
  myFee FeeData{};
  int flag = TRANSFER;
  char check = InputDistributor3(temp, flag, FeeData);
  CU_ASSERT_EQUAL(check, 'A');
}

void PTS_UTC_310_005() {
  userCard temp{};
  myFee FeeData{};
  int flag = GetOffData;
  char check = InputDistributor3(temp, flag, FeeData);
  CU_ASSERT_EQUAL(check, 'A');
}

// ---- 310 in-in fares (006-011): a balance equal to the fare leaves 0, one
// won less is refused.

void PTS_UTC_310_006() {
  userCard temp{};
  temp.balance = 1750;
  int check = B_IN_IN(temp);
  // The balance is read after the call, so the expected value is 1750 - 1750 = 0 only while
  // B_IN_IN leaves the card's balance alone. If it took the fare off the card itself, this side
  // would become -1750.
  CU_ASSERT_EQUAL(check, temp.balance - 1750);
}

// 1650 is 100 below the 1750 that 310_006 pays exactly. The answer -1 keeps a refusal apart from
// the 0 of a card emptied by the fare.
void PTS_UTC_310_007() {
  userCard temp{};
  temp.balance = 1650;
  int check = B_IN_IN(temp);
  CU_ASSERT_EQUAL(check, -1);
}

// The 1650 that B_IN_IN refuses in 310_007 is just enough here, which keeps the two fares
// distinct.
void PTS_UTC_310_008() {
  userCard temp{};
  temp.balance = 1650;
  int check = Trans_S_IN_IN(temp);
  CU_ASSERT_EQUAL(check, temp.balance - 1650);
}

void PTS_UTC_310_009() {
  userCard temp{};
  temp.balance = 1550;
  int check = Trans_S_IN_IN(temp);
  CU_ASSERT_EQUAL(check, -1);
}

void PTS_UTC_310_010() {
  userCard temp{};
  temp.balance = 1250;
  int check = Not_Trans_S_IN_IN(temp);
  CU_ASSERT_EQUAL(check, temp.balance - 1250);
}

// 1240 is 10 below the 1250 that 310_010 pays exactly, the closest of the three refusals to its
// fare.
void PTS_UTC_310_011() {
  userCard temp{};
  temp.balance = 1240;
  int check = Not_Trans_S_IN_IN(temp);
  CU_ASSERT_EQUAL(check, -1);
}

// ---- 315 AdditionalFee: the tag-kind code is passed directly.

void PTS_UTC_315_000() {
  userCard temp{};
  myFee fee{};
  temp.balance = 1250;
  fee.basicFee = 0;
  int32_t timeGap = 30;
  // WhatTerm is not set here; in table order the last case to assign it is 231_005, with 1111. The
  // 0 expected for TRANSFER must not come to depend on that.
  int check = AdditionalFee(temp, TRANSFER, fee, timeGap);
  CU_ASSERT_EQUAL(check, 0);
}

void PTS_UTC_315_001() {
  userCard temp{};
  myFee fee{};
  temp.balance = 1350;
  fee.basicFee = 1050;
  int32_t timeGap = 30;
  int check = AdditionalFee(temp, NOTMEAN, fee, timeGap);
  // The result is the fee, not what is left on the card: basicFee comes back as 1050, while 1350 -
  // 1050 would be 300.
  CU_ASSERT_EQUAL(check, 1050);
}

void PTS_UTC_315_002() {
  userCard temp{};
  myFee fee{};
  WhatTerm = 6666;
  temp.TerminalID = 1111;
  temp.TransferFlag = 'T';
  temp.balance = 1350;
  int32_t timeGap = 20;
  int check = AdditionalFee(temp, GetOffData, fee, timeGap);
  CU_ASSERT_EQUAL(check, 0);
}

// WhatTerm now equals the card's TerminalID and 600 is due instead of the 0 in 315_002. The gap
// also rises from 20 to 30, so the two cases differ in more than the terminal.
void PTS_UTC_315_003() {
  userCard temp{};
  myFee fee{};
  WhatTerm = 1111;
  temp.TerminalID = 1111;
  temp.TransferFlag = 'T';
  temp.balance = 1350;
  fee.basicFee = 0;
  int32_t timeGap = 30;
  int check = AdditionalFee(temp, GetOffData, fee, timeGap);
  CU_ASSERT_EQUAL(check, 600);
}

// Differs from 315_005 only in WhatTerm: 6666 gives 0 here and 1111 gives 200 there, so the pair
// isolates the terminal's part.
void PTS_UTC_315_004() {
  userCard temp{};
  myFee fee{};
  WhatTerm = 6666;
  temp.TerminalID = 1111;
  temp.TransferFlag = 'F';
  temp.balance = 1350;
  fee.basicFee = 0;
  int32_t timeGap = 30;
  int check = AdditionalFee(temp, GetOffData, fee, timeGap);
  CU_ASSERT_EQUAL(check, 0);
}

// Differs from 315_003 only in TransferFlag: 'T' gives 600 and 'F' gives 200.
void PTS_UTC_315_005() {
  userCard temp{};
  myFee fee{};
  WhatTerm = 1111;
  temp.TerminalID = 1111;
  temp.TransferFlag = 'F';
  temp.balance = 1350;
  fee.basicFee = 0;
  int32_t timeGap = 30;
  int check = AdditionalFee(temp, GetOffData, fee, timeGap);
  CU_ASSERT_EQUAL(check, 200);
}

// ---- 320 BalanceCheck

void PTS_UTC_320_000() {
  userCard temp{};
  temp.balance = 1500;
  int totalFee = 1050;
  int check = BalanceCheck(temp, totalFee);
  // 0 says that the fee is covered; it is not the remainder, which would be 1500 - 1050 = 450.
  CU_ASSERT_EQUAL(check, 0);
}

void PTS_UTC_320_001() {
  userCard temp{};
  temp.balance = 1500;
  int totalFee = 1650;
  int check = BalanceCheck(temp, totalFee);
  CU_ASSERT_EQUAL(check, -1);
}

// A case runs only if it is listed here; defining the function is not enough. The array takes its
// size from the list, but the help text of cli::TAGCHECK says "thirty" in words and has to be
// changed along with it.
constexpr std::array CASES = {
    CASEDRIVERS_CASE(PTS_UTC_210_000), CASEDRIVERS_CASE(PTS_UTC_210_001),
    CASEDRIVERS_CASE(PTS_UTC_221_000), CASEDRIVERS_CASE(PTS_UTC_221_001),
    CASEDRIVERS_CASE(PTS_UTC_231_000), CASEDRIVERS_CASE(PTS_UTC_231_001),
    CASEDRIVERS_CASE(PTS_UTC_231_002), CASEDRIVERS_CASE(PTS_UTC_231_003),
    CASEDRIVERS_CASE(PTS_UTC_231_004), CASEDRIVERS_CASE(PTS_UTC_231_005),
    CASEDRIVERS_CASE(PTS_UTC_310_000), CASEDRIVERS_CASE(PTS_UTC_310_001),
    CASEDRIVERS_CASE(PTS_UTC_310_002), CASEDRIVERS_CASE(PTS_UTC_310_003),
    CASEDRIVERS_CASE(PTS_UTC_310_004), CASEDRIVERS_CASE(PTS_UTC_310_005),
    CASEDRIVERS_CASE(PTS_UTC_310_006), CASEDRIVERS_CASE(PTS_UTC_310_007),
    CASEDRIVERS_CASE(PTS_UTC_310_008), CASEDRIVERS_CASE(PTS_UTC_310_009),
    CASEDRIVERS_CASE(PTS_UTC_310_010), CASEDRIVERS_CASE(PTS_UTC_310_011),
    CASEDRIVERS_CASE(PTS_UTC_315_000), CASEDRIVERS_CASE(PTS_UTC_315_001),
    CASEDRIVERS_CASE(PTS_UTC_315_002), CASEDRIVERS_CASE(PTS_UTC_315_003),
    CASEDRIVERS_CASE(PTS_UTC_315_004), CASEDRIVERS_CASE(PTS_UTC_315_005),
    CASEDRIVERS_CASE(PTS_UTC_320_000), CASEDRIVERS_CASE(PTS_UTC_320_001),
};

}  // namespace

// The status of CaseDriverMain becomes the exit status, whose meanings are promised to the user in
// the help text of cli::TAGCHECK.
int main(int argc, char** argv) {
  return casedrivers::CaseDriverMain(cli::TAGCHECK, argc, argv, CASES);
}
