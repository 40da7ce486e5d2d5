// Journals that are not what a commit in progress left: planted by another
// user, edited, stale, naming files of another writer, or naming sizes the
// files do not have. Each is refused (or, torn, dropped) and changes no file
// that holds money; the commit's own journal, in progress, is played back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "records/Files.h"
#include "records/Journal.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using effects::FaultEffects;
using effects::MemoryEffects;
using effects::Status;
using namespace records;

constexpr uid_t kOther = 65534;  // nobody
const std::string kCard = "1 S O 0 200 0 3333 F 10000 1250 S 1767950000";
const CardData kNewCard{1, 1767952800, 'S', 'I', Fee{1050, 0, 0, 'I'}, 1111, 'F', 8950, 1050, 'S'};
const std::string kOldDb = "1111 0 0 200 1 F 1250 S O 1767950000\n";
const std::string kRecord = FormatRecord(MakeRecord(kNewCard, KUSubway_ID));
const std::string kSubway = "Date : Thu Jan  8 09:00:00 2026\nSubway Income : 5 Won\n";
const std::string kBus = "Date : Thu Jan  8 09:00:00 2026\nBus Income : 7 Won\n";

void Lay(MemoryEffects& disk) {
  disk.PutFile(CARD_FILE_NAME, kCard);
  disk.PutFile("1111.txt", kOldDb);
  disk.PutFile("1111.archive.txt", kOldDb);
  disk.PutFile(settlement::SUBWAY_LEDGER, kSubway);
  disk.PutFile(settlement::BUS_LEDGER, kBus);
}

// Runs `step` on a laid directory, stopped at the first effect after which
// `wanted` holds; the directory as it was left.
MemoryEffects StoppedWhen(const std::function<void(effects::Effects&)>& step,
                          const std::function<bool(const MemoryEffects&)>& wanted) {
  for (uint64_t k = 1; k < 500; ++k) {
    MemoryEffects disk;
    Lay(disk);
    FaultEffects fx(disk);
    fx.stopAt = k;
    try {
      step(fx);
    } catch (const effects::Stopped&) {
    }
    disk.EndProgram();
    if (wanted(disk)) return disk;
  }
  ADD_FAILURE() << "never reached";
  return MemoryEffects{};
}

void Tag(effects::Effects& fx) {
  (void)CommitTag(fx, kCard, kNewCard, KUSubway_ID, MakeRecord(kNewCard, KUSubway_ID));
}

// A tag whose record is appended and whose card is not yet swapped.
MemoryEffects TagInProgress() {
  return StoppedWhen(Tag, [](const MemoryEffects& d) {
    return d.File("1111.txt") == kOldDb + kRecord && d.File(TAG_JOURNAL_NAME);
  });
}

// Every file that holds money, as it is.
std::map<std::string, std::string> Money(const MemoryEffects& disk) {
  std::map<std::string, std::string> files;
  for (const std::string& name : disk.Names())
    if (name[0] != '.') files[name] = *disk.File(name);
  return files;
}

// Replaces the journal `name` by `text`, as `owner` could, with `mode`.
void Plant(MemoryEffects& disk, const char* name, const std::string& text, mode_t mode = 0600,
           uid_t owner = 0) {
  disk.PutFile(name, text, mode, owner == 0 ? disk.user : owner);
}

TEST(JournalTrust, ACommitInProgressIsRolledBack) {
  MemoryEffects disk = TagInProgress();
  ASSERT_TRUE(RecoverTag(disk).ok());
  EXPECT_EQ(disk.File("1111.txt"), kOldDb);
  EXPECT_EQ(disk.File(CARD_FILE_NAME), kCard);
  EXPECT_FALSE(disk.File(TAG_JOURNAL_NAME));
}

// Each row: the directory and the journal planted in it, and how recovery
// answers; money files always as before.
struct Row {
  const char* name;
  std::function<void(MemoryEffects&)> plant;
  std::function<Status(MemoryEffects&)> recover;
  bool refused;  // else dropped as torn, without a word
};

Status RecoverTheTag(MemoryEffects& disk) {
  return RecoverTag(disk);
}

std::string Journal(MemoryEffects& disk, const char* name) {
  return disk.File(name).value_or("");
}

