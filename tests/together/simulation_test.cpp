// The programs run together on one directory in memory, interleaved effect
// by effect from a seed (world.h): terminals tagging, stopped and started
// again (each start a restart that archives the DB), the kiosk topping up,
// settlements running, with kills and power cuts at random effects. Then
// every terminal is started once more, the kiosk shows the card and a
// settlement runs, which recovers whatever was left, and:
//   - no won is lost or made: the card's balance plus every fare in the DBs
//     and archives is what it was plus the top-ups made (a top-up killed
//     part-way may or may not have been made), and, to the won, what it was
//     plus the money in of the kiosk's sales log, which holds a whole line
//     for each top-up that was made and none for one that failed;
//   - every tag that said "DB Writing is Completed." has its record;
//   - every line of a DB or an archive is a whole record, the card is whole;
//   - the ledgers hold as many entries of one company as of the other;
//   - no program that was not killed failed.
// A failing seed is printed with the command that plays it again, traced.
//
// TOGETHER_SEEDS=N runs N seeds per shard instead of the default;
// TOGETHER_FIRST_SEED=S starts there; TOGETHER_SEED=S plays seed S alone and
// prints its trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "programs.h"
#include "records/Records.h"
#include "sanitizer.h"
#include "world.h"

namespace {

using namespace together;
using records::ARCHIVE_FILE_NAMES;
using records::DB_FILE_NAMES;

constexpr int32_t kStartBalance = 1000000;
constexpr std::size_t kShards = 4;
// Under the sanitizer each seed takes several times as long.
constexpr uint64_t kSeedsPerShard = testsupport::kSanitized ? 150 : 750;

// ---------------------------------------------------------------- plans

struct Plan {
  std::vector<Chain> chains;
  Chaos chaos;
  std::map<std::string, int32_t> topUps;  // program name -> amount
  bool powerCutAfter = false;             // once every program has ended
};

ProgramSpec Terminal(int choice, const std::string& name, const std::vector<int>& tags) {
  std::string input = std::to_string(choice) + "\n";
  for (int t : tags) input += std::to_string(t) + "\n";
  return {"tagterm " + std::to_string(choice * records::ID_STEP) + " " + name, input, RunTerminal};
}

ProgramSpec TopUp(Plan& plan, int32_t amount) {
  std::string name = "cardkiosk topup #" + std::to_string(plan.topUps.size() + 1);
  plan.topUps[name] = amount;
  return {name, "", [amount](effects::Effects& fx) { return RunTopUp(fx, amount); }};
}

ProgramSpec Settlement(const std::string& name) {
  return {"fareclear " + name, "", RunSettlement};
}

// Records already in the DBs and archives, so that the first restarts have
// something to archive.
void Lay(World& world, std::mt19937_64& random) {
  world.disk.PutFile(records::CARD_FILE_NAME, "1 S O 0 200 0 3333 F " +
                                                   std::to_string(kStartBalance) + " 1250 S " +
                                                   std::to_string(START_SECONDS - 3600));
  for (std::size_t i = 0; i < DB_FILE_NAMES.size(); ++i) {
    for (const char* name : {DB_FILE_NAMES[i], ARCHIVE_FILE_NAMES[i]}) {
      std::string records;
      for (uint64_t n = random() % 3; n > 0; --n) {
        records::TerminalData r{static_cast<int32_t>((i + 1) * records::ID_STEP),
                                 records::BASIC_FEE,
                                 static_cast<int32_t>(random() % 2) * 200,
                                 static_cast<int32_t>(random() % 3) * 100,
                                 1,
                                 'F',
                                 1250,
                                 'S',
                                 'I',
                                 static_cast<std::time_t>(START_SECONDS - 7200)};
        records += records::FormatRecord(r);
      }
      if (!records.empty() || name == DB_FILE_NAMES[i]) world.disk.PutFile(name, records);
    }
  }
}

std::vector<int> Tags(std::mt19937_64& random, uint64_t most) {
  std::vector<int> tags(random() % (most + 1));
  for (int& t : tags) t = 1 + static_cast<int>(random() % 2);
  return tags;
}

// Two or three terminals, each started one to three times with a few tags
// each time; the kiosk's top-ups; up to two settlements. A third of the
// seeds kill up to two programs, a fifth cut the power once as well.
Plan RandomPlan(uint64_t seed, std::mt19937_64& random) {
  Plan plan;
  std::vector<int> choices = {1, 2, 3, 4, 5, 6};
  std::shuffle(choices.begin(), choices.end(), random);
  choices.resize(2 + random() % 2);
  for (int choice : choices) {
    Chain chain;
    for (uint64_t n = 1 + random() % 3, k = 1; k <= n; ++k)
      chain.push_back(Terminal(choice, "#" + std::to_string(k), Tags(random, 4)));
    plan.chains.push_back(chain);
  }
  Chain kiosk;
  for (uint64_t n = 1 + random() % 2; n > 0; --n)
    kiosk.push_back(TopUp(plan, static_cast<int32_t>(1000 * (1 + random() % 50))));
  plan.chains.push_back(kiosk);
  Chain settlements;
  for (uint64_t n = random() % 3, k = 1; k <= n; ++k)
    settlements.push_back(Settlement("#" + std::to_string(k)));
  if (!settlements.empty()) plan.chains.push_back(settlements);

  plan.chaos.seed = seed;
  uint64_t faults = random() % 15;
  if (faults < 5) {
    plan.chaos.killPerMille = 20;
    plan.chaos.maxKills = 2;
  }
  if (faults < 3) plan.chaos.powerCutAt = 1 + random() % 400;
  return plan;
}

// The same programs, with the same kills and power cuts, one after another:
// what one program alone does is already all or nothing, so these lose
// nothing, and what the runs together lose is lost by running together.
Plan OneAtATimePlan(uint64_t seed, std::mt19937_64& random) {
  Plan plan = RandomPlan(seed, random);
  Chain all;
  for (std::size_t k = 0; !plan.chains.empty(); ++k) {
    for (auto chain = plan.chains.begin(); chain != plan.chains.end();) {
      if (k < chain->size()) all.push_back((*chain)[k]);
      chain = k + 1 < chain->size() ? chain + 1 : plan.chains.erase(chain);
    }
  }
  plan.chains = {all};
  return plan;
}

// One terminal started three times, its first run tagging once, killed at a
// random turn, and the power cut once all have ended: whatever was cut short
// is recovered by the next start, and what that recovery relied on must
// have been made durable.
Plan RestartCrashPlan(uint64_t seed, std::mt19937_64& random) {
  Plan plan;
  int choice = 1 + static_cast<int>(random() % 6);
  plan.chains.push_back(
      {Terminal(choice, "#1", {1}), Terminal(choice, "#2", {}), Terminal(choice, "#3", {})});
  plan.chaos.seed = seed;
  plan.chaos.killAt = 1 + random() % 80;
  plan.powerCutAfter = true;
  return plan;
}

// One terminal tagging on and off while another is started over and over,
// a tag or none each time.
Plan RestartRacePlan(uint64_t seed, std::mt19937_64& random) {
  Plan plan;
  plan.chains.push_back({Terminal(1, "tagging", std::vector<int>(12, 1))});
  Chain restarts;
  for (int k = 1; k <= 5; ++k)
    restarts.push_back(Terminal(2, "#" + std::to_string(k), Tags(random, 1)));
  plan.chains.push_back(restarts);
  plan.chaos.seed = seed;
  return plan;
}

// Every terminal started once, the card shown, a settlement: what any
// program left unfinished is recovered.
Chain Recovery() {
  Chain chain;
  for (int choice = 1; choice <= 6; ++choice) chain.push_back(Terminal(choice, "(after)", {}));
  chain.push_back({"cardkiosk show (after)", "", RunShow});
  chain.push_back(Settlement("(after)"));
  return chain;
}

// ---------------------------------------------------------------- checks

// The card's balance plus every fare of the DBs and archives; what is
// wrong with the files, if anything, in `problems`.
int64_t Money(const effects::MemoryEffects& disk, std::vector<std::string>& problems,
              std::multiset<std::string>* lines = nullptr) {
  int64_t total = 0;
  std::string card = disk.File(records::CARD_FILE_NAME).value_or("");
  std::optional<records::CardData> parsed = records::ParseCard(card);
  if (!parsed || records::FormatCard(*parsed) != card)
    problems.push_back("the card is not whole: '" + card + "'");
  else
    total += parsed->balance;
  for (std::size_t i = 0; i < DB_FILE_NAMES.size(); ++i) {
    for (const char* name : {DB_FILE_NAMES[i], ARCHIVE_FILE_NAMES[i]}) {
      std::string data = disk.File(name).value_or("");
      for (std::size_t at = 0; at < data.size();) {
        std::size_t end = data.find('\n', at);
        std::string line = data.substr(at, end == std::string::npos ? end : end + 1 - at);
        std::optional<records::TerminalData> r = records::ParseRecord(line);
        if (!r || records::FormatRecord(*r) != line) {
          problems.push_back(std::string(name) + " holds '" + line + "'");
        } else {
          total += int64_t{r->basicFee} + r->nonAdFee + r->addFee;
          if (lines != nullptr) lines->insert(line);
        }
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
  }
  return total;
}

// What the kiosk's sales log says came in, and its number of sales; what is
// wrong with it in `problems`.
struct Takings {
  int64_t in = 0;
  std::size_t sales = 0;
};
Takings SalesOf(const effects::MemoryEffects& disk, std::vector<std::string>& problems) {
  Takings took;
  std::string data = disk.File(records::SALES_FILE_NAME).value_or("");
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find('\n', at);
    std::string line = data.substr(at, end == std::string::npos ? end : end + 1 - at);
    std::optional<records::Sale> sale = records::ParseSale(line);
    if (!sale) {
      problems.push_back(std::string(records::SALES_FILE_NAME) + " holds '" + line + "'");
      break;
    }
    took.in += records::BalanceChange(*sale);
    ++took.sales;
    at = end + 1;
  }
  return took;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What is wrong after the run and the recovery; empty if nothing.
std::vector<std::string> Check(const World& world, const Plan& plan, int64_t before,
                               const Takings& tookBefore,
                               const std::vector<std::vector<ProgramRun>>& runs) {
  std::vector<std::string> problems;
  std::multiset<std::string> lines;
  int64_t after = Money(world.disk, problems, &lines);
  Takings took = SalesOf(world.disk, problems);
  if (after - before != took.in - tookBefore.in) {
    problems.push_back("the sales log says " + std::to_string(took.in - tookBefore.in) +
                       " won came in, the card and fares gained " + std::to_string(after - before));
  }
  std::size_t toppedUp = 0, mayHave = 0;

  int64_t sure = 0;
  std::vector<int64_t> unsure;  // top-ups killed part-way
  std::vector<std::string> said;
  for (const auto& chain : runs) {
    for (const ProgramRun& run : chain) {
      if (!run.killed && !run.outcome.ok)
        problems.push_back(run.name + " failed: " + run.outcome.failure);
      auto topUp = plan.topUps.find(run.name);
      if (topUp != plan.topUps.end()) {
        if (run.killed)
          unsure.push_back(topUp->second);
        else if (run.outcome.ok)
          sure += topUp->second;
        toppedUp += !run.killed && run.outcome.ok;
        mayHave += run.killed;
      }
      said.insert(said.end(), run.recorded.begin(), run.recorded.end());
    }
  }
  std::size_t sold = took.sales - tookBefore.sales;
  if (sold < toppedUp || sold > toppedUp + mayHave) {
    problems.push_back(std::to_string(sold) + " sales logged for " + std::to_string(toppedUp) +
                       " top-ups made and " + std::to_string(mayHave) + " killed part-way");
  }
  // Off by the least of any choice of the top-ups killed part-way.
  int64_t off = 0;
  for (uint64_t subset = 0; subset < (uint64_t{1} << unsure.size()); ++subset) {
    int64_t made = sure;
    for (std::size_t i = 0; i < unsure.size(); ++i)
      if (subset & (uint64_t{1} << i)) made += unsure[i];
    if (subset == 0 || std::abs(after - before - made) < std::abs(off)) off = after - before - made;
  }
  if (off != 0) {
    problems.push_back(std::string(off < 0 ? "lost " : "made ") + std::to_string(std::abs(off)) +
                       " won (top-ups: " + std::to_string(sure) + " won made, " +
                       std::to_string(unsure.size()) + " killed part-way)");
  }
  std::size_t missing = 0;
  for (const std::string& line : said) {
    auto it = lines.find(line);
    if (it == lines.end())
      ++missing;
    else
      lines.erase(it);
  }
  if (missing != 0)
    problems.push_back(std::to_string(missing) + " of " + std::to_string(said.size()) +
                       " tags that said \"DB Writing is Completed.\" have no record");
  std::string subway = world.disk.File("SubwayCompany.txt").value_or("");
  std::string bus = world.disk.File("BusCompany.txt").value_or("");
  if (Count(subway, "Subway Income : ") != Count(bus, "Bus Income : "))
    problems.push_back("the ledgers hold different numbers of entries");
  return problems;
}

// ---------------------------------------------------------------- runs

using MakePlan = Plan (*)(uint64_t seed, std::mt19937_64& random);

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// Plays one seed; its problems.
std::vector<std::string> Play(MakePlan make, uint64_t seed, bool tracing, std::string* trace) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 1);
  World world;
  world.tracing = tracing;
  world.disk.quiet = true;
  Lay(world, random);
  std::vector<std::string> unused;
  const int64_t before = Money(world.disk, unused);
  const Takings tookBefore = SalesOf(world.disk, unused);
  Plan plan = make(seed, random);
  std::vector<std::vector<ProgramRun>> runs = world.Run(plan.chains, plan.chaos);
  if (plan.powerCutAfter) world.disk.DropUnsynced();
  if (tracing) world.trace += "------ recovery\n";
  Chaos calm;
  calm.seed = seed;
  std::vector<std::vector<ProgramRun>> after = world.Run({Recovery()}, calm);
  runs.insert(runs.end(), after.begin(), after.end());
  std::vector<std::string> problems = Check(world, plan, before, tookBefore, runs);
  if (trace != nullptr) {
    *trace = world.trace;
    for (const auto& chain : runs)
      for (const ProgramRun& run : chain)
        *trace += "------ " + run.name + (run.killed ? " (killed)" : "") + ":\n" + run.console;
  }
  return problems;
}

uint64_t FromEnvironment(const char* name, uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : otherwise;
}

// Plays `count` seeds from `first`; prints each failing one (up to a few)
// with its replay command, and says how many failed.
void PlaySeeds(MakePlan make, uint64_t first, uint64_t count) {
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string suite =
      ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
  if (const char* one = std::getenv("TOGETHER_SEED"); one != nullptr && *one != '\0') {
    uint64_t seed = std::strtoull(one, nullptr, 10);
    std::string trace;
    std::vector<std::string> problems = Play(make, seed, true, &trace);
    std::fputs(trace.c_str(), stdout);
    EXPECT_TRUE(problems.empty()) << "seed " << seed << ":\n" << Join(problems);
    return;
  }
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  uint64_t failed = 0;
  std::string seeds;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    std::vector<std::string> problems = Play(make, seed, false, nullptr);
    if (problems.empty()) continue;
    if (failed < 40) seeds += " " + std::to_string(seed);
    if (++failed <= 3) {
      ADD_FAILURE() << "seed " << seed << ":\n"
                    << Join(problems) << "replay: TOGETHER_SEED=" << seed << " " << self
                    << " --gtest_filter='" << suite << "." << test << "'";
    }
  }
  EXPECT_EQ(failed, 0u) << "seeds failed of " << count << " from " << first << ":" << seeds
                        << (failed > 40 ? " ..." : "");
}

