// cardkiosk end to end: every command and every refusal as one row of a
// table (card before, arguments, status, both outputs, card after), run in a
// fresh directory with the clock held at a known time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace {

using testsupport::RunOptions;
using testsupport::TempDir;

// Every run in this suite is held at this time, so expected texts can spell out exact seconds. A
// new card's last field is 1767945584, 16 seconds earlier, which `show` prints as 07:59:44.
// RIDDEN_CARD and ON_BUS_CARD carry times 2700 and 2710 seconds after NOW, and `topup` and `show`
// are still expected to accept them.
constexpr const char* NOW = "2026-01-09 08:00:00";  // 1767945600
// As issued at NOW: tagged off just outside the transfer window.
constexpr const char* NEW_CARD = "1 S O 0 0 0 1111 F 10000 0 S 1767945584";
// Tagged off at 3333 after an ordinary ride from 1111.
constexpr const char* RIDDEN_CARD = "1 S O 0 200 0 3333 F 8750 1250 S 1767948300";
// On the bus, on a transfer from the subway.
constexpr const char* ON_BUS_CARD = "1 B I 0 0 0 6666 T 8750 1250 S 1767948310";
// The balance lies 647 won below 2147483647, the largest one accepted. A top-up of 647 must
// therefore succeed and land exactly on the limit, while 648 must be refused with the card
// unchanged.
constexpr const char* RICH_CARD = "5 S O 0 0 0 2222 F 2147483000 1050 S 1767945600";

// The rows for a missing or unknown command, or for an unknown option ahead of the command, expect
// this general line, since no command's own usage applies yet. In the table a usage line ends each
// message of status 2, and no message of status 1 has one.
constexpr const char* USAGE_ANY = "usage: cardkiosk issue|topup|show ... (see cardkiosk --help)\n";
// Besides ending the error messages, the three per-command lines are the expected start of that
// command's help in KioskHelp, so a change of wording here has to hold for both outputs.
constexpr const char* USAGE_ISSUE = "usage: cardkiosk issue --user N --balance WON [--force]\n";
constexpr const char* USAGE_TOPUP = "usage: cardkiosk topup WON\n";
constexpr const char* USAGE_SHOW = "usage: cardkiosk show\n";
// This refusal is expected for any content of the file, even for a cut-off card or an empty file.
// Without --force, `issue` must not replace what it cannot read either.
constexpr const char* CARD_IN_THE_WAY =
    "cardkiosk: usercard.txt already holds a card; give --force to replace it\n";
// Both `topup` and `show` expect this when the file is absent, and neither may create one in the
// process.
constexpr const char* NO_CARD =
    "cardkiosk: no card in usercard.txt; issue one with 'cardkiosk issue'\n";
// The reason names the field by its position counted from 1. "1 S O 0 0 0 1111 F 100" stops after
// nine fields, so field 10 is the one reported missing; in "1 S O x ..." the x is field 4.
std::string Unreadable(const std::string& why) {
  return "cardkiosk: usercard.txt does not hold a readable card: " + why + "\n";
}

// Rows are filled by position, so the order of the fields here is the order of the values in each
// row of Cases(). Moving or inserting a field means changing every row.
struct KioskCase {
  const char* name;
  // An empty string is not the same as nullopt: it puts an empty usercard.txt in place, which
  // `issue` must treat as a card in the way.
  std::optional<std::string> cardBefore;  // nullopt: no card file
  // These are the arguments after the program's name, each passed as its own element. That is what
  // lets a row give an empty amount or " 100" with its leading blank and expect it quoted
  // unchanged in the error.
  std::vector<std::string> args;
  // The table expects 0 for success, 1 for a well-formed command that the card's state rules out,
  // and 2 for a wrong command line. Status 3 needs an output that fails and is tested in
  // KioskOutput.
  int status;
  // Just one of the two outputs has text in each row: a success writes only here and a refusal
  // only to err, so both are compared in full.
  std::string out;
  std::string err;
  // A refused command repeats cardBefore here, which is how the table demands that refusals leave
  // the card alone.
  std::optional<std::string> cardAfter;  // nullopt: still no card file
};

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const KioskCase& c, std::ostream* os) {
  *os << c.name;
}

