// Several tagterm programs, each a different terminal, tagging the one card in
// one directory at the same time, until its balance runs out part-way, while
// the kiosk tops it up now and then: no debit or top-up is lost or invented,
// every accepted tag has exactly one DB record, every top-up one line in the
// sales log, and the card stays whole.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "process.h"
#include "robust_support.h"

namespace {

using namespace robustness;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kTerminals = 4;
constexpr int kTagsEach = 300;
// About a fifth of what the tags would cost, so refusals come part-way.
constexpr int32_t kStartBalance = 120000;
constexpr int kTopUps = 20;
constexpr int32_t kTopUp = 500;

class ConcurrentTerminals : public ::testing::TestWithParam<unsigned> {};

TEST_P(ConcurrentTerminals, ConserveMoneyAndRecords) {
  std::mt19937 random(GetParam());
  TempDir work, io;
  WriteFile(work.File("usercard.txt"),
            "7 S O 0 200 0 3333 F " + std::to_string(kStartBalance) + " 1250 S 0");

  // Four different terminals out of six, always with the bus among them so
  // that transfers between bus and subway occur.
  std::vector<int> choices = {1, 2, 3, 4, 5};
  std::shuffle(choices.begin(), choices.end(), random);
  choices.resize(kTerminals - 1);
  choices.push_back(6);

  std::vector<pid_t> pids;
  for (int t = 0; t < kTerminals; ++t) {
    std::vector<int> tags;
    for (int i = 0; i < kTagsEach; ++i) tags.push_back(1 + static_cast<int>(random() % 2));
    std::string name = std::to_string(t);
    WriteFile(io.File(name + ".in"), TagInput(choices[static_cast<std::size_t>(t)], tags));
    pids.push_back(Start(TAGTERM_PATH, work.path, io.File(name + ".in"), io.File(name + ".out"),
                         io.File(name + ".err")));
  }
  // Top-ups too small to keep the balance from running out.
  int64_t toppedUp = 0;
  WriteFile(io.File("empty"), "");
  for (int i = 0; i < kTopUps; ++i) {
    pid_t kiosk = Start(CARDKIOSK_PATH, work.path, io.File("empty"), io.File("kiosk.out"),
                        io.File("kiosk.err"), {"topup", std::to_string(kTopUp)});
    ASSERT_EQ(Wait(kiosk), 0) << ReadFile(io.File("kiosk.err"));
    toppedUp += kTopUp;
  }
  for (pid_t pid : pids) EXPECT_EQ(Wait(pid), 0);

  std::size_t accepted = 0, refused = 0;
  for (int t = 0; t < kTerminals; ++t) {
    std::string name = std::to_string(t);
    std::string out = ReadFile(io.File(name + ".out"));
    accepted += Count(out, "Tagging is processed competely.\n");
    refused += Count(out, "Not enough balance..\n");
    EXPECT_EQ(WithoutLockWaits(ReadFile(io.File(name + ".err"))), "");
  }
  ASSERT_GT(refused, 0u) << "the balance never ran out";

  std::vector<records::TerminalData> records;
  std::vector<std::string> expectedEntries = {"usercard.txt", records::SALES_FILE_NAME};
  for (int choice : choices) {
    std::string file = std::to_string(choice * 1111) + ".txt";
    expectedEntries.push_back(file);
    DbFile db = ParseDb(ReadFile(work.File(file)));
    EXPECT_EQ(db.torn, "") << file;
    for (const auto& r : db.records) EXPECT_EQ(r.TerminalID, choice * 1111) << file;
    records.insert(records.end(), db.records.begin(), db.records.end());
  }
  std::sort(expectedEntries.begin(), expectedEntries.end());

  auto card = ExactCard(ReadFile(work.File("usercard.txt")));
  ASSERT_TRUE(card.has_value()) << ReadFile(work.File("usercard.txt"));
  EXPECT_EQ(card->userID, 7);
  EXPECT_GE(card->balance, 0);
  EXPECT_EQ(int64_t{kStartBalance} + toppedUp - card->balance, Fares(records));
  // Every top-up is a sale in the log, and the log alone accounts for them.
  SalesLog log = ParseSales(ReadFile(work.File(records::SALES_FILE_NAME)));
  EXPECT_EQ(log.torn, "");
  EXPECT_EQ(log.sales.size(), static_cast<std::size_t>(kTopUps));
  EXPECT_EQ(int64_t{kStartBalance} + SalesIn(log.sales), card->balance + Fares(records));
  EXPECT_EQ(records.size(), accepted);
  // Nothing but the card and the databases: no temporary card left behind.
  EXPECT_EQ(Entries(work.path), expectedEntries);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConcurrentTerminals, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
