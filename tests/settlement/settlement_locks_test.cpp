// The settlement's locks. It reads each database without holding its lock,
// so that no terminal waits on it for the length of a scan, and reads only
// what the database held when it looked, under a brief lock: a record a
// terminal appends during the scan is left to the next run; a database a
// restart empties during the scan is read again. A lock that
// another program holds too long ends the run before anything is written.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "appending_terminal.h"
#include "effects/MemoryEffects.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using effects::MemoryEffects;
using testsupport::AppendingTerminal;

void Databases(MemoryEffects& fx) {
  fx.now = 1767952800;
  for (const char* name : records::DB_FILE_NAMES) {
    std::string id(name, 4);
    fx.PutFile(name, id + " 0 0 200 1 F 1250 S O 0\n" + id + " 1050 600 0 1 F 0 S I 0\n");
  }
}

TEST(DatabaseSnapshot, ReadWithoutALockAndOnlyWhatWasThere) {
  MemoryEffects quiet;
  Databases(quiet);
  ASSERT_TRUE(settlement::MainController(quiet).ok());

  AppendingTerminal busy;
  Databases(busy);
  ASSERT_TRUE(settlement::MainController(busy).ok());
  EXPECT_EQ(busy.appended, records::DB_FILE_NAMES.size());
  EXPECT_EQ(busy.readsUnderALock, 0u);
  EXPECT_EQ(busy.console, quiet.console);
  EXPECT_EQ(busy.File(settlement::SUBWAY_LEDGER), quiet.File(settlement::SUBWAY_LEDGER));
  EXPECT_EQ(busy.File(settlement::BUS_LEDGER), quiet.File(settlement::BUS_LEDGER));
}

// A restart empties each database under the read, moving its records into
// the archive: they are no longer this run's, so the day is read again as it
// now is (the one get-off of 300 won the terminal wrote after its restart,
// at each of the six), and no program fails because a terminal restarted.
TEST(DatabaseSnapshot, ADatabaseEmptiedDuringTheReadIsReadAgainAsItNowIs) {
  AppendingTerminal restarting;
  restarting.restarts = true;
  Databases(restarting);
  effects::Status s = settlement::MainController(restarting);
  EXPECT_TRUE(s.ok()) << effects::Reason(s);
  EXPECT_EQ(restarting.console,
            "DB Read Complete.\n"
            "Non_Ad_Calculator called by DBRead\n"
            "TransferCalculator called by Non_Ad_Calculator.\n"
            "GeneralCalculator called by TransferCalculator.\n"
            "OuputHandler called by GeneralCalculator.\n"
            "Overall Fee : 8100\n"
            "Subway Fee : 6750\n"
            "Bus Fee : 1350\n");
  EXPECT_TRUE(restarting.File(settlement::SUBWAY_LEDGER));
  EXPECT_TRUE(restarting.File(settlement::BUS_LEDGER));
}

// Restarts that empty a database under every one of the reads: after eight
// the run gives up, before the ledgers, with the database named.
TEST(DatabaseSnapshot, RestartsUnderEveryReadEndTheRunAfterEightReads) {
  AppendingTerminal restarting;
  restarting.restartsAtEveryRead = true;
  Databases(restarting);
  effects::Status s = settlement::MainController(restarting);
  EXPECT_EQ(s.what, effects::What::Read);
  EXPECT_EQ(s.error, reader::DB_EMPTIED);
  EXPECT_STREQ(s.file, "1111.txt");
  EXPECT_EQ(restarting.console, "");
  EXPECT_FALSE(restarting.File(settlement::SUBWAY_LEDGER));
  EXPECT_FALSE(restarting.File(settlement::BUS_LEDGER));
}

// Every lock of `name` is held elsewhere until the wait gives up.
class HeldTooLong : public MemoryEffects {
 public:
  explicit HeldTooLong(std::string name) : name_(std::move(name)) {}
  int Open(const char* name, int flags, mode_t mode) override {
    int fd = MemoryEffects::Open(name, flags, mode);
    if (fd >= 0 && name_ == name) held_.insert(fd);
    return fd;
  }
  int Lock(int fd, effects::LockMode mode) override {
    return held_.count(fd) != 0 ? -ETIMEDOUT : MemoryEffects::Lock(fd, mode);
  }

 private:
  std::string name_;
  std::set<int> held_;
};

TEST(SettlementLocks, ALockHeldTooLongEndsTheRunWithNothingWritten) {
  const char* kLedgerBefore = "Date : Thu Jan  8 09:00:00 2026\nSubway Income : 5 Won\n";
  for (const char* held : {"3333.txt", settlement::SUBWAY_LEDGER}) {
    SCOPED_TRACE(held);
    HeldTooLong fx(held);
    Databases(fx);
    fx.PutFile(settlement::SUBWAY_LEDGER, kLedgerBefore);
    effects::Status s = settlement::MainController(fx);
    EXPECT_EQ(s.what, effects::What::Lock);
    EXPECT_STREQ(s.file, held);
    EXPECT_EQ(s.error, ETIMEDOUT);
    EXPECT_EQ(fx.File(settlement::SUBWAY_LEDGER), kLedgerBefore);
    EXPECT_FALSE(fx.File(settlement::BUS_LEDGER));
    EXPECT_FALSE(fx.File(settlement::LEDGER_JOURNAL));
  }
}

}  // namespace
