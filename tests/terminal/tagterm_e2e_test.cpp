// tagterm run for real in a temporary directory, with the clock held by
// libfaketime: whole console texts, the card file and the DB files.
//
// Clocks: most tests freeze it ("2026-01-09 10:00:00", no '@'), so every read
// gives the same second and card times are set relative to it. The menu
// notice needs time to pass between reads: "@... i179" starts at the given
// second and advances 179 s with every clock read, deterministically.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "console_texts.h"
#include "process.h"

namespace {

using testsupport::kGeneral;
using testsupport::kInit;
using testsupport::kMenu;
using testsupport::kOnStart;
using testsupport::kSelect;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFile;

// The card times and TagTime values in the tests are written out against 1767952800, the value of
// this text in UTC. Moving the clock means recomputing all of those literals, including the gaps
// that decide between a transfer and a new fare.
constexpr const char* kFrozen = "2026-01-09 10:00:00";  // 1767952800
// Console of a get-off up to the point where the path depends on the card. With transfer flag T a
// line with the riding time follows, with an unknown flag nothing follows.
const std::string kOffStart =
    "OffSensorController called by Main Controller.\n"
    "InputDistributor1 called by OffSensorHandler\n"
    "InputDistributor3 called by InputDistributor1\n"
    "AdditionalFee called by InputDistributor3.\n";
// Follows kOnStart when a get-on counts as a transfer, in the place where kGeneral stands for a
// full fare.
const std::string kTransfer =
    "TransferController called by CheckLIO.\n"
    "TransGetOnInterface called by TransferController.\n"
    "InputDistributor3 called by TransGetOnInterface.\n"
    "AdditionalFee called by InputDistributor3.\n";

// Runs one terminal process from start to end of input. The program gets no arguments and works on
// the files of its current directory, so two calls with the same dir act as two terminals sharing
// one card.
RunResult Tagterm(const TempDir& dir, const std::string& input,
                  const std::string& fakeTime = kFrozen) {
  RunOptions o;
  o.cwd = dir.path;
  o.input = input;
  o.fakeTime = fakeTime;
  // libfaketime reads its time text as local time, so without a fixed zone the same text would
  // give other epoch seconds on another machine and the literals would not match.
  o.env["TZ"] = "UTC";
  o.timeoutSeconds = 20;
  return testsupport::Run(TAGTERM_PATH, {}, o);
}

// The lines of an accepted tag from the output handler on.
std::string Accepted(int direction, const std::string& echo, int total, int balance) {
  // A direction of 2 stands for a get-on and 1 for a get-off. The echo comes without its newline,
  // which the text after it supplies. The total is the sum of the three fees in the echo: 1050 + 0
  // + 700 gives 1750 for a bus in-in after a transfer.
  return "OutputHandler called by BalanceCheck.\n"
         "InputDistributor" +
         std::to_string(direction) + " called by OutputHandler.\n" + echo +
         "\nUpdate Complete.\nDB Writing is Completed.\n"
         "DisplayInterface called by BalanceCheck.\n"
         "Tagging is processed competely.\n\n"
         "Total fee : " +
         std::to_string(total) + ".\nYour balance : " + std::to_string(balance) + ".\n";
}

// Comparing the whole directory, not just known files, also catches temporary files left behind.
// The expected lists are written in name order.
std::vector<std::string> Names(const TempDir& dir) {
  return testsupport::Entries(dir.path);
}

// Follows one card through two processes: 10000 - 1050 = 8950 at terminal 1, then 8950 - 200 =
// 8750 at terminal 3, with accreMoney going from 1050 to 1250. The console is spelled out in full
// here instead of through Accepted, so that helper is not the only statement of the format.
TEST(Tagterm, GetOnAndGetOffByTwoTerminalsInOneDirectory) {
  TempDir dir;
  // The card is one line of twelve fields without a newline. From the third on they are InOutFlag,
  // basicFee, addFee, nonAdFee, the terminal number, TransferFlag, balance, accreMoney, accureTerm
  // and TagTime, as a comparison with the echo shows.
  WriteFile(dir.File("usercard.txt"), "1 S O 0 0 0 1111 F 10000 0 S 1767952000");

  // The first input line picks the terminal, the second the menu entry. Input then ends at the
  // second menu, which is why the expected console closes with kMenu and the status is 0.
  RunResult on = Tagterm(dir, "1\n1\n", "2026-01-09 10:00:00");
  EXPECT_EQ(on.out,
            kSelect + kInit + kMenu +
                "OnSensorController called by Main Controller.\n"
                "InputDistributor2 called by OnSensorHandler\n"
                "CheckLIO called by InputDistributor2\n"
                "TransferController called by CheckLIO.\n"
                "GeneralGetOnInterface called by TransferController.\n"
                "InputDistributor3 called by GeneralGetOnInterface.\n"
                "AdditionalFee called by InputDistributor3.\n"
                "OutputHandler called by BalanceCheck.\n"
                "InputDistributor2 called by OutputHandler.\n"
                "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 0, TransferFlag : F, "
                "balance : 8950, accreMoney : 1050, accureTerm : S, TagTime : 1767952800\n"
                "Update Complete.\n"
                "DB Writing is Completed.\n"
                "DisplayInterface called by BalanceCheck.\n"
                "Tagging is processed competely.\n"
                "\n"
                "Total fee : 1050.\n"
                "Your balance : 8950.\n" +
                kMenu);
  EXPECT_EQ(on.err, "");
  EXPECT_EQ(on.status, 0);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), "1 S I 1050 0 0 1111 F 8950 1050 S 1767952800");
  // The DB line orders its fees differently from the card: basicFee, nonAdFee, addFee. The get-off
  // below shows it, with 200 as the middle fee on the card but the last one in 3333.txt.
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "1111 1050 0 0 1 F 1050 S I 1767952800\n");

  // A new process 60 seconds later has only the card file to learn of the get-on from, so this
  // also proves that the first run stored all that the get-off needs.
  RunResult off = Tagterm(dir, "3\n2\n", "2026-01-09 10:01:00");
  EXPECT_EQ(off.out,
            kSelect + kInit + kMenu +
                "OffSensorController called by Main Controller.\n"
                "InputDistributor1 called by OffSensorHandler\n"
                "InputDistributor3 called by InputDistributor1\n"
                "AdditionalFee called by InputDistributor3.\n"
                "OutputHandler called by BalanceCheck.\n"
                "InputDistributor1 called by OutputHandler.\n"
                "InOutFlag : O, basicFee : 0, addFee : 200, nonAdFee : 0, TransferFlag : F, "
                "balance : 8750, accreMoney : 1250, accureTerm : S, TagTime : 1767952860\n"
                "Update Complete.\n"
                "DB Writing is Completed.\n"
                "DisplayInterface called by BalanceCheck.\n"
                "Tagging is processed competely.\n"
                "\n"
                "Total fee : 200.\n"
                "Your balance : 8750.\n" +
                kMenu);
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), "1 S O 0 200 0 3333 F 8750 1250 S 1767952860");
  EXPECT_EQ(ReadFile(dir.File("3333.txt")), "3333 0 0 200 1 F 1250 S O 1767952860\n");
  // Starting terminal 3 and tagging there must not touch the other terminal's records.
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "1111 1050 0 0 1 F 1050 S I 1767952800\n");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"1111.txt", "3333.txt", "usercard.txt"}));
}

