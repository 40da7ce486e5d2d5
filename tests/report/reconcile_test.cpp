// The reconciliation in process, over databases held by MemoryEffects: a
// hand-made day for each kind, the files it cannot or need not read, a line
// that stops a file, and the reading against the settlement's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "appending_terminal.h"
#include "day_records.h"
#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "kind_days.h"
#include "report/Format.h"
#include "report/ReadDay.h"
#include "report/Times.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using report::Kind;
using records::TerminalData;

using kinddays::Files;
using kinddays::KIND_ROWS;
using kinddays::KindRow;
using kinddays::Line;
using kinddays::T0;

effects::MemoryEffects Directory(const Files& files, const char* const* names) {
  effects::MemoryEffects fx;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    auto it = files.find(records::TERMINAL_IDS[i]);
    fx.PutFile(names[i], it == files.end() ? "" : it->second);
  }
  return fx;
}

report::Sources Names(const char* const* names) {
  report::Sources sources;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) sources[i] = names[i];
  return sources;
}

report::Reconciliation Reconcile(effects::Effects& fx, bool threads, bool archive = false) {
  report::Reconciliation day;
  const auto& names = archive ? records::ARCHIVE_FILE_NAMES : records::DB_FILE_NAMES;
  report::Sources sources = Names(names.data());
  effects::Status read = report::ReadDay(fx, sources, {archive, threads}, day);
  EXPECT_TRUE(read.ok()) << read.file << ": " << read.error;
  return day;
}

// What fareclear settles for the same files.
settlement::AdFee Settled(effects::Effects& fx) {
  std::vector<records::TerminalData> records;
  EXPECT_TRUE(testsupport::ReadDatabases(fx, records).ok());
  return testsupport::Settle(records);
}

class Kinds : public testing::TestWithParam<std::tuple<KindRow, bool>> {};

TEST_P(Kinds, EachKindCountedAndTheKindsSumToCreditedMinusPaid) {
  const auto& [row, threads] = GetParam();
  effects::MemoryEffects fx = Directory(row.files, records::DB_FILE_NAMES.data());
  report::Reconciliation day = Reconcile(fx, threads);
  int64_t sum = 0;
  for (std::size_t k = 0; k < report::KIND_COUNT; ++k) {
    auto it = row.kinds.find(static_cast<Kind>(k));
    report::KindTally want = it == row.kinds.end() ? report::KindTally{} : it->second;
    EXPECT_EQ(day.kinds[k].count, want.count) << report::KIND_NAMES[k];
    EXPECT_EQ(day.kinds[k].amount, want.amount) << report::KIND_NAMES[k];
    sum += day.kinds[k].amount;
  }
  report::Network n = report::NetworkTotals(day);
  settlement::AdFee settled = Settled(fx);
  EXPECT_EQ(n.creditedSubway, settled.total_subway_fee);
  EXPECT_EQ(n.creditedBus, settled.total_bus_fee);
  EXPECT_EQ(n.difference, sum);
  EXPECT_EQ(n.overall - n.paid, sum);
}

std::string KindRowName(const testing::TestParamInfo<std::tuple<KindRow, bool>>& p) {
  return std::string(std::get<0>(p.param).name) +
         (std::get<1>(p.param) ? "Threads" : "OneThread");
}

INSTANTIATE_TEST_SUITE_P(HandMade, Kinds,
                         testing::Combine(testing::ValuesIn(KIND_ROWS), testing::Bool()),
                         KindRowName);

// Base fares of open legs around and beyond what a rider's slot holds of
// them, each leg closed by a get-off (+1050 credited), an in-in or the day's
// end, all other: -(2^27 - 1) + 1050, -2^27 + 1050, +2^27 and -(2^31 - 1),
// +2^31, 2^27 - 1 + 1050.
const std::vector<KindRow> LARGE_FARE_ROWS = {
    {"BaseFaresBeyondWhatARiderSlotHolds",
     {{1111, Line(1111, 134217727, 0, 0, 1, 'F', 1050, 'I', T0) +
                 Line(1111, 134217728, 0, 0, 2, 'F', 1050, 'I', T0) +
                 Line(1111, -134217728, 0, 0, 3, 'F', 1050, 'I', T0) +
                 Line(1111, INT32_MIN, 0, 0, 4, 'F', 1050, 'I', T0) +
                 Line(1111, -134217727, 0, 0, 5, 'F', 1050, 'I', T0) +
                 Line(1111, INT32_MAX, 0, 0, 3, 'F', 1050, 'I', T0 + 30)},
      {2222, Line(2222, 0, 0, 0, 1, 'F', 1050, 'O', T0 + 60) +
                 Line(2222, 0, 0, 0, 2, 'F', 1050, 'O', T0 + 60) +
                 Line(2222, 0, 0, 0, 5, 'F', 1050, 'O', T0 + 60)}},
     {{Kind::Other, {6, 3151}}}},
};

