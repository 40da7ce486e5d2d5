// Every row of the routing table, run through the whole chain over effects
// in memory: the console text, the card left behind and the DB record.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "console_texts.h"
#include "effects/MemoryEffects.h"
#include "terminal/TerminalHDR.h"

namespace {

using namespace terminal;
using testsupport::Lines;

// A card time of 1767952785 is 15 s old and still allows a transfer, 1767952784 is 16 s old and
// does not, and 1767952591 is 209 s old, one second short of the 700 bus fee. The value is below
// INT32_MAX, so Low32 leaves it unchanged.
constexpr int64_t kNow = 1767952800;  // the card times below are relative to it
using L = std::vector<std::string>;

// Rebuilds the line the chain prints for a written card, so that rows need not spell it out. The
// time passes through Low32 because the console shows only the low half.
std::string Echo(const CardData& c) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "InOutFlag : %c, basicFee : %d, addFee : %d, nonAdFee : %d, TransferFlag : %c, "
                "balance : %d, accreMoney : %d, accureTerm : %c, TagTime : %ld",
                c.InOutFlag, c.TagMoney.basicFee, c.TagMoney.addFee, c.TagMoney.nonAdFee,
                c.TransferFlag, c.balance, c.accreMoney, c.accureTerm,
                static_cast<long>(Low32(c.TagTime)));
  return buf;
}

