// Files planted in a sticky directory every user may write, by another user
// (nobody), or left stale: a sealed journal of a tag, a restart and a
// settlement, each naming the very files and sizes a commit in progress
// would; a stale copy of a genuine journal; a journal whose sizes are past
// the files; an archive another user made (mode 0666); an archive whose
// last line has no line end; the same for the kiosk's sales log. The real
// program that meets each changes no
// file that holds money, names the file on stderr and ends with status 1.
// And a DB far larger than the memory a program may have: the restart that
// archives it and the recovery of a tag left on it need only a buffer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "process.h"
#include "records/Files.h"
#include "sanitizer.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::WriteFile;

constexpr uid_t kNobody = 65534;
const std::string kCard = "1 S O 0 200 0 3333 F 10000 1250 S 1767950000";
const records::CardData kNewCard{1,    1767952800, 'S',  'I',  records::Fee{1050, 0, 0, 'I'},
                                 1111, 'F',        8950, 1050, 'S'};
const std::string kRecords =
    "1111 1050 0 0 1 F 1050 S I 1767940000\n1111 0 0 200 1 F 1250 S O 1767940100\n";
const std::string kArchive = "1111 1050 0 0 1 F 1050 S I 1767930000\n";
const std::string kSales = "1767920000 issue 1 12300 0 12300\n";
const std::string kSubway = "Date : Thu Jan  8 09:00:00 2026\nSubway Income : 5 Won\n";
const std::string kBus = "Date : Thu Jan  8 09:00:00 2026\nBus Income : 7 Won\n";

// A directory in /tmp every user may reach and write, sticky.
struct SharedDir {
  std::string path;
  SharedDir() {
    char name[] = "/tmp/planted.XXXXXX";
    path = mkdtemp(name) != nullptr ? name : "";
    if (!path.empty()) chmod(path.c_str(), 01777);
  }
  ~SharedDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// The files of the day: the card, the six DBs, an archive, both ledgers.
std::map<std::string, std::string> DayFiles() {
  std::map<std::string, std::string> files{{records::CARD_FILE_NAME, kCard},
                                           {"1111.archive.txt", kArchive},
                                           {records::SALES_FILE_NAME, kSales},
                                           {settlement::SUBWAY_LEDGER, kSubway},
                                           {settlement::BUS_LEDGER, kBus}};
  for (const char* db : records::DB_FILE_NAMES) files[db] = "";
  files["1111.txt"] = kRecords;
  return files;
}

// Every file that holds money, as it is.
std::map<std::string, std::string> Money(const SharedDir& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : testsupport::Entries(dir.path))
    if (name[0] != '.') files[name] = ReadFile(dir.File(name));
  return files;
}

using Step = std::function<void(effects::Effects&)>;

void TagStep(effects::Effects& fx) {
  (void)records::CommitTag(fx, kCard, kNewCard, records::KUSubway_ID,
                           records::MakeRecord(kNewCard, records::KUSubway_ID));
}
void SaleStep(effects::Effects& fx) {
  records::CardData toppedUp = *records::ParseCard(kCard);
  toppedUp.balance += 500;
  (void)records::CommitSale(fx, kCard, toppedUp,
                            {1767952800, records::SaleKind::TopUp, 1, 500, 10000, 10500});
}
void RestartStep(effects::Effects& fx) {
  (void)records::ResetDB(fx, records::KUSubway_ID);
}
void SettleStep(effects::Effects& fx) {
  (void)settlement::AppendEntries(fx, settlement::AdFee{1008, -408, 1767952800});
}

// The effect after which `step`, on the day's files, has made its first
// append and no more: found in memory, where the same calls are made.
uint64_t FirstAppendDone(const Step& step, const std::string& file) {
  for (uint64_t k = 1; k < 1000; ++k) {
    effects::MemoryEffects disk;
    for (const auto& [name, data] : DayFiles()) disk.PutFile(name, data);
    effects::FaultEffects fx(disk);
    fx.stopAt = k;
    try {
      step(fx);
    } catch (const effects::Stopped&) {
    }
    if (disk.File(file) != DayFiles()[file]) return k;
  }
  return 0;
}