INSTANTIATE_TEST_SUITE_P(LargeFares, Kinds,
                         testing::Combine(testing::ValuesIn(LARGE_FARE_ROWS), testing::Bool()),
                         KindRowName);

// What each count row counts, one record at a time: get-ons and get-offs by
// InOutFlag, transfers the get-ons with TransferFlag T, and a penalty every
// record with that nonAdFee, get-on or get-off, as the penalty rule credits.
struct CountRow {
  const char* name;
  int32_t nonAdFee;
  char transfer;
  char inOut;
  int64_t getOns, getOffs, transfers;
  std::array<int64_t, 3> penalties;
};
void PrintTo(const CountRow& row, std::ostream* os) {
  *os << row.name;
}

constexpr CountRow COUNT_ROWS[] = {
    {"OrdinaryGetOn", 0, 'F', 'I', 1, 0, 0, {0, 0, 0}},
    {"TransferGetOn", 0, 'T', 'I', 1, 0, 1, {0, 0, 0}},
    {"TransferGetOffIsNoTransfer", 0, 'T', 'O', 0, 1, 0, {0, 0, 0}},
    {"InInGetOn600", 600, 'F', 'I', 1, 0, 0, {1, 0, 0}},
    {"InInGetOn700", 700, 'F', 'I', 1, 0, 0, {0, 1, 0}},
    {"InInGetOn200", 200, 'F', 'I', 1, 0, 0, {0, 0, 1}},
    {"GetOffWith600", 600, 'F', 'O', 0, 1, 0, {1, 0, 0}},
    {"TransferGetOffWith200", 200, 'T', 'O', 0, 1, 0, {0, 0, 1}},
    {"NoPenaltyOfAnotherFee", 650, 'F', 'I', 1, 0, 0, {0, 0, 0}},
    {"NoDirection", 600, 'T', 'x', 0, 0, 0, {1, 0, 0}},
};

class Counts : public testing::TestWithParam<CountRow> {};

TEST_P(Counts, EachRowCountsWhatItSays) {
  const CountRow& row = GetParam();
  effects::MemoryEffects fx =
      Directory({{2222, Line(2222, 1050, row.nonAdFee, 0, 7, row.transfer, 1050, row.inOut, T0)}},
                records::DB_FILE_NAMES.data());
  report::Reconciliation day = Reconcile(fx, false);
  const report::TerminalTally& t = day.terminals[1];
  EXPECT_EQ(t.records, 1);
  EXPECT_EQ(t.getOns, row.getOns);
  EXPECT_EQ(t.getOffs, row.getOffs);
  EXPECT_EQ(t.transfers, row.transfers);
  EXPECT_EQ(t.penalties, row.penalties);
  EXPECT_EQ(t.paid, 1050 + row.nonAdFee);
}

INSTANTIATE_TEST_SUITE_P(Table, Counts, testing::ValuesIn(COUNT_ROWS),
                         [](const testing::TestParamInfo<CountRow>& p) { return p.param.name; });

TEST(Terminals, CountsAndCreditsOfEachFile) {
  effects::MemoryEffects fx = Directory(KIND_ROWS[0].files, records::DB_FILE_NAMES.data());
  report::Reconciliation day = Reconcile(fx, true);
  const report::TerminalTally& bus = day.terminals[5];
  EXPECT_EQ(bus.records, 5);
  EXPECT_EQ(bus.getOns, 3);
  EXPECT_EQ(bus.getOffs, 2);
  EXPECT_EQ(bus.transfers, 1);
  EXPECT_EQ(bus.penalties, (std::array<int64_t, 3>{0, 1, 0}));
  EXPECT_EQ(bus.paid, 1050 + 1050 + 700);
  // 1050 for each general get-off; the 700 penalty with accureMoney 1050:
  // total 1750, the bus 1094, the subway -394.
  EXPECT_EQ(bus.creditedBus, 1050 + 1050 + 1094);
  EXPECT_EQ(bus.creditedSubway, -394);
  const report::TerminalTally& first = day.terminals[0];
  EXPECT_EQ(first.records, 2);
  EXPECT_EQ(first.paid, 1050 + 600);
}

// Sets TZ for one test and puts back what was there.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (was_) {
      setenv("TZ", was_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

 private:
  std::optional<std::string> was_;
};

