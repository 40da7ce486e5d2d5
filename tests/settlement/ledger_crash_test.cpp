// A settlement run crashed at every one of its effects, in memory, and once
// past its last: killed there, or killed and the power cut (whatever was not
// synced dropped); then
// the next run's recovery. Both ledgers hold the entry of the crashed run or
// neither does, the entry is there whenever its totals were shown, and the
// ledgers hold nothing but whole entries. The same for every call failing
// with ENOSPC and with EIO: the entries are there exactly when the run
// succeeded.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using effects::FaultEffects;
using effects::MemoryEffects;
using settlement::BUS_LEDGER;
using settlement::LEDGER_JOURNAL;
using settlement::SUBWAY_LEDGER;

constexpr int64_t kNow = 1767952800;
const std::string kSubwayBefore = "Date : Thu Jan  8 09:00:00 2026\nSubway Income : 5 Won\n";
const std::string kBusBefore = "Date : Thu Jan  8 09:00:00 2026\nBus Income : 7 Won\n";

// A working directory before the run: the six databases and, if given, the
// committed ledgers.
struct Scenario {
  const char* name;
  bool ledgers;            // the ledgers exist before the run
  uint64_t interruptedAt;  // 0, or an earlier run stopped at this effect is
                           // left to recover
};

// Runs fareclear's whole run over fx; its status.
effects::Status Settle(effects::Effects& fx) {
  return settlement::MainController(fx);
}

// Runs fareclear until the stop; false if the run ended before it.
bool Stop(FaultEffects& fx) {
  try {
    (void)Settle(fx);
  } catch (const effects::Stopped&) {
    return true;
  }
  return false;
}

void Prepare(MemoryEffects& disk, const Scenario& s) {
  disk.now = kNow;
  for (const char* name : records::DB_FILE_NAMES) disk.PutFile(name, "");
  disk.PutFile("1111.txt", "1111 0 0 200 1 F 1250 S O 0\n1111 1050 600 0 1 F 0 S I 0\n");
  disk.PutFile("6666.txt", "6666 0 0 300 1 F 1050 B O 0\n");
  if (s.ledgers) {
    disk.PutFile(SUBWAY_LEDGER, kSubwayBefore);
    disk.PutFile(BUS_LEDGER, kBusBefore);
  }
  if (s.interruptedAt != 0) {
    FaultEffects fx(disk);
    fx.stopAt = s.interruptedAt;
    EXPECT_TRUE(Stop(fx));
    disk.console.clear();
  }
}

// The state the run starts from, as committed: the ledgers' texts and the
// run log's.
struct Ledgers {
  std::string subway, bus, log;
};

Ledgers Read(const MemoryEffects& disk) {
  return {disk.File(SUBWAY_LEDGER).value_or(""), disk.File(BUS_LEDGER).value_or(""),
          disk.File(settlement::RUN_LOG).value_or("")};
}

// What one complete run appends to each ledger.
Ledgers EntriesOfARun() {
  MemoryEffects disk;
  Prepare(disk, {"", false, 0});
  EXPECT_TRUE(Settle(disk).ok());
  EXPECT_TRUE(Read(disk).log.ends_with("\n"));
  return Read(disk);
}

// Counts the effects of a whole run from the scenario's start.
uint64_t EffectsOfARun(const Scenario& s) {
  MemoryEffects disk;
  Prepare(disk, s);
  FaultEffects probe(disk);
  EXPECT_TRUE(Settle(probe).ok());
  return probe.count;
}

// Empty if the ledgers are `before` with `runs` entries of a run each, both
// the same number, the run log as many lines of a run (or, when a call
// failed, no more: a log that cannot be opened is done without), and no
// journal is left; otherwise what is wrong.
std::string Check(const MemoryEffects& disk, const Ledgers& before, const Ledgers& entry,
                  int& runs, bool logMayLack = false) {
  Ledgers now = Read(disk);
  for (const std::string* text : {&now.subway, &now.bus}) {
    if (text->find('\0') != std::string::npos) return "a NUL byte in a ledger";
  }
  if (disk.File(LEDGER_JOURNAL)) return "the journal is left";
  for (runs = 0; runs <= 2; ++runs) {
    std::string subway = before.subway, bus = before.bus;
    for (int i = 0; i < runs; ++i) {
      subway += entry.subway;
      bus += entry.bus;
    }
    if (now.subway != subway || now.bus != bus) continue;
    std::string log = before.log;
    for (int i = 0; i <= runs; ++i) {
      if (now.log == log && (i == runs || logMayLack)) return "";
      log += entry.log;
    }
    return "the run log is not the ledgers' match:\n" + now.log;
  }
  return "ledgers not paired or not whole:\n" + now.subway + "--\n" + now.bus;
}

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

class LedgerCrash : public ::testing::TestWithParam<Scenario> {};

