// The real farereport in temporary directories: generated days against the
// generator's own record of every journey and against the real fareclear, in
// all three layouts; and its command line, failures and statuses.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DayGen.h"
#include "console_texts.h"
#include "kind_days.h"
#include "process.h"
#include "report/Format.h"
#include "report/Kinds.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Local times in a zone of the report's own, with no zone files needed.
constexpr const char* ZONE = "KST-9";

// Runs the built program with `dir` as its working directory, which is why messages name files
// bare, as in "farereport: 4444.txt: ...". A POSIX TZ value counts the offset west of UTC, so
// "KST-9" is nine hours east: the tag time 1767934800 (05:00 UTC) is printed as
// 2026-01-09T14:00:00+09:00. Without it the expected times would hang on the machine's own zone.
RunResult Farereport(const std::string& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.cwd = dir;
  options.env["TZ"] = ZONE;
  return testsupport::Run(FAREREPORT_PATH, args, options);
}

// The rows of a CSV by their first field, each by the header's names.
using Rows = std::map<std::string, std::map<std::string, std::string>>;

// Splits at each comma and keeps empty fields: "a,,b" gives three fields, and an empty line gives
// one empty field. There is no handling of quotes, so a quoted field holding a comma would come
// out as two.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (std::size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1) {
    f.push_back(line.substr(at, comma - at));
  }
  // What follows the last comma has no comma to end it, so it is added after the loop; a line
  // ending in a comma gets an empty last field here.
  f.push_back(line.substr(at));
  return f;
}

// Takes the first line as the header and files each later line under its first field. Two lines
// with the same first field fall into one row, the later values winning. Callers look rows up with
// operator[], so a row or column that is absent reads as an empty string and shows up as a failed
// comparison with the expected number.
Rows ReadCsv(const std::string& csv) {
  Rows rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header = Fields(line);
  while (std::getline(in, line)) {
    std::vector<std::string> f = Fields(line);
    // An EXPECT and not an ASSERT, since gtest's fatal assertions need a function returning void.
    // As the test goes on after a mismatch, the loop below is bounded by both lengths, so neither
    // vector is read past its end.
    EXPECT_EQ(f.size(), header.size()) << line;
    for (std::size_t i = 0; i < f.size() && i < header.size(); ++i) rows[f[0]][header[i]] = f[i];
  }
  return rows;
}

// Every figure of the text, both CSVs and the HTML against the JSON, by
// formats_check.py; written beside the day in `dir`.
void ExpectEveryFormatAgreesWithTheJson(const std::string& dir,
                                        const std::vector<std::string>& args) {
  // Filled in the order of the layouts below, and that order matters: the check script gets the
  // files by position, the JSON first as the reference and then text, csv, csv-kinds and html.
  std::vector<std::string> files;
  for (const char* layout : {"json", "text", "csv", "csv-kinds", "html"}) {
    std::vector<std::string> withLayout = args;
    withLayout.insert(withLayout.end(), {"--format", layout});
    RunResult r = Farereport(dir, withLayout);
    // Inside a helper a failed ASSERT leaves the helper alone; the calling test goes on with its
    // next step.
    ASSERT_EQ(r.status, 0) << layout << ": " << r.err;
    files.push_back(dir + "/report." + layout);
    testsupport::WriteFile(files.back(), r.out);
  }
  RunResult check = testsupport::Run(
      PYTHON3_PATH, {FORMATS_CHECK_PATH, files[0], files[1], files[2], files[3], files[4]}, {});
  EXPECT_EQ(check.status, 0) << check.err;
  // Removed again so that a further call on the same directory, as for the next thread count,
  // starts from the day's own files.
  for (const std::string& f : files) std::filesystem::remove(f);
}