// A balance of 500 does not cover 1050. The fee is still shown, but the balance shown is the old
// one, and no output handler line appears because nothing is to be written.
TEST(Tagterm, RefusedGetOnLeavesBothFilesUntouched) {
  TempDir dir;
  const std::string card = "1 S O 0 0 0 1111 F 500 0 S 1767952000";
  WriteFile(dir.File("usercard.txt"), card);
  RunResult r = Tagterm(dir, "1\n1\n");
  EXPECT_EQ(r.out, kSelect + kInit + kMenu + kOnStart + kGeneral +
                       "DisplayInterface called by BalanceCheck.\n"
                       "Not enough balance..\n\n"
                       "Total fee : 1050.\n"
                       "Your balance : 500.\n" +
                       kMenu);
  // A refusal is a normal answer, not an error: the menu comes back and the run ends with 0 at end
  // of input.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), card);
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "");
}

// One tag from a given card: the console after the first menu, the card and the DB line.
struct TagCase {
  // Shown by SCOPED_TRACE when a check fails, since all cases share the same lines in RunCase.
  const char* name;
  const char* input;  // terminal choice and menu choice
  std::string card;
  // Only the text between the two menus; RunCase adds the selection, the start and both menus
  // around it.
  std::string console;
  std::string cardAfter;
  // Has to be the DB of the terminal chosen in input, so "6\n1\n" goes with 6666.txt. With another
  // file the check would look at a DB the run never wrote.
  const char* dbFile;
  std::string dbAfter;
};