TEST_P(LedgerCrash, EveryStopLeavesBothEntriesOrNeither) {
  const Scenario& s = GetParam();
  const Ledgers entry = EntriesOfARun();
  const uint64_t effectsOfRun = EffectsOfARun(s);
  ASSERT_GT(effectsOfRun, 10u);
  const Ledgers before = s.ledgers ? Ledgers{kSubwayBefore, kBusBefore, ""} : Ledgers{};
  uint64_t points = 0, kept = 0;
  // One past the last effect: the run finishes, then the power is cut; what
  // it reported done must stand.
  for (uint64_t k = 1; k <= effectsOfRun + 1; ++k) {
    for (bool powerCut : {false, true}) {
      SCOPED_TRACE("stop at effect " + std::to_string(k) + (powerCut ? ", power cut" : ", kill"));
      MemoryEffects disk;
      Prepare(disk, s);
      FaultEffects fx(disk);
      fx.stopAt = k;
      EXPECT_EQ(Stop(fx), k <= effectsOfRun);
      bool shown = disk.console.find("Overall Fee : ") != std::string::npos;
      if (powerCut) disk.DropUnsynced();
      ASSERT_TRUE(settlement::RecoverLedgers(disk).ok());
      int runs = -1;
      ASSERT_EQ(Check(disk, before, entry, runs), "");
      EXPECT_LE(runs, 1);
      if (shown) {
        EXPECT_EQ(runs, 1) << "totals shown, entries gone";
      }
      kept += static_cast<uint64_t>(runs);
      // The next run goes on from there as usual.
      ASSERT_TRUE(Settle(disk).ok());
      int after = -1;
      ASSERT_EQ(Check(disk, before, entry, after), "");
      EXPECT_EQ(after, runs + 1);
      ++points;
    }
  }
  std::printf("%s: %llu crash points over %llu effects, %llu kept the run's entries\n", s.name,
              static_cast<unsigned long long>(points),
              static_cast<unsigned long long>(effectsOfRun), static_cast<unsigned long long>(kept));
}

TEST_P(LedgerCrash, EveryFailedCallLeavesBothEntriesOrNeither) {
  const Scenario& s = GetParam();
  const Ledgers entry = EntriesOfARun();
  const uint64_t effectsOfRun = EffectsOfARun(s);
  const Ledgers before = s.ledgers ? Ledgers{kSubwayBefore, kBusBefore, ""} : Ledgers{};
  uint64_t points = 0;
  for (int error : {ENOSPC, EIO}) {
    for (uint64_t k = 1; k <= effectsOfRun; ++k) {
      SCOPED_TRACE("effect " + std::to_string(k) + " fails with " + std::to_string(error));
      MemoryEffects disk;
      Prepare(disk, s);
      FaultEffects fx(disk);
      fx.failAt = k;
      fx.failError = error;
      bool ok = Settle(fx).ok();
      EXPECT_FALSE(fx.stopped);
      ASSERT_TRUE(settlement::RecoverLedgers(disk).ok());
      int runs = -1;
      ASSERT_EQ(Check(disk, before, entry, runs, true), "");
      EXPECT_EQ(runs, ok ? 1 : 0);
      ++points;
    }
  }
  std::printf("%s: %llu failed calls\n", s.name, static_cast<unsigned long long>(points));
}

// A power cut at every effect, before any recovery: what stays is in the
// commit's order, a ledger's entry only with the journal, and the run log's
// line only with both entries.
TEST_P(LedgerCrash, APowerCutKeepsTheCommitsStepsInOrder) {
  const Scenario& s = GetParam();
  if (s.interruptedAt != 0) GTEST_SKIP() << "an earlier run's journal is there from the start";
  const Ledgers entry = EntriesOfARun();
  const uint64_t effectsOfRun = EffectsOfARun(s);
  const Ledgers before = s.ledgers ? Ledgers{kSubwayBefore, kBusBefore, ""} : Ledgers{};
  bool logged = false;
  for (uint64_t k = 1; k <= effectsOfRun; ++k) {
    SCOPED_TRACE("stop at effect " + std::to_string(k));
    MemoryEffects disk;
    Prepare(disk, s);
    FaultEffects fx(disk);
    fx.stopAt = k;
    ASSERT_TRUE(Stop(fx));
    disk.DropUnsynced();
    const Ledgers now = Read(disk);
    const bool subway = now.subway == before.subway + entry.subway;
    const bool bus = now.bus == before.bus + entry.bus;
    ASSERT_TRUE(subway || now.subway == before.subway);
    ASSERT_TRUE(bus || now.bus == before.bus);
    const bool log = now.log == before.log + entry.log;
    ASSERT_TRUE(log || now.log == before.log);
    if (subway || bus) {
      EXPECT_TRUE(disk.File(LEDGER_JOURNAL).has_value()) << "an entry without its journal";
    }
    if (log) {
      EXPECT_TRUE(subway && bus) << "the run logged before its entries stood";
    }
    logged = logged || log;
  }
  EXPECT_TRUE(logged);
}

// The effect at which a run has appended its subway entry but not its bus
// entry, found from the run itself, for the scenario of an earlier run
// interrupted there.
uint64_t BetweenTheTwoAppends() {
  for (uint64_t k = 1;; ++k) {
    MemoryEffects disk;
    Prepare(disk, {"", true, 0});
    FaultEffects fx(disk);
    fx.stopAt = k;
    if (!Stop(fx)) return 0;
    if (disk.File(SUBWAY_LEDGER) != kSubwayBefore) return k;
  }
}

const Scenario kScenarios[] = {
    {"LedgersThere", true, 0},
    {"FirstRun", false, 0},
    {"EarlierRunInterrupted", true, BetweenTheTwoAppends()},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, LedgerCrash, ::testing::ValuesIn(kScenarios),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
