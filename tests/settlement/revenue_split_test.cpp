// The split rules with the worked numbers of each rule, the rounding, the
// zero divisors, amounts past 32 bits and the checkable forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "day_records.h"
#include "settlement/AdjustmentHDR.h"

namespace settlement {
namespace {

// Builds a record from the six fields that the rows vary. basicFee is 0 and the value-initialized
// rest stays zero too, so a row depends only on what it spells out. accureMoney is what the case
// names call the credit.
TerminalData Record(int32_t terminalID, int32_t nonAdFee, int32_t addFee, char transferFlag,
                    int32_t accureMoney, char inOutFlag) {
  TerminalData r{};
  r.TerminalID = terminalID;
  r.basicFee = 0;
  r.nonAdFee = nonAdFee;
  r.addFee = addFee;
  r.TransferFlag = transferFlag;
  r.accureMoney = accureMoney;
  r.InOutFlag = inOutFlag;
  return r;
}

struct RoundCase {
  const char* name;
  double num;
  // Needs 64 bits, since rows expect 5000000000 and both limits of int64_t.
  int64_t expected;
};

// A tie goes to the lower integer, not away from zero: 2.5 gives 2 and -2.5 gives -3, as ceil(num
// - 0.5) would. std::round gives 3 for 2.5 and would fail here. A value beyond int64_t must stop
// at the nearer limit, because a plain cast of such a double is undefined.
TEST(MyRound, HalvesGoDownEverythingElseToNearest) {
  const RoundCase cases[] = {
      {"two and a half", 2.5, 2},
      {"one half", 0.5, 0},
      {"minus one half", -0.5, -1},
      {"minus one and a half", -1.5, -2},
      {"minus two and a half", -2.5, -3},
      {"just below a half", 2.4999, 2},
      {"just above a half", 2.5001, 3},
      {"minus just below a half", -0.4, 0},
      {"whole", 1.0, 1},
      {"zero", 0.0, 0},
      {"600 penalty quotient", 1732500.0 / 2700.0, 642},
      {"transfer quotient", 590.625, 591},
      {"700 penalty quotient", 1093.75, 1094},
      {"bus transfer quotient", 1822500.0 / 2600.0, 701},
      {"past 32 bits", 5e9 + 0.5, 5000000000},
      {"beyond 64 bits", 1e300, std::numeric_limits<int64_t>::max()},
      {"beyond 64 bits negative", -1e300, std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(myRound(c.num), c.expected) << c.name;
}

// Selects the split function for a row, so that one table can serve all three.
enum class Rule { Penalty, Transfer, General };

struct ShareCase {
  const char* name;
  Rule rule;
  TerminalData record;
  // Signed, because one side can be negative while the other exceeds the amount charged: -408 and
  // 1008 for a penalty of 600.
  int64_t bus;
  int64_t subway;
};

// Runs one rule alone on one record, with no other pass before or after it. A record that the rule
// does not cover must therefore give 0 and 0, as the General row with the 'T' flag checks.
Shares Apply(Rule rule, const TerminalData& r) {
  switch (rule) {
    case Rule::Penalty:
      return PenaltyShares(r);
    case Rule::Transfer:
      return TransferShares(r);
    case Rule::General:
      return GeneralShares(r);
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can still
  // warn when a new rule has no case.
  return {};
}

TEST(SplitRules, EachRuleRow) {
  // The first row traced: 641.67 rounds to 642, the bus share is 642 - 1050 = -408 and the subway
  // gets the rest, 600 + 408 = 1008. For the 600 and 700 penalties and the settled transfers the
  // two shares add up to the amount charged, so rounding one side must be made good on the other:
  // 1094 - 394 = 700. The 200 penalty differs, giving the subway 1250.
  const ShareCase cases[] = {
      // Penalties look at nonAdFee alone.
      {"600 penalty: 641.67 rounds to 642", Rule::Penalty, Record(1111, 600, 0, 'F', 0, 'I'), -408,
       1008},
      {"600 penalty at the bus station after a transfer get-off", Rule::Penalty,
       Record(6666, 600, 0, 'T', 1050, 'O'), -408, 1008},
      {"700 penalty without credit", Rule::Penalty, Record(6666, 700, 0, 'F', 0, 'I'), 700, 0},
      {"700 penalty after 1050 credited: 1093.75", Rule::Penalty,
       Record(6666, 700, 0, 'F', 1050, 'I'), 1094, -394},
      {"200 penalty", Rule::Penalty, Record(1111, 200, 0, 'F', 0, 'I'), 0, 1250},
      {"no penalty", Rule::Penalty, Record(1111, 0, 0, 'F', 0, 'I'), 0, 0},
      {"other penalty value", Rule::Penalty, Record(1111, 500, 0, 'F', 0, 'I'), 0, 0},
      // Transfers.
      {"subway transfer 550: 633.96", Rule::Transfer, Record(1111, 0, 550, 'T', 1050, 'O'), -416,
       966},
      {"subway transfer 300: 590.625", Rule::Transfer, Record(3333, 0, 300, 'T', 0, 'O'), -459,
       759},
      {"unknown terminal counts as subway", Rule::Transfer, Record(0, 0, 550, 'T', 0, 'O'), -416,
       966},
      {"bus transfer without credit", Rule::Transfer, Record(6666, 0, 550, 'T', 0, 'O'), 550, 0},
      {"bus transfer after 1250 credited: 700.96", Rule::Transfer,
       Record(6666, 0, 100, 'T', 1250, 'O'), 701, -601},
      {"transfer get-on settles nothing", Rule::Transfer, Record(1111, 0, 550, 'T', 0, 'I'), 0, 0},
      {"get-off without transfer is no transfer", Rule::Transfer, Record(1111, 0, 550, 'F', 0, 'O'),
       0, 0},
      {"lower-case flags fail the test", Rule::Transfer, Record(1111, 0, 550, 't', 0, 'o'), 0, 0},
      // General.
      {"general at the bus station", Rule::General, Record(6666, 0, 0, 'F', 0, 'O'), 1050, 0},
      {"general at a subway station", Rule::General, Record(1111, 0, 0, 'F', 0, 'O'), 0, 1050},
      {"general with additional fare", Rule::General, Record(6666, 0, 350, 'F', 0, 'O'), 1400, 0},
      {"general at an unknown terminal", Rule::General, Record(0, 0, 100, 'F', 0, 'O'), 0, 1150},
      {"general get-on settles nothing", Rule::General, Record(1111, 0, 100, 'F', 0, 'I'), 0, 0},
      {"general ignores transfers", Rule::General, Record(1111, 0, 100, 'T', 0, 'O'), 0, 0},
      // Zero divisors: the bus share is 0, the rest of the rule applies.
      {"bus transfer of nothing", Rule::Transfer, Record(6666, 0, 0, 'T', 0, 'O'), 0, 0},
      {"bus transfer with 2 x credit + fare = 0", Rule::Transfer,
       Record(6666, 0, -200, 'T', 100, 'O'), 0, -200},
      {"700 penalty with credit -350", Rule::Penalty, Record(6666, 700, 0, 'F', -350, 'I'), 0, 700},
      {"subway transfer with fare -2100", Rule::Transfer, Record(1111, 0, -2100, 'T', 0, 'O'),
       -1050, -1050},
      // Products past 32 bits.
      {"subway transfer of 100000", Rule::Transfer, Record(1111, 0, 100000, 'T', 0, 'O'), -11,
       100011},
      {"bus transfer of 100000", Rule::Transfer, Record(6666, 0, 100000, 'T', 0, 'O'), 100000, 0},
      {"general fare past 2^31", Rule::General, Record(1111, 0, 2147483647, 'F', 0, 'O'), 0,
       2147484697},
      {"700 penalty on the largest credit", Rule::Penalty,
       Record(6666, 700, 0, 'F', 2147483647, 'I'), 1073742349, -1073741649},
  };
  // EXPECT lets the rows after a failing one still run, and the name tells which row failed.
  for (const auto& c : cases) {
    Shares s = Apply(c.rule, c.record);
    EXPECT_EQ(s.bus, c.bus) << c.name;
    EXPECT_EQ(s.subway, c.subway) << c.name;
  }
}

// Each record settles 1050 + 1000000 = 1001050 to the subway, so 3000 of them make 3003150000,
// above the 2147483647 that a signed 32-bit total can hold.
TEST(SplitRules, TotalsPassTwoToTheThirtyFirst) {
  std::vector<TerminalData> records(3000, Record(1111, 0, 1000000, 'F', 0, 'O'));
  AdFee totals = testsupport::ApplyGeneralRule(records, AdFee{0, 0, 0});
  EXPECT_EQ(totals.total_subway_fee, int64_t{3000} * 1001050);
  EXPECT_EQ(totals.total_bus_fee, 0);
  // The same as one record counted 3000 times.
  DayRecords counted;
  // One form with a count of 3000 must weigh as much as 3000 separate records, so its share times
  // the count has to be worked out in 64 bits.
  AddForm(counted, reader::CountedForm{reader::RuleFieldsOf(records[0]), 3000});
  AdFee once = ApplyRule(counted, AdFee{0, 0, 0}, GeneralShares);
  EXPECT_EQ(once.total_subway_fee, totals.total_subway_fee);
  EXPECT_EQ(once.total_bus_fee, 0);

  // Both totals start at a limit of int32_t and one step takes them past it: 2147483647 + 1050 for
  // the subway, -2147483648 - 1050 for the bus. AdFee begins with the subway total but Shares with
  // the bus share, so the two initializers run in opposite order.
  AdFee near{int64_t{2147483647}, int64_t{-2147483647} - 1, 0};
  AdFee after = AddShares(near, Shares{-1050, 1050});
  EXPECT_EQ(after.total_subway_fee, int64_t{2147484697});
  EXPECT_EQ(after.total_bus_fee, int64_t{-2147484698});
}

// The run holds each record counted by its rule fields; for any field values
// its passes settle exactly what the passes over whole records settle.
TEST(SplitRules, RecordArraySettlesAsWholeRecords) {
  // 700 with a credit of -350, and a fare of -2100, bring back the zero divisors of the table
  // above. 46341 is the first integer whose square exceeds 2147483647.
  const int32_t values[] = {0,     1,     -1,        200,       600, 700,  1050, -350,  -700, -1050,
                            -2100, 46341, INT32_MAX, INT32_MIN, 123, 8191, 8192, 16383, 16384};
  const int32_t ids[] = {6666, 1111, 0, -6666, 6667, INT32_MIN};
  // Both flags draw from this one list, so records with meaningless flags, such as a transfer flag
  // of 'O', are compared as well.
  const char flags[] = {'T', 'F', 'O', 'I', 'x', 't', 'o', '\0'};
  // The fixed seed repeats the same numbers on every run. The order in which Record's arguments
  // draw them is left to the compiler, so records may differ between builds, but both sides always
  // receive the same r.
  std::mt19937 rng(6666);
  auto pick = [&](const auto& from) { return from[rng() % std::size(from)]; };
  std::vector<TerminalData> whole;
  DayRecords fares;
  for (int i = 0; i < 20000; ++i) {
    TerminalData r =
        Record(pick(ids), pick(values), pick(values), pick(flags), pick(values), pick(flags));
    // Record leaves these two at zero. With varied values, a split that depended on either of them
    // in one form only would show up as a difference.
    r.basicFee = pick(values);
    r.userID = pick(values);
    whole.push_back(r);
    AddForm(fares, reader::CountedForm{reader::RuleFieldsOf(r), 1});
  }
  // The count is of records, not of distinct forms: 20000 additions of 1.
  EXPECT_EQ(fares.count, whole.size());
  // Each side carries its totals from pass to pass. They are compared after every rule, so the
  // first pair that differs points to the rule, while later pairs may only inherit the difference.
  AdFee a{0, 0, 0};
  AdFee b{0, 0, 0};
  a = testsupport::ApplyPenaltyRule(whole, a);
  b = ApplyRule(fares, b, PenaltyShares);
  EXPECT_EQ(a.total_bus_fee, b.total_bus_fee);
  EXPECT_EQ(a.total_subway_fee, b.total_subway_fee);
  a = testsupport::ApplyTransferRule(whole, a);
  b = ApplyRule(fares, b, TransferShares);
  EXPECT_EQ(a.total_bus_fee, b.total_bus_fee);
  EXPECT_EQ(a.total_subway_fee, b.total_subway_fee);
  a = testsupport::ApplyGeneralRule(whole, a);
  b = ApplyRule(fares, b, GeneralShares);
  EXPECT_EQ(a.total_bus_fee, b.total_bus_fee);
  EXPECT_EQ(a.total_subway_fee, b.total_subway_fee);
}

// The case table of the settlement's case driver, on the checkable forms.
struct CheckCase {
  const char* name;
  int which;  // 0 Non_Ad_Calculator, 1 TransferCalculator, 2 GeneralCalculator
  int32_t terminalID;
  int32_t basicFee;
  int32_t nonAdFee;
  int32_t addFee;
  char transferFlag;
  char inOutFlag;
  int64_t expected;
};

TEST(CheckableForms, CaseTable) {
  // With zero totals coming in, a transfer get-off answers with its addFee alone: 550 for
  // ADJ_UTC_220_000, although basicFee is 1050. The penalty rows leave both flags as zero bytes
  // and still expect the penalty back.
  const CheckCase cases[] = {
      {"ADJ_UTC_210_000", 0, 0, 0, 600, 0, 0, 0, 600},
      {"ADJ_UTC_210_001", 0, 0, 0, 700, 0, 0, 0, 700},
      {"ADJ_UTC_210_002", 0, 0, 0, 200, 0, 0, 0, 200},
      {"ADJ_UTC_210_003", 0, 0, 0, 0, 0, 0, 0, 0},
      {"ADJ_UTC_220_000", 1, 6666, 1050, 0, 550, 'T', 'O', 550},
      {"ADJ_UTC_220_001", 1, 1111, 1050, 0, 550, 'T', 'O', 550},
      {"ADJ_UTC_220_002", 1, 6666, 1050, 0, 0, 'T', 'I', 1050},
      {"ADJ_UTC_220_003", 1, 1111, 1050, 0, 0, 'T', 'I', 1050},
      {"ADJ_UTC_220_004", 1, 6666, 1050, 0, 0, 'F', 'O', 1050},
      {"ADJ_UTC_220_005", 1, 1111, 1050, 0, 0, 'F', 'O', 1050},
      {"ADJ_UTC_220_006", 1, 6666, 1050, 0, 0, 'F', 'I', 1050},
      {"ADJ_UTC_220_007", 1, 1111, 1050, 0, 0, 'F', 'I', 1050},
      {"ADJ_UTC_230_000", 2, 6666, 1050, 0, 0, 'F', 'O', 1050},
      {"ADJ_UTC_230_001", 2, 1111, 1050, 0, 0, 'F', 'O', 1050},
      {"ADJ_UTC_230_002", 2, 6666, 1050, 0, 0, 'T', 'O', 1050},
      {"ADJ_UTC_230_003", 2, 1111, 1050, 0, 0, 'T', 'O', 1050},
      {"ADJ_UTC_230_004", 2, 6666, 1050, 0, 0, 'T', 'I', 1050},
      {"ADJ_UTC_230_005", 2, 1111, 1050, 0, 0, 'T', 'I', 1050},
      {"ADJ_UTC_230_006", 2, 6666, 1050, 0, 0, 'F', 'I', 1050},
      {"ADJ_UTC_230_007", 2, 1111, 1050, 0, 0, 'F', 'I', 1050},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so accureMoney is 0 throughout and nothing carries over from the row
    // before.
    tData Data{};
    Data.TerminalID = c.terminalID;
    Data.basicFee = c.basicFee;
    Data.nonAdFee = c.nonAdFee;
    Data.addFee = c.addFee;
    Data.TransferFlag = c.transferFlag;
    Data.InOutFlag = c.inOutFlag;
    // Zero totals make the answer the row's own amount; the next test passes totals that are not
    // zero.
    myFee FeeData{};
    int64_t check = c.which == 0   ? check::Non_Ad_Calculator(Data)
                    : c.which == 1 ? check::TransferCalculator(Data, FeeData)
                                   : check::GeneralCalculator(Data, FeeData);
    EXPECT_EQ(check, c.expected) << c.name;
  }
}

// The transfer form adds to both companies' totals together, 100 + 200 + 550 = 850, while the
// general form continues the total of one company, 500 + 1050 = 1550 for the bus.
TEST(CheckableForms, AnswersBuildOnTheIncomingTotals) {
  // 700 penalty: the sum, whatever was credited before.
  EXPECT_EQ(check::Non_Ad_Calculator(Record(6666, 700, 0, 'F', 1050, 'I')), 700);
  // Transfer: the incoming totals plus addFee.
  EXPECT_EQ(check::TransferCalculator(Record(1111, 0, 550, 'T', 0, 'O'), myFee{100, 200, 0}), 850);
  // General: the company's new total.
  EXPECT_EQ(check::GeneralCalculator(Record(6666, 0, 0, 'F', 0, 'O'), myFee{7, 500, 0}), 1550);
  // At a subway station the first member is the one continued: 7 + 1050 + 100 = 1157, and the
  // bus's 500 stays out.
  EXPECT_EQ(check::GeneralCalculator(Record(2222, 0, 100, 'F', 0, 'O'), myFee{7, 500, 0}), 1157);
}

}  // namespace
}  // namespace settlement
