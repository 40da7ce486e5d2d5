// farereport's one way into a terminal database: its records, whole and in
// file order, a batch at a time, opened and scanned by the settlement's own
// reader through the effect seam; and where the reading stopped, as the
// settlement stops.
//
// The six databases are read side by side (journeys cross them in time), so
// the reading is a pull of batches, not one pass per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/Effects.h"
#include "records/Records.h"
#include "settlement/RecordStore.h"

namespace report {

struct FileReadResult {
  int64_t records = 0;
  int64_t stoppedAtLine = 0;  // the line that does not begin a record; 0: read to the end
  int64_t linesAfter = 0;     // lines after that one, left unread
  int error = 0;              // errno of a failed read, 0 otherwise
};

struct DbRecords {
  effects::FileOf file;
  off_t size = 0;          // when opened: nothing past it is read
  off_t left = 0;          // bytes of the file not read yet, up to that size
  bool readAt = false;     // read at `at` (pread), not in turn
  off_t at = 0;            // where the next read begins
  std::vector<char> text;  // read, not yet scanned: [begin, end)
  std::size_t begin = 0;
  std::size_t end = 0;
  bool atEof = false;
  bool done = false;
  int64_t lines = 0;  // line ends before `begin`
  settlement::RecordStore store;
  FileReadResult result;
};

// Opens the database `name` of fx (the settlement's OpenDatabase): the
// records up to its size then are read.
[[nodiscard]] effects::Status OpenDb(effects::Effects& fx, DbRecords& db, const char* name);

// The next records of the file into db.store (replacing what it held); false
// when there are no more, because the file ended, a line did not begin a
// record, or a read failed (db.result tells which).
bool NextRecords(DbRecords& db);

// ------------------------------------------- parts scanned side by side

// A database may be cut into parts scanned side by side, part j being
// [B(j), B(j + 1)) where B(j) is just after the first line end at or after
// byte j * partBytes - 1 (B(0) = 0, the size past the last). A part's scan is
// the one of a reading in turn when the part before it ended between records.
constexpr std::size_t PART_BYTES = std::size_t{1} << 18;

struct ScannedPart {
  std::vector<terminal::TerminalData> records;
  off_t begin = 0;       // B(j)
  int64_t lineEnds = 0;  // in the part
  // Its scan ended between records (or at the end of the file) and no line
  // stopped it: the next part begins where a record would. Otherwise its
  // records are not given, and the file is to be read in turn from `begin`.
  bool whole = false;
  int error = 0;  // errno of a failed read
};

// What a thread scanning parts reuses from one to the next.
struct PartScratch {
  std::vector<char> text;
  settlement::RecordStore store;
};

std::size_t PartCount(const DbRecords& db, std::size_t partBytes);

// Scans part j of db; several threads may scan parts of one file at once.
void ScanPart(const DbRecords& db, std::size_t j, std::size_t partBytes, PartScratch& scratch,
              ScannedPart& part);

// From now on NextRecords reads db in turn from `offset`, which is a part's
// begin, with `lines` line ends before it.
void ReadOnFrom(DbRecords& db, off_t offset, int64_t lines);

}  // namespace report
