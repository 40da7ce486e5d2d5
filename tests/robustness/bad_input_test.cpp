// Hostile input end to end, one row per case: what the program prints, how it
// ends, and what every file in its working directory holds afterwards (any
// file the row does not name must be exactly as it was).
//
// Rows that rely on permission bits are skipped when running as root, for
// whom those bits do not stop a write; the rows with a directory in a file's
// place show the same refusals for everyone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console_texts.h"
#include "process.h"
#include "records/Records.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::kMenu;
using testsupport::kSelect;
const std::string kStart = kSelect + testsupport::kInit + kMenu;
const std::string kOn = testsupport::kOnStart + testsupport::kGeneral;
// The numbers belong to kCard under the faked clock: a fee of 1050 from 10000 leaves 8950, and
// 1767952800 is 10:00:00 UTC on 2026-01-09.
const std::string kAccepted =
    kOn +
    "OutputHandler called by BalanceCheck.\n"
    "InputDistributor2 called by OutputHandler.\n"
    "InOutFlag : I, basicFee : 1050, addFee : 0, nonAdFee : 0, TransferFlag : F, balance : 8950, "
    "accreMoney : 1050, accureTerm : S, TagTime : 1767952800\n"
    "Update Complete.\n"
    "DB Writing is Completed.\n"
    "DisplayInterface called by BalanceCheck.\n"
    "Tagging is processed competely.\n\n"
    "Total fee : 1050.\n"
    "Your balance : 8950.\n";
const std::string kReadError =
    kStart + "OnSensorController called by Main Controller.\nFile Read Error.\n";
const std::string kWrong = "Wrong Input Error\n";

// A card that gets on at 1111 as an ordinary trip, and what the tag leaves.
const std::string kCard = "1 S O 0 200 0 3333 F 10000 1250 S 0";
// Against kCard, O has become I, 3333 has become 1111, the balance has dropped by 1050 and the
// last field holds the tag time.
const std::string kCardAfter = "1 S I 1050 0 0 1111 F 8950 1050 S 1767952800";
const std::string kRecordAfter = "1111 1050 0 0 1 F 1050 S I 1767952800\n";

std::string Settled(long long subway, long long bus) {
  return testsupport::SettlementRun(subway, bus);
}
// Must agree with the fakeTime and TZ that the test body sets; change them together.
const std::string kDate = "Fri Jan  9 10:00:00 2026\n";
std::string SubwayEntry(long long v) {
  return testsupport::SubwayEntry(kDate, v);
}
std::string BusEntry(long long v) {
  return testsupport::BusEntry(kDate, v);
}

const std::string kGetOff = "1111 0 0 200 1 F 1250 S O 0\n";  // settles 1250 to the subway
const std::string kDirectory = "<directory>";                 // a directory, not a file
const std::string kGone = "<gone>";                           // no longer there
const std::string kAFile = "<a file>";  // there, its content checked by the run log's tests

using Files = std::map<std::string, std::string>;  // name -> content

enum Program { kTagterm, kFareclear };

// Rows fill the fields by position, so one that sets needsPermissionBits must give dirMode first,
// as 0 if the directory keeps its mode.
struct Case {
  const char* name;
  Program program;
  std::function<void(const TempDir&)> setup;
  std::string input;
  std::string out;
  std::string err;
  int status;
  Files changed;  // files that differ from what setup left
  // Permission bits the working directory gets for the run (0: left as it
  // is); any others the row sets itself.
  mode_t dirMode = 0;
  // For rows whose setup takes permissions from a file. A dirMode other than 0 leads to the same
  // skip for root without it.
  bool needsPermissionBits = false;
};

// The six databases, empty unless given.
void Databases(const TempDir& d, const Files& contents = {}) {
  // Every database is written, empty if not given. A key in contents that is not one of
  // DB_FILE_NAMES is silently ignored, so a misspelt name would leave that file empty.
  for (const char* name : records::DB_FILE_NAMES) {
    auto it = contents.find(name);
    WriteFile(d.File(name), it == contents.end() ? "" : it->second);
  }
}

// Directories become a marker and everything else is read whole, so a row should plant no FIFO, on
// which a read could block.
Files Snapshot(const std::string& dir) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    files[name] = e.is_directory() ? kDirectory : ReadFile(e.path().string());
  }
  return files;
}

