// The tag's commit and the terminal's restart, each journaled (Journal.h)
// under a name of its own and recovered only under the lock its writer held:
// a tag's under the card lock, a restart's under its terminal's ID lock.
//
// A tag's intent: the record appended to the DB and the card swapped; the
// record is made durable before the card shows the debit. A restart's: the
// DB's records appended to the archive, then the DB emptied; a restart cut
// short leaves each record exactly once, in the DB or in the archive.
#include <array>
#include <span>
#include <string>

#include "records/Files.h"
#include "records/Journal.h"

namespace terminal {

using effects::Effects;
using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Ok;
using effects::Status;
using effects::What;

namespace {

// A tag's journal holds two cards, a record and a name.
static_assert(2 * MAX_CARD_BYTES + 1024 <= journal::MAX_JOURNAL_BYTES);

constexpr journal::Writer TAG_WRITER{TAG_JOURNAL_NAME, DB_FILE_NAMES, nullptr, true, false};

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

Status CommitTag(Effects& fx, const std::string& oldCard, const CardData& newCard, int32_t whatTerm,
                 const TerminalData& record) {
  const char* name = DBFileName(whatTerm);
  if (name == nullptr) return Fail(What::Write, "terminal DB", EINVAL);
  // The DB is opened, locked and sized before anything changes: a tag that
  // cannot be recorded is never charged.
  int fd = fx.Open(name, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf db(fx, fd);
  if (int rc = LockDB(fx, fd); rc != 0) return Fail(What::Write, name, -rc);
  journal::Intent intent;
  intent.appends.resize(1);
  if (int rc = journal::Describe(fx, fd, name, FormatRecord(record), intent.appends[0]); rc != 0)
    return Fail(What::Write, name, -rc);
  intent.card = journal::CardSwap{oldCard, FormatCard(newCard)};
  const std::array<int, 1> fds = {fd};
  return journal::Commit(fx, TAG_WRITER, intent, fds);
}

Status ResetDB(Effects& fx, int32_t whatTerm) {
  const char* name = DBFileName(whatTerm);
  const char* archive = ArchiveFileName(whatTerm);
  if (name == nullptr || archive == nullptr) return Fail(What::Write, "terminal DB", EINVAL);
  if (Status s = RecoverRestart(fx, whatTerm); !s.ok()) return s;
  int fd = fx.Open(name, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf db(fx, fd);
  // Emptied under the same exclusive lock as an append: a settlement reading
  // the file meanwhile would otherwise find it cut off in the middle of a record.
  if (int rc = LockDB(fx, fd); rc != 0) return Fail(What::Write, name, -rc);
  FileInfo records;
  if (int rc = fx.Stat(fd, records); rc != 0) return Fail(What::Write, name, -rc);
  if (records.size == 0) return Ok();

  // Only an archive of this user's that nobody else may write, and that
  // ends with a whole line, takes the records.
  int afd = fx.Open(archive, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (afd < 0) return Fail(What::Write, archive, -afd);
  FileOf kept(fx, afd);
  if (Status s = journal::CheckArchive(fx, afd, archive); !s.ok()) return s;
  journal::Intent intent;
  intent.appends.resize(1);
  journal::Append& append = intent.appends[0];
  if (int rc = journal::Describe(fx, afd, archive, "", append); rc != 0)
    return Fail(What::Write, archive, -rc);
  append.length = records.size;
  if (int rc = journal::ChecksumOf(fx, fd, records.size, append.checksum); rc != 0)
    return Fail(What::Write, name, -rc);
  intent.emptied = journal::Emptied{name, records.device, records.inode, records.size};
  const std::array<int, 1> fds = {afd};
  return journal::Commit(fx, RestartWriter(whatTerm), intent, fds, fd);
}

}  // namespace terminal
