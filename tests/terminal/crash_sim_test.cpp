// Every crash point of a get-on, a get-off, a transfer, a restart and the
// kiosk's sales (a top-up, an issue, an issue replacing a card), played in
// memory: the run is stopped at each of its effects in turn, and once past
// its last, as a kill would stop it, and again with whatever was not synced
// dropped, as a power cut would; then the next start's recovery runs, and
// no won may be lost or made: the money in (the sales log) is the card's
// balance plus every recorded fare (DBs and archives) plus the balances of
// the cards an issue replaced, to the won; the card is whole, every DB and
// sales line whole, nothing is left in flight, and a tag that said "DB
// Writing is Completed." (a sale that said it was made) stands. Each effect is also failed in turn
// with ENOSPC and EIO, the run goes on to whatever end it reaches, and the same holds. And the next
// start may be the same terminal's restart, which archives its DB.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "kiosk.h"
#include "terminal/TerminalHDR.h"

namespace {

using effects::FaultEffects;
using effects::MemoryEffects;
using namespace terminal;

constexpr int64_t kNow = 1767952800;  // 2026-01-09 10:00:00 UTC
constexpr const char* kDone = "DB Writing is Completed.";

// What runs: a tagterm, or a kiosk sale.
enum class Program { Tag, TopUp, Issue, ForcedIssue };

struct Scenario {
  const char* name;
  std::string card;                                        // "": none
  std::vector<std::pair<std::string, std::string>> files;  // besides the card
  std::string input;                                       // terminal choice, menu choices
  Program program = Program::Tag;
};

// The card's 10,000 won, bought at the kiosk: 1,250 of it ridden away.
const std::string kBoughtCard = "1 S O 0 200 0 3333 F 8750 1250 S 1767950000";
const std::string kSold = "1767940000 issue 1 10000 0 10000\n";
const std::string kRidden =
    "1111 1050 0 0 1 F 1050 S I 1767949000\n3333 0 0 200 1 F 1250 S O 1767950000\n";

const std::string kOldRecords =
    "1111 1050 0 0 1 F 1050 S I 1767950000\n1111 0 0 200 1 F 1250 S O 1767950100\n";

const Scenario kScenarios[] = {
    {"GetOn", "1 S O 0 200 0 3333 F 10000 1250 S 1767950000", {}, "1\n1\n"},
    {"GetOff", "1 S I 1050 0 0 1111 F 8950 1050 S 1767952700", {}, "3\n2\n"},
    // Off the subway 5 seconds ago, on the bus: a transfer.
    {"Transfer", "1 S O 0 200 0 3333 F 10000 1250 S 1767952795", {}, "6\n1\n"},
    // A restart that archives two records (beside an archive of an earlier
    // one), then a tag.
    {"Restart",
     "1 S O 0 200 0 3333 F 10000 1250 S 1767950000",
     {{"1111.txt", kOldRecords}, {"1111.archive.txt", "1111 1050 0 0 1 F 1050 S I 1767940000\n"}},
     "1\n1\n"},
    // The kiosk's sales; the next start a restart of the terminal the card
    // was ridden from.
    {"TopUp",
     kBoughtCard,
     {{SALES_FILE_NAME, kSold}, {"1111.txt", kRidden}},
     "1\n",
     Program::TopUp},
    {"Issue", "", {}, "1\n", Program::Issue},
    {"IssueReplacingACard",
     kBoughtCard,
     {{SALES_FILE_NAME, kSold}, {"1111.txt", kRidden}},
     "1\n",
     Program::ForcedIssue},
};

constexpr int32_t kTopUpWon = 5000;
constexpr int32_t kIssuedWon = 3000;

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

void Lay(MemoryEffects& disk, const Scenario& s) {
  disk.now = kNow;
  if (!s.card.empty()) disk.PutFile(CARD_FILE_NAME, s.card);
  for (const auto& [name, data] : s.files) disk.PutFile(name, data);
  disk.input = s.input;
}

int64_t Fare(const TerminalData& r) {
  return int64_t{r.basicFee} + r.nonAdFee + r.addFee;
}

// The card's balance plus every fare recorded, less what the sales put on
// the cards; "" and the total, or what is wrong.
std::string Count(const MemoryEffects& disk, int64_t& total) {
  // No card holds nothing: an issue cut short before its card was written.
  total = 0;
  if (std::optional<std::string> card = disk.File(CARD_FILE_NAME)) {
    std::optional<CardData> parsed = ParseCard(*card);
    if (!parsed || FormatCard(*parsed) != *card) return "torn card '" + *card + "'";
    total = parsed->balance;
  }
  std::string sales = disk.File(SALES_FILE_NAME).value_or("");
  for (std::size_t pos = 0; pos < sales.size();) {
    std::size_t end = sales.find('\n', pos);
    if (end == std::string::npos) return std::string(SALES_FILE_NAME) + " ends in a torn line";
    std::optional<Sale> sale = ParseSale(sales.substr(pos, end + 1 - pos));
    if (!sale)
      return std::string(SALES_FILE_NAME) + " holds '" + sales.substr(pos, end - pos) + "'";
    total -= BalanceChange(*sale);
    pos = end + 1;
  }
  for (std::size_t i = 0; i < DB_FILE_NAMES.size(); ++i) {
    for (const char* name : {DB_FILE_NAMES[i], ARCHIVE_FILE_NAMES[i]}) {
      std::string data = disk.File(name).value_or("");
      std::size_t pos = 0;
      while (pos < data.size()) {
        std::size_t end = data.find('\n', pos);
        if (end == std::string::npos) return std::string(name) + " ends in a torn line";
        std::optional<TerminalData> r = ParseRecord(data.substr(pos, end + 1 - pos));
        if (!r) return std::string(name) + " holds '" + data.substr(pos, end + 1 - pos) + "'";
        total += Fare(*r);
        pos = end + 1;
      }
    }
  }
  return "";
}

// The scenario's program, with its output kept: whether it reported
// success, and whether it said its change was made.
class Runner {
 public:
  explicit Runner(const Scenario& s) : s_(s), out_(open_memstream(&outText_, &outSize_)) {}
  ~Runner() {
    std::fclose(out_);
    std::free(outText_);
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  bool Run(effects::Effects& fx) {
    switch (s_.program) {
      case Program::Tag:
        return MainController(fx).ok();
      case Program::TopUp:
        return kiosk::TopUp(fx, kTopUpWon, out_) == 0;
      case Program::Issue:
      case Program::ForcedIssue:
        return kiosk::Issue(fx, 2, kIssuedWon, s_.program == Program::ForcedIssue, out_) == 0;
    }
    return false;
  }

  bool Said(const MemoryEffects& disk) {
    if (s_.program == Program::Tag) return disk.console.find(kDone) != std::string::npos;
    std::fflush(out_);
    return outSize_ > 0;
  }

 private:
  const Scenario& s_;
  char* outText_ = nullptr;
  std::size_t outSize_ = 0;
  std::FILE* out_;
};

// The terminal a kiosk scenario's card was ridden from, restarted next.
constexpr int32_t kRiddenFrom = KUSubway_ID;

// The file the run appends its line to: the tag's DB, or the sales log.
const char* Written(const Scenario& s, int32_t term) {
  return s.program == Program::Tag ? DBFileName(term) : SALES_FILE_NAME;
}

// The whole run, untouched: its effects, and the card and line it leaves.
struct Reference {
  uint64_t effects = 0;
  std::string card;
  const char* written = nullptr;
  std::string lines;  // what `written` holds after it
  int32_t term = 0;
  int64_t total = 0;
};

Reference WholeRun(const Scenario& s) {
  MemoryEffects disk;
  Lay(disk, s);
  Reference ref;
  EXPECT_EQ(Count(disk, ref.total), "");
  // The kiosk's scenarios begin with the money in accounted for.
  if (s.program != Program::Tag) {
    EXPECT_EQ(ref.total, 0);
  }
  FaultEffects fx(disk);
  Runner run(s);
  EXPECT_TRUE(run.Run(fx));
  EXPECT_TRUE(run.Said(disk)) << disk.console;
  ref.effects = fx.count;
  ref.card = *disk.File(CARD_FILE_NAME);
  ref.term = s.program == Program::Tag ? WhatTerm : kRiddenFrom;
  ref.written = Written(s, ref.term);
  ref.lines = *disk.File(ref.written);
  return ref;
}

// The next start's recovery, then the rule; "" if it holds.
std::string Check(MemoryEffects& disk, const Reference& ref, bool said) {
  disk.console.clear();
  if (Status s = RecoverTag(disk); !s.ok()) return std::string("recovery failed on ") + s.file;
  if (disk.File(TAG_JOURNAL_NAME)) return "a tag still in flight";
  // Each terminal's next start recovers its own restart.
  for (int32_t id : TERMINAL_IDS) {
    if (Status s = RecoverRestart(disk, id); !s.ok())
      return std::string("restart recovery failed on ") + s.file;
    if (disk.File(RestartJournalName(id))) return "a restart still in flight";
  }
  int64_t total = 0;
  if (std::string problem = Count(disk, total); !problem.empty()) return problem;
  if (total != ref.total)
    return "lost " + std::to_string(ref.total - total) + " won (card " +
           disk.File(CARD_FILE_NAME).value_or("") + ")";
  std::string lines = disk.File(ref.written).value_or("");
  bool stands = disk.File(CARD_FILE_NAME) == ref.card && lines == ref.lines;
  if (said && !stands) return "a change said made did not stand";
  return "";
}

// The directory as a kill, or a power cut, at effect `k` of the run left it;
// `said` whether the run had said its change was made. Past the run's last
// effect, the run ends first: a power cut then shows what its end left.
MemoryEffects CrashedAt(const Scenario& s, uint64_t k, bool powerCut, bool& said,
                        uint64_t effects) {
  MemoryEffects disk;
  Lay(disk, s);
  FaultEffects fx(disk);
  fx.stopAt = k;
  Runner run(s);
  if (k > effects) {
    EXPECT_TRUE(run.Run(fx)) << k;
  } else {
    EXPECT_THROW((void)run.Run(fx), effects::Stopped) << k;
  }
  said = run.Said(disk);
  if (powerCut)
    disk.DropUnsynced();
  else
    disk.EndProgram();
  return disk;
}

// The scenario laid on `disk` and run with its k-th call failed with
// `error`, on to whatever end it reaches; whether it reported success.
bool RunFailingAt(MemoryEffects& disk, Runner& run, const Scenario& s, uint64_t k, int error) {
  Lay(disk, s);
  FaultEffects fx(disk);
  fx.failAt = k;
  fx.failError = error;
  return run.Run(fx);
}

class CrashPoints : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashPoints, KillOrPowerCutAtEveryEffectLosesNothing) {
  const Scenario& s = GetParam();
  const Reference ref = WholeRun(s);
  ASSERT_GT(ref.effects, 10u);
  std::size_t points = 0;
  // One past the last effect: a finished run, then the power cut.
  for (uint64_t k = 1; k <= ref.effects + 1; ++k) {
    for (bool powerCut : {false, true}) {
      bool said = false;
      MemoryEffects disk = CrashedAt(s, k, powerCut, said, ref.effects);
      if (k > ref.effects) {
        EXPECT_TRUE(said);
      }
      EXPECT_EQ(Check(disk, ref, said), "") << (powerCut ? "power cut" : "kill") << " at " << k;
      ++points;
    }
  }
  std::printf("%s: %zu crash points (%llu effects and the end, each a kill and a power cut)\n",
              s.name, points, static_cast<unsigned long long>(ref.effects));
}

TEST_P(CrashPoints, AFailedCallAtEveryEffectLosesNothing) {
  const Scenario& s = GetParam();
  const Reference ref = WholeRun(s);
  std::size_t failed = 0;
  for (uint64_t k = 1; k <= ref.effects; ++k) {
    for (int error : {ENOSPC, EIO}) {
      MemoryEffects disk;
      Runner run(s);
      bool ok = RunFailingAt(disk, run, s, k, error);
      if (!ok) ++failed;
      bool said = run.Said(disk);
      EXPECT_EQ(Check(disk, ref, said), "") << error << " at " << k;
      // A run that failed said nothing was done; one that ended well did it.
      if (ok && said) {
        EXPECT_EQ(disk.File(CARD_FILE_NAME), ref.card) << k;
      }
      // A sale that failed is not in the log, and the card is as before.
      if (s.program != Program::Tag && !ok) {
        MemoryEffects before;
        Lay(before, s);
        EXPECT_FALSE(said) << k;
        EXPECT_EQ(disk.File(CARD_FILE_NAME), before.File(CARD_FILE_NAME)) << error << " at " << k;
        EXPECT_EQ(disk.File(SALES_FILE_NAME).value_or(""),
                  before.File(SALES_FILE_NAME).value_or(""))
            << error << " at " << k;
      }
    }
  }
  std::printf("%s: %llu calls failed with ENOSPC and with EIO, %zu runs reported a failure\n",
              s.name, static_cast<unsigned long long>(ref.effects), failed);
}

// The next start's recovery may itself be killed at any of its effects;
// the one after it finishes, and then the power fails: what the killed
// recovery cut back but never synced must not come back without the rest
// of its commit.
TEST_P(CrashPoints, ARecoveryKilledAnywhereThenAPowerCutLosesNothing) {
  const Scenario& s = GetParam();
  const Reference ref = WholeRun(s);
  std::size_t recoveries = 0;
  for (uint64_t k = 1; k <= ref.effects; ++k) {
    for (uint64_t j = 1;; ++j) {
      // Laid anew each time: a copy of a MemoryEffects shares its files.
      bool said = false;
      MemoryEffects disk = CrashedAt(s, k, false, said, ref.effects);
      FaultEffects fx(disk);
      fx.stopAt = j;
      bool stopped = false;
      try {
        (void)RecoverTag(fx);
      } catch (const effects::Stopped&) {
        stopped = true;
      }
      if (!stopped) break;
      disk.EndProgram();
      ASSERT_TRUE(RecoverTag(disk).ok()) << k << ", " << j;
      disk.DropUnsynced();
      EXPECT_EQ(Check(disk, ref, said), "") << "kill at " << k << ", recovery killed at " << j;
      ++recoveries;
    }
  }
  std::printf("%s: %zu recoveries killed part-way, each followed by a power cut\n", s.name,
              recoveries);
}

// The next start may be this terminal's own restart, which archives the DB:
// a tag cut short must be settled before its record could be archived.
TEST_P(CrashPoints, ARestartOfTheSameTerminalAfterEveryCrashPointLosesNothing) {
  const Scenario& s = GetParam();
  // The terminal's start needs a card; an issue cut short may leave none.
  if (s.card.empty()) GTEST_SKIP() << "no card to tag with";
  const Reference ref = WholeRun(s);
  const std::string restart = s.input.substr(0, s.input.find('\n') + 1);
  for (uint64_t k = 1; k <= ref.effects + 1; ++k) {
    for (bool powerCut : {false, true}) {
      bool said = false;
      MemoryEffects disk = CrashedAt(s, k, powerCut, said, ref.effects);
      disk.input = restart;
      disk.inputRead = 0;
      ASSERT_TRUE(MainController(disk).ok()) << k;
      int64_t total = 0;
      EXPECT_EQ(Count(disk, total), "") << k;
      EXPECT_EQ(total, ref.total) << (powerCut ? "power cut" : "kill") << " at " << k;
      EXPECT_FALSE(disk.File(TAG_JOURNAL_NAME)) << k;
      EXPECT_EQ(disk.File(DBFileName(ref.term)), "") << k;
    }
  }
}

// An issue without --force over a card, each of its calls failed in turn:
// a failed look at the card is never taken for no card, so the card stays
// and nothing is sold.
TEST(IssueWithoutForce, NoFailedCallLetsItReplaceTheCard) {
  const Scenario s{"IssueOverACard", kBoughtCard, {{SALES_FILE_NAME, kSold}}, "", Program::Issue};
  for (uint64_t k = 1; k <= 20; ++k) {
    for (int error : {ENOENT, EIO}) {
      MemoryEffects disk;
      Runner run(s);
      EXPECT_FALSE(RunFailingAt(disk, run, s, k, error)) << k;
      EXPECT_EQ(disk.File(CARD_FILE_NAME), kBoughtCard) << error << " at " << k;
      EXPECT_EQ(disk.File(SALES_FILE_NAME), kSold) << error << " at " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashPoints, ::testing::ValuesIn(kScenarios),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