class Together : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Together, ProgramsRunTogetherLoseNothing) {
  uint64_t count = FromEnvironment("TOGETHER_SEEDS", kSeedsPerShard);
  uint64_t first = FromEnvironment("TOGETHER_FIRST_SEED", 1) + GetParam() * count;
  PlaySeeds(RandomPlan, first, count);
}

INSTANTIATE_TEST_SUITE_P(Shards, Together, ::testing::Range<std::size_t>(0, kShards));

TEST(OneAtATime, TheSameProgramsOneAfterAnotherLoseNothing) {
  PlaySeeds(OneAtATimePlan, FromEnvironment("TOGETHER_FIRST_SEED", 1),
            FromEnvironment("TOGETHER_SEEDS", kSeedsPerShard));
}

TEST(OneAtATime, ARestartCutShortAndRecoveredSurvivesAPowerCut) {
  PlaySeeds(RestartCrashPlan, FromEnvironment("TOGETHER_FIRST_SEED", 1),
            FromEnvironment("TOGETHER_SEEDS", kSeedsPerShard));
}

TEST(TogetherRestarts, ARestartWhileAnotherTerminalTagsLosesNothing) {
  PlaySeeds(RestartRacePlan, FromEnvironment("TOGETHER_FIRST_SEED", 1),
            FromEnvironment("TOGETHER_SEEDS", kSeedsPerShard / 2));
}

}  // namespace
