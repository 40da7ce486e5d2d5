// Every record of the six terminal databases, held in fixed-size chunks.
//
// A day of a city's network is tens of millions of records; chunks grow the
// store without the copy and the doubled capacity of a growing vector, so the
// memory held is the records plus at most one part-filled chunk.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "terminal/TerminalDB.h"

namespace settlement {

constexpr std::size_t CHUNK_RECORDS = std::size_t{1} << 16;  // 2.5 MiB of records

struct RecordStore {
  std::vector<std::unique_ptr<terminal::TerminalData[]>> chunks;
  std::size_t count = 0;
};

// A slot for the next record, its fields not yet set. Throws std::bad_alloc
// when memory runs out.
inline terminal::TerminalData& NewRecord(RecordStore& store) {
  std::size_t slot = store.count % CHUNK_RECORDS;
  if (slot == 0 && store.count / CHUNK_RECORDS == store.chunks.size()) {
    store.chunks.push_back(std::make_unique_for_overwrite<terminal::TerminalData[]>(CHUNK_RECORDS));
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
