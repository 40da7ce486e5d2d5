// The real effects' guards: a name is opened only if it is a regular file
// reached without a link, and a lock is waited for only so long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "effects/Effects.h"
#include "effects/Posix.h"
#include "in_temp_dir.h"

namespace {

using testsupport::InTempDir;

struct Planted {
  const char* name;
  std::function<void()> plant;
  int error;  // what Open gives, 0: a descriptor
};

const Planted kPlanted[] = {
    {"RegularFile", [] { testsupport::WriteFile("f", "x"); }, 0},
    {"LinkToAFile",
     [] {
       testsupport::WriteFile("victim", "x");
       ASSERT_EQ(symlink("victim", "f"), 0);
     },
     ELOOP},
    {"LinkToDevNull", [] { ASSERT_EQ(symlink("/dev/null", "f"), 0); }, ELOOP},
    {"Fifo", [] { ASSERT_EQ(mkfifo("f", 0666), 0); }, effects::NOT_REGULAR},
    {"Directory", [] { ASSERT_EQ(mkdir("f", 0755), 0); }, EISDIR},
};

void PrintTo(const Planted& p, std::ostream* os) {
  *os << p.name;
}

class SafeOpen : public InTempDir, public ::testing::WithParamInterface<Planted> {};

TEST_P(SafeOpen, OpensOnlyARegularFileAndNeverWaits) {
  GetParam().plant();
  effects::PosixEffects fx(nullptr);
  for (int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_RDWR | O_CREAT}) {
    int fd = fx.Open("f", flags, 0666);
    if (GetParam().error != 0) {
      EXPECT_EQ(fd, -GetParam().error) << flags;
      continue;
    }
    ASSERT_GE(fd, 0) << flags;
    // Non-blocking only for the open itself.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fx.Close(fd), 0);
  }
  EXPECT_EQ(testsupport::ReadFile("victim"),
            GetParam().name == std::string("LinkToAFile") ? "x" : "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SafeOpen, ::testing::ValuesIn(kPlanted),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Reason, NamesTheRefusals) {
  auto reason = [](int error) {
    return effects::Reason(effects::Fail(effects::What::Read, "f", error));
  };
  EXPECT_EQ(reason(ELOOP), "is a symbolic link");
  EXPECT_EQ(reason(effects::NOT_REGULAR), "not a regular file");
  EXPECT_EQ(reason(ENOSPC), "No space left on device");
  // The refusals of a journal or archive, as README and the man pages give them.
  auto refused = [](effects::Flaw flaw) { return effects::Reason(effects::Refused("f", flaw)); };
  EXPECT_EQ(refused(effects::Flaw::Foreign),
            "not a regular file of this user's or root's, or writable by others; nothing was changed (see "
            "who wrote it, then move it away)");
  EXPECT_EQ(refused(effects::Flaw::Unmatched),
            "does not match the files it names; nothing was changed (compare it with them, then "
            "move it away)");
  EXPECT_EQ(refused(effects::Flaw::NoLineEnd),
            "does not end with a line end; nothing was changed (end its last line, or move it "
            "away, and start again)");
}

// The wait's rule on a clock of its own: a holder that never lets go is
// told of after half a second and given up on after exactly 5 seconds.
TEST(LockWaitRule, GivesUpAfterFiveSecondsAndSpeaksOnce) {
  int ticks = 0, said = 0, saidAt = -1;
  int error = effects::posix::BoundedLockWait([&] { return ++ticks, EINTR; }, [&] { return ticks; },
                                              [&] { ++said, saidAt = ticks; });
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_EQ(static_cast<long>(ticks) * effects::posix::LOCK_TICK_MICROSECONDS, 5'000'000);
  EXPECT_EQ(said, 1);
  EXPECT_EQ(static_cast<long>(saidAt) * effects::posix::LOCK_TICK_MICROSECONDS, 500'000);
  // Had on the third tick: no word, no time-out.
  ticks = 0;
  said = 0;
  EXPECT_EQ(effects::posix::BoundedLockWait([&] { return ++ticks < 3 ? EINTR : 0; },
                                            [&] { return ticks; }, [&] { ++said; }),
            0);
  EXPECT_EQ(said, 0);
}

class LockWait : public InTempDir {};

// Another holder that never lets go: the wait says so and gives up.
TEST_F(LockWait, GivesUpAfterTheTimeLimitSayingWhichFile) {
  testsupport::WriteFile("SubwayCompany.txt", "");
  int holder = open("SubwayCompany.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  std::FILE* errors = std::tmpfile();
  effects::PosixEffects fx(nullptr, stdin, errors);
  int fd = fx.Open("SubwayCompany.txt", O_WRONLY | O_APPEND, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fx.Lock(fd, effects::LockMode::Shared), 0) << "shared with a shared holder";
  ASSERT_EQ(flock(fd, LOCK_UN), 0);
  EXPECT_EQ(fx.Lock(fd, effects::LockMode::Exclusive), -ETIMEDOUT);
  std::rewind(errors);
  char text[512] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, errors);
  std::string expected = std::string(program_invocation_short_name) +
                         ": SubwayCompany.txt: waiting for a lock held by another program\n" +
                         program_invocation_short_name +
                         ": SubwayCompany.txt: still locked after 5 seconds; giving up\n";
  EXPECT_EQ(std::string(text, n), expected);
  // Once let go, it is had at once and nothing more is said.
  close(holder);
  EXPECT_EQ(fx.Lock(fd, effects::LockMode::Exclusive), 0);
  EXPECT_EQ(std::ftell(errors), static_cast<long>(expected.size()));
  EXPECT_EQ(fx.Close(fd), 0);
  std::fclose(errors);
}

}  // namespace
