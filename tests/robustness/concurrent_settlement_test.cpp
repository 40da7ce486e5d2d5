// Eight fareclear runs at once in one directory. All of them complete: each
// leaves its two entries, whole and paired. Or some fail part-way through
// their entries, at a file size limit (the write cut short, then refused):
// the ledgers still pair, the failed runs leave nothing, no other run's entry
// is cut and no NUL byte appears. A run whose journal cannot be written
// leaves the ledgers as they were.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "robust_support.h"

namespace {

using namespace robustness;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kRuns = 8;

// Enough records in each database that the runs' reading overlaps.
void Databases(const TempDir& work) {
  for (int id = 1111; id <= 6666; id += 1111) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
      records::TerminalData r{
          id,  0,         0, 100 * (i % 4), 1, i % 3 == 0 ? 'T' : 'F', 1250, id == 6666 ? 'B' : 'S',
          'O', 1767952800};
      text += records::FormatRecord(r);
    }
    WriteFile(work.File(std::to_string(id) + ".txt"), text);
  }
}

// The income lines of every run over these databases, from one run to the end.
struct Incomes {
  std::string subway, bus;
};
Incomes OneRun(const TempDir& work, const TempDir& io) {
  pid_t pid = Start(FARECLEAR_PATH, work.path, "/dev/null", io.File("first.out"));
  EXPECT_EQ(Wait(pid), 0);
  std::string out = ReadFile(io.File("first.out"));
  long long subway = 0, bus = 0;
  std::size_t at = out.find("Subway Fee : ");
  EXPECT_NE(at, std::string::npos) << out;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "Subway Fee : %lld\nBus Fee : %lld", &subway, &bus) != 2)
    return {};
  return {"Subway Income : " + std::to_string(subway) + " Won\n",
          "Bus Income : " + std::to_string(bus) + " Won\n"};
}

// Starts fareclear with a file size limit (RLIM_INFINITY: none), which the
// program inherits.
pid_t StartLimited(const TempDir& work, const std::string& out, const std::string& err,
                   rlim_t limit) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit during = before;
  during.rlim_cur = limit;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &during), 0);
  pid_t pid = Start(FARECLEAR_PATH, work.path, "/dev/null", out, err);
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  return pid;
}

struct Outcome {
  std::size_t subwayEntries = 0, busEntries = 0, completed = 0;
};

Outcome Check(const TempDir& work, const Incomes& incomes) {
  Outcome o;
  std::string subway = ReadFile(work.File("SubwayCompany.txt"));
  std::string bus = ReadFile(work.File("BusCompany.txt"));
  EXPECT_EQ(subway.find('\0'), std::string::npos);
  EXPECT_EQ(bus.find('\0'), std::string::npos);
  EXPECT_EQ(WholeEntries(subway, incomes.subway, o.subwayEntries), "") << subway;
  EXPECT_EQ(WholeEntries(bus, incomes.bus, o.busEntries), "") << bus;
  EXPECT_FALSE(testsupport::Exists(work.File(".ledger-journal")));
  return o;
}

// Every run after the first settles the same records again, and says so.
testing::AssertionResult SaysSettledBefore(const std::string& err) {
  if (err.starts_with(SETTLED_BEFORE) && err.find('\n') == err.size() - 1)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << err;
}

TEST(ConcurrentSettlements, AllCompleteWithTheirEntriesPaired) {
  TempDir work, io;
  Databases(work);
  const Incomes incomes = OneRun(work, io);
  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    std::string name = std::to_string(i);
    runs.push_back(Start(FARECLEAR_PATH, work.path, "/dev/null", io.File(name + ".out"),
                         io.File(name + ".err")));
  }
  for (int i = 0; i < kRuns; ++i) {
    std::string name = std::to_string(i);
    EXPECT_EQ(Wait(runs[static_cast<std::size_t>(i)]), 0) << ReadFile(io.File(name + ".err"));
    EXPECT_TRUE(SaysSettledBefore(WithoutLockWaits(ReadFile(io.File(name + ".err")))));
  }
  Outcome o = Check(work, incomes);
  EXPECT_EQ(o.subwayEntries, 1u + kRuns);
  EXPECT_EQ(o.busEntries, 1u + kRuns);
}