std::string Repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// For tagterm the first input line answers kSelect and the second the menu. 1111.txt is created,
// empty, before the card is read, which is why rows that fail on the card still list it as
// changed.
const Case kCases[] = {
    // ------------------------------------------------ the card file
    {"CardMissing",
     kTagterm,
     [](const TempDir&) {},
     "1\n1\n",
     kReadError,
     "tagterm: usercard.txt: No such file or directory\n",
     1,
     {{"1111.txt", ""}}},
    {"CardEmpty",
     kTagterm,
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), ""); },
     "1\n1\n",
     kReadError,
     "tagterm: usercard.txt: is empty\n",
     1,
     {{"1111.txt", ""}}},
    {"CardShort",
     kTagterm,
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), "1 S O 0 200"); },
     "1\n1\n",
     kReadError,
     "tagterm: usercard.txt: field 6 (in-in surcharge) is missing\n",
     1,
     {{"1111.txt", ""}}},
    {"CardTextForNumber",
     kTagterm,
     [](const TempDir& d) {
       // Fields are counted from 1, so "ten" stands in field 9, the balance.
       WriteFile(d.File("usercard.txt"), "1 S O 0 200 0 3333 F ten 1250 S 0");
     },
     "1\n1\n",
     kReadError,
     "tagterm: usercard.txt: field 9 (balance) is not a number\n",
     1,
     {{"1111.txt", ""}}},
    {"CardNumberBeyond32Bits",
     kTagterm,
     [](const TempDir& d) {
       // 4294967296 is 2 to the 32nd, which would wrap to 0 if cut to 32 bits; the row expects a
       // refusal instead.
       WriteFile(d.File("usercard.txt"), "1 S O 0 200 0 3333 F 4294967296 1250 S 0");
     },
     "1\n1\n",
     kReadError,
     "tagterm: usercard.txt: field 9 (balance) is out of range\n",
     1,
     {{"1111.txt", ""}}},
    {"CardNegativeBalanceIsRefused",
     kTagterm,
     [](const TempDir& d) {
       // The card reads as valid. The refusal comes later, because -500 does not cover the fee of
       // 1050, so the program goes back to the menu and ends with 0, and the card stays as it was.
       WriteFile(d.File("usercard.txt"), "1 S O 0 200 0 3333 F -500 1250 S 0");
     },
     "1\n1\n",
     kStart + kOn +
         "DisplayInterface called by BalanceCheck.\nNot enough balance..\n\n"
         "Total fee : 1050.\nYour balance : -500.\n" +
         kMenu,
     "",
     0,
     {{"1111.txt", ""}}},
    {"CardLineEndsInside",
     kTagterm,
     [](const TempDir& d) {
       // Newline, CRLF and tab all separate fields. The rewritten card is a single line with
       // single spaces.
       WriteFile(d.File("usercard.txt"), "1\nS\r\nO 0\t200 0 3333\nF 10000 1250 S 0\n");
     },
     "1\n1\n",
     kStart + kAccepted + kMenu,
     "",
     0,
     {{"usercard.txt", kCardAfter}, {"1111.txt", kRecordAfter}}},
    {"CardReadOnly",
     kTagterm,
     [](const TempDir& d) {
       WriteFile(d.File("usercard.txt"), kCard);
       // The directory stays writable, so a rename over the card would succeed by itself. The
       // expected refusal shows that the mode of the old card is respected.
       chmod(d.File("usercard.txt").c_str(), 0444);
     },
     "1\n1\n",
     // The commit takes the record back when the card cannot be replaced,
     // and the rider is not told the card was updated.
     kStart + kOn +
         "OutputHandler called by BalanceCheck.\nInputDistributor2 called by OutputHandler.\n",
     "tagterm: cannot write usercard.txt: Permission denied\n",
     1,
     {{"1111.txt", ""}},
     0,
     true},
    {"CardIsADirectory",
     kTagterm,
     [](const TempDir& d) { mkdir(d.File("usercard.txt").c_str(), 0755); },
     "1\n1\n",
     kReadError,
     "tagterm: usercard.txt: Is a directory\n",
     1,
     {{"1111.txt", ""}}},

    // A killed rewrite left its temporary card: never read as the card, and
    // cleared away by the next rewrite.
    {"CardTemporaryOfAKilledRewrite",
     kTagterm,
     [](const TempDir& d) {
       WriteFile(d.File("usercard.txt"), kCard);
       // This one must be gone afterwards. The .notes file below also begins with .usercard.txt.
       // but must stay, with its content unchanged, since the row does not list it.
       WriteFile(d.File(".usercard.txt.k1ll3d"), "1 S O 0 2");
       WriteFile(d.File(".usercard.txt.notes"), "not a temporary card");
     },
     "1\n1\n",
     kStart + kAccepted + kMenu,
     "",
     0,
     {{"usercard.txt", kCardAfter}, {"1111.txt", kRecordAfter}, {".usercard.txt.k1ll3d", kGone}}},

    // ------------------------------------------------ the databases
    {"DbGarbageEndsThatFile",
     kFareclear,
     [](const TempDir& d) {
       // 1111.txt settles its first record, 1250, and nothing after the bad line; 2222.txt adds
       // 1250, which makes 2500.
       Databases(d, {{"1111.txt", kGetOff + "this is no record\n" + kGetOff},
                     {"2222.txt", "2222 0 0 200 1 F 1250 S O 0\n"}});
     },
     "",
     Settled(2500, 0),
     "fareclear: 1111.txt:2: not a record; 1 lines after it left unsettled\n",
     3,
     {{"SubwayCompany.txt", SubwayEntry(2500)}, {"BusCompany.txt", BusEntry(0)}, {".settlement-runs", kAFile}}},
    {"DbNulBytes",
     kFareclear,
     [](const TempDir& d) {
       Databases(d, {{"1111.txt", kGetOff + std::string("\0\0\0", 3) + kGetOff},
                     {"2222.txt", std::string("2222 0 0 200 1 \0 1250 S O 0\n", 28) + kGetOff}});
     },
     // The NUL ends 1111.txt; as a flag it settles nothing, and 2222.txt reads on.
     "",
     Settled(2500, 0),
     "fareclear: 1111.txt:2: not a record; 0 lines after it left unsettled\n",
     3,
     {{"SubwayCompany.txt", SubwayEntry(2500)}, {"BusCompany.txt", BusEntry(0)}, {".settlement-runs", kAFile}}},
    {"DbMegabyteLines",
     kFareclear,
     [](const TempDir& d) {
       // Length alone does not spoil a record: the first line settles 1250 despite a megabyte of
       // blanks, the second 1250 + 100 = 1350 despite its endless last number, and the third 1250,
       // together 3850. 2222.txt stops at its first line and adds nothing.
       Databases(d, {{"1111.txt", "1111 0 0 200 1 F 1250 S O 0" + Repeat(' ', 1 << 20) + "\n" +
                                      "1111 0 0 300 1 F 1250 S O " + Repeat('9', 1 << 20) + "\n" +
                                      kGetOff},
                     {"2222.txt", Repeat('x', 1 << 20) + "\n" + kGetOff}});
     },
     "",
     Settled(3850, 0),
     "fareclear: 2222.txt:1: not a record; 1 lines after it left unsettled\n",
     3,
     {{"SubwayCompany.txt", SubwayEntry(3850)}, {"BusCompany.txt", BusEntry(0)}, {".settlement-runs", kAFile}}},
    {"DbMillionRecords",
     kFareclear,
     [](const TempDir& d) {
       std::string many;
       // Each record takes 37 bytes, 37,000,000 in all, so the string never has to grow. The
       // expected sum is 1,000,000 * 1250 = 1,250,000,000, which still fits a signed 32-bit
       // integer.
       many.reserve(38000000);
       for (int i = 0; i < 1000000; ++i) many += "3333 0 0 200 1 F 1250 S O 1767952800\n";
       Databases(d, {{"3333.txt", many}});
     },
     "",
     Settled(1250000000, 0),
     "",
     0,
     {{"SubwayCompany.txt", SubwayEntry(1250000000)}, {"BusCompany.txt", BusEntry(0)}, {".settlement-runs", kAFile}}},
    {"DbDirectoryInPlaceOf3333",
     kFareclear,
     [](const TempDir& d) {
       // This record could be settled, yet no ledger may appear: one unreadable database stops the
       // whole run.
       Databases(d, {{"1111.txt", kGetOff}});
       // Databases has just written 3333.txt as a file, and mkdir fails on a name that exists.
       std::filesystem::remove(d.File("3333.txt"));
       mkdir(d.File("3333.txt").c_str(), 0755);
     },
     "",
     "Cannot find DB!\n",
     "fareclear: 3333.txt: Is a directory\n",
     1,
     {}},

    // ------------------------------------------------ standard input
    {"StdinVeryLongLines",
     kTagterm,
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), kCard); },
     "1\n" + Repeat('x', 1 << 20) + "\n" + Repeat('1', 1 << 20) + "\n",
     kStart + kWrong + kMenu + kWrong + kMenu,
     "",
     0,
     {{"1111.txt", ""}}},
    {"StdinBinaryBytes",
     kTagterm,
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), kCard); },
     std::string("\x01\xff\n1\n\x80\x00\x7f 2\n", 11),
     kSelect + kWrong + kStart + kWrong + kMenu,
     "",
     0,
     {{"1111.txt", ""}}},
    {"StdinEndsMidLine",
     kTagterm,
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), kCard); },
     "1\n1",
     kStart + kAccepted + kMenu,
     "",
     0,
     {{"usercard.txt", kCardAfter}, {"1111.txt", kRecordAfter}}},

    // ------------------------------------------------ the working directory
    {"WorkingDirectoryNotWritable",
     kTagterm,
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), kCard); },
     "1\n1\n",
     kSelect,
     "tagterm: cannot write 1111.txt: Permission denied\n",
     1,
     {},
     0555},
    // Without read permission the directory cannot be locked; a tag made
    // without the lock could lose its debit to another terminal's.
    {"WorkingDirectoryNotReadable",
     kTagterm,
     [](const TempDir& d) { WriteFile(d.File("usercard.txt"), kCard); },
     "1\n1\n",
     kStart + "OnSensorController called by Main Controller.\n",
     "tagterm: cannot lock the card in this directory: Permission denied\n",
     1,
     {{"1111.txt", ""}},
     0333},
    {"DbDirectoryInPlaceOf1111",
     kTagterm,
     [](const TempDir& d) {
       WriteFile(d.File("usercard.txt"), kCard);
       // The failure comes before the menu is shown, so the card is never tagged and keeps its
       // content.
       mkdir(d.File("1111.txt").c_str(), 0755);
     },
     "1\n1\n",
     kSelect,
     "tagterm: cannot write 1111.txt: Is a directory\n",
     1,
     {}},

    // ------------------------------------------------ the ledgers
    {"LedgerReadOnly",
     kFareclear,
     [](const TempDir& d) {
       Databases(d, {{"1111.txt", kGetOff}});
       // Both ledgers start with an entry, so that an added or lost one would show. Only this one
       // refuses writing, but the other must stay as it was too, and no .settlement-runs may
       // appear.
       WriteFile(d.File("SubwayCompany.txt"), SubwayEntry(1));
       WriteFile(d.File("BusCompany.txt"), BusEntry(2));
       chmod(d.File("SubwayCompany.txt").c_str(), 0444);
     },
     "",
     Settled(1250, 0),
     "Cannot open SubwayCompany.txt for appending.\n"
     "fareclear: SubwayCompany.txt: Permission denied\n",
     1,
     {},
     0,
     true},
    {"LedgerIsADirectory",
     kFareclear,
     [](const TempDir& d) {
       Databases(d, {{"1111.txt", kGetOff}});
       WriteFile(d.File("SubwayCompany.txt"), SubwayEntry(1));
       // Here the second ledger fails, so the row shows that the subway entry is not left behind
       // without its bus entry.
       mkdir(d.File("BusCompany.txt").c_str(), 0755);
     },
     "",
     Settled(1250, 0),
     "Cannot open BusCompany.txt for appending.\nfareclear: BusCompany.txt: Is a directory\n",
     1,
     {}},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class BadInput : public ::testing::TestWithParam<Case> {};

