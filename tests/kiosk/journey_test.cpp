// A rider's day through the real programs: a card from the kiosk, a refused
// get-on, a top-up, a subway ride, a transfer to the bus, the settlement,
// the report of the kiosk's takings;
// and the kiosk and terminals sharing the card at the same moment.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "terminal/TerminalHDR.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::TempDir;

RunOptions At(const TempDir& dir, const std::string& time, const std::string& input = "") {
  RunOptions o;
  o.cwd = dir.path;
  o.fakeTime = time;
  o.input = input;
  o.env["TZ"] = "UTC";
  return o;
}

// One terminal program started as `terminal` and given the menu choices.
testsupport::RunResult Terminal(const TempDir& dir, const std::string& time, int terminal,
                                const std::string& choices) {
  return testsupport::Run(TAGTERM_PATH, {},
                          At(dir, time, std::to_string(terminal) + "\n" + choices));
}

std::string Card(const TempDir& dir) {
  return ReadFile(dir.File("usercard.txt"));
}

// The figure on the line of the text report that `label` begins.
std::string Figure(const std::string& text, const std::string& label) {
  std::size_t at = text.find("\n  " + label + " ");
  if (at == std::string::npos) return "";
  std::istringstream line(text.substr(at + 3 + label.size()));
  std::string figure;
  line >> figure;
  return figure;
}

TEST(Journey, FromTheKioskThroughTheTerminalsToTheLedgers) {
  TempDir dir;
  auto issued = testsupport::Run(CARDKIOSK_PATH, {"issue", "--user", "1", "--balance", "1000"},
                                 At(dir, "2026-01-09 08:00:00"));
  ASSERT_EQ(issued.status, 0) << issued.err;
  EXPECT_EQ(Card(dir), "1 S O 0 0 0 1111 F 1000 0 S 1767945584");

  // 1000 won does not cover the base fare: nothing changes.
  auto refused = Terminal(dir, "2026-01-09 08:29:00", 1, "1\n");
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.out.find("Not enough balance..\n\nTotal fee : 1050.\nYour balance : 1000.\n"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(Card(dir), "1 S O 0 0 0 1111 F 1000 0 S 1767945584");
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "");

  auto topped = testsupport::Run(CARDKIOSK_PATH, {"topup", "9000"}, At(dir, "2026-01-09 08:29:30"));
  EXPECT_EQ(topped.status, 0);
  EXPECT_EQ(topped.out, "Topped up 9000 won; the balance is 10000 won.\n");

  auto on = Terminal(dir, "2026-01-09 08:30:00", 1, "1\n");
  EXPECT_EQ(on.status, 0) << on.err;
  EXPECT_EQ(Card(dir), "1 S I 1050 0 0 1111 F 8950 1050 S 1767947400");

  auto off = Terminal(dir, "2026-01-09 08:45:00", 3, "2\n");
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(Card(dir), "1 S O 0 200 0 3333 F 8750 1250 S 1767948300");

  // On the bus ten seconds later: a transfer, then off at once.
  auto bus = Terminal(dir, "2026-01-09 08:45:10", 6, "1\n2\n");
  EXPECT_EQ(bus.status, 0) << bus.err;
  EXPECT_EQ(Card(dir), "1 B O 0 0 0 6666 T 8750 1250 B 1767948310");

  for (int idle : {2, 4, 5}) EXPECT_EQ(Terminal(dir, "2026-01-09 08:00:00", idle, "").status, 0);

  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "1111 1050 0 0 1 F 1050 S I 1767947400\n");
  EXPECT_EQ(ReadFile(dir.File("3333.txt")), "3333 0 0 200 1 F 1250 S O 1767948300\n");
  EXPECT_EQ(ReadFile(dir.File("6666.txt")),
            "6666 0 0 0 1 T 1250 S I 1767948310\n"
            "6666 0 0 0 1 T 1250 B O 1767948310\n");

  auto shown = testsupport::Run(CARDKIOSK_PATH, {"show"}, At(dir, "2026-01-09 09:00:00"));
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out,
            "User     : 1\n"
            "Balance  : 8750 won\n"
            "Last tag : off at Bus Station\n"
            "Tagged   : 2026-01-09 08:45:10 UTC\n"
            "Trip     : transfer\n");

  // The 1250 of the subway ride is split over the whole journey.
  auto settled = testsupport::Run(FARECLEAR_PATH, {}, At(dir, "2026-01-09 18:00:00"));
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.out,
            "DB Read Complete.\n"
            "Non_Ad_Calculator called by DBRead\n"
            "TransferCalculator called by Non_Ad_Calculator.\n"
            "GeneralCalculator called by TransferCalculator.\n"
            "OuputHandler called by GeneralCalculator.\n"
            "Overall Fee : 1250\n"
            "Subway Fee : 625\n"
            "Bus Fee : 625\n");
  EXPECT_EQ(ReadFile(dir.File("SubwayCompany.txt")),
            "Date : Fri Jan  9 18:00:00 2026\nSubway Income : 625 Won\n");
  EXPECT_EQ(ReadFile(dir.File("BusCompany.txt")),
            "Date : Fri Jan  9 18:00:00 2026\nBus Income : 625 Won\n");

  // The kiosk's takings: every sale a line, and the money in is the card's
  // balance plus the fares paid, to the won; a card replaced leaves with
  // its balance, and the books still close.
  EXPECT_EQ(ReadFile(dir.File("KioskSales.txt")),
            "1767945600 issue 1 1000 0 1000\n"
            "1767947370 topup 1 9000 1000 10000\n");
  auto report =
      testsupport::Run(FAREREPORT_PATH, {"--format", "json"}, At(dir, "2026-01-09 18:00:00"));
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("\"money_in\": 10000, \"replaced\": 0, \"money_out\": 1250, "
                            "\"implied_balance\": 8750,"),
            std::string::npos)
      << report.out;
  auto replaced =
      testsupport::Run(CARDKIOSK_PATH, {"issue", "--force", "--user", "2", "--balance", "3000"},
                       At(dir, "2026-01-09 19:00:00"));
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  report = testsupport::Run(FAREREPORT_PATH, {}, At(dir, "2026-01-09 19:00:00"));
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("  issues 2, top-ups 1, users 2\n"), std::string::npos) << report.out;
  EXPECT_EQ(Figure(report.out, "less what the cards an issue replaced held"), "8750");
  EXPECT_EQ(Figure(report.out, "the card balances they imply"), "3000");
}