struct LimitCase {
  const char* name;
  const char* larger;  // the ledger that meets the limit first
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class FailingSettlements : public ::testing::TestWithParam<LimitCase> {};

// The larger ledger is far past the smaller one, and each run's limit lies
// somewhere in or past the room for one more entry to it: the run that finds
// no room fails after the entry to the other ledger may already be in.
TEST_P(FailingSettlements, LeaveTheLedgersPaired) {
  const LimitCase& c = GetParam();
  TempDir work, io;
  Databases(work);
  const Incomes incomes = OneRun(work, io);
  const std::string ledger = ReadFile(work.File(c.larger));
  std::string grown;
  for (int i = 0; i < 200; ++i) grown += ledger;
  WriteFile(work.File(c.larger), grown);
  const auto entry = static_cast<rlim_t>(ledger.size());

  std::vector<pid_t> runs;
  for (int i = 0; i < kRuns; ++i) {
    std::string name = std::to_string(i);
    rlim_t limit =
        i == kRuns - 1 ? RLIM_INFINITY : grown.size() + entry * static_cast<rlim_t>(i) / 2;
    runs.push_back(StartLimited(work, io.File(name + ".out"), io.File(name + ".err"), limit));
  }
  std::size_t completed = 0, failed = 0;
  const std::string refusal = std::string("Cannot write the entry to ") + c.larger +
                              ".\nfareclear: " + c.larger + ": File too large\n";
  for (int i = 0; i < kRuns; ++i) {
    std::string name = std::to_string(i);
    int status = Wait(runs[static_cast<std::size_t>(i)]);
    std::string complaints = WithoutLockWaits(ReadFile(io.File(name + ".err")));
    if (status == 0) {
      ++completed;
      EXPECT_TRUE(SaysSettledBefore(complaints)) << "run " << i;
    } else {
      ++failed;
      EXPECT_EQ(status, 1) << "run " << i;
      EXPECT_EQ(complaints, refusal) << "run " << i;
    }
  }
  EXPECT_GE(completed, 1u);
  EXPECT_GE(failed, 1u);
  Outcome o = Check(work, incomes);
  std::size_t larger = std::string(c.larger) == "BusCompany.txt" ? o.busEntries : o.subwayEntries;
  std::size_t smaller = std::string(c.larger) == "BusCompany.txt" ? o.subwayEntries : o.busEntries;
  EXPECT_EQ(larger, 200 + completed);
  EXPECT_EQ(smaller, 1 + completed);
  std::printf("%zu runs completed, %zu failed at the size limit\n", completed, failed);
}

// Too small a limit for the journal: the run ends before either ledger.
TEST(FailingSettlement, AJournalThatCannotBeWrittenLeavesTheLedgersAsTheyWere) {
  TempDir work, io;
  Databases(work);
  (void)OneRun(work, io);
  const std::string subway = ReadFile(work.File("SubwayCompany.txt"));
  const std::string bus = ReadFile(work.File("BusCompany.txt"));
  pid_t pid = StartLimited(work, "/dev/null", io.File("err"), 100);
  EXPECT_EQ(Wait(pid), 1);
  EXPECT_EQ(ReadFile(io.File("err")), "fareclear: .ledger-journal: File too large\n");
  EXPECT_EQ(ReadFile(work.File("SubwayCompany.txt")), subway);
  EXPECT_EQ(ReadFile(work.File("BusCompany.txt")), bus);
  EXPECT_FALSE(testsupport::Exists(work.File(".ledger-journal")));
}

const LimitCase kLimitCases[] = {
    {"BusLedgerMeetsTheLimit", "BusCompany.txt"},
    {"SubwayLedgerMeetsTheLimit", "SubwayCompany.txt"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailingSettlements, ::testing::ValuesIn(kLimitCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
