// The card file: exact bytes, round trip, tolerant reading, refusal of an
// incomplete card, the atomic store and the lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "in_temp_dir.h"
#include "terminal/TerminalHDR.h"

namespace {

using namespace terminal;
using testsupport::InTempDir;

// Checks the card's text form and its storage. The CardFile tests work on strings alone, passing
// cards through FormatCard and ParseCard and comparing them field by field. The CardStore tests go
// through real files in a temporary working directory, so the relative card name and "." refer to
// that directory. SampleCard is the common card, and its text is spelled out once in full.
constexpr int64_t kTime = 1767952800;  // 2026-01-09 10:00:00 UTC

CardData SampleCard() {
  // The time stands second here but last in the text.
  return CardData{1, kTime, 'S', 'O', Fee{0, 0, 200, 'O'}, 3333, 'F', 8750, 1250, 'S'};
}

// Compares what the text's twelve fields carry: the time by its low 32 bits only, and TagMoney
// without its fourth member.
void ExpectSameFields(const CardData& a, const CardData& b) {
  EXPECT_EQ(a.userID, b.userID);
  EXPECT_EQ(Low32(a.TagTime), Low32(b.TagTime));
  EXPECT_EQ(a.TagTerminal, b.TagTerminal);
  EXPECT_EQ(a.InOutFlag, b.InOutFlag);
  EXPECT_EQ(a.TagMoney.basicFee, b.TagMoney.basicFee);
  EXPECT_EQ(a.TagMoney.nonAdFee, b.TagMoney.nonAdFee);
  EXPECT_EQ(a.TagMoney.addFee, b.TagMoney.addFee);
  EXPECT_EQ(a.TerminalID, b.TerminalID);
  EXPECT_EQ(a.TransferFlag, b.TransferFlag);
  EXPECT_EQ(a.balance, b.balance);
  EXPECT_EQ(a.accreMoney, b.accreMoney);
  EXPECT_EQ(a.accureTerm, b.accureTerm);
}

TEST(CardFile, ExactBytesWithoutLineEnd) {
  EXPECT_EQ(FormatCard(SampleCard()), "1 S O 0 200 0 3333 F 8750 1250 S 1767952800");
}

TEST(CardFile, TimeIsWrittenAsItsSignedLow32Bits) {
  CardData card = SampleCard();
  // 2^31 + 5 is 2147483653, which no longer fits a signed 32-bit number; less 2^32 it is
  // -2147483643.
  card.TagTime = (int64_t{1} << 31) + 5;
  EXPECT_EQ(FormatCard(card), "1 S O 0 200 0 3333 F 8750 1250 S -2147483643");
  EXPECT_EQ(Low32(ParseCard(FormatCard(card))->TagTime), Low32(card.TagTime));
}

TEST(CardFile, RoundTripKeepsEveryField) {
  // Puts negative numbers and both ends of the 32-bit range through the text, where a lost sign or
  // a narrower type would show.
  CardData extreme{INT32_MIN, -1,  'B', 'I',       Fee{INT32_MAX, -7, INT32_MIN, 'I'},
                   INT32_MAX, 'T', -50, INT32_MIN, 'B'};
  for (const CardData& card : {SampleCard(), extreme}) {
    std::optional<CardData> back = ParseCard(FormatCard(card));
    ASSERT_TRUE(back);
    ExpectSameFields(*back, card);
  }
}

// The round trip would still pass if writer and reader both swapped these two fields, so the order
// is pinned on fixed text.
TEST(CardFile, AddFeeComesBeforeNonAdFee) {
  std::optional<CardData> card = ParseCard("1 S O 0 200 0 3333 F 8750 1250 S 5");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->TagMoney.addFee, 200);
  EXPECT_EQ(card->TagMoney.nonAdFee, 0);
  EXPECT_EQ(card->TagTime, 5);
}

TEST(CardFile, AnyWhiteSpaceBetweenFieldsReadsTheSame) {
  std::optional<CardData> card =
      ParseCard("\n 1\nS   O\t0\r\n200 0\v3333\fF 8750 +1250 S\n1767952800\n");
  ASSERT_TRUE(card);
  ExpectSameFields(*card, SampleCard());
}

