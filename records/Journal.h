// The write-ahead journal every commit of the system is made with: a tag (a
// record appended to a DB and the card swapped), a terminal's restart (its
// DB's records appended to the archive, then the DB emptied) and a
// settlement run (an entry appended to each ledger).
//
// As databases do it, the intent (each file's identity, its size before and
// the bytes appended; the file emptied; the card swapped) is sealed and made
// durable before anything changes; then the appends are made and synced, the
// file emptied, the card renamed into place; the journal's removal ends the
// commit. A commit cut short anywhere leaves a journal that only the next
// holder of the lock its writer held plays back (Recover): a commit whose
// every effect stands is kept, any other is rolled back by cutting each file
// back to its size before, which never needs free space.
//
// Nothing in a journal is believed unless it is a regular file of the
// running user that nobody else may write, sealed, and naming only its
// writer's files; and every undo is checked: a file is cut back only if the
// bytes past its recorded size are the journaled append (or the start of
// it), the card is never rewritten from a journal, and a journal that
// matches the files neither as a finished commit nor as one in progress
// changes nothing. So a stale, edited or planted journal is refused
// (What::Refused) and never undoes a finished commit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/Effects.h"

namespace records::journal {

// FNV-1a, 64 bits: enough to tell a whole journal from a torn one, and the
// bytes a commit appended from others. Fed in pieces, it gives the same.
constexpr uint64_t CHECKSUM_START = 14695981039346656037ull;
constexpr uint64_t Checksum(std::string_view bytes, uint64_t hash = CHECKSUM_START) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}
static_assert(Checksum("") == CHECKSUM_START && Checksum("a") == 0xaf63dc4c8601ec8cull);
static_assert(Checksum("b", Checksum("a")) == Checksum("ab"));

// The body and its seal line.
std::string Seal(std::string_view body);
// The body of a whole sealed text; nullopt if the text is torn.
std::optional<std::string_view> Unseal(std::string_view text);

// No journal is larger (a tag's holds two cards of up to 4096 bytes); a file
// beyond it is no journal.
constexpr std::size_t MAX_JOURNAL_BYTES = 12288;

// The buffer every file is read and copied through: recovery and a restart
// of any size need no more memory than this.
constexpr std::size_t COPY_BUFFER_BYTES = 65536;

// One file a commit appends to.
struct Append {
  const char* file = nullptr;  // one of its writer's files
  uint64_t device = 0;         // the file's identity when the commit began
  uint64_t inode = 0;
  off_t sizeBefore = 0;
  off_t length = 0;       // of the bytes appended
  uint64_t checksum = 0;  // of the bytes appended
  // The bytes themselves when they are few (a record, a ledger entry); empty
  // when they are the whole of the emptied file (a restart's DB).
  std::string bytes;
};

// The file a commit empties once its bytes are appended elsewhere and synced.
struct Emptied {
  const char* file = nullptr;
  uint64_t device = 0;
  uint64_t inode = 0;
  off_t size = 0;
};

// The card as the commit read it and as it writes it.
struct CardSwap {
  std::string oldCard;
  std::string newCard;
  bool hadCard = true;  // false: there was no card file (a card issued)
};

// No commit appends to more files than the settlement's two ledgers and its
// run log.
constexpr std::size_t MAX_APPENDS = 3;

struct Intent {
  std::vector<Append> appends;  // at most MAX_APPENDS
  std::optional<Emptied> emptied;
  std::optional<CardSwap> card;
};

// A kind of writer: its journal's name and the only files that journal may
// name. A journal naming anything else is refused.
struct Writer {
  const char* journal;
  std::span<const char* const> appendsTo;
  const char* empties = nullptr;  // the one file it may empty, if any
  bool swapsCard = false;
  // The journal's removal made durable before the commit is reported done:
  // a restart's files change again, outside its journal, right after it.
  bool dropDurably = false;
  // The first this many appends written one after the other before any is
  // synced, as none needs another durable first (the ledgers' two entries);
  // each later one is written once those before it are durable.
  std::size_t writtenTogether = 1;
};

// The append of `bytes` to `file`, open (O_APPEND) on `fd`, as an intent
// records it: the file's identity and size now. What::Write on failure.
effects::Status Describe(effects::Effects& fx, int fd, const char* file, std::string bytes,
                         Append& append);

// The checksum of the first `length` bytes of `file`, open on `fd`, read
// through a fixed buffer. What::Write on failure.
effects::Status ChecksumOf(effects::Effects& fx, int fd, const char* file, off_t length,
                           uint64_t& sum);

// The commit of `intent`, all or nothing, signals held off throughout; the
// caller holds the writer's lock and has every file open: fds[i] the file of
// appends[i] for appending, `emptiedFd` the emptied file for reading and
// writing (or -1). On failure the files are as before, or, if the undo
// failed too, the journal stays for the next holder of the lock to recover.
effects::Status Commit(effects::Effects& fx, const Writer& writer, const Intent& intent,
                       std::span<const int> fds, int emptiedFd = -1);

// Plays back the writer's journal, if there is one; the caller holds the
// lock the writer held. A torn journal (its writer never began to change
// anything) is dropped. What::Refused, nothing changed, for a journal not
// believed or not matching the files.
effects::Status Recover(effects::Effects& fx, const Writer& writer);

// True when anything stands in the journal's place.
bool Present(effects::Effects& fx, const char* journal);

// The journal `name` whole into `text`: Ok; What::Read with ENOENT when
// there is none; Malformed (TooLarge) when it is larger than any journal;
// Refused (Foreign) when it is not a regular file of the running user that
// only it may write; or What::Write with the error of the read.
effects::Status ReadJournal(effects::Effects& fx, const char* name, std::string& text);

// Whether the open file is one whose records may be appended to: a regular
// file of the running user nobody else may write, ending with a line end
// (or empty). Ok, What::Refused (Foreign, NoLineEnd), or the failed call.
effects::Status CheckArchive(effects::Effects& fx, int fd, const char* name);

}  // namespace records::journal
