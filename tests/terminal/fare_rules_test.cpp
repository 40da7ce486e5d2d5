// Fare rules: the fare table, the distance table, bus fee steps, the time
// rule and the checkable forms of routing and pricing.
#include <gtest/gtest.h>

#include <climits>

#include "terminal/TerminalHDR.h"

namespace {

using namespace terminal;

// temp is the expected StationDistance; the last two fields are the RideFee for a card marked 'T'
// and one marked 'F'. The distance is the id difference divided by 1111, plus 5 when that is zero
// or less: 2222 from 1111 is 1, 1111 from 1111 is 5, 1111 from 6666 is -5 + 5 = 0. Distance 1
// costs 300 or 0; the others, 0 included, cost 600 or 200.
struct DistanceCell {
  int32_t whatTerm, fromTerminal, temp, afterTransfer, withoutTransfer;
};

// Every cell of the station distance table.
constexpr DistanceCell kDistance[] = {
    {1111, 1111, 5, 600, 200}, {1111, 2222, 4, 600, 200}, {1111, 3333, 3, 600, 200},
    {1111, 4444, 2, 600, 200}, {1111, 5555, 1, 300, 0},   {1111, 6666, 0, 600, 200},
    {2222, 1111, 1, 300, 0},   {2222, 2222, 5, 600, 200}, {2222, 3333, 4, 600, 200},
    {2222, 4444, 3, 600, 200}, {2222, 5555, 2, 600, 200}, {2222, 6666, 1, 300, 0},
    {3333, 1111, 2, 600, 200}, {3333, 2222, 1, 300, 0},   {3333, 3333, 5, 600, 200},
    {3333, 4444, 4, 600, 200}, {3333, 5555, 3, 600, 200}, {3333, 6666, 2, 600, 200},
    {4444, 1111, 3, 600, 200}, {4444, 2222, 2, 600, 200}, {4444, 3333, 1, 300, 0},
    {4444, 4444, 5, 600, 200}, {4444, 5555, 4, 600, 200}, {4444, 6666, 3, 600, 200},
    {5555, 1111, 4, 600, 200}, {5555, 2222, 3, 600, 200}, {5555, 3333, 2, 600, 200},
    {5555, 4444, 1, 300, 0},   {5555, 5555, 5, 600, 200}, {5555, 6666, 4, 600, 200},
};

// The gap stays at 0, so the ids and the transfer flag alone vary between cells. The trace adds
// the id pair to a failure, since the failing line is the same for all thirty cells.
TEST(FareRules, DistanceTableEveryCell) {
  for (const auto& c : kDistance) {
    SCOPED_TRACE(testing::Message() << c.whatTerm << " from " << c.fromTerminal);
    EXPECT_EQ(StationDistance(c.whatTerm, c.fromTerminal), c.temp);
    EXPECT_EQ(RideFee('T', c.whatTerm, c.fromTerminal, 0), c.afterTransfer);
    EXPECT_EQ(RideFee('F', c.whatTerm, c.fromTerminal, 0), c.withoutTransfer);
  }
}

// 1111 - INT32_MIN is 2147484759, above INT32_MAX, so the subtraction needs 64 bits; divided by
// 1111 it gives 1932929, which fits again. In the second case the quotient truncates to -1932923
// before 5 is added.
TEST(FareRules, DistanceOfAnyCardTerminalIdHasNoOverflow) {
  EXPECT_EQ(StationDistance(1111, INT32_MIN), (1111LL - INT32_MIN) / 1111);
  EXPECT_EQ(StationDistance(5555, INT32_MAX), (5555LL - INT32_MAX) / 1111 + 5);
}

TEST(FareRules, BusFeeSteps) {
  struct Step {
    int32_t gap, fee;
  };
  // Steps are pinned at their first and last gaps, so a bound moved by one fails. The fee is 100
  // for each full 30 in the gap, held at 700: 209 holds six and costs 600, 210 holds seven and
  // costs 700, and 3600 still costs 700.
  constexpr Step kSteps[] = {{INT32_MIN, 0}, {-1, 0},    {0, 0},      {29, 0},         {30, 100},
                             {59, 100},      {60, 200},  {89, 200},   {90, 300},       {119, 300},
                             {120, 400},     {149, 400}, {150, 500},  {179, 500},      {180, 600},
                             {209, 600},     {210, 700}, {3600, 700}, {INT32_MAX, 700}};
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.gap);
    EXPECT_EQ(BusRideFee(s.gap), s.fee);
    // At the bus terminal the transfer price follows the gap, so the boarding terminal must not
    // change it.
    EXPECT_EQ(RideFee('T', BusTerm_ID, KUSubway_ID, s.gap), s.fee);
    EXPECT_EQ(RideFee('F', BusTerm_ID, KUSubway_ID, s.gap), 0);  // no ride fee without transfer
  }
}