// Each case gets a fresh directory, so the DB holds just the one line of this tag and cases cannot
// affect each other. The checks are EXPECTs, so a wrong console still lets the card and DB
// differences be reported.
void RunCase(const TagCase& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  WriteFile(dir.File("usercard.txt"), c.card);
  RunResult r = Tagterm(dir, c.input);
  EXPECT_EQ(r.out, kSelect + kInit + kMenu + c.console + kMenu);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), c.cardAfter);
  EXPECT_EQ(ReadFile(dir.File(c.dbFile)), c.dbAfter);
}

// Common start of the subway in-in path. The next line tells the two branches apart: Trans_S_IN_IN
// for a card with flag T, Not_Trans_S_IN_IN for F.
const std::string kSubwayInIn =
    "InterfaceController called by CheckLIO.\n"
    "S_IN_IN_Interface called by InterfaceController.\n"
    "InputDistributor3 called by S_IN_IN_Interface.\n";
// Common start of the bus in-in path. With flag T it goes on to B_IN_IN, with F it falls back to
// the general get-on and its plain fare.
const std::string kBusInIn =
    "InterfaceController called by CheckLIO.\n"
    "B_IN_IN_Interface called by InterfaceController.\n"
    "InputDistributor3 called by B_IN_IN_Interface.\n";

TEST(Tagterm, InInCases) {
  const TagCase cases[] = {
      {"bus in-in after a transfer", "6\n1\n", "1 B I 0 0 0 6666 T 10000 1050 S 1767952700",
       kOnStart + kBusInIn +
           "B_IN_IN called by InputDistributor3.\nBalanceCheck called by B_IN_IN.\n" +
           Accepted(2,
                    "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 700, TransferFlag : "
                    "F, balance : 8250, accreMoney : 1050, accureTerm : B, TagTime : 1767952800",
                    1750, 8250) +
           "BalanceCheck Complete.\n",
       "1 B I 1050 0 700 6666 F 8250 1050 B 1767952800", "6666.txt",
       "6666 1050 700 0 1 F 1050 B I 1767952800\n"},
      {"bus in-in without a transfer", "6\n1\n", "1 B I 0 0 0 6666 F 10000 0 S 1767952700",
       kOnStart + kBusInIn +
           "GeneralGetOnInterface called by InputDistributor3.\n"
           "InputDistributor3 called by GeneralGetOnInterface.\n"
           "AdditionalFee called by InputDistributor3.\n" +
           Accepted(2,
                    "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 0, TransferFlag : "
                    "F, balance : 8950, accreMoney : 1050, accureTerm : B, TagTime : 1767952800",
                    1050, 8950),
       "1 B I 1050 0 0 6666 F 8950 1050 B 1767952800", "6666.txt",
       "6666 1050 0 0 1 F 1050 B I 1767952800\n"},
      {"subway in-in after a transfer", "2\n1\n", "1 S I 0 0 0 1111 T 10000 1050 B 1767952700",
       kOnStart + kSubwayInIn +
           "Trans_S_IN_IN called by InputDistributor3.\n"
           "BalanceCheck called by Trans_S_IN_IN.\n" +
           Accepted(2,
                    "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 600, TransferFlag : "
                    "F, balance : 8350, accreMoney : 1050, accureTerm : S, TagTime : 1767952800",
                    1650, 8350) +
           "BalanceCheck Complete.\n",
       "1 S I 1050 0 600 2222 F 8350 1050 S 1767952800", "2222.txt",
       "2222 1050 600 0 1 F 1050 S I 1767952800\n"},
      {"subway in-in without a transfer", "4\n1\n", "1 S I 1050 0 0 1111 F 1250 1050 S 1767952700",
       kOnStart + kSubwayInIn + "Not_Trans_S_IN_IN called by InputDistributor3.\n" +
           Accepted(2,
                    "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 200, TransferFlag : "
                    "F, balance : 0, accreMoney : 1050, accureTerm : S, TagTime : 1767952800",
                    1250, 0) +
           "BalanceCheck Complete.\n",
       "1 S I 1050 0 200 4444 F 0 1050 S 1767952800", "4444.txt",
       "4444 1050 200 0 1 F 1050 S I 1767952800\n"},
      {"refused in-in", "1\n1\n", "1 B I 0 0 0 6666 T 1650 1050 S 1767952700",
       kOnStart + kBusInIn +
           "B_IN_IN called by InputDistributor3.\nBalanceCheck called by B_IN_IN.\n"
           "DisplayInterface called by BalanceCheck.\nNot enough balance..\n\n"
           "Total fee : 1750.\nYour balance : 1650.\n",
       "1 B I 0 0 0 6666 T 1650 1050 S 1767952700", "1111.txt", ""},
  };
  for (const auto& c : cases) RunCase(c);
}

