// A sale's commit failed at each of its calls in turn, in memory: the one
// line on standard error names the file that could not be written, the card
// is as it was and the sales log holds no new line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "kiosk.h"
#include "records/FaultEffects.h"
#include "records/MemoryEffects.h"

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
