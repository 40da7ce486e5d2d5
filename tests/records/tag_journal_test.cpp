// The tag journal read back: a journal cut short at any byte is recognised
// and dropped (its tag never began to write), and a whole one rolls back a
// tag that is not fully in place.
#include <gtest/gtest.h>

#include <string>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "records/Files.h"

namespace {

using effects::FaultEffects;
using effects::MemoryEffects;
using namespace records;

const std::string kOldCard = "1 S O 0 200 0 3333 F 10000 1250 S 1767950000";
const CardData kNewCard{1, 1767952800, 'S', 'I', Fee{1050, 0, 0, 'I'}, 1111, 'F', 8950, 1050, 'S'};
const std::string kOldDb = "1111 0 0 200 1 F 1250 S O 1767950000\n";

void Lay(MemoryEffects& disk, const std::string& card = kOldCard) {
  disk.PutFile(CARD_FILE_NAME, card);
  disk.PutFile("1111.txt", kOldDb);
}

// The journal as a commit writes it: the run stopped once it is there.
std::string WrittenJournal(const std::string& oldCard = kOldCard) {
  for (uint64_t k = 1; k < 100; ++k) {
    MemoryEffects disk;
    Lay(disk, oldCard);
    FaultEffects fx(disk);
    fx.stopAt = k;
    try {
      (void)CommitTag(fx, oldCard, kNewCard, KUSubway_ID, MakeRecord(kNewCard, KUSubway_ID));
    } catch (const effects::Stopped&) {
    }
    std::string journal = disk.File(TAG_JOURNAL_NAME).value_or("");
    if (!journal.empty()) return journal;
  }
  return "";
}

TEST(TagJournal, CutShortAnywhereIsDroppedAndChangesNothing) {
  const std::string journal = WrittenJournal();
  ASSERT_GT(journal.size(), kOldCard.size() + FormatCard(kNewCard).size());
  for (std::size_t n = 0; n < journal.size(); ++n) {
    MemoryEffects disk;
    Lay(disk);
    disk.PutFile(TAG_JOURNAL_NAME, journal.substr(0, n));
    ASSERT_TRUE(RecoverTag(disk).ok()) << n;
    EXPECT_FALSE(disk.File(TAG_JOURNAL_NAME)) << n;
    EXPECT_EQ(disk.File(CARD_FILE_NAME), kOldCard) << n;
    EXPECT_EQ(disk.File("1111.txt"), kOldDb) << n;
  }
}

// Whole, it is the tag's intent: the record without the new card is rolled
// back; both are kept.
TEST(TagJournal, WholeRollsBackAnythingButTheWholeTag) {
  const std::string journal = WrittenJournal();
  const std::string record = FormatRecord(MakeRecord(kNewCard, KUSubway_ID));
  struct Row {
    const char* name;
    std::string card, db;
    std::string cardAfter, dbAfter;
  };
  const Row rows[] = {
      {"NothingDone", kOldCard, kOldDb, kOldCard, kOldDb},
      {"RecordOnly", kOldCard, kOldDb + record, kOldCard, kOldDb},
      {"RecordCutShort", kOldCard, kOldDb + record.substr(0, 9), kOldCard, kOldDb},
      {"Both", FormatCard(kNewCard), kOldDb + record, FormatCard(kNewCard), kOldDb + record},
  };
  for (const Row& row : rows) {
    MemoryEffects disk;
    disk.PutFile(CARD_FILE_NAME, row.card);
    disk.PutFile("1111.txt", row.db);
    disk.PutFile(TAG_JOURNAL_NAME, journal);
    ASSERT_TRUE(RecoverTag(disk).ok()) << row.name;
    EXPECT_FALSE(disk.File(TAG_JOURNAL_NAME)) << row.name;
    EXPECT_EQ(disk.File(CARD_FILE_NAME), row.cardAfter) << row.name;
    EXPECT_EQ(disk.File("1111.txt"), row.dbAfter) << row.name;
    // Applied twice, it does nothing more.
    ASSERT_TRUE(RecoverTag(disk).ok()) << row.name;
    EXPECT_EQ(disk.File("1111.txt"), row.dbAfter) << row.name;
  }
}

// The largest card there may be, blanks and all, is known byte for byte: the
// tag it began is rolled back.
TEST(TagJournal, HoldsTheLargestCard) {
  const std::string largest = kOldCard + std::string(MAX_CARD_BYTES - kOldCard.size(), ' ');
  const std::string journal = WrittenJournal(largest);
  ASSERT_GT(journal.size(), MAX_CARD_BYTES);
  MemoryEffects disk;
  disk.PutFile(CARD_FILE_NAME, largest);
  disk.PutFile("1111.txt", kOldDb + FormatRecord(MakeRecord(kNewCard, KUSubway_ID)));
  disk.PutFile(TAG_JOURNAL_NAME, journal);
  ASSERT_TRUE(RecoverTag(disk).ok());
  EXPECT_EQ(disk.File(CARD_FILE_NAME), largest);
  EXPECT_EQ(disk.File("1111.txt"), kOldDb);
  EXPECT_FALSE(disk.File(TAG_JOURNAL_NAME));
}

}  // namespace