// The window is measured from the card's TagTime to the frozen clock and includes its end:
// 1767952800 - 1767952785 = 15 is still a transfer, 1767952784 gives 16 and a new fare. Both
// directions between bus and subway are tried, as each could have its own limit.
TEST(Tagterm, TransferWindowOf15SecondsFromBothKinds) {
  // A transfer costs nothing at get-on, so total 0 and balance 10000 are fixed here. The flag
  // turns to T, and accreMoney and accureTerm are carried over from the card.
  auto transfer = [](const char* echo) {
    return kOnStart + kTransfer + Accepted(2, echo, 0, 10000);
  };
  // A full fare takes 1050 from 10000 and restarts accreMoney at 1050, even where the card held
  // 1250. accureTerm stays as the card had it, unlike in the in-in cases, where it takes the kind
  // of the trip.
  auto general = [](const char* echo) {
    return kOnStart + kGeneral + Accepted(2, echo, 1050, 8950);
  };
  const TagCase cases[] = {
      {"bus 15 s after a subway get-off", "6\n1\n", "1 S O 0 200 0 3333 F 10000 1250 S 1767952785",
       transfer("InOutFlag : I, basicFee : 0, addFee : 0, nonAdFee : 0, TransferFlag : T, "
                "balance : 10000, accreMoney : 1250, accureTerm : S, TagTime : 1767952800"),
       "1 B I 0 0 0 6666 T 10000 1250 S 1767952800", "6666.txt",
       "6666 0 0 0 1 T 1250 S I 1767952800\n"},
      {"bus 16 s after a subway get-off", "6\n1\n", "1 S O 0 200 0 3333 F 10000 1250 S 1767952784",
       general("InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 0, TransferFlag : F, "
               "balance : 8950, accreMoney : 1050, accureTerm : S, TagTime : 1767952800"),
       "1 B I 1050 0 0 6666 F 8950 1050 S 1767952800", "6666.txt",
       "6666 1050 0 0 1 F 1050 S I 1767952800\n"},
      {"subway 15 s after a bus get-off", "1\n1\n", "1 B O 0 0 0 6666 F 10000 1050 B 1767952785",
       transfer("InOutFlag : I, basicFee : 0, addFee : 0, nonAdFee : 0, TransferFlag : T, "
                "balance : 10000, accreMoney : 1050, accureTerm : B, TagTime : 1767952800"),
       "1 S I 0 0 0 1111 T 10000 1050 B 1767952800", "1111.txt",
       "1111 0 0 0 1 T 1050 B I 1767952800\n"},
      {"subway 16 s after a bus get-off", "1\n1\n", "1 B O 0 0 0 6666 F 10000 1050 B 1767952784",
       general("InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 0, TransferFlag : F, "
               "balance : 8950, accreMoney : 1050, accureTerm : B, TagTime : 1767952800"),
       "1 S I 1050 0 0 1111 F 8950 1050 B 1767952800", "1111.txt",
       "1111 1050 0 0 1 F 1050 B I 1767952800\n"},
  };
  for (const auto& c : cases) RunCase(c);
}

// The fee grows by 100 for each full 30 seconds of riding, and the gaps sit on both sides of a
// step: 29 gives 0, 30 gives 100, 209 / 30 = 6 gives 600 and 210 / 30 = 7 gives 700. The fee lands
// in addFee, while accreMoney stays at 1050 and the flag stays T.
TEST(Tagterm, BusFeeAfterATransferByRidingTime) {
  struct Gap {
    int gap, fee;
  };
  for (Gap g : {Gap{29, 0}, Gap{30, 100}, Gap{209, 600}, Gap{210, 700}}) {
    // The clock is frozen, so the riding time is set by moving the card's get-on back: a gap of 30
    // gives 1767952770.
    const std::string tagTime = std::to_string(1767952800 - g.gap);
    const std::string balance = std::to_string(10000 - g.fee);
    const std::string fee = std::to_string(g.fee);
    // The "!!!!" line is printed by the program itself and holds the riding time in seconds, so it
    // checks the measured gap apart from the fee made from it.
    RunCase({"bus get-off", "6\n2\n", "1 S I 0 0 0 1111 T 10000 1050 S " + tagTime,
             kOffStart + "!!!! " + std::to_string(g.gap) + " !!!\n" +
                 Accepted(1,
                          "InOutFlag : O, basicFee : 0, addFee : " + fee +
                              ", nonAdFee : 0, TransferFlag : T, balance : " + balance +
                              ", accreMoney : 1050, accureTerm : B, TagTime : 1767952800",
                          g.fee, 10000 - g.fee),
             "1 B O 0 " + fee + " 0 6666 T " + balance + " 1050 B 1767952800", "6666.txt",
             "6666 0 0 " + fee + " 1 T 1050 B O 1767952800\n"});
  }
}

