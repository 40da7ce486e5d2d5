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
    char* start = Aligned(bytes_, PROT_READ | PROT_WRITE);
    if (bytes_ % HUGE_PAGE_BYTES == 0) madvise(start, bytes_, MADV_HUGEPAGE);
    if (!Populate(start, bytes_)) {
      munmap(start, bytes_);
      throw std::bad_alloc();
    }
    items_ = reinterpret_cast<Item*>(start);
  }

  // The block made `count` items long (more than it is), its items kept and
  // the new ones zero. Its pages move with it: only the new part's are
  // fresh, which on a machine slow to hand out memory it has not touched
  // costs far less than a new block as long. Throws std::bad_alloc when
  // memory runs out, the block as it was.
  void Extend(std::size_t count) {
    std::size_t bytes = count * sizeof(Item);
    assert(items_ != nullptr && bytes > bytes_);
    char* start = reinterpret_cast<char*>(items_);
    void* p = mremap(start, bytes_, bytes, 0);  // in place, where the room after it is free
    if (p == MAP_FAILED) {
      // Moved to a 2 MiB boundary, where its huge pages stay whole.
      char* room = Aligned(bytes, PROT_NONE);
      p = mremap(start, bytes_, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, room);
      if (p == MAP_FAILED) {
        munmap(room, bytes);
        throw std::bad_alloc();
      }
    }
    start = static_cast<char*>(p);
    if (bytes % HUGE_PAGE_BYTES == 0) madvise(start, bytes, MADV_HUGEPAGE);
    items_ = reinterpret_cast<Item*>(start);
    std::size_t had = std::exchange(bytes_, bytes);
    if (!Populate(start + had, bytes - had)) throw std::bad_alloc();  // bytes_ is all mapped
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
  std::size_t size() const { return bytes_ / sizeof(Item); }

 private:
  // `bytes` mapped from a 2 MiB boundary, a page more asked for and the
  // rest given back.
  static char* Aligned(std::size_t bytes, int protection) {
    std::size_t mapped = bytes + HUGE_PAGE_BYTES;
    void* p = mmap(nullptr, mapped, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<char*>(p);
    std::size_t head = -reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE_BYTES;
    if (head != 0) munmap(start, head);
    munmap(start + head + bytes, HUGE_PAGE_BYTES - head);
    return start + head;
  }
  // Every page made and zeroed now, in one call: a table read at random
  // reads a page before it writes it, and left to the faults each page
  // would map the shared zero page first and be copied on its first write,
  // a TLB flush on every core the process runs on. False when memory ran
  // out; other failures (a kernel without it): the pages come as touched.
  static bool Populate(char* start, std::size_t bytes) {
    return madvise(start, bytes, POPULATE_WRITE) == 0 || errno != ENOMEM;
  }

  Item* items_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace reader