// Each record in the hour of the day of its own local time, also in a zone
// 5:45 ahead of UTC and across a change to summer time, back and forth; the
// earliest and the latest TagTime, whatever the order of the lines.
TEST(Terminals, TagsByLocalHourAndTheFirstAndLastTag) {
  struct Case {
    const char* tz;
    std::vector<int64_t> times;
    std::vector<std::size_t> hours;
    const char* first;
  };
  // 2026-03-08 07:00:00 UTC: 03:00 EDT, a second after 01:59:59 EST.
  constexpr int64_t DST = 1772953200;
  const Case cases[] = {
      {"UTC0", {T0 + 3600, T0, T0 + 7199}, {6, 5, 6}, "2026-01-09 05:00:00 UTC (UTC+00:00)"},
      {"NPT-5:45",
       {T0, T0 + 900, T0 + 20 * 3600},
       {10, 11, 6},
       "2026-01-09 10:45:00 NPT (UTC+05:45)"},
      {"EST5EDT,M3.2.0,M11.1.0",
       {DST - 1, DST, DST + 3599},
       {1, 3, 3},
       "2026-03-08 01:59:59 EST (UTC-05:00)"},
      // Back and forth across the change, and the zone before's hours met again.
      {"EST5EDT,M3.2.0,M11.1.0",
       {DST, DST - 1, DST + 1, DST - 2, DST + 3599, DST - 1, T0 + 3600},
       {3, 1, 3, 1, 3, 1, 1},
       "2026-01-09 01:00:00 EST (UTC-05:00)"},
      // Times at the 64-bit limits, whose quarter hours begin before the
      // least and in no year a calendar has: counted in hour 0.
      {"UTC0",
       {T0, INT64_MIN, INT64_MIN + 1, INT64_MIN + 900, T0, INT64_MIN + 8, INT64_MAX},
       {5, 0, 0, 0, 5, 0, 0},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    Zone zone(c.tz);
    std::string lines;
    // The time written whole: a terminal writes its low 32 bits only.
    for (int64_t t : c.times) lines += "5555 0 0 0 7 F 1050 S O " + std::to_string(t) + "\n";
    effects::MemoryEffects fx = Directory({{5555, lines}}, records::DB_FILE_NAMES.data());
    report::Reconciliation day = Reconcile(fx, false);
    std::array<int64_t, report::HOURS_PER_DAY> want{};
    for (std::size_t h : c.hours) ++want[h];
    EXPECT_EQ(day.terminals[4].tagsByHour, want);
    report::Network n = report::NetworkTotals(day);
    EXPECT_EQ(n.firstTag, *std::min_element(c.times.begin(), c.times.end()));
    EXPECT_EQ(n.lastTag, *std::max_element(c.times.begin(), c.times.end()));
    report::LocalTimes times;
    if (c.first != nullptr) {
      EXPECT_EQ(times.Of(static_cast<std::time_t>(n.firstTag)).named, c.first);
    }
    EXPECT_EQ(day.terminals[0].records, 0);
    EXPECT_EQ(day.terminals[0].tagsByHour, (std::array<int64_t, report::HOURS_PER_DAY>{}));
  }
}

// Times tallied a chunk at a time come out as tallied one by one: in time
// order (each quarter hour counted at once, across hours, zones' changes and
// the 64-bit limits), going back at once or later, in a zone 5:45 ahead and
// across a change to summer time, and after a chunk that left its quarter
// hour in the tally.
TEST(Terminals, TimesTalliedInOneGoAsOneByOne) {
  struct Tagged {
    int64_t TagTime;
  };
  constexpr int64_t DST = 1772953200;  // 2026-03-08 07:00:00 UTC, to summer time in EST5EDT
  constexpr int64_t Q = report::QUARTER_SECONDS;
  std::vector<int64_t> aDay;  // every minute of a day and a little more
  for (int64_t t = T0 - 7; t < T0 + 25 * 3600; t += 60) aDay.push_back(t);
  const std::vector<int64_t> cases[] = {
      {},
      {T0},
      {T0, T0, T0 + Q - 1, T0 + Q, T0 + Q, T0 + 2 * Q + 1, T0 + 5 * 3600},
      {DST - Q - 1, DST - 1, DST - 1, DST, DST + 1, DST + 3600},
      {T0 + Q, T0, T0 + 2 * Q, T0 - 1},          // back at once
      {T0, T0 + 1, T0 + Q + 3, T0 + 2, T0 + 3},  // back later
      {-Q - 1, -Q, -1, 0, 1, Q},                 // before 1970 and after
      {INT64_MIN, INT64_MIN, INT64_MIN + 1, INT64_MIN + Q - 1, INT64_MIN + Q, INT64_MIN + 2 * Q,
       -1, 0, INT64_MAX - Q, INT64_MAX - 1, INT64_MAX},
      {INT64_MAX, INT64_MIN},
      aDay,
  };
  for (const char* tz : {"UTC0", "NPT-5:45", "EST5EDT,M3.2.0,M11.1.0"}) {
    Zone zone(tz);
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      SCOPED_TRACE(std::string(tz) + " case " + std::to_string(c));
      for (bool after : {false, true}) {  // a chunk tallied before, in its own quarter
        std::vector<Tagged> tagged;
        for (int64_t t : cases[c]) tagged.push_back({t});
        report::HourCache oneByOne;
        report::HourCache inOneGo;
        oneByOne.Clear();
        inOneGo.Clear();
        report::TerminalTally want;
        report::TerminalTally got;
        if (after) {
          report::TallyTime(want, T0 + 3, oneByOne);
          report::TallyTime(got, T0 + 3, inOneGo);
        }
        bool ordered = true;
        for (std::size_t i = 0; i < tagged.size(); ++i) {
          report::TallyTime(want, tagged[i].TagTime, oneByOne);
          if (i != 0 && tagged[i].TagTime < tagged[i - 1].TagTime) ordered = false;
        }
        EXPECT_EQ(report::TallyTimes(got, tagged.data(), tagged.size(), inOneGo), ordered);
        EXPECT_EQ(got.tagsByHour, want.tagsByHour);
        EXPECT_EQ(got.firstTag, want.firstTag);
        EXPECT_EQ(got.lastTag, want.lastTag);
      }
    }
  }
}

