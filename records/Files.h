// The system's file operations, written once over the effect seam: the card
// lock, the card file's read and atomic rewrite, and the terminal database's
// restart and append. The terminal, the kiosk and the day generator all use
// these; each returns what failed instead of ending the program.
#pragma once

#include <cerrno>
#include <optional>
#include <string>

#include "effects/Effects.h"
#include "records/Records.h"

namespace records {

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
// The same, with the file's bytes as read.
effects::Status LoadCard(effects::Effects& fx, CardData& card, std::string& text);
// Replaces the card file atomically (temporary file, fsync, rename, directory
// fsync). What::Write on failure, the old card still in place.
effects::Status StoreCard(effects::Effects& fx, const CardData& card);
// The same with the card file's bytes.
effects::Status StoreCardText(effects::Effects& fx, const std::string& bytes);

// Holds the terminal ID `whatTerm` in this directory while `lock` stays
// open: a lock on a byte far past the end of its DB, which neither the
// appends nor a settlement's reading touch. What::Lock with EBUSY while
// another terminal holds it; a file system without such locks lets it be.
effects::Status LockTerminalID(effects::Effects& fx, int32_t whatTerm, effects::FileOf& lock);

// The terminal's restart: appends the records of the database of `whatTerm`
// to its archive (durably), then empties the database (creating it if need
// be), in constant memory. Journaled under the terminal's own name, so that
// a restart cut short leaves each record exactly once in the DB or in the
// archive; an unfinished restart of the same terminal is recovered first.
// The caller holds the terminal-ID lock. What::Refused, nothing changed,
// for an archive of another user's, one others may write, or one whose last
// line has no line end.
effects::Status ResetDB(effects::Effects& fx, int32_t whatTerm);
// Completes or rolls back what a restart of `whatTerm` cut short left, under
// its terminal-ID lock. Cheap when there is no journal.
effects::Status RecoverRestart(effects::Effects& fx, int32_t whatTerm);

// A tag's commit, all or nothing (the card lock held): opens and locks the
// DB, journals the intent durably, appends the record and syncs it, replaces
// the card, drops the journal. On failure the DB and the card are as
// before, nothing of the undo needing free space. Signals are held off
// throughout.
effects::Status CommitTag(effects::Effects& fx, const std::string& oldCard, const CardData& newCard,
                          int32_t whatTerm, const TerminalData& record);

// A kiosk sale's commit, all or nothing in the same way (the card lock
// held): the line of `sale` appended to the sales log and the card replaced
// by `newCard`; `oldCard` the card file's bytes as read, nullopt when there
// was none. What::Refused, nothing changed, for a sales log of another
// user's, one others may write, or one whose last line has no line end.
effects::Status CommitSale(effects::Effects& fx, const std::optional<std::string>& oldCard,
                           const CardData& newCard, const Sale& sale);

// Completes or rolls back what a journal left by an interrupted tag or
// sale describes, under the card lock: a tag (or sale) whose card and line
// are both in place stands; one whose card is still the old one is rolled
// back (the DB, or the sales log, cut back to its size before). A torn
// journal is dropped: its writer had not begun to write. Anything else (a journal not of this
// user's, or matching the files neither way) changes nothing: What::Refused. Cheap when there is no
// journal.
effects::Status RecoverTag(effects::Effects& fx);
// What every tag and kiosk command begins with: the card lock, and under it
// RecoverTag. What::Lock when the lock is not had, else RecoverTag's failure.
effects::Status LockCardAndRecover(effects::Effects& fx, CardLock& lock);
// What a program's line says in the file's place when the card lock was
// not had.
constexpr const char* CARD_LOCK_FAILED = "cannot lock the card in this directory";
// True when a journal (or anything else) stands in the journal's place.
bool TagJournalPresent(effects::Effects& fx);

}  // namespace records
