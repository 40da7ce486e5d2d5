// The terminal DB: the record of a card, the line format, appending and the
// restart that empties only this terminal's file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "console_texts.h"
#include "effects/MemoryEffects.h"
#include "in_temp_dir.h"
#include "terminal/TerminalHDR.h"

namespace {

using namespace terminal;
using testsupport::InTempDir;

constexpr int64_t kTime = 1767952800;

CardData GotOn() {
  return CardData{7, kTime, 'S', 'I', Fee{1050, 0, 0, 'I'}, 1111, 'F', 8950, 1050, 'S'};
}

TEST(TerminalDb, LineFormat) {
  EXPECT_EQ(FormatRecord(MakeRecord(GotOn(), KUSubway_ID)),
            "1111 1050 0 0 7 F 1050 S I 1767952800\n");
  CardData off{-3, (int64_t{1} << 31) + 1, 'B', 'O', Fee{0, 0, 700, 'O'}, 6666, 'T', 0, 1050, 'B'};
  EXPECT_EQ(FormatRecord(MakeRecord(off, BusTerm_ID)), "6666 0 0 700 -3 T 1050 B O -2147483647\n");
}

// The sales log's line: written as documented, read back only when it is
// exactly such a line and its figures agree.
TEST(SalesLog, LineFormatAndItsStrictReading) {
  const Sale topUp{kTime, SaleKind::TopUp, -7, 500, 8750, 9250};
  EXPECT_EQ(FormatSale(topUp), "1767952800 topup -7 500 8750 9250\n");
  const Sale issue{kTime, SaleKind::Issue, 2, 500, 8750, 500};
  EXPECT_EQ(FormatSale(issue), "1767952800 issue 2 500 8750 500\n");
  EXPECT_EQ(BalanceChange(issue), -8250);
  for (const Sale& sale : {topUp, issue}) {
    std::optional<Sale> back = ParseSale(FormatSale(sale));
    ASSERT_TRUE(back.has_value()) << FormatSale(sale);
    EXPECT_EQ(FormatSale(*back), FormatSale(sale));
  }
  for (const char* line : {
           "1767952800 topup -7 500 8750 9250",     // no line end
           "1767952800 topup -7 500 8750 9250 \n",  // more
           "1767952800  topup -7 500 8750 9250\n",  // not as written
           "1767952800 refund -7 500 8750 9250\n",  // no such sale
           "1767952800 topup -7 500 8750 9251\n",   // after is not before plus the amount
           "1767952800 issue 2 500 8750 501\n",     // an issue's amount is its balance
           "1767952800 issue 2 -5 0 -5\n",          // no money goes out at the kiosk
           "1767952800 topup -7 500 8750 92500000000\n",
           "",
       }) {
    EXPECT_FALSE(ParseSale(line).has_value()) << line;
  }
}

TEST(TerminalDb, RecordTakesItsTerminalFromWhatTermAndFieldsFromTheCard) {
  CardData card = GotOn();
  card.TagMoney = Fee{1050, 600, 0, 'I'};
  TerminalData r = MakeRecord(card, SinSubway_ID);
  EXPECT_EQ(r.TerminalID, SinSubway_ID);
  EXPECT_EQ(r.basicFee, 1050);
  EXPECT_EQ(r.nonAdFee, 600);
  EXPECT_EQ(r.addFee, 0);
  EXPECT_EQ(r.userID, 7);
  EXPECT_EQ(r.TransferFlag, 'F');
  EXPECT_EQ(r.accureMoney, 1050);
  EXPECT_EQ(r.accureTerm, 'S');
  EXPECT_EQ(r.InOutFlag, 'I');
  EXPECT_EQ(r.TagTime, kTime);
}

class TerminalDbFile : public InTempDir {
 protected:
  effects::PosixEffects fx{nullptr};  // silent
};

const std::string kOldCard = "7 S O 0 200 0 3333 F 10000 1250 S 1767952000";

TEST_F(TerminalDbFile, CommitAppendsWholeLinesInOrderAndReplacesTheCard) {
  testsupport::WriteFile(dir.File(CARD_FILE_NAME), kOldCard);
  CardData second = GotOn();
  second.TagTime = kTime + 1;
  ASSERT_TRUE(CommitTag(fx, kOldCard, GotOn(), BusTerm_ID, MakeRecord(GotOn(), BusTerm_ID)).ok());
  ASSERT_TRUE(
      CommitTag(fx, FormatCard(GotOn()), second, BusTerm_ID, MakeRecord(second, BusTerm_ID)).ok());
  EXPECT_EQ(testsupport::ReadFile(dir.File("6666.txt")),
            "6666 1050 0 0 7 F 1050 S I 1767952800\n6666 1050 0 0 7 F 1050 S I 1767952801\n");
  EXPECT_EQ(testsupport::ReadFile(dir.File(CARD_FILE_NAME)), FormatCard(second));
  EXPECT_EQ(Names(), (std::vector<std::string>{"6666.txt", CARD_FILE_NAME}));
}

// The intent fits in the last free page, the record does not: nothing
// changes, and the undo needed no space.
TEST_F(TerminalDbFile, CommitFailsOnAFullDeviceAndChangesNothing) {
  testsupport::Tmpfs disk(64 * 1024);
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs may be mounted here";
  testsupport::WriteFile(disk.File(CARD_FILE_NAME), kOldCard);
  testsupport::FillUp(disk.File("filler"), 1);
  ASSERT_EQ(chdir(disk.path.c_str()), 0);
  effects::Status full =
      CommitTag(fx, kOldCard, GotOn(), KUSubway_ID, MakeRecord(GotOn(), KUSubway_ID));
  EXPECT_EQ(full.what, effects::What::Write);
  EXPECT_EQ(full.error, ENOSPC);
  EXPECT_EQ(full.file, std::string("1111.txt"));
  EXPECT_EQ(testsupport::ReadFile(disk.File("1111.txt")), "");
  EXPECT_EQ(testsupport::ReadFile(disk.File(CARD_FILE_NAME)), kOldCard);
  EXPECT_FALSE(testsupport::Exists(disk.File(TAG_JOURNAL_NAME)));
  // No file for that ID.
  EXPECT_FALSE(CommitTag(fx, kOldCard, GotOn(), 1234, MakeRecord(GotOn(), 1234)).ok());
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
}

TEST_F(TerminalDbFile, InitEmptiesOnlyThisTerminalsFile) {
  testsupport::WriteFile(dir.File("3333.txt"), "3333 1050 0 0 1 F 1050 S I 5\n");
  testsupport::WriteFile(dir.File("1111.txt"), "1111 1050 0 0 1 F 1050 S I 5\n");
  WhatTerm = HabSubway_ID;
  ASSERT_TRUE(InitTerminalDB(fx).ok());
  WhatTerm = GangSubway_ID;
  ASSERT_TRUE(InitTerminalDB(fx).ok());
  EXPECT_EQ(testsupport::ReadFile(dir.File("3333.txt")), "");
  EXPECT_TRUE(testsupport::Exists(dir.File("5555.txt")));
  EXPECT_EQ(testsupport::ReadFile(dir.File("5555.txt")), "");
  EXPECT_EQ(testsupport::ReadFile(dir.File("1111.txt")), "1111 1050 0 0 1 F 1050 S I 5\n");
}

}  // namespace

