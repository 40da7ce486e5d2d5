// The real programs interrupted from outside, with the strict rule: once the
// next program has started on the directory, no tag is left half done (card
// balance + every fare in the DBs and archives == what it was), the card and
// every record are whole, and no journal is left. Signals of every kind at
// random moments, a file size limit met at every byte, a full disk with a
// reader holding the old card open, lock holders that never let go, and a
// second terminal of a running terminal's ID.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "atomic_support.h"
#include "console_texts.h"
#include "process.h"
#include "records/Records.h"
#include "robust_support.h"

namespace {

using namespace robustness;
using Clock = std::chrono::steady_clock;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kCard = "9 S O 0 200 0 3333 F 100000000 1250 S 0";
constexpr int64_t kBalance = 100000000;

// The next programs on the directory: the kiosk settles a tag left in
// flight, and a terminal whose restart was cut short settles it when it
// starts again (only it may).
void Recover(const std::string& dir, const std::string& errPath) {
  ASSERT_EQ(Wait(Start(CARDKIOSK_PATH, dir, "/dev/null", "/dev/null", errPath, {"show"})), 0)
      << ReadFile(errPath);
  for (int choice = 1; choice <= 6; ++choice) {
    if (!testsupport::Exists(dir + "/" + records::RestartJournalName(choice * records::ID_STEP)))
      continue;
    WriteFile(errPath + ".in", std::to_string(choice) + "\n");
    ASSERT_EQ(Wait(Start(TAGTERM_PATH, dir, errPath + ".in", "/dev/null", errPath)), 0)
        << ReadFile(errPath);
  }
}

std::string Tags(int choice, std::size_t n, std::mt19937& random) {
  std::vector<int> tags;
  for (std::size_t i = 0; i < n; ++i) tags.push_back(1 + static_cast<int>(random() % 2));
  return TagInput(choice, tags);
}

class Signalled : public ::testing::TestWithParam<int> {};

TEST_P(Signalled, EveryTagStandsOrNeverHappened) {
  constexpr int kRounds = 200;
  const int sig = GetParam();
  std::mt19937 random(static_cast<unsigned>(20260111 + sig));
  TempDir work, io;
  WriteFile(work.File("usercard.txt"), kCard);
  for (int choice = 1; choice <= 6; ++choice)
    WriteFile(io.File(std::to_string(choice) + ".in"), Tags(choice, 3000, random));
  int ended = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int choice = 1 + static_cast<int>(random() % 6);
    auto start = Clock::now();
    pid_t pid = Start(TAGTERM_PATH, work.path, io.File(std::to_string(choice) + ".in"), "/dev/null",
                      io.File("err"));
    auto at = start + std::chrono::microseconds(2000 + random() % 30000);
    while (Clock::now() < at && !Ended(pid)) {
    }
    kill(pid, sig);
    int status = Wait(pid);
    ASSERT_TRUE(status == 128 + sig || status == 0) << status << ReadFile(io.File("err"));
    if (status == 0) ++ended;
    Recover(work.path, io.File("err"));
    ASSERT_EQ(MoneyRule(work.path, kBalance), "");
  }
  MoneyCount count = CountMoney(work.path);
  std::printf("signal %d: %d runs, %zu records kept, %d ended before the signal\n", sig, kRounds,
              count.records, ended);
}

