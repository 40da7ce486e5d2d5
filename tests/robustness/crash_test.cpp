// The programs killed with SIGKILL at random moments, many times over: once
// the next program has started on the directory, the card is always a whole
// card (the old one or the new one), every DB line is a whole record, the
// card's balance agrees with the records exactly (no tag is left in flight),
// and the ledgers hold whole entries only, paired unless a ledger journal is
// left for the next run to roll back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "process.h"
#include "robust_support.h"

namespace {

using namespace robustness;
using Clock = std::chrono::steady_clock;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Busy-waits until `until`, so the kill lands at an arbitrary point of the work.
void SpinUntil(Clock::time_point until) {
  while (Clock::now() < until) {
  }
}

// Kills the program once its DB file holds at least `bytes` (or it has ended).
void KillWhenWritten(pid_t pid, const std::string& db, off_t bytes, Clock::duration extra) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (SizeOf(db) < bytes && Clock::now() < deadline) {
    if (Ended(pid)) break;
  }
  SpinUntil(Clock::now() + extra);
  kill(pid, SIGKILL);
}

TEST(KilledTerminal, LeavesAWholeCardAndWholeRecords) {
  constexpr int kRounds = 80;
  std::mt19937 random(20260109);
  TempDir work, io;
  int32_t balance = 100000000;
  WriteFile(work.File("usercard.txt"),
            "9 S O 0 200 0 3333 F " + std::to_string(balance) + " 1250 S 0");
  for (int choice = 1; choice <= 6; ++choice) {
    std::vector<int> tags;
    for (int i = 0; i < 5000; ++i) tags.push_back(1 + static_cast<int>(random() % 2));
    WriteFile(io.File(std::to_string(choice) + ".in"), TagInput(choice, tags));
  }

  int stale = 0, staleSeen = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int choice = 1 + static_cast<int>(random() % 6);
    std::string db = work.File(std::to_string(choice * 1111) + ".txt");
    std::remove(db.c_str());  // harvested after the last round of this terminal
    pid_t pid = Start(TAGTERM_PATH, work.path, io.File(std::to_string(choice) + ".in"), "/dev/null",
                      io.File("err"));
    KillWhenWritten(pid, db, static_cast<off_t>(random() % 1500),
                    std::chrono::microseconds(random() % 3000));
    int status = Wait(pid);
    ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << status << ReadFile(io.File("err"));
    // The next program on the directory settles the tag the kill cut short.
    ASSERT_EQ(
        Wait(Start(CARDKIOSK_PATH, work.path, "/dev/null", "/dev/null", io.File("err"), {"show"})),
        0)
        << ReadFile(io.File("err"));

    std::string cardText = ReadFile(work.File("usercard.txt"));
    auto card = ExactCard(cardText);
    ASSERT_TRUE(card.has_value()) << "torn card: '" << cardText << "'";
    DbFile records = ParseDb(ReadFile(db));
    ASSERT_EQ(records.torn, "");

    // Debited but not recorded: nothing, not even the tag in flight.
    int64_t unrecorded = int64_t{balance} - Fares(records.records) - card->balance;
    ASSERT_EQ(unrecorded, 0) << "a tag in flight was left half done";
    balance = card->balance;

    // Anything else is a temporary card of a killed rewrite, never read as the card.
    stale = 0;
    for (const std::string& name : Entries(work.path)) {
      if (name == "usercard.txt" || name.size() == 8) continue;  // the card, "NNNN.txt"
      ASSERT_EQ(name.rfind(".usercard.txt.", 0), 0u) << name;
      ++stale;
    }
    // At most the one of this round's kill: the next rewrite clears it.
    ASSERT_LE(stale, 1);
    staleSeen += stale;
  }
  std::printf("%d kills, none leaving a tag half done, %d leaving a temporary card\n", kRounds,
              staleSeen);

  // The next start works on the card as usual, and every debit is recorded.
  std::vector<int> tags;
  for (int i = 0; i < 40; ++i) tags.push_back(1 + i % 2);
  WriteFile(io.File("last.in"), TagInput(6, tags));
  pid_t pid = Start(TAGTERM_PATH, work.path, io.File("last.in"), io.File("last.out"));
  ASSERT_EQ(Wait(pid), 0);
  std::string out = ReadFile(io.File("last.out"));
  DbFile records = ParseDb(ReadFile(work.File("6666.txt")));
  ASSERT_EQ(records.torn, "");
  EXPECT_EQ(records.records.size(), Count(out, "Tagging is processed competely.\n"));
  EXPECT_EQ(records.records.size(), 40u);
  auto card = ExactCard(ReadFile(work.File("usercard.txt")));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(int64_t{balance} - Fares(records.records), card->balance);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(text.substr(pos, end - pos));
  return lines;
}

