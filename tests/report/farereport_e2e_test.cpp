// The real farereport in temporary directories: generated days against the
// generator's own record of every journey and against the real fareclear, in
// all three layouts; and its command line, failures and statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DayGen.h"
#include "console_texts.h"
#include "kind_days.h"
#include "process.h"
#include "report/Kinds.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

RunResult Farereport(const std::string& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir;
  return testsupport::Run(FAREREPORT_PATH, args, options);
}

// The CSV rows, by "section,terminal,item": {count, amount} as text.
using Rows = std::map<std::string, std::pair<std::string, std::string>>;

Rows ReadCsv(const std::string& csv) {
  Rows rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "section,terminal,item,count,amount");
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1) {
      f.push_back(line.substr(at, comma - at));
    }
    f.push_back(line.substr(at));
    EXPECT_EQ(f.size(), 5u) << line;
    if (f.size() == 5) rows[f[0] + "," + f[1] + "," + f[2]] = {f[3], f[4]};
  }
  return rows;
}

// One value printed by jq from the JSON file.
std::string Jq(const std::string& file, const std::string& filter) {
  RunResult r = testsupport::Run(JQ_PATH, {"-r", filter, file}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The count and amount that follow a kind's name on its line of the text.
std::pair<std::string, std::string> TextKind(const std::string& text, const char* name) {
  std::size_t at = text.find(std::string("  ") + name + " ");
  if (at == std::string::npos) return {};
  std::istringstream line(text.substr(at + 2 + std::string(name).size()));
  std::string count, amount;
  line >> count >> amount;
  return {count, amount};
}

class GeneratedDay : public testing::TestWithParam<uint64_t> {};

TEST_P(GeneratedDay, KindsAreTheGeneratorsJourneysAndOverallIsFareclears) {
  TempDir dir;
  daygen::DayFiles files;
  ASSERT_TRUE(daygen::OpenDayFiles(files, dir.path));
  daygen::DayOptions options;
  options.seed = GetParam();
  options.records = 60000;
  daygen::DaySummary s =
      daygen::SimulateDay(options, [&](const auto& r) { daygen::AddRecord(files, r); });
  ASSERT_TRUE(daygen::CloseDayFiles(files));

  RunResult text = Farereport(dir.path, {});
  RunResult csv = Farereport(dir.path, {"--format", "csv"});
  RunResult json = Farereport(dir.path, {"--format=json"});
  for (const RunResult* r : {&text, &csv, &json}) {
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err, "");
  }
  Rows rows = ReadCsv(csv.out);
  std::string jsonFile = dir.File("report.json");
  testsupport::WriteFile(jsonFile, json.out);
  RunResult parsed = testsupport::Run(PYTHON3_PATH, {"-m", "json.tool", jsonFile}, {});
  EXPECT_EQ(parsed.status, 0) << parsed.err;

  // Every kind: the generator's count and amount, the same in all three.
  std::map<std::string, std::pair<int64_t, int64_t>> expected;
  for (const daygen::Unbalanced& u : daygen::UnbalancedKinds(s)) {
    EXPECT_GT(u.journeys, 0) << u.kind;
    expected[u.kind] = {u.journeys, u.journeys * u.perJourney};
  }
  for (std::size_t k = 0; k < report::KIND_COUNT; ++k) {
    const char* name = report::KIND_NAMES[k];
    std::string key = report::KIND_KEYS[k];
    auto want = expected.count(name) ? expected[name] : std::pair<int64_t, int64_t>{0, 0};
    std::pair<std::string, std::string> inCsv = rows["kind,," + key];
    EXPECT_EQ(inCsv.first, std::to_string(want.first)) << key;
    EXPECT_EQ(inCsv.second, std::to_string(want.second)) << key;
    std::string selected = ".kinds[] | select(.kind == \"" + key + "\") | ";
    EXPECT_EQ(Jq(jsonFile, selected + "\"\\(.count) \\(.amount) \\(.name)\""),
              inCsv.first + " " + inCsv.second + " " + name);
    EXPECT_EQ(TextKind(text.out, name), inCsv) << name;
  }

  // The network: what was paid, and fareclear's three totals.
  testsupport::RunOptions here;
  here.cwd = dir.path;
  RunResult fareclear = testsupport::Run(FARECLEAR_PATH, {}, here);
  ASSERT_EQ(fareclear.status, 0);
  EXPECT_EQ(rows["network,,paid"].second, std::to_string(s.paid));
  long long subway = std::stoll(rows["network,,credited_subway"].second);
  long long bus = std::stoll(rows["network,,credited_bus"].second);
  EXPECT_EQ(fareclear.out, testsupport::SettlementRun(subway, bus));
  EXPECT_EQ(rows["network,,overall"].second, std::to_string(subway + bus));
  EXPECT_EQ(rows["network,,difference"].second,
            std::to_string(daygen::ExpectedSettled(s) - s.paid));
  for (const char* item : {"paid", "credited_subway", "credited_bus", "overall", "difference"}) {
    EXPECT_EQ(Jq(jsonFile, std::string(".network.") + item),
              rows[std::string("network,,") + item].second)
        << item;
  }
  for (std::size_t i = 0; i < s.perTerminal.size(); ++i) {
    std::string id = std::to_string(terminal::TERMINAL_IDS[i]);
    EXPECT_EQ(rows["terminal," + id + ",records"].first, std::to_string(s.perTerminal[i]));
    EXPECT_EQ(
        Jq(jsonFile, ".terminals[" + std::to_string(i) + "] | \"\\(.terminal) \\(.records)\""),
        id + " " + std::to_string(s.perTerminal[i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedDay, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<uint64_t>& p) {
                           return "Seed" + std::to_string(p.param);
                         });

// ------------------------------------------------------------ thread counts

struct ThreadDay {
  const char* name;
  kinddays::Files files;  // none: a generated day
};
void PrintTo(const ThreadDay& day, std::ostream* os) {
  *os << day.name;
}

std::vector<ThreadDay> ThreadDays() {
  std::vector<ThreadDay> days = {{"GeneratedDay", {}}};
  for (const kinddays::KindRow& row : kinddays::KIND_ROWS) days.push_back({row.name, row.files});
  return days;
}

class ThreadCounts : public testing::TestWithParam<ThreadDay> {};

TEST_P(ThreadCounts, EveryCountPrintsTheSameInEveryLayout) {
  TempDir dir;
  const ThreadDay& day = GetParam();
  if (day.files.empty()) {
    daygen::DayFiles files;
    ASSERT_TRUE(daygen::OpenDayFiles(files, dir.path));
    daygen::DayOptions options;
    options.seed = 5;
    options.records = 250000;  // 6666.txt read in parts on 7 threads
    daygen::SimulateDay(options, [&](const auto& r) { daygen::AddRecord(files, r); });
    ASSERT_TRUE(daygen::CloseDayFiles(files));
  } else {
    for (std::size_t i = 0; i < terminal::TERMINAL_IDS.size(); ++i) {
      auto it = day.files.find(terminal::TERMINAL_IDS[i]);
      testsupport::WriteFile(dir.File(terminal::DB_FILE_NAMES[i]),
                             it == day.files.end() ? "" : it->second);
    }
  }
  for (const char* format : {"text", "csv", "json"}) {
    RunResult all = Farereport(dir.path, {"--format", format});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const char* threads : {"1", "2", "3", "7"}) {
      RunResult r = Farereport(dir.path, {"--threads", threads, "--format", format});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, all.out) << format << " on " << threads << " threads";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Days, ThreadCounts, testing::ValuesIn(ThreadDays()),
                         [](const testing::TestParamInfo<ThreadDay>& p) { return p.param.name; });

// ------------------------------------------------------------ the command line

constexpr const char* USAGE =
    "usage: farereport [--format text|csv|json] [--archive] [--threads N] [DIR]\n";

const std::string RECORD = "1111 1050 0 0 7 F 1050 S I 1767934800\n";

struct CommandRow {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // in the working directory
  int status;
  std::string err;     // whole, "{dir}" for the working directory
  const char* outHas;  // a line the output has; null: no output
};
void PrintTo(const CommandRow& row, std::ostream* os) {
  *os << row.name;
}

std::map<std::string, std::string> SixDbs(const std::string& first = "") {
  std::map<std::string, std::string> dbs;
  for (const char* name :
       {"1111.txt", "2222.txt", "3333.txt", "4444.txt", "5555.txt", "6666.txt"}) {
    dbs[name] = "";
  }
  dbs["1111.txt"] = first;
  return dbs;
}

std::map<std::string, std::string> Without(std::map<std::string, std::string> files,
                                           const std::string& name) {
  files.erase(name);
  return files;
}

const std::string SALES = "1767934000 issue 7 10000 0 10000\n1767934500 topup 7 500 10000 10500\n";

std::map<std::string, std::string> WithSales(std::map<std::string, std::string> files,
                                             const std::string& sales) {
  files["KioskSales.txt"] = sales;
  return files;
}

// A directory in place of a DB: it opens, but cannot be read.
std::map<std::string, std::string> WithDirectory(std::map<std::string, std::string> files,
                                                 const std::string& name) {
  files.erase(name);
  files[name + "/"] = "";
  return files;
}

const std::vector<CommandRow> COMMAND_ROWS = {
    {"Help", {"--help"}, {}, 0, "", "  -f, --format FMT   text (default), csv or json"},
    {"ShortHelp", {"-h"}, {}, 0, "", "  -f, --format FMT   text (default), csv or json"},
    {"HelpNamesTheSalesLog",
     {"--help"},
     {},
     0,
     "",
     "of journey; and from the kiosk's sales log KioskSales.txt of DIR the money"},
    {"Version", {"--version"}, {}, 0, "", "farereport (transit_fares) " TRANSIT_VERSION},
    {"UnknownOption",
     {"--bogus"},
     SixDbs(),
     2,
     std::string("farereport: unknown option '--bogus'\n") + USAGE,
     nullptr},
    {"UnknownFormat",
     {"-f", "xml"},
     SixDbs(),
     2,
     std::string("farereport: unknown format 'xml': text, csv or json\n") + USAGE,
     nullptr},
    {"FormatWithoutValue",
     {"--format"},
     SixDbs(),
     2,
     std::string("farereport: option '--format' needs a value\n") + USAGE,
     nullptr},
    // Refused before any file is looked at: the missing DB is not told.
    {"ThreadsZero",
     {"--threads", "0"},
     Without(SixDbs(), "4444.txt"),
     2,
     std::string("farereport: --threads wants a number from 1 to 1024, not '0'\n") + USAGE,
     nullptr},
    {"ThreadsNotANumber",
     {"--threads=2x"},
     Without(SixDbs(), "4444.txt"),
     2,
     std::string("farereport: --threads wants a number from 1 to 1024, not '2x'\n") + USAGE,
     nullptr},
    {"ThreadsWithoutValue",
     {"--threads"},
     Without(SixDbs(), "4444.txt"),
     2,
     std::string("farereport: option '--threads' needs a value\n") + USAGE,
     nullptr},
    {"TwoDirectories",
     {".", "."},
     SixDbs(),
     2,
     std::string("farereport: unexpected argument '.'\n") + USAGE,
     nullptr},
    {"OptionAfterTheDirectory",
     {".", "--format", "csv"},
     SixDbs(),
     2,
     std::string("farereport: unexpected argument '--format'\n") + USAGE,
     nullptr},
    {"HelpAfterDoubleDash",
     {"--", "--help"},
     SixDbs(),
     1,
     "farereport: --help/1111.txt: No such file or directory\n",
     nullptr},
    {"MissingDb",
     {},
     Without(SixDbs(), "4444.txt"),
     1,
     "farereport: 4444.txt: No such file or directory\n",
     nullptr},
    {"MissingDbInADirectory",
     {"{dir}/"},
     Without(SixDbs(), "6666.txt"),
     1,
     "farereport: {dir}/6666.txt: No such file or directory\n",
     nullptr},
    {"UnreadableDb",
     {},
     WithDirectory(SixDbs(), "2222.txt"),
     1,
     "farereport: 2222.txt: Is a directory\n",
     nullptr},
    {"ALineThatStopsAFile",
     {"--format", "csv"},
     SixDbs(RECORD + "oops\n" + RECORD + RECORD),
     3,
     "farereport: 1111.txt:2: not a record; 2 lines after it left unread\n",
     "terminal,1111,lines_after,2,"},
    {"AnArchive",
     {"--archive", "--format=csv"},
     {{"3333.archive.txt", RECORD}, {"3333.txt", ""}},
     0,
     "",
     "terminal,1111,present,0,"},
    {"AnArchiveCounted",
     {"-a", "-f", "csv"},
     {{"1111.archive.txt", RECORD + RECORD}},
     0,
     "",
     "terminal,1111,records,2,"},
    {"ADirectory",
     {"--format", "json", "{dir}"},
     SixDbs(RECORD),
     0,
     "",
     "  \"network\": {\"paid\": 1050, \"credited_subway\": 0, \"credited_bus\": 0, \"overall\": 0, "
     "\"difference\": -1050, \"stopped\": false},"},
    // The kiosk's sales beside the fares.
    {"Sales", {}, WithSales(SixDbs(RECORD), SALES), 0, "", "  issues 1, top-ups 1, users 1"},
    {"SalesInJson",
     {"--format", "json"},
     WithSales(SixDbs(RECORD), SALES),
     0,
     "",
     "  \"sales\": {\"present\": true, \"issues\": 1, \"top_ups\": 1, \"money_in\": 10500, "
     "\"replaced\": 0, \"money_out\": 1050, \"implied_balance\": 9450, \"stopped_at_line\": 0, "
     "\"lines_after\": 0, \"users\": ["},
    {"NoSalesLog", {}, SixDbs(RECORD), 0, "", "KioskSales.txt is not there: nothing sold"},
    // With the archives, money out is what they hold.
    {"SalesWithTheArchives",
     {"--archive", "--format", "json"},
     WithSales({{"1111.archive.txt", RECORD + RECORD}}, SALES),
     0,
     "",
     "  \"sales\": {\"present\": true, \"issues\": 1, \"top_ups\": 1, \"money_in\": 10500, "
     "\"replaced\": 0, \"money_out\": 2100, \"implied_balance\": 8400, \"stopped_at_line\": 0, "
     "\"lines_after\": 0, \"users\": ["},
    {"ALineThatIsNoSale",
     {"{dir}"},
     WithSales(SixDbs(RECORD), SALES + "oops\n" + SALES),
     3,
     "farereport: {dir}/KioskSales.txt:3: not a sale; 2 lines after it left unread\n",
     "  issues 1, top-ups 1, users 1"},
    {"SalesLogWithoutLineEnd",
     {},
     WithSales(SixDbs(RECORD), SALES.substr(0, SALES.size() - 1)),
     1,
     "farereport: KioskSales.txt: does not end with a line end; nothing was changed (end its last "
     "line, or move it away, and start again)\n",
     nullptr},
};

class CommandLine : public testing::TestWithParam<CommandRow> {};

TEST_P(CommandLine, StatusOutputAndTheDirectoryUntouched) {
  const CommandRow& row = GetParam();
  TempDir dir;
  for (const auto& [name, content] : row.files) {
    if (name.ends_with('/')) {
      std::filesystem::create_directory(dir.File(name));
    } else {
      testsupport::WriteFile(dir.File(name), content);
    }
  }
  std::vector<std::string> args;
  for (const std::string& a : row.args)
    args.push_back(a.starts_with("{dir}") ? dir.path + a.substr(5) : a);
  std::vector<std::string> before = testsupport::Entries(dir.path);
  RunResult r = Farereport(dir.path, args);
  EXPECT_EQ(r.status, row.status);
  std::string err = row.err;
  if (std::size_t at = err.find("{dir}"); at != std::string::npos) err.replace(at, 5, dir.path);
  EXPECT_EQ(r.err, err);
  if (row.outHas == nullptr) {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_NE(r.out.find(std::string(row.outHas) + "\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(testsupport::Entries(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(COMMAND_ROWS),
                         [](const testing::TestParamInfo<CommandRow>& p) { return p.param.name; });

TEST(Output, AFullStandardOutputIsAFailure) {
  TempDir dir;
  for (const auto& [name, content] : SixDbs(RECORD))
    testsupport::WriteFile(dir.File(name), content);
  RunOptions options;
  options.cwd = dir.path;
  RunResult r = testsupport::Run(
      "/bin/sh", {"-c", std::string("exec ") + FAREREPORT_PATH + " > /dev/full"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "farereport: standard output: No space left on device\n");
}

// A sales log another user could have written is not believed: the report
// names it and ends with status 1, printing nothing.
TEST(Sales, ALogOthersMayWriteIsRefused) {
  TempDir dir;
  for (const auto& [name, content] : WithSales(SixDbs(RECORD), SALES))
    testsupport::WriteFile(dir.File(name), content);
  std::filesystem::permissions(dir.File("KioskSales.txt"), std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  RunResult r = Farereport(dir.path, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "farereport: KioskSales.txt: not a regular file of this user's, or writable by others; "
            "nothing was changed (see who wrote it, then move it away)\n");
}

}  // namespace
