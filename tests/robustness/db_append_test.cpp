// A terminal's append to its database is whole or nothing, and a settlement
// never reads it half done.
//
// Appends and reads of the same database take turns:
// the terminal appends under an exclusive lock on the file, the settlement
// reads it under a shared one. Without that, a settlement can read a record
// whose line the kernel has copied in only in part (an append that crosses a
// page), and settle it with its fields cut short.
//
// Each test holds one side's lock itself and checks that the real program on
// the other side waits for it (seen in /proc/locks, without any timing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "process.h"
#include "robust_support.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using namespace robustness;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// True once `pid` waits for a lock; false if it ends first.
bool WaitsForLock(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string waiter = " " + std::to_string(pid) + " ";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("-> FLOCK") != std::string::npos && line.find(waiter) != std::string::npos)
        return true;
    }
    if (Ended(pid)) return false;
  }
  return false;
}

struct LockedFile {
  int fd;
  LockedFile(const std::string& path, int flags, int how)
      : fd(open(path.c_str(), flags | O_CLOEXEC)) {
    if (fd < 0 || flock(fd, how) != 0) throw std::runtime_error("cannot lock " + path);
  }
  ~LockedFile() { close(fd); }
};

std::string Settled(const records::TerminalData& r, int times) {
  settlement::AdFee fee{0, 0, 0};
  for (int i = 0; i < times; ++i) {
    fee = settlement::AddShares(fee, settlement::PenaltyShares(r));
    fee = settlement::AddShares(fee, settlement::TransferShares(r));
    fee = settlement::AddShares(fee, settlement::GeneralShares(r));
  }
  return "Subway Fee : " + std::to_string(fee.total_subway_fee) +
         "\nBus Fee : " + std::to_string(fee.total_bus_fee) + "\n";
}

TEST(DatabaseLock, SettlementWaitsForAnAppendInProgress) {
  TempDir work, io;
  for (const char* name : records::DB_FILE_NAMES) WriteFile(work.File(name), "");
  const records::TerminalData record{6666, 1050, 700, 0, 1, 'F', 123456789, 'B', 'I', 1767952800};
  const std::string line = records::FormatRecord(record);
  WriteFile(work.File("6666.txt"), line);

  pid_t pid;
  {
    // The state an append is in while its line is only partly in the file.
    LockedFile db(work.File("6666.txt"), O_WRONLY | O_APPEND, LOCK_EX);
    ASSERT_EQ(write(db.fd, line.data(), 24), 24);
    pid = Start(FARECLEAR_PATH, work.path, "/dev/null", io.File("out"));
    bool waited = WaitsForLock(pid);
    ASSERT_EQ(write(db.fd, line.data() + 24, line.size() - 24),
              static_cast<ssize_t>(line.size() - 24));
    EXPECT_TRUE(waited) << "fareclear read the database while a record was being appended";
  }
  ASSERT_EQ(Wait(pid), 0);
  std::string out = ReadFile(io.File("out"));
  EXPECT_EQ(out.substr(out.find("Subway Fee")), Settled(record, 2));
}

TEST(DatabaseLock, AppendWaitsForASettlementReading) {
  TempDir work, io;
  WriteFile(work.File("usercard.txt"), "1 S O 0 200 0 3333 F 10000 1250 S 0");
  // The menu answered through a pipe, so that the lock is taken only once the
  // terminal has started (its start empties the file under the same lock).
  ASSERT_EQ(mkfifo(io.File("in").c_str(), 0600), 0);
  int menu = open(io.File("in").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(menu, 0);
  ASSERT_EQ(write(menu, "6\n", 2), 2);
  pid_t pid = Start(TAGTERM_PATH, work.path, io.File("in"), io.File("out"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(io.File("out")).find("Terminal DB is initialized.") == std::string::npos &&
         !Ended(pid) && std::chrono::steady_clock::now() < deadline) {
  }
  {
    LockedFile db(work.File("6666.txt"), O_RDONLY, LOCK_SH);
    ASSERT_EQ(write(menu, "1\n", 2), 2);
    EXPECT_TRUE(WaitsForLock(pid)) << "tagterm appended while the database was being read";
    EXPECT_EQ(ReadFile(work.File("6666.txt")), "");
  }
  close(menu);
  ASSERT_EQ(Wait(pid), 0);
  DbFile db = ParseDb(ReadFile(work.File("6666.txt")));
  EXPECT_EQ(db.torn, "");
  EXPECT_EQ(db.records.size(), 1u);
}

// A restart empties the database only once no settlement is reading it:
// emptied mid-read, a settlement would count the part of a record left at
// the end of the block it had read.
TEST(DatabaseLock, RestartWaitsForASettlementReading) {
  TempDir work, io;
  WriteFile(work.File("usercard.txt"), "1 S O 0 200 0 3333 F 10000 1250 S 0");
  const std::string records = "1111 1050 0 0 1 F 1050 S I 0\n1111 0 0 200 1 F 1250 S O 0\n";
  WriteFile(work.File("1111.txt"), records);
  WriteFile(io.File("in"), "1\n");
  pid_t pid;
  {
    LockedFile db(work.File("1111.txt"), O_RDONLY, LOCK_SH);
    pid = Start(TAGTERM_PATH, work.path, io.File("in"), io.File("out"));
    EXPECT_TRUE(WaitsForLock(pid)) << "tagterm emptied the database while it was being read";
    EXPECT_EQ(ReadFile(work.File("1111.txt")), records);
  }
  ASSERT_EQ(Wait(pid), 0);
  EXPECT_EQ(ReadFile(work.File("1111.txt")), "");
}

// A write cut short (a full disk, a file size limit) takes back the part of
// the line it wrote, as it takes back the card's debit: otherwise the next
// settlement would count a record of a tag that was never charged.
TEST(DatabaseAppend, ShortWriteLeavesNoPartialRecord) {
  TempDir work, io;
  WriteFile(work.File("usercard.txt"), "1 S O 0 200 0 3333 F 100000 1250 S 0");
  WriteFile(io.File("in"), "1\n1\n2\n1\n2\n1\n2\n1\n2\n1\n2\n");
  // Room for a tag's journal and the records of the first eight tags (38
  // bytes each); the ninth is cut short.
  std::string message;
  int status = RunWithSizeLimit(TAGTERM_PATH, work.path, io.File("in"), 320, message);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(message.rfind("tagterm: cannot write 1111.txt: ", 0), 0u) << message;
  DbFile db = ParseDb(ReadFile(work.File("1111.txt")));
  EXPECT_EQ(db.torn, "");
  EXPECT_EQ(db.records.size(), 8u);
  auto card = ExactCard(ReadFile(work.File("usercard.txt")));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(100000 - Fares(db.records), card->balance);
}

}  // namespace
