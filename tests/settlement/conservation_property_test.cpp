// Over random sets of records the two final totals add up to what the rules
// settle: 600 per 600 penalty, 700 per 700 penalty, 1250 per 200 penalty,
// addFee per transfer get-off and addFee + 1050 per get-off without transfer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console_texts.h"
#include "day_records.h"
#include "process.h"
#include "settlement/AdjustmentHDR.h"
#include "terminal/TerminalHDR.h"

namespace {

using settlement::AdFee;
using records::TerminalData;

struct RandomDay {
  std::vector<TerminalData> records;
  int64_t expectedSum = 0;
};

// Records of every kind the terminal writes, and some it never writes.
RandomDay MakeDay(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto money = [&] {
    switch (pick(0, 9)) {
      case 0:
        return pick(INT32_MIN, INT32_MAX);  // values no terminal writes
      case 1:
        return -350;  // a zero divisor of the 700 penalty
      default:
        return pick(-100, 3000);
    }
  };
  const char flags[] = {'T', 'F', 'I', 'O', 't', 'o', 'S', 'B', 'x'};
  const int32_t penalties[] = {0, 0, 0, 600, 700, 200, 500};
  RandomDay day;
  for (int i = 0; i < n; ++i) {
    TerminalData r{};
    r.TerminalID = pick(0, 9) == 0 ? pick(0, 9999) : records::TERMINAL_IDS[static_cast<std::size_t>(pick(0, 5))];
    r.basicFee = pick(0, 1) * 1050;
    r.nonAdFee = penalties[pick(0, 6)];
    r.addFee = money();
    r.userID = pick(1, 500);
    r.TransferFlag = pick(0, 4) == 0 ? flags[pick(0, 8)] : "TF"[pick(0, 1)];
    r.accureMoney = money();
    r.accureTerm = "SB"[pick(0, 1)];
    r.InOutFlag = pick(0, 4) == 0 ? flags[pick(0, 8)] : "IO"[pick(0, 1)];
    r.TagTime = 1767952800 + i;
    if (pick(0, 20) == 0) {  // the zero divisor of the bus transfer rule
      r.TerminalID = records::BusTerm_ID;
      r.accureMoney = pick(-1000, 1000);
      r.addFee = -2 * r.accureMoney;
    }
    day.records.push_back(r);

    if (r.nonAdFee == 600) day.expectedSum += 600;
    if (r.nonAdFee == 700) day.expectedSum += 700;
    if (r.nonAdFee == 200) day.expectedSum += 1250;
    if (r.InOutFlag == 'O' && r.TransferFlag == 'T') day.expectedSum += r.addFee;
    if (r.InOutFlag == 'O' && r.TransferFlag == 'F') day.expectedSum += int64_t{r.addFee} + 1050;
  }
  return day;
}

using testsupport::Settle;

TEST(Conservation, TotalsAddUpToWhatTheRulesSettle) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    RandomDay day = MakeDay(seed, 500);
    AdFee totals = Settle(day.records);
    EXPECT_EQ(totals.total_subway_fee + totals.total_bus_fee, day.expectedSum) << "seed " << seed;
  }
}

TEST(Conservation, FareclearSettlesTheSameFromTheFiles) {
  RandomDay day = MakeDay(20260109, 3000);
  AdFee totals = Settle(day.records);
  ASSERT_EQ(totals.total_subway_fee + totals.total_bus_fee, day.expectedSum);

  // Each record into the file of a station, whatever its TerminalID.
  testsupport::TempDir dir;
  std::string files[6];
  std::size_t i = 0;
  for (const TerminalData& r : day.records) files[i++ % 6] += records::FormatRecord(r);
  for (std::size_t f = 0; f < 6; ++f) {
    testsupport::WriteFile(dir.File(records::DB_FILE_NAMES[f]), files[f]);
  }
  testsupport::RunOptions options;
  options.cwd = dir.path;
  testsupport::RunResult r = testsupport::Run(FARECLEAR_PATH, {}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(totals.total_subway_fee + totals.total_bus_fee, day.expectedSum);
  std::string totalsText =
      testsupport::SettlementTotals(totals.total_subway_fee, totals.total_bus_fee);
  ASSERT_GE(r.out.size(), totalsText.size());
  EXPECT_EQ(r.out.substr(r.out.size() - totalsText.size()), totalsText);
}

}  // namespace