// Riders in one part past those the rider table holds at its first size
// and at the next: it grows twice, and every rider is found again after it
// grew, so each get-off closes its rider's leg.
TEST(Riders, PastTheFirstTablesSizeEveryRiderIsFoundAgain) {
  constexpr auto RIDERS =
      static_cast<int32_t>(report::RidersHeld(2 * report::FIRST_RIDER_SLOTS) + 1000);
  std::string ons;
  std::string offs;
  for (int32_t u = 1; u <= RIDERS; ++u) {
    ons += Line(1111, 1050, 0, 0, u, 'F', 1050, 'I', T0 + u % 60);
    offs += Line(3333, 0, 0, 0, u, 'F', 1050, 'O', T0 + 60 + u % 60);
  }
  effects::MemoryEffects fx =
      Directory({{1111, ons}, {3333, offs}}, records::DB_FILE_NAMES.data());
  report::Reconciliation day = Reconcile(fx, false);
  EXPECT_EQ(day.riders.count, static_cast<std::size_t>(RIDERS));
  EXPECT_GT(day.riders.capacity, 2 * report::FIRST_RIDER_SLOTS);
  for (std::size_t k = 0; k < report::KIND_COUNT; ++k) {
    EXPECT_EQ(day.kinds[k].count, 0) << report::KIND_KEYS[k];
    EXPECT_EQ(day.kinds[k].amount, 0) << report::KIND_KEYS[k];
  }
  EXPECT_EQ(report::NetworkTotals(day).difference, 0);
}