// Runs `step` in `dir` for real, stopped right after its first append: the
// commit in progress a kill would leave, its journal in place.
void StopAfterFirstAppend(const SharedDir& dir, const Step& step, const std::string& file) {
  const std::uintmax_t before = std::filesystem::file_size(dir.File(file));
  uint64_t k = FirstAppendDone(step, file);
  ASSERT_NE(k, 0u);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(1);
    effects::PosixEffects real(nullptr);
    effects::FaultEffects fx(real);
    fx.stopAt = k;
    try {
      step(fx);
    } catch (const effects::Stopped&) {
      _exit(0);
    }
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(std::filesystem::file_size(dir.File(file)), before);
}

// `name` made anew holding `bytes` with `mode`, by nobody.
void PlantAsNobody(const SharedDir& dir, const std::string& name, const std::string& bytes,
                   mode_t mode) {
  std::remove(dir.File(name).c_str());
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    int fd = open(dir.File(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd < 0 || fchmod(fd, mode) != 0) _exit(2);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(3);
    _exit(close(fd) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  struct stat st {};
  ASSERT_EQ(stat(dir.File(name).c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, kNobody);
}

// A journal left by `step` stopped after its first append, re-made by nobody.
void PlantedJournal(const SharedDir& dir, const Step& step, const std::string& file,
                    const char* journal) {
  StopAfterFirstAppend(dir, step, file);
  std::string bytes = ReadFile(dir.File(journal));
  ASSERT_FALSE(bytes.empty());
  PlantAsNobody(dir, journal, bytes, 0644);
}

struct Program {
  std::string path;
  std::vector<std::string> args;
  std::string input;
  std::string prefix;  // of its stderr line
};
const Program kShow{CARDKIOSK_PATH, {"show"}, "", "cardkiosk: "};
const Program kTopUp{CARDKIOSK_PATH, {"topup", "500"}, "", "cardkiosk: "};
const Program kRestart{TAGTERM_PATH, {}, "1\n", "tagterm: "};
const Program kSettle{FARECLEAR_PATH, {}, "", "fareclear: "};

struct Case {
  const char* name;
  std::function<void(const SharedDir&)> plant;
  Program program;
  std::string file;  // named on stderr
};

const Case kCases[] = {
    {"SealedTagJournal",
     [](const SharedDir& d) { PlantedJournal(d, TagStep, "1111.txt", records::TAG_JOURNAL_NAME); },
     kShow, records::TAG_JOURNAL_NAME},
    {"SealedSaleJournal",
     [](const SharedDir& d) {
       PlantedJournal(d, SaleStep, records::SALES_FILE_NAME, records::TAG_JOURNAL_NAME);
     },
     kShow, records::TAG_JOURNAL_NAME},
    {"SealedRestartJournal",
     [](const SharedDir& d) {
       PlantedJournal(d, RestartStep, "1111.archive.txt", ".restart-journal.1111");
     },
     kRestart, ".restart-journal.1111"},
    {"SealedLedgerJournal",
     [](const SharedDir& d) {
       PlantedJournal(d, SettleStep, settlement::SUBWAY_LEDGER, settlement::LEDGER_JOURNAL);
     },
     kSettle, settlement::LEDGER_JOURNAL},
    // The victim's own journal of a tag that was rolled back, put back after
    // two more tags.
    {"StaleCopyOfAGenuineJournal",
     [](const SharedDir& d) {
       StopAfterFirstAppend(d, TagStep, "1111.txt");
       std::string stale = ReadFile(d.File(records::TAG_JOURNAL_NAME));
       RunOptions o;
       o.cwd = d.path;
       ASSERT_EQ(testsupport::Run(CARDKIOSK_PATH, {"show"}, o).status, 0);
       o.input = "1\n1\n2\n";
       ASSERT_EQ(testsupport::Run(TAGTERM_PATH, {}, o).status, 0);
       WriteFile(d.File(records::TAG_JOURNAL_NAME), stale);
       chmod(d.File(records::TAG_JOURNAL_NAME).c_str(), 0600);
     },
     kShow, records::TAG_JOURNAL_NAME},
    // The victim's own journal; the DB cut back since, below its size before.
    {"SizesPastTheFiles",
     [](const SharedDir& d) {
       StopAfterFirstAppend(d, TagStep, "1111.txt");
       ASSERT_EQ(truncate(d.File("1111.txt").c_str(), 10), 0);
     },
     kShow, records::TAG_JOURNAL_NAME},
    {"ForeignArchive", [](const SharedDir& d) { PlantAsNobody(d, "1111.archive.txt", "", 0666); },
     kRestart, "1111.archive.txt"},
    // Records another user wrote: no restart archives them, no settlement
    // credits them.
    {"ForeignDatabase", [](const SharedDir& d) { PlantAsNobody(d, "1111.txt", kRecords, 0644); },
     kRestart, "1111.txt"},
    {"ForeignDatabaseSettled",
     [](const SharedDir& d) { PlantAsNobody(d, "1111.txt", kRecords, 0644); }, kSettle, "1111.txt"},
    {"DatabaseOthersMayWrite",
     [](const SharedDir& d) { ASSERT_EQ(chmod(d.File("1111.txt").c_str(), 0666), 0); }, kSettle,
     "1111.txt"},
    {"ArchiveWithoutLineEnd",
     [](const SharedDir& d) {
       WriteFile(d.File("1111.archive.txt"), kArchive.substr(0, kArchive.size() - 1));
     },
     kRestart, "1111.archive.txt"},
    {"ForeignSalesLog",
     [](const SharedDir& d) { PlantAsNobody(d, records::SALES_FILE_NAME, kSales, 0644); }, kTopUp,
     records::SALES_FILE_NAME},
    {"SalesLogWithoutLineEnd",
     [](const SharedDir& d) {
       WriteFile(d.File(records::SALES_FILE_NAME), kSales.substr(0, kSales.size() - 1));
     },
     kTopUp, records::SALES_FILE_NAME},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class PlantedByAnother : public ::testing::TestWithParam<Case> {};

TEST_P(PlantedByAnother, ChangesNoMoneyFileAndSaysWhich) {
  if (geteuid() != 0) GTEST_SKIP() << "planting as nobody needs root";
  const Case& c = GetParam();
  SharedDir dir;
  ASSERT_FALSE(dir.path.empty());
  for (const auto& [name, data] : DayFiles()) WriteFile(dir.File(name), data);
  c.plant(dir);
  if (HasFatalFailure()) return;
  const auto before = Money(dir);
  RunOptions o;
  o.cwd = dir.path;
  o.input = c.program.input;
  testsupport::RunResult r = testsupport::Run(c.program.path, c.program.args, o);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind(c.program.prefix + c.file + ": ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
  EXPECT_EQ(Money(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedByAnother, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Under `ulimit -v 65536` (64 MiB): a restart archiving a DB of 128 MiB,
// and `cardkiosk show` settling a tag left at the end of one of 4 GiB
// (sparse: only its last record takes room).
constexpr const char* kLimited = "ulimit -v 65536; exec \"$0\" \"$@\"";

TEST(LargeDatabase, RestartUnderAMemoryLimitArchivesIt) {
  if (testsupport::kSanitized) GTEST_SKIP() << "the sanitizer reserves more than the limit";
  SharedDir dir;
  for (const auto& [name, data] : DayFiles()) WriteFile(dir.File(name), data);
  constexpr off_t kSize = off_t{128} << 20;
  ASSERT_EQ(truncate(dir.File("1111.txt").c_str(), kSize), 0);
  RunOptions o;
  o.cwd = dir.path;
  o.input = "1\n";
  testsupport::RunResult r = testsupport::Run("/bin/sh", {"-c", kLimited, TAGTERM_PATH}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(dir.File("1111.txt")), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir.File("1111.archive.txt")),
            kArchive.size() + static_cast<std::size_t>(kSize));
}

TEST(LargeDatabase, RecoveryUnderAMemoryLimitReadsOnlyTheRecord) {
  if (testsupport::kSanitized) GTEST_SKIP() << "the sanitizer reserves more than the limit";
  SharedDir dir;
  for (const auto& [name, data] : DayFiles()) WriteFile(dir.File(name), data);
  constexpr off_t kSize = off_t{4} << 30;
  ASSERT_EQ(truncate(dir.File("1111.txt").c_str(), kSize), 0);
  StopAfterFirstAppend(dir, TagStep, "1111.txt");
  if (HasFatalFailure()) return;
  ASSERT_GT(std::filesystem::file_size(dir.File("1111.txt")), static_cast<std::size_t>(kSize));
  RunOptions o;
  o.cwd = dir.path;
  testsupport::RunResult r =
      testsupport::Run("/bin/sh", {"-c", kLimited, CARDKIOSK_PATH, "show"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(dir.File("1111.txt")), static_cast<std::size_t>(kSize));
  EXPECT_EQ(ReadFile(dir.File(records::CARD_FILE_NAME)), kCard);
  EXPECT_FALSE(testsupport::Exists(dir.File(records::TAG_JOURNAL_NAME)));
}

}  // namespace
