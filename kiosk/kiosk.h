// The card kiosk: issues, tops up and shows the one card in the working
// directory. It reads and writes the card only through the shared card code
// of records/ (format, atomic store, lock), so a kiosk and running terminals
// never disagree about the file or overwrite each other's changes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "effects/Effects.h"
#include "records/Files.h"
#include "records/Records.h"

namespace kiosk {

// ---------------------------------------------------------------- numbers

enum class NumberError { None, NotANumber, OutOfRange };
struct ParsedNumber {
  NumberError error;
  int32_t value;
};
// The whole text as a signed decimal (digits with an optional leading '-').
ParsedNumber ParseInt32(std::string_view text);

// The balance after adding `amount`, or nullopt if it would leave 32 bits.
std::optional<int32_t> AddToBalance(int32_t balance, int32_t amount);

// ---------------------------------------------------------------- cards

// A fresh card: as if last tagged off at a subway station just before the
// transfer window of `now`, with no trip in progress, no transfer and
// nothing accrued.
records::CardData NewCard(int32_t userID, int32_t balance, int64_t now);

// The card in words, several whole lines; the tag time in local time.
std::string DescribeCard(const records::CardData& card);

// ---------------------------------------------------------------- commands

// Each command holds the card lock for its whole read-modify-write, prints
// its result on `out` or one "cardkiosk: ..." line on the standard error of
// `fx`, and returns the exit status: 0 done, 1 failed (card unchanged). A
// tag or sale that an earlier program left unfinished is settled first.
// Issue and TopUp are sales: each done one is a line of the sales log, a
// failed one is not. Every other effect goes through fx too.
int Issue(effects::Effects& fx, int32_t userID, int32_t balance, bool force, std::FILE* out);
int TopUp(effects::Effects& fx, int32_t amount, std::FILE* out);
int Show(effects::Effects& fx, std::FILE* out);

// The whole program: reads the command line (the shared one: --help and
// --version, then the command and its own options and operands, each
// printed to stdout or refused on stderr), runs one command.
// Usage errors return 2 after a message and a usage line on `err`; a change
// that stands but whose report could not be written to `out`, 3.
int KioskMain(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace kiosk