// Riders at the ends of their range, rider 0 beside the empty slots (all
// zero) among them: each leg closes on its own rider's get-off, a second
// get-off of one is repeated, and a rider first met at a get-off is told so
// however many empty slots its probe passes.
TEST(Riders, EveryRiderIDIsItsOwnAmongTheEmptySlots) {
  constexpr int32_t IDS[] = {0, -1, 1, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
  auto on = [](int32_t u, int64_t t) {
    return TerminalData{1111, 1050, 0, 0, u, 'F', 1050, 0, 'I', t};
  };
  auto off = [](int32_t u, int64_t t) {
    return TerminalData{3333, 0, 0, 0, u, 'F', 1050, 0, 'O', t};
  };
  constexpr std::size_t AT_1111 = 0;
  constexpr std::size_t AT_3333 = 2;
  static_assert(records::TERMINAL_IDS[AT_1111] == 1111 && records::TERMINAL_IDS[AT_3333] == 3333);
  for (int32_t first : IDS) {
    report::Reconciliation day;
    report::AddRecord(day, AT_3333, off(first, T0));  // met first at a get-off
    for (int32_t u : IDS) {
      if (u != first) report::AddRecord(day, AT_1111, on(u, T0 + 1));
    }
    for (int32_t u : IDS) {
      if (u != first) report::AddRecord(day, AT_3333, off(u, T0 + 2));
    }
    report::AddRecord(day, AT_3333, off(first, T0 + 3));  // and again
    report::EndOfDay(day);
    auto count = [&](report::Kind kind) { return day.kinds[static_cast<std::size_t>(kind)].count; };
    EXPECT_EQ(day.riders.count, std::size(IDS)) << first;
    EXPECT_EQ(count(report::Kind::GetOffWithoutGetOn), 1) << first;
    EXPECT_EQ(count(report::Kind::RepeatedGetOff), 1) << first;
    EXPECT_EQ(count(report::Kind::OpenAtEnd), 0) << first;
    EXPECT_EQ(count(report::Kind::Other), 0) << first;
  }
}

// A step's common way, taken without a branch on its direction, against
// its every way: from each state a rider can be in (none yet, off, on board
// by an ordinary get-on or a transfer, at the bus station, with a fare held
// aside), each kind of step leaves the same slot and the same kinds.
TEST(Riders, EachStepsCommonWayIsItsEveryWay) {
  constexpr int32_t HUGE_FARE = 200'000'000;  // beyond a slot's fare bits
  static_assert(HUGE_FARE > -report::RIDER_FEE_ASIDE);
  auto record = [](int32_t terminal, int32_t basic, int32_t nonAd, char transfer, char inOut) {
    return TerminalData{terminal, basic, nonAd, 300, 7, transfer, 1050, 0, inOut, T0};
  };
  const std::vector<std::pair<const char*, std::vector<TerminalData>>> befores = {
      {"none yet", {}},
      {"off", {record(1111, 1050, 0, 'F', 'I'), record(3333, 0, 0, 'F', 'O')}},
      {"on board", {record(1111, 1050, 0, 'F', 'I')}},
      {"on board by transfer", {record(1111, 0, 0, 'T', 'I')}},
      {"on the bus", {record(records::BusTerm_ID, 1250, 0, 'F', 'I')}},
      {"fare aside", {record(1111, HUGE_FARE, 0, 'F', 'I')}},
      {"fare aside below", {record(1111, -HUGE_FARE, 0, 'F', 'I')}},
      {"on the bus without an addFee",
       {TerminalData{records::BusTerm_ID, 1050, 0, 0, 7, 'F', 1050, 0, 'I', T0}}},
  };
  const std::vector<std::pair<const char*, TerminalData>> steps = {
      {"get-on", record(1111, 1050, 0, 'F', 'I')},
      {"transfer get-on", record(2222, 0, 0, 'T', 'I')},
      {"in-in's penalty", record(2222, 1050, report::PENALTIES[2], 'F', 'I')},
      {"get-on at the bus", record(records::BusTerm_ID, 1250, 0, 'F', 'I')},
      {"get-on of a fare aside", record(1111, HUGE_FARE, 0, 'F', 'I')},
      {"get-off", record(3333, 0, 0, 'F', 'O')},
      {"transfer get-off", record(3333, 0, 0, 'T', 'O')},
      {"neither", record(3333, 0, 0, 'F', 'X')},
      // After a bus leg without addFee, an in-in of the bus leg's kind.
      {"get-on without an addFee", TerminalData{1111, 1050, 0, 0, 7, 'F', 1050, 0, 'I', T0}},
  };
  for (const auto& [beforeName, before] : befores) {
    for (const auto& [stepName, tested] : steps) {
      report::Reconciliation every;
      report::Reconciliation quick;
      for (const TerminalData& r : before) {
        report::AddRecord(every, 0, r);
        report::AddRecord(quick, 0, r);
      }
      report::Step step = report::TallyRecord(every.terminals[0], tested);
      report::AddStep(every, step, step.userID);
      report::AddStep(quick, step, report::Quick(step), step.userID);
      bool fresh = false;
      std::string where = std::string(beforeName) + ", " + stepName;
      EXPECT_EQ(report::FindRider(quick.riders, step.userID, fresh).state,
                report::FindRider(every.riders, step.userID, fresh).state)
          << where;
      EXPECT_EQ(quick.riders.asideFees, every.riders.asideFees) << where;
      report::EndOfDay(every);
      report::EndOfDay(quick);
      for (std::size_t k = 0; k < report::KIND_COUNT; ++k) {
        EXPECT_EQ(quick.kinds[k].count, every.kinds[k].count) << where << ": " << report::KIND_KEYS[k];
        EXPECT_EQ(quick.kinds[k].amount, every.kinds[k].amount) << where << ": " << report::KIND_KEYS[k];
      }
    }
  }
}

// The text's tables fit 80 columns up to the largest day farereport(1)
// promises them for: fewer than a billion records and 100 billion won, any
// figure negative; an empty day says it has no period.
TEST(Text, EightyColumnsForTheLargestDayPromised) {
  constexpr int64_t RECORDS = 999'999'999 / 6;
  constexpr int64_t WON = 99'999'999'999 / 6;
  report::Reconciliation big;
  for (report::TerminalTally& t : big.terminals) {
    t.records = t.getOns = t.getOffs = t.transfers = RECORDS;
    t.penalties = {RECORDS, RECORDS, RECORDS};
    t.paid = -WON / 2;
    t.creditedSubway = -WON / 2;
    t.creditedBus = -WON;
    t.firstTag = T0;
    t.lastTag = T0;
  }
  for (report::KindTally& k : big.kinds) k = {RECORDS * 6, -WON * 6};
  report::Reconciliation empty;
  report::Sources sources = Names(records::DB_FILE_NAMES.data());
  for (const report::Reconciliation* day : {&big, &empty}) {
    std::istringstream text(report::FormatText(*day, sources));
    for (std::string line; std::getline(text, line);) EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_NE(report::FormatText(empty, sources).find("\nPeriod: none, the files hold no record\n"),
            std::string::npos);
}

TEST(Files, AMissingDatabaseIsToldByNameBeforeAnythingIsCounted) {
  effects::MemoryEffects fx = Directory({}, records::DB_FILE_NAMES.data());
  ASSERT_EQ(fx.Unlink("4444.txt"), 0);
  report::Reconciliation day;
  report::Sources names = Names(records::DB_FILE_NAMES.data());
  effects::Status read = report::ReadDay(fx, names, {}, day);
  EXPECT_EQ(read.what, effects::What::Read);
  EXPECT_STREQ(read.file, "4444.txt");
  EXPECT_EQ(read.error, ENOENT);
  EXPECT_EQ(day.terminals[0].records, 0);
}

// Every effect of a run failed in turn: a failed open or read is told with
// its file and errno, and no effect ever changes a file.
TEST(Files, EachFailingCallIsToldAndNoFileChanges) {
  effects::MemoryEffects inner = Directory(KIND_ROWS[0].files, records::DB_FILE_NAMES.data());
  report::Sources names = Names(records::DB_FILE_NAMES.data());
  effects::FaultEffects counting(inner);
  report::Reconciliation whole;
  ASSERT_TRUE(report::ReadDay(counting, names, {false, false}, whole).ok());
  std::string wholeReport = report::FormatJson(whole, names);
  for (uint64_t k = 1; k <= counting.count; ++k) {
    effects::MemoryEffects files = Directory(KIND_ROWS[0].files, records::DB_FILE_NAMES.data());
    effects::FaultEffects fx(files);
    fx.failAt = k;
    fx.failError = EIO;
    report::Reconciliation day;
    effects::Status read = report::ReadDay(fx, names, {false, false}, day);
    if (read.ok()) {
      EXPECT_EQ(report::FormatJson(day, names), wholeReport) << "effect " << k;
    } else {
      EXPECT_EQ(read.what, effects::What::Read) << "effect " << k;
      EXPECT_EQ(read.error, EIO) << "effect " << k;
      EXPECT_NE(std::find(names.begin(), names.end(), read.file), names.end()) << "effect " << k;
    }
    for (std::size_t i = 0; i < report::TERMINALS; ++i) {
      auto it = KIND_ROWS[0].files.find(records::TERMINAL_IDS[i]);
      EXPECT_EQ(files.File(names[i]), it == KIND_ROWS[0].files.end() ? "" : it->second);
    }
    EXPECT_EQ(files.Names().size(), report::TERMINALS);
  }
}

// As the settlement reads: what a database held when it was opened, a record
// a terminal appends meanwhile left to the next look; and a database emptied
// by a restart during the read is a failure.
TEST(Files, ReadAsItWasWhenOpenedAndAnEmptiedOneIsAFailure) {
  report::Sources names = Names(records::DB_FILE_NAMES.data());
  for (bool restarts : {false, true}) {
    testsupport::AppendingTerminal fx;
    fx.restarts = restarts;
    for (const auto& [id, lines] : KIND_ROWS[0].files) {
      fx.PutFile(records::DBFileName(id), lines);
    }
    for (const char* name : records::DB_FILE_NAMES) {
      if (!fx.File(name)) fx.PutFile(name, "");
    }
    effects::MemoryEffects quiet = Directory(KIND_ROWS[0].files, records::DB_FILE_NAMES.data());
    report::Reconciliation day;
    effects::Status read = report::ReadDay(fx, names, {false, false}, day);
    EXPECT_EQ(fx.readsUnderALock, 0u);
    if (restarts) {
      EXPECT_EQ(read.what, effects::What::Read);
      EXPECT_EQ(read.error, reader::DB_EMPTIED);
      EXPECT_STREQ(read.file, "1111.txt");
    } else {
      ASSERT_TRUE(read.ok());
      EXPECT_GT(fx.appended, 0u);
      EXPECT_EQ(report::FormatJson(day, names), report::FormatJson(Reconcile(quiet, false), names));
    }
  }
}

TEST(Files, AnArchiveIsReadInPlaceOfTheDatabaseAndAMissingOneHoldsNothing) {
  effects::MemoryEffects fx = Directory({}, records::DB_FILE_NAMES.data());
  fx.PutFile("2222.archive.txt", Line(2222, 1050, 0, 0, 7, 'F', 1050, 'I', T0) +
                                     Line(2222, 1050, 0, 0, 8, 'F', 1050, 'I', T0 + 1));
  report::Reconciliation day = Reconcile(fx, true, true);
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    EXPECT_EQ(day.terminals[i].present, i == 1) << records::TERMINAL_IDS[i];
  }
  EXPECT_EQ(day.terminals[1].records, 2);
  EXPECT_EQ(day.kinds[static_cast<std::size_t>(Kind::OpenAtEnd)].count, 2);
}

TEST(Files, ALineThatIsNotARecordStopsItsFileAsTheSettlementStops) {
  Files files = {{3333, Line(3333, 1050, 0, 0, 7, 'F', 1050, 'I', T0) +
                            Line(3333, 0, 0, 0, 7, 'F', 1050, 'O', T0 + 5) + "# not a record\n" +
                            Line(3333, 1050, 0, 0, 8, 'F', 1050, 'I', T0 + 9) + "\n"}};
  effects::MemoryEffects fx = Directory(files, records::DB_FILE_NAMES.data());
  report::Reconciliation day = Reconcile(fx, true);
  const report::TerminalTally& t = day.terminals[2];
  EXPECT_EQ(t.records, 2);
  EXPECT_EQ(t.stoppedAtLine, 3);
  EXPECT_EQ(t.linesAfter, 2);
  EXPECT_TRUE(report::NetworkTotals(day).stopped);
  EXPECT_EQ(report::NetworkTotals(day).overall, Settled(fx).total_subway_fee);
}

// Far longer than a batch: the lines after the stop are counted to the end.
TEST(Files, TheLinesAfterAStopAreCountedToTheEndOfALongFile) {
  std::string text = Line(1111, 1050, 0, 0, 7, 'F', 1050, 'I', T0) + "x\n";
  constexpr int64_t after = 100000;
  for (int64_t i = 0; i < after; ++i) text += Line(1111, 1050, 0, 0, 8, 'F', 1050, 'I', T0 + i);
  effects::MemoryEffects fx = Directory({{1111, text}}, records::DB_FILE_NAMES.data());
  report::Reconciliation day = Reconcile(fx, true);
  EXPECT_EQ(day.terminals[0].records, 1);
  EXPECT_EQ(day.terminals[0].stoppedAtLine, 2);
  EXPECT_EQ(day.terminals[0].linesAfter, after);
}

// Layouts the settlement reads the same, each long enough to be read in
// several batches, so that records across a batch's end are met.
struct Layout {
  const char* name;
  const char* between;  // after a record's fifth field
  const char* after;    // after a record
};
void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.name;
}

