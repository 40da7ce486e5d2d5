// The sales log read into totals through the effect seam: per kind, per
// user, the replaced cards' balances, a line that is no sale, and the logs
// that are not believed.
#include "report/Sales.h"

#include <gtest/gtest.h>

#include <string>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"

namespace {

using effects::MemoryEffects;
using report::SalesTotals;

constexpr const char* LOG = "KioskSales.txt";

TEST(SalesLog, TotalsPerKindAndUserAndTheBalancesTheyImply) {
  MemoryEffects disk;
  disk.PutFile(LOG,
               "1767934000 issue 7 10000 0 10000\n"
               "1767934500 topup 7 500 9000 9500\n"
               "1767935000 issue 8 3000 9500 3000\n"
               "1767935500 topup 8 2000 3000 5000\n");
  SalesTotals t;
  ASSERT_TRUE(report::ReadSales(disk, LOG, t).ok());
  EXPECT_TRUE(t.present);
  EXPECT_EQ(t.issues, 2);
  EXPECT_EQ(t.topUps, 2);
  EXPECT_EQ(t.moneyIn, 15500);
  EXPECT_EQ(t.replaced, 9500);
  ASSERT_EQ(t.users.size(), 2u);
  EXPECT_EQ(t.users[7].sales, 2);
  EXPECT_EQ(t.users[7].amount, 10500);
  EXPECT_EQ(t.users[8].amount, 5000);
  // 1,000 ridden on the first card before it was replaced.
  EXPECT_EQ(report::ImpliedBalance(t, 1000), 5000);
  std::string json = report::WithSalesJson("{\n  \"network\": {}\n}\n", t, 1000);
  const std::string users =
      "\"users\": [\n"
      "    {\"user\": 7, \"sales\": 2, \"amount\": 10500},\n"
      "    {\"user\": 8, \"sales\": 2, \"amount\": 5000}\n"
      "  ]}\n}\n";
  EXPECT_TRUE(json.ends_with(users)) << json;
  EXPECT_TRUE(json.starts_with("{\n  \"network\": {},\n  \"sales\": {\"present\": true, ")) << json;
}

TEST(SalesLog, NoLogIsNoSales) {
  MemoryEffects disk;
  SalesTotals t;
  ASSERT_TRUE(report::ReadSales(disk, LOG, t).ok());
  EXPECT_FALSE(t.present);
  EXPECT_EQ(t.moneyIn, 0);
}

// Counting stops at the first line that is no sale, as for a DB; one longer
// than any sale is none, however it goes on.
TEST(SalesLog, ALineThatIsNoSaleStopsTheCount) {
  const std::string sale = "1767934000 issue 7 10000 0 10000\n";
  const std::string longLine = "1767934500 topup 7 500 10000 10500" + std::string(200, ' ') + "\n";
  for (const std::string& bad : {std::string("oops\n"), longLine}) {
    MemoryEffects disk;
    disk.PutFile(LOG, sale + bad + sale + sale + "torn");
    SalesTotals t;
    ASSERT_TRUE(report::ReadSales(disk, LOG, t).ok());
    EXPECT_EQ(t.issues, 1);
    EXPECT_EQ(t.stoppedAtLine, 2);
    EXPECT_EQ(t.linesAfter, 3);
  }
}

TEST(SalesLog, ALogNotBelievedIsRefused) {
  struct Row {
    const char* name;
    std::string data;
    mode_t mode;
    uid_t owner;
    effects::Flaw flaw;
  };
  const uid_t me = MemoryEffects().user;
  const Row rows[] = {
      {"AnotherUsers", "1767934000 issue 7 10000 0 10000\n", 0644, me + 1, effects::Flaw::Foreign},
      {"OthersMayWrite", "1767934000 issue 7 10000 0 10000\n", 0666, me, effects::Flaw::Foreign},
      {"GroupMayWrite", "1767934000 issue 7 10000 0 10000\n", 0664, me, effects::Flaw::Foreign},
      {"NoLineEnd", "1767934000 issue 7 10000 0 10000", 0644, me, effects::Flaw::NoLineEnd},
  };
  for (const Row& row : rows) {
    MemoryEffects disk;
    disk.PutFile(LOG, row.data, row.mode, row.owner);
    SalesTotals t;
    effects::Status s = report::ReadSales(disk, LOG, t);
    EXPECT_EQ(s.what, effects::What::Refused) << row.name;
    EXPECT_EQ(s.flaw, row.flaw) << row.name;
  }
}

// A read that fails is a failure, never fewer sales.
TEST(SalesLog, AFailedCallIsAFailure) {
  for (uint64_t k = 1; k <= 3; ++k) {
    MemoryEffects disk;
    disk.PutFile(LOG, "1767934000 issue 7 10000 0 10000\n");
    effects::FaultEffects fx(disk);
    fx.failAt = k;
    fx.failError = EIO;
    SalesTotals t;
    effects::Status s = report::ReadSales(fx, LOG, t);
    if (s.ok()) {
      EXPECT_EQ(t.moneyIn, 10000) << k;
    } else {
      EXPECT_EQ(s.error, EIO) << k;
    }
  }
}

}  // namespace