const Row kRows[] = {
    {"AnotherUsersTagJournal",
     [](MemoryEffects& d) {
       Plant(d, TAG_JOURNAL_NAME, Journal(d, TAG_JOURNAL_NAME), 0644, kOther);
     },
     RecoverTheTag, true},
    {"OwnTagJournalOthersMayWrite",
     [](MemoryEffects& d) { Plant(d, TAG_JOURNAL_NAME, Journal(d, TAG_JOURNAL_NAME), 0666); },
     RecoverTheTag, true},
    // One digit of the size changed: the seal no longer holds, so it is
    // torn, and a torn journal's writer never began.
    {"OneDigitChanged",
     [](MemoryEffects& d) {
       std::string text = Journal(d, TAG_JOURNAL_NAME);
       std::size_t at = text.find("size 2\n37\n");
       ASSERT_NE(at, std::string::npos) << text;
       text[at + 7] = '2';
       Plant(d, TAG_JOURNAL_NAME, text);
     },
     RecoverTheTag, false},
    // Sealed anew by someone who may write as this user, but naming a
    // ledger: a tag appends only to a terminal DB.
    {"TagJournalNamingALedger",
     [](MemoryEffects& d) {
       // The ledger ends with the very bytes of the record, and the journal
       // names its identity and its size before them.
       d.PutFile(settlement::SUBWAY_LEDGER, kSubway + kRecord);
       effects::FileInfo db, ledger;
       ASSERT_EQ(d.StatName("1111.txt", db), 0);
       ASSERT_EQ(d.StatName(settlement::SUBWAY_LEDGER, ledger), 0);
       std::string body(*records::journal::Unseal(Journal(d, TAG_JOURNAL_NAME)));
       auto field = [](const std::string& key, const std::string& value) {
         return key + " " + std::to_string(value.size()) + "\n" + value + "\n";
       };
       auto replace = [&](const std::string& from, const std::string& to) {
         std::size_t at = body.find(from);
         ASSERT_NE(at, std::string::npos) << from << " in " << body;
         body.replace(at, from.size(), to);
       };
       replace(field("append", "1111.txt"), field("append", settlement::SUBWAY_LEDGER));
       replace(field("inode", std::to_string(db.inode)),
               field("inode", std::to_string(ledger.inode)));
       replace(field("size", std::to_string(kOldDb.size())),
               field("size", std::to_string(kSubway.size())));
       Plant(d, TAG_JOURNAL_NAME, records::journal::Seal(body));
     },
     RecoverTheTag, true},
    // The DB emptied since (an operator, a restart): the journal's size is
    // past its end.
    {"SizesPastTheFiles",
     [](MemoryEffects& d) {
       int fd = d.Open("1111.txt", O_WRONLY, 0);
       ASSERT_GE(fd, 0);
       ASSERT_EQ(d.Truncate(fd, 20), 0);
       ASSERT_EQ(d.Close(fd), 0);
     },
     RecoverTheTag, true},
    // The tag was rolled back, then two more were made; the journal put back.
    {"StaleCopy",
     [](MemoryEffects& d) {
       std::string stale = Journal(d, TAG_JOURNAL_NAME);
       ASSERT_TRUE(RecoverTag(d).ok());
       CardData card = *ParseCard(kCard);
       for (int i = 0; i < 2; ++i) {
         CardData next = card;
         next.balance -= 100;
         next.TagTime += 60;
         ASSERT_TRUE(
             CommitTag(d, FormatCard(card), next, KUSubway_ID, MakeRecord(next, KUSubway_ID)).ok());
         card = next;
       }
       Plant(d, TAG_JOURNAL_NAME, stale);
     },
     RecoverTheTag, true},
    // A journal of one writer in another's place names files not its own.
    {"TagJournalInARestartsPlace",
     [](MemoryEffects& d) {
       std::string text = Journal(d, TAG_JOURNAL_NAME);
       [[maybe_unused]] int rc = d.Unlink(TAG_JOURNAL_NAME);
       Plant(d, RestartJournalName(KUSubway_ID), text);
     },
     [](MemoryEffects& d) { return RecoverRestart(d, KUSubway_ID); }, true},
    {"TagJournalInTheLedgersPlace",
     [](MemoryEffects& d) {
       std::string text = Journal(d, TAG_JOURNAL_NAME);
       [[maybe_unused]] int rc = d.Unlink(TAG_JOURNAL_NAME);
       Plant(d, settlement::LEDGER_JOURNAL, text);
     },
     [](MemoryEffects& d) { return settlement::RecoverLedgers(d); }, true},
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class Planted : public ::testing::TestWithParam<Row> {};

TEST_P(Planted, ChangesNoMoneyFile) {
  const Row& row = GetParam();
  MemoryEffects disk = TagInProgress();
  row.plant(disk);
  const auto before = Money(disk);
  Status s = row.recover(disk);
  if (row.refused) {
    EXPECT_EQ(s.what, effects::What::Refused);
    EXPECT_NE(effects::Reason(s).find("nothing was changed"), std::string::npos);
  } else {
    EXPECT_TRUE(s.ok());
  }
  EXPECT_EQ(Money(disk), before);
}

INSTANTIATE_TEST_SUITE_P(Journals, Planted, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The record of a finished tag whose journal's removal did not last, the
// journal then recovered: it stands, and nothing is said.
TEST(JournalTrust, AFinishedTagsJournalKeepsIt) {
  MemoryEffects disk = StoppedWhen(Tag, [](const MemoryEffects& d) {
    return d.File(CARD_FILE_NAME) == FormatCard(kNewCard) && d.File(TAG_JOURNAL_NAME);
  });
  ASSERT_TRUE(RecoverTag(disk).ok());
  EXPECT_EQ(disk.File("1111.txt"), kOldDb + kRecord);
  EXPECT_EQ(disk.File(CARD_FILE_NAME), FormatCard(kNewCard));
}

// A restart's archive that another user owns or others may write, or whose
// last line has no line end, takes no record, and the DB keeps them.
TEST(ArchiveTrust, ForeignOrUnendedArchivesAreRefused) {
  struct Case {
    const char* name;
    std::string archive;
    mode_t mode;
    uid_t owner;
    effects::Flaw flaw;
  };
  const Case cases[] = {
      {"Foreign", "", 0666, kOther, effects::Flaw::Foreign},
      {"OthersMayWrite", "", 0622, 0, effects::Flaw::Foreign},
      {"NoLineEnd", "1111 1050 0 0 1 F 1050 S I 0", 0644, 0, effects::Flaw::NoLineEnd},
  };
  for (const Case& c : cases) {
    MemoryEffects disk;
    Lay(disk);
    disk.PutFile("1111.archive.txt", c.archive, c.mode, c.owner == 0 ? disk.user : c.owner);
    const auto before = Money(disk);
    Status s = ResetDB(disk, KUSubway_ID);
    EXPECT_EQ(s.what, effects::What::Refused) << c.name;
    EXPECT_EQ(s.flaw, c.flaw) << c.name;
    EXPECT_EQ(Money(disk), before) << c.name;
    EXPECT_FALSE(disk.File(RestartJournalName(KUSubway_ID))) << c.name;
  }
}

// A database another user owns or others may write takes no tag and gives
// the archive none of its records; one of root's is believed, as root could
// write anything anyway.
TEST(DatabaseTrust, ForeignDatabasesTakeNoTagAndGiveNoRecord) {
  constexpr uid_t kRoot = 0;
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // kOther, kRoot, or 1: the user's
    bool believed;
  };
  const Case cases[] = {
      {"Foreign", 0644, kOther, false},
      {"ForeignOthersMayWrite", 0666, kOther, false},
      {"OwnGroupMayWrite", 0664, 1, false},
      {"OwnOthersMayWrite", 0646, 1, false},
      {"Own", 0644, 1, true},
      {"Roots", 0644, kRoot, true},
  };
  for (const Case& c : cases) {
    for (bool restart : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (restart ? " restart" : " tag"));
      MemoryEffects disk;
      disk.user = 1000;
      Lay(disk);
      disk.PutFile("1111.txt", kOldDb, c.mode, c.owner == 1 ? disk.user : c.owner);
      const auto before = Money(disk);
      Status s = restart ? ResetDB(disk, KUSubway_ID)
                         : CommitTag(disk, kCard, kNewCard, KUSubway_ID,
                                     MakeRecord(kNewCard, KUSubway_ID));
      if (c.believed) {
        EXPECT_TRUE(s.ok());
        EXPECT_NE(Money(disk), before);
        continue;
      }
      EXPECT_EQ(s.what, effects::What::Refused);
      EXPECT_EQ(s.flaw, effects::Flaw::Foreign);
      EXPECT_STREQ(s.file, "1111.txt");
      EXPECT_EQ(Money(disk), before);
    }
  }
}

