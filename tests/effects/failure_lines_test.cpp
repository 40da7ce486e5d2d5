// A failure's line on the seam's standard error: the one printer's forms,
// the real side writing it after what the console still holds, and a
// standard error that fails losing the line and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "effects/Effects.h"
#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"

namespace {

using effects::Fail;
using effects::What;

TEST(PrintFailure, EachFormOfTheLine) {
  const effects::Status full = Fail(What::Write, "usercard.txt", ENOSPC);
  struct Row {
    const char* name;
    void (*print)(effects::Effects&, const effects::Status&);
    const char* line;
  };
  const Row rows[] = {
      {"the file and the cause",
       [](effects::Effects& fx, const effects::Status& s) { PrintFailure(fx, "tagterm", s); },
       "tagterm: usercard.txt: No space left on device\n"},
      {"a subject in the file's place",
       [](effects::Effects& fx, const effects::Status& s) {
         PrintFailure(fx, "tagterm", effects::CannotWrite(s), s);
       },
       "tagterm: cannot write usercard.txt: No space left on device\n"},
      {"and a tail after the cause",
       [](effects::Effects& fx, const effects::Status& s) {
         PrintFailure(fx, "cardkiosk", effects::CannotWrite(s), s, "; the card is unchanged");
       },
       "cardkiosk: cannot write usercard.txt: No space left on device; the card is unchanged\n"},
  };
  for (const Row& row : rows) {
    effects::MemoryEffects fx;
    row.print(fx, full);
    EXPECT_EQ(fx.errors, row.line) << row.name;
    EXPECT_EQ(fx.console, "") << row.name;
  }
}

// The console's lines before a failure stay before its line where both go
// to one file (2>&1), however stdio buffers the console.
TEST(PosixSayError, FollowsWhatTheConsoleHolds) {
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  std::FILE* console = fdopen(dup(fileno(errors)), "w");
  ASSERT_NE(console, nullptr);
  ASSERT_EQ(std::setvbuf(console, nullptr, _IOFBF, 4096), 0);
  {
    effects::PosixEffects fx(console, stdin, errors);
    effects::SayLine(fx, "File Read Error.");
    effects::PrintFailure(fx, "tagterm", Fail(What::Read, "usercard.txt", ENOENT));
  }
  std::fclose(console);
  std::rewind(errors);
  char text[256] = {};
  std::size_t n = std::fread(text, 1, sizeof text - 1, errors);
  std::fclose(errors);
  EXPECT_EQ(std::string(text, n),
            "File Read Error.\ntagterm: usercard.txt: No such file or directory\n");
}

TEST(FaultSayError, AFailedLineIsLostAndCountedAndTheNextArrives) {
  effects::MemoryEffects disk;
  effects::FaultEffects fx(disk);
  fx.failAt = 1;
  fx.failError = ENOSPC;
  effects::SayError(fx, "first\n");
  effects::SayError(fx, "second\n");
  EXPECT_EQ(fx.count, 2u);
  EXPECT_EQ(disk.errors, "second\n");
  fx.stopAt = 3;
  EXPECT_THROW(effects::SayError(fx, "third\n"), effects::Stopped);
  EXPECT_EQ(disk.errors, "second\n");
}

}  // namespace