// One value printed by jq from the JSON file.
std::string Jq(const std::string& file, const std::string& filter) {
  // With -r jq prints a string without its JSON quotes, so results compare directly with plain
  // text. The one line end jq adds is taken off below; if a filter matches several values, the
  // line ends between them stay and the comparison fails.
  RunResult r = testsupport::Run(JQ_PATH, {"-r", filter, file}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The count and amount, without their thousands' commas, that end the line
// of the text where a kind's name begins (a long one goes on below).
std::pair<std::string, std::string> TextKind(const std::string& text, const char* name) {
  // Works back from the end of each line: the last character that is no digit, comma, blank or
  // minus sign ends the name, and the rest is the numbers. For "  Abc   1,234   -500" `end` is 4,
  // the name is the 3 characters from index 2, and the result is {"1234", "-500"}. The first line
  // that fits wins; if none does, both strings are empty.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t end = line.find_last_not_of("-0123456789, ");
    // Passes over headings, which lack the two blanks of indent, and lines made up of numbers and
    // blanks alone. Past this point `end` is at least 2, because the first two characters are
    // blanks, so `end - 1` below is a length of one or more.
    if (!line.starts_with("  ") || end == std::string::npos) continue;
    // The printed name has to be a prefix of the full one, not the other way round, because a long
    // name is broken off and continued on the next line of the text.
    if (!std::string_view(name).starts_with(line.substr(2, end - 1))) continue;
    std::istringstream numbers(line.substr(end + 1));
    std::string count, amount;
    numbers >> count >> amount;
    std::erase(count, ',');
    std::erase(amount, ',');
    return {count, amount};
  }
  return {};
}

// The parameter is the generator's seed, so a failing day can be generated again from the test's
// name.
class GeneratedDay : public testing::TestWithParam<uint64_t> {};

// Generates one day, prints it in four formats and compares three independent sources: the summary
// the generator kept while writing, the output of fareclear on the same directory, and sums taken
// here straight from the DB lines. The kinds are checked first, then the network's totals, then
// each station's row.
TEST_P(GeneratedDay, KindsAreTheGeneratorsJourneysAndOverallIsFareclears) {
  TempDir dir;
  daygen::DayFiles files;
  ASSERT_TRUE(daygen::OpenDayFiles(files, dir.path));
  daygen::DayOptions options;
  options.seed = GetParam();
  options.records = 60000;
  // Each record goes to its DB file through the callback as it is simulated, while the returned
  // summary holds the expected figures. The files are closed before the first run below, so the
  // program reads finished files.
  daygen::DaySummary s =
      daygen::SimulateDay(options, [&](const auto& r) { daygen::AddRecord(files, r); });
  ASSERT_TRUE(daygen::CloseDayFiles(files));

  RunResult text = Farereport(dir.path, {});
  RunResult csv = Farereport(dir.path, {"--format", "csv"});
  RunResult kindsCsv = Farereport(dir.path, {"--format", "csv-kinds"});
  RunResult json = Farereport(dir.path, {"--format=json"});
  // A message on standard error fails the test even when the status is 0: a generated day has to
  // be read without any complaint.
  for (const RunResult* r : {&text, &csv, &kindsCsv, &json}) {
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->err, "");
  }
  Rows rows = ReadCsv(csv.out);
  Rows kindRows = ReadCsv(kindsCsv.out);
  std::string jsonFile = dir.File("report.json");
  testsupport::WriteFile(jsonFile, json.out);
  // Python's parser exits with a failure on malformed JSON, so a broken file is told apart from a
  // wrong figure found by jq later.
  RunResult parsed = testsupport::Run(PYTHON3_PATH, {"-m", "json.tool", jsonFile}, {});
  EXPECT_EQ(parsed.status, 0) << parsed.err;

  // Every kind: the generator's count and amount, the same in all three.
  std::map<std::string, std::pair<int64_t, int64_t>> expected;
  for (const daygen::Unbalanced& u : daygen::UnbalancedKinds(s)) {
    // A kind that never came up in this day would compare zero with zero and show nothing, so the
    // seed and the record count have to yield at least one journey of each unbalanced kind.
    EXPECT_GT(u.journeys, 0) << u.kind;
    // The amount is the count times a fixed sum per journey: 3 journeys at -100 each would be
    // expected as {3, -300}.
    expected[u.kind] = {u.journeys, u.journeys * u.perJourney};
  }
  for (std::size_t k = 0; k < report::KIND_COUNT; ++k) {
    const char* name = report::KIND_NAMES[k];
    std::string key = report::KIND_KEYS[k];
    // A kind the generator does not list as unbalanced is still checked: the report has to show it
    // with count 0 and amount 0.
    auto want = expected.count(name) ? expected[name] : std::pair<int64_t, int64_t>{0, 0};
    std::pair<std::string, std::string> inCsv = {kindRows[key]["count"], kindRows[key]["amount"]};
    EXPECT_EQ(inCsv.first, std::to_string(want.first)) << key;
    EXPECT_EQ(inCsv.second, std::to_string(want.second)) << key;
    // Together with the next line this makes the filter .kinds[] | select(.kind == "KEY") |
    // "\(.count) \(.amount) \(.name)", which prints one line to set against the CSV's two figures
    // and the name. A key that is missing prints nothing, and one that occurs twice prints two
    // lines; either fails the comparison.
    std::string selected = ".kinds[] | select(.kind == \"" + key + "\") | ";
    EXPECT_EQ(Jq(jsonFile, selected + "\"\\(.count) \\(.amount) \\(.name)\""),
              inCsv.first + " " + inCsv.second + " " + name);
    EXPECT_EQ(TextKind(text.out, name), inCsv) << name;
  }

  // The network: what was paid, and fareclear's three totals.
  testsupport::RunOptions here;
  here.cwd = dir.path;
  // Reads the same directory the report has just read, so both programs work from identical files.
  RunResult fareclear = testsupport::Run(FARECLEAR_PATH, {}, here);
  ASSERT_EQ(fareclear.status, 0);
  // The row whose first field is "all" holds the whole network. Were it missing, the credited
  // columns would be empty strings, on which std::stoll throws, and the test fails there.
  std::map<std::string, std::string>& all = rows["all"];
  EXPECT_EQ(all["paid"], std::to_string(s.paid));
  long long subway = std::stoll(all["credited_subway"]);
  long long bus = std::stoll(all["credited_bus"]);
  // The whole output of fareclear is compared with a text built from the report's own two credits,
  // so a difference in either one, or in the total derived from them, is caught.
  EXPECT_EQ(fareclear.out, testsupport::SettlementRun(subway, bus));
  EXPECT_EQ(all["credited"], std::to_string(subway + bus));
  // The sign is credited less paid, so a day that credits less than the riders paid is negative: a
  // single get-on of 1050 with nothing credited gives -1050, as the command table below expects.
  EXPECT_EQ(all["credited_minus_paid"], std::to_string(daygen::ExpectedSettled(s) - s.paid));
  // Pairs the JSON's name for a figure with the CSV's column. Two of them differ between the
  // layouts: "overall" is `credited`, and "difference" is `credited_minus_paid`.
  for (auto [item, column] :
       std::vector<std::pair<const char*, const char*>>{{"paid", "paid"},
                                                        {"credited_subway", "credited_subway"},
                                                        {"credited_bus", "credited_bus"},
                                                        {"overall", "credited"},
                                                        {"difference", "credited_minus_paid"}}) {
    EXPECT_EQ(Jq(jsonFile, std::string(".network.") + item), all[column]) << item;
  }
  // One index runs through the generator's counts, the terminal IDs, the DB file names and the
  // JSON's terminals array, so all four have to keep the same order of stations.
  for (std::size_t i = 0; i < s.perTerminal.size(); ++i) {
    std::string id = std::to_string(records::TERMINAL_IDS[i]);
    EXPECT_EQ(rows[id]["records"], std::to_string(s.perTerminal[i]));
    EXPECT_EQ(
        Jq(jsonFile, ".terminals[" + std::to_string(i) + "] | \"\\(.terminal) \\(.records)\""),
        id + " " + std::to_string(s.perTerminal[i]));
    // Each station's counts and what it took, counted here from its lines.
    std::map<std::string, int64_t> want;
    std::istringstream lines(testsupport::ReadFile(dir.File(records::DB_FILE_NAMES[i])));
    for (std::string line; std::getline(lines, line);) {
      // std::getline strips the line end, and it is put back so that the parser gets the line as
      // it stands in the file.
      std::optional<records::TerminalData> r = records::ParseRecord(line + "\n");
      ASSERT_TRUE(r) << line;
      // The first term is widened to 64 bits before the others are added, so neither the sum of
      // the three fees nor the running total is worked out in a narrower type.
      want["paid"] += int64_t{r->basicFee} + r->nonAdFee + r->addFee;
      want["get_ons"] += r->InOutFlag == 'I';
      want["get_offs"] += r->InOutFlag == 'O';
      // A transfer is counted where the rider gets on; a get-off that carries the 'T' flag adds
      // nothing.
      want["transfers"] += r->InOutFlag == 'I' && r->TransferFlag == 'T';
      // The penalty itself makes the column's name: a record with a nonAdFee of 600 adds one to
      // penalty_600. Records without a penalty gather under penalty_0, which is not compared
      // below.
      want["penalty_" + std::to_string(r->nonAdFee)] += 1;
    }
    // A column that no line of this station touched is created here as 0 by operator[], so the
    // report has to print 0 for it and not leave it empty.
    for (const char* column : {"paid", "get_ons", "get_offs", "transfers", "penalty_600",
                               "penalty_700", "penalty_200"}) {
      EXPECT_EQ(rows[id][column], std::to_string(want[column])) << id << " " << column;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedDay, testing::Values(1, 2, 3, 4),
                         [](const testing::TestParamInfo<uint64_t>& p) {
                           // gtest allows only letters, digits and underscores in these names, and
                           // they must differ within the suite: seed 3 becomes Seed3.
                           return "Seed" + std::to_string(p.param);
                         });

// ------------------------------------------------------------ thread counts

class ThreadCounts : public testing::TestWithParam<kinddays::TestDay> {};

// The run without --threads sets the expected bytes for each format, and the runs on 1, 2, 3 and 7
// threads have to print exactly the same. That alone would let through a figure that is wrong in
// the same way on every run, so the layouts are then checked against each other too.
TEST_P(ThreadCounts, EveryCountPrintsTheSameInEveryLayout) {
  TempDir dir;
  const kinddays::TestDay& day = GetParam();
  // A day without files of its own stands for the generated one. The other days carry their DB
  // texts, keyed by terminal ID.
  if (day.files.empty()) {
    daygen::DayFiles files;
    ASSERT_TRUE(daygen::OpenDayFiles(files, dir.path));
    daygen::DayOptions options;
    options.seed = 5;
    options.records = 250000;  // 6666.txt read in parts on 7 threads
    // The generator's summary is not kept: this test compares the program's runs with one another,
    // not with expected figures.
    daygen::SimulateDay(options, [&](const auto& r) { daygen::AddRecord(files, r); });
    ASSERT_TRUE(daygen::CloseDayFiles(files));
  } else {
    for (std::size_t i = 0; i < records::TERMINAL_IDS.size(); ++i) {
      auto it = day.files.find(records::TERMINAL_IDS[i]);
      // A station the day does not mention still gets a file, an empty one, because the program
      // ends with status 1 when one of the six DBs is missing.
      testsupport::WriteFile(dir.File(records::DB_FILE_NAMES[i]),
                             it == day.files.end() ? "" : it->second);
    }
  }
  for (const report::DayFormat& format : report::DAY_FORMATS) {
    if (format.write == nullptr) continue;  // tides: files, tested on their own
    RunResult all = Farereport(dir.path, {"--format", format.name});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const char* threads : {"1", "2", "3", "7"}) {
      // The options vary in the thread count alone, so a difference from `all` can come from how
      // the work was divided and put together again, for instance from records merged in the order
      // the threads finished.
      RunResult r = Farereport(dir.path, {"--threads", threads, "--format", format.name});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, all.out) << format.name << " on " << threads << " threads";
    }
  }
  for (const char* threads : {"1", "2", "3", "7"}) {
    // Names the thread count in any failure reported from inside the helper, whose own messages
    // know nothing of it.
    SCOPED_TRACE(std::string("on ") + threads + " threads");
    ExpectEveryFormatAgreesWithTheJson(dir.path, {"--threads", threads});
  }
}

