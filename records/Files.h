// The system's file operations, written once over the effect seam: the card
// lock, the card file's read and atomic rewrite, and the terminal database's
// restart and append. The terminal, the kiosk and the day generator all use
// these; each returns what failed instead of ending the program.
#pragma once

#include <cerrno>
#include <optional>
#include <string>

#include "records/Effects.h"
#include "records/Records.h"

namespace terminal {

// Holds the card exclusively across every program in this directory, from
// the card read at the start of a tag to the end of its writes.
using CardLock = effects::FileOf;

// Waits until the lock is ours. What::Lock on failure.
effects::Status LockCard(effects::Effects& fx, CardLock& lock);

// No real card is larger; a card file beyond it is refused unread.
constexpr std::size_t MAX_CARD_BYTES = 4096;

// The card file's bytes as they are now. What::Read when missing,
// unreadable or larger than any card (Flaw::TooLarge).
effects::Status LoadCardText(effects::Effects& fx, std::string& text);
// The card file as it is now. What::Read when missing, unreadable or incomplete.
effects::Status LoadCard(effects::Effects& fx, CardData& card);

// Replaces the card file atomically (temporary file, fsync, rename, directory
// fsync). What::Write on failure, the old card still in place.
effects::Status StoreCard(effects::Effects& fx, const CardData& card);

// Empties the database of `whatTerm` (creating it if need be).
effects::Status ResetDB(effects::Effects& fx, int32_t whatTerm);
// Appends one whole line; a line cut short is taken back.
effects::Status AppendRecord(effects::Effects& fx, int32_t whatTerm, const TerminalData& record);

}  // namespace terminal