// Under any umask, a database and an archive are made for the user alone to
// write: a file made writable by others would be refused next time.
TEST(DatabaseTrust, MadeForTheUserAloneToWrite) {
  MemoryEffects disk;
  disk.umask = 0;
  disk.PutFile(CARD_FILE_NAME, kCard);
  ASSERT_TRUE(
      CommitTag(disk, kCard, kNewCard, KUSubway_ID, MakeRecord(kNewCard, KUSubway_ID)).ok());
  ASSERT_TRUE(ResetDB(disk, KUSubway_ID).ok());
  for (const char* name : {"1111.txt", "1111.archive.txt"}) {
    effects::FileInfo info;
    ASSERT_EQ(disk.StatName(name, info), 0) << name;
    EXPECT_EQ(info.mode & 0777, 0644u) << name;
  }
}

// A restart cut short after its archive append, before the DB is emptied:
// its own terminal's next start takes the archive back; no tag may.
TEST(RestartJournal, RecoveredOnlyByItsTerminal) {
  MemoryEffects disk = StoppedWhen([](effects::Effects& fx) { (void)ResetDB(fx, KUSubway_ID); },
                                   [](const MemoryEffects& d) {
                                     return d.File("1111.archive.txt") == kOldDb + kOldDb &&
                                            d.File("1111.txt") == kOldDb;
                                   });
  ASSERT_TRUE(disk.File(RestartJournalName(KUSubway_ID)));
  ASSERT_TRUE(RecoverTag(disk).ok());
  ASSERT_TRUE(RecoverRestart(disk, WangSubway_ID).ok());
  EXPECT_EQ(disk.File("1111.archive.txt"), kOldDb + kOldDb) << "another writer took it back";
  ASSERT_TRUE(RecoverRestart(disk, KUSubway_ID).ok());
  EXPECT_EQ(disk.File("1111.archive.txt"), kOldDb);
  EXPECT_EQ(disk.File("1111.txt"), kOldDb);
  EXPECT_FALSE(disk.File(RestartJournalName(KUSubway_ID)));
}

}  // namespace
