// The real fareclear in a temporary directory: the console, the two ledgers
// and the exit status, for complete runs, missing databases and ledgers that
// cannot be written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "console_texts.h"
#include "process.h"

namespace {

using testsupport::ReadFile;
using testsupport::Run;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr const char* DB_NAMES[] = {"1111.txt", "2222.txt", "3333.txt",
                                    "4444.txt", "5555.txt", "6666.txt"};
constexpr const char* FRIDAY_9TH = "@2026-01-09 10:00:00";
constexpr const char* FRIDAY_9TH_TEXT = "Fri Jan  9 10:00:00 2026\n";

using testsupport::BusEntry;
using testsupport::SubwayEntry;

// Six databases, empty unless given.
void WriteDatabases(const TempDir& dir, const std::string& db1111 = "",
                    const std::string& db6666 = "") {
  for (const char* name : DB_NAMES) WriteFile(dir.File(name), "");
  WriteFile(dir.File("1111.txt"), db1111);
  WriteFile(dir.File("6666.txt"), db6666);
}

RunResult Fareclear(const TempDir& dir, const std::string& fakeTime = FRIDAY_9TH,
                    const std::vector<std::string>& args = {}) {
  RunOptions options;
  options.cwd = dir.path;
  options.env["TZ"] = "UTC";
  options.fakeTime = fakeTime;
  return Run(FARECLEAR_PATH, args, options);
}

TEST(Fareclear, SixEmptyDatabasesGiveEntriesOfZero) {
  TempDir dir;
  WriteDatabases(dir);
  RunResult r = Fareclear(dir);
  EXPECT_EQ(r.out, testsupport::SettlementRun(0, 0));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("SubwayCompany.txt")), SubwayEntry(FRIDAY_9TH_TEXT, 0));
  EXPECT_EQ(ReadFile(dir.File("BusCompany.txt")), BusEntry(FRIDAY_9TH_TEXT, 0));
}

TEST(Fareclear, SinglePenaltyOf600) {
  TempDir dir;
  WriteDatabases(dir, "1111 1050 600 0 1 F 0 S I 1767952800\n");
  RunResult r = Fareclear(dir);
  EXPECT_EQ(r.out, testsupport::SettlementRun(1008, -408));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("SubwayCompany.txt")), SubwayEntry(FRIDAY_9TH_TEXT, 1008));
  EXPECT_EQ(ReadFile(dir.File("BusCompany.txt")), BusEntry(FRIDAY_9TH_TEXT, -408));
}

TEST(Fareclear, TwoRunsAppendTwoEntriesInOrder) {
  TempDir dir;
  WriteDatabases(dir, "1111 0 0 300 1 F 1050 S O 1767952800\n");
  ASSERT_EQ(Fareclear(dir).status, 0);
  RunResult second = Fareclear(dir, "@2026-01-10 11:30:00");
  EXPECT_EQ(second.out, testsupport::SettlementRun(1350, 0));
  EXPECT_EQ(ReadFile(dir.File("SubwayCompany.txt")),
            SubwayEntry(FRIDAY_9TH_TEXT, 1350) + SubwayEntry("Sat Jan 10 11:30:00 2026\n", 1350));
  EXPECT_EQ(ReadFile(dir.File("BusCompany.txt")),
            BusEntry(FRIDAY_9TH_TEXT, 0) + BusEntry("Sat Jan 10 11:30:00 2026\n", 0));
}

TEST(Fareclear, RecordsSettleByTheirOwnTerminalID) {
  TempDir dir;
  // A bus get-off in the first subway file and a subway get-off in the bus file.
  WriteDatabases(dir, "6666 0 0 300 1 F 1050 B O 1767952800\n",
                 "1111 0 0 200 2 F 1050 S O 1767952900\n");
  RunResult r = Fareclear(dir);
  EXPECT_EQ(r.out, testsupport::SettlementRun(1250, 1350));
  EXPECT_EQ(ReadFile(dir.File("SubwayCompany.txt")), SubwayEntry(FRIDAY_9TH_TEXT, 1250));
  EXPECT_EQ(ReadFile(dir.File("BusCompany.txt")), BusEntry(FRIDAY_9TH_TEXT, 1350));
}

TEST(Fareclear, EveryDatabaseIsRead) {
  TempDir dir;
  for (const char* name : DB_NAMES) {
    // One get-off without transfer per file, credited to the station's company.
    std::string id = std::string(name, 4);
    WriteFile(dir.File(name), id + " 0 0 100 1 F 1050 S O 1767952800\n" + id + " 1050 0 0 1 F");
  }
  RunResult r = Fareclear(dir);
  EXPECT_EQ(r.out, testsupport::SettlementRun(5 * 1150, 1150));
  EXPECT_EQ(r.status, 0);
}

struct MissingCase {
  const char* name;
  const char* missing;  // a database that is not there
  bool directory;       // or one that is a directory, which cannot be read
  const char* detail;   // the line on standard error
};

