// A sale's commit failed at each of its calls in turn, in memory: the one
// line on standard error names the file that could not be written, the card
// is as it was and the sales log holds no new line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "kiosk.h"

namespace {

constexpr const char* CARD = "1 S O 0 200 0 3333 F 8750 1250 S 1767950000";
constexpr const char* SOLD = "1767940000 issue 1 10000 0 10000\n";

// What the command wrote on a stream, once it is closed.
struct Stream {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&text, &size);
  std::string Close() {
    std::fclose(file);
    std::string s(text, size);
    std::free(text);
    return s;
  }
};

TEST(SaleFailures, EachNamesItsFileAndLeavesCardAndLogAsTheyWere) {
  std::set<std::string> lines;
  for (uint64_t k = 1; k <= 40; ++k) {
    effects::MemoryEffects disk;
    disk.PutFile(records::CARD_FILE_NAME, CARD);
    disk.PutFile(records::SALES_FILE_NAME, SOLD);
    effects::FaultEffects fx(disk);
    fx.failAt = k;
    fx.failError = ENOSPC;
    Stream out;
    int status = kiosk::TopUp(fx, 500, out.file);
    std::string said = out.Close(), why = disk.errors;
    if (status == 0) {
      EXPECT_EQ(said, "Topped up 500 won; the balance is 9250 won.\n") << k;
      continue;
    }
    EXPECT_EQ(status, 1) << k;
    EXPECT_EQ(said, "") << k;
    lines.insert(why);
    EXPECT_EQ(disk.File(records::CARD_FILE_NAME), CARD) << k << why;
    EXPECT_EQ(disk.File(records::SALES_FILE_NAME), SOLD) << k << why;
  }
  EXPECT_TRUE(lines.contains(
      "cardkiosk: cannot write KioskSales.txt: No space left on device; the card is unchanged\n"));
  EXPECT_TRUE(lines.contains(
      "cardkiosk: cannot write usercard.txt: No space left on device; the card is unchanged\n"));
}

}  // namespace

namespace {

// The lock of the card refused by the file system.
struct NoLockEffects : effects::MemoryEffects {
  int error = EACCES;
  int Lock(int fd, effects::LockMode mode) override {
    return error == 0 ? MemoryEffects::Lock(fd, mode) : -error;
  }
};

// Each command that fails says so in one line on the seam's standard error,
// the form every program gives a failure, and prints nothing on `out`.
TEST(KioskFailures, EachHasItsLineOnTheSeam) {
  struct Row {
    const char* name;
    const char* card;     // nullptr: none
    const char* journal;  // a journal planted by another user, nullptr: none
    int lockError;        // 0: the lock is had
    int (*run)(effects::Effects&, std::FILE*);
    const char* errors;
  };
  auto topUp = [](effects::Effects& fx, std::FILE* out) { return kiosk::TopUp(fx, 500, out); };
  auto show = [](effects::Effects& fx, std::FILE* out) { return kiosk::Show(fx, out); };
  auto issue = [](effects::Effects& fx, std::FILE* out) {
    return kiosk::Issue(fx, 2, 1000, false, out);
  };
  const Row rows[] = {
      {"no card", nullptr, nullptr, 0, topUp,
       "cardkiosk: no card in usercard.txt; issue one with 'cardkiosk issue'\n"},
      {"a card that cannot be read", "1 S O", nullptr, 0, show,
       "cardkiosk: usercard.txt does not hold a readable card: field 4 (base fare) is missing\n"},
      {"a card already issued", CARD, nullptr, 0, issue,
       "cardkiosk: usercard.txt already holds a card; give --force to replace it\n"},
      {"the lock refused", CARD, nullptr, EACCES, show,
       "cardkiosk: cannot lock the card in this directory: Permission denied\n"},
      {"the lock held too long", CARD, nullptr, ETIMEDOUT, topUp, ""},
      {"a journal of another user's", CARD, "planted", 0, topUp,
       "cardkiosk: .tag-journal: not a regular file of this user's or root's, or writable by others; "
       "nothing was changed (see who wrote it, then move it away)\n"},
  };
  for (const Row& row : rows) {
    NoLockEffects fx;
    fx.error = row.lockError;
    if (row.card != nullptr) fx.PutFile(records::CARD_FILE_NAME, row.card);
    if (row.journal != nullptr) fx.PutFile(records::TAG_JOURNAL_NAME, row.journal, 0666, fx.user);
    Stream out;
    int status = row.run(fx, out.file);
    EXPECT_EQ(status, 1) << row.name;
    EXPECT_EQ(out.Close(), "") << row.name;
    EXPECT_EQ(fx.errors, row.errors) << row.name;
    EXPECT_EQ(fx.File(records::CARD_FILE_NAME),
              row.card != nullptr ? std::optional<std::string>(row.card) : std::nullopt)
        << row.name;
  }
}

}  // namespace
