// The real farereport's rider statement, TIDES export and ledgers' history in
// temporary directories: the statements of all riders against the day's
// reconciliation, a statement in whole, the export through a data team's
// checks, the history of three real settlement runs of which the second
// repeats the first, and what is refused or not believed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DayGen.h"
#include "kind_days.h"
#include "process.h"
#include "report/Kinds.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Every run in UTC unless told otherwise, so that local times are known.
RunResult Farereport(const std::string& dir, const std::vector<std::string>& args,
                     const std::string& zone = "UTC") {
  // The working directory decides which day is read, so the tests can name files and output
  // directories relative to their temporary directory, as `--output-dir=.` does. Setting TZ in the
  // child's environment keeps the machine's own zone out of the expected local times.
  RunOptions options;
  options.cwd = dir;
  options.env["TZ"] = zone;
  return testsupport::Run(FAREREPORT_PATH, args, options);
}

// What jq prints for `filter` over `json`, without the last line end.
std::string JqOf(const TempDir& dir, const std::string& json, const std::string& filter) {
  // The input goes through a file left behind in `dir`. A test that compares the names in a
  // directory has to do so before it calls this, or leave it out; a second call on the same
  // directory overwrites the first one's file.
  std::string file = dir.File("jq-input.json");
  testsupport::WriteFile(file, json);
  // With -r jq prints strings without quotes or escapes, so a filter ending in @tsv or join comes
  // back as the bare text the tests compare.
  RunResult r = testsupport::Run(JQ_PATH, {"-r", filter, file}, {});
  // EXPECT and not ASSERT, as gtest's ASSERT macros return without a value and so cannot stand in
  // a function that returns a string. On a failure the caller goes on with whatever jq printed.
  EXPECT_EQ(r.status, 0) << r.err << json;
  // Only one line end is taken off, so a result of several lines keeps those between them.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// Writes all six DBs, those that `files` does not name as empty files: farereport refuses a day
// with a DB missing (the row MissingDb below), so a test that means "no records at this terminal"
// needs the file to exist.
void WriteDays(const std::string& dir, const kinddays::Files& files) {
  for (std::size_t i = 0; i < records::TERMINAL_IDS.size(); ++i) {
    // TERMINAL_IDS and DB_FILE_NAMES are read in parallel: the terminal at index i keeps its
    // records in the file at index i.
    auto it = files.find(records::TERMINAL_IDS[i]);
    testsupport::WriteFile(dir + "/" + records::DB_FILE_NAMES[i],
                           it == files.end() ? "" : it->second);
  }
}

// A generated day of `records` in `dir`.
daygen::DaySummary GenerateDay(const std::string& dir, uint64_t seed, int64_t records) {
  // The summary returned is the simulation's own count of records and money, which lets a test
  // check an export against figures that farereport had no part in.
  daygen::DayFiles files;
  EXPECT_TRUE(daygen::OpenDayFiles(files, dir));
  daygen::DayOptions options;
  options.seed = seed;
  options.records = records;
  daygen::DaySummary s =
      daygen::SimulateDay(options, [&](const auto& r) { daygen::AddRecord(files, r); });
  // The files are closed here, before a caller runs farereport over the directory, and a failure
  // to close them fails the test as a failure to open them does.
  EXPECT_TRUE(daygen::CloseDayFiles(files));
  return s;
}

// The user IDs of every record of the day in `dir`.
std::set<int32_t> Riders(const std::string& dir) {
  // An ordered set, so that callers can take its first and last elements as the smallest and the
  // greatest user ID of the day.
  std::set<int32_t> riders;
  for (const char* name : records::DB_FILE_NAMES) {
    std::istringstream in(testsupport::ReadFile(dir + "/" + name));
    std::string line;
    while (std::getline(in, line)) {
      // getline takes the line end off and ParseRecord is given it back, as part of the record. A
      // line that does not parse is passed over here and adds no rider.
      if (std::optional<records::TerminalData> r = records::ParseRecord(line + "\n"))
        riders.insert(r->userID);
    }
  }
  return riders;
}

// ------------------------------------------------------------ rider statements

class RiderStatements : public testing::TestWithParam<kinddays::TestDay> {};

// Each rider's kinds, figures and records are that rider's share of the
// day's; the journeys share out the rider's figures.
TEST_P(RiderStatements, AllRidersAddUpToTheDay) {
  // Adds up one JSON statement per rider and compares the sums with the day's report, figure by
  // figure. A record left out of a statement, counted for two riders or settled otherwise than in
  // the day's report would move at least one of the sums.
  TempDir dir;
  // A day without files stands for the generated one; the others bring their own records.
  if (GetParam().files.empty()) {
    GenerateDay(dir.path, 11, 1000);
  } else {
    WriteDays(dir.path, GetParam().files);
  }
  RunResult day = Farereport(dir.path, {"--format", "json"});
  ASSERT_EQ(day.status, 0) << day.err;
  // The order of these figures matters: count and amount of each kind, then paid, subway, bus and
  // the number of records. The filter for the day further down lists its figures in the same
  // order, as the two are compared by position.
  const std::string figures =
      "[(.kinds[] | .count, .amount), .totals.paid, .totals.credited_subway, "
      ".totals.credited_bus, (.records | length)]";
  std::vector<int64_t> sums;
  std::set<int32_t> riders = Riders(dir.path);
  // An assertion that ends the test, since the last element of an empty set is dereferenced next.
  ASSERT_FALSE(riders.empty());
  // One text statement is enough for the check of the width: that of the greatest user ID, whose
  // lines must fit a terminal of 80 columns.
  RunResult text = Farereport(dir.path, {"--rider", std::to_string(*riders.rbegin())});
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  for (int32_t rider : riders) {
    RunResult r = Farereport(dir.path, {"--rider", std::to_string(rider), "--format=json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The statement's figures arrive as one line separated by tabs, which the stream extraction
    // below splits like any other white space.
    std::istringstream values(JqOf(dir, r.out, figures + " | @tsv"));
    std::vector<int64_t> v;
    for (int64_t x; values >> x;) v.push_back(x);
    // Two figures for each kind and four totals. A missing kind, or a null that does not read as a
    // number, shows up here before it could shift the sums or index past their end.
    ASSERT_EQ(v.size(), 2 * report::KIND_COUNT + 4);
    // The first rider sets the number of sums; the later ones are added to it by index.
    if (sums.empty()) sums.assign(v.size(), 0);
    for (std::size_t i = 0; i < v.size(); ++i) sums[i] += v[i];
    // Within one statement the journeys must share out the rider's totals with nothing left over.
    // jq compares the two arrays itself and prints true or false, so no figures are parsed here.
    EXPECT_EQ(JqOf(dir, r.out,
                   "[([.journeys[].paid] | add), ([.journeys[].credited_subway] | add), "
                   "([.journeys[].credited_bus] | add)] == [.totals.paid, "
                   ".totals.credited_subway, .totals.credited_bus]"),
              "true")
        << "rider " << rider;
  }
  // The day's side of the comparison: the network's totals in place of a rider's, and the records
  // of all terminals added together in place of the length of a rider's list.
  std::string want = JqOf(dir, day.out,
                          "[(.kinds[] | .count, .amount), .network.paid, "
                          ".network.credited_subway, .network.credited_bus, "
                          "([.terminals[].records] | add)] | @tsv");
  // Joins the sums with tabs, none before the first, so that they read as jq's @tsv line does and
  // one string comparison covers all of them.
  std::string got;
  for (int64_t x : sums) got += (got.empty() ? "" : "\t") + std::to_string(x);
  EXPECT_EQ(got, want);
}

// The names become part of the test names, for which gtest takes only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Days, RiderStatements, testing::ValuesIn(kinddays::GeneratedAndKindDays()),
                         [](const testing::TestParamInfo<kinddays::TestDay>& p) {
                           return p.param.name;
                         });

using kinddays::Line;
using kinddays::T0;

// One get-on of rider 7, paid with 1050. The arguments of Line are the terminal, the basic, non-ad
// and additional fees, the user ID, 'T' for a transfer or 'F', the accumulated fare, 'I' for on or
// 'O' for off, and the time.
const std::string RECORD = Line(1111, 1050, 0, 0, 7, 'F', 1050, 'I', T0);

// Rider 9: by bus, a transfer to the subway, an in-in get-on there (the 600
// penalty), and no get-off after it.
const kinddays::Files IN_IN_DAY = {
    {6666, Line(6666, 1050, 0, 0, 9, 'F', 1050, 'I', T0) +
               Line(6666, 0, 0, 0, 9, 'F', 1050, 'O', T0 + 10) +
               Line(6666, 1050, 0, 0, 4, 'F', 1050, 'I', T0 + 20)},
    {2222, Line(2222, 0, 0, 0, 9, 'T', 1050, 'I', T0 + 12)},
    {3333, Line(3333, 1050, 600, 0, 9, 'F', 1050, 'I', T0 + 40)},
};

// Rider 9 pays 1050 on the bus and 1050 + 600 at terminal 3333, 2700 in all. The 600 belongs to
// the journey it closes: journey 1 has paid 1650, of which 1008 goes to the subway and 642 to the
// bus. Journey 2 keeps the 1050 of its own get-on, credited to nobody at the end of the day, hence
// the difference of -1050.
TEST(RiderStatement, EveryLayoutInWhole) {
  TempDir dir;
  WriteDays(dir.path, IN_IN_DAY);
  // The CSV shows credits at the record that causes them. Record 2 credits the bus with 1050, and
  // record 4 takes 408 of it back and gives the subway 1008, so its credits add up to the 600 of
  // the penalty. The row "end" carries what is settled only when the day ends and has no record of
  // its own.
  RunResult csv = Farereport(dir.path, {"--rider", "9", "--format", "csv"});
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "record,file,number_in_file,time,local_time,terminal,station,tag,basic_fee,"
            "non_ad_fee,add_fee,accumulated_fare,paid,credited_subway,credited_bus,journey,kind,"
            "kind_amount\n"
            "1,6666.txt,1,1767934800,2026-01-09T05:00:00+00:00,6666,Bus Station,on,1050,0,0,1050,"
            "1050,0,0,1,,\n"
            "2,6666.txt,2,1767934810,2026-01-09T05:00:10+00:00,6666,Bus Station,off,0,0,0,1050,0,"
            "0,1050,1,,\n"
            "3,2222.txt,1,1767934812,2026-01-09T05:00:12+00:00,2222,Subway - Wangsimni,"
            "on_transfer,0,0,0,1050,0,0,0,1,,\n"
            "4,3333.txt,1,1767934840,2026-01-09T05:00:40+00:00,3333,Subway - Hapjeong,on,1050,"
            "600,0,1050,1650,1008,-408,2,,\n"
            "end,,,,,,,,,,,,,,,2,open_at_end,-1050\n");

  // The text attributes the same money to journeys: record 4 is shown as paying 1650, yet journey
  // 2 has paid only 1050, since the 600 counts for journey 1. The short options here and the
  // `--rider=9` below also check that the spellings mean the same.
  RunResult text = Farereport(dir.path, {"-r", "9"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Statement of rider 9: 4 records, 2 journeys. Amounts in won.\n"
            "Read: 1111.txt ... 6666.txt\n"
            "\n"
            "Records\n"
            "    #  time, local                term  tag           basic non-ad   add  accum\n"
            "    1  2026-01-09 05:00:00 +00:00 6666  on             1050      0     0   1050\n"
            "    2  2026-01-09 05:00:10 +00:00 6666  off               0      0     0   1050\n"
            "    3  2026-01-09 05:00:12 +00:00 2222  on, transfer      0      0     0   1050\n"
            "    4  2026-01-09 05:00:40 +00:00 3333  on             1050    600     0   1050\n"
            "\n"
            "Terminals\n"
            "  2222  Subway - Wangsimni\n"
            "  3333  Subway - Hapjeong\n"
            "  6666  Bus Station\n"
            "\n"
            "What each record paid and is credited\n"
            "    #  journey      paid    subway       bus  settled into a kind\n"
            "    1        1      1050         0         0\n"
            "    2        1         0         0      1050\n"
            "    3        1         0         0         0\n"
            "    4        2      1650      1008      -408\n"
            "  end of the day: open_at_end -1050\n"
            "\n"
            "Journeys\n"
            "    1  2026-01-09 05:00:00 +00:00, 6666 to 2222, records 1 to 3\n"
            "       left open by the next get-on; paid 1650, credited minus paid 0\n"
            "       credited to the subway 1008, to the bus 642\n"
            "    2  2026-01-09 05:00:40 +00:00, 3333 to 3333, records 4 to 4\n"
            "       still open at the end of the day; paid 1050, credited minus paid -1050\n"
            "       credited to the subway 0, to the bus 0\n"
            "\n"
            "Credited minus paid, by kind of journey                     count        amount\n"
            "  ordinary leg still open at the end of the day                 1         -1050\n"
            "  bus leg without transfer left by an in-in get-on              0             0\n"
            "  get-off repeated after an ordinary leg's get-off              0             0\n"
            "  ordinary get-off without an earlier record of the rider       0             0\n"
            "  other                                                         0             0\n"
            "  total                                                                   -1050\n"
            "\n"
            "  paid by the rider                                                        2700\n"
            "  credited to the subway                                                   1008\n"
            "  credited to the bus                                                       642\n");

  // The filter folds the parts that matter into one line: both journeys, what the end of the day
  // settled, the fourth record (index 3, as jq counts from zero) and the totals. Journey 1 has an
  // empty object of kinds, as its credits equal what was paid.
  RunResult json = Farereport(dir.path, {"--rider=9", "-f", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(JqOf(dir, json.out,
                 "[.rider, (.journeys[] | [.journey, .first_record, .last_record, .from, .to, "
                 ".ending, .paid, .credited_subway, .credited_bus, (.kinds | tostring)] | "
                 "join(\" \")), (.end_of_day | tostring), (.records[3] | \"\\(.tag) "
                 "\\(.local_time) \\(.station)\"), (.totals | tostring)] | join(\"|\")"),
            "9|1 1 3 6666 2222 left_by_get_on 1650 1008 642 {}|"
            "2 4 4 3333 3333 open_at_end 1050 0 0 {\"open_at_end\":{\"count\":1,\"amount\":-1050}}|"
            "{\"kind\":\"open_at_end\",\"kind_amount\":-1050}|"
            "on 2026-01-09T05:00:40+00:00 Subway - Hapjeong|"
            "{\"paid\":2700,\"credited_subway\":1008,\"credited_bus\":642,\"difference\":-1050}");

  // Another rider of the same files, and one with none.
  RunResult other = Farereport(dir.path, {"--rider", "4", "--format", "json"});
  // Rider 4 has a single get-on and no get-off, so the one record also makes one count of the
  // first kind, the leg still open at the end of the day.
  EXPECT_EQ(JqOf(dir, other.out, "[(.records | length), .kinds[0].count] | @tsv"), "1\t1");
  // The value starts with a dash and stands in an argument of its own, yet must be read as the
  // rider's number and not as another option. A rider without records is no error: status 0 and a
  // statement that ends after its heading.
  RunResult none = Farereport(dir.path, {"--rider", "-5"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out,
            "Statement of rider -5: 0 records, 0 journeys. Amounts in won.\n"
            "Read: 1111.txt ... 6666.txt\n");
}

// The rider's sales at the kiosk after the statement, in text and JSON;
// another rider's are not the rider's, and without a sales log the text has
// no such section.
TEST(RiderStatement, TheRidersSalesAtTheKiosk) {
  // The statement is taken first without a sales log, then with one, so that the second can be
  // checked as the first text unchanged plus a section at its end.
  TempDir dir;
  WriteDays(dir.path, IN_IN_DAY);
  RunResult none = Farereport(dir.path, {"--rider", "9"});
  EXPECT_EQ(none.out.find("Kiosk sales"), std::string::npos) << none.out;
  RunResult noLog = Farereport(dir.path, {"--rider", "9", "--format", "json"});
  // JSON tells the missing log by a flag of its own, since an empty list of sales alone could also
  // mean a log without a sale to this rider.
  EXPECT_EQ(JqOf(dir, noLog.out, "[.sales_log, (.sales | length)] | @tsv"), "false\t0");

  // The second line is another rider's. Rider 9's sales must therefore carry the numbers 1 and 3,
  // their lines in the log, and not a count of the sales shown.
  testsupport::WriteFile(dir.File("KioskSales.txt"),
                         "1767934000 issue 9 10000 0 10000\n"
                         "1767934100 issue 8 500 0 500\n"
                         "1767934500 topup 9 2500 7500 10000\n");
  RunResult text = Farereport(dir.path, {"--rider", "9"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with(none.out));
  // The local times follow from the seconds in the log: 1767934000 is 800 seconds before T0, which
  // is 05:00:00, and so 04:46:40.
  EXPECT_EQ(text.out.substr(none.out.size()),
            "\nKiosk sales (KioskSales.txt)\n"
            "    line  time, local                sale      amount      before       after\n"
            "       1  2026-01-09 04:46:40 +00:00 issue      10000           0       10000\n"
            "       3  2026-01-09 04:55:00 +00:00 topup       2500        7500       10000\n");
  RunResult json = Farereport(dir.path, {"--rider", "9", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(JqOf(dir, json.out,
                 ".sales[] | [.line, .time, .local_time, .sale, .amount, .balance_before, "
                 ".balance_after] | @tsv"),
            "1\t1767934000\t2026-01-09T04:46:40+00:00\tissue\t10000\t0\t10000\n"
            "3\t1767934500\t2026-01-09T04:55:00+00:00\ttopup\t2500\t7500\t10000");
  // With a log present the section appears even for a rider who bought nothing, and says "none".
  // Rider 7 has no records in this day either, so the section does not depend on there being any.
  RunResult other = Farereport(dir.path, {"--rider", "7"});
  EXPECT_TRUE(other.out.ends_with("\nKiosk sales (KioskSales.txt)\n  none\n")) << other.out;
}

// The rider's kinds as the day's kinds table has them.
TEST(RiderStatement, TheKindsTable) {
  // All five kinds are listed in a fixed order, those with a count of zero too, so that a reader
  // of the table finds the same rows for every rider.
  TempDir dir;
  WriteDays(dir.path, IN_IN_DAY);
  RunResult r = Farereport(dir.path, {"--rider", "9", "--format", "csv-kinds"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "kind,name,count,amount\n"
            "open_at_end,ordinary leg still open at the end of the day,1,-1050\n"
            "bus_leg_left_by_in_in,bus leg without transfer left by an in-in get-on,0,0\n"
            "repeated_get_off,get-off repeated after an ordinary leg's get-off,0,0\n"
            "get_off_without_get_on,ordinary get-off without an earlier record of the rider,0,0\n"
            "other,other,0,0\n");
}

// Headless Chromium loads a rider's page as it is: it asks for nothing else,
// logs no error, its chart is titled and described for screen readers, and
// every record, journey, kind and total is the JSON's. Riders of a generated
// day, the in-in rider whose last journey is open at the end of the day, and
// one with no record (no chart).
TEST(RiderStatement, ABrowserShowsTheJsonsFigures) {
  // Both directories must outlive the loop, as the list below holds pointers to them.
  TempDir generated;
  GenerateDay(generated.path, 3, 20000);
  TempDir inIn;
  WriteDays(inIn.path, IN_IN_DAY);
  std::set<int32_t> riders = Riders(generated.path);
  ASSERT_FALSE(riders.empty());
  // The smallest and the greatest user ID of the generated day, then the two cases made by hand.
  // The assertion above keeps the set from being empty when its ends are taken.
  const std::vector<std::pair<const TempDir*, std::string>> statements = {
      {&generated, std::to_string(*riders.begin())},
      {&generated, std::to_string(*riders.rbegin())},
      {&inIn, "9"},
      {&inIn, "-5"}};
  for (const auto& [dir, rider] : statements) {
    SCOPED_TRACE("rider " + rider);
    // Page and figures come from two separate runs over the same records; the check script is
    // given both and compares what the browser shows with the JSON.
    RunResult html = Farereport(dir->path, {"--rider", rider, "--format", "html"});
    RunResult json = Farereport(dir->path, {"--rider", rider, "--format", "json"});
    ASSERT_EQ(html.status, 0) << html.err;
    ASSERT_EQ(json.status, 0) << json.err;
    testsupport::WriteFile(dir->File("rider.html"), html.out);
    testsupport::WriteFile(dir->File("rider.json"), json.out);
    RunResult browser =
        testsupport::Run(PYTHON3_PATH,
                         {BROWSER_CHECK_PATH, "--rider", CHROMIUM_PATH, dir->File("rider.html"),
                          dir->File("rider.json"), dir->File("rider.png")},
                         {});
    EXPECT_EQ(browser.status, 0) << browser.err;
    // The script's status alone would not show that a picture was written, so the start of the
    // file is compared with the eight bytes that begin a PNG.
    EXPECT_TRUE(testsupport::ReadFile(dir->File("rider.png")).starts_with("\x89PNG\r\n\x1a\n"));
  }
}

// A line that is no record ends the reading of its DB, and the records before it are still
// reported. The rider's get-off stands after the bad line, so the statement has one record, and
// status 3 tells a caller that the figures are not of the whole file.
TEST(RiderStatement, AStoppedFileIsToldAsInTheReport) {
  TempDir dir;
  WriteDays(dir.path, {{1111, Line(1111, 1050, 0, 0, 9, 'F', 1050, 'I', T0) + "oops\n" +
                                  Line(1111, 0, 0, 0, 9, 'F', 1050, 'O', T0 + 9)}});
  RunResult r = Farereport(dir.path, {"--rider", "9", "--format", "json"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "farereport: 1111.txt:2: not a record; 1 lines after it left unread\n");
  EXPECT_EQ(JqOf(dir, r.out, ".records | length"), "1");
}

// ------------------------------------------------------------ TIDES

RunResult Check(const std::string& out) {
  // The script gets the directory of the export. It prints its findings on standard output, which
  // is why the tests show `out` when its status is not 0.
  return testsupport::Run(PYTHON3_PATH, {CHECK_TIDES_PATH, out}, {});
}

// Exports the same day three times, with the default number of threads, one and three, and
// requires the same bytes. Rows made side by side must therefore be written in the order one
// thread would give them, wherever the batches happen to be cut.
TEST(Tides, TheDayPassesADataTeamsChecksAndIsTheSameEveryTime) {
  TempDir dir;
  // Rows enough for a few of the batches made side by side.
  daygen::DaySummary s = GenerateDay(dir.path, 3, 80000);
  const std::map<std::string, std::vector<std::string>> threads = {
      {"a", {}}, {"b", {"--threads", "1"}}, {"c", {"--threads", "3"}}};
  for (const auto& [out, more] : threads) {
    // The directory has to exist before the run: farereport does not make it, as the row
    // NoOutputDirectory below shows.
    std::filesystem::create_directory(dir.File(out));
    std::vector<std::string> args = {"--format", "tides", "--output-dir", out};
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = Farereport(dir.path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
  }
  RunResult checked = Check(dir.File("a"));
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // The rows and the amount the script counted are held against the generator's summary, so a row
  // lost or doubled in all three exports alike would still be found.
  EXPECT_EQ(checked.out,
            "rows " + std::to_string(s.records) + " amount " + std::to_string(s.paid) + "\n");
  // The first export has passed the checks, so it is enough that the other two equal it in both
  // the table and its description.
  for (const char* file : {"fare_transactions.csv", "datapackage.json"}) {
    for (const char* other : {"b/", "c/"}) {
      EXPECT_EQ(testsupport::ReadFile(dir.File(std::string("a/") + file)),
                testsupport::ReadFile(dir.File(other + std::string(file))))
          << other << file;
    }
  }
}

// A disk of 256 KiB fills up long before a table of about 2 MB is written. The run must then fail
// with the system's own message and take its partial table away, so that nobody mistakes it for a
// whole export.
TEST(Tides, AFullDiskLeavesNothingHalfMade) {
  testsupport::Tmpfs disk(256 * 1024);
  // Mounting needs rights that a test run may lack, and without the small disk there is nothing to
  // test.
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs may be mounted here";
  TempDir dir;
  GenerateDay(dir.path, 3, 20000);  // a table of about 2 MB
  RunResult r = Farereport(dir.path, {"--format", "tides", "--output-dir", disk.path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "farereport: " + disk.File("fare_transactions.csv") + ": No space left on device\n");
  EXPECT_EQ(testsupport::Entries(disk.path), std::vector<std::string>{});
}

// The rows of the six DBs come out merged by time: the third line of 6666.txt, at T0 + 20, stands
// after 2222.txt's get-on at T0 + 12. The number after the colon is the record's line in its DB.
// The amount is all that the tag cost, so the penalty makes the last one 1050 + 600 = 1650.
TEST(Tides, EachTagsRow) {
  TempDir dir;
  WriteDays(dir.path, IN_IN_DAY);
  RunResult r = Farereport(dir.path, {"-f", "tides", "-o", dir.path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string csv = testsupport::ReadFile(dir.File("fare_transactions.csv"));
  // The heading is cut off at the first line end and only the rows are compared; the check script
  // run afterwards reads the table whole.
  EXPECT_EQ(csv.substr(csv.find('\n') + 1),
            "6666.txt:1,2026-01-09,2026-01-09T05:00:00+00:00,,1050,KRW,Enter,,,,,6666,,6666,,9,,,,"
            "false\n"
            "6666.txt:2,2026-01-09,2026-01-09T05:00:10+00:00,,0,KRW,Exit,,,,,6666,,6666,,9,,,,"
            "false\n"
            "2222.txt:1,2026-01-09,2026-01-09T05:00:12+00:00,,0,KRW,Transfer entrance,,,,,2222,,"
            "2222,,9,,,,false\n"
            "6666.txt:3,2026-01-09,2026-01-09T05:00:20+00:00,,1050,KRW,Enter,,,,,6666,,6666,,4,,,"
            ",false\n"
            "3333.txt:1,2026-01-09,2026-01-09T05:00:40+00:00,,1650,KRW,Enter,,,,,3333,,3333,,9,,,"
            ",false\n");
  RunResult checked = Check(dir.path);
  EXPECT_EQ(checked.status, 0) << checked.out;
}

// The kiosk's sales after the tags: a Purchase for an issue, an Add for a
// top-up, each identified by its line of the sales log; a data team's checks
// pass. A line that is no sale ends the sales there, as for a DB, with
// status 3; a sales log not believed leaves no export.
TEST(Tides, EachSaleARowAfterTheTags) {
  // One directory goes through three runs, each with another sales log and an output directory of
  // its own, because an export is refused where one already stands.
  TempDir dir;
  WriteDays(dir.path, IN_IN_DAY);
  const std::string sales =
      "1767934000 issue 9 10000 0 10000\n1767934500 topup 9 2500 7500 10000\n";
  testsupport::WriteFile(dir.File("KioskSales.txt"), sales);
  RunResult r = Farereport(dir.path, {"-f", "tides", "-o", dir.path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string csv = testsupport::ReadFile(dir.File("fare_transactions.csv"));
  // The first sale is earlier than all tags, yet it stands after the last of them: sales follow
  // the tags as a block and are not merged with them by time.
  EXPECT_TRUE(csv.ends_with(
      "3333.txt:1,2026-01-09,2026-01-09T05:00:40+00:00,,1650,KRW,Enter,,,,,3333,,3333,,9,,,"
      ",false\n"
      "KioskSales.txt:1,2026-01-09,2026-01-09T04:46:40+00:00,,10000,KRW,Purchase,,,,,,,,,9,,,,"
      "false\n"
      "KioskSales.txt:2,2026-01-09,2026-01-09T04:55:00+00:00,,2500,KRW,Add,,,,,,,,,9,,,,false\n"))
      << csv;
  RunResult checked = Check(dir.path);
  EXPECT_EQ(checked.status, 0) << checked.out;

  std::filesystem::create_directory(dir.File("stopped"));
  testsupport::WriteFile(dir.File("KioskSales.txt"), sales + "oops\n" + sales);
  r = Farereport(dir.path, {"-f", "tides", "-o", dir.File("stopped")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "farereport: KioskSales.txt:3: not a sale; 2 lines after it left unread\n");
  csv = testsupport::ReadFile(dir.File("stopped/fare_transactions.csv"));
  EXPECT_NE(csv.find("KioskSales.txt:2,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("KioskSales.txt:4,"), std::string::npos) << csv;

  std::filesystem::create_directory(dir.File("refused"));
  // The same two sales without the last line end. A log that may have been cut off in its last
  // line is refused altogether, with status 1 and an empty output directory, unlike the bad line
  // above, which costs only what follows it.
  testsupport::WriteFile(dir.File("KioskSales.txt"), sales.substr(0, sales.size() - 1));
  r = Farereport(dir.path, {"-f", "tides", "-o", dir.File("refused")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "farereport: KioskSales.txt: does not end with a line end; nothing was changed (end "
            "its last line, or move it away, and start again)\n");
  EXPECT_EQ(testsupport::Entries(dir.File("refused")), std::vector<std::string>{});
}

// The local date and time with the zone's offset, whole hours or not, east
// or west (POSIX TZ texts, no time zone database needed).
TEST(Tides, LocalTimesCarryTheirOffset) {
  // POSIX counts the offset in TZ westwards, opposite to the sign in the written time: KST-9 is
  // nine hours ahead of UTC and gives +09:00. With CST+6 the 05:00 of T0 is 23:00 of the day
  // before, so the date in the row's second column has to change too.
  struct Zone {
    const char* tz;
    const char* row;  // the row's date and time
  };
  for (Zone zone : {Zone{"KST-9", "2026-01-09,2026-01-09T14:00:00+09:00"},
                    Zone{"NST+3:30", "2026-01-09,2026-01-09T01:30:00-03:30"},
                    Zone{"CST+6", "2026-01-08,2026-01-08T23:00:00-06:00"}}) {
    TempDir dir;
    WriteDays(dir.path, {{1111, RECORD}});
    RunResult r = Farereport(dir.path, {"-f", "tides", "-o", "."}, zone.tz);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string csv = testsupport::ReadFile(dir.File("fare_transactions.csv"));
    EXPECT_EQ(csv.substr(csv.find('\n') + 1), std::string("1111.txt:1,") + zone.row +
                                                  ",,1050,KRW,Enter,,,,,1111,,1111,,7,,,,false\n")
        << zone.tz;
    EXPECT_EQ(Check(dir.path).status, 0) << zone.tz;
  }
}

// One export run: the files before it, the arguments, and what must be seen afterwards. The map's
// content is taken literally unless it begins with "-> ".
struct TidesRow {
  const char* name;
  std::map<std::string, std::string> files;  // in the working directory; "-> X": a link to X
  std::vector<std::string> args;
  int status;
  std::string err;
  std::vector<std::string> after;  // the directory's names afterwards
};
// gtest finds this by its name and argument types and prints the row's name in messages, in place
// of a dump of the struct's bytes.
void PrintTo(const TidesRow& row, std::ostream* os) {
  *os << row.name;
}

// All six DBs, empty but for 1111.txt, so that a row has to say only what its case is about.
std::map<std::string, std::string> Dbs(const std::string& first) {
  std::map<std::string, std::string> dbs;
  for (const char* name : records::DB_FILE_NAMES) dbs[name] = "";
  dbs["1111.txt"] = first;
  return dbs;
}

// Takes the files by value and returns the changed copy, so calls can be nested, as the row with a
// link and its target does. A name already there gets the new content.
std::map<std::string, std::string> With(std::map<std::string, std::string> files,
                                        const std::string& name, const std::string& content) {
  files[name] = content;
  return files;
}

// Defined before the table of rows, as RECORD is: globals of one source file are initialised in
// the order of their definitions, and the rows copy both.
const std::vector<std::string> SIX = {"1111.txt", "2222.txt", "3333.txt",
                                      "4444.txt", "5555.txt", "6666.txt"};

// The names are compared element by element with the directory's, so they are sorted again after
// the additions.
std::vector<std::string> SixAnd(std::vector<std::string> more) {
  more.insert(more.end(), SIX.begin(), SIX.end());
  std::sort(more.begin(), more.end());
  return more;
}

// Three outcomes: status 0 for a whole export, 3 for one made but with something left out and told
// on standard error, and 1 for a refusal that leaves no new name in the directory. When only
// datapackage.json stands in the way, no table may be left behind either. A link counts as an
// existing file, so its target is not written through.
const std::vector<TidesRow> TIDES_ROWS = {
    {"PackageThere",
     With(Dbs(RECORD), "datapackage.json", "mine"),
     {"--format=tides", "--output-dir=."},
     1,
     "farereport: ./datapackage.json: File exists\n",
     SixAnd({"datapackage.json"})},
    {"TableThere",
     With(Dbs(RECORD), "fare_transactions.csv", "mine"),
     {"--format=tides", "--output-dir=."},
     1,
     "farereport: ./fare_transactions.csv: File exists\n",
     SixAnd({"fare_transactions.csv"})},
    {"TableNameALink",
     With(With(Dbs(RECORD), "fare_transactions.csv", "-> target"), "target", "mine"),
     {"--format=tides", "--output-dir=."},
     1,
     "farereport: ./fare_transactions.csv: File exists\n",
     SixAnd({"fare_transactions.csv", "target"})},
    {"MissingDb",
     [] {
       // Starts from the full set and takes one away. The expected names lack 4444.txt as well, so
       // the run may not create the missing DB.
       auto f = Dbs(RECORD);
       f.erase("4444.txt");
       return f;
     }(),
     {"--format=tides", "--output-dir=."},
     1,
     "farereport: 4444.txt: No such file or directory\n",
     {"1111.txt", "2222.txt", "3333.txt", "5555.txt", "6666.txt"}},
    {"NoOutputDirectory",
     Dbs(RECORD),
     {"--format=tides", "--output-dir=gone"},
     1,
     "farereport: gone/fare_transactions.csv: No such file or directory\n",
     SIX},
    {"ARecordOfNoDirection",
     Dbs(RECORD + Line(1111, 0, 0, 0, 7, 'F', 1050, 'x', T0 + 5)),
     {"--format=tides", "--output-dir=."},
     3,
     "farereport: 1111.txt:2: neither a get-on nor a get-off; 1 such records left out of "
     "./fare_transactions.csv\n",
     SixAnd({"datapackage.json", "fare_transactions.csv"})},
    {"ALineThatStopsAFile",
     Dbs(RECORD + "oops\n" + RECORD),
     {"--format=tides", "--output-dir=."},
     3,
     "farereport: 1111.txt:2: not a record; 1 lines after it left unread\n",
     SixAnd({"datapackage.json", "fare_transactions.csv"})},
    {"AnArchive",
     {{"2222.archive.txt", Line(2222, 1050, 0, 0, 7, 'F', 1050, 'I', T0)}},
     {"--archive", "--format=tides", "--output-dir=."},
     0,
     "",
     {"2222.archive.txt", "datapackage.json", "fare_transactions.csv"}},
};

class TidesFiles : public testing::TestWithParam<TidesRow> {};

// Sets up the row's directory, runs the export in it, and then looks at everything that could have
// changed: the status, the message, the names and the contents of the files that were there.
TEST_P(TidesFiles, NothingOverwrittenNothingHalfMade) {
  const TidesRow& row = GetParam();
  TempDir dir;
  for (const auto& [name, content] : row.files) {
    if (content.starts_with("-> ")) {
      // Drops the three characters of the marker; what remains is the link's target, relative to
      // the link's own directory.
      std::filesystem::create_symlink(content.substr(3), dir.File(name));
    } else {
      testsupport::WriteFile(dir.File(name), content);
    }
  }
  RunResult r = Farereport(dir.path, row.args);
  EXPECT_EQ(r.status, row.status);
  EXPECT_EQ(r.err, row.err);
  EXPECT_EQ(testsupport::Entries(dir.path), row.after);
  // The inputs must be as they were, after a successful run too. Links are passed over here; a
  // link's target is a file of its own in the map and is compared under its own name.
  for (const auto& [name, content] : row.files) {
    if (!content.starts_with("-> ")) {
      EXPECT_EQ(testsupport::ReadFile(dir.File(name)), content);
    }
  }
  // Status 3 is included on purpose: an export with records left out must still be one that a data
  // team's checks accept.
  if (r.status != 1) {
    RunResult checked = Check(dir.path);
    EXPECT_EQ(checked.status, 0) << checked.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TidesFiles, testing::ValuesIn(TIDES_ROWS),
                         [](const testing::TestParamInfo<TidesRow>& p) { return p.param.name; });

// ------------------------------------------------------------ the ledgers' history

RunResult Fareclear(const std::string& dir, const std::string& at) {
  // The real fareclear under a clock of the test's choosing. With TZ at UTC the time given here is
  // the very one it writes into the ledgers and, as seconds, into its run log.
  RunOptions options;
  options.cwd = dir;
  options.env["TZ"] = "UTC";
  options.fakeTime = at;
  return testsupport::Run(FARECLEAR_PATH, {}, options);
}

// The run log line fareclear keeps for a run at `adDay` over the DBs of
// `dir`: their sizes, and a digest of each, which only has to tell
// different contents apart here.
std::string LogLine(const std::string& dir, int64_t adDay) {
  // The time first, then for each DB a name, a size and a digest, separated by single spaces as in
  // the lines that ThreeRuns reads from fareclear.
  std::string line = std::to_string(adDay);
  for (const char* name : records::DB_FILE_NAMES) {
    std::string content = testsupport::ReadFile(dir + "/" + name);
    // Sixteen hexadecimal digits and the terminating null. The value need not agree with
    // fareclear's, but equal contents hash equally within one run of the tests, so two unchanged
    // days give lines that differ only in the time.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016zx", std::hash<std::string>{}(content));
    line += std::string(" ") + name + " " + std::to_string(content.size()) + " " + digest;
  }
  return line + "\n";
}

// In seconds since 1970, and tied to the texts given to Fareclear: 14:00, then 14:05 and 15:00 of
// the same day. ThreeRuns checks that the log's lines begin with these numbers, so the two must be
// changed together.
constexpr int64_t RUN_1 = 1768053600;  // 2026-01-10 14:00:00 UTC
constexpr int64_t RUN_2 = RUN_1 + 300;
constexpr int64_t RUN_3 = RUN_1 + 3600;

// What the run log's line of a run tells apart: the sizes and digests.
std::string Reads(const std::string& line) {
  // Cuts the line at its first space, which ends the time. What is left is equal for two runs that
  // read the same contents.
  return line.substr(line.find(' '));
}

// Three runs of the real fareclear: the second on the same records as the
// first, the third after one more tag. Returns the three lines fareclear
// logged, and takes its log away (tests write their own).
std::vector<std::string> ThreeRuns(const std::string& dir) {
  // Rider 7's get-on carries the 600 penalty. Only that is settled, as 1008 for the subway and
  // -408 for the bus, since the 1050 stays with the open journey. The later get-off of rider 8
  // adds 1050 to the bus, so the third run gives -408 + 1050 = 642.
  WriteDays(dir, {{1111, Line(1111, 1050, 600, 0, 7, 'F', 1050, 'I', T0)}});
  RunResult first = Fareclear(dir, "2026-01-10 14:00:00");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  RunResult second = Fareclear(dir, "2026-01-10 14:05:00");
  EXPECT_EQ(second.status, 0);
  // fareclear itself warns that it has settled these records before, but still credits them with
  // status 0. That makes the second entry in the ledgers which the history has to recognise as a
  // repeat.
  EXPECT_EQ(second.err,
            "fareclear: the records settled were all settled before, by the run of Sat Jan 10 "
            "14:00:00 2026\n");
  testsupport::WriteFile(dir + "/6666.txt", Line(6666, 0, 0, 0, 8, 'F', 1050, 'O', T0 + 60));
  RunResult third = Fareclear(dir, "2026-01-10 15:00:00");
  EXPECT_EQ(third.status, 0);
  EXPECT_EQ(third.err, "");
  EXPECT_EQ(first.out, second.out);

  std::vector<std::string> log;
  std::string text = testsupport::ReadFile(dir + "/.settlement-runs");
  // Cuts the log into lines that keep their line ends, so that the tests can put any number of
  // them together again as they stand.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << text;
    // Without this the loop would not end: adding one to npos gives zero, and the reading would
    // start again from the top.
    if (end == std::string::npos) break;
    log.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  EXPECT_EQ(log.size(), 3u) << text;
  // The check above only notes a wrong number of lines and goes on. The resize makes sure that
  // indexing the three lines, here and in the callers, stays within the vector.
  log.resize(3);
  // The sizes are the DBs'.
  for (const char* name : records::DB_FILE_NAMES) {
    std::string field = std::string(" ") + name + " " +
                        std::to_string(testsupport::ReadFile(dir + "/" + name).size()) + " ";
    EXPECT_NE(log[2].find(field), std::string::npos) << field << " in " << log[2];
  }
  EXPECT_TRUE(log[0].starts_with(std::to_string(RUN_1) + " ")) << log[0];
  EXPECT_TRUE(log[1].starts_with(std::to_string(RUN_2) + " ")) << log[1];
  EXPECT_TRUE(log[2].starts_with(std::to_string(RUN_3) + " ")) << log[2];
  // The property all the history tests rest on: the first two runs read the same contents and the
  // third did not.
  EXPECT_EQ(Reads(log[0]), Reads(log[1]));
  EXPECT_NE(Reads(log[1]), Reads(log[2]));
  // The ledgers stay in the directory and only the log goes, so a test that writes none has the
  // case of ledgers without a log.
  std::filesystem::remove(dir + "/.settlement-runs");
  return log;
}

// The mode is set with chmod after writing, because the process's umask could take away the very
// write permission for others that a row wants to try.
void WriteLog(const std::string& dir, const std::string& text, mode_t mode = 0644) {
  testsupport::WriteFile(dir + "/.settlement-runs", text);
  ::chmod((dir + "/.settlement-runs").c_str(), mode);
}

// The expected text is kept in three parts, because the note on the repeat stands between the rows
// of runs 2 and 3 and is missing when the log cannot tell.
const std::string HISTORY_TABLE =
    "Ledger history: 3 runs in SubwayCompany.txt and BusCompany.txt. Amounts in won.\n"
    "\n"
    "   run  date                            subway          bus       overall\n"
    "     1  Sat Jan 10 14:00:00 2026          1008         -408           600\n"
    "     2  Sat Jan 10 14:05:00 2026          1008         -408           600\n";
const std::string REPEAT_NOTE = "        repeats run 1: credited again what run 1 had credited\n";
// The totals include the repeated run: 1008 three times is 3024, and -408 - 408 + 642 is -174. How
// much of that is due to repeats is a line of its own, which each test adds.
const std::string HISTORY_REST =
    "     3  Sat Jan 10 15:00:00 2026          1008          642          1650\n"
    "        total                             3024         -174          2850\n";

// With a whole log run 2 is marked, and its 1008 and -408 are given again as the part that repeats
// make up. The amounts of the totals themselves are not reduced by it.
TEST(LedgerHistory, ThreeRunsTheSecondRepeatingTheFirst) {
  TempDir dir;
  std::vector<std::string> log = ThreeRuns(dir.path);
  WriteLog(dir.path, log[0] + log[1] + log[2]);
  RunResult text = Farereport(dir.path, {"--ledgers"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, HISTORY_TABLE + REPEAT_NOTE + HISTORY_REST +
                          "        of it by repeats                  1008         -408           "
                          "600\n"
                          "\n"
                          "The run log .settlement-runs holds 3 runs.\n");
  RunResult json = Farereport(dir.path, {"--ledgers", "--format", "json"});
  EXPECT_EQ(json.status, 0);
  // Run numbers count from one, and `repeats` names the earlier run or is null. Run 3 has the same
  // subway amount as the others but read other contents, so it is not marked.
  EXPECT_EQ(JqOf(dir, json.out,
                 "[(.runs[] | [.run, .date, .subway, .bus, .overall, .dates_agree, .logged, "
                 ".repeats] | tostring), (.totals | tostring), (.repeated | tostring), .log] | "
                 "join(\"\\n\")"),
            "[1,\"Sat Jan 10 14:00:00 2026\",1008,-408,600,true,true,null]\n"
            "[2,\"Sat Jan 10 14:05:00 2026\",1008,-408,600,true,true,1]\n"
            "[3,\"Sat Jan 10 15:00:00 2026\",1008,642,1650,true,true,null]\n"
            "{\"subway\":3024,\"bus\":-174,\"overall\":2850}\n"
            "{\"subway\":1008,\"bus\":-408,\"overall\":600}\n"
            "believed");
  RunResult csv = Farereport(dir.path, {"-l", "-f", "csv"});
  EXPECT_EQ(csv.out,
            "run,date,subway,bus,overall,dates_agree,logged,repeats\n"
            "1,Sat Jan 10 14:00:00 2026,1008,-408,600,1,1,\n"
            "2,Sat Jan 10 14:05:00 2026,1008,-408,600,1,1,1\n"
            "3,Sat Jan 10 15:00:00 2026,1008,642,1650,1,1,\n");
}

// One state of the run log and what the history says of it. The ledgers are the same for all rows,
// so only the mark on run 2, the sum of repeats and the lines about the log may differ.
struct LogRow {
  const char* name;
  int logLines;      // of the three, the first so many whole
  // Added as it stands; the row ALineThatIsNoRun brings its own line end, to show that a line can
  // be ended and still not be a whole run.
  const char* torn;  // added after them without a line end; null: none
  mode_t mode;
  bool link;            // the log a symbolic link to a good one
  bool fifo;            // a FIFO in the log's place
  bool anotherUsers;    // owned by another user (needs root to make)
  bool marked;          // run 2 marked as repeating run 1
  std::string logLine;  // the text's line about the log
  std::string err;
};
void PrintTo(const LogRow& row, std::ostream* os) {
  *os << row.name;
}

// Two groups. Damaged lines are ignored and counted, and the whole ones still tell the repeat. A
// log that is a link, a FIFO, another user's or writable by others is not used at all, even with
// three good lines in it, and the reason stands both in the text and on standard error. With only
// the first run logged nothing can be compared, so nothing is marked.
const std::vector<LogRow> LOG_ROWS = {
    {"TornLastLine", 2, "1768057200 1111.txt 4", 0644, false, false, false, true,
     "The run log .settlement-runs holds 2 runs; lines that are no whole run ignored: 1.\n", ""},
    {"ALineThatIsNoRun", 3, "1768053600 1111.txt 4\n", 0644, false, false, false, true,
     "The run log .settlement-runs holds 3 runs; lines that are no whole run ignored: 1.\n", ""},
    {"AFifo", 3, nullptr, 0644, false, true, false, false,
     "The run log .settlement-runs is not believed (not a regular file): repeated runs not "
     "told.\n",
     "farereport: .settlement-runs: not believed: not a regular file; runs not told apart\n"},
    {"NoLog", 0, nullptr, 0644, false, false, false, false,
     "No run log (.settlement-runs): repeated runs cannot be told.\n", ""},
    {"OnlyTheFirstRun", 1, nullptr, 0644, false, false, false, false,
     "The run log .settlement-runs holds 1 runs.\n", ""},
    {"GroupWritable", 3, nullptr, 0664, false, false, false, false,
     "The run log .settlement-runs is not believed (writable by others than its owner): "
     "repeated runs not told.\n",
     "farereport: .settlement-runs: not believed: writable by others than its owner; runs not "
     "told apart\n"},
    {"OthersWritable", 3, nullptr, 0646, false, false, false, false,
     "The run log .settlement-runs is not believed (writable by others than its owner): "
     "repeated runs not told.\n",
     "farereport: .settlement-runs: not believed: writable by others than its owner; runs not "
     "told apart\n"},
    {"ALink", 3, nullptr, 0644, true, false, false, false,
     "The run log .settlement-runs is not believed (is a symbolic link): repeated runs not "
     "told.\n",
     "farereport: .settlement-runs: not believed: is a symbolic link; runs not told apart\n"},
    {"AnotherUsers", 3, nullptr, 0644, false, false, true, false,
     "The run log .settlement-runs is not believed (owned by another user): repeated runs not "
     "told.\n",
     "farereport: .settlement-runs: not believed: owned by another user; runs not told apart\n"},
};

class RunLogs : public testing::TestWithParam<LogRow> {};

// Whatever the state of the log, the ledgers' own figures must be printed in full and the status
// must be 0; a doubtful log costs only the marks.
TEST_P(RunLogs, MarksOnlyWhatABelievedLogTells) {
  const LogRow& row = GetParam();
  // Decided before the three runs are made, as chown to another user would fail without root.
  if (row.anotherUsers && geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  std::vector<std::string> log = ThreeRuns(dir.path);
  std::string text;
  for (int i = 0; i < row.logLines; ++i) text += log[static_cast<std::size_t>(i)];
  if (row.torn != nullptr) text += row.torn;
  // Opening a FIFO for reading ordinarily waits until somebody opens it for writing, and nobody
  // does here. A farereport that opened the log without care for its type would hang in this row.
  if (row.fifo) {
    ASSERT_EQ(::mkfifo(dir.File(".settlement-runs").c_str(), 0644), 0);
  } else if (row.link) {
    // The target holds a good log, so the link itself is the only reason left for not believing
    // it.
    testsupport::WriteFile(dir.File("elsewhere"), text);
    std::filesystem::create_symlink("elsewhere", dir.File(".settlement-runs"));
  } else if (row.logLines > 0) {
    // With no lines wanted no file is written, and since ThreeRuns has removed fareclear's the
    // directory has no log.
    WriteLog(dir.path, text, row.mode);
  }
  if (row.anotherUsers) {
    // The test runs as root at this point, so any user ID but 0 makes the log another user's.
    ASSERT_EQ(::chown(dir.File(".settlement-runs").c_str(), 65534, 65534), 0);
  }
  RunResult r = Farereport(dir.path, {"--ledgers"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, row.err);
  // The figures are padded by hand to the width of the column: "   0" takes the four places of
  // "1008", so that both endings line up with the table above.
  EXPECT_EQ(r.out, HISTORY_TABLE + (row.marked ? REPEAT_NOTE : "") + HISTORY_REST +
                       "        of it by repeats                  " +
                       (row.marked ? "1008         -408           600\n"
                                   : "   0            0             0\n") +
                       "\n" + row.logLine);
}

INSTANTIATE_TEST_SUITE_P(Table, RunLogs, testing::ValuesIn(LOG_ROWS),
                         [](const testing::TestParamInfo<LogRow>& p) { return p.param.name; });

// Puts a stray income line between the first and the second entry of one ledger. That ledger
// counts no further than its first entry, while the other is still read to its end and keeps the
// number of runs at three.
TEST(LedgerHistory, ALineThatIsNoEntryStopsItsLedger) {
  TempDir dir;
  ThreeRuns(dir.path);
  std::string bus = testsupport::ReadFile(dir.File("BusCompany.txt"));
  // The search starts at position 1 to pass over the "Date" that opens the ledger and so finds the
  // beginning of the second entry.
  std::size_t second = bus.find("Date", 1);
  testsupport::WriteFile(dir.File("BusCompany.txt"),
                         bus.substr(0, second) + "Bus Income: 5 Won\n" + bus.substr(second));
  RunResult r = Farereport(dir.path, {"--ledgers", "--format", "json"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "farereport: BusCompany.txt:3: not a ledger entry; 4 lines after it left unread\n");
  // The bus amounts of runs 2 and 3 are null and not 0, which would read as a run that credited
  // nothing.
  EXPECT_EQ(JqOf(dir, r.out, "[.runs[] | .bus] | tostring"), "[-408,null,null]");
  EXPECT_EQ(JqOf(dir, r.out, ".stopped"), "true");
}

// Runs that read nothing credit nothing twice; and ledgers that disagree
// about a run's date say so.
TEST(LedgerHistory, RunsOverEmptyDatabasesRepeatNothing) {
  // Both runs read six empty DBs, and their log lines differ only in the time. By the contents
  // alone the second would count as a repeat, but there was nothing to credit twice, so `repeats`
  // stays null although both runs are logged.
  TempDir dir;
  WriteDays(dir.path, {});
  EXPECT_EQ(Fareclear(dir.path, "2026-01-10 14:00:00").status, 0);
  EXPECT_EQ(Fareclear(dir.path, "2026-01-10 14:05:00").status, 0);
  WriteLog(dir.path, LogLine(dir.path, RUN_1) + LogLine(dir.path, RUN_2));
  std::string bus = testsupport::ReadFile(dir.File("BusCompany.txt"));
  // Moves the last entry's date by one second in the bus ledger only. The table then shows the
  // subway ledger's date and adds a line with the other.
  bus.replace(bus.rfind("14:05:00"), 8, "14:05:01");
  testsupport::WriteFile(dir.File("BusCompany.txt"), bus);
  RunResult r = Farereport(dir.path, {"--ledgers"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Ledger history: 2 runs in SubwayCompany.txt and BusCompany.txt. Amounts in won.\n"
            "\n"
            "   run  date                            subway          bus       overall\n"
            "     1  Sat Jan 10 14:00:00 2026             0            0             0\n"
            "     2  Sat Jan 10 14:05:00 2026             0            0             0\n"
            "        BusCompany.txt dates it Sat Jan 10 14:05:01 2026\n"
            "        total                                0            0             0\n"
            "        of it by repeats                     0            0             0\n"
            "\n"
            "The run log .settlement-runs holds 2 runs.\n");
  RunResult json = Farereport(dir.path, {"--ledgers", "--format=json"});
  EXPECT_EQ(JqOf(dir, json.out, "[.runs[] | [.dates_agree, .logged, .repeats]] | tostring"),
            "[[true,true,null],[false,true,null]]");
}

// Missing ledgers are an empty history with status 0, with the headings and zero totals in place.
// The directory must still be empty afterwards: looking at the history creates neither ledgers nor
// a log.
TEST(LedgerHistory, NoSettlementYet) {
  TempDir dir;
  RunResult r = Farereport(dir.path, {"--ledgers"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Ledger history: 0 runs in SubwayCompany.txt and BusCompany.txt. Amounts in won.\n"
            "\n"
            "   run  date                            subway          bus       overall\n"
            "        total                                0            0             0\n"
            "        of it by repeats                     0            0             0\n"
            "\n"
            "No run log (.settlement-runs): repeated runs cannot be told.\n");
  EXPECT_EQ(testsupport::Entries(dir.path), std::vector<std::string>{});

  // The ledgers of another directory.
  TempDir elsewhere;
  // The directory is given as an argument while the run starts in the empty one, so figures other
  // than none can come only from there. ThreeRuns has taken its log away, which is why `logged` is
  // 0.
  ThreeRuns(elsewhere.path);
  RunResult other = Farereport(dir.path, {"--ledgers", "--format", "csv", elsewhere.path});
  EXPECT_EQ(other.status, 0);
  // Cuts the output just before its second line end, leaving the heading and the first run; that
  // is enough to show which ledgers were read.
  EXPECT_EQ(other.out.substr(0, other.out.find('\n', other.out.find('\n') + 1)),
            "run,date,subway,bus,overall,dates_agree,logged,repeats\n"
            "1,Sat Jan 10 14:00:00 2026,1008,-408,600,1,0,");
}

}  // namespace
