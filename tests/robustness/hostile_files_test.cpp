// Files that are not what they claim: a symbolic link to someone else's file
// or to /dev/null, a FIFO, a directory, in the place of the card, a terminal
// DB, a ledger or a journal. The program refuses it with a line on standard
// error naming the file and status 1; it does not hang; the file linked to is
// untouched and nothing else in the working directory changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "atomic_support.h"
#include "console_texts.h"
#include "process.h"
#include "robust_support.h"

namespace {

using namespace robustness;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kCard = "1 S O 0 200 0 3333 F 10000 1250 S 0";
const std::string kStart = testsupport::kSelect + testsupport::kInit + testsupport::kMenu;
const std::string kReadError =
    kStart + "OnSensorController called by Main Controller.\nFile Read Error.\n";
const std::string kAccepted = "Tagging is processed competely.\n";
// What the file linked to holds: text each program would happily read.
const std::string kVictimCard = "5 S O 0 200 0 3333 F 77777 1250 S 0";
const std::string kVictimRecords = "2222 0 0 200 1 F 1250 S O 0\n";

enum class Planted { kLinkToVictim, kLinkToDevNull, kFifo, kDirectory };

const char* Name(Planted p) {
  switch (p) {
    case Planted::kLinkToVictim:
      return "LinkToVictim";
    case Planted::kLinkToDevNull:
      return "LinkToDevNull";
    case Planted::kFifo:
      return "Fifo";
    case Planted::kDirectory:
      return "Directory";
  }
  return "";
}

struct Program {
  const char* label;
  std::string path;
  std::vector<std::string> args;
  std::string input;
  const char* prefix;  // of its stderr lines
};
const Program kTag{"tagterm", TAGTERM_PATH, {}, "1\n1\n", "tagterm: "};
const Program kSettle{"fareclear", FARECLEAR_PATH, {}, "", "fareclear: "};
const Program kShow{"cardkiosk_show", CARDKIOSK_PATH, {"show"}, "", "cardkiosk: "};
const Program kTopUp{"cardkiosk_topup", CARDKIOSK_PATH, {"topup", "500"}, "", "cardkiosk: "};

struct Case {
  std::string name;
  std::string file;
  Planted planted;
  Program program;
  std::string out;  // the whole standard output; empty: not checked
};

// Every file a program opens, each planted every way; a directory only where
// no older test already pins today's answer to it.
std::vector<Case> Cases() {
  struct Target {
    std::string file;
    Program program;
    std::string out;
    bool directory;
  };
  const std::vector<Target> targets = {
      {"usercard.txt", kTag, kReadError, false},
      {"usercard.txt", kShow, "", false},
      {"usercard.txt", kTopUp, "", false},
      {"1111.txt", kTag, testsupport::kSelect, false},
      {"1111.txt", kSettle, "Cannot find DB!\n", false},
      {"SubwayCompany.txt", kSettle, "", false},
      {"BusCompany.txt", kSettle, "", false},
      {".tag-journal", kTag, "", true},
      {".tag-journal", kShow, "", true},
      {".ledger-journal", kSettle, "", true},
      {"KioskSales.txt", kTopUp, "", true},
  };
  std::vector<Case> cases;
  for (const Target& t : targets) {
    for (Planted p :
         {Planted::kLinkToVictim, Planted::kLinkToDevNull, Planted::kFifo, Planted::kDirectory}) {
      if (p == Planted::kDirectory && !t.directory) continue;
      std::string file;
      for (char c : t.file)
        if (std::isalnum(static_cast<unsigned char>(c))) file += c;
      cases.push_back(
          {std::string(t.program.label) + "_" + file + "_" + Name(p), t.file, p, t.program, t.out});
    }
  }
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The card, the six DBs (one record to settle in 2222.txt, none for
// terminal 1111 to keep at its start) and a ledger entry each.
void Directory(const TempDir& d) {
  WriteFile(d.File("usercard.txt"), kCard);
  for (int id = 1111; id <= 6666; id += 1111)
    WriteFile(d.File(std::to_string(id) + ".txt"), id == 2222 ? kVictimRecords : "");
  const std::string date = "Fri Jan  9 10:00:00 2026\n";
  WriteFile(d.File("SubwayCompany.txt"), testsupport::SubwayEntry(date, 1));
  WriteFile(d.File("BusCompany.txt"), testsupport::BusEntry(date, 2));
}

void Plant(const std::string& path, Planted p, const std::string& victim) {
  std::remove(path.c_str());
  switch (p) {
    case Planted::kLinkToVictim:
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
      break;
    case Planted::kLinkToDevNull:
      ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
      break;
    case Planted::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      break;
    case Planted::kDirectory:
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      break;
  }
}

testsupport::RunResult RunIn(const std::string& dir, const Program& p) {
  RunOptions o;
  o.cwd = dir;
  o.input = p.input;
  o.fakeTime = "2026-01-09 10:00:00";
  o.env["TZ"] = "UTC";
  o.timeoutSeconds = 4;  // a refusal takes milliseconds; longer is a hang
  return testsupport::Run(p.path, p.args, o);
}

void ExpectRefused(const Case& c) {
  TempDir dir, elsewhere;
  Directory(dir);
  const std::string victim = elsewhere.File("victim");
  const std::string victimText = c.file == "usercard.txt" ? kVictimCard : kVictimRecords;
  WriteFile(victim, victimText);
  Plant(dir.File(c.file), c.planted, victim);
  Listing before = ListDirectory(dir.path);

  auto r = RunIn(dir.path, c.program);

  EXPECT_EQ(r.err.find("[killed after time-out]"), std::string::npos)
      << c.program.label << " hangs on " << c.file << " planted as " << Name(c.planted);
  EXPECT_EQ(r.status, 1) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  EXPECT_TRUE(HasLineNaming(r.err, c.program.prefix, c.file))
      << "no line '" << c.program.prefix << c.file << ": ...' on stderr; it holds:\n"
      << r.err;
  if (!c.out.empty()) {
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(Count(r.out, kAccepted), 0u) << "a tag went through";
  EXPECT_EQ(ReadFile(victim), victimText) << "the file linked to was written";
  EXPECT_EQ(Differences(before, ListDirectory(dir.path)), "");
}

class PlantedFile : public ::testing::TestWithParam<Case> {};
TEST_P(PlantedFile, IsRefusedAndNothingChanges) {
  ExpectRefused(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Cases, PlantedFile, ::testing::ValuesIn(Cases()),
                         [](const auto& row) { return row.param.name; });

// A card that no real card can be: endless (/dev/zero) or larger than any
// card the programs write. Read as an unreadable card, not as a crash.
struct CardCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  bool refused;
};

const CardCase kCardCases[] = {
    {"LinkToDevZero",
     [](const TempDir& d) {
       std::remove(d.File("usercard.txt").c_str());
       ASSERT_EQ(symlink("/dev/zero", d.File("usercard.txt").c_str()), 0);
     },
     true},
    {"LargerThan4096Bytes",
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), kCard + std::string(4097, ' ')); },
     true},
    // Blanks after the fields are allowed, up to the size of a card block.
    {"Exactly4096Bytes",
     [](const TempDir& d) {
       WriteFile(d.File("usercard.txt"), kCard + std::string(4096 - kCard.size(), ' '));
     },
     false},
};

class OversizedCard : public ::testing::TestWithParam<CardCase> {};

TEST_P(OversizedCard, IsAFileReadError) {
  const CardCase& c = GetParam();
  TempDir dir;
  Directory(dir);
  c.setup(dir);
  Listing before = ListDirectory(dir.path);
  auto r = RunIn(dir.path, kTag);
  if (!c.refused) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Count(r.out, kAccepted), 1u) << r.out;
    return;
  }
  EXPECT_EQ(r.status, 1) << "stdout:\n" << r.out << "stderr:\n" << r.err;
  EXPECT_EQ(r.out, kReadError);
  EXPECT_TRUE(HasLineNaming(r.err, "tagterm: ", "usercard.txt")) << r.err;
  EXPECT_EQ(Differences(before, ListDirectory(dir.path)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, OversizedCard, ::testing::ValuesIn(kCardCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A directory put in the DB's place while the terminal runs: the tag cannot
// be recorded, so it must not be charged.
TEST(DbReplacedAfterStart, TagFailsAndTheCardStays) {
  TempDir dir, io;
  Directory(dir);
  Driven term(TAGTERM_PATH, dir.path, io.path, "term");
  term.Send("1\n");
  ASSERT_TRUE(term.WaitForOutput(testsupport::kInit)) << term.Out() << term.Err();
  ASSERT_EQ(std::remove(dir.File("1111.txt").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("1111.txt").c_str(), 0755), 0);
  term.Send("1\n");
  int status = term.Finish(20);

  EXPECT_EQ(status, 1) << term.Out() << term.Err();
  EXPECT_EQ(ReadFile(dir.File("usercard.txt")), kCard) << "charged without a record";
  EXPECT_EQ(Count(term.Out(), "DB Writing is Completed."), 0u) << term.Out();
  EXPECT_EQ(Count(term.Out(), kAccepted), 0u) << term.Out();
  EXPECT_TRUE(HasLineNaming(term.Err(), "tagterm: ", "1111.txt")) << term.Err();
  EXPECT_FALSE(testsupport::Exists(dir.File(".tag-journal")));
}

}  // namespace
