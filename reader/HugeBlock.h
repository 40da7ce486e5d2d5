// Large blocks on 2 MiB pages, for tables read at random (the report's
// riders): few TLB misses.
#pragma once

#include <sys/mman.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace reader {

constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

#ifdef MADV_POPULATE_WRITE
constexpr int POPULATE_WRITE = MADV_POPULATE_WRITE;
#else
constexpr int POPULATE_WRITE = 23;  // Linux 5.14's, where the headers are older
#endif

// `count` items mapped afresh, so zero without being written, on 2 MiB
// pages where the system has them and the block is a multiple of them.
// Throws std::bad_alloc when memory runs out.
template <class Item>
class HugeBlock {
 public:
  HugeBlock() = default;
  explicit HugeBlock(std::size_t count) : bytes_(count * sizeof(Item)) {
    // A page more than asked, for the block to start on a 2 MiB boundary.
    std::size_t mapped = bytes_ + HUGE_PAGE_BYTES;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<char*>(p);
    std::size_t head = -reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE_BYTES;
    if (head != 0) munmap(start, head);
    munmap(start + head + bytes_, HUGE_PAGE_BYTES - head);
    if (bytes_ % HUGE_PAGE_BYTES == 0) madvise(start + head, bytes_, MADV_HUGEPAGE);
    // Every page made and zeroed now, in one call: a table read at random
    // reads a page before it writes it, and left to the faults each page
    // would map the shared zero page first and be copied on its first
    // write, a TLB flush on every core the process runs on.
    if (madvise(start + head, bytes_, POPULATE_WRITE) != 0 && errno == ENOMEM) {
      munmap(start + head, bytes_);
      throw std::bad_alloc();
    }  // other failures (a kernel without it): the pages come as touched
    items_ = reinterpret_cast<Item*>(start + head);
  }
  HugeBlock(HugeBlock&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  HugeBlock& operator=(HugeBlock&& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~HugeBlock() {
    if (items_ != nullptr) munmap(items_, bytes_);
  }

  Item& operator[](std::size_t i) const { return items_[i]; }
  Item* get() const { return items_; }

 private:
  Item* items_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace reader