// The kiosk names each station as the terminal's own menu does.
TEST(Journey, StationNamesMatchTheTerminalMenu) {
  TempDir dir;
  auto menu = testsupport::Run(TAGTERM_PATH, {}, At(dir, "2026-01-09 08:00:00"));
  ASSERT_EQ(menu.status, 0);
  std::istringstream lines(menu.out);
  std::string line;
  std::regex entry("([1-6])\\.(.+)");
  int seen = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    ++seen;
    int id = std::stoi(m[1]) * 1111;
    testsupport::WriteFile(dir.File("usercard.txt"),
                           "3 S O 0 0 0 " + std::to_string(id) + " F 100 0 S 1767945600");
    auto shown = testsupport::Run(CARDKIOSK_PATH, {"show"}, At(dir, "2026-01-09 08:00:00"));
    EXPECT_NE(shown.out.find("\nLast tag : off at " + m[2].str() + "\n"), std::string::npos)
        << shown.out;
  }
  EXPECT_EQ(seen, 6) << menu.out;
}

int SumOfFares(const std::string& db) {
  std::istringstream in(db);
  int terminal = 0, basic = 0, nonAd = 0, add = 0, sum = 0;
  std::string rest;
  while (in >> terminal >> basic >> nonAd >> add && std::getline(in, rest))
    sum += basic + nonAd + add;
  return sum;
}