// A run with the clock stepped by libfaketime ("@<start> i<step>"), in a
// directory of its own holding `card`: its output and its 1111.txt.
// libfaketime now and then leaves a process of such a clock on the real one
// (about one run in two hundred here, `date` alike); a run whose times are
// not the stepped ones tells nothing of tagterm, so it is made again.
struct SteppedRun {
  std::string out;
  std::string db;
};

// Repeats a run until its printed TagTime fits the stepped clock, at most five times. If none
// fits, the last run is returned and the caller's comparison fails, so a lasting clock problem
// does not pass unseen.
SteppedRun TagtermStepped(const std::string& card, const std::string& input, int step) {
  // Must be the same instant as the text in fakeTime, since the check below measures from it.
  constexpr int64_t kStart = 1767952800;  // 2026-01-09 10:00:00 UTC
  const std::string fakeTime = "@2026-01-09 10:00:00 i" + std::to_string(step);
  SteppedRun run;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A new directory for each attempt: the one before has already debited its card and written
    // its DB, and would change the result.
    TempDir dir;
    WriteFile(dir.File("usercard.txt"), card);
    run = {Tagterm(dir, input, fakeTime).out, ReadFile(dir.File("1111.txt"))};
    std::size_t at = run.out.find("TagTime : ");
    // Without a TagTime there is nothing to judge the clock by, so the run is handed back as it
    // is.
    if (at == std::string::npos) break;
    // 10 is the length of "TagTime : ". stoll stops at the newline after the digits.
    int64_t shown = std::stoll(run.out.substr(at + 10));
    // A wide margin over the few clock reads of a run: with step 179 the tag shows start + 4 * 179
    // = 716, and the limit is start + 17900. A run showing the real time of a later day lies
    // beyond it and is made again.
    if (shown < kStart + 100 * step) break;  // the stepped clock held
  }
  return run;
}

// Clock reads with "i<step>": start, menu, TransferController, OutputHandler,
// InputDistributor2, menu: each one step later than the one before.
TEST(Tagterm, ThreeMinutesNoticeFrom180Seconds) {
  // Last tagged 800 seconds before the start, and with the same kind of terminal, so the tag is a
  // full fare in both blocks and only the notice differs.
  const std::string card = "1 S O 0 0 0 1111 F 10000 0 S 1767952000";
  {
    // The first menu read comes 179 seconds after the start, one short of the notice. The later
    // reads explain the two times: 1767952800 + 3 * 179 = 1767953337 in the DB and + 4 * 179 =
    // 1767953516 on the card. The last input, 3, is no menu choice; it brings the notice up at the
    // second menu without a further tag.
    SteppedRun r = TagtermStepped(card, "1\n1\n3\n", 179);
    EXPECT_EQ(r.out,
              kSelect + kInit + kMenu + kOnStart + kGeneral +
                  Accepted(2,
                           "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 0, "
                           "TransferFlag : F, balance : 8950, accreMoney : 1050, accureTerm : S, "
                           "TagTime : 1767953516",
                           1050, 8950) +
                  kMenu + "3 minutes over.\nWrong Input Error\n" + kMenu);
    // The DB record keeps the output handler's time; the card got the time read again.
    EXPECT_EQ(r.db, "1111 1050 0 0 1 F 1050 S I 1767953337\n");
  }
  {
    // At exactly 180 seconds the notice appears, so the limit is inclusive. It comes after the
    // choice is read and does not stop it: the get-on still runs, with TagTime 1767952800 + 4 *
    // 180 = 1767953520.
    SteppedRun r = TagtermStepped(card, "1\n1\n", 180);
    EXPECT_EQ(r.out,
              kSelect + kInit + kMenu + "3 minutes over.\n" + kOnStart + kGeneral +
                  Accepted(2,
                           "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 0, "
                           "TransferFlag : F, balance : 8950, accreMoney : 1050, accureTerm : S, "
                           "TagTime : 1767953520",
                           1050, 8950) +
                  kMenu);
  }
}

