// Records written by the terminal's own DBWrite come back from the
// settlement's reader field for field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "day_records.h"
#include "process.h"
#include "settlement/AdjustmentHDR.h"
#include "terminal/TerminalHDR.h"

namespace {

using records::CardData;
using records::TerminalData;

// Runs in a temporary working directory, with the console silent.
struct InTempDir {
  // Members are destroyed after the destructor's body, so the process has already moved back out
  // when this one goes.
  testsupport::TempDir dir;
  std::string before;
  effects::PosixEffects fx{nullptr};
  InTempDir() {
    char cwd[PATH_MAX];
    before = getcwd(cwd, sizeof cwd) ? cwd : ".";
    // EXPECT, because the return inside an ASSERT does not compile in a constructor.
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
  }
  ~InTempDir() { EXPECT_EQ(chdir(before.c_str()), 0); }
};

// TagTerminal and balance are the same on every card, since Show prints neither.
CardData Card(int32_t userID, int64_t tagTime, char inOut, records::Fee fee, char transfer,
              int32_t accreMoney, char accureTerm) {
  CardData c{};
  c.userID = userID;
  c.TagTime = tagTime;
  c.TagTerminal = 'S';
  c.InOutFlag = inOut;
  c.TagMoney = fee;
  c.TransferFlag = transfer;
  c.balance = 5000;
  c.accreMoney = accreMoney;
  c.accureTerm = accureTerm;
  return c;
}

// Joins the compared fields into one line, so that a mismatch prints as readable text. The flags
// are appended as characters; std::to_string would print their codes.
std::string Show(const TerminalData& r) {
  return std::to_string(r.TerminalID) + " " + std::to_string(r.basicFee) + " " +
         std::to_string(r.nonAdFee) + " " + std::to_string(r.addFee) + " " +
         std::to_string(r.userID) + " " + r.TransferFlag + " " + std::to_string(r.accureMoney) +
         " " + r.accureTerm + " " + r.InOutFlag + " " + std::to_string(r.TagTime);
}

TEST(RoundTrip, DBWriteThenReadDatabasesGivesTheSameFields) {
  InTempDir here;
  const std::vector<CardData> cards = {
      Card(1, 1767952800, 'I', {1050, 0, 0, 'I'}, 'F', 1050, 'S'),
      Card(2, 1767952815, 'O', {0, 0, 550, 'O'}, 'T', 1050, 'B'),
      Card(3, 1767952900, 'I', {1050, 700, 0, 'I'}, 'F', 0, 'B'),
      Card(INT_MAX, 0, 'O', {INT_MIN, INT_MAX, -1, 'O'}, 'T', INT_MIN, 'S'),
      Card(-5, -1, 'I', {0, 0, 0, 'I'}, 'T', -350, 'B'),
      // After 2038 the file carries the low 32 bits, and so does the reader.
      Card(7, int64_t{1} << 31, 'O', {0, 0, 100, 'O'}, 'F', 1150, 'S'),
  };
  // Filled terminal by terminal and, within each, in card order, which is the order the reader
  // must return.
  std::vector<std::string> expected;
  for (int32_t id : records::TERMINAL_IDS) {
    // Set before InitTerminalDB and DBWrite, as neither call is passed a terminal number.
    terminal::WhatTerm = id;
    ASSERT_TRUE(terminal::InitTerminalDB(here.fx).ok());
    for (const CardData& card : cards) {
      terminal::Tag tag{here.fx};
      tag.write = card;
      ASSERT_TRUE(terminal::DBWrite(tag, card).ok());
      TerminalData r = records::MakeRecord(card, id);
      // Brings the expected time down to what the file carries, which matters for the card at
      // 2^31.
      r.TagTime = records::Low32(r.TagTime);
      expected.push_back(Show(r));
    }
  }
  std::vector<TerminalData> store;
  // One read after all the terminals have written, so it must gather every database.
  ASSERT_TRUE(testsupport::ReadDatabases(here.fx, store).ok());
  std::vector<std::string> read;
  for (const TerminalData& r : store) read.push_back(Show(r));
  // Comparing whole vectors also catches a missing, extra or misplaced record.
  EXPECT_EQ(read, expected);
}

}  // namespace