INSTANTIATE_TEST_SUITE_P(Days, ThreadCounts, testing::ValuesIn(kinddays::GeneratedAndKindDays()),
                         [](const testing::TestParamInfo<kinddays::TestDay>& p) {
                           return p.param.name;
                         });

// ------------------------------------------------------------ the page in a browser

// Headless Chromium loads the page as it is, from the file: it asks for
// nothing else, logs no error, draws three charts titled and described for
// screen readers, and every figure of its tables is the JSON's.
TEST(Html, ABrowserShowsTheJsonsFiguresAndAsksForNothingElse) {
  // The page and the JSON come from two runs over the same unchanged day, so their figures can be
  // compared one to one. The Python script drives the browser and makes the checks; this test sees
  // its exit status, its messages and the screenshot it leaves.
  TempDir dir;
  daygen::DayFiles files;
  ASSERT_TRUE(daygen::OpenDayFiles(files, dir.path));
  daygen::DayOptions options;
  options.seed = 3;
  options.records = 20000;
  daygen::SimulateDay(options, [&](const auto& r) { daygen::AddRecord(files, r); });
  ASSERT_TRUE(daygen::CloseDayFiles(files));
  RunResult html = Farereport(dir.path, {"--format", "html"});
  RunResult json = Farereport(dir.path, {"--format", "json"});
  ASSERT_EQ(html.status, 0) << html.err;
  ASSERT_EQ(json.status, 0) << json.err;
  testsupport::WriteFile(dir.File("report.html"), html.out);
  testsupport::WriteFile(dir.File("report.json"), json.out);
  RunResult browser = testsupport::Run(PYTHON3_PATH,
                                       {BROWSER_CHECK_PATH, CHROMIUM_PATH, dir.File("report.html"),
                                        dir.File("report.json"), dir.File("report.png")},
                                       {});
  EXPECT_EQ(browser.status, 0) << browser.err;
  std::string png = testsupport::ReadFile(dir.File("report.png"));
  // These eight bytes begin every PNG file. They show that a picture was really written, which the
  // script's status alone would not; what it pictures is not looked at here.
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << png.size() << " bytes";
}

