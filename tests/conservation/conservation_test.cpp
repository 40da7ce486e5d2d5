// Conservation of money over a generated day: what the riders paid is what
// the settlement gives the two companies together, save the kinds of journey
// whose rules credit other than what was paid. Each such kind is counted from
// the generator's own view of the riders' journeys, not from the records, and
// everything else must agree to the won, in process and in the real fareclear.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "DayGen.h"
#include "console_texts.h"
#include "day_records.h"
#include "process.h"
#include "settlement/AdjustmentHDR.h"
#include "terminal/TerminalHDR.h"

namespace {

using daygen::DaySummary;
using records::TerminalData;

struct Day {
  const char* name;
  uint64_t seed;
  int64_t records;
};
void PrintTo(const Day& day, std::ostream* os) {
  *os << day.name;
}

daygen::DayOptions Options(uint64_t seed, int64_t records) {
  daygen::DayOptions options;
  options.seed = seed;
  options.records = records;
  return options;
}

struct Generated {
  DaySummary summary;
  std::vector<TerminalData> records;
  int64_t charged = 0;  // the fares the records carry
};

Generated GenerateInto(const std::string& dir, const Day& day) {
  Generated g;
  daygen::DayFiles files;
  EXPECT_TRUE(daygen::OpenDayFiles(files, dir));
  g.summary = daygen::SimulateDay(Options(day.seed, day.records), [&](const TerminalData& r) {
    daygen::AddRecord(files, r);
    g.records.push_back(r);
    g.charged += r.basicFee + r.nonAdFee + r.addFee;
  });
  EXPECT_TRUE(daygen::CloseDayFiles(files));
  return g;
}

std::string FareclearOutput(const settlement::AdFee& t) {
  return testsupport::SettlementRun(t.total_subway_fee, t.total_bus_fee);
}

class Conservation : public testing::TestWithParam<Day> {};

TEST_P(Conservation, PaidIsSettledSaveTheNamedKinds) {
  testsupport::TempDir dir;
  Generated day = GenerateInto(dir.path, GetParam());
  const DaySummary& s = day.summary;
  ASSERT_EQ(s.records, GetParam().records);

  // A day worth checking: refusals, transfers and every in-in penalty occur.
  int64_t penalties[3] = {};  // 200, 600, 700
  for (const TerminalData& r : day.records) {
    penalties[0] += r.nonAdFee == 200;
    penalties[1] += r.nonAdFee == 600;
    penalties[2] += r.nonAdFee == 700;
  }
  EXPECT_GT(s.refused, 0);
  EXPECT_GT(s.transfers, 0);
  EXPECT_GT(penalties[0], 0);
  EXPECT_GT(penalties[1], 0);
  EXPECT_GT(penalties[2], 0);

  // What the cards lost is what the accepted tags charged.
  EXPECT_EQ(day.charged, s.paid);

  settlement::AdFee totals = testsupport::Settle(day.records);
  int64_t settled = totals.total_subway_fee + totals.total_bus_fee;

  int64_t explained = s.paid;
  std::string breakdown = "paid " + std::to_string(s.paid) + " won\n";
  for (const daygen::Unbalanced& u : daygen::UnbalancedKinds(s)) {
    EXPECT_GT(u.journeys, 0) << u.kind;
    explained += u.journeys * u.perJourney;
    breakdown += std::string(u.kind) + ": " + std::to_string(u.journeys) + " x " +
                 std::to_string(u.perJourney) + " won\n";
  }
  EXPECT_EQ(settled, explained) << breakdown << "settled " << settled << " won";
  EXPECT_EQ(daygen::ExpectedSettled(s), explained);

  testsupport::RunOptions options;
  options.cwd = dir.path;
  testsupport::RunResult run = testsupport::Run(FARECLEAR_PATH, {}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, FareclearOutput(totals));
}

INSTANTIATE_TEST_SUITE_P(Days, Conservation,
                         testing::Values(Day{"Seed1", 1, 100000}, Day{"Seed2", 2, 100000},
                                         Day{"Seed3", 3, 100000}),
                         [](const testing::TestParamInfo<Day>& row) { return row.param.name; });

std::string DayText(uint64_t seed) {
  std::string text;
  daygen::SimulateDay(Options(seed, 5000),
                      [&](const TerminalData& r) { text += records::FormatRecord(r); });
  return text;
}

TEST(DayGenerator, SameSeedSameDayOtherSeedOtherDay) {
  std::string first = DayText(7);
  EXPECT_EQ(DayText(7), first);
  EXPECT_NE(DayText(8), first);
}

}  // namespace
