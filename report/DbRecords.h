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
  off_t left = 0;          // bytes of the file not read yet, up to its size when opened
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

}  // namespace report