// Choosing a terminal empties that terminal's DB but first moves its lines to an archive. The
// 1111.txt record is there to show that another terminal's DB is left alone.
TEST(Tagterm, RestartEmptiesOnlyItsOwnDb) {
  TempDir dir;
  WriteFile(dir.File("usercard.txt"), "1 S O 0 0 0 1111 F 10000 0 S 1767952000");
  WriteFile(dir.File("3333.txt"), "3333 0 0 200 1 F 1250 S O 1767952000\n");
  WriteFile(dir.File("1111.txt"), "1111 1050 0 0 1 F 1050 S I 1767951000\n");
  // Input ends right at the menu, so whatever changed in the directory was done by the start
  // alone.
  RunResult r = Tagterm(dir, "3\n");
  EXPECT_EQ(r.out, kSelect + kInit + kMenu);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("3333.txt")), "");
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "1111 1050 0 0 1 F 1050 S I 1767951000\n");
  // What the restart emptied out is kept beside the DB, to be settled.
  EXPECT_EQ(ReadFile(dir.File("3333.archive.txt")), "3333 0 0 200 1 F 1250 S O 1767952000\n");
  EXPECT_EQ(Names(dir),
            (std::vector<std::string>{"1111.txt", "3333.archive.txt", "3333.txt", "usercard.txt"}));
  // A second restart adds to the archive; an empty DB adds nothing.
  WriteFile(dir.File("3333.txt"), "3333 1050 0 0 1 F 1050 S I 1767953000\n");
  // The first of these restarts moves the new line to the archive, the second finds an empty DB.
  // They are ASSERTs because the archive check below means nothing if either run failed.
  ASSERT_EQ(Tagterm(dir, "3\n").status, 0);
  ASSERT_EQ(Tagterm(dir, "3\n").status, 0);
  // Old line first: the archive is appended to, not replaced, and no line is there twice.
  EXPECT_EQ(ReadFile(dir.File("3333.archive.txt")),
            "3333 0 0 200 1 F 1250 S O 1767952000\n3333 1050 0 0 1 F 1050 S I 1767953000\n");
  EXPECT_EQ(ReadFile(dir.File("3333.txt")), "");
}

// ---------------------------------------------------------------- faults 1 to 8

TEST(TagtermFaults, EndOfInputEndsCleanly) {
  TempDir dir;
  RunResult atSelection = Tagterm(dir, "");
  EXPECT_EQ(atSelection.out, kSelect);
  EXPECT_EQ(atSelection.status, 0);
  // Checked before the next run, which picks a terminal in this same directory. Until a terminal
  // is chosen, nothing may be created.
  EXPECT_EQ(Names(dir), std::vector<std::string>{});
  RunResult atMenu = Tagterm(dir, "5\n");
  EXPECT_EQ(atMenu.out, kSelect + kInit + kMenu);
  EXPECT_EQ(atMenu.status, 0);
}

TEST(TagtermFaults, TerminalChoiceOutsideOneToSixIsAskedAgain) {
  TempDir dir;
  // Covers a number above the range, zero, text, a negative number and one too large for a 32-bit
  // int. The sixth line is valid and shows that none of the bad ones blocked the input.
  RunResult r = Tagterm(dir, "7\n0\nx\n-1\n99999999999\n2\n");
  std::string again;
  // The count has to match the number of bad lines in the input: each gets one error and one new
  // selection text.
  for (int i = 0; i < 5; ++i) again += "Wrong Input Error\n" + kSelect;
  EXPECT_EQ(r.out, kSelect + again + kInit + kMenu);
  EXPECT_EQ(r.status, 0);
  // The start creates the DB of the accepted terminal only, and does so without a card file being
  // present.
  EXPECT_EQ(Names(dir), std::vector<std::string>{"2222.txt"});
}

TEST(TagtermFaults, MenuInputThatIsNoNumberIsAnsweredOnce) {
  TempDir dir;
  const std::string card = "1 S O 0 0 0 1111 F 10000 0 S 1767952000";
  WriteFile(dir.File("usercard.txt"), card);
  // "abc 1" must be dropped as a whole line. If only the word were skipped, the 1 behind it would
  // be taken as a get-on and debit the card. 0 and 3 are the numbers just outside the two menu
  // choices.
  RunResult r = Tagterm(dir, "1\nabc 1\n0\n3\n");
  EXPECT_EQ(r.out, kSelect + kInit + kMenu + "Wrong Input Error\n" + kMenu + "Wrong Input Error\n" +
                       kMenu + "Wrong Input Error\n" + kMenu);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), card);
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "");
}

