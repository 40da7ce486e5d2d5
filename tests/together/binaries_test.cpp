// The real programs run together in one directory: terminals tagging, each
// started again and again (every start a restart that archives its DB), the
// kiosk topping up, settlements running, some of them killed with SIGKILL
// at random moments. Then every terminal is started once more, the card
// shown and a settlement run, and:
//   - no won is lost or made: the card's balance plus every fare in the DBs
//     and archives is the start's plus the top-ups made (a top-up killed
//     part-way may or may not have been made), and, to the won, the start's
//     plus the money in of the kiosk's sales log, which holds one whole line
//     for each top-up that said it was made (and none for one that failed);
//   - every tag whose terminal printed "DB Writing is Completed." has its
//     record (the record rebuilt from the card the terminal echoed);
//   - every line of a DB or an archive is a whole record, the card is whole,
//     the ledgers hold as many entries of one company as of the other;
//   - no program that was not killed failed, or said anything on stderr
//     but that it waits for a lock.
// Each program is waited for, never slept on; the runs are bounded by their
// number of tags.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "robust_support.h"

namespace {

using namespace robustness;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int32_t kUser = 7;
constexpr int32_t kStartBalance = 100000000;
constexpr int32_t kTopUp = 700;

// One program's run: what to start, and how it ended.
struct Run {
  std::string name;  // of its files in the io directory
  int choice = 0;    // the terminal, for tagterm
  bool topUp = false;
  bool killed = false;
  int status = -1;
};

// A chain of runs of one program, one after another.
struct Chain {
  enum Kind { Terminal, TopUp, Settlement } kind;
  explicit Chain(Kind k) : kind(k) {}
  int choice = 0;                      // the terminal
  std::vector<std::vector<int>> runs;  // a terminal's tags, run by run
  std::size_t count = 0;               // runs of the kiosk and the settlement
  bool untilOthersEnd = false;         // runs again while another chain runs
  std::size_t next = 0;
  pid_t pid = -1;
  std::size_t running = 0;  // index in `done` of the run going on
};

class Together {
 public:
  TempDir work, io;
  std::vector<Run> done;
  std::mt19937 random;
  int64_t before = 0;

  explicit Together(unsigned seed) : random(seed) {
    WriteFile(work.File(records::CARD_FILE_NAME),
              "7 S O 0 200 0 3333 F " + std::to_string(kStartBalance) + " 1250 S 0");
    for (const char* name : records::DB_FILE_NAMES) WriteFile(work.File(name), "");
    WriteFile(io.File("empty"), "");
    std::string problems;
    before = Money(problems);
  }

  // Runs the chains together; with `killPercent`, each time a program ends
  // another one still running is killed with that chance.
  void RunChains(std::vector<Chain> chains, unsigned killPercent) {
    std::map<pid_t, Chain*> byPid;
    auto start = [&](Chain& c) {
      Run run;
      run.name = std::to_string(done.size());
      std::string in = io.File("empty");
      std::vector<std::string> args;
      std::string program = TAGTERM_PATH;
      if (c.kind == Chain::Terminal) {
        run.choice = c.choice;
        in = io.File(run.name + ".in");
        WriteFile(in, TagInput(c.choice, c.runs[c.next % c.runs.size()]));
      } else if (c.kind == Chain::TopUp) {
        program = CARDKIOSK_PATH;
        run.topUp = true;
        args = {"topup", std::to_string(kTopUp)};
      } else {
        program = FARECLEAR_PATH;
      }
      ++c.next;
      c.running = done.size();
      done.push_back(run);
      c.pid = Start(program, work.path, in, io.File(run.name + ".out"), io.File(run.name + ".err"),
                    args);
      byPid[c.pid] = &c;
    };
    auto more = [&](const Chain& c) {
      if (c.untilOthersEnd) {
        for (const Chain& other : chains)
          if (&other != &c && !other.untilOthersEnd && other.pid > 0) return true;
        return false;
      }
      return c.next < (c.kind == Chain::Terminal ? c.runs.size() : c.count);
    };
    // The chains that run while others do start once those have.
    for (Chain& c : chains)
      if (!c.untilOthersEnd && more(c)) start(c);
    for (Chain& c : chains)
      if (c.untilOthersEnd && more(c)) start(c);
    while (!byPid.empty()) {
      int status = 0;
      pid_t pid = waitpid(-1, &status, 0);
      ASSERT_GT(pid, 0);
      auto it = byPid.find(pid);
      ASSERT_NE(it, byPid.end());
      Chain& c = *it->second;
      byPid.erase(it);
      c.pid = -1;
      Run& ended = done[c.running];
      ended.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (more(c)) start(c);
      if (killPercent != 0 && !byPid.empty() && random() % 100 < killPercent) {
        auto victim = std::next(byPid.begin(), static_cast<long>(random() % byPid.size()));
        kill(victim->first, SIGKILL);
      }
    }
  }