class Layouts : public testing::TestWithParam<Layout> {};

TEST_P(Layouts, ReadAsTheSettlementReadsThem) {
  const Layout& layout = GetParam();
  std::string text;
  for (int i = 0; text.size() < (std::size_t{5} << 20) / 2; ++i) {
    int32_t user = i % 997;
    bool on = (i / 997) % 2 == 0;
    text += std::to_string(on ? 1111 : 2222) + " " + (on ? "1050 0 0 " : "0 0 250 ") +
            std::to_string(user) + layout.between + (on ? "F 1050 S I " : "F 1300 S O ") +
            std::to_string(T0 + i) + layout.after;
  }
  text.pop_back();  // the last record without its line end
  effects::MemoryEffects fx = Directory({{1111, text}}, records::DB_FILE_NAMES.data());
  std::vector<records::TerminalData> records;
  ASSERT_TRUE(testsupport::ReadDatabases(fx, records).ok());
  report::Reconciliation day = Reconcile(fx, true);
  EXPECT_EQ(day.terminals[0].records, static_cast<int64_t>(records.size()));
  EXPECT_EQ(day.terminals[0].stoppedAtLine, 0);
  report::Network n = report::NetworkTotals(day);
  settlement::AdFee settled = Settled(fx);
  EXPECT_EQ(n.creditedSubway, settled.total_subway_fee);
  EXPECT_EQ(n.creditedBus, settled.total_bus_fee);
  EXPECT_EQ(day.kinds[static_cast<std::size_t>(Kind::Other)].count, 0);
}