TEST(TagtermFaults, MissingOrIncompleteCardIsAFileReadError) {
  struct Card {
    const char* name;
    const char* text;  // nullptr: no card file
    const char* menu;
  };
  // The second card lacks its last field, the TagTime; the third has all twelve, but text where
  // the balance belongs. Get-on and get-off are both tried, since each reads the card on its own
  // path.
  for (Card c : {Card{"missing", nullptr, "1\n"},
                 Card{"eleven fields", "1 S O 0 0 0 1111 F 10000 0 S", "1\n"},
                 Card{"text for a number", "1 S O 0 0 0 1111 F ten 0 S 1767952000", "2\n"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.text != nullptr) WriteFile(dir.File("usercard.txt"), c.text);
    // The extra "1\n" would be a further get-on. It must stay unread, as the error ends the
    // program, so no second menu is expected.
    RunResult r = Tagterm(dir, std::string("1\n") + c.menu + "1\n");
    // The controller announces itself before the card is read, so this line comes even when there
    // is no card.
    std::string first = c.menu[0] == '1' ? "OnSensorController called by Main Controller.\n"
                                         : "OffSensorController called by Main Controller.\n";
    EXPECT_EQ(r.out, kSelect + kInit + kMenu + first + "File Read Error.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadFile(dir.File("1111.txt")), "");
    if (c.text != nullptr) {
      EXPECT_EQ(ReadFile(dir.File("usercard.txt")), c.text);
    }
  }
}

// The eighth field, the transfer flag, is X, neither F nor T. The get-off prints its opening
// lines, finds no fee path and returns to the menu with card and DB unchanged.
TEST(TagtermFaults, GetOffOfAnUnknownTripKindEndsSilently) {
  TempDir dir;
  const std::string card = "1 S I 0 0 0 1111 X 10000 1050 S 1767952000";
  WriteFile(dir.File("usercard.txt"), card);
  RunResult r = Tagterm(dir, "3\n2\n");
  EXPECT_EQ(r.out, kSelect + kInit + kMenu + kOffStart + kMenu);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), card);
  EXPECT_EQ(ReadFile(dir.File("3333.txt")), "");
}

const std::string kCard = "1 S O 0 0 0 1111 F 10000 0 S 1767952000";
// Stops just before the "InOutFlag" echo and "Update Complete.". The tests below expect exactly
// this text, which pins down that neither is printed unless the commit succeeded.
const std::string kUpToCardWrite =
    kSelect + kInit + kMenu + kOnStart + kGeneral +
    "OutputHandler called by BalanceCheck.\nInputDistributor2 called by OutputHandler.\n";

TEST(TagtermFaults, CardThatCannotBeWrittenStaysAsItWas) {
  TempDir dir;
  WriteFile(dir.File("usercard.txt"), kCard);
  // No file may grow: the temporary card cannot be written.
  RunOptions o;
  o.cwd = dir.path;
  o.input = "1\n1\n";
  // With a file size limit of 0 no byte can be written, though empty files can still be created.
  // The kernel would kill the process with SIGXFSZ; ignoring it, which survives exec, makes the
  // write fail with "File too large" instead. The path comes in as "$0", so it needs no quoting
  // inside the script.
  RunResult r = testsupport::Run("/bin/sh",
                                 {"-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\"", TAGTERM_PATH}, o);
  // The tag's intent, the first thing written, cannot be, so nothing is;
  // and the rider is not told the card was updated.
  EXPECT_EQ(r.out, kUpToCardWrite);
  EXPECT_EQ(r.err, "tagterm: cannot write .tag-journal: File too large\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), kCard);
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"1111.txt", "usercard.txt"}));
}

TEST(TagtermFaults, ReadOnlyCardIsNotRewritten) {
  // Permission bits do not hold root back, so the write would succeed and the test would fail for
  // no fault of the program.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  WriteFile(dir.File("usercard.txt"), kCard);
  // Only the card is read-only; the directory stays writable, and POSIX lets a new file be renamed
  // over a read-only one. The expected "Permission denied" therefore depends on the card's own
  // mode being heeded.
  ASSERT_EQ(chmod(dir.File("usercard.txt").c_str(), 0444), 0);
  RunResult r = Tagterm(dir, "1\n1\n");
  // The commit, which writes the record first, takes it back when the card
  // cannot be replaced; the rider is not told the card was updated.
  EXPECT_EQ(r.out, kUpToCardWrite);
  EXPECT_EQ(r.err, "tagterm: cannot write usercard.txt: Permission denied\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), kCard);
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"1111.txt", "usercard.txt"}));
}

