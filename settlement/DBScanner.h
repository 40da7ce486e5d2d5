// The scanner of the terminal databases: the rules of scanf with the format
// "%d %d %d %d %d %c %d %c %c %ld", one record after the other, written out by
// hand for speed and run over text a window at a time.
//
// The rules kept:
// - white space of any kind (space, \t, \n, \v, \f, \r) is skipped before
//   every field, so the layout of lines does not matter;
// - a number is an optional sign and decimal digits; a character field is the
//   next character that is not white space;
// - a record counts as soon as its first field was read; the fields it did
//   not reach are 0; a field that does not match ends the record, and the next
//   record starts at the text that did not match (a lone sign is used up);
// - a record whose first field is not a number ends the scan of that text.
// Numbers too large for their field: the value is taken as strtol takes it
// (saturated to the 64-bit range), and the 32-bit fields keep its low 32 bits,
// as glibc's scanf does; TagTime keeps the saturated value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settlement/AdjustmentHDR.h"
#include "settlement/RecordStore.h"

namespace settlement {

// The reading side of terminal::DB_LINE_FORMAT; the scanner implements it.
constexpr const char* DB_SCAN_FORMAT = "%d %d %d %d %d %c %d %c %c %ld";

// The part of the text at hand. refill moves the window on to the next part
// (a non-empty one) and returns false when the text has ended; a null refill
// means the text ends at `end`.
struct ScanInput {
  const char* next;
  const char* end;
  bool (*refill)(ScanInput& in);
  void* source;
};

enum class ScanEnd {
  EndOfText,   // the text ended
  NotANumber,  // the next record did not begin with a number
};

// How a scan ended, and whether the text ended within its last record or
// right after it (a field could have gone on in more text). Text that ends
// with a line end after a whole record ends between records.
struct ScanOutcome {
  ScanEnd end;
  bool inRecord;
};

// Appends every record of the text to the store, whole or as the run holds
// it. Never reads outside a window.
ScanOutcome ScanRecords(ScanInput& in, RecordStore& store);
ScanOutcome ScanRecords(ScanInput& in, FareRecords& store);
ScanEnd ScanRecords(std::string_view text, RecordStore& store);
ScanEnd ScanRecords(std::string_view text, FareRecords& store);

// The same into a batch, handed on as it fills; the caller flushes the last.
ScanOutcome ScanBatches(ScanInput& in, WholeBatch& batch);
// The same, each record settled as it is read, into the totals.
ScanOutcome SettleRecords(ScanInput& in, PassTotals& totals);

// Whether the scan may use the processor's AVX2 where it has it (the
// default). Both ways read the same; tests check the plain one this way.
void AllowWideScan(bool allowed);

// Read blocks: of 32 KiB to 1 MiB measured on the 10 M day, 128 KiB and up
// were the fastest (alike), 32 and 64 KiB slower; a block stays in L2.
constexpr std::size_t READ_BLOCK = std::size_t{1} << 17;

// Scans an open file, read in blocks into `buffer`. False on a read error.
bool ScanFile(int fd, char* buffer, std::size_t bufferSize, RecordStore& store);
bool ScanFile(int fd, char* buffer, std::size_t bufferSize, FareRecords& store);

// ------------------------------------------------- reading the databases

// A database's text is settled in chunks of about `chunkBytes` (each begins
// after a line end), `threads` at a time, read in blocks of `blockBytes`; one
// thread reads each file from its start to its end. Every choice settles the
// same; tests make the sizes small to cross every boundary.
constexpr std::size_t SETTLE_CHUNK = std::size_t{8} << 20;
struct ReadOptions {
  unsigned threads = 1;
  std::size_t chunkBytes = SETTLE_CHUNK;
  std::size_t blockBytes = READ_BLOCK;
};

// Settles every record of "1111.txt" to "6666.txt" of fx, in that order, each
// file as it was when its shared lock was taken, into `totals` (added to what
// it holds). What::Read when a database cannot be opened or read (nothing is
// to be settled then), What::Memory when the buffers cannot be had.
[[nodiscard]] Status SettleDatabases(Effects& fx, PassTotals& totals, const ReadOptions& options);

}  // namespace settlement
