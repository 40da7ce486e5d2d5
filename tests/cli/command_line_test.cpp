// The command line of the five programs, run in a live directory (a card and
// six databases holding a tag each): help and version answer on stdout, any
// other argument is refused with status 2 before a file is touched, and
// standard output that cannot be written ends the run with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testsupport::RunOptions;
using testsupport::TempDir;

struct Program {
  const char* name;
  const char* path;
};

constexpr Program TAGTERM{"tagterm", TAGTERM_PATH};
constexpr Program FARECLEAR{"fareclear", FARECLEAR_PATH};
constexpr Program TAGCHECK{"tagcheck", TAGCHECK_PATH};
constexpr Program CLEARCHECK{"clearcheck", CLEARCHECK_PATH};
constexpr Program CARDKIOSK{"cardkiosk", CARDKIOSK_PATH};

constexpr const char* CARD = "1 S O 0 0 0 1111 F 10000 0 S 1767950000";
constexpr const char* RECORD = "1111 1250 0 0 1 F 0 S I 1767950000\n";
// Follows the program's name in the expected error; the part after the second colon is the
// system's text for ENOSPC, which writing to /dev/full gives.
constexpr const char* NO_SPACE = ": standard output: No space left on device\n";

// The rows below fill the fields by position, so a new field in the middle would shift the values
// after it. By default a row expects status 0, no output and an unchanged directory.
struct CliCase {
  std::string name;
  Program program;
  std::vector<std::string> args;
  bool outputFull = false;  // standard output on /dev/full
  int status = 0;
  std::string out;  // exact, or the start of it when outIsStart
  bool outIsStart = false;
  std::string err;
  std::vector<std::string> created;  // files the run adds; nothing else changes
};

// The row's name in test reports.
void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Usage(const Program& p) {
  // The name is turned into a string so that the text is compared and not the two pointers.
  if (std::string(p.name) == FARECLEAR.name) {
    return "usage: fareclear [--threads N | --help | --version]\n";
  }
  return std::string("usage: ") + p.name + " [--help | --version]\n";
}

std::vector<CliCase> Cases() {
  std::vector<CliCase> cases;
  // These four share the wording of their refusals, so one set of rows serves them all. cardkiosk
  // takes commands and words its refusals differently, so its rows are written out separately
  // below.
  for (const Program& p : {TAGTERM, FARECLEAR, TAGCHECK, CLEARCHECK}) {
    const std::string n = p.name;
    // Help is matched by its start, "usage: " and the name, so the rest of its text may change
    // without touching this table.
    cases.push_back({n + "Help", p, {"--help"}, false, 0, "usage: " + n, true, "", {}});
    cases.push_back({n + "ShortHelp", p, {"-h"}, false, 0, "usage: " + n, true, "", {}});
    cases.push_back({n + "Version",
                     p,
                     {"--version"},
                     false,
                     0,
                     testsupport::VersionText(n),
                     false,
                     "",
                     {}});
    cases.push_back({n + "UnknownOption",
                     p,
                     {"--frobnicate"},
                     false,
                     2,
                     "",
                     false,
                     n + ": unknown option '--frobnicate'\n" + Usage(p),
                     {}});
    cases.push_back({n + "UnknownShortOption",
                     p,
                     {"-x"},
                     false,
                     2,
                     "",
                     false,
                     n + ": unknown option '-x'\n" + Usage(p),
                     {}});
    // The operand names a database that exists in the directory, so the row also shows that the
    // file is left as it was.
    cases.push_back({n + "ExtraOperand",
                     p,
                     {"1111.txt"},
                     false,
                     2,
                     "",
                     false,
                     n + ": unexpected argument '1111.txt'\n" + Usage(p),
                     {}});
    // After "--" nothing is read as an option, so "--help" counts as an operand and is refused
    // instead of answered.
    cases.push_back({n + "HelpAfterDoubleDash",
                     p,
                     {"--", "--help"},
                     false,
                     2,
                     "",
                     false,
                     n + ": unexpected argument '--help'\n" + Usage(p),
                     {}});
    // Help that could not be delivered is a failure: status 1 and not 0, with no usage line after
    // the error.
    cases.push_back({n + "HelpOnFullOutput", p, {"--help"}, true, 1, "", false, n + NO_SPACE, {}});
  }
  const std::string kioskUsage = "usage: cardkiosk issue|topup|show ... (see cardkiosk --help)\n";
  cases.push_back(
      {"cardkioskHelp", CARDKIOSK, {"--help"}, false, 0, "usage: cardkiosk", true, "", {}});
  cases.push_back({"cardkioskVersion",
                   CARDKIOSK,
                   {"--version"},
                   false,
                   0,
                   testsupport::VersionText("cardkiosk"),
                   false,
                   "",
                   {}});
  cases.push_back({"cardkioskUnknownOption",
                   CARDKIOSK,
                   {"--frobnicate"},
                   false,
                   2,
                   "",
                   false,
                   "cardkiosk: unknown option '--frobnicate'\n" + kioskUsage,
                   {}});
  // Here a known command is refused, so the usage line is the one for show and not the general
  // one.
  cases.push_back({"cardkioskExtraOperand",
                   CARDKIOSK,
                   {"show", "usercard.txt"},
                   false,
                   2,
                   "",
                   false,
                   "cardkiosk: show takes no arguments\nusage: cardkiosk show\n",
                   {}});
  // The first word after "--" is taken as the command, hence "unknown command" where the other
  // programs say "unexpected argument".
  cases.push_back({"cardkioskHelpAfterDoubleDash",
                   CARDKIOSK,
                   {"--", "--help"},
                   false,
                   2,
                   "",
                   false,
                   "cardkiosk: unknown command '--help'\n" + kioskUsage,
                   {}});
  cases.push_back({"cardkioskHelpOnFullOutput",
                   CARDKIOSK,
                   {"--help"},
                   true,
                   1,
                   "",
                   false,
                   std::string("cardkiosk") + NO_SPACE,
                   {}});

  // Whole runs on a full device: what they write to files stands.
  cases.push_back({"tagtermRunOnFullOutput",
                   TAGTERM,
                   {},
                   true,
                   1,
                   "",
                   false,
                   std::string("tagterm") + NO_SPACE,
                   {}});
  // The console report is lost, but both company files and the .settlement-runs entry must still
  // appear.
  cases.push_back({"fareclearRunOnFullOutput",
                   FARECLEAR,
                   {},
                   true,
                   1,
                   "",
                   false,
                   std::string("fareclear") + NO_SPACE,
                   {"BusCompany.txt", "SubwayCompany.txt", ".settlement-runs"}});
  cases.push_back({"clearcheckRunOnFullOutput",
                   CLEARCHECK,
                   {},
                   true,
                   1,
                   "",
                   false,
                   std::string("clearcheck") + NO_SPACE,
                   {"CUnitAutomated-Listing.xml", "CUnitAutomated-Results.xml"}});
  cases.push_back({"cardkioskShowOnFullOutput",
                   CARDKIOSK,
                   {"show"},
                   true,
                   1,
                   "",
                   false,
                   std::string("cardkiosk") + NO_SPACE,
                   {}});
  return cases;
}