// For text that is a whole number but out of range: 0, -5 and 2147483648 all belong here, so a
// value too large for 32 bits must be told apart from one that is no number. The -5 gets this far
// only after "--"; without it the program reports an unknown option.
std::string AmountRange(const std::string& shown) {
  return "cardkiosk: amount must be from 1 to 2147483647 won, not '" + shown + "'\n" + USAGE_TOPUP;
}

// For text that is not entirely a plain number. "100won", " 100", "+100" and the empty string all
// count as such, so neither a leading blank or plus sign nor trailing text may be tolerated.
std::string NotAnAmount(const std::string& shown) {
  return "cardkiosk: amount '" + shown + "' is not a whole number\n" + USAGE_TOPUP;
}

// The rows are built once, on the first call. A top-up row changes only the ninth field, the
// balance: RIDDEN_CARD goes from 8750 to 10000 with 1250 won, while its fare, place and time stay
// as they were. An issue row starts every field afresh, even when it replaces ON_BUS_CARD in the
// middle of a trip. The row with letters Q, X and Z and terminal 7777 shows that `show` prints
// values it does not know instead of refusing them.
const std::vector<KioskCase>& Cases() {
  static const std::vector<KioskCase> cases = {
      // issue
      {"IssueWritesANewCard",
       std::nullopt,
       {"issue", "--user", "1", "--balance", "10000"},
       0,
       "Issued a card for user 1 with 10000 won.\n",
       "",
       NEW_CARD},
      {"IssueTakesEqualsFormsAndAnEmptyBalance",
       std::nullopt,
       {"issue", "--balance=0", "--user=42"},
       0,
       "Issued a card for user 42 with 0 won.\n",
       "",
       "42 S O 0 0 0 1111 F 0 0 S 1767945584"},
      {"IssueTakesAnyUserAndTheLargestBalance",
       std::nullopt,
       {"issue", "--user", "-2147483648", "--balance", "2147483647"},
       0,
       "Issued a card for user -2147483648 with 2147483647 won.\n",
       "",
       "-2147483648 S O 0 0 0 1111 F 2147483647 0 S 1767945584"},
      {"IssueKeepsAnExistingCard",
       RIDDEN_CARD,
       {"issue", "--user", "2", "--balance", "500"},
       1,
       "",
       CARD_IN_THE_WAY,
       RIDDEN_CARD},
      {"IssueKeepsAnUnreadableCard",
       "1 S O 0",
       {"issue", "--user", "2", "--balance", "500"},
       1,
       "",
       CARD_IN_THE_WAY,
       "1 S O 0"},
      {"IssueKeepsAnEmptyCardFile",
       "",
       {"issue", "--user", "2", "--balance", "500"},
       1,
       "",
       CARD_IN_THE_WAY,
       ""},
      {"IssueWithForceReplacesACard",
       ON_BUS_CARD,
       {"issue", "--force", "--user", "2", "--balance", "500"},
       0,
       "Issued a card for user 2 with 500 won.\n",
       "",
       "2 S O 0 0 0 1111 F 500 0 S 1767945584"},
      {"IssueWithoutUser",
       std::nullopt,
       {"issue", "--balance", "5"},
       2,
       "",
       std::string("cardkiosk: issue needs --user\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueWithoutBalance",
       std::nullopt,
       {"issue", "--user", "1"},
       2,
       "",
       std::string("cardkiosk: issue needs --balance\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueOptionWithoutValue",
       std::nullopt,
       {"issue", "--user", "1", "--balance"},
       2,
       "",
       std::string("cardkiosk: option '--balance' needs a value\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueOptionTwice",
       std::nullopt,
       {"issue", "--user", "1", "--user=2", "--balance", "5"},
       2,
       "",
       std::string("cardkiosk: --user given twice\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueForceTwice",
       std::nullopt,
       {"issue", "--force", "--user", "1", "--balance", "5", "--force"},
       2,
       "",
       std::string("cardkiosk: --force given twice\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueUnknownOption",
       std::nullopt,
       {"issue", "--user", "1", "--balance", "5", "--fast"},
       2,
       "",
       std::string("cardkiosk: unknown option '--fast'\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueTakesAbbreviatedOptions",
       std::nullopt,
       {"issue", "--us", "7", "--bal=5"},
       0,
       "Issued a card for user 7 with 5 won.\n",
       "",
       "7 S O 0 0 0 1111 F 5 0 S 1767945584"},
      {"IssueExtraOperand",
       std::nullopt,
       {"issue", "--user", "1", "--balance", "5", "now"},
       2,
       "",
       std::string("cardkiosk: unexpected argument 'now'\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueNegativeBalance",
       std::nullopt,
       {"issue", "--user", "1", "--balance", "-1"},
       2,
       "",
       std::string("cardkiosk: balance must be from 0 to 2147483647 won, not '-1'\n") + USAGE_ISSUE,
       std::nullopt},
      {"IssueBalanceBeyond32Bits",
       std::nullopt,
       {"issue", "--user", "1", "--balance", "2147483648"},
       2,
       "",
       std::string("cardkiosk: balance must be from 0 to 2147483647 won, not '2147483648'\n") +
           USAGE_ISSUE,
       std::nullopt},
      {"IssueUserNotANumber",
       RIDDEN_CARD,
       {"issue", "--force", "--user", "1e3", "--balance", "5"},
       2,
       "",
       std::string("cardkiosk: user '1e3' is not a whole number\n") + USAGE_ISSUE,
       RIDDEN_CARD},
      {"IssueUserBeyond32Bits",
       std::nullopt,
       {"issue", "--user", "-2147483649", "--balance", "5"},
       2,
       "",
       std::string("cardkiosk: user must be from -2147483648 to 2147483647, not '-2147483649'\n") +
           USAGE_ISSUE,
       std::nullopt},

      // topup
      {"TopUpAddsToTheBalance",
       RIDDEN_CARD,
       {"topup", "1250"},
       0,
       "Topped up 1250 won; the balance is 10000 won.\n",
       "",
       "1 S O 0 200 0 3333 F 10000 1250 S 1767948300"},
      {"TopUpKeepsATripInProgress",
       ON_BUS_CARD,
       {"topup", "50"},
       0,
       "Topped up 50 won; the balance is 8800 won.\n",
       "",
       "1 B I 0 0 0 6666 T 8800 1250 S 1767948310"},
      {"TopUpOfANegativeBalance",
       "1 S O 0 0 0 1111 F -200 0 S 5",
       {"topup", "1000"},
       0,
       "Topped up 1000 won; the balance is 800 won.\n",
       "",
       "1 S O 0 0 0 1111 F 800 0 S 5"},
      {"TopUpToTheLimit",
       RICH_CARD,
       {"topup", "647"},
       0,
       "Topped up 647 won; the balance is 2147483647 won.\n",
       "",
       "5 S O 0 0 0 2222 F 2147483647 1050 S 1767945600"},
      {"TopUpPastTheLimit",
       RICH_CARD,
       {"topup", "648"},
       1,
       "",
       "cardkiosk: a top-up of 648 won would take the balance of 2147483000 won past "
       "2147483647 won\n",
       RICH_CARD},
      {"TopUpWithoutACard", std::nullopt, {"topup", "100"}, 1, "", NO_CARD, std::nullopt},
      {"TopUpOfAShortCard",
       "1 S O 0 0 0 1111 F 100",
       {"topup", "100"},
       1,
       "",
       Unreadable("field 10 (fare of the latest trip) is missing"),
       "1 S O 0 0 0 1111 F 100"},
      {"TopUpOfZero", RIDDEN_CARD, {"topup", "0"}, 2, "", AmountRange("0"), RIDDEN_CARD},
      {"TopUpNegative", RIDDEN_CARD, {"topup", "--", "-5"}, 2, "", AmountRange("-5"), RIDDEN_CARD},
      {"TopUpNegativeLooksLikeAnOption",
       RIDDEN_CARD,
       {"topup", "-5"},
       2,
       "",
       std::string("cardkiosk: unknown option '-5'\n") + USAGE_TOPUP,
       RIDDEN_CARD},
      {"TopUpBeyond32Bits",
       RIDDEN_CARD,
       {"topup", "2147483648"},
       2,
       "",
       AmountRange("2147483648"),
       RIDDEN_CARD},
      {"TopUpNotANumber", RIDDEN_CARD, {"topup", "ten"}, 2, "", NotAnAmount("ten"), RIDDEN_CARD},
      {"TopUpTrailingText",
       RIDDEN_CARD,
       {"topup", "100won"},
       2,
       "",
       NotAnAmount("100won"),
       RIDDEN_CARD},
      {"TopUpLeadingBlank",
       RIDDEN_CARD,
       {"topup", " 100"},
       2,
       "",
       NotAnAmount(" 100"),
       RIDDEN_CARD},
      {"TopUpPlusSign", RIDDEN_CARD, {"topup", "+100"}, 2, "", NotAnAmount("+100"), RIDDEN_CARD},
      {"TopUpEmptyAmount", RIDDEN_CARD, {"topup", ""}, 2, "", NotAnAmount(""), RIDDEN_CARD},
      {"TopUpWithoutAmount",
       RIDDEN_CARD,
       {"topup"},
       2,
       "",
       std::string("cardkiosk: topup needs exactly one amount\n") + USAGE_TOPUP,
       RIDDEN_CARD},
      {"TopUpTwoAmounts",
       RIDDEN_CARD,
       {"topup", "1", "2"},
       2,
       "",
       std::string("cardkiosk: topup needs exactly one amount\n") + USAGE_TOPUP,
       RIDDEN_CARD},

      // show
      {"ShowANewCard",
       NEW_CARD,
       {"show"},
       0,
       "User     : 1\n"
       "Balance  : 10000 won\n"
       "Last tag : off at Subway - Konkuk University\n"
       "Tagged   : 2026-01-09 07:59:44 UTC\n"
       "Trip     : ordinary\n",
       "",
       NEW_CARD},
      {"ShowACardOnATransfer",
       ON_BUS_CARD,
       {"show"},
       0,
       "User     : 1\n"
       "Balance  : 8750 won\n"
       "Last tag : on at Bus Station\n"
       "Tagged   : 2026-01-09 08:45:10 UTC\n"
       "Trip     : transfer\n",
       "",
       ON_BUS_CARD},
      {"ShowACardWithUnknownValues",
       "-7 Q X 0 0 0 7777 Z -1 0 S -1",
       {"show"},
       0,
       "User     : -7\n"
       "Balance  : -1 won\n"
       "Last tag : unknown (X) at unknown terminal 7777\n"
       "Tagged   : 1969-12-31 23:59:59 UTC\n"
       "Trip     : unknown (Z)\n",
       "",
       "-7 Q X 0 0 0 7777 Z -1 0 S -1"},
      {"ShowWithoutACard", std::nullopt, {"show"}, 1, "", NO_CARD, std::nullopt},
      {"ShowOfTextForANumber",
       "1 S O x 0 0 1111 F 100 0 S 5",
       {"show"},
       1,
       "",
       Unreadable("field 4 (base fare) is not a number"),
       "1 S O x 0 0 1111 F 100 0 S 5"},
      {"ShowWithAnArgument",
       NEW_CARD,
       {"show", "all"},
       2,
       "",
       std::string("cardkiosk: show takes no arguments\n") + USAGE_SHOW,
       NEW_CARD},

      // the program
      {"NoCommand",
       std::nullopt,
       {},
       2,
       "",
       std::string("cardkiosk: no command given\n") + USAGE_ANY,
       std::nullopt},
      {"UnknownCommand",
       NEW_CARD,
       {"refund", "100"},
       2,
       "",
       std::string("cardkiosk: unknown command 'refund'\n") + USAGE_ANY,
       NEW_CARD},
      {"Version",
       std::nullopt,
       {"--version"},
       0,
       testsupport::VersionText("cardkiosk"),
       "",
       std::nullopt},
      // As every program: --version answers before any operand is looked at.
      {"VersionWithAnArgument",
       std::nullopt,
       {"--version", "x"},
       0,
       testsupport::VersionText("cardkiosk"),
       "",
       std::nullopt},
      {"AbbreviatedVersion",
       std::nullopt,
       {"--vers"},
       0,
       testsupport::VersionText("cardkiosk"),
       "",
       std::nullopt},
      {"UnknownOptionBeforeTheCommand",
       NEW_CARD,
       {"--bogus", "show"},
       2,
       "",
       std::string("cardkiosk: unknown option '--bogus'\n") + USAGE_ANY,
       NEW_CARD},
  };
  // The vector is static, so the reference stays valid after the return.
  return cases;
}

// Each run of the program in this file goes through these options, so that its files land in the
// test's own directory and its clock and time zone do not depend on the machine.
RunOptions At(const TempDir& dir) {
  RunOptions o;
  // The program names usercard.txt and KioskSales.txt without a directory, so the working
  // directory decides which files it touches.
  o.cwd = dir.path;
  o.fakeTime = NOW;
  // NOW names no zone. Only read as UTC is it 1767945600, the number the expected sales lines
  // begin with.
  o.env["TZ"] = "UTC";
  return o;
}

// The fixture holds no state; the directory is made in the test body, so no row can see a card
// left by another.
class KioskCommand : public testing::TestWithParam<KioskCase> {};

TEST_P(KioskCommand, GivesItsOutputStatusAndCard) {
  const KioskCase& c = GetParam();
  TempDir dir;
  const std::string card = dir.File("usercard.txt");
  // With nullopt nothing is written, and the program meets a directory without a card.
  if (c.cardBefore) testsupport::WriteFile(card, *c.cardBefore);

  auto r = testsupport::Run(CARDKIOSK_PATH, c.args, At(dir));

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  if (c.cardAfter) {
    // The whole text is compared. NEW_CARD has no line end, so a card written with one would fail
    // here.
    EXPECT_EQ(testsupport::ReadFile(card), *c.cardAfter);
  } else {
    // A refused `issue` must not leave even an empty file, because the next `issue` would then
    // take it for a card in the way.
    EXPECT_FALSE(testsupport::Exists(card));
  }
}

// googletest accepts only letters, digits and underscores in these names and requires them to be
// unique, so a new row needs a name of that form that no other row has. The name ends the full
// test name, as in Table/KioskCommand.GivesItsOutputStatusAndCard/NoCommand, which can be used to
// run one row alone.
INSTANTIATE_TEST_SUITE_P(Table, KioskCommand, testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.name); });

// --help (or an abbreviation of it) goes to standard output: before the
// command every command, after it that command's usage.
TEST(KioskHelp, PrintsUsageAndSucceeds) {
  // All rows share this directory, so the single check after the loop covers each of them.
  TempDir dir;
  // The closing blank line is part of the match, so a further command added to the program's usage
  // block has to be added here too.
  const std::string all = "usage: cardkiosk issue --user N --balance WON [--force]\n"
                          "       cardkiosk topup WON\n"
                          "       cardkiosk show\n"
                          "       cardkiosk --help | --version\n\n";
  const struct {
    std::vector<std::string> args;
    std::string begins;
    // It is nullptr for the general help, which may mention every command.
    const char* hasNot;  // another command's help line
  } rows[] = {
      {{"--help"}, all, nullptr},
      {{"--hel"}, all, nullptr},
      {{"-h", "show"}, all, nullptr},
      {{"topup", "--help"}, USAGE_TOPUP, "  issue "},
      {{"issue", "-h"}, USAGE_ISSUE, "  show "},
      {{"show", "--help"}, USAGE_SHOW, "  topup "},
  };
  for (const auto& row : rows) {
    auto r = testsupport::Run(CARDKIOSK_PATH, row.args, At(dir));
    EXPECT_EQ(r.status, 0) << row.args[0];
    EXPECT_TRUE(r.out.starts_with(row.begins)) << r.out;
    // The leading line end makes the match start a line. This text and the one about the sales log
    // are required in every help, that of `show` included.
    EXPECT_NE(r.out.find("\nExit status: 0 done, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("appends its line to the sales log KioskSales.txt"), std::string::npos)
        << r.out;
    // std::string::find must not be given a null pointer, so the general rows skip this check.
    if (row.hasNot != nullptr) {
      // The two blanks at the start of hasNot pick out an indented help line; a usage line such as
      // "cardkiosk issue" has only one blank before the command and would not match.
      EXPECT_EQ(r.out.find(row.hasNot), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(testsupport::Exists(dir.File("usercard.txt")));
}

// A directory in the card's place cannot be replaced: the failure is
// reported and the directory stays.
TEST(KioskWrite, FailureIsReportedAndNothingChanges) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("usercard.txt"));
  // --force is given because the path is already taken: the run has to get as far as the write,
  // not stop at the refusal to replace a card.
  auto r = testsupport::Run(CARDKIOSK_PATH, {"issue", "--force", "--user", "1", "--balance", "5"},
                            At(dir));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cardkiosk: cannot write usercard.txt: Is a directory; the card is unchanged\n");
  // The listing below must show this one entry and nothing else, so it also proves that the failed
  // issue left no KioskSales.txt: a card that was not written is not a sale.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("usercard.txt")));
  // No temporary card is left behind.
  EXPECT_EQ(testsupport::Entries(dir.path), std::vector<std::string>{"usercard.txt"});
}

// A report that cannot be written: a change that stands says so with status
// 3; only a command that changed nothing ends with 1, as every program does.
TEST(KioskOutput, AFailedReportOfAChangeThatStandsIsStatus3) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string cardAfter;
    // The expected log line, read only for rows of status 3; `show` leaves it empty.
    std::string sale;
  };
  // The last clause tells the user not to repeat the command, since a second top-up would add the
  // money again. `show` changes nothing, so its row expects the message without that clause.
  const std::string stands =
      "cardkiosk: standard output: No space left on device; the change to the card stands\n";
  // A sale line holds the time, the command, the user, the amount, the balance before and the
  // balance after. Topping up NEW_CARD by 500 gives "500 10000 10500"; replacing it with a card of
  // 7 won gives "7 10000 7".
  const Row rows[] = {
      {{"topup", "500"},
       3,
       stands,
       "1 S O 0 0 0 1111 F 10500 0 S 1767945584",
       "1767945600 topup 1 500 10000 10500\n"},
      {{"issue", "--force", "--user", "2", "--balance", "7"},
       3,
       stands,
       "2 S O 0 0 0 1111 F 7 0 S 1767945584",
       "1767945600 issue 2 7 10000 7\n"},
      {{"show"}, 1, "cardkiosk: standard output: No space left on device\n", NEW_CARD, ""},
  };
  for (const Row& row : rows) {
    // Each row needs its own directory: a card or log left by the row before would change the
    // balances and add a second line.
    TempDir dir;
    testsupport::WriteFile(dir.File("usercard.txt"), NEW_CARD);
    // The argument after the -c text becomes $0 in the shell, so the quoted "$0" runs the program
    // even if its path contains blanks. exec puts the program in the shell's place, and the status
    // is then the program's own.
    std::string command = "exec \"$0\"";
    // The arguments are joined without quoting, so rows here may use only words without blanks or
    // characters special to the shell.
    for (const std::string& a : row.args) command += " " + a;
    // /dev/full opens normally but fails every write with "No space left on device". The
    // redirection itself therefore succeeds, and it is the program that meets the error.
    auto r = testsupport::Run("/bin/sh", {"-c", command + " >/dev/full", CARDKIOSK_PATH}, At(dir));
    EXPECT_EQ(r.status, row.status) << row.args[0];
    EXPECT_EQ(r.err, row.err) << row.args[0];
    EXPECT_EQ(testsupport::ReadFile(dir.File("usercard.txt")), row.cardAfter) << row.args[0];
    // A change that stands is a sale in the log; `show` sells nothing.
    if (row.status == 3) {
      // This checks the row, not the program: the expected text must be exactly one line, so that
      // the comparison after it stands for exactly one sale.
      EXPECT_EQ(std::count(row.sale.begin(), row.sale.end(), '\n'), 1) << row.args[0];
      EXPECT_EQ(testsupport::ReadFile(dir.File("KioskSales.txt")), row.sale) << row.args[0];
    } else {
      EXPECT_FALSE(testsupport::Exists(dir.File("KioskSales.txt"))) << row.args[0];
    }
  }
}

// Each sale made is one line of KioskSales.txt, in the order made; a
// command that failed or changed nothing adds none, and a sales log that is
// not this user's own, or whose last line has no line end, is refused.
TEST(KioskSales, EverySaleMadeIsALineAndNoOtherIs) {
  constexpr const char* SALES = "KioskSales.txt";
  // A line from before NOW. Rows that start with it expect it back unchanged, with a new line
  // after it or nothing, so a log that is rewritten or cut short is noticed.
  constexpr const char* EARLIER = "1767900000 issue 1 10000 0 10000\n";
  struct Row {
    const char* name;
    std::optional<std::string> card;
    std::optional<std::string> salesBefore;
    // Used only when salesBefore is set; rows without a log give 0.
    mode_t salesMode;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::optional<std::string> salesAfter;  // nullopt: still no sales log
  };
  const std::string foreign =
      "cardkiosk: KioskSales.txt: not a regular file of this user's or root's, or writable by others; "
      "nothing was changed (see who wrote it, then move it away)\n";
  // For a top-up the last number is the balance before plus the amount, 8750 + 500 = 9250. For an
  // issue it equals the amount, and the balance before is that of the replaced card, or 0 if there
  // was none or it could not be read.
  const Row rows[] = {
      {"FirstIssue",
       std::nullopt,
       std::nullopt,
       0,
       {"issue", "--user", "1", "--balance", "10000"},
       0,
       "",
       "1767945600 issue 1 10000 0 10000\n"},
      {"TopUp",
       RIDDEN_CARD,
       EARLIER,
       0644,
       {"topup", "500"},
       0,
       "",
       std::string(EARLIER) + "1767945600 topup 1 500 8750 9250\n"},
      // The replaced card's balance leaves the system with it.
      {"IssueReplacingACard",
       RIDDEN_CARD,
       EARLIER,
       0644,
       {"issue", "--force", "--user", "2", "--balance", "500"},
       0,
       "",
       std::string(EARLIER) + "1767945600 issue 2 500 8750 500\n"},
      {"IssueReplacingAnUnreadableCard",
       "1 S O 0",
       EARLIER,
       0644,
       {"issue", "--force", "--user", "2", "--balance", "500"},
       0,
       "",
       std::string(EARLIER) + "1767945600 issue 2 500 0 500\n"},
      {"IssueRefused",
       RIDDEN_CARD,
       EARLIER,
       0644,
       {"issue", "--user", "2", "--balance", "500"},
       1,
       CARD_IN_THE_WAY,
       EARLIER},
      {"TopUpWithoutACard",
       std::nullopt,
       std::nullopt,
       0,
       {"topup", "500"},
       1,
       NO_CARD,
       std::nullopt},
      {"TopUpPastTheLimit",
       RICH_CARD,
       EARLIER,
       0644,
       {"topup", "1000"},
       1,
       "cardkiosk: a top-up of 1000 won would take the balance of 2147483000 won past 2147483647 "
       "won\n",
       EARLIER},
      {"ShowSellsNothing", RIDDEN_CARD, std::nullopt, 0, {"show"}, 0, "", std::nullopt},
      {"SalesLogOthersMayWrite", RIDDEN_CARD, EARLIER, 0666, {"topup", "500"}, 1, foreign, EARLIER},
      {"SalesLogWithoutLineEnd",
       RIDDEN_CARD,
       "1767900000 issue 1 10000 0 10000",
       0644,
       {"topup", "500"},
       1,
       "cardkiosk: KioskSales.txt: does not end with a line end; nothing was changed (end its "
       "last line, or move it away, and start again)\n",
       "1767900000 issue 1 10000 0 10000"},
  };
  for (const Row& row : rows) {
    TempDir dir;
    if (row.card) testsupport::WriteFile(dir.File("usercard.txt"), *row.card);
    if (row.salesBefore) {
      testsupport::WriteFile(dir.File(SALES), *row.salesBefore);
      // The mode is set after writing because the umask can remove bits when a file is created; a
      // usual umask of 022 would turn 0666 into 0644 and the row for a log others may write would
      // test nothing. The values of std::filesystem::perms are the POSIX mode bits, so the octal
      // number can be cast.
      std::filesystem::permissions(dir.File(SALES),
                                   static_cast<std::filesystem::perms>(row.salesMode));
    }
    auto r = testsupport::Run(CARDKIOSK_PATH, row.args, At(dir));
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    // A refusal caused by the log must come before any change to the card, so the card is compared
    // for every failed row that had one. Cards after successful commands are covered by the table
    // in Cases().
    if (row.status != 0 && row.card) {
      EXPECT_EQ(testsupport::ReadFile(dir.File("usercard.txt")), *row.card) << row.name;
    }
    if (row.salesAfter) {
      EXPECT_EQ(testsupport::ReadFile(dir.File(SALES)), *row.salesAfter) << row.name;
    } else {
      // Neither `show` nor a top-up without a card may create the log, not even an empty one.
      EXPECT_FALSE(testsupport::Exists(dir.File(SALES))) << row.name;
    }
    // No journal is left behind.
    EXPECT_FALSE(testsupport::Exists(dir.File(".tag-journal"))) << row.name;
  }
}

// A new sales log is the user's own and only the user may write it,
// whatever the umask lets through.
TEST(KioskSales, ANewLogHasMode0644) {
  TempDir dir;
  // The umask is passed on to the program by the shell. With 0 nothing is masked, so a log created
  // with mode 0666 would keep it, and 0644 can only come from the program itself.
  auto r = testsupport::Run(
      "/bin/sh", {"-c", "umask 0 && exec \"$0\" issue --user 1 --balance 5", CARDKIOSK_PATH},
      At(dir));
  // The test stops here on failure, as without a completed issue there may be no log whose mode
  // could be read.
  ASSERT_EQ(r.status, 0) << r.err;
  // The mode must match exactly. A log that others could write would be refused by the next sale,
  // as the 0666 row above expects.
  EXPECT_EQ(std::filesystem::status(dir.File("KioskSales.txt")).permissions(),
            static_cast<std::filesystem::perms>(0644));
}

}  // namespace