INSTANTIATE_TEST_SUITE_P(Reader, Layouts,
                         testing::Values(Layout{"OnePerLine", " ", "\n"},
                                         Layout{"AcrossTwoLines", "\n", "\n"},
                                         Layout{"TwoPerLine", " ", " "},
                                         Layout{"BlankLinesBetween", "\t", "\n\n\n"}),
                         [](const testing::TestParamInfo<Layout>& p) { return p.param.name; });

TEST(Threads, OneThreadAndSixReportAlike) {
  std::string text;
  Files files;
  for (int i = 0; i < 60000; ++i) {
    int32_t id = records::TERMINAL_IDS[static_cast<std::size_t>(i % 6)];
    files[id] += Line(id, i % 3 == 0 ? 1050 : 0, i % 11 == 0 ? 700 : 0, i % 5 * 100, i % 313,
                      "FT"[i % 7 == 0], 1050, "IO"[i % 2], T0 + i / 4);
  }
  effects::MemoryEffects a = Directory(files, records::DB_FILE_NAMES.data());
  effects::MemoryEffects b = Directory(files, records::DB_FILE_NAMES.data());
  report::Sources names = Names(records::DB_FILE_NAMES.data());
  EXPECT_EQ(report::FormatJson(Reconcile(a, true), names),
            report::FormatJson(Reconcile(b, false), names));
}

