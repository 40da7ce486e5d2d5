// fareclear run again and again while a terminal is still appending to its
// database: every run settles whole records only, so its totals are those of
// some prefix of the records the database finally holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "robust_support.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using namespace robustness;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using Totals = std::pair<int64_t, int64_t>;  // subway, bus

Totals Settle(const records::TerminalData& r) {
  settlement::AdFee fee{0, 0, 0};
  fee = settlement::AddShares(fee, settlement::PenaltyShares(r));
  fee = settlement::AddShares(fee, settlement::TransferShares(r));
  fee = settlement::AddShares(fee, settlement::GeneralShares(r));
  return {fee.total_subway_fee, fee.total_bus_fee};
}

// The totals of every prefix of the records.
std::set<Totals> PrefixTotals(const std::vector<records::TerminalData>& records) {
  std::set<Totals> out{{0, 0}};
  Totals sum{0, 0};
  for (const auto& r : records) {
    Totals t = Settle(r);
    sum.first += t.first;
    sum.second += t.second;
    out.insert(sum);
  }
  return out;
}

// The totals a fareclear run printed; false if it printed none.
bool SettledTotals(const std::string& out, Totals& totals) {
  long long subway = 0, bus = 0;
  std::size_t at = out.find("Subway Fee : ");
  if (at == std::string::npos) return false;
  if (std::sscanf(out.c_str() + at, "Subway Fee : %lld\nBus Fee : %lld", &subway, &bus) != 2)
    return false;
  totals = {subway, bus};
  return true;
}

void EmptyDatabases(const TempDir& work) {
  for (const char* name : records::DB_FILE_NAMES) WriteFile(work.File(name), "");
}

// fareclear over and over until `writer` has ended; the totals of each run.
std::vector<Totals> SettleUntilDone(const TempDir& work, const TempDir& io, pid_t writer,
                                    int& writerStatus) {
  std::vector<Totals> runs;
  for (;;) {
    bool writing = waitpid(writer, &writerStatus, WNOHANG) == 0;
    pid_t pid = Start(FARECLEAR_PATH, work.path, "/dev/null", io.File("settle.out"));
    EXPECT_EQ(Wait(pid), 0);
    Totals t;
    if (SettledTotals(ReadFile(io.File("settle.out")), t)) runs.push_back(t);
    if (!writing) return runs;
  }
}

// Two real terminals, subway and bus, tagging one card while fareclear runs:
// each run's totals are those of a prefix of each database.
TEST(SettleWhileWriting, TerminalsAndSettlementAtOnce) {
  std::mt19937 random(7);
  TempDir work, io;
  EmptyDatabases(work);
  WriteFile(work.File("usercard.txt"), "5 S O 0 200 0 3333 F 100000000 1250 S 0");
  std::vector<pid_t> terminals;
  for (int choice : {1, 6}) {
    std::vector<int> tags;
    for (int i = 0; i < 1500; ++i) tags.push_back(1 + static_cast<int>(random() % 2));
    std::string in = io.File(std::to_string(choice) + ".in");
    WriteFile(in, TagInput(choice, tags));
    terminals.push_back(Start(TAGTERM_PATH, work.path, in, "/dev/null"));
  }
  int status = -1;
  std::vector<Totals> runs = SettleUntilDone(work, io, terminals[0], status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Wait(terminals[1]), 0);

  DbFile subway = ParseDb(ReadFile(work.File("1111.txt")));
  DbFile bus = ParseDb(ReadFile(work.File("6666.txt")));
  ASSERT_EQ(subway.torn, "");
  ASSERT_EQ(bus.torn, "");
  std::set<Totals> subwayPrefixes = PrefixTotals(subway.records);
  std::set<Totals> busPrefixes = PrefixTotals(bus.records);
  std::size_t inconsistent = 0;
  for (const Totals& t : runs) {
    bool found = false;
    for (const Totals& b : busPrefixes) {
      if (subwayPrefixes.count({t.first - b.first, t.second - b.second}) != 0) {
        found = true;
        break;
      }
    }
    inconsistent += !found;
  }
  std::printf("%zu settlements during the tags\n", runs.size());
  EXPECT_EQ(inconsistent, 0u) << "of " << runs.size();
}

}  // namespace
