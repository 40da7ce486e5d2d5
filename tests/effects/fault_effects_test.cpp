// The crash player: effects are counted, the stop leaves the files as they
// were at that moment, and a failed call fails with the errno asked for.
#include <gtest/gtest.h>

#include <cerrno>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "records/Files.h"

namespace {

using effects::FaultEffects;
using effects::MemoryEffects;

const records::CardData kCard{1, 5, 'S', 'O', {0, 0, 200, 'O'}, 3333, 'F', 8750, 1250, 'S'};

TEST(FaultEffects, EveryCrashPointLeavesTheOldCardOrTheNew) {
  // This run has no stop or failure set, so it only counts the calls StoreCard makes; the count
  // bounds the loop below.
  MemoryEffects counted;
  FaultEffects probe(counted);
  ASSERT_TRUE(records::StoreCard(probe, kCard).ok());
  // Guards against a loop with hardly any crash points, which would pass while proving little.
  ASSERT_GT(probe.count, 3u);
  const std::string stored = records::FormatCard(kCard);

  for (uint64_t k = 1; k <= probe.count; ++k) {
    for (bool powerCut : {false, true}) {
      // A fresh disk for each case, so that one stop's leftovers can't reach the next.
      MemoryEffects disk;
      disk.PutFile(records::CARD_FILE_NAME, "old");
      FaultEffects fx(disk);
      fx.stopAt = k;
      EXPECT_THROW((void)records::StoreCard(fx, kCard), effects::Stopped);
      EXPECT_TRUE(fx.stopped);
      // Without the cut, the files stay as the stop left them; with it, unsynced changes are lost
      // too, so a wrong order of syncing shows up here.
      if (powerCut) disk.DropUnsynced();
      std::optional<std::string> card = disk.File(records::CARD_FILE_NAME);
      ASSERT_TRUE(card) << "stop " << k;
      EXPECT_TRUE(*card == "old" || *card == stored) << "stop " << k << ": " << *card;
    }
  }
}

TEST(FaultEffects, AFailedCallReturnsTheErrorAndTheRunGoesOn) {
  MemoryEffects counted;
  FaultEffects probe(counted);
  ASSERT_TRUE(records::StoreCard(probe, kCard).ok());
  for (uint64_t k = 1; k <= probe.count; ++k) {
    MemoryEffects disk;
    disk.PutFile(records::CARD_FILE_NAME, "old");
    FaultEffects fx(disk);
    fx.failAt = k;
    fx.failError = ENOSPC;
    effects::Status s = records::StoreCard(fx, kCard);
    std::string card = disk.File(records::CARD_FILE_NAME).value_or("");
    // Success is allowed despite the failed call, but only with the whole new card in place;
    // otherwise the error must be the injected one and the old card untouched.
    if (s.ok()) {
      EXPECT_EQ(card, records::FormatCard(kCard)) << "fail " << k;
    } else {
      EXPECT_EQ(s.error, ENOSPC) << "fail " << k;
      EXPECT_EQ(card, "old") << "fail " << k;
    }
    EXPECT_FALSE(fx.stopped);
  }
}

}  // namespace
