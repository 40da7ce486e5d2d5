// The reading threads' room: a stack and a buffer for each, all usable and
// apart, a guard page below each stack, and what fits in a room.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "reader/Reader.h"

namespace {

constexpr std::size_t BUFFER_BYTES = 5000;  // two pages, as buffers are on whole pages

// Whether the process may read the byte at `p`: a write from it into a
// pipe fails with EFAULT where it may not.
bool Readable(const char* p) {
  int ends[2];
  if (pipe(ends) != 0) return false;
  ssize_t n = write(ends[1], p, 1);
  int error = errno;
  close(ends[0]);
  close(ends[1]);
  return n == 1 || error != EFAULT;
}

TEST(ThreadRoom, EachThreadHasItsOwnStackAndBufferAGuardBelowTheStack) {
  constexpr std::size_t THREADS = 3;
  reader::ThreadRoom room(THREADS, BUFFER_BYTES);
  ASSERT_FALSE(room.empty());
  for (std::size_t t = 0; t < THREADS; ++t) {
    std::memset(room.Stack(t), static_cast<int>('a' + t), reader::READER_STACK_BYTES);
    std::memset(room.Buffer(t), static_cast<int>('A' + t), BUFFER_BYTES);
  }
  for (std::size_t t = 0; t < THREADS; ++t) {
    SCOPED_TRACE(t);
    for (std::size_t i = 0; i < reader::READER_STACK_BYTES; i += 4096)
      ASSERT_EQ(room.Stack(t)[i], static_cast<char>('a' + t));
    for (std::size_t i = 0; i < BUFFER_BYTES; ++i)
      ASSERT_EQ(room.Buffer(t)[i], static_cast<char>('A' + t));
    EXPECT_FALSE(Readable(room.Stack(t) - 1));
    EXPECT_TRUE(Readable(room.Stack(t)));
  }
}

TEST(ThreadRoom, FitsNoMoreThreadsNorLargerBuffersThanItWasMadeFor) {
  reader::ThreadRoom room(3, BUFFER_BYTES);
  EXPECT_TRUE(room.Fits(3, BUFFER_BYTES));
  EXPECT_TRUE(room.Fits(1, 1));
  EXPECT_TRUE(room.Fits(3, 2 * 4096));
  EXPECT_FALSE(room.Fits(4, BUFFER_BYTES));
  EXPECT_FALSE(room.Fits(3, 2 * 4096 + 1));
  EXPECT_FALSE(reader::ThreadRoom().Fits(0, 1));
  EXPECT_TRUE(reader::ThreadRoom(0, BUFFER_BYTES).empty());
}

}  // namespace
