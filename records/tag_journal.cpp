// The tag's commit, the kiosk's sale and the terminal's restart, each
// journaled (Journal.h) under a name of its own and recovered only under
// the lock its writer held: a tag's and a sale's under the card lock, a
// restart's under its terminal's ID lock.
//
// A tag's intent: the record appended to the DB and the card swapped; the
// record is made durable before the card shows the debit. A sale's: its
// line appended to the sales log, made durable before the card shows the
// money. A restart's: the DB's records appended to the archive, then the DB
// emptied; a restart cut short leaves each record exactly once, in the DB
// or in the archive.
#include <array>
#include <optional>
#include <span>
#include <string>

#include "records/Files.h"
#include "records/Journal.h"

namespace records {

using effects::Effects;
using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Flaw;
using effects::Ok;
using effects::Status;
using effects::What;

namespace {

// A tag's journal holds two cards, a record and a name.
static_assert(2 * MAX_CARD_BYTES + 1024 <= journal::MAX_JOURNAL_BYTES);

// The card lock's writers, a tag and a kiosk sale, share one journal: each
// appends one line to a DB or to the sales log and swaps the card.
constexpr auto CardLockFiles() {
  std::array<const char*, DB_FILE_NAMES.size() + 1> files{};
  for (std::size_t i = 0; i < DB_FILE_NAMES.size(); ++i) files[i] = DB_FILE_NAMES[i];
  files.back() = SALES_FILE_NAME;
  return files;
}
constexpr auto CARD_LOCK_FILES = CardLockFiles();
constexpr journal::Writer TAG_WRITER{TAG_JOURNAL_NAME, CARD_LOCK_FILES, nullptr, true, false};

// A restart appends to its own archive and empties its own DB.
journal::Writer RestartWriter(int32_t whatTerm) {
  std::size_t i = TerminalIndex(whatTerm);
  return {RESTART_JOURNAL_NAMES[i], std::span(&ARCHIVE_FILE_NAMES[i], 1), DB_FILE_NAMES[i], false,
          true};
}

// The lock of a DB that a reading settlement holds: waited for, within the limit.
int LockDB(Effects& fx, int fd) {
  int rc = fx.Lock(fd, effects::LockMode::Exclusive);
  // A file system without locks is written all the same.
  return rc == -ETIMEDOUT ? rc : 0;
}

}  // namespace

bool TagJournalPresent(Effects& fx) {
  return journal::Present(fx, TAG_JOURNAL_NAME);
}

Status LockCardAndRecover(Effects& fx, CardLock& lock) {
  if (Status s = LockCard(fx, lock); !s.ok()) return s;
  return RecoverTag(fx);
}

Status RecoverTag(Effects& fx) {
  return journal::Recover(fx, TAG_WRITER);
}

Status RecoverRestart(Effects& fx, int32_t whatTerm) {
  if (!IsTerminalID(whatTerm)) return Fail(What::Write, "terminal DB", EINVAL);
  return journal::Recover(fx, RestartWriter(whatTerm));
}

namespace {

// Databases, archives and the sales log: the user's to write, anyone's to
// read; a file that others may write is not believed (effects::Trusted).
constexpr mode_t RECORD_FILE_MODE = 0644;

// Records are added only to a database of this user's that nobody else may
// write: a settlement believes what it holds.
Status CheckDatabase(Effects& fx, int fd, const char* name) {
  FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return Fail(What::Write, name, -rc);
  if (!effects::Trusted(info, fx.User())) return effects::Refused(name, Flaw::Foreign);
  return Ok();
}

// A line appended to `name` and the card swapped, in one commit. The file is
// opened, locked and sized before anything changes: a change to the card
// that cannot be recorded is never made. A file `checked` must be one that
// CheckArchive accepts.
Status CommitLineAndCard(Effects& fx, const char* name, mode_t mode, bool checked, std::string line,
                         journal::CardSwap card) {
  int fd = fx.Open(name, (checked ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT, mode);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf file(fx, fd);
  if (int rc = LockDB(fx, fd); rc != 0) return Fail(What::Write, name, -rc);
  if (checked) {
    if (Status s = journal::CheckArchive(fx, fd, name); !s.ok()) return s;
  } else if (Status s = CheckDatabase(fx, fd, name); !s.ok()) {
    return s;
  }
  journal::Intent intent;
  intent.appends.resize(1);
  if (Status s = journal::Describe(fx, fd, name, std::move(line), intent.appends[0]); !s.ok())
    return s;
  intent.card = std::move(card);
  const std::array<int, 1> fds = {fd};
  return journal::Commit(fx, TAG_WRITER, intent, fds);
}

}  // namespace

Status CommitTag(Effects& fx, const std::string& oldCard, const CardData& newCard, int32_t whatTerm,
                 const TerminalData& record) {
  const char* name = DBFileName(whatTerm);
  if (name == nullptr) return Fail(What::Write, "terminal DB", EINVAL);
  return CommitLineAndCard(fx, name, RECORD_FILE_MODE, false, FormatRecord(record),
                           journal::CardSwap{oldCard, FormatCard(newCard)});
}

Status CommitSale(Effects& fx, const std::optional<std::string>& oldCard, const CardData& newCard,
                  const Sale& sale) {
  journal::CardSwap card{oldCard.value_or(""), FormatCard(newCard), oldCard.has_value()};
  return CommitLineAndCard(fx, SALES_FILE_NAME, RECORD_FILE_MODE, true, FormatSale(sale),
                           std::move(card));
}

Status ResetDB(Effects& fx, int32_t whatTerm) {
  const char* name = DBFileName(whatTerm);
  const char* archive = ArchiveFileName(whatTerm);
  if (name == nullptr || archive == nullptr) return Fail(What::Write, "terminal DB", EINVAL);
  if (Status s = RecoverRestart(fx, whatTerm); !s.ok()) return s;
  int fd = fx.Open(name, O_RDWR | O_CREAT, RECORD_FILE_MODE);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf db(fx, fd);
  // Emptied under the same exclusive lock as an append: a settlement reading
  // the file meanwhile would otherwise find it cut off in the middle of a record.
  if (int rc = LockDB(fx, fd); rc != 0) return Fail(What::Write, name, -rc);
  FileInfo records;
  if (int rc = fx.Stat(fd, records); rc != 0) return Fail(What::Write, name, -rc);
  // A planted database's records would pass into this user's archive.
  if (!effects::Trusted(records, fx.User())) return effects::Refused(name, Flaw::Foreign);
  if (records.size == 0) return Ok();

  // Only an archive of this user's that nobody else may write, and that
  // ends with a whole line, takes the records.
  int afd = fx.Open(archive, O_RDWR | O_APPEND | O_CREAT, RECORD_FILE_MODE);
  if (afd < 0) return Fail(What::Write, archive, -afd);
  FileOf kept(fx, afd);
  if (Status s = journal::CheckArchive(fx, afd, archive); !s.ok()) return s;
  journal::Intent intent;
  intent.appends.resize(1);
  journal::Append& append = intent.appends[0];
  if (Status s = journal::Describe(fx, afd, archive, "", append); !s.ok()) return s;
  append.length = records.size;
  if (Status s = journal::ChecksumOf(fx, fd, name, records.size, append.checksum); !s.ok())
    return s;
  intent.emptied = journal::Emptied{name, records.device, records.inode, records.size};
  const std::array<int, 1> fds = {afd};
  return journal::Commit(fx, RestartWriter(whatTerm), intent, fds, fd);
}

}  // namespace records
