// Helpers for the robustness tests: programs started in the background (so
// that several run at once or one can be killed mid-run), and strict readers
// of the card and the database files that accept only whole, well-formed
// contents.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "terminal/TerminalHDR.h"

namespace robustness {

using testsupport::Ended;
using testsupport::Start;
using testsupport::Wait;

// Runs `program` in `cwd` with standard input from `inPath` and no file
// allowed to grow past `bytes` (RLIMIT_FSIZE); its standard error, a pipe
// that no size limit applies to, in `err`. The exit status.
int RunWithSizeLimit(const std::string& program, const std::string& cwd, const std::string& inPath,
                     rlim_t bytes, std::string& err);

// The menu input of one terminal: its selection, then each menu choice on a line.
std::string TagInput(int terminalChoice, const std::vector<int>& choices);

struct DbFile {
  std::vector<records::TerminalData> records;
  std::string torn;  // the first line that is not a whole record; empty if none
};
// Every line must be exactly what the terminal writes for some record.
DbFile ParseDb(const std::string& text);
int64_t Fare(const records::TerminalData& record);
int64_t Fares(const std::vector<records::TerminalData>& records);

struct SalesLog {
  std::vector<records::Sale> sales;
  std::string torn;  // the first line that is not a whole sale; empty if none
};
// Every line must be exactly what the kiosk writes for some sale.
SalesLog ParseSales(const std::string& text);
// What the sales put on the cards: the money in, less the balances of the
// cards an issue replaced.
int64_t SalesIn(const std::vector<records::Sale>& sales);

// The card, only if the text is exactly what the terminal writes for it.
std::optional<records::CardData> ExactCard(const std::string& text);

std::size_t Count(const std::string& text, const std::string& what);

// A program's stderr without its lock-wait lines: a busy machine may make
// any wait under contention last long enough to be told.
std::string WithoutLockWaits(const std::string& err);

// How fareclear's note begins when every record it settled was settled by an
// earlier run: a note, no failure.
constexpr const char* SETTLED_BEFORE =
    "fareclear: the records settled were all settled before, by the run of ";
// A program's stderr without the lines that begin with `prefix`.
std::string WithoutLinesBeginning(const std::string& err, const std::string& prefix);

// Empty if the ledger is whole entries only, each a date line in the ctime
// form and then `incomeLine`; their number in `entries`. Otherwise what is
// wrong, and where.
std::string WholeEntries(const std::string& ledger, const std::string& incomeLine,
                         std::size_t& entries);
// Names in a directory, sorted.
using testsupport::Entries;

}  // namespace robustness