TEST(Fareclear, MissingDatabaseEndsTheRunBeforeAnyLedger) {
  const MissingCase cases[] = {
      {"4444.txt missing", "4444.txt", false, "fareclear: 4444.txt: No such file or directory\n"},
      {"1111.txt missing", "1111.txt", false, "fareclear: 1111.txt: No such file or directory\n"},
      {"6666.txt missing", "6666.txt", false, "fareclear: 6666.txt: No such file or directory\n"},
      {"3333.txt cannot be read", "3333.txt", true, "fareclear: 3333.txt: Is a directory\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteDatabases(dir, "1111 1050 600 0 1 F 0 S I 1767952800\n");
    unlink(dir.File(c.missing).c_str());
    if (c.directory) mkdir(dir.File(c.missing).c_str(), 0755);
    WriteFile(dir.File("SubwayCompany.txt"), SubwayEntry("Thu Jan  8 09:00:00 2026\n", 5));
    RunResult r = Fareclear(dir);
    EXPECT_EQ(r.out, "Cannot find DB!\n") << c.name;
    EXPECT_EQ(r.err, c.detail) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(ReadFile(dir.File("SubwayCompany.txt")), SubwayEntry("Thu Jan  8 09:00:00 2026\n", 5))
        << c.name;
    EXPECT_FALSE(testsupport::Exists(dir.File("BusCompany.txt"))) << c.name;
  }
}

struct LedgerCase {
  const char* name;
  const char* broken;  // the ledger that cannot take the entry
  const char* kept;    // the other ledger, which must stay as it was
  bool full;           // it opens but refuses the write (at the file size limit)
  const char* message;
};

// The ledger journal, with the run log's line, is under it.
constexpr std::size_t kSizeLimit = 1024;  // bytes: `ulimit -f 2`

TEST(Fareclear, LedgerThatCannotBeWrittenLeavesBothLedgersAsTheyWere) {
  const LedgerCase cases[] = {
      {"bus ledger cannot be opened", "BusCompany.txt", "SubwayCompany.txt", false,
       "Cannot open BusCompany.txt for appending.\nfareclear: BusCompany.txt: Is a directory\n"},
      {"subway ledger cannot be opened", "SubwayCompany.txt", "BusCompany.txt", false,
       "Cannot open SubwayCompany.txt for appending.\n"
       "fareclear: SubwayCompany.txt: Is a directory\n"},
      {"bus ledger at the file size limit", "BusCompany.txt", "SubwayCompany.txt", true,
       "Cannot write the entry to BusCompany.txt.\n"
       "fareclear: BusCompany.txt: File too large\n"},
      {"subway ledger at the file size limit", "SubwayCompany.txt", "BusCompany.txt", true,
       "Cannot write the entry to SubwayCompany.txt.\n"
       "fareclear: SubwayCompany.txt: File too large\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteDatabases(dir, "1111 1050 600 0 1 F 0 S I 1767952800\n");
    const std::string before = "Date : Thu Jan  8 09:00:00 2026\nEarlier entry\n";
    WriteFile(dir.File(c.kept), before);
    // Root opens any file whatever its mode; a directory cannot be opened
    // for writing by anyone.
    // A ledger at the file size limit takes no entry, as on a full device.
    RunResult r;
    if (c.full) {
      WriteFile(dir.File(c.broken), std::string(kSizeLimit, 'x'));
      RunOptions o;
      o.cwd = dir.path;
      o.env["TZ"] = "UTC";
      o.fakeTime = FRIDAY_9TH;
      r = testsupport::Run("/bin/sh", {"-c", "ulimit -f 2; exec \"$0\"", FARECLEAR_PATH}, o);
    } else {
      ASSERT_EQ(mkdir(dir.File(c.broken).c_str(), 0755), 0);
      r = Fareclear(dir);
    }
    EXPECT_EQ(r.out, testsupport::SettlementRun(1008, -408)) << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(ReadFile(dir.File(c.kept)), before) << c.name;
  }
}

// Databases that try the cut into chunks: records across lines and two on a
// line, a partial record at a file's end, text that stops a file with records
// after it, and a 6666.txt past a chunk of 8 MiB whose cut falls in a record
// spread over lines.
std::map<std::string, std::string> AdversarialDay() {
  const std::string line = "6666 0 0 550 7 T 1050 B O 1767952815\n";
  const std::string spread = "1111\n1050 0\n300 7\nF 1050\nS O\n1767952800\n";
  std::string big;
  while (big.size() < (std::size_t{8} << 20) - 20) big += line;
  big += spread;
  while (big.size() < (std::size_t{9} << 20)) big += line;
  return {
      {"1111.txt", spread + line + "1111 0 0 300 1 F 1050 S O 1 1111 1050 600 0 1 F 0 S I 2\n"},
      {"2222.txt", line + "2222 0 0 100 1 F 1050 S"},
      {"3333.txt", line + line + "x 1 2\n" + line},
      {"4444.txt", ""},
      {"5555.txt", "\n\n" + line},
      {"6666.txt", big},
  };
}

// Every thread count prints and writes exactly what one thread does.
TEST(Fareclear, EveryThreadCountSettlesAsOneThread) {
  const auto day = AdversarialDay();
  auto settle = [&](const std::vector<std::string>& args) {
    TempDir dir;
    for (const auto& [name, text] : day) WriteFile(dir.File(name), text);
    // The clock stands still: a slow run (a sanitizer build) dates its
    // entries as a quick one does.
    RunResult r = Fareclear(dir, "2026-01-09 10:00:00", args);
    return std::vector<std::string>{std::to_string(r.status), r.out, r.err,
                                    ReadFile(dir.File("SubwayCompany.txt")),
                                    ReadFile(dir.File("BusCompany.txt"))};
  };
  const auto one = settle({"--threads", "1"});
  ASSERT_EQ(one[0], "3");
  ASSERT_EQ(one[2], "fareclear: 3333.txt:3: not a record; 1 lines after it left unsettled\n");
  const std::vector<std::string> counts[] = {{},
                                             {"--threads", "2"},
                                             {"--threads", "3"},
                                             {"--threads=7"},
                                             {"--threads", "15"},
                                             {"--threads", "64"}};
  for (const auto& args : counts) {
    EXPECT_EQ(settle(args), one) << (args.empty() ? "every core" : args.back());
  }
}

struct RefusalCase {
  std::vector<std::string> args;
  const char* reason;
};

// A command line it does not take: the reason and the usage, status 2, and no
// database or ledger touched.
TEST(Fareclear, RefusesACommandLineItDoesNotTake) {
  const RefusalCase cases[] = {
      {{"--threads"}, "option '--threads' needs a value"},
      {{"--threads", "0"}, "--threads wants a number from 1 to 1024, not '0'"},
      {{"--threads", "1025"}, "--threads wants a number from 1 to 1024, not '1025'"},
      {{"--threads=-1"}, "--threads wants a number from 1 to 1024, not '-1'"},
      {{"--threads", "2x"}, "--threads wants a number from 1 to 1024, not '2x'"},
      {{"--threads", ""}, "--threads wants a number from 1 to 1024, not ''"},
      {{"--cores", "2"}, "unknown option '--cores'"},
      {{"-t"}, "unknown option '-t'"},
      {{"now"}, "unexpected argument 'now'"},
      {{"--threads", "2", "now"}, "unexpected argument 'now'"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteDatabases(dir, "1111 1050 600 0 1 F 0 S I 1767952800\n");
    RunResult r = Fareclear(dir, FRIDAY_9TH, c.args);
    EXPECT_EQ(r.status, 2) << c.reason;
    EXPECT_EQ(r.out, "") << c.reason;
    EXPECT_EQ(r.err, std::string("fareclear: ") + c.reason +
                         "\nusage: fareclear [--threads N | --help | --version]\n");
    EXPECT_FALSE(testsupport::Exists(dir.File("SubwayCompany.txt"))) << c.reason;
    EXPECT_FALSE(testsupport::Exists(dir.File("BusCompany.txt"))) << c.reason;
  }
}

// Records of so many kinds that the run's record array outgrows the address
// space at some sizes: the promised lines and status 1, the ledgers as they
// were; never an abort.
TEST(Fareclear, MemoryRunningOutIsAClearFailureNeverAnAbort) {
  if (testsupport::SANITIZED) GTEST_SKIP() << "no limits under the sanitizers";
  TempDir dir;
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "1111 0 0 " + std::to_string(i) + " 1 F 1050 S O 0\n";
  WriteDatabases(dir, text);
  int failures = 0;
  for (const char* threads : {"1", "4"}) {
    for (rlim_t mb : {8u, 16u, 24u, 32u, 64u}) {
      SCOPED_TRACE(std::to_string(mb) + " MB, --threads " + threads);
      RunOptions options;
      options.cwd = dir.path;
      options.limits = {{RLIMIT_AS, mb << 20}};
      RunResult r = testsupport::Run(FARECLEAR_PATH, {"--threads", threads}, options);
      if (r.status == 0) {
        EXPECT_EQ(r.err, "");
        std::remove(dir.File("SubwayCompany.txt").c_str());
        std::remove(dir.File("BusCompany.txt").c_str());
        // Else the next run that fits would say these records were settled.
        std::remove(dir.File(".settlement-runs").c_str());
        continue;
      }
      ++failures;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                "Not enough memory for the DB records.\n"
                "fareclear: the DB records: Cannot allocate memory\n");
      EXPECT_FALSE(testsupport::Exists(dir.File("SubwayCompany.txt")));
      EXPECT_FALSE(testsupport::Exists(dir.File("BusCompany.txt")));
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
