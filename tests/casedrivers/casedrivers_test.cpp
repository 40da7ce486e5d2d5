// tagcheck and clearcheck run the way a user runs them, in an empty directory:
// the console report, both XML reports and the exit status; and the shared
// main sequence on a failing and on an unregistrable case.
#include <CUnit/CUError.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// Runs `program` in `dir`, the way a user would, with no input.
testsupport::RunResult RunIn(const TempDir& dir, const std::string& program,
                             const std::vector<std::string>& args = {}) {
  // The program starts with the temporary directory as its working directory, so the reports it
  // writes under bare names land there and each test sees just its own run's files.
  testsupport::RunOptions options;
  options.cwd = dir.path;
  return testsupport::Run(program, args, options);
}

constexpr const char* RESULTS_FILE = "CUnitAutomated-Results.xml";
constexpr const char* LISTING_FILE = "CUnitAutomated-Listing.xml";

// Compared character for character, blank lines and the CUnit version included, so a CUnit release
// with another banner fails these tests even when the cases pass.
constexpr const char* REPORT_HEADER =
    "\n\n     CUnit - A unit testing framework for C - Version 2.1-3\n"
    "     http://cunit.sourceforge.net/\n\n\n"
    "Suite: testing a suite\n";

// The elapsed time is the only part of the report that changes between runs.
std::string WithoutElapsedTime(const std::string& report) {
  // The blanks after the equals sign may be several, since the number can be padded. Putting a
  // fixed T in place of the number lets callers compare the report as one exact string.
  static const std::regex elapsed("Elapsed time = +[0-9.]+ seconds");
  return std::regex_replace(report, elapsed, "Elapsed time = T seconds");
}

// CUnit's XML puts blanks and line ends around every value.
std::string Squeezed(const std::string& xml) {
  // A run of blanks and line ends becomes one blank, so "<TEST_NAME>\n  a \n</TEST_NAME>" turns
  // into "<TEST_NAME> a </TEST_NAME>". The patterns and rows searched for below are written with
  // single blanks and match only text that went through here.
  static const std::regex blanks("\\s+");
  return std::regex_replace(xml, blanks, " ");
}