// ------------------------------------------------------------ the command line

constexpr const char* USAGE =
    "usage: farereport [--format text|csv|csv-kinds|json|html|tides] [--archive]\n"
    "                  [--threads N] [--rider ID | --ledgers] [--output-dir OUT] [DIR]\n";

// One get-on by rider 7 at 1111 who paid 1050, the unit the expected figures below are built from:
// two of them make the 2100 of the archive rows. It ends with its line end, so copies can be
// joined into a file of several lines.
const std::string RECORD = "1111 1050 0 0 7 F 1050 S I 1767934800\n";

// One run of the program: what lies in its directory, its arguments, and what it has to answer.
// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores. In `files` a name ending in "/" stands for a directory.
struct CommandRow {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;  // in the working directory
  int status;
  std::string err;     // whole, "{dir}" for the working directory
  const char* outHas;  // text the output has; null: no output
};
// gtest finds this function by the type's namespace and prints the row's name in its messages
// instead of a dump of the struct's bytes.
void PrintTo(const CommandRow& row, std::ostream* os) {
  *os << row.name;
}

// The smallest day the program accepts without --archive: all six DBs are there, empty except for
// 1111.txt, which holds `first`.
std::map<std::string, std::string> SixDbs(const std::string& first = "") {
  std::map<std::string, std::string> dbs;
  for (const char* name :
       {"1111.txt", "2222.txt", "3333.txt", "4444.txt", "5555.txt", "6666.txt"}) {
    dbs[name] = "";
  }
  dbs["1111.txt"] = first;
  return dbs;
}

