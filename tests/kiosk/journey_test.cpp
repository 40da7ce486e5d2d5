// A rider's day through the real programs: a card from the kiosk, a refused
// get-on, a top-up, a subway ride, a transfer to the bus, the settlement,
// the report of the kiosk's takings; the kiosk and terminals sharing the
// card at the same moment; and the README's journey and report, replayed
// from the README's own text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
  EXPECT_EQ(Figure(report.out, "less what the cards an issue replaced held"), "8,750");
  EXPECT_EQ(Figure(report.out, "the card balances they imply"), "3,000");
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
  auto card = records::ParseCard(Card(dir));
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

  for (const char* name : records::DB_FILE_NAMES)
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

// ---------------------------------------------------------------- the README

// One command of a README transcript: the command after "$ " (with its
// continuation lines), the input typed after each ">> " prompt ("^D" ends
// the input), the commands a second shell runs before a given input, and
// the output shown (notes after a prompt, "# ...", are not); a line "..."
// stands for lines left out.
struct Step {
  std::string command;
  std::vector<std::string> inputs;
  std::map<std::size_t, std::vector<std::string>> meanwhile;
  std::string shown;
};

// The ``` blocks of the README between the heading `from` and the next one.
std::vector<std::string> Blocks(const std::string& readme, const std::string& from) {
  std::vector<std::string> blocks;
  std::istringstream in(readme);
  std::string line, block;
  bool inSection = false, inBlock = false;
  while (std::getline(in, line)) {
    if (!inBlock && (line.starts_with("## ") || line.starts_with("### "))) inSection = line == from;
    if (!inSection) continue;
    if (line == "```") {
      if (inBlock) blocks.push_back(block);
      inBlock = !inBlock;
      block.clear();
    } else if (inBlock) {
      block += line + "\n";
    }
  }
  return blocks;
}

std::vector<Step> Steps(const std::string& block) {
  std::vector<Step> steps;
  std::istringstream in(block);
  std::string line;
  std::vector<std::string> shown;
  bool secondShell = false;
  auto close = [&] {
    while (!shown.empty() && shown.back() == "\n") shown.pop_back();
    for (const std::string& l : shown) steps.back().shown += l;
    shown.clear();
  };
  while (std::getline(in, line)) {
    if (line.starts_with("$ ")) {
      if (!steps.empty()) close();
      steps.push_back({line.substr(2), {}, {}, ""});
      while (steps.back().command.ends_with("\\") && std::getline(in, line))
        steps.back().command += "\n" + line;
      secondShell = false;
      continue;
    }
    if (steps.empty()) continue;
    std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    // A note ("# ...") comes only between the prompts of a session; a
    // program's output may begin with "#" (a table's number column).
    if (text.starts_with("#") && !steps.back().inputs.empty()) {
      if (text.find("in a second shell") != std::string::npos)
        secondShell = true;
      else if (secondShell)
        steps.back().meanwhile[steps.back().inputs.size()].push_back(text.substr(2));
    } else if (line.starts_with(">> ")) {
      steps.back().inputs.push_back(line.substr(3));
      shown.push_back(">> ");
    } else {
      shown.push_back(line + "\n");
    }
  }
  if (!steps.empty()) close();
  return steps;
}

// The output against what the README shows, where "...\n" stands for any lines.
bool Matches(const std::string& output, const std::string& shown) {
  std::vector<std::string> pieces{""};
  std::istringstream in(shown);
  std::string line;
  std::size_t at = 0;
  while (at < shown.size()) {
    std::size_t end = shown.find('\n', at);
    end = end == std::string::npos ? shown.size() : end + 1;
    line = shown.substr(at, end - at);
    at = end;
    if (line == "...\n")
      pieces.push_back("");
    else
      pieces.back() += line;
  }
  if (pieces.size() == 1) return output == shown;
  if (!output.starts_with(pieces.front()) || !output.ends_with(pieces.back())) return false;
  std::size_t from = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    from = output.find(pieces[i], from);
    if (from == std::string::npos) return false;
    from += pieces[i].size();
  }
  return from <= output.size() - pieces.back().size();
}

std::string Line(std::string text) {
  if (text.ends_with("\n")) text.pop_back();
  return text;
}