INSTANTIATE_TEST_SUITE_P(Signals, Signalled, ::testing::Values(SIGKILL, SIGTERM, SIGINT, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

// Every limit from nothing to room for a few tags: each file of a tag (the
// journal, the record, the temporary card, the archive) meets it exactly at
// some point.
TEST(SizeLimit, MetAtEveryByteLosesNothing) {
  TempDir work, io;
  WriteFile(work.File("usercard.txt"), kCard);
  std::mt19937 random(20260112);
  WriteFile(io.File("in"), Tags(1, 12, random));
  int failed = 0;
  for (rlim_t bytes = 0; bytes <= 600; ++bytes) {
    SCOPED_TRACE("limit " + std::to_string(bytes));
    std::string err;
    int status = RunWithSizeLimit(TAGTERM_PATH, work.path, io.File("in"), bytes, err);
    ASSERT_TRUE(status == 0 || status == 1) << status;
    if (status == 1) {
      ++failed;
      ASSERT_TRUE(HasLineNaming(err, "tagterm: ", "File too large")) << err;
    }
    Recover(work.path, io.File("err"));
    ASSERT_EQ(MoneyRule(work.path, kBalance), "");
  }
  std::printf("601 size limits, %d runs stopped by one\n", failed);
}

// A full disk while a reader holds the old card open, so replacing it frees
// nothing: at every amount of room left, the tag is made whole or not at all.
TEST(FullDisk, AReaderHoldingTheOldCardCostsNothing) {
  for (std::size_t pages = 0; pages <= 4; ++pages) {
    SCOPED_TRACE(std::to_string(pages) + " pages free");
    testsupport::Tmpfs disk(256 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "no tmpfs may be mounted here";
    TempDir io;
    WriteFile(disk.File("usercard.txt"), kCard);
    int reader = open(disk.File("usercard.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    testsupport::FillUp(disk.File("filler"), pages);
    WriteFile(io.File("in"), TagInput(1, {1, 2, 1, 2, 1, 2}));
    int status = Wait(Start(TAGTERM_PATH, disk.path, io.File("in"), "/dev/null", io.File("err")));
    EXPECT_TRUE(status == 0 || status == 1) << status;
    if (status == 1) {
      EXPECT_TRUE(HasLineNaming(ReadFile(io.File("err")), "tagterm: ", "No space left"))
          << ReadFile(io.File("err"));
    }
    Recover(disk.path, io.File("err"));
    EXPECT_EQ(MoneyRule(disk.path, kBalance), "");
    close(reader);
  }
}

struct Held {
  int fd;
  Held(const std::string& path, int flags, int how) : fd(open(path.c_str(), flags | O_CLOEXEC)) {
    if (fd < 0 || flock(fd, how) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~Held() { close(fd); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

void ExpectGaveUp(const std::string& err, const std::string& prog, const std::string& file) {
  EXPECT_TRUE(HasLine(err, prog + ": " + file + ": waiting for a lock held by another program"))
      << err;
  EXPECT_TRUE(HasLine(err, prog + ": " + file + ": still locked after 5 seconds; giving up"))
      << err;
}

// A holder of the card lock that never lets go (a stopped terminal, a
// `flock` left running): the tag and the kiosk wait 5 seconds, say so, and
// give up having changed nothing.
TEST(StoppedLockHolder, OfTheCardStopsTheTagAndTheKioskCleanly) {
  TempDir work;
  WriteFile(work.File("usercard.txt"), kCard);
  WriteFile(work.File("1111.txt"), "");
  Listing before = ListDirectory(work.path);
  Held card(work.path, O_RDONLY | O_DIRECTORY, LOCK_EX);

  testsupport::RunOptions o;
  o.cwd = work.path;
  o.input = "1\n1\n";
  o.timeoutSeconds = 30;
  auto tag = testsupport::Run(TAGTERM_PATH, {}, o);
  EXPECT_EQ(tag.status, 1);
  EXPECT_EQ(tag.out, testsupport::kSelect + testsupport::kInit + testsupport::kMenu +
                         "OnSensorController called by Main Controller.\n");
  ExpectGaveUp(tag.err, "tagterm", "usercard.txt");

  o.input = "";
  auto topUp = testsupport::Run(CARDKIOSK_PATH, {"topup", "500"}, o);
  EXPECT_EQ(topUp.status, 1);
  EXPECT_EQ(topUp.out, "");
  ExpectGaveUp(topUp.err, "cardkiosk", "usercard.txt");
  EXPECT_EQ(Differences(before, ListDirectory(work.path)), "");
}

// A reader that keeps its shared lock on the DB: the tag waits for it before
// it changes anything, and gives up without charging the card.
TEST(StoppedLockHolder, OfTheDbStopsTheTagBeforeTheCardIsCharged) {
  TempDir work, io;
  WriteFile(work.File("usercard.txt"), kCard);
  Driven term(TAGTERM_PATH, work.path, io.path, "term");
  term.Send("1\n");
  ASSERT_TRUE(term.WaitForOutput(testsupport::kInit)) << term.Out() << term.Err();
  Held db(work.File("1111.txt"), O_RDONLY, LOCK_SH);
  term.Send("1\n");
  EXPECT_EQ(term.Finish(30), 1) << term.Out() << term.Err();
  ExpectGaveUp(term.Err(), "tagterm", "1111.txt");
  EXPECT_EQ(ReadFile(work.File("usercard.txt")), kCard);
  EXPECT_EQ(ReadFile(work.File("1111.txt")), "");
  EXPECT_EQ(Count(term.Out(), "DB Writing is Completed."), 0u);
}

// A second terminal choosing a running terminal's ID is told so and chooses
// again; the running terminal's DB keeps its records.
TEST(SecondTerminal, OfARunningIdChoosesAgainAndTheDbIsKept) {
  TempDir work, io;
  WriteFile(work.File("usercard.txt"), kCard);
  Driven first(TAGTERM_PATH, work.path, io.path, "first");
  first.Send("1\n1\n");
  ASSERT_TRUE(first.WaitForOutput("DB Writing is Completed.")) << first.Out() << first.Err();
  const std::string kept = ReadFile(work.File("1111.txt"));
  ASSERT_EQ(ParseDb(kept).records.size(), 1u);

  Driven second(TAGTERM_PATH, work.path, io.path, "second");
  second.Send("1\n");
  ASSERT_TRUE(second.WaitForOutput("Terminal 1111 is already running in this directory.\n"))
      << second.Out() << second.Err();
  second.Send("2\n2\n");
  EXPECT_EQ(second.Finish(), 0) << second.Err();
  EXPECT_EQ(second.Out().substr(0, 2 * testsupport::kSelect.size() + 52),
            testsupport::kSelect + "Terminal 1111 is already running in this directory.\n" +
                testsupport::kSelect);
  EXPECT_EQ(ReadFile(work.File("1111.txt")), kept);
  EXPECT_EQ(ParseDb(ReadFile(work.File("2222.txt"))).records.size(), 1u);
  EXPECT_EQ(first.Finish(), 0);
  EXPECT_EQ(MoneyRule(work.path, kBalance), "");
}

}  // namespace
