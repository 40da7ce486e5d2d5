// Every record of a day's six files (or the files given in their place), one
// at a time, in the order farereport follows its riders: by TagTime, each
// file in its own order, of one TagTime the files in the order of
// records::TERMINAL_IDS and the transfer get-ons after every other record
// of that second (ReadDay's merge, on one thread).
//
// The rider statement and the TIDES export take their records from here
// alone: this is their one point of contact with the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "effects/Effects.h"
#include "reader/Reader.h"
#include "records/Records.h"
#include "report/Format.h"

namespace report {

// A record and where it stands: the file of TERMINAL_IDS[file], the
// number-th record there (1 for the first; its line, as the terminal writes
// one record per line).
struct PlacedRecord {
  std::size_t file;
  int64_t number;
  records::TerminalData record;
};

// How each file was read.
using WalkedFile = reader::FileEnd;
using WalkedFiles = std::array<WalkedFile, TERMINALS>;

// Called after all six files are open, before any is read, and for each
// record; a failure ends the walk with it.
struct DayVisitor {
  std::function<effects::Status()> opened;
  std::function<effects::Status(const PlacedRecord&)> record;
};

// Reads every file of `names` once. A file that is not there holds nothing
// when `missingIsEmpty`, otherwise it is a failure. What::Read with the
// file's name (pointing into `names`) and the errno when one cannot be opened
// or read (reader::DB_EMPTIED: a terminal's restart emptied it meanwhile).
// With `threads`, the files are scanned ahead on threads of the reader's;
// `visit` is called on the caller's thread either way.
[[nodiscard]] effects::Status WalkDay(effects::Effects& fx, const Sources& names,
                                      bool missingIsEmpty, bool threads, const DayVisitor& visit,
                                      WalkedFiles& files);

}  // namespace report