// The routing table splits these same totals into 1050 plus 700, 600 and 200. Covers takes the
// balance first and accepts equality; a negative balance does not cover even a zero fee.
TEST(FareRules, InInFeeRowsAndBalanceRule) {
  EXPECT_EQ(TotalFee(B_IN_IN_FEE), 1750);
  EXPECT_EQ(TotalFee(TRANS_S_IN_IN_FEE), 1650);
  EXPECT_EQ(TotalFee(NOT_TRANS_S_IN_IN_FEE), 1250);
  EXPECT_TRUE(Covers(1050, 1050));
  EXPECT_FALSE(Covers(1049, 1050));
  EXPECT_TRUE(Covers(0, 0));
  EXPECT_FALSE(Covers(-1, 0));
}

// turn is the first time whose low half is negative. Low halves still give the true gap on either
// side of it: turn + 5 and turn - 10 become INT32_MIN + 5 and INT32_MAX - 9, which differ by 15
// modulo 2^32.
TEST(FareRules, TimeRuleAcrossTheSignTurnOfTheLow32Bits) {
  constexpr int64_t turn = int64_t{1} << 31;
  EXPECT_EQ(Low32(turn - 1), INT32_MAX);
  EXPECT_EQ(Low32(turn), INT32_MIN);
  EXPECT_EQ(TimeGap(turn + 5, turn - 10), 15);
  // A time read back from a file is the negative low half; the gap is still true.
  EXPECT_EQ(TimeGap(turn + 20, Low32(turn + 5)), 15);
  // The sign has to survive, because the transfer rule accepts a negative gap.
  EXPECT_EQ(TimeGap(turn - 10, turn + 5), -15);
  EXPECT_EQ(TimeGap((int64_t{1} << 32) + 3, (int64_t{1} << 32) - 2), 5);
}

// The case table of the terminal case driver, one row per case.
struct CheckCase {
  const char* name;
  // One int column holds letters such as 'T' as well as amounts such as 600.
  int result;
  int expected;
};

check::userCard Card(char inOut, char tagTerminal, char transfer, int32_t terminalId,
                     int32_t balance) {
  check::userCard c{};
  c.InOutFlag = inOut;
  c.TagTerminal = tagTerminal;
  c.TransferFlag = transfer;
  c.TerminalID = terminalId;
  c.balance = balance;
  return c;
}

