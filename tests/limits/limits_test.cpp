// Every program with a large DB, under a small address space (ulimit -v)
// and where no thread can be had (ulimit -u): none aborts (status 134). A
// restart archives and a recovery checks its record in constant memory; a
// program that cannot have the memory it needs ends with status 1 and a line
// on stderr; a program that gets fewer threads than it asks for uses the
// ones it got and settles and reports the same.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "programs.h"
#include "records/FaultEffects.h"
#include "records/MemoryEffects.h"
#include "records/Records.h"
#include "sanitizer.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::kSanitized;

constexpr rlim_t kAddressSpaceBytes = rlim_t{24} << 20;
constexpr std::size_t kLargeDbBytes = std::size_t{32} << 20;  // larger than the address space
constexpr int kAborted = 128 + SIGABRT;
const std::string kCard = "7 S O 0 200 0 3333 F 100000 1250 S 0";

// Records, one after another, to at least `bytes`.
std::string Records(std::size_t bytes) {
  const std::string line =
      terminal::FormatRecord({1111, 1050, 200, 0, 7, 'F', 1050, 'S', 'I', 1767950000});
  std::string block;
  while (block.size() < (std::size_t{1} << 16)) block += line;
  std::string all;
  all.reserve(bytes + block.size());
  while (all.size() < bytes) all += block;
  return all;
}

struct Limited {
  int status = -1;
  std::string out, err;
};