  // Every terminal started once, the card shown, a settlement: whatever a
  // program left unfinished is recovered.
  void Recover() {
    Chain after{Chain::Terminal};
    for (int choice = 1; choice <= 6; ++choice) {
      after.choice = choice;
      after.runs = {{}};
      RunChains({after}, 0);
    }
    std::string out = io.File("show.out"), err = io.File("show.err");
    pid_t show = Start(CARDKIOSK_PATH, work.path, io.File("empty"), out, err, {"show"});
    EXPECT_EQ(Wait(show), 0) << ReadFile(err);
    Chain settle{Chain::Settlement};
    settle.count = 1;
    RunChains({settle}, 0);
  }

  // The card's balance and every fare of the DBs and archives; what is
  // wrong with them in `problems`.
  int64_t Money(std::string& problems, std::multiset<std::string>* lines = nullptr) {
    int64_t total = 0;
    auto card = ExactCard(ReadFile(work.File(records::CARD_FILE_NAME)));
    if (!card)
      problems += "the card is not whole\n";
    else
      total += card->balance;
    for (std::size_t i = 0; i < records::DB_FILE_NAMES.size(); ++i) {
      for (const char* name : {records::DB_FILE_NAMES[i], records::ARCHIVE_FILE_NAMES[i]}) {
        DbFile db = ParseDb(ReadFile(work.File(name)));
        if (!db.torn.empty()) problems += std::string(name) + " holds '" + db.torn + "'\n";
        total += Fares(db.records);
        if (lines != nullptr)
          for (const auto& r : db.records) lines->insert(records::FormatRecord(r));
      }
    }
    return total;
  }

  // The record of each tag that said it was written, rebuilt from the card
  // the terminal echoed before it.
  static std::vector<std::string> Recorded(const std::string& out, int choice) {
    static const std::string done = "DB Writing is Completed.\n";
    static const std::string echo = "InOutFlag : ";
    std::vector<std::string> records;
    std::size_t from = 0;
    for (std::size_t at; (at = out.find(done, from)) != std::string::npos;
         from = at + done.size()) {
      std::size_t card = out.rfind(echo, at);
      if (card == std::string::npos || card < from) continue;
      records::TerminalData r{};
      long tagTime = 0;
      int balance = 0;
      if (std::sscanf(out.c_str() + card,
                      "InOutFlag : %c, basicFee : %d, addFee : %d, nonAdFee : %d, "
                      "TransferFlag : %c, balance : %d, accreMoney : %d, accureTerm : %c, "
                      "TagTime : %ld",
                      &r.InOutFlag, &r.basicFee, &r.addFee, &r.nonAdFee, &r.TransferFlag, &balance,
                      &r.accureMoney, &r.accureTerm, &tagTime) != 9)
        continue;
      r.TerminalID = choice * records::ID_STEP;
      r.userID = kUser;
      r.TagTime = tagTime;
      records.push_back(records::FormatRecord(r));
    }
    return records;
  }