// Top-ups made while a terminal is tagging the same card lose neither a
// top-up nor a fare: both hold the card lock for their whole update.
TEST(Journey, TopUpsDuringTagsLoseNoMoney) {
  constexpr int START = 1000000, TOPUPS = 60, TOPUP = 1000, PAIRS = 150;
  TempDir dir;
  ASSERT_EQ(
      testsupport::Run(CARDKIOSK_PATH, {"issue", "--user", "9", "--balance", std::to_string(START)},
                       At(dir, ""))
          .status,
      0);
  std::string choices;
  for (int i = 0; i < PAIRS; ++i) choices += "1\n2\n";

  testsupport::RunResult tags;
  std::thread terminal([&] { tags = Terminal(dir, "", 1, choices); });
  int failedTopUps = 0;
  for (int i = 0; i < TOPUPS; ++i) {
    if (testsupport::Run(CARDKIOSK_PATH, {"topup", std::to_string(TOPUP)}, At(dir, "")).status != 0)
      ++failedTopUps;
  }
  terminal.join();

  EXPECT_EQ(failedTopUps, 0);
  EXPECT_EQ(tags.status, 0) << tags.err;
  int fares = SumOfFares(ReadFile(dir.File("1111.txt")));
  EXPECT_EQ(fares, PAIRS * 1250);
  auto card = terminal::ParseCard(Card(dir));
  ASSERT_TRUE(card.has_value()) << Card(dir);
  EXPECT_EQ(card->balance, START + TOPUPS * TOPUP - fares);
}

// A restart empties the DB but keeps its records in the archive beside it,
// which settles, as the README says, to what the DB would have.
TEST(Journey, ARestartsArchiveSettlesAsItsDbDid) {
  TempDir dir, scratch;
  testsupport::WriteFile(dir.File("usercard.txt"), "1 S O 0 200 0 3333 F 10000 1250 S 0");
  ASSERT_EQ(Terminal(dir, "2026-01-09 08:30:00", 1, "1\n").status, 0);
  ASSERT_EQ(Terminal(dir, "2026-01-09 08:40:00", 3, "2\n").status, 0);
  for (int idle : {2, 4, 5, 6}) ASSERT_EQ(Terminal(dir, "2026-01-09 08:00:00", idle, "").status, 0);
  auto before = testsupport::Run(FARECLEAR_PATH, {}, At(dir, "2026-01-09 18:00:00"));
  ASSERT_EQ(before.status, 0) << before.err;

  const std::string db = ReadFile(dir.File("1111.txt"));
  ASSERT_EQ(Terminal(dir, "2026-01-09 09:00:00", 1, "").status, 0);
  EXPECT_EQ(ReadFile(dir.File("1111.txt")), "");
  EXPECT_EQ(ReadFile(dir.File("1111.archive.txt")), db);

  for (const char* name : terminal::DB_FILE_NAMES)
    testsupport::WriteFile(scratch.File(name), ReadFile(dir.File(name)));
  testsupport::WriteFile(scratch.File("1111.txt"), ReadFile(dir.File("1111.archive.txt")));
  auto archived = testsupport::Run(FARECLEAR_PATH, {}, At(scratch, "2026-01-09 18:00:00"));
  EXPECT_EQ(archived.status, 0) << archived.err;
  EXPECT_EQ(archived.out, before.out);
}

// A card fresh from the kiosk opens no transfer window: a bus get-on the
// same second pays the base fare.
TEST(Journey, AFreshCardsFirstGetOnIsNoTransfer) {
  TempDir dir;
  ASSERT_EQ(testsupport::Run(CARDKIOSK_PATH, {"issue", "--user", "1", "--balance", "5000"},
                             At(dir, "2026-01-09 08:00:00"))
                .status,
            0);
  auto on = Terminal(dir, "2026-01-09 08:00:00", 6, "1\n");
  EXPECT_NE(on.out.find("Total fee : 1050.\nYour balance : 3950.\n"), std::string::npos) << on.out;
  EXPECT_EQ(ReadFile(dir.File("6666.txt")), "6666 1050 0 0 1 F 1050 S I 1767945600\n");
}

}  // namespace
