// Which databases the reader believes: records another user could have
// written are no fares anybody paid.
#include "reader/Database.h"

#include <gtest/gtest.h>

#include "effects/MemoryEffects.h"

namespace reader {
namespace {

// Each row plants the same one-record file with its own mode and owner, then opens it as kUser.
// The refused rows each break a single condition: a foreign owner, the group write bit (0664) or
// the others write bit (0646).
TEST(Database, OnlyTheUsersOrRootsThatNobodyElseMayWriteIsRead) {
  constexpr uid_t kUser = 1000;
  constexpr uid_t kOther = 65534;
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool believed;
  } kCases[] = {
      {"own", 0644, kUser, true},
      {"root's", 0644, 0, true},
      {"own, read-only", 0444, kUser, true},
      {"another's", 0644, kOther, false},
      {"group may write", 0664, kUser, false},
      {"others may write", 0646, kUser, false},
  };
  for (const auto& c : kCases) {
    // A new file system for each row, so no mode or owner carries over from the row before.
    effects::MemoryEffects fx;
    fx.user = kUser;
    fx.PutFile("1111.txt", "1111 1050 0 0 1 F 1050 S I 1767940000\n", c.mode, c.owner);
    Database db;
    Status opened = OpenDatabase(fx, "1111.txt", db);
    if (c.believed) {
      EXPECT_TRUE(opened.ok()) << c.name;
      // The whole text counts, line end included: 37 characters and the newline.
      EXPECT_EQ(db.size, 38u) << c.name;
    } else {
      // A refusal must be told apart from a failed read, and carry its reason and the file's name.
      EXPECT_EQ(opened.what, effects::What::Refused) << c.name;
      EXPECT_EQ(opened.flaw, effects::Flaw::Foreign) << c.name;
      EXPECT_STREQ(opened.file, "1111.txt") << c.name;
    }
  }
}

}  // namespace
}  // namespace reader