TEST_P(BadInput, ClearMessageDocumentedStatusFilesIntact) {
  const Case& c = GetParam();
  if ((c.needsPermissionBits || c.dirMode != 0) && geteuid() == 0)
    GTEST_SKIP() << "permission bits do not bind root";
  TempDir dir;
  c.setup(dir);
  // Taken after setup and before the mode change: a directory with mode 0333 cannot be listed.
  Files expected = Snapshot(dir.path);
  // Turns the snapshot into the expected end state: kGone removes a name, and any other content
  // replaces or adds one. Files not listed keep what setup left.
  for (const auto& [name, content] : c.changed) {
    if (content == kGone)
      expected.erase(name);
    else
      expected[name] = content;
  }

  if (c.dirMode != 0) chmod(dir.path.c_str(), c.dirMode);
  RunOptions o;
  o.cwd = dir.path;
  o.input = c.input;
  // With TZ set to UTC this gives the tag time 1767952800 and the ledger date kDate.
  o.fakeTime = "2026-01-09 10:00:00";
  o.env["TZ"] = "UTC";
  o.timeoutSeconds = 60;
  auto r = testsupport::Run(c.program == kTagterm ? TAGTERM_PATH : FARECLEAR_PATH, {}, o);
  // Must come before the second snapshot, which has to list the directory, and before an ASSERT
  // can leave the test, since removing the directory's files needs write permission.
  chmod(dir.path.c_str(), 0755);

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  Files after = Snapshot(dir.path);
  // The loop below finds files that are missing or changed; equal sizes then rule out extra ones.
  EXPECT_EQ(after.size(), expected.size());
  for (const auto& [name, content] : expected) {
    auto it = after.find(name);
    // ASSERT rather than EXPECT, because the lines below dereference the iterator.
    ASSERT_NE(it, after.end()) << name << " is gone";
    if (content == kAFile) continue;
    // Compared inside EXPECT_TRUE so that a failure quotes 200 characters; EXPECT_EQ would print
    // both contents, which can be tens of megabytes for DbMillionRecords.
    EXPECT_TRUE(it->second == content) << name << " holds '" << it->second.substr(0, 200) << "'";
  }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
