// Where the scanner puts the records it reads, when the run does not settle
// them as it reads them: a fixed batch of whole records handed on each time it
// fills, or every record held in fixed-size chunks (for the checks of the
// scanner against scanf and of the packed form against whole records).
//
// A FareRecord is only what the split rules read. A record of the usual
// amounts packs into 4 bytes instead of the 40 of a whole TerminalData; any
// other is kept as its 16-byte FareRecord. RecordStore keeps whole records.
#pragma once

#include <sys/mman.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "records/Records.h"

namespace settlement {

// Which records the transfer and general rules settle: get-offs, by the exact
// upper-case flags.
constexpr bool IsTransferGetOff(char TransferFlag, char InOutFlag) {
  return InOutFlag == 'O' && TransferFlag == 'T';
}
constexpr bool IsGeneralGetOff(char TransferFlag, char InOutFlag) {
  return InOutFlag == 'O' && TransferFlag == 'F';
}

// One record as the run holds it. The flags are decided once, as the record
// is read; the amounts are kept whole, so every record settles as its
// TerminalData would.
struct FareRecord {
  int32_t nonAdFee;
  int32_t addFee;
  int32_t accureMoney;
  uint8_t flags;
};
constexpr uint8_t FARE_BUS = 1;           // TerminalID is BusTerm_ID
constexpr uint8_t FARE_TRANSFER_OFF = 2;  // IsTransferGetOff
constexpr uint8_t FARE_GENERAL_OFF = 4;   // IsGeneralGetOff

constexpr FareRecord ToFareRecord(const terminal::TerminalData& r) {
  uint8_t flags =
      static_cast<uint8_t>((r.TerminalID == terminal::BusTerm_ID ? FARE_BUS : 0) |
                           (IsTransferGetOff(r.TransferFlag, r.InOutFlag) ? FARE_TRANSFER_OFF : 0) |
                           (IsGeneralGetOff(r.TransferFlag, r.InOutFlag) ? FARE_GENERAL_OFF : 0));
  return FareRecord{r.nonAdFee, r.addFee, r.accureMoney, flags};
}

// 8 MiB chunks: a whole number of 2 MiB pages.
constexpr std::size_t CHUNK_BYTES = std::size_t{8} << 20;

struct FreeChunk {
  void operator()(void* chunk) const { std::free(chunk); }
};

template <class Record>
using Chunk = std::unique_ptr<Record[], FreeChunk>;

template <class Record>
struct Chunks {
  static constexpr std::size_t PER_CHUNK = CHUNK_BYTES / sizeof(Record);
  std::vector<Chunk<Record>> chunks;
  std::size_t count = 0;
};

// Whole records.
using RecordStore = Chunks<terminal::TerminalData>;

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// `bytes` (a multiple of HUGE_PAGE) on 2 MiB pages where the system has them:
// a tenth of the page faults, and few TLB misses when it is read at random.
// Its pages are only mapped as they are written. Freed with std::free; throws
// std::bad_alloc when memory runs out.
inline void* NewHugeBlock(std::size_t bytes) {
  assert(bytes % HUGE_PAGE == 0);
  void* p = std::aligned_alloc(HUGE_PAGE, bytes);
  if (p == nullptr) throw std::bad_alloc();
  madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

// A chunk on 2 MiB pages.
template <class Record>
Chunk<Record> NewChunk() {
  return Chunk<Record>(static_cast<Record*>(NewHugeBlock(CHUNK_BYTES)));
}

// A slot for the next record, its fields not yet set. Throws std::bad_alloc
// when memory runs out.
template <class Record>
[[gnu::noinline]] void AddChunk(Chunks<Record>& store) {
  store.chunks.push_back(NewChunk<Record>());
}

template <class Record>
inline Record& NewRecord(Chunks<Record>& store) {
  constexpr std::size_t n = Chunks<Record>::PER_CHUNK;
  std::size_t slot = store.count % n;
  if (slot == 0 && store.count / n == store.chunks.size()) [[unlikely]] {
    AddChunk(store);
  }
  Record& record = store.chunks[store.count / n][slot];
  ++store.count;
  return record;
}

// The run's record array: the packed records and, apart, the others. The
// split rules are free of order (the totals add modulo 2^64), so the passes
// may take the two parts one after the other.
struct FareRecords {
  Chunks<uint32_t> packed;
  Chunks<FareRecord> other;
  std::size_t count = 0;
};

// A packed record: bits 0-2 the flags, 3-4 the nonAdFee (an index into
// PACKED_NON_AD_FEES), 5-17 the addFee, 18-31 the accureMoney.
constexpr int32_t PACKED_NON_AD_FEES[4] = {0, 600, 700, 200};
constexpr int32_t PACKED_ADD_FEE_LIMIT = 1 << 13;
constexpr int32_t PACKED_ACCURE_LIMIT = 1 << 14;

// False when the record's amounts do not fit the packed form.
constexpr bool Pack(const FareRecord& r, uint32_t& packed) {
  uint32_t fee = 0;
  while (fee < 4 && PACKED_NON_AD_FEES[fee] != r.nonAdFee) ++fee;
  if (fee == 4 || static_cast<uint32_t>(r.addFee) >= PACKED_ADD_FEE_LIMIT ||
      static_cast<uint32_t>(r.accureMoney) >= PACKED_ACCURE_LIMIT) {
    return false;
  }
  packed = r.flags | fee << 3 | static_cast<uint32_t>(r.addFee) << 5 |
           static_cast<uint32_t>(r.accureMoney) << 18;
  return true;
}

constexpr FareRecord Unpack(uint32_t w) {
  return FareRecord{PACKED_NON_AD_FEES[(w >> 3) & 3], static_cast<int32_t>((w >> 5) & 0x1FFF),
                    static_cast<int32_t>(w >> 18), static_cast<uint8_t>(w & 7)};
}

inline void AddRecord(RecordStore& store, const terminal::TerminalData& r) {
  NewRecord(store) = r;
}
inline void AddRecord(FareRecords& store, const terminal::TerminalData& r) {
  FareRecord fare = ToFareRecord(r);
  uint32_t packed;
  if (Pack(fare, packed)) {
    NewRecord(store.packed) = packed;
  } else {
    NewRecord(store.other) = fare;
  }
  ++store.count;
}

// Records gathered a batch at a time: `flush` is called with every full batch
// and, by whoever ends the scan, with the last part-filled one.
constexpr std::size_t BATCH_RECORDS = 2048;

template <class Record>
struct Batch {
  Record records[BATCH_RECORDS];
  std::size_t count = 0;
  void (*flush)(const Record* records, std::size_t count, void* context) = nullptr;
  void* context = nullptr;
};
using WholeBatch = Batch<terminal::TerminalData>;

template <class Record>
void Flush(Batch<Record>& batch) {
  if (batch.count != 0) batch.flush(batch.records, batch.count, batch.context);
  batch.count = 0;
}

template <class Record>
inline void Append(Batch<Record>& batch, const Record& r) {
  batch.records[batch.count] = r;
  if (++batch.count == BATCH_RECORDS) [[unlikely]] {
    Flush(batch);
  }
}

inline void AddRecord(WholeBatch& batch, const terminal::TerminalData& r) {
  Append(batch, r);
}

template <class Record>
const Record& RecordAt(const Chunks<Record>& store, std::size_t i) {
  constexpr std::size_t n = Chunks<Record>::PER_CHUNK;
  return store.chunks[i / n][i % n];
}

// Calls f on every record, in the order they were read.
template <class Record, class F>
void ForEachRecord(const Chunks<Record>& store, F&& f) {
  constexpr std::size_t per = Chunks<Record>::PER_CHUNK;
  std::size_t left = store.count;
  for (const auto& chunk : store.chunks) {
    std::size_t n = left < per ? left : per;
    const Record* records = chunk.get();
    for (std::size_t i = 0; i < n; ++i) f(records[i]);
    left -= n;
  }
}

// Calls f on every record of the run's record array: the packed ones, then
// the others.
template <class F>
void ForEachRecord(const FareRecords& store, F&& f) {
  ForEachRecord(store.packed, [&](uint32_t w) { f(Unpack(w)); });
  ForEachRecord(store.other, f);
}

}  // namespace settlement