TEST(CardFile, IncompleteCardsAreRefusedNamingTheField) {
  struct Row {
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {"", "is empty"},
      {" \n\t", "is empty"},
      {"1 S", "field 3 (on or off) is missing"},
      {"1 S O 0 200 0 3333 F 8750 1250 S", "field 12 (time of the last tag) is missing"},  // eleven fields
      {"1 S O zero 200 0 3333 F 8750 1250 S 5", "field 4 (base fare) is not a number"},
      {"1 S O 0 200 0 3333 F - 1250 S 5", "field 9 (balance) is not a number"},  // a bare sign
      {"2147483648 S O 0 200 0 3333 F 8750 1250 S 5", "field 1 (user) is out of range"},
      {"1 S O 0 200 0 3333 F 8750 1250 S 99999999999999999999",
       "field 12 (time of the last tag) is out of range"},
  };
  for (const Row& row : rows) {
    CardData card{};
    // A marker value: if it is still 77 after the refusal, the failed parse wrote nothing to the
    // caller's balance.
    card.balance = 77;
    effects::Status why = ParseCard(row.text, card);
    // Both forms of ParseCard must refuse the text; only the one with a Status says why.
    EXPECT_FALSE(ParseCard(row.text)) << '"' << row.text << '"';
    EXPECT_EQ(card.balance, 77) << "untouched: " << row.text;
    EXPECT_EQ(why.what, effects::What::Read) << '"' << row.text << '"';
    EXPECT_STREQ(why.file, CARD_FILE_NAME);
    EXPECT_EQ(effects::Reason(why), row.reason) << '"' << row.text << '"';
  }
}

class CardStore : public InTempDir {
 protected:
  effects::PosixEffects fx{nullptr};

  // Turns a failed load into an empty optional, dropping the reason.
  std::optional<CardData> Load() {
    CardData card{};
    if (!LoadCard(fx, card).ok()) return std::nullopt;
    return card;
  }
};

TEST_F(CardStore, StoreWritesExactBytesAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(StoreCard(fx, SampleCard()).ok());
  EXPECT_EQ(testsupport::ReadFile(dir.File(CARD_FILE_NAME)), FormatCard(SampleCard()));
  // The full listing must be the card alone, which a leftover temporary file would break.
  EXPECT_EQ(Names(), std::vector<std::string>{"usercard.txt"});
  std::optional<CardData> back = Load();
  ASSERT_TRUE(back);
  ExpectSameFields(*back, SampleCard());
}

TEST_F(CardStore, StoreKeepsThePermissionBitsOfTheCard) {
  testsupport::WriteFile(dir.File(CARD_FILE_NAME), "old");
  // The mode is set explicitly so that the result does not depend on the umask; the store must
  // carry it over to the new content.
  ASSERT_EQ(chmod(CARD_FILE_NAME, 0640), 0);
  ASSERT_TRUE(StoreCard(fx, SampleCard()).ok());
  struct stat st {};
  ASSERT_EQ(stat(CARD_FILE_NAME, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(CardStore, StoreRefusesACardWeMayNotWrite) {
  // Permission bits do not stop root, so the store would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  testsupport::WriteFile(dir.File(CARD_FILE_NAME), "old");
  ASSERT_EQ(chmod(CARD_FILE_NAME, 0444), 0);
  effects::Status failed = StoreCard(fx, SampleCard());
  // Replacing a file by rename needs write permission on the directory only, which the test has
  // here, so the refusal has to come from the card's own mode.
  EXPECT_EQ(failed.what, effects::What::Write);
  EXPECT_EQ(failed.error, EACCES);
  EXPECT_EQ(testsupport::ReadFile(dir.File(CARD_FILE_NAME)), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"usercard.txt"});
}

TEST_F(CardStore, LoadRefusesMissingAndIncompleteCards) {
  EXPECT_FALSE(Load());
  testsupport::WriteFile(dir.File(CARD_FILE_NAME), "1 S O 0 200 0 3333 F 8750 1250 S");
  EXPECT_FALSE(Load());
}

TEST_F(CardStore, LockIsExclusiveUntilReleased) {
  // Tries the lock through a second open of the directory. flock belongs to the open file, not the
  // process, so this conflicts just as another program would. Closing fd also drops the lock if
  // the try succeeded.
  auto lockedByOther = [] {
    int fd = open(".", O_RDONLY | O_DIRECTORY);
    bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return busy;
  };
  {
    CardLock lock;
    ASSERT_TRUE(LockCard(fx, lock).ok());
    ASSERT_GE(lock.fd, 0);
    EXPECT_TRUE(lockedByOther());
    CardLock moved = std::move(lock);
    // The moved-from lock gives up its descriptor, so the lock has one owner and is released once,
    // when `moved` leaves the scope.
    EXPECT_EQ(lock.fd, -1);
    EXPECT_TRUE(lockedByOther());
  }
  EXPECT_FALSE(lockedByOther());
  EXPECT_EQ(Names(), std::vector<std::string>{});  // no lock file appears
}

}  // namespace