// Runs `program` in `dir` as user `uid` (and group `gid`) under the limit
// `value` on `resource` (none for -1); its standard input `input`.
Limited RunLimited(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, int resource, rlim_t value, const std::string& input,
                   uid_t uid, gid_t gid) {
  TempDir io;
  WriteFile(io.File("in"), input);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(io.File("in").c_str(), O_RDONLY);
    int out = open(io.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(io.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (getuid() != uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      _exit(121);
    // The leak check needs a thread of its own at the exit.
    if (kSanitized) {
      const char* asan = std::getenv("ASAN_OPTIONS");
      std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
      setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    rlimit limit{value, value};
    if (resource >= 0 && setrlimit(resource, &limit) != 0) _exit(122);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(123);
  }
  Limited result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(io.File("out"));
  result.err = ReadFile(io.File("err"));
  return result;
}

// A directory with the card, a large 1111.txt and the other DBs empty.
void LayLarge(const TempDir& dir) {
  WriteFile(dir.File(terminal::CARD_FILE_NAME), kCard);
  WriteFile(dir.File("1111.txt"), Records(kLargeDbBytes));
  for (const char* name : terminal::DB_FILE_NAMES)
    if (!testsupport::Exists(dir.File(name))) WriteFile(dir.File(name), "");
}

// The card's balance and every fare of the DBs and archives of `dir`.
int64_t Money(const TempDir& dir) {
  auto card = terminal::ParseCard(ReadFile(dir.File(terminal::CARD_FILE_NAME)));
  int64_t total = card ? card->balance : -1;
  for (std::size_t i = 0; i < terminal::DB_FILE_NAMES.size(); ++i) {
    for (const char* name : {terminal::DB_FILE_NAMES[i], terminal::ARCHIVE_FILE_NAMES[i]}) {
      std::string data = ReadFile(dir.File(name));
      for (std::size_t at = 0, end; (end = data.find('\n', at)) != std::string::npos; at = end + 1) {
        auto r = terminal::ParseRecord(data.substr(at, end + 1 - at));
        total += r ? int64_t{r->basicFee} + r->nonAdFee + r->addFee : 0;
      }
    }
  }
  return total;
}

// Makes 1111.txt large as soon as the terminal's restart has emptied it, so
// that the tag after it appends its record past `grown` bytes.
class GrowingDB : public effects::MemoryEffects {
 public:
  std::string grown;
  void Say(const char* format, va_list args) override {
    MemoryEffects::Say(format, args);
    if (!done_ && console.ends_with("Terminal DB is initialized.\n")) {
      done_ = true;
      PutFile("1111.txt", grown);
    }
  }

 private:
  bool done_ = false;
};

// The directory a get-on at terminal 1 leaves when it is killed right after
// its record went into a large DB, before the card was rewritten: a journal
// whose recovery has a record at 32 MB to check. Played in memory, then laid
// out in `dir`.
void LayKilledTag(const TempDir& dir) {
  auto play = [](const std::string& grown, uint64_t stopAt, GrowingDB& disk) {
    disk.PutFile(terminal::CARD_FILE_NAME, kCard);
    for (const char* name : terminal::DB_FILE_NAMES) disk.PutFile(name, "");
    disk.grown = grown;
    disk.input = "1\n1\n";
    effects::FaultEffects fx(disk);
    fx.stopAt = stopAt;
    try {
      [[maybe_unused]] together::Outcome outcome = together::RunTerminal(fx);
    } catch (const effects::Stopped&) {
    }
    disk.EndProgram();
    return disk.File("1111.txt").value_or("").size() > grown.size();
  };
  // The effect after the record's write, found on a small DB.
  const std::string small = Records(1);
  uint64_t stopAt = 1;
  for (;; ++stopAt) {
    GrowingDB disk;
    ASSERT_LT(stopAt, 500u) << "the get-on never wrote its record";
    if (play(small, stopAt, disk)) break;
  }
  GrowingDB disk;
  ASSERT_TRUE(play(Records(kLargeDbBytes), stopAt, disk));
  ASSERT_EQ(disk.File(terminal::CARD_FILE_NAME), kCard);
  for (const std::string& name : disk.Names()) WriteFile(dir.File(name), *disk.File(name));
}

std::string Describe(const Limited& r) {
  return "status " + std::to_string(r.status) + ", stderr: " + r.err;
}

// ---------------------------------------------------------------- ulimit -v

#define SKIP_WHEN_SANITIZED() \
  if (kSanitized) GTEST_SKIP() << "the sanitizer needs more address space than the limit"

// Runs a program in `dir` under the small address space.
Limited RunSmall(const std::string& program, const std::vector<std::string>& args,
                 const TempDir& dir, const std::string& input = "") {
  return RunLimited(program, args, dir.path, RLIMIT_AS, kAddressSpaceBytes, input, getuid(),
                    getgid());
}

TEST(SmallAddressSpace, ARestartArchivesALargeDB) {
  SKIP_WHEN_SANITIZED();
  TempDir dir;
  LayLarge(dir);
  const std::string records = ReadFile(dir.File("1111.txt"));
  Limited r = RunSmall(TAGTERM_PATH, {}, dir, "1\n");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(ReadFile(dir.File("1111.txt")).size(), 0u);
  // Compared whole, never printed: 32 MB.
  EXPECT_TRUE(ReadFile(dir.File("1111.archive.txt")) == records);
}

// The next program to take the card lock, the kiosk or the same terminal's
// restart, rolls the tag back.
TEST(SmallAddressSpace, AKilledTagIsRecoveredBesideALargeDB) {
  SKIP_WHEN_SANITIZED();
  TempDir killed;
  LayKilledTag(killed);
  for (bool kiosk : {true, false}) {
    TempDir dir;
    std::filesystem::copy(killed.path, dir.path);
    const int64_t before = Money(dir);
    Limited r = kiosk ? RunSmall(CARDKIOSK_PATH, {"show"}, dir) : RunSmall(TAGTERM_PATH, {}, dir, "1\n");
    const char* who = kiosk ? "cardkiosk show" : "tagterm";
    EXPECT_EQ(r.status, 0) << who << ": " << Describe(r);
    EXPECT_EQ(ReadFile(dir.File(terminal::CARD_FILE_NAME)), kCard) << who;
    EXPECT_EQ(Money(dir), before) << who;
  }
}

TEST(SmallAddressSpace, NoProgramAbortsWithALargeDB) {
  SKIP_WHEN_SANITIZED();
  TempDir dir;
  LayLarge(dir);
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"fareclear", FARECLEAR_PATH, {}},
      {"fareclear on one thread", FARECLEAR_PATH, {"--threads", "1"}},
      {"farereport", FAREREPORT_PATH, {}},
      {"farereport on one thread", FAREREPORT_PATH, {"--threads", "1"}},
      {"farereport of the archives", FAREREPORT_PATH, {"--archive"}},
      {"cardkiosk show", CARDKIOSK_PATH, {"show"}},
      {"cardkiosk topup", CARDKIOSK_PATH, {"topup", "100"}},
      {"tagcheck", TAGCHECK_PATH, {}},
      {"clearcheck", CLEARCHECK_PATH, {}},
  };
  for (const Case& c : cases) {
    Limited r = RunSmall(c.program, c.args, dir);
    EXPECT_NE(r.status, kAborted) << c.name << ": " << Describe(r);
    // Done, or out of memory said so.
    EXPECT_TRUE(r.status == 0 || (r.status == 1 && !r.err.empty())) << c.name << ": " << Describe(r);
  }
}

// ---------------------------------------------------------------- ulimit -u

// No new thread at all: the limit on processes is one, for a user that has
// this one already. Root is bound by none, so as root the programs run as
// nobody, in a directory of nobody's.
TEST(NoThreads, TheThreadedProgramsSettleAndReportTheSameOnOneThread) {
  TempDir dir;
  LayLarge(dir);
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path))
      ASSERT_EQ(chown(entry.path().c_str(), uid, gid), 0);
    ASSERT_EQ(chown(dir.path.c_str(), uid, gid), 0);
  }
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"farereport", FAREREPORT_PATH, {}},
      {"farereport on 8 threads", FAREREPORT_PATH, {"--threads", "8"}},
      {"fareclear on 8 threads", FARECLEAR_PATH, {"--threads", "8"}},
  };
  for (const Case& c : cases) {
    // The same program on one thread, unlimited, for what it should print.
    std::vector<std::string> one = {"--threads", "1"};
    Limited alone = RunLimited(c.program, one, dir.path, -1, 0, "", uid, gid);
    ASSERT_EQ(alone.status, 0) << c.name << ": " << Describe(alone);
    Limited r = RunLimited(c.program, c.args, dir.path, RLIMIT_NPROC, 1, "", uid, gid);
    EXPECT_EQ(r.status, 0) << c.name << ": " << Describe(r);
    if (c.program == FAREREPORT_PATH) {
      EXPECT_EQ(r.out, alone.out) << c.name;
      // Fewer threads than asked for are said.
      if (c.args.size() == 2) {
        EXPECT_NE(r.err, "") << c.name;
      }
    }
  }
  // The single-threaded programs never need one.
  EXPECT_EQ(RunLimited(CARDKIOSK_PATH, {"show"}, dir.path, RLIMIT_NPROC, 1, "", uid, gid).status, 0);
  Limited tag = RunLimited(TAGTERM_PATH, {}, dir.path, RLIMIT_NPROC, 1, "2\n1\n", uid, gid);
  EXPECT_EQ(tag.status, 0) << Describe(tag);
}

}  // namespace