// The left side is taken by value, so chaining parts in a row leaves shared constants such as kOn
// unchanged.
L operator+(L a, const L& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These lines come before the card's direction is acted on, so a card with direction 'X' prints
// them and nothing else.
const L kOn = {"InputDistributor2 called by OnSensorHandler",
               "CheckLIO called by InputDistributor2"};
// AdditionalFee announces itself before the trip kind is settled, so the get-off with transfer
// flag 'X' still prints all three lines and then stops.
const L kOff = {"InputDistributor1 called by OffSensorHandler",
                "InputDistributor3 called by InputDistributor1",
                "AdditionalFee called by InputDistributor3."};
// Used for a get-on at the same kind of terminal, whatever the gap, and for a change of kind after
// more than 15 s.
const L kGeneral = {"GeneralGetOnInterface called by TransferController.",
                    "InputDistributor3 called by GeneralGetOnInterface.",
                    "AdditionalFee called by InputDistributor3."};
// Used for a change of kind within 15 s. The fee is 0 and the tag is accepted even with a balance
// of 0, as the row with a card time ahead of the clock shows.
const L kTransfer = {"TransGetOnInterface called by TransferController.",
                     "InputDistributor3 called by TransGetOnInterface.",
                     "AdditionalFee called by InputDistributor3."};

// The lines of an accepted tag from the output handler on; `after` is the card written.
L Accepted(const char* direction, const std::string& after, int total, int balance) {
  // direction is "2" for a get-on and "1" for a get-off. The echo is derived from the expected
  // card text, so console and card file are held to the same values. after must be text that
  // ParseCard accepts, because its result is dereferenced.
  return {"OutputHandler called by BalanceCheck.",
          std::string("InputDistributor") + direction + " called by OutputHandler.",
          Echo(*ParseCard(after)),
          "Update Complete.",
          "DB Writing is Completed.",
          "DisplayInterface called by BalanceCheck.",
          "Tagging is processed competely.",
          "",
          "Total fee : " + std::to_string(total) + ".",
          "Your balance : " + std::to_string(balance) + "."};
}

// A refusal goes straight to the display, with no output handler, echo or DB line. total is the
// fee asked for and balance the untouched one, as in 1050 against 500.
L Refused(int total, int balance) {
  return {"DisplayInterface called by BalanceCheck.", "Not enough balance..", "",
          "Total fee : " + std::to_string(total) + ".",
          "Your balance : " + std::to_string(balance) + "."};
}

struct Row {
  const char* name;
  // For an in-in tag the card's own kind picks the interface, not this terminal: a card marked B
  // tagged at 1111 goes to B_IN_IN_Interface, and one marked S tagged at 6666 goes to
  // S_IN_IN_Interface.
  int32_t whatTerm;
  int tag;  // 1 get on, 2 get off
  std::string before;
  // "BalanceCheck Complete." ends the accepted in-in rows charged 1750, 1650 or 1250. The bus
  // in-in without a transfer lacks it, because it is handed on to the ordinary get-on and charged
  // 1050.
  L console;
  // The figure after the balance is set, not summed, by an ordinary get-off: 1050 plus this ride's
  // fee. A card holding 1250 that gets off again one station on, for 0, ends with 1050. A transfer
  // keeps the figure, and an ordinary get-on puts it back to 1050.
  std::string after;   // card file after the tag; empty: untouched
  // The fee order differs from the card's: an in-in surcharge is third on the card and second
  // here, 1050 0 700 against 1050 700 0, while a ride fee is second on the card and third here.
  std::string record;  // DB line; empty: none
};

// In an accepted row the balance must drop by exactly the total shown, as in 10000 - 1750 = 8250.
// Both sides of the balance rule are covered: 1750 pays 1750 down to 0, and 1550 is refused for
// 1650.
std::vector<Row> Rows() {
  const std::string on1 = "1 S I 1050 0 0 1111 F 8950 1050 S 1767952800";
  return {
      {"1 bus in-in after a transfer", 1111, 1, "1 B I 0 0 0 6666 T 10000 1050 S 1767952700",
       kOn +
           L{"InterfaceController called by CheckLIO.",
             "B_IN_IN_Interface called by InterfaceController.",
             "InputDistributor3 called by B_IN_IN_Interface.",
             "B_IN_IN called by InputDistributor3.", "BalanceCheck called by B_IN_IN."} +
           Accepted("2", "1 S I 1050 0 700 1111 F 8250 1050 B 1767952800", 1750, 8250) +
           L{"BalanceCheck Complete."},
       "1 S I 1050 0 700 1111 F 8250 1050 B 1767952800", "1111 1050 700 0 1 F 1050 B I 1767952800"},
      {"2 bus in-in without a transfer", 1111, 1, "1 B I 0 0 0 6666 F 10000 0 S 1767952700",
       kOn +
           L{"InterfaceController called by CheckLIO.",
             "B_IN_IN_Interface called by InterfaceController.",
             "InputDistributor3 called by B_IN_IN_Interface.",
             "GeneralGetOnInterface called by InputDistributor3.",
             "InputDistributor3 called by GeneralGetOnInterface.",
             "AdditionalFee called by InputDistributor3."} +
           Accepted("2", "1 S I 1050 0 0 1111 F 8950 1050 B 1767952800", 1050, 8950),
       "1 S I 1050 0 0 1111 F 8950 1050 B 1767952800", "1111 1050 0 0 1 F 1050 B I 1767952800"},
      {"3 subway in-in after a transfer", 2222, 1, "1 S I 0 0 0 1111 T 10000 1050 B 1767952700",
       kOn +
           L{"InterfaceController called by CheckLIO.",
             "S_IN_IN_Interface called by InterfaceController.",
             "InputDistributor3 called by S_IN_IN_Interface.",
             "Trans_S_IN_IN called by InputDistributor3.",
             "BalanceCheck called by Trans_S_IN_IN."} +
           Accepted("2", "1 S I 1050 0 600 2222 F 8350 1050 S 1767952800", 1650, 8350) +
           L{"BalanceCheck Complete."},
       "1 S I 1050 0 600 2222 F 8350 1050 S 1767952800", "2222 1050 600 0 1 F 1050 S I 1767952800"},
      {"4 subway in-in without a transfer", 6666, 1,
       "1 S I 1050 0 0 1111 F 10000 1050 B 1767952700",
       kOn +
           L{"InterfaceController called by CheckLIO.",
             "S_IN_IN_Interface called by InterfaceController.",
             "InputDistributor3 called by S_IN_IN_Interface.",
             "Not_Trans_S_IN_IN called by InputDistributor3."} +
           Accepted("2", "1 B I 1050 0 200 6666 F 8750 1050 S 1767952800", 1250, 8750) +
           L{"BalanceCheck Complete."},
       "1 B I 1050 0 200 6666 F 8750 1050 S 1767952800", "6666 1050 200 0 1 F 1050 S I 1767952800"},
      {"5 in-in at an unknown kind of terminal", 1111, 1, "1 X I 0 0 0 1111 F 10000 0 S 1767952700",
       kOn + L{"InterfaceController called by CheckLIO."}, "", ""},
      {"6 get on after a get-off at the same kind", 1111, 1,
       "1 S O 0 0 0 1111 F 10000 0 S 1767952700",
       kOn + L{"TransferController called by CheckLIO."} + kGeneral +
           Accepted("2", on1, 1050, 8950),
       on1, "1111 1050 0 0 1 F 1050 S I 1767952800"},
      {"6 same kind within the window is no transfer", 6666, 1,
       "1 B O 0 0 0 6666 T 10000 1050 B 1767952790",
       kOn + L{"TransferController called by CheckLIO."} + kGeneral +
           Accepted("2", "1 B I 1050 0 0 6666 F 8950 1050 B 1767952800", 1050, 8950),
       "1 B I 1050 0 0 6666 F 8950 1050 B 1767952800", "6666 1050 0 0 1 F 1050 B I 1767952800"},
      {"7 bus after subway at 15 s is a transfer", 6666, 1,
       "1 S O 0 200 0 3333 F 10000 1250 S 1767952785",
       kOn + L{"TransferController called by CheckLIO."} + kTransfer +
           Accepted("2", "1 B I 0 0 0 6666 T 10000 1250 S 1767952800", 0, 10000),
       "1 B I 0 0 0 6666 T 10000 1250 S 1767952800", "6666 0 0 0 1 T 1250 S I 1767952800"},
      {"7 subway after bus at 15 s is a transfer", 1111, 1,
       "1 B O 0 0 0 6666 F 10000 1050 B 1767952785",
       kOn + L{"TransferController called by CheckLIO."} + kTransfer +
           Accepted("2", "1 S I 0 0 0 1111 T 10000 1050 B 1767952800", 0, 10000),
       "1 S I 0 0 0 1111 T 10000 1050 B 1767952800", "1111 0 0 0 1 T 1050 B I 1767952800"},
      {"7 a card time ahead of the clock is a transfer", 6666, 1,
       "1 S O 0 0 0 1111 F 0 1050 S 1767952900",
       kOn + L{"TransferController called by CheckLIO."} + kTransfer +
           Accepted("2", "1 B I 0 0 0 6666 T 0 1050 S 1767952800", 0, 0),
       "1 B I 0 0 0 6666 T 0 1050 S 1767952800", "6666 0 0 0 1 T 1050 S I 1767952800"},
      {"8 bus after subway at 16 s is an ordinary get-on", 6666, 1,
       "1 S O 0 200 0 3333 F 10000 1250 S 1767952784",
       kOn + L{"TransferController called by CheckLIO."} + kGeneral +
           Accepted("2", "1 B I 1050 0 0 6666 F 8950 1050 S 1767952800", 1050, 8950),
       "1 B I 1050 0 0 6666 F 8950 1050 S 1767952800", "6666 1050 0 0 1 F 1050 S I 1767952800"},
      {"9 unknown direction on the card", 1111, 1, "1 S X 0 0 0 1111 F 10000 0 S 1767952700", kOn,
       "", ""},
      {"10 bus get-off after a transfer, by time", 6666, 2,
       "1 S I 0 0 0 1111 T 10000 1050 S 1767952591",
       kOff + L{"!!!! 209 !!!"} +
           Accepted("1", "1 B O 0 600 0 6666 T 9400 1050 B 1767952800", 600, 9400),
       "1 B O 0 600 0 6666 T 9400 1050 B 1767952800", "6666 0 0 600 1 T 1050 B O 1767952800"},
      {"10 subway get-off after a transfer, one station", 2222, 2,
       "1 S I 0 0 0 1111 T 10000 1050 B 1767952700",
       kOff + Accepted("1", "1 S O 0 300 0 2222 T 9700 1050 S 1767952800", 300, 9700),
       "1 S O 0 300 0 2222 T 9700 1050 S 1767952800", "2222 0 0 300 1 T 1050 S O 1767952800"},
      {"11 ordinary subway get-off, two stations", 3333, 2,
       "1 S I 1050 0 0 1111 F 8950 1050 S 1767952700",
       kOff + Accepted("1", "1 S O 0 200 0 3333 F 8750 1250 S 1767952800", 200, 8750),
       "1 S O 0 200 0 3333 F 8750 1250 S 1767952800", "3333 0 0 200 1 F 1250 S O 1767952800"},
      {"11 ordinary bus get-off costs nothing", 6666, 2,
       "1 B I 1050 0 0 6666 F 5000 1050 S 1767952700",
       kOff + Accepted("1", "1 B O 0 0 0 6666 F 5000 1050 S 1767952800", 0, 5000),
       "1 B O 0 0 0 6666 F 5000 1050 S 1767952800", "6666 0 0 0 1 F 1050 S O 1767952800"},
      {"11 a second get-off is priced like any other", 4444, 2,
       "1 S O 0 200 0 3333 F 8750 1250 S 1767952700",
       kOff + Accepted("1", "1 S O 0 0 0 4444 F 8750 1050 S 1767952800", 0, 8750),
       "1 S O 0 0 0 4444 F 8750 1050 S 1767952800", "4444 0 0 0 1 F 1050 S O 1767952800"},
      {"get-off of a trip neither transfer nor ordinary", 1111, 2,
       "1 S I 0 0 0 1111 X 10000 1050 S 1767952700", kOff, "", ""},
      {"refused get-on", 1111, 1, "1 S O 0 0 0 1111 F 500 0 S 1767952700",
       kOn + L{"TransferController called by CheckLIO."} + kGeneral + Refused(1050, 500), "", ""},
      {"refused in-in prints no completion", 2222, 1, "1 S I 0 0 0 1111 T 1550 1050 B 1767952700",
       kOn +
           L{"InterfaceController called by CheckLIO.",
             "S_IN_IN_Interface called by InterfaceController.",
             "InputDistributor3 called by S_IN_IN_Interface.",
             "Trans_S_IN_IN called by InputDistributor3.",
             "BalanceCheck called by Trans_S_IN_IN."} +
           Refused(1650, 1550),
       "", ""},
      {"balance equal to the fee pays down to zero", 1111, 1,
       "1 B I 0 0 0 6666 T 1750 1050 S 1767952700",
       kOn +
           L{"InterfaceController called by CheckLIO.",
             "B_IN_IN_Interface called by InterfaceController.",
             "InputDistributor3 called by B_IN_IN_Interface.",
             "B_IN_IN called by InputDistributor3.", "BalanceCheck called by B_IN_IN."} +
           Accepted("2", "1 S I 1050 0 700 1111 F 0 1050 B 1767952800", 1750, 0) +
           L{"BalanceCheck Complete."},
       "1 S I 1050 0 700 1111 F 0 1050 B 1767952800", "1111 1050 700 0 1 F 1050 B I 1767952800"},
  };
}

// Effects in memory that count the card's rewrites.
struct CountingEffects : effects::MemoryEffects {
  int stores = 0;
  // The card is replaced by renaming another file onto its name, so only renames to that name are
  // counted. The count rises before the base call, so a failed rename counts too.
  int Rename(const char* from, const char* to) override {
    if (std::string_view(to) == CARD_FILE_NAME) ++stores;
    return MemoryEffects::Rename(from, to);
  }
};

// A tag at `whatTerm` on the card `before`, at kNow.
struct Tagged {
  CountingEffects fx;
  Status status;
};
// The clock, the card file and WhatTerm must be in place before the handler runs. t is filled in
// place, so the test later inspects the same effects the handler worked on. A tag of 1 means get
// on, and other values mean get off.
void RunTag(Tagged& t, int32_t whatTerm, int tag, const std::string& before) {
  t.fx.now = kNow;
  t.fx.PutFile(CARD_FILE_NAME, before);
  WhatTerm = whatTerm;
  Tag context{t.fx};
  t.status = tag == 1 ? OnSensorHandler(context) : OffSensorHandler(context);
}

class Routing : public testing::TestWithParam<Row> {};

TEST_P(Routing, ConsoleCardAndRecord) {
  const Row& row = GetParam();
  Tagged t;
  RunTag(t, row.whatTerm, row.tag, row.before);
  // A refused tag and an unknown route also end with an ok status, so this holds for the rows that
  // write nothing too.
  ASSERT_TRUE(t.status.ok());
  EXPECT_EQ(t.fx.console, Lines(row.console));
  EXPECT_EQ(t.fx.File(CARD_FILE_NAME), row.after.empty() ? row.before : row.after);
  // Comparing the text alone would miss a rewrite with the same content, so an untouched card must
  // show 0 stores and a written one exactly 1.
  EXPECT_EQ(t.fx.stores, row.after.empty() ? 0 : 1);
  const char* db = DBFileName(row.whatTerm);
  // value_or lets a DB file that was never created compare as empty. No DB exists beforehand, so
  // an accepted tag must leave exactly one line.
  EXPECT_EQ(t.fx.File(db).value_or(""), row.record.empty() ? "" : row.record + "\n");
}

// gtest needs unique names without spaces or punctuation, so two row names must still differ once
// those become '_': "9 unknown direction" turns into 9_unknown_direction. The cast to unsigned
// char is needed because isalnum is undefined for a negative char.
std::string TestName(const testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

// Rows() is evaluated while gtest registers the tests, before a test body runs, so it cannot
// depend on state that a test sets.
INSTANTIATE_TEST_SUITE_P(Table, Routing, testing::ValuesIn(Rows()), TestName);

// A clock that moves on with every read.
struct TickingEffects : effects::MemoryEffects {
  // The old value is returned and then raised, so successive reads give kNow, kNow + 1 and kNow +
  // 2.
  int64_t Now() override { return now++; }
};

TEST(RoutingClock, GetOnCardTimeIsReadAgainAfterTheOutputHandler) {
  TickingEffects fx;
  fx.now = kNow;
  fx.PutFile(CARD_FILE_NAME, "1 S O 0 0 0 1111 F 10000 0 S 1767952700");
  WhatTerm = KUSubway_ID;
  Tag tag{fx};
  // Clock reads: TransferController, OutputHandler, InputDistributor2.
  ASSERT_TRUE(OnSensorHandler(tag).ok());
  // The card carries the third read and the record the second. Reading the clock once for the
  // whole tag would make both times equal and fail here.
  EXPECT_EQ(fx.File(CARD_FILE_NAME), "1 S I 1050 0 0 1111 F 8950 1050 S 1767952802");
  EXPECT_EQ(fx.File("1111.txt"), "1111 1050 0 0 1 F 1050 S I 1767952801\n");
}

TEST(RoutingFailure, MissingCardIsAFileReadErrorWithStatusOne) {
  effects::MemoryEffects fx;
  WhatTerm = KUSubway_ID;
  Tag tag{fx};
  Status s = OnSensorHandler(tag);
  EXPECT_EQ(s.what, effects::What::Read);
  EXPECT_EQ(ReportFailure(fx, s), 1);
  EXPECT_EQ(fx.console, "File Read Error.\n");
  // A failed card read must leave nothing behind, so no file name may exist afterwards.
  EXPECT_EQ(fx.Names(), std::vector<std::string>{});
}

TEST(RoutingFailure, WrongDistributorFlagIsAWrongInputErrorWithStatusOne) {
  effects::MemoryEffects fx;
  Tag tag{fx};
  CardData card = *ParseCard("1 S O 0 0 0 1111 F 10000 0 S 1767952700");
  // Both calls finish before the loop body starts, because the list is built first. The card is
  // passed in memory, so a file found at the end would be a write made despite the wrong flag.
  for (Status s : {InputDistributor1(tag, card, 3), InputDistributor2(tag, card, 0)}) {
    EXPECT_EQ(s.what, effects::What::Input);
    // The console text builds up across reports, so it is emptied to compare each one alone.
    fx.console.clear();
    EXPECT_EQ(ReportFailure(fx, s), 1);
    EXPECT_EQ(fx.console, "Wrong Input Error!\n");
  }
  EXPECT_EQ(fx.Names(), std::vector<std::string>{});
}

// A DB that cannot be written: the debit is taken back and the DB's failure
// is what the terminal reports.
struct NoDbEffects : effects::MemoryEffects {
  // Only the DB of terminal 1111 fails, so the card can still be written and put back. Open
  // reports an error as a negative errno, while the Status checked below carries the positive
  // value.
  int Open(const char* name, int flags, mode_t mode) override {
    if (std::string_view(name) == "1111.txt") return -ENOSPC;
    return MemoryEffects::Open(name, flags, mode);
  }
};

TEST(RoutingFailure, RecordThatCannotBeWrittenPutsTheCardBack) {
  NoDbEffects fx;
  fx.now = kNow;
  const std::string before = "1 S O 0 0 0 1111 F 10000 0 S 1767952700";
  fx.PutFile(CARD_FILE_NAME, before);
  WhatTerm = KUSubway_ID;
  Tag tag{fx};
  Status s = OnSensorHandler(tag);
  EXPECT_EQ(s.what, effects::What::Write);
  EXPECT_STREQ(s.file, "1111.txt");
  EXPECT_EQ(s.error, ENOSPC);
  // The debit would have left 8950; the whole original text has to return, with its old flags and
  // time as well as the balance of 10000.
  EXPECT_EQ(fx.File(CARD_FILE_NAME), before);
  EXPECT_EQ(fx.console.find("DB Writing is Completed."), std::string::npos);
}

}  // namespace

namespace {

// Each way a tag ends, as tagterm reports it: the console's line, then the
// line on the seam's standard error, with the exit status.
TEST(RoutingFailure, EachFailureHasItsLinesOnTheSeam) {
  using effects::Fail;
  using effects::What;
  struct End {
    const char* name;
    Status failure;
    const char* console;
    const char* errors;
  };
  // Only the read and input failures have a console line; the others use standard error alone. The
  // errno texts come from the C library. A lock timeout prints nothing here but still gives status
  // 1. effects::Refused builds a Status, unlike the Refused helper above, which builds console
  // lines.
  const End rows[] = {
      {"a card that cannot be read", Fail(What::Read, CARD_FILE_NAME, ENOENT), "File Read Error.\n",
       "tagterm: usercard.txt: No such file or directory\n"},
      {"a menu answer out of range", Fail(What::Input, "the menu", EINVAL), "Wrong Input Error!\n",
       "tagterm: the menu: Invalid argument\n"},
      {"a DB that cannot be written", Fail(What::Write, "1111.txt", ENOSPC), "",
       "tagterm: cannot write 1111.txt: No space left on device\n"},
      {"a card that cannot be opened", Fail(What::Open, CARD_FILE_NAME, EACCES), "",
       "tagterm: cannot write usercard.txt: Permission denied\n"},
      {"a journal not believed", effects::Refused(".tag-journal", effects::Flaw::Unmatched), "",
       "tagterm: .tag-journal: does not match the files it names; nothing was changed (compare it "
       "with them, then move it away)\n"},
      {"the card lock refused", Fail(What::Lock, ".", EACCES), "",
       "tagterm: cannot lock the card in this directory: Permission denied\n"},
      // The wait has said which lock it gave up on.
      {"the card lock held too long", Fail(What::Lock, ".", ETIMEDOUT), "", ""},
  };
  for (const End& row : rows) {
    // Fresh effects for each row keep one report's text out of the next comparison.
    effects::MemoryEffects fx;
    EXPECT_EQ(ReportFailure(fx, row.failure), 1) << row.name;
    EXPECT_EQ(fx.console, row.console) << row.name;
    EXPECT_EQ(fx.errors, row.errors) << row.name;
  }
}

}  // namespace
