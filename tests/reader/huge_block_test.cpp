// Blocks on huge pages: zero when made, and made longer with what they held.
#include "reader/HugeBlock.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

// From less than a huge page, from one, and from several, each made longer
// twice over (the room after a block taken or free): every item written
// before is there after, at the same index, and the new ones are zero.
TEST(HugeBlock, MadeLongerItKeepsItsItemsAndTheNewOnesAreZero) {
  constexpr std::size_t PAGE_ITEMS = reader::HUGE_PAGE_BYTES / sizeof(uint64_t);
  const std::size_t sizes[] = {PAGE_ITEMS / 2, PAGE_ITEMS, 3 * PAGE_ITEMS};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    reader::HugeBlock<uint64_t> block(size);
    ASSERT_EQ(block.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0u);
    for (std::size_t i = 0; i < size; ++i) block[i] = i * 7 + 1;
    reader::HugeBlock<uint64_t> taken(1);  // maybe just after it: the block moves
    std::size_t had = size;
    for (std::size_t longer : {2 * size, 4 * size}) {
      block.Extend(longer);
      ASSERT_EQ(block.size(), longer);
      for (std::size_t i = 0; i < had; ++i) ASSERT_EQ(block[i], i * 7 + 1) << i;
      for (std::size_t i = had; i < longer; ++i) ASSERT_EQ(block[i], 0u) << i;
      for (std::size_t i = had; i < longer; ++i) block[i] = i * 7 + 1;
      had = longer;
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % reader::HUGE_PAGE_BYTES, 0u);
  }
}

}  // namespace
