// Large blocks on 2 MiB pages, for tables read at random (the report's
// riders): a tenth of the page faults, and few TLB misses.
#pragma once

#include <sys/mman.h>

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

namespace reader {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

template <class Item>
using HugeBlock = std::unique_ptr<Item[], FreeBlock>;

// `bytes` (a multiple of HUGE_PAGE_BYTES) on 2 MiB pages where the system has
// them; its pages are only mapped as they are written. Throws std::bad_alloc
// when memory runs out.
inline void* NewHugeBlock(std::size_t bytes) {
  assert(bytes % HUGE_PAGE_BYTES == 0);
  void* p = std::aligned_alloc(HUGE_PAGE_BYTES, bytes);
  if (p == nullptr) throw std::bad_alloc();
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

}  // namespace reader