  // What is wrong after the runs and the recovery; empty if nothing.
  std::string Check() {
    std::string problems;
    std::multiset<std::string> lines;
    int64_t after = Money(problems, &lines);
    int64_t sure = 0;
    int64_t unsure = 0;
    std::size_t saidSold = 0, mayHaveSold = 0;
    std::size_t said = 0, missing = 0, killed = 0;
    for (const Run& run : done) {
      std::string out = ReadFile(io.File(run.name + ".out"));
      std::string err = WithoutLinesBeginning(
          WithoutLockWaits(ReadFile(io.File(run.name + ".err"))), SETTLED_BEFORE);
      killed += run.killed;
      if (!run.killed && (run.status != 0 || !err.empty()))
        problems += "run " + run.name + " ended with " + std::to_string(run.status) + ": " + err;
      if (run.topUp && Count(out, "Topped up ") != 0) sure += kTopUp;
      if (run.topUp && run.killed && Count(out, "Topped up ") == 0) unsure += kTopUp;
      if (run.topUp) saidSold += Count(out, "Topped up ");
      if (run.topUp && run.killed && Count(out, "Topped up ") == 0) ++mayHaveSold;
      for (const std::string& record : Recorded(out, run.choice)) {
        ++said;
        auto it = lines.find(record);
        if (it == lines.end())
          ++missing;
        else
          lines.erase(it);
      }
    }
    // The sales log: what it says came in is what the card and fares gained.
    SalesLog log = ParseSales(ReadFile(work.File(records::SALES_FILE_NAME)));
    if (!log.torn.empty()) problems += "the sales log holds '" + log.torn + "'\n";
    if (after - before != SalesIn(log.sales))
      problems += "the sales log says " + std::to_string(SalesIn(log.sales)) +
                  " won came in, the card and fares gained " + std::to_string(after - before) +
                  "\n";
    if (log.sales.size() < saidSold || log.sales.size() > saidSold + mayHaveSold)
      problems += std::to_string(log.sales.size()) + " sales logged for " +
                  std::to_string(saidSold) + " top-ups made and " + std::to_string(mayHaveSold) +
                  " killed part-way\n";
    bool balanced = false;
    for (int64_t made = sure; made <= sure + unsure && !balanced; made += kTopUp)
      balanced = after == before + made;
    if (!balanced)
      problems += (after < before + sure ? "lost " : "made ") +
                  std::to_string(std::abs(after - before - sure)) + " won\n";
    if (missing != 0)
      problems += std::to_string(missing) + " of " + std::to_string(said) +
                  " tags that said \"DB Writing is Completed.\" have no record\n";
    std::string subway = ReadFile(work.File("SubwayCompany.txt"));
    std::string bus = ReadFile(work.File("BusCompany.txt"));
    if (Count(subway, "Subway Income : ") != Count(bus, "Bus Income : "))
      problems += "the ledgers hold different numbers of entries\n";
    std::printf("%zu runs (%zu killed), %zu tags said written\n", done.size(), killed, said);
    return problems;
  }

  std::vector<std::vector<int>> TagRuns(std::size_t runs, std::size_t tags) {
    std::vector<std::vector<int>> out(runs);
    for (auto& run : out)
      for (std::size_t i = 0; i < tags; ++i) run.push_back(1 + static_cast<int>(random() % 2));
    return out;
  }
};

// One terminal tags on and off without a pause while another is started
// over and over, one tag each time, until the first has done.
TEST(RealProgramsTogether, ARestartLoopingWhileAnotherTerminalTags) {
  Together world(11);
  Chain tagging{Chain::Terminal};
  tagging.choice = 1;
  tagging.runs = world.TagRuns(1, 400);
  Chain restarts{Chain::Terminal};
  restarts.choice = 2;
  restarts.runs = {{1}, {2}};
  restarts.untilOthersEnd = true;
  world.RunChains({tagging, restarts}, 0);
  world.Recover();
  EXPECT_EQ(world.Check(), "");
}

// Three terminals, each started several times with a few tags, the kiosk
// topping up and settlements, with a kill each time a program ends a
// quarter of the time.
TEST(RealProgramsTogether, TerminalsKioskAndSettlementsWithKills) {
  Together world(12);
  std::vector<Chain> chains;
  for (int choice : {1, 3, 6}) {
    Chain c{Chain::Terminal};
    c.choice = choice;
    c.runs = world.TagRuns(8, 15);
    chains.push_back(c);
  }
  Chain kiosk{Chain::TopUp};
  kiosk.count = 15;
  chains.push_back(kiosk);
  Chain settlements{Chain::Settlement};
  settlements.count = 6;
  chains.push_back(settlements);
  world.RunChains(chains, 25);
  world.Recover();
  EXPECT_EQ(world.Check(), "");
}

}  // namespace