// A day of many riders in all six files.
Files ManyRiders(int records) {
  Files files;
  for (int i = 0; i < records; ++i) {
    int32_t id = records::TERMINAL_IDS[static_cast<std::size_t>(i % 6)];
    files[id] += Line(id, i % 3 == 0 ? 1050 : 0, i % 11 == 0 ? 700 : 0, i % 5 * 100, i % 313,
                      "FT"[i % 7 == 0], 1050, "IO"[i % 2], T0 + i / 4);
  }
  return files;
}

// Days whose files are cut into parts that end within a record, at a line
// that stops the file, or hold nothing (a line longer than a part), and whose
// TagTimes go back in a file.
std::vector<std::pair<const char*, Files>> PartedDays() {
  std::vector<std::pair<const char*, Files>> days = {{"KindsOfJourney", KIND_ROWS[0].files},
                                                     {"ManyRiders", ManyRiders(12000)}};
  Files across, stopped, longLines, backwards;
  for (int i = 0; i < 3000; ++i) {
    std::string line =
        Line(1111, i % 2 == 0 ? 1050 : 0, 0, 0, i % 97, 'F', 1050, "IO"[i % 2], T0 + i);
    across[1111] += i % 3 == 0 ? line.replace(line.find(' '), 1, "\n") : line;
    stopped[3333] += (i == 1700 ? "# not a record\n" : "") + line;
    line.back() = i % 9 == 0 ? '\n' : ' ';
    longLines[6666] += line;
    backwards[2222] += Line(2222, 1050, 0, 0, i % 31, 'F', 1050, "IO"[i % 2], T0 + (i * 37) % 1000);
  }
  longLines[6666].pop_back();  // the last record without its line end
  backwards[5555] = ManyRiders(3000)[5555];
  days.insert(days.end(), {{"ARecordAcrossLines", across},
                           {"ALineThatStops", stopped},
                           {"LongLines", longLines},
                           {"TimesGoingBack", backwards}});
  return days;
}

TEST(Threads, EveryCountAndPartSizeReportsAsOneThread) {
  report::Sources names = Names(records::DB_FILE_NAMES.data());
  for (const auto& [name, files] : PartedDays()) {
    effects::MemoryEffects one = Directory(files, records::DB_FILE_NAMES.data());
    std::string want = report::FormatJson(Reconcile(one, false), names);
    for (unsigned threads : {2u, 3u, 7u}) {
      for (std::size_t part : {std::size_t{64}, std::size_t{1000}, report::PART_BYTES}) {
        effects::MemoryEffects fx = Directory(files, records::DB_FILE_NAMES.data());
        report::Reconciliation day;
        ASSERT_TRUE(report::ReadDay(fx, names, {false, true, threads, part}, day).ok());
        EXPECT_EQ(report::FormatJson(day, names), want)
            << name << " on " << threads << " threads, parts of " << part;
      }
    }
  }
}

// Files whose reads at an offset fail past their first bytes.
struct FailingReadsAt : effects::MemoryEffects {
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override {
    return offset >= 5000 ? -EIO : MemoryEffects::ReadAt(fd, buffer, size, offset);
  }
};

TEST(Threads, AFailedReadOfAPartIsTold) {
  report::Sources names = Names(records::DB_FILE_NAMES.data());
  FailingReadsAt fx;
  // One file far larger than the others: it is the one read in parts.
  for (const char* name : records::DB_FILE_NAMES) fx.PutFile(name, "");
  fx.PutFile("3333.txt", ManyRiders(6000)[1111]);
  report::Reconciliation day;
  effects::Status read = report::ReadDay(fx, names, {false, true, 7, 1000}, day);
  EXPECT_EQ(read.what, effects::What::Read);
  EXPECT_STREQ(read.file, "3333.txt");
  EXPECT_EQ(read.error, EIO);
}

}  // namespace