// Runs the steps as one shell would, each command in the directory and with
// the exports the earlier ones left, typing each input at its prompt.
void Replay(const std::vector<Step>& steps, const std::string& top) {
  const std::string state = top + "/.replay-state", cwd = top + "/.replay-cwd";
  testsupport::WriteFile(state, "export PATH=/usr/local/bin:/usr/bin:/bin\n");
  testsupport::WriteFile(cwd, top);
  const std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + top,
                                     "LANG=C.UTF-8",
                                     // faketime preloaded into a sanitizer build
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
  for (const Step& step : steps) {
    SCOPED_TRACE("$ " + step.command);
    const std::string dir = Line(ReadFile(cwd));
    const std::string script = "cd \"$1\" && . \"$2\" || exit 99\n" + step.command +
                               "\nrc=$?\npwd >\"$3\"\nexport -p >\"$2\"\nexit $rc\n";
    testsupport::Session shell("/bin/bash", {"-c", script, "bash", dir, state, cwd}, dir, env);
    for (std::size_t i = 0; i < step.inputs.size(); ++i) {
      ASSERT_TRUE(shell.WaitFor(">> ", i + 1, 10)) << shell.Output();
      if (auto m = step.meanwhile.find(i); m != step.meanwhile.end()) {
        for (const std::string& other : m->second) {
          testsupport::Session second("/bin/bash", {"-c", other}, dir, env);
          EXPECT_EQ(second.Finish(10).status, 0) << other;
        }
      }
      if (step.inputs[i] == "^D") break;
      shell.Write(step.inputs[i] + "\n");
    }
    auto r = shell.Finish(60);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Matches(r.out, step.shown)) << "shown:\n" << step.shown << "\nprinted:\n" << r.out;
  }
}

// A top of a source tree whose build/run is this build.
struct ReplayTop {
  TempDir dir;
  ReplayTop() {
    std::filesystem::create_directory(dir.File("build"));
    std::filesystem::create_directory_symlink(BUILD_DIR, dir.File("build/run"));
  }
};

std::string Readme() {
  return ReadFile(README_PATH);
}

TEST(Readme, TranscriptsAreReadAsAPersonTypesThem) {
  auto steps = Steps(
      "$ echo a \\\n    b   # note\n"
      "x\n\n"
      "$ tagterm\n...\n>> 1\nmenu\n   # meanwhile, in a second shell in journey/:\n"
      "   # echo t > clock\n>> ^D\n\n");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].command, "echo a \\\n    b   # note");
  EXPECT_EQ(steps[0].shown, "x\n");
  EXPECT_EQ(steps[1].inputs, (std::vector<std::string>{"1", "^D"}));
  EXPECT_EQ(steps[1].meanwhile.at(1), std::vector<std::string>{"echo t > clock"});
  EXPECT_EQ(steps[1].shown, "...\n>> menu\n>> ");
  EXPECT_TRUE(Matches("a\nb\n>> menu\n>> ", steps[1].shown));
  EXPECT_FALSE(Matches("a\nb\n>> menu\n>> x", steps[1].shown));
  EXPECT_FALSE(Matches("a\n>> menu2\n>> ", steps[1].shown));
  // Before any prompt a "#" line is output, as a table's header.
  auto table = Steps("$ report\n    #  time\n    1  05:00\n");
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].shown, "    #  time\n    1  05:00\n");
}

// The section's blocks, one after the other as one shell runs them, from
// a top of a source tree; a change to any line shown or run fails.
void ReplaySection(const std::string& heading, std::size_t blocks, std::size_t leastSteps) {
  std::vector<std::string> found = Blocks(Readme(), heading);
  ASSERT_EQ(found.size(), blocks);
  std::vector<Step> steps;
  for (const std::string& block : found)
    for (Step& s : Steps(block)) steps.push_back(s);
  ASSERT_GT(steps.size(), leastSteps);
  ReplayTop top;
  Replay(steps, top.dir.path);
}

// The journey of the README, every command as written and every line it
// shows, the clock moved by the second shell where the README moves it.
TEST(Readme, TheJourneyPrintsWhatTheReadmeShows) {
  ReplaySection("## A journey", 1, 10);
}

// A card issued, topped up and ridden, and the sales the report ends with.
TEST(Readme, TheKioskSalesPrintWhatTheReadmeShows) {
  ReplaySection("### Money in: the kiosk's sales", 1, 8);
}

// The rider's statement, the TIDES export and the ledgers' history, each
// on the files its block makes, the three settlements under the clock.
TEST(Readme, TheRiderExportAndLedgersPrintWhatTheReadmeShows) {
  ReplaySection("### One rider, a TIDES export, the ledgers' history", 3, 10);
}

#ifdef DAYGEN_PATH
// The generated day of the report, its table, the settlement beside it, and
// the same figures as JSON and CSV.
TEST(Readme, TheReportPrintsWhatTheReadmeShows) {
  ReplaySection("## Where every won went", 2, 4);
}
#endif

}  // namespace