// Collects the first group of each match in the order of the text, so comparing the result with a
// list of names checks order and count as well as content. The expression must have a capture
// group; no match gives an empty vector.
std::vector<std::string> Captures(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

using testsupport::Entries;

// Case names by their scheme: prefix, group, number counted from 000.
std::vector<std::string> CaseNames(const std::string& prefix,
                                   const std::vector<std::pair<std::string, int>>& groups) {
  // The names come out in the order of the groups, numbers rising within each: prefix "PTS_UTC_"
  // with {"210", 2} gives PTS_UTC_210_000 and PTS_UTC_210_001. Tests compare this order with the
  // drivers' own, so the groups must be listed as the drivers run them.
  std::vector<std::string> names;
  for (const auto& [group, count] : groups) {
    for (int i = 0; i < count; ++i) {
      // Room for any count: %03d pads to three digits but does not cut longer numbers, and a
      // non-negative int has at most ten digits plus the closing null.
      char number[12];
      std::snprintf(number, sizeof number, "%03d", i);
      names.push_back(prefix + group + "_" + number);
    }
  }
  return names;
}

// xmllint checks the file against the given DTD and reports a mismatch through its exit status. It
// runs inside dir, so a relative DTD path would be looked up there too.
void ExpectValid(const TempDir& dir, const char* file, const char* dtd) {
  auto r = RunIn(dir, XMLLINT_PATH, {"--noout", "--dtdvalid", dtd, file});
  EXPECT_EQ(r.status, 0) << file << ":\n" << r.err;
}

struct Driver {
  const char* label;
  const char* path;
  // In the order the driver runs them. The length also serves as the expected number of
  // assertions, so the check holds for drivers whose cases make one assertion each.
  std::vector<std::string> names;
  const char* summary;  // the run summary, as CUnit prints it
};

// Names the parameter in test names and messages instead of dumping its bytes.
void PrintTo(const Driver& d, std::ostream* os) {
  *os << d.label;
}

class DriverRun : public testing::TestWithParam<Driver> {};

TEST_P(DriverRun, PassesEveryCaseInTableOrderAndReportsIt) {
  const Driver& d = GetParam();
  const int n = static_cast<int>(d.names.size());
  TempDir dir;
  auto r = RunIn(dir, d.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  std::string report = REPORT_HEADER;
  // One line per case in table order, so a missing, extra, swapped or failing case breaks the
  // comparison of the whole report.
  for (const auto& name : d.names) report += "  Test: " + name + " ...passed\n";
  report += std::string("\n") + d.summary + "\nElapsed time = T seconds\n";
  EXPECT_EQ(WithoutElapsedTime(r.out), report);

  // Nothing but CUnit's two reports.
  EXPECT_EQ(Entries(dir.path), (std::vector<std::string>{LISTING_FILE, RESULTS_FILE}));

  const std::string listing = Squeezed(ReadFile(dir.File(LISTING_FILE)));
  // The non-greedy group stops at the first closing tag; a greedy one could swallow several suites
  // into a single capture.
  EXPECT_EQ(Captures(listing, std::regex("<SUITE_NAME> (.*?) </SUITE_NAME>")),
            std::vector<std::string>{"testing a suite"});
  EXPECT_EQ(Captures(listing, std::regex("<TEST_CASE_NAME> (\\S+) </TEST_CASE_NAME>")), d.names);
  EXPECT_EQ(Captures(listing, std::regex("<TEST_COUNT_VALUE> (\\d+) </TEST_COUNT_VALUE>")),
            std::vector<std::string>{std::to_string(n)});

  const std::string results = Squeezed(ReadFile(dir.File(RESULTS_FILE)));
  // The pattern needs the test name directly after the opening success tag, so a failed case is
  // not captured and the list would come out short.
  EXPECT_EQ(
      Captures(results, std::regex("<CUNIT_RUN_TEST_SUCCESS> <TEST_NAME> (\\S+) </TEST_NAME>")),
      d.names);
  EXPECT_EQ(results.find("FAILURE"), std::string::npos);
  const std::string all = std::to_string(n);
  // Both rows carry the same number: for tagcheck total, run and succeeded are all 30, and failed
  // is 0.
  for (const char* type : {"Test Cases", "Assertions"}) {
    const std::string row = std::string("<TYPE> ") + type + " </TYPE> <TOTAL> " + all +
                            " </TOTAL> <RUN> " + all + " </RUN> <SUCCEEDED> " + all +
                            " </SUCCEEDED> <FAILED> 0 </FAILED>";
    EXPECT_NE(results.find(row), std::string::npos) << row;
  }

  ExpectValid(dir, RESULTS_FILE, CUNIT_RUN_DTD);
  ExpectValid(dir, LISTING_FILE, CUNIT_LIST_DTD);
}

// The group counts must add up to the totals in the summary: 2+2+6+12+6+2 = 30 for tagcheck and
// 4+8+8 = 20 for clearcheck. Adding a case to a driver means changing both its group and its
// summary.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverRun,
    testing::Values(
        Driver{"tagcheck", TAGCHECK_PATH,
               CaseNames("PTS_UTC_",
                         {{"210", 2}, {"221", 2}, {"231", 6}, {"310", 12}, {"315", 6}, {"320", 2}}),
               "Run Summary:    Type  Total    Ran Passed Failed Inactive\n"
               "              suites      1      1    n/a      0        0\n"
               "               tests     30     30     30      0        0\n"
               "             asserts     30     30     30      0      n/a\n"},
        Driver{"clearcheck", CLEARCHECK_PATH,
               CaseNames("ADJ_UTC_", {{"210", 4}, {"220", 8}, {"230", 8}}),
               "Run Summary:    Type  Total    Ran Passed Failed Inactive\n"
               "              suites      1      1    n/a      0        0\n"
               "               tests     20     20     20      0        0\n"
               "             asserts     20     20     20      0      n/a\n"}),
    [](const testing::TestParamInfo<Driver>& row) { return row.param.label; });

// Two ways for a report to fail: a directory under its name cannot be opened for writing, while a
// link to /dev/full opens but refuses the data. The err text is the whole of standard error, and
// differs between the two.
struct UnwritableReport {
  const char* label;
  const char* driver;
  const char* file;  // a directory, or a link to /dev/full
  bool full;
  const char* err;
};

void PrintTo(const UnwritableReport& u, std::ostream* os) {
  *os << u.label;
}

class ReportNotWritten : public testing::TestWithParam<UnwritableReport> {};

// Every case still runs and passes, but the run fails and says which report.
TEST_P(ReportNotWritten, EndsWithStatusOneAndNamesTheFile) {
  const UnwritableReport& u = GetParam();
  if (u.full && !std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  // The obstacle must be in place before the driver starts, as the driver itself creates the file
  // otherwise.
  if (u.full)
    std::filesystem::create_symlink("/dev/full", dir.File(u.file));
  else
    std::filesystem::create_directory(dir.File(u.file));
  auto r = RunIn(dir, u.driver);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, u.err);
  EXPECT_TRUE(r.out.starts_with(REPORT_HEADER)) << r.out;
  EXPECT_NE(r.out.find("...passed\n"), std::string::npos) << r.out;
  // The search is case-sensitive: the summary's column title "Failed" does not match, but the
  // "...FAILED" of a failing case would.
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ReportNotWritten,
    testing::Values(
        UnwritableReport{"tagcheckResultsIsADirectory", TAGCHECK_PATH, RESULTS_FILE, false,
                         "\nERROR - Failed to create/initialize the result file.\n"
                         "tagcheck: CUnitAutomated-Results.xml: Is a directory\n"},
        UnwritableReport{"tagcheckResultsOnAFullDevice", TAGCHECK_PATH, RESULTS_FILE, true,
                         "tagcheck: CUnitAutomated-Results.xml: written incomplete\n"},
        UnwritableReport{"clearcheckListingIsADirectory", CLEARCHECK_PATH, LISTING_FILE, false,
                         "clearcheck: CUnitAutomated-Listing.xml: Is a directory\n"},
        UnwritableReport{"clearcheckListingOnAFullDevice", CLEARCHECK_PATH, LISTING_FILE, true,
                         "clearcheck: CUnitAutomated-Listing.xml: written incomplete\n"}),
    [](const testing::TestParamInfo<UnwritableReport>& row) { return row.param.label; });

TEST(CaseRunner, FailingCaseEndsWithStatusOneAndNamesCaseAndAssertion) {
  TempDir dir;
  auto r = RunIn(dir, RUNNER_FIXTURE_PATH, {"failing"});
  EXPECT_EQ(r.status, 1);

  // The path depends on where the fixture was built and the line number on edits to it, so both
  // are replaced before the exact comparison.
  static const std::regex location("\\S*runner_fixture\\.cpp:\\d+");
  const std::string out = std::regex_replace(WithoutElapsedTime(r.out), location, "FILE:LINE");
  EXPECT_EQ(out, std::string(REPORT_HEADER) +
                     "  Test: passes_first ...passed\n"
                     "  Test: fails_on_purpose ...FAILED\n"
                     "    1. FILE:LINE  - CU_ASSERT_EQUAL(check,3)\n"
                     "  Test: passes_after ...passed\n"
                     "\n"
                     "Run Summary:    Type  Total    Ran Passed Failed Inactive\n"
                     "              suites      1      1    n/a      0        0\n"
                     "               tests      3      3      2      1        0\n"
                     "             asserts      3      3      2      1      n/a\n"
                     "\n"
                     "Elapsed time = T seconds\n");

  // The automated run records the same failure; the cases after it still run.
  const std::string results = Squeezed(ReadFile(dir.File(RESULTS_FILE)));
  EXPECT_TRUE(std::regex_search(
      results, std::regex("<CUNIT_RUN_TEST_FAILURE> <TEST_NAME> fails_on_purpose </TEST_NAME> "
                          "<FILE_NAME> \\S*runner_fixture\\.cpp </FILE_NAME> <LINE_NUMBER> \\d+ "
                          "</LINE_NUMBER> <CONDITION> CU_ASSERT_EQUAL\\(check,3\\) </CONDITION>")))
      << results;
  // One name from before the failing case and one from after it, which shows the run went on past
  // the failure.
  EXPECT_EQ(
      Captures(results, std::regex("<CUNIT_RUN_TEST_SUCCESS> <TEST_NAME> (\\S+) </TEST_NAME>")),
      (std::vector<std::string>{"passes_first", "passes_after"}));
  ExpectValid(dir, RESULTS_FILE, CUNIT_RUN_DTD);
  ExpectValid(dir, LISTING_FILE, CUNIT_LIST_DTD);
}

// The fixture's table has a valid case before the one with a null function. The empty output and
// directory show that registration finishes for the whole table before anything runs, and the exit
// status is CUnit's own error code instead of 1.
TEST(CaseRunner, UnregistrableCaseEndsWithCUnitErrorBeforeAnyCaseRuns) {
  TempDir dir;
  auto r = RunIn(dir, RUNNER_FIXTURE_PATH, {"unregistrable"});
  EXPECT_EQ(r.status, CUE_NOTEST);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Entries(dir.path), std::vector<std::string>{});
}

}  // namespace