// Takes the map by value, so the change is made to a copy and the calls can be nested freely
// inside the table.
std::map<std::string, std::string> Without(std::map<std::string, std::string> files,
                                           const std::string& name) {
  files.erase(name);
  return files;
}

// An issue of 10000 and a top-up of 500 for rider 7, so money in is 10500. Less the 1050 of one
// RECORD that leaves an implied balance of 9450; less the 2100 of two it leaves 8400.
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
  // The trailing slash tells the CommandLine test to make a directory. The plain name was erased
  // just before, since a file and a directory cannot share it.
  files[name + "/"] = "";
  return files;
}

// Searched for with its indent and its line end, so rewording or rewrapping this line of the help
// fails the rows that use it.
constexpr const char* HELP_FORMAT =
    "  -f, --format FMT   text (default) for a person, 80 columns; csv, a row per\n";

// The statuses in this table follow a pattern: 0 is a report without messages; 1 a failure that
// prints no report; 2 a misused command line, answered with one message and the usage; 3 a report
// that is printed although a file was left partly unread. A file with a bad second line out of
// four thus has output and the message of 2 lines left unread. The rows are built at start-up from
// RECORD and SALES, which have to stay defined above, because objects of one file are initialised
// in order.
const std::vector<CommandRow> COMMAND_ROWS = {
    // The day's own formats have no ledgers' history.
    {"LedgersInHtml",
     {"--ledgers", "--format", "html"},
     SixDbs(),
     2,
     std::string("farereport: --format html is of the day's report: --ledgers goes with text, "
                 "csv or json\n") +
         USAGE,
     nullptr},
    {"LedgersInCsvKinds",
     {"--ledgers", "--format", "csv-kinds"},
     SixDbs(),
     2,
     std::string("farereport: --format csv-kinds is of the day's report: --ledgers goes with "
                 "text, csv or json\n") +
         USAGE,
     nullptr},
    {"Help", {"--help"}, {}, 0, "", HELP_FORMAT},
    {"ShortHelp", {"-h"}, {}, 0, "", HELP_FORMAT},
    {"HelpNamesTheSalesLog",
     {"--help"},
     {},
     0,
     "",
     "of journey; and from the kiosk's sales log KioskSales.txt of DIR the money"},
    {"Version", {"--version"}, {}, 0, "", "farereport (transit-fares) " TRANSIT_VERSION},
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
     std::string("farereport: unknown format 'xml': text, csv, csv-kinds, json, html or tides\n") +
         USAGE,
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
    // The rider statement, the TIDES export and the ledgers' history: refused
    // before any file is looked at, and nothing written.
    {"RiderNotANumber",
     {"--rider", "7x"},
     Without(SixDbs(), "4444.txt"),
     2,
     std::string("farereport: --rider wants a user ID (a whole number), not '7x'\n") + USAGE,
     nullptr},
    {"RiderBeyondAUserID",
     {"-r", "2147483648"},
     Without(SixDbs(), "4444.txt"),
     2,
     std::string("farereport: --rider wants a user ID (a whole number), not '2147483648'\n") +
         USAGE,
     nullptr},
    {"RiderAndLedgers",
     {"--rider", "7", "--ledgers"},
     SixDbs(),
     2,
     std::string("farereport: --rider and --ledgers cannot go together\n") + USAGE,
     nullptr},
    {"TidesWithoutOutputDir",
     {"--format", "tides"},
     SixDbs(),
     2,
     std::string("farereport: --format tides needs --output-dir OUT\n") + USAGE,
     nullptr},
    {"OutputDirWithoutTides",
     {"--output-dir", "."},
     SixDbs(),
     2,
     std::string("farereport: --output-dir goes with --format tides only\n") + USAGE,
     nullptr},
    {"TidesOfOneRider",
     {"-f", "tides", "-o", ".", "-r", "7"},
     SixDbs(),
     2,
     std::string("farereport: --format tides exports the whole day: not with --rider or "
                 "--ledgers\n") +
         USAGE,
     nullptr},
    {"LedgersOfTheArchive",
     {"--ledgers", "--archive"},
     SixDbs(),
     2,
     std::string("farereport: --ledgers reads no archive\n") + USAGE,
     nullptr},
    {"ARiderOfAnArchive",
     {"--archive", "--rider", "7"},
     {{"3333.archive.txt", RECORD}},
     0,
     "",
     "Statement of rider 7: 1 records, 1 journeys. Amounts in won.\n"
     "Read: 1111.archive.txt ... 6666.archive.txt"},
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
     "\n1111,Subway - Konkuk University,1,1,2,2,1,0,0,0,0,0,1050,0,0,0,-1050,"
     "2026-01-09T14:00:00+09:00,2026-01-09T14:00:00+09:00,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,"
     "0,0,0,0\n"},
    {"AnArchive",
     {"--archive", "--format=csv"},
     {{"3333.archive.txt", RECORD}, {"3333.txt", ""}},
     0,
     "",
     "\n1111,Subway - Konkuk University,0,0,0,0,"},
    {"AnArchiveCounted",
     {"-a", "-f", "csv"},
     {{"1111.archive.txt", RECORD + RECORD}},
     0,
     "",
     "\n1111,Subway - Konkuk University,1,2,0,0,"},
    {"ADirectory",
     {"--format", "json", "{dir}"},
     SixDbs(RECORD),
     0,
     "",
     "  \"network\": {\"paid\": 1050, \"credited_subway\": 0, \"credited_bus\": 0, \"overall\": 0, "
     "\"difference\": -1050, \"stopped\": false, \"records\": 1, "
     "\"first_tag\": \"2026-01-09T14:00:00+09:00\", \"last_tag\": "
     "\"2026-01-09T14:00:00+09:00\"},\n"},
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
    {"NoSalesLogInJson",
     {"--format", "json"},
     SixDbs(RECORD),
     0,
     "",
     "  \"sales\": {\"present\": false, \"issues\": 0, \"top_ups\": 0, \"money_in\": 0, "
     "\"replaced\": 0, \"money_out\": 1050, \"implied_balance\": -1050, \"stopped_at_line\": 0, "
     "\"lines_after\": 0, \"users\": []}\n}\n"},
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