TEST(CheckableForms, CaseDriverTable) {
  const myFee zero{};
  const myFee basic{1050, 0, 0, '\0'};
  // TransferController takes no terminal argument, so the global WhatTerm is set just before the
  // call. 'T' needs a card kind other than the terminal's and a gap of at most 15; otherwise the
  // answer is 'G'.
  auto transferAt = [](int32_t term, char tagTerminal, int32_t gap) {
    WhatTerm = term;
    return check::TransferController(Card(0, tagTerminal, 0, 0, 0), gap);
  };
  // The card boards at 1111 in each of these cases. At 1111 the distance is 0 + 5 = 5 and costs
  // 600 or 200; at 6666 a transfer is priced by the gap, 0 for 20 and 700 for 210.
  auto addAt = [](int32_t term, char transfer, myFee fee, int32_t gap) {
    WhatTerm = term;
    return check::AdditionalFee(Card(0, 0, transfer, 1111, 1350), GetOffData, fee, gap);
  };
  // The calls run while this array is built. The in-in checks return what is left, 5000 - 1250 =
  // 3750, or -1 when short, so 0 there means an exact payment. BalanceCheck returns 0 whenever the
  // balance covers the fee, as 1500 does for 1050.
  const CheckCase cases[] = {
      {"PTS_UTC_210_000", check::CheckLIO(Card('I', 0, 0, 0, 0)), 'I'},
      {"PTS_UTC_210_001", check::CheckLIO(Card('O', 0, 0, 0, 0)), 'O'},
      {"CheckLIO other", check::CheckLIO(Card('X', 0, 0, 0, 0)), 'N'},
      {"PTS_UTC_221_000", check::InterfaceController(Card(0, 'B', 0, 0, 0)), 'B'},
      {"PTS_UTC_221_001", check::InterfaceController(Card(0, 'S', 0, 0, 0)), 'S'},
      {"InterfaceController other", check::InterfaceController(Card(0, 'X', 0, 0, 0)), 'N'},
      {"PTS_UTC_231_000", transferAt(1111, 'B', 15), 'T'},
      {"PTS_UTC_231_001", transferAt(1111, 'S', 15), 'G'},
      {"PTS_UTC_231_002", transferAt(6666, 'S', 15), 'T'},
      {"PTS_UTC_231_003", transferAt(6666, 'B', 15), 'G'},
      {"PTS_UTC_231_004", transferAt(6666, 'S', 16), 'G'},
      {"PTS_UTC_231_005", transferAt(1111, 'B', 16), 'G'},
      {"negative gap is a transfer", transferAt(6666, 'S', -100), 'T'},
      {"same kind whatever the gap", transferAt(3333, 'S', -100), 'G'},
      {"PTS_UTC_310_000", check::InputDistributor3(Card(0, 0, 0, 0, 0), 12, zero), 'B'},
      {"310_000 with T", check::InputDistributor3(Card(0, 0, 'T', 0, 0), 12, zero), 'B'},
      {"PTS_UTC_310_001", check::InputDistributor3(Card(0, 0, 'T', 0, 0), 13, zero), 'T'},
      {"PTS_UTC_310_002", check::InputDistributor3(Card(0, 0, 'F', 0, 0), 13, zero), 'F'},
      {"PTS_UTC_310_003", check::InputDistributor3(Card(0, 0, 0, 0, 0), 77, zero), 'A'},
      {"PTS_UTC_310_004", check::InputDistributor3(Card(0, 0, 0, 0, 0), 14, zero), 'A'},
      {"PTS_UTC_310_005", check::InputDistributor3(Card(0, 0, 0, 0, 0), 11, zero), 'A'},
      {"InputDistributor3 other", check::InputDistributor3(Card(0, 0, 0, 0, 0), 1, zero), 'N'},
      {"PTS_UTC_310_006", check::B_IN_IN(Card(0, 0, 0, 0, 1750)), 0},
      {"PTS_UTC_310_007", check::B_IN_IN(Card(0, 0, 0, 0, 1650)), -1},
      {"PTS_UTC_310_008", check::Trans_S_IN_IN(Card(0, 0, 0, 0, 1650)), 0},
      {"PTS_UTC_310_009", check::Trans_S_IN_IN(Card(0, 0, 0, 0, 1550)), -1},
      {"PTS_UTC_310_010", check::Not_Trans_S_IN_IN(Card(0, 0, 0, 0, 1250)), 0},
      {"PTS_UTC_310_011", check::Not_Trans_S_IN_IN(Card(0, 0, 0, 0, 1240)), -1},
      {"in-in leaves the rest", check::Not_Trans_S_IN_IN(Card(0, 0, 0, 0, 5000)), 3750},
      {"PTS_UTC_315_000", check::AdditionalFee(Card(0, 0, 0, 0, 1250), 14, zero, 30), 0},
      {"PTS_UTC_315_001", check::AdditionalFee(Card(0, 0, 0, 0, 1350), 77, basic, 30), 1050},
      {"PTS_UTC_315_002", addAt(6666, 'T', zero, 20), 0},
      {"PTS_UTC_315_003", addAt(1111, 'T', zero, 30), 600},
      {"PTS_UTC_315_004", addAt(6666, 'F', zero, 30), 0},
      {"PTS_UTC_315_005", addAt(1111, 'F', zero, 30), 200},
      {"bus after transfer by time", addAt(6666, 'T', zero, 210), 700},
      {"get-off of an unknown trip kind", addAt(1111, 'X', zero, 30), 77},
      {"unknown flag", check::AdditionalFee(Card(0, 0, 'T', 0, 0), 12, zero, 0), 77},
      {"PTS_UTC_320_000", check::BalanceCheck(Card(0, 0, 0, 0, 1500), 1050), 0},
      {"PTS_UTC_320_001", check::BalanceCheck(Card(0, 0, 0, 0, 1500), 1650), -1},
      {"equal balance pays", check::BalanceCheck(Card(0, 0, 0, 0, 1650), 1650), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

}  // namespace
