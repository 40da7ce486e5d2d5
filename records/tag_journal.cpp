// The tag's commit and its write-ahead journal, as databases do it: the
// intent (old card, new card, DB and its size, record) is made durable in
// ".tag-journal" before anything is changed; then the record is appended and
// synced, then the card replaced; the journal's removal ends the tag. A tag
// interrupted anywhere (a kill, a power cut, a full disk) leaves a journal
// that the next program to take the card lock reads: a tag whose card and
// record are both in place stands, any other is rolled back. Rolling back
// only cuts the DB back and renames the old card into place, so it never
// needs free space.
//
// A restart's archive is journaled the same way: the archive's size before
// the DB's records are appended to it, so that a restart cut short never
// leaves a record both in the archive and in the DB.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>

#include "records/Files.h"
#include "records/Journal.h"
#include "records/Posix.h"

namespace terminal {

using effects::Effects;
using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Ok;
using effects::Status;
using effects::What;

namespace {

// ---------------------------------------------------------------- the journal

enum class Kind { Tag, Restart };

// A tag's journal holds two cards, a record and two names.
static_assert(2 * MAX_CARD_BYTES + 1024 <= journal::MAX_JOURNAL_BYTES);

struct Journal {
  Kind kind = Kind::Tag;
  std::string file;      // appended to: the DB of a tag, the archive of a restart
  off_t sizeBefore = 0;  // its size before the append
  std::string appended;  // a tag's record line
  std::string oldCard;   // a tag's card as read, and as written
  std::string newCard;
  std::string emptied;  // a restart's DB, emptied once archived
};

// Each field: "key length\n", the bytes, "\n"; the whole sealed (Journal.h),
// so that a journal cut short anywhere is known to be torn.
void Field(std::string& out, const char* key, std::string_view value) {
  out += key;
  out += ' ';
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

std::string Encode(const Journal& j) {
  std::string out;
  Field(out, "kind", j.kind == Kind::Tag ? "tag" : "restart");
  Field(out, "file", j.file);
  Field(out, "size", std::to_string(j.sizeBefore));
  if (j.kind == Kind::Tag) {
    Field(out, "record", j.appended);
    Field(out, "old", j.oldCard);
    Field(out, "new", j.newCard);
  } else {
    Field(out, "emptied", j.emptied);
  }
  return journal::Seal(out);
}

struct Reader {
  std::string_view text;
  bool Take(const char* key, std::string& value) {
    std::string_view k = key;
    if (text.substr(0, k.size() + 1) != std::string(k) + ' ') return false;
    text.remove_prefix(k.size() + 1);
    std::size_t n = 0, i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 8; ++i)
      n = n * 10 + static_cast<std::size_t>(text[i] - '0');
    if (i == 0 || i >= text.size() || text[i] != '\n' || text.size() < i + 1 + n + 1) return false;
    value.assign(text.substr(i + 1, n));
    if (text[i + 1 + n] != '\n') return false;
    text.remove_prefix(i + 1 + n + 1);
    return true;
  }
};

// Only a file of this system is ever cut back or rewritten from a journal.
bool KnownFile(std::string_view name) {
  for (std::size_t i = 0; i < DB_FILE_NAMES.size(); ++i)
    if (name == DB_FILE_NAMES[i] || name == ARCHIVE_FILE_NAMES[i]) return true;
  return false;
}

std::optional<Journal> Decode(std::string_view text) {
  std::optional<std::string_view> body = journal::Unseal(text);
  if (!body) return std::nullopt;
  Reader in{*body};
  Journal j;
  std::string kind, size;
  if (!in.Take("kind", kind) || !in.Take("file", j.file) || !in.Take("size", size))
    return std::nullopt;
  if (kind == "tag") {
    j.kind = Kind::Tag;
    if (!in.Take("record", j.appended) || !in.Take("old", j.oldCard) || !in.Take("new", j.newCard))
      return std::nullopt;
  } else if (kind == "restart") {
    j.kind = Kind::Restart;
    if (!in.Take("emptied", j.emptied) || !KnownFile(j.emptied)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!in.text.empty() || !KnownFile(j.file) || size.empty() || size.size() > 18)
    return std::nullopt;
  for (char c : size)
    if (c < '0' || c > '9') return std::nullopt;
  j.sizeBefore = static_cast<off_t>(std::stoll(size));
  return j;
}

Status JournalFailed(int rc) {
  return Fail(What::Write, TAG_JOURNAL_NAME, -rc);
}

// Written and synced, its name too, before the first change it announces.
Status WriteJournal(Effects& fx, const Journal& j) {
  int fd = fx.Open(TAG_JOURNAL_NAME, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return JournalFailed(fd);
  FileOf file(fx, fd);
  std::string bytes = Encode(j);
  int rc = fx.Write(fd, bytes.data(), bytes.size());
  if (rc == 0) rc = fx.Sync(fd);
  if (rc == 0) rc = file.Close();
  if (rc == 0) rc = fx.SyncDir();
  if (rc == 0) return Ok();
  [[maybe_unused]] int gone = fx.Unlink(TAG_JOURNAL_NAME);
  return JournalFailed(rc);
}

// The journal has done its work. A removal that a power cut takes back
// leaves a journal of a finished tag, which the next recovery finds applied.
void DropJournal(Effects& fx) {
  [[maybe_unused]] int rc = fx.Unlink(TAG_JOURNAL_NAME);
}

// ---------------------------------------------------------------- file steps

// The whole file, or nothing if it is not there.
int ReadAll(Effects& fx, const char* name, std::string& bytes, bool& present) {
  bytes.clear();
  int fd = fx.Open(name, O_RDONLY, 0);
  present = fd != -ENOENT;
  if (fd == -ENOENT) return 0;
  if (fd < 0) return fd;
  FileOf file(fx, fd);
  char buf[65536];
  for (;;) {
    ssize_t n = fx.Read(fd, buf, sizeof buf);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return 0;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// Cuts `fd` back to `size` durably.
int CutBack(Effects& fx, int fd, off_t size) {
  int rc = fx.Truncate(fd, size);
  return rc == 0 ? fx.Sync(fd) : rc;
}

int CutBack(Effects& fx, const char* name, off_t size) {
  int fd = fx.Open(name, O_WRONLY, 0);
  if (fd == -ENOENT) return 0;
  if (fd < 0) return fd;
  FileOf file(fx, fd);
  FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return rc;
  if (info.size <= size) return 0;
  return CutBack(fx, fd, size);
}

// The lock of a DB that a reading settlement holds: waited for, within the limit.
int LockDB(Effects& fx, int fd) {
  int rc = fx.Lock(fd, effects::LockMode::Exclusive);
  // A file system without locks is written all the same.
  return rc == -ETIMEDOUT ? rc : 0;
}

Status Recover(Effects& fx, const Journal& j) {
  const char* file = j.file.c_str();
  if (j.kind == Kind::Restart) {
    // Emptied only once the archive was synced: an emptied DB means the
    // archive holds its records.
    std::string db;
    bool present = false;
    if (int rc = ReadAll(fx, j.emptied.c_str(), db, present); rc != 0)
      return Fail(What::Write, j.emptied.c_str(), -rc);
    if (!db.empty()) {
      if (int rc = CutBack(fx, file, j.sizeBefore); rc != 0) return Fail(What::Write, file, -rc);
    }
    return Ok();
  }
  std::string card, dbBytes;
  bool cardPresent = false, dbPresent = false;
  if (int rc = ReadAll(fx, CARD_FILE_NAME, card, cardPresent); rc != 0 && rc != -ELOOP)
    return Fail(What::Write, CARD_FILE_NAME, -rc);
  if (int rc = ReadAll(fx, file, dbBytes, dbPresent); rc != 0) return Fail(What::Write, file, -rc);
  auto at = static_cast<std::size_t>(j.sizeBefore);
  bool recorded = dbBytes.size() >= at && dbBytes.compare(at, j.appended.size(), j.appended) == 0 &&
                  !j.appended.empty();
  if (recorded && card == j.newCard) return Ok();
  if (int rc = CutBack(fx, file, j.sizeBefore); rc != 0) return Fail(What::Write, file, -rc);
  if (card != j.oldCard) return StoreCardText(fx, j.oldCard);
  return Ok();
}

}  // namespace

bool TagJournalPresent(Effects& fx) {
  FileInfo info;
  [[maybe_unused]] int rc = fx.StatName(TAG_JOURNAL_NAME, info);
  return info.present;
}

Status LockCardAndRecover(Effects& fx, CardLock& lock) {
  if (Status s = LockCard(fx, lock); !s.ok()) return s;
  return RecoverTag(fx);
}

Status RecoverTag(Effects& fx) {
  std::string text;
  int rc = journal::ReadJournal(fx, TAG_JOURNAL_NAME, text);
  if (rc == -ENOENT) return Ok();
  // Larger than any journal of ours: torn, like one that fails its seal.
  if (rc == -EFBIG)
    text.clear();
  else if (rc < 0)
    return JournalFailed(rc);
  posix::HeldSignals held;
  if (std::optional<Journal> j = Decode(text)) {
    if (Status s = Recover(fx, *j); !s.ok()) return s;
  }
  rc = fx.Unlink(TAG_JOURNAL_NAME);
  if (rc != 0 && rc != -ENOENT) return JournalFailed(rc);
  rc = fx.SyncDir();
  return rc == 0 ? Ok() : JournalFailed(rc);
}

Status CommitTag(Effects& fx, const std::string& oldCard, const CardData& newCard, int32_t whatTerm,
                 const TerminalData& record) {
  const char* name = DBFileName(whatTerm);
  if (name == nullptr) return Fail(What::Write, "terminal DB", EINVAL);
  // 1. The DB is opened, locked and sized before anything changes: a tag
  // that cannot be recorded is never charged.
  int fd = fx.Open(name, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf db(fx, fd);
  if (int rc = LockDB(fx, fd); rc != 0) return Fail(What::Write, name, -rc);
  FileInfo before;
  if (int rc = fx.Stat(fd, before); rc != 0) return Fail(What::Write, name, -rc);

  posix::HeldSignals held;
  Journal j;
  j.kind = Kind::Tag;
  j.file = name;
  j.sizeBefore = before.size;
  j.appended = FormatRecord(record);
  j.oldCard = oldCard;
  j.newCard = FormatCard(newCard);
  // 2. The intent.
  if (Status s = WriteJournal(fx, j); !s.ok()) return s;
  // 3. The record, durable before the card shows the debit: one write of
  // the whole line on an O_APPEND descriptor, under the DB's exclusive lock,
  // so a settlement (which reads under a shared one) never sees a line the
  // kernel has copied in only in part; a write cut short is cut back below.
  Status failed = Ok();
  if (int rc = fx.Write(fd, j.appended.data(), j.appended.size()); rc != 0)
    failed = Fail(What::Write, name, -rc);
  else if (rc = fx.Sync(fd); rc != 0)
    failed = Fail(What::Write, name, -rc);
  // 4. The card, renamed into place; the old card stays until then.
  if (failed.ok()) failed = StoreCardText(fx, j.newCard);
  if (!failed.ok()) {
    // Undone here if the DB can be cut back; else the journal stays for the
    // next start to roll back.
    if (CutBack(fx, fd, before.size) == 0) DropJournal(fx);
    return failed;
  }
  // 5. Done.
  DropJournal(fx);
  return Ok();
}

Status ResetDB(Effects& fx, int32_t whatTerm) {
  const char* name = DBFileName(whatTerm);
  const char* archive = ArchiveFileName(whatTerm);
  if (name == nullptr || archive == nullptr) return Fail(What::Write, "terminal DB", EINVAL);
  int fd = fx.Open(name, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf db(fx, fd);
  // Emptied under the same exclusive lock as an append: a settlement reading
  // the file meanwhile would otherwise find it cut off in the middle of a record.
  if (int rc = LockDB(fx, fd); rc != 0) return Fail(What::Write, name, -rc);
  std::string records;
  for (char buf[65536];;) {
    ssize_t n = fx.Read(fd, buf, sizeof buf);
    if (n < 0) return Fail(What::Write, name, static_cast<int>(-n));
    if (n == 0) break;
    records.append(buf, static_cast<std::size_t>(n));
  }
  if (records.empty()) return Ok();

  posix::HeldSignals held;
  int afd = fx.Open(archive, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (afd < 0) return Fail(What::Write, archive, -afd);
  FileOf kept(fx, afd);
  FileInfo before;
  if (int rc = fx.Stat(afd, before); rc != 0) return Fail(What::Write, archive, -rc);
  Journal j;
  j.kind = Kind::Restart;
  j.file = archive;
  j.sizeBefore = before.size;
  j.emptied = name;
  if (Status s = WriteJournal(fx, j); !s.ok()) return s;
  Status failed = Ok();
  if (int rc = fx.Write(afd, records.data(), records.size()); rc != 0)
    failed = Fail(What::Write, archive, -rc);
  else if (rc = fx.Sync(afd); rc != 0)
    failed = Fail(What::Write, archive, -rc);
  else if (rc = fx.Truncate(fd, 0); rc != 0)
    failed = Fail(What::Write, name, -rc);
  else if (rc = fx.Sync(fd); rc != 0)
    // Emptied but maybe not for good: the journal stays, and the next start
    // keeps the archive if the DB is empty then, else cuts it back.
    return Fail(What::Write, name, -rc);
  if (!failed.ok()) {
    if (CutBack(fx, afd, before.size) == 0) DropJournal(fx);
    return failed;
  }
  DropJournal(fx);
  return Ok();
}

}  // namespace terminal