// A full disk: the tag's intent still fits in the last free page, the record
// does not.
TEST(TagtermFaults, DbThatCannotBeAppendedEndsWithTheCardAsBefore) {
  testsupport::Tmpfs disk(256 * 1024);
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs may be mounted here";
  WriteFile(disk.File("usercard.txt"), kCard);
  // Comes after the card is written, as there would be no room for it later.
  testsupport::FillUp(disk.File("filler"), 1);
  RunOptions o;
  o.cwd = disk.path;
  o.input = "1\n1\n";
  o.fakeTime = "2026-01-09 10:00:00";
  o.env["TZ"] = "UTC";
  // Called directly because Tagterm takes a TempDir, so the frozen clock and the zone are set by
  // hand above.
  RunResult r = testsupport::Run(TAGTERM_PATH, {}, o);
  EXPECT_EQ(r.out, kUpToCardWrite);
  // The message names the DB, not the journal, which proves that the run got past the intent and
  // failed at the record.
  EXPECT_EQ(r.err, "tagterm: cannot write 1111.txt: No space left on device\n");
  EXPECT_EQ(r.status, 1);
  // The debit of a tag without its record is taken back.
  EXPECT_EQ(ReadFile(disk.File("usercard.txt")), kCard);
  EXPECT_EQ(ReadFile(disk.File("1111.txt")), "");
}

TEST(TagtermFaults, DbThatCannotBeCreatedStopsTheStart) {
  TempDir dir;
  WriteFile(dir.File("usercard.txt"), kCard);
  // A directory in the DB's place makes opening it for writing fail for root as well, which a
  // permission bit would not.
  std::filesystem::create_directory(dir.File("1111.txt"));
  RunResult r = Tagterm(dir, "1\n1\n");
  // The start must stop before kInit, so no menu is offered by a terminal that cannot record its
  // tags.
  EXPECT_EQ(r.out, kSelect);
  EXPECT_EQ(r.err, "tagterm: cannot write 1111.txt: Is a directory\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), kCard);
}

// Both processes read, change and replace the same card at the same time. If one worked from a
// card read before the other's write, that debit would vanish and the final balance would be above
// 60000.
TEST(TagtermFaults, TwoTerminalsTaggingAtOnceLoseNoDebit) {
  TempDir dir;
  constexpr int kTags = 100;  // get-offs per terminal; each costs 200 wherever it starts
  WriteFile(dir.File("usercard.txt"), "1 S I 1050 0 0 1111 F 100000 1050 S 1767952000");
  std::string offs;
  for (int i = 0; i < kTags; ++i) offs += "2\n";
  WriteFile(dir.File("in1"), "1\n" + offs);
  WriteFile(dir.File("in3"), "3\n" + offs);
  RunOptions o;
  o.cwd = dir.path;
  // Both terminals run in the background and are waited for by process id. The first status is
  // saved in x, because the second wait overwrites $?. The clock is the real one here, so the tag
  // time is matched only as digits.
  RunResult r = testsupport::Run(
      "/bin/sh",
      {"-c",
       "\"$0\" <in1 >out1 & a=$!; \"$0\" <in3 >out3 & b=$!; wait $a; x=$?; wait $b; echo $x $?",
       TAGTERM_PATH},
      o);
  EXPECT_EQ(r.out, "0 0\n");
  // Whichever terminal tagged last, every one of the 200 debits is on the card.
  EXPECT_TRUE(std::regex_match(ReadFile(dir.File("usercard.txt")),
                               std::regex("1 S O 0 200 0 (1111|3333) F 60000 1250 S [0-9]+")))
      << ReadFile(dir.File("usercard.txt"));
  // Counted per DB, so a record lost, doubled or written to the other terminal's file shows up
  // even when the balance is right.
  for (const char* db : {"1111.txt", "3333.txt"}) {
    std::string lines = ReadFile(dir.File(db));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), kTags) << db;
  }
  // in1, in3, out1 and out3 belong to the test itself. Beyond them only the card and the two DBs
  // may remain, so 200 commits left no working files behind.
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"1111.txt", "3333.txt", "in1", "in3", "out1",
                                                  "out3", "usercard.txt"}));
}

}  // namespace
