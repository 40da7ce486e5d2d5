// Blocks on huge pages: zero when made, and made longer with what they held.
#include "reader/HugeBlock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

// From less than a huge page, from one, and from several, each made longer
// twice over, first where the room after it is taken (so it moves), then
// wherever it is: every item written before is there after, at the same
// index, the new ones are zero, and the block starts on a huge page.
TEST(HugeBlock, MadeLongerItKeepsItsItemsAndTheNewOnesAreZero) {
  constexpr std::size_t PAGE_ITEMS = reader::HUGE_PAGE_BYTES / sizeof(uint64_t);
  const std::size_t sizes[] = {PAGE_ITEMS / 2, PAGE_ITEMS, 3 * PAGE_ITEMS};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    reader::HugeBlock<uint64_t> block(size);
    ASSERT_EQ(block.size(), size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0u);
    for (std::size_t i = 0; i < size; ++i) block[i] = i * 7 + 1;
    // A page just after the block, so that it cannot grow in place.
    constexpr std::size_t PAGE = 4096;
    void* after = mmap(block.get() + size, PAGE, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(after, static_cast<void*>(block.get() + size));
    const uint64_t* was = block.get();
    std::size_t had = size;
    for (std::size_t longer : {2 * size, 4 * size}) {
      block.Extend(longer);
      if (had == size) {
        EXPECT_NE(block.get(), was);
      }
      ASSERT_EQ(block.size(), longer);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % reader::HUGE_PAGE_BYTES, 0u);
      for (std::size_t i = 0; i < had; ++i) ASSERT_EQ(block[i], i * 7 + 1) << i;
      for (std::size_t i = had; i < longer; ++i) ASSERT_EQ(block[i], 0u) << i;
      for (std::size_t i = had; i < longer; ++i) block[i] = i * 7 + 1;
      had = longer;
    }
    munmap(after, PAGE);
  }
}

}  // namespace