TEST(KilledSettlement, LeavesWholeLedgerEntries) {
  constexpr int kRounds = 120;
  std::mt19937 random(20260110);
  TempDir work, io;
  // Records of every kind the terminal writes, a few thousand per database.
  const std::vector<records::TerminalData> kinds = {
      {0, 1050, 0, 0, 1, 'F', 1050, 'S', 'I', 1767952800},
      {0, 0, 0, 0, 1, 'T', 1050, 'S', 'I', 1767952800},
      {0, 1050, 700, 0, 1, 'F', 1250, 'B', 'I', 1767952800},
      {0, 1050, 600, 0, 1, 'F', 1050, 'S', 'I', 1767952800},
      {0, 1050, 200, 0, 1, 'F', 1050, 'S', 'I', 1767952800},
      {0, 0, 0, 300, 1, 'T', 1250, 'S', 'O', 1767952800},
      {0, 0, 0, 200, 1, 'F', 1250, 'S', 'O', 1767952800},
  };
  for (int id = 1111; id <= 6666; id += 1111) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
      records::TerminalData r = kinds[random() % kinds.size()];
      r.TerminalID = id;
      text += records::FormatRecord(r);
    }
    WriteFile(work.File(std::to_string(id) + ".txt"), text);
  }

  // One run to the end gives the incomes and the time a run takes.
  auto started = Clock::now();
  pid_t pid = Start(FARECLEAR_PATH, work.path, "/dev/null", io.File("out"));
  ASSERT_EQ(Wait(pid), 0);
  auto runTime = Clock::now() - started;
  std::vector<std::string> out = Lines(ReadFile(io.File("out")));
  ASSERT_EQ(out.size(), 8u);
  const std::string subwayIncome =
      "Subway Income : " + out[6].substr(std::string("Subway Fee : ").size()) + " Won\n";
  const std::string busIncome =
      "Bus Income : " + out[7].substr(std::string("Bus Fee : ").size()) + " Won\n";

  std::size_t subwayEntries = 0, busEntries = 0, completed = 0, journals = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto delay = std::chrono::duration_cast<Clock::duration>(runTime * (random() % 1300) / 1000);
    std::size_t before = subwayEntries;
    auto start = Clock::now();
    pid = Start(FARECLEAR_PATH, work.path, "/dev/null", "/dev/null");
    SpinUntil(start + delay);
    kill(pid, SIGKILL);
    int status = Wait(pid);
    ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    ASSERT_EQ(WholeEntries(ReadFile(work.File("SubwayCompany.txt")), subwayIncome, subwayEntries),
              "");
    ASSERT_EQ(WholeEntries(ReadFile(work.File("BusCompany.txt")), busIncome, busEntries), "");
    if (subwayEntries > before) ++completed;
    // Unpaired only while the interrupted run's journal waits for the next
    // run to roll it back.
    if (testsupport::Exists(work.File(".ledger-journal"))) {
      ++journals;
      ASSERT_LE(std::max(subwayEntries, busEntries) - std::min(subwayEntries, busEntries), 1u);
    } else {
      ASSERT_EQ(subwayEntries, busEntries);
    }
  }
  pid = Start(FARECLEAR_PATH, work.path, "/dev/null", "/dev/null");
  ASSERT_EQ(Wait(pid), 0);
  ASSERT_EQ(WholeEntries(ReadFile(work.File("SubwayCompany.txt")), subwayIncome, subwayEntries),
            "");
  ASSERT_EQ(WholeEntries(ReadFile(work.File("BusCompany.txt")), busIncome, busEntries), "");
  EXPECT_EQ(subwayEntries, busEntries);
  EXPECT_FALSE(testsupport::Exists(work.File(".ledger-journal")));
  std::printf("%d kills, %zu runs reached the subway ledger, %zu left a journal\n", kRounds,
              completed, journals);
}

}  // namespace
