// Every record of the six terminal databases, held in fixed-size chunks.
//
// A day of a city's network is tens of millions of records; chunks grow the
// store without the copy and the doubled capacity of a growing vector, so the
// memory held is the records plus at most one part-filled chunk.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "terminal/TerminalDB.h"

namespace settlement {

// 10 MiB of records: a whole number of 2 MiB pages.
constexpr std::size_t CHUNK_RECORDS = std::size_t{1} << 18;

struct FreeChunk {
  void operator()(terminal::TerminalData* chunk) const { std::free(chunk); }
};
using Chunk = std::unique_ptr<terminal::TerminalData[], FreeChunk>;

// A chunk on 2 MiB pages where the system has them: a tenth of the page faults.
inline Chunk NewChunk() {
  constexpr std::size_t bytes = CHUNK_RECORDS * sizeof(terminal::TerminalData);
  constexpr std::size_t hugePage = std::size_t{2} << 20;
  void* p = std::aligned_alloc(hugePage, bytes);
  if (p == nullptr) throw std::bad_alloc();
  madvise(p, bytes, MADV_HUGEPAGE);
  return Chunk(static_cast<terminal::TerminalData*>(p));
}

struct RecordStore {
  std::vector<Chunk> chunks;
  std::size_t count = 0;
};

// A slot for the next record, its fields not yet set. Throws std::bad_alloc
// when memory runs out.
inline terminal::TerminalData& NewRecord(RecordStore& store) {
  std::size_t slot = store.count % CHUNK_RECORDS;
  if (slot == 0 && store.count / CHUNK_RECORDS == store.chunks.size()) {
    store.chunks.push_back(NewChunk());
  }
  terminal::TerminalData& record = store.chunks[store.count / CHUNK_RECORDS][slot];
  ++store.count;
  return record;
}

inline const terminal::TerminalData& RecordAt(const RecordStore& store, std::size_t i) {
  return store.chunks[i / CHUNK_RECORDS][i % CHUNK_RECORDS];
}

// Calls f on every record, in the order they were read.
template <class F>
void ForEachRecord(const RecordStore& store, F&& f) {
  std::size_t left = store.count;
  for (const auto& chunk : store.chunks) {
    std::size_t n = left < CHUNK_RECORDS ? left : CHUNK_RECORDS;
    for (std::size_t i = 0; i < n; ++i) f(chunk[i]);
    left -= n;
  }
}

}  // namespace settlement