// Goes through the program's own table of formats, so a format added there fails this test until
// the help and the usage name it too.
TEST(Help, NamesEveryFormat) {
  RunResult help = Farereport(".", {"--help"});
  for (const report::DayFormat& format : report::DAY_FORMATS) {
    bool named = false;
    // The name has to stand between a blank and one of these three characters. Otherwise "csv"
    // would count as named wherever "csv-kinds" is.
    for (char after : {' ', ',', ';'}) {
      named |= help.out.find(std::string(" ") + format.name + after) != std::string::npos;
    }
    EXPECT_TRUE(named) << format.name;
    // USAGE is this file's copy of the text, but the rows with status 2 compare it whole with what
    // the program prints, so what holds for the copy holds for the program.
    EXPECT_NE(std::string(USAGE).find(format.name), std::string::npos) << format.name;
  }
}

class CommandLine : public testing::TestWithParam<CommandRow> {};

// Sets up the row's directory, runs the program in it and compares the status, the whole of
// standard error and a part of standard output. The directory is listed before and after the run,
// so a file left behind by a refused or failed command is noticed.
TEST_P(CommandLine, StatusOutputAndTheDirectoryUntouched) {
  const CommandRow& row = GetParam();
  TempDir dir;
  for (const auto& [name, content] : row.files) {
    // The content given for such a name is ignored; a directory alone is made.
    if (name.ends_with('/')) {
      std::filesystem::create_directory(dir.File(name));
    } else {
      testsupport::WriteFile(dir.File(name), content);
    }
  }
  std::vector<std::string> args;
  // "{dir}" is five characters and is replaced where an argument begins with it: "{dir}/" becomes
  // the temporary path and a slash. The path is known only at run time, so the table cannot hold
  // it.
  for (const std::string& a : row.args)
    args.push_back(a.starts_with("{dir}") ? dir.path + a.substr(5) : a);
  std::vector<std::string> before = testsupport::Entries(dir.path);
  RunResult r = Farereport(dir.path, args);
  EXPECT_EQ(r.status, row.status);
  std::string err = row.err;
  // Replaces one occurrence, the first, so an expected message may name the directory once.
  if (std::size_t at = err.find("{dir}"); at != std::string::npos) err.replace(at, 5, dir.path);
  EXPECT_EQ(r.err, err);
  // Null and "" are different here: an empty string would be found in any output, whereas null
  // demands that nothing was printed.
  if (row.outHas == nullptr) {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_NE(r.out.find(row.outHas), std::string::npos) << r.out;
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
  // Writing to /dev/full fails with "No space left on device". The shell is there for the
  // redirection, and exec puts the program in its place, so the status received is the program's
  // own. A short report may stay in a buffer until the end, so the error may first show when that
  // is flushed.
  RunResult r = testsupport::Run(
      "/bin/sh", {"-c", std::string("exec ") + FAREREPORT_PATH + " > /dev/full"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "farereport: standard output: No space left on device\n");
}

// The text sets the sales beside the fares, in the network's columns; a
// directory without a sales log has no such section.
TEST(Sales, TheTextHasTheSalesOnlyWhereALogIs) {
  // Runs twice in one directory, the second time with a sales log added. The section has to close
  // the second text and the first text has to open it, so the log may add to the report but not
  // alter what came before.
  TempDir dir;
  for (const auto& [name, content] : SixDbs(RECORD))
    testsupport::WriteFile(dir.File(name), content);
  RunResult none = Farereport(dir.path, {});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out.find("Kiosk sales"), std::string::npos) << none.out;
  testsupport::WriteFile(dir.File("KioskSales.txt"), SALES);
  RunResult r = Farereport(dir.path, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The figures come from SALES and one RECORD: 10000 + 500 = 10500 in, nothing held by a replaced
  // card, 1050 paid by the riders, which leaves 9450. The columns are compared too, blanks
  // included.
  EXPECT_TRUE(r.out.ends_with(
      "\nKiosk sales, won (KioskSales.txt)\n"
      "  issues 1, top-ups 1, users 1\n"
      "  money in (the sales)                                                    10,500\n"
      "  less what the cards an issue replaced held                                   0\n"
      "  less money out (paid by the riders)                                      1,050\n"
      "  the card balances they imply                                             9,450\n"))
      << r.out;
  // The rest of the report is as it was.
  EXPECT_TRUE(r.out.starts_with(none.out));
}

// A sales log another user could have written is not believed: the report
// names it and ends with status 1, printing nothing.
TEST(Sales, ALogOthersMayWriteIsRefused) {
  TempDir dir;
  for (const auto& [name, content] : WithSales(SixDbs(RECORD), SALES))
    testsupport::WriteFile(dir.File(name), content);
  // Adds the one permission bit and leaves the others as they were. The same files without this
  // bit give a normal report in the Sales row of the table, so the refusal can be put down to the
  // bit.
  std::filesystem::permissions(dir.File("KioskSales.txt"), std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  // The whole report is given up, with status 1 and no output, unlike a bad line in the log, which
  // ends with status 3 and still prints the report.
  RunResult r = Farereport(dir.path, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "farereport: KioskSales.txt: not a regular file of this user's or root's, or writable by others; "
            "nothing was changed (see who wrote it, then move it away)\n");
}

// ------------------------------------------------ limits of the system

// A day of many riders in 1111.txt, one get-on each: a rider table of
// megabytes.
std::map<std::string, std::string> ManyRidersDay(int riders) {
  // Rider IDs run from 0 to riders - 1 without repeats, one second apart, so the number of riders
  // sets the size of the table. The times are added as int: they start at 1767952800 and stay
  // below 2147483647 for up to some 379 million riders, far more than the tests ask for.
  std::string text;
  for (int i = 0; i < riders; ++i) {
    text += "1111 1050 0 0 " + std::to_string(i) + " F 1050 S I " + std::to_string(1767952800 + i) +
            "\n";
  }
  // The other five DBs are there and empty, as the program wants all six.
  std::map<std::string, std::string> files = SixDbs();
  files["1111.txt"] = text;
  return files;
}

// Like Farereport, with the same zone so that the outputs of both can be compared byte for byte,
// but under the given resource limits and, unless `user` is -1, as that user.
RunResult FarereportLimited(const TempDir& dir, const std::vector<std::string>& args,
                            std::vector<std::pair<int, rlim_t>> limits, long user = -1) {
  RunOptions options;
  options.cwd = dir.path;
  options.env["TZ"] = ZONE;
  options.limits = std::move(limits);
  options.user = user;
  return testsupport::Run(FAREREPORT_PATH, args, options);
}

// The end of the message after the number of threads; the test puts the number it read in front
// and compares the whole line.
constexpr const char* THREADS_SHORT_END = " could be started; the report is read on those\n";
constexpr long NOBODY = 65534;

// Room for no thread besides the program's own, or for three (RLIMIT_NPROC
// of 1 and 4; root is bound by it only as another user): the report is read
// on the threads it has, says how many, and is the one it would have been.
TEST(Limits, FewerThreadsThanAskedReportTheSameAndSaySo) {
  if (testsupport::SANITIZED) GTEST_SKIP() << "no limits under the sanitizers";
  TempDir dir;
  for (const auto& [name, content] : ManyRidersDay(20000))
    testsupport::WriteFile(dir.File(name), content);
  // The run may be made as another user, who has to be able to enter the temporary directory and
  // read the day in it.
  std::filesystem::permissions(dir.path, std::filesystem::perms::all);
  const std::vector<std::string> args = {"--threads", "8", "--format", "json"};
  RunResult normal = Farereport(dir.path, args);
  ASSERT_EQ(normal.status, 0) << normal.err;
  // Root is not held by RLIMIT_NPROC, so a test started as root changes to another user for the
  // limited runs; any other user stays as it is.
  long user = geteuid() == 0 ? NOBODY : -1;
  for (rlim_t processes : {1u, 4u}) {
    SCOPED_TRACE(processes);
    RunResult r = FarereportLimited(dir, args, {{RLIMIT_NPROC, processes}}, user);
    // The limit counts the user's processes across the whole system, so with others running even
    // the start can be refused. That says nothing about the program, so the test is skipped, along
    // with the limit still to come in the loop.
    if (r.status == testsupport::START_REFUSED) {
      GTEST_SKIP() << "the user has other processes: RLIMIT_NPROC refuses the start";
    }
    EXPECT_EQ(r.status, 0);
    // The user's other processes (other tests run as nobody too) take from
    // the same limit: at most `processes` threads, and at least the one.
    unsigned got = 0;
    // 127 characters and the closing null fill the array, hence the width in the format below.
    // Both conversions have to succeed, so a message without a number, or with nothing after it,
    // stops the test before `got` is used.
    char end[128] = "";
    ASSERT_EQ(std::sscanf(r.err.c_str(), "farereport: 8 threads asked for, %u%127[^\n]", &got, end), 2)
        << r.err;
    EXPECT_GE(got, 1u);
    EXPECT_LE(got, processes);
    // sscanf accepted any ending, so the line is put together again from the number it read and
    // compared whole, which also rules out further lines.
    EXPECT_EQ(r.err, "farereport: 8 threads asked for, " + std::to_string(got) + THREADS_SHORT_END);
    EXPECT_EQ(r.out, normal.out);
  }
}

// Memory short at every size from too little for the riders up to enough:
// a report as without the limit, or status 1 with the file or the riders'
// table named and "Cannot allocate memory"; never an abort.
TEST(Limits, MemoryRunningOutIsAClearFailureNeverAnAbort) {
  // Sanitizers such as AddressSanitizer reserve a huge address range at the start, so under a
  // limit on address space the program could not even begin.
  if (testsupport::SANITIZED) GTEST_SKIP() << "no limits under the sanitizers";
  TempDir dir;
  for (const auto& [name, content] : ManyRidersDay(300000))
    testsupport::WriteFile(dir.File(name), content);
  // Counts the runs that did fail, for the check at the end of the test.
  int failures = 0;
  for (const char* threads : {"1", "8"}) {
    const std::vector<std::string> args = {"--threads", threads, "--format", "csv"};
    RunResult normal = Farereport(dir.path, args);
    ASSERT_EQ(normal.status, 0) << normal.err;
    for (rlim_t mb : {8u, 16u, 24u, 32u, 40u, 64u, 128u}) {
      SCOPED_TRACE(std::to_string(mb) + " MB, --threads " + threads);
      // Shifting by 20 turns megabytes into bytes: 8 becomes 8388608. RLIMIT_AS bounds the whole
      // address space, thread stacks and loaded libraries included, so the same size leaves less
      // room for the riders on 8 threads than on 1.
      RunResult r = FarereportLimited(dir, args, {{RLIMIT_AS, mb << 20}});
      // Either outcome is allowed at any size, since how much is enough depends on the machine. A
      // success must print the full report, though: one with riders missing would differ from
      // `normal`.
      if (r.status == 0) {
        EXPECT_EQ(r.out, normal.out);
        continue;
      }
      ++failures;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      // Takes the last line, as others may come before it. The search starts at the second last
      // character to pass over the closing line end: in "a\nb\n" it finds index 1 and yields
      // "b\n". A message of one line has no earlier line end and is taken whole.
      std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
      if (r.err.find('\n') == r.err.size() - 1) last = r.err;
      // What did not fit: the riders' table, or the chunk of whichever file
      // a reading thread had in hand.
      bool named = last == "farereport: the riders' journeys: Cannot allocate memory\n";
      for (const char* db : records::DB_FILE_NAMES)
        named = named || last == std::string("farereport: ") + db + ": Cannot allocate memory\n";
      EXPECT_TRUE(named) << r.err;
    }
  }
  // Had every size been enough, the loop would have passed without once testing a shortage, so at
  // least one run must have failed.
  EXPECT_GT(failures, 0);
}

}  // namespace
