// Every program with a large DB, under a small address space (ulimit -v)
// and where no thread can be had (ulimit -u): none aborts (status 134). A
// program that cannot have the memory it needs ends with status 1 and a line
// on stderr; a program that gets fewer threads than it asks for uses the
// ones it got and settles and reports the same. (The restart and the
// recovery under a memory limit: tests/robustness/planted_test.cpp.)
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
      records::FormatRecord({1111, 1050, 200, 0, 7, 'F', 1050, 'S', 'I', 1767950000});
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
  WriteFile(dir.File(records::CARD_FILE_NAME), kCard);
  WriteFile(dir.File("1111.txt"), Records(kLargeDbBytes));
  for (const char* name : records::DB_FILE_NAMES)
    if (!testsupport::Exists(dir.File(name))) WriteFile(dir.File(name), "");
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

// A program with its arguments.
struct Command {
  const char* name;
  std::string program;
  std::vector<std::string> args;
};

TEST(SmallAddressSpace, NoProgramAbortsWithALargeDB) {
  SKIP_WHEN_SANITIZED();
  TempDir dir;
  LayLarge(dir);
  const Command cases[] = {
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
  for (const Command& c : cases) {
    Limited r = RunSmall(c.program, c.args, dir);
    EXPECT_NE(r.status, kAborted) << c.name << ": " << Describe(r);
    // Done, or out of memory said so.
    EXPECT_TRUE(r.status == 0 || (r.status == 1 && !r.err.empty()))
        << c.name << ": " << Describe(r);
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
  const Command cases[] = {
      {"farereport", FAREREPORT_PATH, {}},
      {"farereport on 8 threads", FAREREPORT_PATH, {"--threads", "8"}},
      {"fareclear on 8 threads", FARECLEAR_PATH, {"--threads", "8"}},
  };
  for (const Command& c : cases) {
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
  // A rider's statement and the TIDES export read the files ahead, and make
  // the export's rows, on threads of their own: without any, all on this one.
  Limited kinds = RunLimited(FAREREPORT_PATH, {"--rider", "7", "-f", "csv-kinds"}, dir.path,
                             RLIMIT_NPROC, 1, "", uid, gid);
  EXPECT_EQ(kinds.status, 0) << Describe(kinds);
  EXPECT_EQ(kinds.out,
            RunLimited(FAREREPORT_PATH, {"--rider", "7", "-f", "csv-kinds", "--threads", "1"},
                       dir.path, -1, 0, "", uid, gid)
                .out);
  for (const char* out : {"one", "limited"}) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.File(out)));
    ASSERT_EQ(chown(dir.File(out).c_str(), uid, gid), 0);
  }
  Limited one = RunLimited(FAREREPORT_PATH, {"-f", "tides", "-o", "one", "--threads", "1"},
                           dir.path, -1, 0, "", uid, gid);
  ASSERT_EQ(one.status, 0) << Describe(one);
  Limited tides = RunLimited(FAREREPORT_PATH, {"-f", "tides", "-o", "limited"}, dir.path,
                             RLIMIT_NPROC, 1, "", uid, gid);
  EXPECT_EQ(tides.status, 0) << Describe(tides);
  EXPECT_TRUE(testsupport::ReadFile(dir.File("one/fare_transactions.csv")) ==
              testsupport::ReadFile(dir.File("limited/fare_transactions.csv")));
  // The single-threaded programs never need one.
  EXPECT_EQ(RunLimited(CARDKIOSK_PATH, {"show"}, dir.path, RLIMIT_NPROC, 1, "", uid, gid).status,
            0);
  Limited tag = RunLimited(TAGTERM_PATH, {}, dir.path, RLIMIT_NPROC, 1, "2\n1\n", uid, gid);
  EXPECT_EQ(tag.status, 0) << Describe(tag);
}

}  // namespace