namespace {

// A terminal ID runs once per directory: the second terminal to choose it is
// told so and chooses again, and the running one's DB is left alone.
TEST(TerminalID, ASecondTerminalOfTheSameIdChoosesAgain) {
  const std::string record = "1111 1050 0 0 1 F 1050 S I 5\n";
  effects::MemoryEffects disk;
  disk.PutFile(CARD_FILE_NAME, "1 S O 0 200 0 3333 F 10000 1250 S 0");
  disk.PutFile("1111.txt", record);
  effects::FileOf running;
  ASSERT_TRUE(LockTerminalID(disk, KUSubway_ID, running).ok());

  disk.input = "1\n2\n";
  ASSERT_TRUE(MainController(disk).ok());
  EXPECT_EQ(disk.console, testsupport::kSelect +
                              "Terminal 1111 is already running in this directory.\n" +
                              testsupport::kSelect + testsupport::kInit + testsupport::kMenu);
  EXPECT_EQ(disk.File("1111.txt"), record);
  EXPECT_FALSE(disk.File("1111.archive.txt"));

  // Once that terminal has ended, the ID is free again.
  ASSERT_EQ(running.Close(), 0);
  disk.console.clear();
  disk.input = "1\n";
  disk.inputRead = 0;
  ASSERT_TRUE(MainController(disk).ok());
  EXPECT_EQ(disk.console, testsupport::kSelect + testsupport::kInit + testsupport::kMenu);
  EXPECT_EQ(disk.File("1111.archive.txt"), record);
}

}  // namespace
