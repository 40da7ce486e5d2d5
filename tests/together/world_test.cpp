// The scheduler's locks between simulated programs behave as flock does
// between processes, and the lock limit runs on the shared clock.
#include <gtest/gtest.h>

#include <cerrno>

#include "world.h"

namespace {

using effects::Effects;
using effects::LockMode;
using together::Chain;
using together::Chaos;
using together::Outcome;
using together::World;

// Takes the directory's lock in `mode`; keeps it to the program's end (the
// world closes what a program leaves open, as an exit does). Its result in
// `rc`.
Outcome TakeLock(Effects& fx, LockMode mode, int& rc) {
  int fd = fx.Open(".", O_RDONLY | O_DIRECTORY, 0);
  rc = fx.Lock(fd, mode);
  return {};
}

TEST(World, ProgramsWaitingForEachOtherTimeOutOnTheSharedClock) {
  // Each holds one file and waits for the other's: no program can go on, so
  // the clock runs to the first wait's limit and that wait gives up.
  int first = 1, second = 1;
  auto crossed = [](const char* mine, const char* theirs, int& rc) {
    return [=, &rc](Effects& fx) {
      int held = fx.Open(mine, O_RDWR | O_CREAT, 0644);
      EXPECT_EQ(fx.Lock(held, LockMode::Exclusive), 0);
      // Both hold theirs before either asks for the other's.
      for (int i = 0; i < 20; ++i) {
        effects::FileInfo info;
        [[maybe_unused]] int stat = fx.StatName(theirs, info);
      }
      int wanted = fx.Open(theirs, O_RDWR | O_CREAT, 0644);
      rc = fx.Lock(wanted, LockMode::Exclusive);
      return Outcome{};
    };
  };
  World world;
  Chaos chaos;
  chaos.seed = 3;
  chaos.maxTurnMilliseconds = 0;
  world.Run({{{"a", "", crossed("a", "b", first)}}, {{"b", "", crossed("b", "a", second)}}},
            chaos);
  // One gave up at the limit; the other then had the lock.
  EXPECT_EQ(std::min(first, second), -ETIMEDOUT);
  EXPECT_EQ(std::max(first, second), 0);
  EXPECT_EQ(world.NowMilliseconds(), int64_t{effects::LOCK_WAIT_SECONDS} * 1000);
}

TEST(World, OnlySharedLocksAreHeldTogetherAndAnEndedProgramLetsGo) {
  struct Case {
    LockMode held, wanted;
    bool together;  // the second had its lock while the first held its own
  };
  const Case cases[] = {{LockMode::Shared, LockMode::Shared, true},
                        {LockMode::Shared, LockMode::Exclusive, false},
                        {LockMode::Exclusive, LockMode::Shared, false},
                        {LockMode::Exclusive, LockMode::Exclusive, false}};
  for (const Case& c : cases) {
    bool everTogether = false;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
      int heldRc = 1, wantedRc = 1, holding = 0, seen = -1;
      // The holder keeps its lock for a hundred more effects, and to its end.
      auto holder = [&](Effects& fx) {
        TakeLock(fx, c.held, heldRc);
        for (holding = 1; holding <= 100; ++holding) {
          effects::FileInfo info;
          [[maybe_unused]] int stat = fx.StatName("x", info);
        }
        return Outcome{};
      };
      auto waiter = [&](Effects& fx) {
        TakeLock(fx, c.wanted, wantedRc);
        seen = holding;
        return Outcome{};
      };
      World world;
      Chaos chaos;
      chaos.seed = seed;
      world.Run({{{"holder", "", holder}}, {{"waiter", "", waiter}}}, chaos);
      EXPECT_EQ(heldRc, 0);
      EXPECT_EQ(wantedRc, 0) << seed;
      bool together = seen >= 1 && seen <= 100;
      everTogether |= together;
      if (!c.together) {
        EXPECT_FALSE(together) << seed << ": had it at " << seen;
      }
    }
    EXPECT_EQ(everTogether, c.together);
  }
}

}  // namespace