// Every file of the directory with its content.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Keyed by file name, so two snapshots compare equal whatever order the directory lists its
  // entries in. Comparing them finds files added, removed or changed.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = testsupport::ReadFile(e.path().string());
  return files;
}

class CommandLine : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, AnswersOrRefusesAndLeavesTheDirectory) {
  const CliCase& c = GetParam();
  TempDir dir;
  testsupport::WriteFile(dir.File("usercard.txt"), CARD);
  // Steps through 1111, 2222 and so on to 6666, six files, each holding the same line.
  for (int id = 1111; id <= 6666; id += 1111)
    testsupport::WriteFile(dir.File(std::to_string(id) + ".txt"), RECORD);
  const auto before = Snapshot(dir.path);

  // The input depends on the row: those with no arguments and a full output are real runs and get
  // none, so tagterm chooses no terminal and 1111.txt keeps its line. The other rows get an
  // answer, which would expose a program that went on running after help or a refusal.
  RunOptions o;
  o.cwd = dir.path;
  o.env["TZ"] = "UTC";
  // A terminal that ran would empty 1111.txt at this answer.
  if (!c.outputFull || !c.args.empty()) o.input = "1\n";
  if (c.outputFull) o.stdoutPath = "/dev/full";
  auto r = testsupport::Run(c.program.path, c.args, o);

  EXPECT_EQ(r.status, c.status);
  if (c.outIsStart) {
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    // Matching the start alone would accept help cut off in the middle of a line.
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
  } else {
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(r.err, c.err);
  auto after = Snapshot(dir.path);
  // Erasing does two jobs: a result of 1 proves the file was created, and removing it leaves a map
  // that must equal the one from before the run. A changed card or database, or an unlisted new
  // file, fails the last comparison.
  for (const std::string& name : c.created) EXPECT_EQ(after.erase(name), 1u) << name;
  EXPECT_EQ(after, before);
}

// GoogleTest accepts only letters, digits and underscores here and needs unique names, which is
// why rows are called "tagtermShortHelp" and not "tagterm -h".
std::string CaseName(const testing::TestParamInfo<CliCase>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(Cases()), CaseName);

// Only the console lines are lost: the card and the database line of a tag
// made with standard output on a full device are written.
TEST(FullOutput, TagMadeByTheTerminalStands) {
  TempDir dir;
  testsupport::WriteFile(dir.File("usercard.txt"), "1 S O 0 200 0 3333 F 10000 1250 S 0");
  RunOptions o;
  o.cwd = dir.path;
  o.env["TZ"] = "UTC";
  // The fixed clock and the UTC zone decide the tag time: 10:00 on this day is 1767952800, the
  // number expected at the end of both the card and the record.
  o.fakeTime = "2026-01-09 10:00:00";
  o.input = "1\n1\n";
  o.stdoutPath = "/dev/full";
  auto r = testsupport::Run(TAGTERM.path, {}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("tagterm") + NO_SPACE);
  // The fare of 1050 is taken from the balance, 10000 - 1050 = 8950, and the flag turns from O to
  // I. The record below carries the same fare, flag and time, so card and database agree.
  EXPECT_EQ(testsupport::ReadFile(dir.File("usercard.txt")),
            "1 S I 1050 0 0 1111 F 8950 1050 S 1767952800");
  EXPECT_EQ(testsupport::ReadFile(dir.File("1111.txt")), "1111 1050 0 0 1 F 1050 S I 1767952800\n");
}

}  // namespace
