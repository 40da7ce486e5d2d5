// The day's records as a TIDES fare_transactions table: the CSV
// "fare_transactions.csv" and the data package "datapackage.json" that names
// it and gives its schema, both new files in an output directory.
//
// Each file is created only if its name is free (O_EXCL: nothing is
// overwritten, no link followed). The CSV is written and synced first, the
// data package last, so an export that has its datapackage.json is whole; a
// failure removes what the export had created.
#pragma once

#include <string>

#include "effects/Effects.h"
#include "report/DayWalk.h"
#include "report/Sales.h"

namespace report {

constexpr const char* TIDES_TABLE_FILE = "fare_transactions.csv";
constexpr const char* TIDES_PACKAGE_FILE = "datapackage.json";

// Where an export goes: the two files' names in `dir`.
struct TidesOutput {
  std::string table;
  std::string package;
};
TidesOutput TidesFiles(const std::string& dir);

// How much was exported.
struct TidesExport {
  int64_t rows = 0;
  // Records that are neither a get-on nor a get-off have no fare action:
  // left out, and the first one's place kept for the operator.
  int64_t leftOut = 0;
  std::size_t firstLeftOutFile = 0;
  int64_t firstLeftOutNumber = 0;
  // The kiosk's sales, a row each after the records'.
  SalesTotals sold;
};

// Reads the files of `names` once, then the sales log `sales`, and writes
// the export, the day's rows made on `threads` threads side by side (0: the
// cores the process may use; 1: all on the caller's thread); every count
// writes the same bytes. What::Open with EEXIST when a file of the export is
// there already; What::Write when one cannot be written; WalkDay's and
// ReadSales's failures.
[[nodiscard]] effects::Status ExportTides(effects::Effects& fx, const Sources& names,
                                          bool missingIsEmpty, const std::string& sales,
                                          unsigned threads, const TidesOutput& out, TidesExport& exported,
                                          WalkedFiles& files);

}  // namespace report
