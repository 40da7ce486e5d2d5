// One terminal database opened for reading: the size it had when looked at
// under a brief shared lock, and reads that never pass that size.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "effects/Effects.h"

namespace reader {

using effects::Effects;
using effects::FileOf;
using effects::Status;

// The error of a read that meets the end of a database before its size: a
// terminal's restart emptied it during the read, and what was read of it may
// end inside a record. DB_EMPTIED_LINE tells it, with the program and file.
constexpr int DB_EMPTIED = ESTALE;
// How often a program reads a day again when a restart emptied a database
// under it before it gives up with DB_EMPTIED_LINE.
constexpr int READS_PAST_A_RESTART = 8;
constexpr const char* DB_EMPTIED_LINE =
    "%s: %s: emptied by a terminal's restart while it was read\n";

struct Database {
  const char* name = nullptr;
  FileOf file;
  uint64_t size = 0;  // when opened: nothing past it is read
};

// Opens a terminal database for reading, and takes the size it has under a
// brief shared lock: a terminal appends each record whole under an exclusive
// one, so that size ends with a whole record. What::Read with the errno when
// it cannot be opened, What::Lock when the lock is held too long,
// What::Refused when it is not a file of the user's that only the user may
// write (effects::Trusted).
[[nodiscard]] Status OpenDatabase(Effects& fx, const char* name, Database& db);

// Up to n bytes at `offset` (pread), never past the size: their count, 0 at
// the size, -errno on failure (-DB_EMPTIED when the file ends before it).
ssize_t ReadAt(const Database& db, char* buffer, std::size_t n, uint64_t offset);

// A line that does not begin a record, at byte `offset`: its number (from
// 1) and how many lines the file has after it (a last line without its line
// end counts). What::Read with the errno of a failed read.
struct LineStop {
  int64_t line = 0;  // 0: the file was read to its end
  int64_t linesAfter = 0;
};
[[nodiscard]] Status FindLineStop(const Database& db, uint64_t offset, char* buffer,
                                  std::size_t bufferSize, LineStop& stop);

}  // namespace reader
