#include "records/Journal.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "effects/Posix.h"
#include "records/Files.h"

namespace records::journal {

using effects::Effects;
using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Flaw;
using effects::Ok;
using effects::Status;
using effects::What;

namespace {

// The seal line: "sealed LENGTH CHECKSUM" with the checksum in 16 hex digits.
constexpr const char* SEAL_FORMAT = "sealed %zu %016" PRIx64 "\n";

// ---------------------------------------------------------------- the format

// Each field: "key length\n", the bytes, "\n"; the whole sealed.
void Field(std::string& out, const char* key, std::string_view value) {
  out += key;
  out += ' ';
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

void Field(std::string& out, const char* key, uint64_t value) {
  Field(out, key, std::to_string(value));
}

std::string Encode(const Intent& intent) {
  std::string out;
  for (const Append& a : intent.appends) {
    Field(out, "append", a.file);
    Field(out, "device", a.device);
    Field(out, "inode", a.inode);
    Field(out, "size", static_cast<uint64_t>(a.sizeBefore));
    Field(out, "length", static_cast<uint64_t>(a.length));
    Field(out, "checksum", a.checksum);
    Field(out, "bytes", a.bytes);
  }
  if (intent.emptied) {
    Field(out, "empties", intent.emptied->file);
    Field(out, "device", intent.emptied->device);
    Field(out, "inode", intent.emptied->inode);
    Field(out, "size", static_cast<uint64_t>(intent.emptied->size));
  }
  if (intent.card) {
    // No "old" field: there was no card.
    if (intent.card->hadCard) Field(out, "old", intent.card->oldCard);
    Field(out, "new", intent.card->newCard);
  }
  return Seal(out);
}

struct Reader {
  std::string_view text;

  bool Next(std::string_view& key) const {
    std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return false;
    key = text.substr(0, blank);
    return true;
  }

  bool Take(const char* key, std::string& value) {
    std::string_view k = key;
    if (text.size() <= k.size() || text.substr(0, k.size()) != k || text[k.size()] != ' ')
      return false;
    std::string_view rest = text.substr(k.size() + 1);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    std::size_t digits = static_cast<std::size_t>(end - rest.data());
    if (ec != std::errc{} || digits == 0 || digits > 8 || digits >= rest.size() ||
        rest[digits] != '\n' || rest.size() < digits + 1 + n + 1 || rest[digits + 1 + n] != '\n')
      return false;
    value.assign(rest.substr(digits + 1, n));
    text = rest.substr(digits + 1 + n + 1);
    return true;
  }

  template <class T>
  bool Take(const char* key, T& value) {
    std::string digits;
    if (!Take(key, digits) || digits.empty() || digits.size() > 20) return false;
    for (char c : digits)
      if (c < '0' || c > '9') return false;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return false;
    if constexpr (std::is_same_v<T, off_t>) {
      if (n > static_cast<uint64_t>(INT64_MAX)) return false;
    }
    value = static_cast<T>(n);
    return true;
  }
};

// The writer's own name for `name`, or nullptr: a journal may name nothing
// but its writer's files.
const char* OwnName(std::span<const char* const> names, std::string_view name) {
  for (const char* own : names)
    if (name == own) return own;
  return nullptr;
}

std::optional<Intent> Decode(const Writer& w, std::string_view body) {
  Reader in{body};
  Intent intent;
  std::string_view key;
  while (in.Next(key) && key == "append") {
    if (intent.appends.size() == MAX_APPENDS) return std::nullopt;
    Append a;
    std::string file;
    if (!in.Take("append", file) || !in.Take("device", a.device) || !in.Take("inode", a.inode) ||
        !in.Take("size", a.sizeBefore) || !in.Take("length", a.length) ||
        !in.Take("checksum", a.checksum) || !in.Take("bytes", a.bytes))
      return std::nullopt;
    a.file = OwnName(w.appendsTo, file);
    if (a.file == nullptr) return std::nullopt;
    for (const Append& earlier : intent.appends)
      if (earlier.file == a.file) return std::nullopt;
    if (!a.bytes.empty() &&
        (static_cast<off_t>(a.bytes.size()) != a.length || Checksum(a.bytes) != a.checksum))
      return std::nullopt;
    intent.appends.push_back(std::move(a));
  }
  if (intent.appends.empty()) return std::nullopt;
  if (in.Next(key) && key == "empties") {
    Emptied e;
    std::string file;
    if (!in.Take("empties", file) || !in.Take("device", e.device) || !in.Take("inode", e.inode) ||
        !in.Take("size", e.size))
      return std::nullopt;
    if (w.empties == nullptr || file != w.empties) return std::nullopt;
    e.file = w.empties;
    intent.emptied = e;
  }
  if (in.Next(key) && (key == "old" || key == "new")) {
    CardSwap card;
    card.hadCard = key == "old";
    if (!w.swapsCard || (card.hadCard && !in.Take("old", card.oldCard)) ||
        !in.Take("new", card.newCard))
      return std::nullopt;
    intent.card = std::move(card);
  }
  if (!in.text.empty() || intent.card.has_value() != w.swapsCard ||
      intent.emptied.has_value() != (w.empties != nullptr))
    return std::nullopt;
  // The bytes of an append are either in the journal or the emptied file's.
  for (const Append& a : intent.appends) {
    bool copied = a.bytes.empty() && a.length > 0;
    if (copied &&
        (!intent.emptied || intent.appends.size() != 1 || intent.emptied->size != a.length))
      return std::nullopt;
  }
  return intent;
}

// ---------------------------------------------------------------- the journal file

Status JournalFailed(const Writer& w, int rc) {
  return Fail(What::Write, w.journal, -rc);
}

// Written and synced, its name too, before the first change it announces.
// Only the running user may read it: it holds the card.
Status WriteJournal(Effects& fx, const Writer& w, const Intent& intent) {
  int fd = fx.Open(w.journal, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return JournalFailed(w, fd);
  FileOf file(fx, fd);
  std::string bytes = Encode(intent);
  assert(bytes.size() <= MAX_JOURNAL_BYTES);
  int rc = fx.Write(fd, bytes.data(), bytes.size());
  if (rc == 0) rc = fx.Sync(fd);
  if (rc == 0) rc = file.Close();
  if (rc == 0) rc = fx.SyncDir();
  if (rc == 0) return Ok();
  // Torn or not, a journal written before any change names nothing to undo.
  [[maybe_unused]] int gone = fx.Unlink(w.journal);
  return JournalFailed(w, rc);
}

// The journal has done its work.
Status Drop(Effects& fx, const Writer& w, bool durably) {
  int rc = fx.Unlink(w.journal);
  if (!durably) return Ok();
  if (rc == 0) rc = fx.SyncDir();
  return rc == 0 ? Ok() : JournalFailed(w, rc);
}

// ---------------------------------------------------------------- file steps

// Cuts `fd` back to `size` durably.
int CutBack(Effects& fx, int fd, off_t size) {
  int rc = fx.Truncate(fd, size);
  return rc == 0 ? fx.Sync(fd) : rc;
}

// The commit's own undo: it holds the lock and knows what it wrote.
int CutBackAll(Effects& fx, const Intent& intent, std::span<const int> fds) {
  for (std::size_t i = 0; i < fds.size(); ++i) {
    FileInfo info;
    int rc = fx.Stat(fds[i], info);
    if (rc == 0 && info.size > intent.appends[i].sizeBefore)
      rc = CutBack(fx, fds[i], intent.appends[i].sizeBefore);
    if (rc != 0) return rc;
  }
  return 0;
}

// Appends the first `length` bytes of `from` to `to`, through a fixed buffer.
int Copy(Effects& fx, int from, int to, off_t length) {
  char buffer[COPY_BUFFER_BYTES];
  for (off_t at = 0; at < length;) {
    auto want = static_cast<std::size_t>(std::min<off_t>(length - at, sizeof buffer));
    ssize_t n = fx.ReadAt(from, buffer, want, at);
    if (n < 0) return static_cast<int>(n);
    assert(static_cast<std::size_t>(n) <= want);  // a read gives at most what it was asked
    if (n == 0) return -EIO;  // shorter than it was under the same lock: no copy of it
    if (int rc = fx.Write(to, buffer, static_cast<std::size_t>(n)); rc != 0) return rc;
    at += n;
  }
  return 0;
}

// The checksum of `length` bytes of `fd` from `at`, and, if `same` is open,
// whether they are the bytes of `same` from its start (or of `bytes`).
struct Compare {
  int from = -1;              // another file the bytes should equal, or -1
  std::string_view expected;  // or these bytes, if not empty
};
int Sum(Effects& fx, int fd, off_t at, off_t length, const Compare& against, uint64_t& sum,
        bool& same) {
  char buffer[COPY_BUFFER_BYTES / 2];
  char other[COPY_BUFFER_BYTES / 2];
  sum = CHECKSUM_START;
  same = true;
  for (off_t done = 0; done < length;) {
    auto want = static_cast<std::size_t>(std::min<off_t>(length - done, sizeof buffer));
    ssize_t n = fx.ReadAt(fd, buffer, want, at + done);
    if (n < 0) return static_cast<int>(n);
    assert(static_cast<std::size_t>(n) <= want);
    if (n == 0) return -EIO;
    auto got = static_cast<std::size_t>(n);
    std::string_view piece(buffer, got);
    sum = Checksum(piece, sum);
    if (!against.expected.empty()) {
      same = same && against.expected.substr(static_cast<std::size_t>(done), got) == piece;
    } else if (against.from >= 0 && same) {
      ssize_t m = fx.ReadAt(against.from, other, got, done);
      if (m < 0) return static_cast<int>(m);
      same = static_cast<std::size_t>(m) == got && std::memcmp(buffer, other, got) == 0;
    }
    done += n;
  }
  return 0;
}

// ---------------------------------------------------------------- recovery

enum class Tail { Absent, Partial, Whole, Other };
enum class Source { Intact, Emptied, Other };

// A file a journal names, open with its identity checked; `present` false
// when there is none (its size is then 0).
struct Named {
  FileOf file;
  FileInfo info;
  bool present = false;
  bool same = false;  // the file the journal names, not another by its name
};

int OpenNamed(Effects& fx, const char* name, uint64_t device, uint64_t inode, Named& out) {
  int fd = fx.Open(name, O_RDWR, 0);
  if (fd == -ENOENT) return 0;
  if (fd < 0) return fd;
  out.file = FileOf(fx, fd);
  if (int rc = fx.Stat(fd, out.info); rc != 0) return rc;
  out.present = true;
  out.same = out.info.device == device && out.info.inode == inode;
  return 0;
}

// What the file of `a` holds past its size before.
int TailOf(Effects& fx, const Append& a, const Named& f, const Named* source, Tail& tail) {
  tail = Tail::Other;
  off_t size = f.present ? f.info.size : 0;
  if (f.present && !f.same) return 0;
  if (size == a.sizeBefore) {
    tail = Tail::Absent;
    return 0;
  }
  if (size < a.sizeBefore || size - a.sizeBefore > a.length) return 0;
  off_t n = size - a.sizeBefore;
  Compare against{source != nullptr && source->present ? source->file.fd : -1, a.bytes};
  bool comparable = !a.bytes.empty() || against.from >= 0;
  if (n < a.length && !comparable) return 0;
  uint64_t sum = 0;
  bool same = false;
  if (int rc = Sum(fx, f.file.fd, a.sizeBefore, n, against, sum, same); rc != 0) return rc;
  if (comparable && !same) return 0;
  if (n < a.length) {
    tail = Tail::Partial;
  } else if (sum == a.checksum) {
    tail = Tail::Whole;
  }
  return 0;
}

Status Refused(const Writer& w) {
  return effects::Refused(w.journal, Flaw::Unmatched);
}

Status Play(Effects& fx, const Writer& w, const Intent& intent) {
  // The emptied file first: an append copied from it is compared with it.
  Named source;
  Source emptied = Source::Intact;
  if (intent.emptied) {
    const Emptied& e = *intent.emptied;
    if (int rc = OpenNamed(fx, e.file, e.device, e.inode, source); rc != 0)
      return Fail(What::Write, e.file, -rc);
    emptied = Source::Other;
    if (source.present && source.same && source.info.size == 0) {
      emptied = Source::Emptied;
    } else if (source.present && source.same && source.info.size == e.size) {
      uint64_t sum = 0;
      bool same = false;
      if (int rc = Sum(fx, source.file.fd, 0, e.size, {}, sum, same); rc != 0)
        return Fail(What::Write, e.file, -rc);
      if (sum == intent.appends.front().checksum) emptied = Source::Intact;
    }
    if (emptied == Source::Other) return Refused(w);
  }
  // Not a vector: a close may stop the run (FaultEffects), and a vector's
  // destructor may not throw.
  std::array<Named, MAX_APPENDS> files;
  std::array<Tail, MAX_APPENDS> tails{};
  for (std::size_t i = 0; i < intent.appends.size(); ++i) {
    const Append& a = intent.appends[i];
    if (int rc = OpenNamed(fx, a.file, a.device, a.inode, files[i]); rc != 0)
      return Fail(What::Write, a.file, -rc);
    const Named* from = emptied == Source::Intact && intent.emptied ? &source : nullptr;
    if (int rc = TailOf(fx, a, files[i], from, tails[i]); rc != 0)
      return Fail(What::Write, a.file, -rc);
    if (tails[i] == Tail::Other) return Refused(w);
  }
  // The card as swapped, as it was, or both (a tag that changed nothing on it).
  bool cardNew = true, cardOld = true;
  if (intent.card) {
    std::string text;
    Status loaded = records::LoadCardText(fx, text);
    if (!loaded.ok() && loaded.error != ENOENT) return loaded;
    cardNew = loaded.ok() && text == intent.card->newCard;
    cardOld = intent.card->hadCard ? loaded.ok() && text == intent.card->oldCard : !loaded.ok();
    if (!cardNew && !cardOld) return Refused(w);
  }

  bool allWhole = std::all_of(tails.begin(), tails.begin() + intent.appends.size(),
                              [](Tail t) { return t == Tail::Whole; });
  // Finished: every effect stands. Its writer may have been stopped before
  // syncing them, so they are made durable before the journal goes: a power
  // cut after it must not bring an emptied file's records back, or drop an
  // append.
  if (allWhole && (!intent.emptied || emptied == Source::Emptied) && cardNew) {
    for (std::size_t i = 0; i < intent.appends.size(); ++i) {
      if (int rc = fx.Sync(files[i].file.fd); rc != 0)
        return Fail(What::Write, intent.appends[i].file, -rc);
    }
    if (intent.emptied) {
      if (int rc = fx.Sync(source.file.fd); rc != 0)
        return Fail(What::Write, intent.emptied->file, -rc);
    }
    if (intent.card) {
      if (int rc = fx.SyncDir(); rc != 0) return Fail(What::Write, ".", -rc);
    }
    return Ok();
  }
  // In progress: nothing past the appends has happened yet, so cutting them
  // back undoes the whole of it. A card swapped, or a file emptied, comes
  // only after every append is durable: with an append missing it is no
  // state of this commit.
  if (emptied != Source::Intact || !cardOld) return Refused(w);
  // An append already gone may have been cut back by a recovery killed
  // before its sync: it is synced too, or a power cut after the journal's
  // removal could bring it back without the rest of its commit.
  for (std::size_t i = 0; i < intent.appends.size(); ++i) {
    if (!files[i].present) continue;
    int rc = tails[i] == Tail::Absent
                 ? fx.Sync(files[i].file.fd)
                 : CutBack(fx, files[i].file.fd, intent.appends[i].sizeBefore);
    if (rc != 0) return Fail(What::Write, intent.appends[i].file, -rc);
  }
  return Ok();
}

}  // namespace

std::string Seal(std::string_view body) {
  char seal[64];
  int n = std::snprintf(seal, sizeof seal, SEAL_FORMAT, body.size(), Checksum(body));
  std::string text(body);
  text.append(seal, n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

std::optional<std::string_view> Unseal(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::size_t start = text.rfind('\n', text.size() - 2);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view body = text.substr(0, start);
  char expected[64];
  int n = std::snprintf(expected, sizeof expected, SEAL_FORMAT, body.size(), Checksum(body));
  if (n <= 0 || text.substr(start) != std::string_view(expected, static_cast<std::size_t>(n)))
    return std::nullopt;
  return body;
}

Status ReadJournal(Effects& fx, const char* name, std::string& text) {
  int fd = fx.Open(name, O_RDONLY, 0);
  if (fd == -ENOENT) return Fail(What::Read, name, ENOENT);
  if (fd < 0) return Fail(What::Write, name, -fd);
  FileOf file(fx, fd);
  FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return Fail(What::Write, name, -rc);
  if (!effects::Trusted(info, fx.User())) return effects::Refused(name, Flaw::Foreign);
  text.clear();
  char buffer[MAX_JOURNAL_BYTES + 1];
  for (;;) {
    ssize_t n = fx.Read(fd, buffer, sizeof buffer);
    if (n < 0) return Fail(What::Write, name, static_cast<int>(-n));
    if (n == 0) return Ok();
    // A read never gives more than it was asked for.
    assert(static_cast<std::size_t>(n) <= sizeof buffer);
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > MAX_JOURNAL_BYTES) return effects::Malformed(name, nullptr, Flaw::TooLarge);
  }
}

bool Present(Effects& fx, const char* journal) {
  FileInfo info;
  [[maybe_unused]] int rc = fx.StatName(journal, info);
  return info.present;
}

Status ChecksumOf(Effects& fx, int fd, const char* file, off_t length, uint64_t& sum) {
  bool same = false;
  int rc = Sum(fx, fd, 0, length, {}, sum, same);
  return rc == 0 ? Ok() : Fail(What::Write, file, -rc);
}

Status Describe(Effects& fx, int fd, const char* file, std::string bytes, Append& append) {
  FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return Fail(What::Write, file, -rc);
  append.file = file;
  append.device = info.device;
  append.inode = info.inode;
  append.sizeBefore = info.size;
  append.length = static_cast<off_t>(bytes.size());
  append.checksum = Checksum(bytes);
  append.bytes = std::move(bytes);
  return Ok();
}

Status CheckArchive(Effects& fx, int fd, const char* name) {
  FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return Fail(What::Write, name, -rc);
  if (!effects::Trusted(info, fx.User())) return effects::Refused(name, Flaw::Foreign);
  if (info.size == 0) return Ok();
  char last = 0;
  ssize_t n = fx.ReadAt(fd, &last, 1, info.size - 1);
  if (n < 0) return Fail(What::Write, name, static_cast<int>(-n));
  if (n != 1 || last != '\n') return effects::Refused(name, Flaw::NoLineEnd);
  return Ok();
}

Status Commit(Effects& fx, const Writer& w, const Intent& intent, std::span<const int> fds,
              int emptiedFd) {
  assert(fds.size() == intent.appends.size());
  assert(intent.emptied.has_value() == (emptiedFd >= 0));
  effects::posix::HeldSignals held;
  if (Status s = WriteJournal(fx, w, intent); !s.ok()) return s;
  Status failed = Ok();
  // Written together, then synced: two files' data and inodes go to the disk
  // side by side, not one after the other.
  const std::size_t together = std::min(std::max<std::size_t>(w.writtenTogether, 1), fds.size());
  for (std::size_t i = 0; i < fds.size() && failed.ok();) {
    const std::size_t end = i == 0 ? together : i + 1;
    for (std::size_t j = i; j < end && failed.ok(); ++j) {
      const Append& a = intent.appends[j];
      // One write of a whole record or entry on an O_APPEND descriptor, under
      // the file's exclusive lock, so a reader never sees a part of it.
      int rc = a.bytes.empty() ? Copy(fx, emptiedFd, fds[j], a.length)
                               : fx.Write(fds[j], a.bytes.data(), a.bytes.size());
      if (rc != 0) failed = Fail(What::Write, a.file, -rc);
    }
    for (; i < end && failed.ok(); ++i) {
      if (int rc = fx.Sync(fds[i]); rc != 0)
        failed = Fail(What::Write, intent.appends[i].file, -rc);
    }
  }
  if (failed.ok() && intent.emptied) {
    if (int rc = fx.Truncate(emptiedFd, 0); rc != 0) {
      failed = Fail(What::Write, intent.emptied->file, -rc);
    } else if (rc = fx.Sync(emptiedFd); rc != 0) {
      // Emptied but maybe not for good: the journal stays, and the next
      // recovery keeps the appends if the file is empty then, else cuts
      // them back.
      return Fail(What::Write, intent.emptied->file, -rc);
    }
  }
  // The card, renamed into place; the old card stays until then.
  if (failed.ok() && intent.card) failed = records::StoreCardText(fx, intent.card->newCard);
  if (!failed.ok()) {
    // Undone here if the files can be cut back; else the journal stays for
    // the next holder of the lock to roll back.
    if (CutBackAll(fx, intent, fds) == 0) (void)Drop(fx, w, false);
    return failed;
  }
  // Done. A removal that a power cut takes back leaves the journal of a
  // finished commit, which its recovery keeps.
  return Drop(fx, w, w.dropDurably);
}

Status Recover(Effects& fx, const Writer& w) {
  std::string text;
  Status read = ReadJournal(fx, w.journal, text);
  if (read.what == What::Read && read.error == ENOENT) return Ok();  // none
  // Larger than any journal of ours: torn, like one that fails its seal.
  if (read.flaw == Flaw::TooLarge)
    text.clear();
  else if (!read.ok())
    return read;
  effects::posix::HeldSignals held;
  if (std::optional<std::string_view> body = Unseal(text)) {
    std::optional<Intent> intent = Decode(w, *body);
    if (!intent) return Refused(w);
    if (Status s = Play(fx, w, *intent); !s.ok()) return s;
  }
  int rc = fx.Unlink(w.journal);
  if (rc != 0 && rc != -ENOENT) return JournalFailed(w, rc);
  rc = fx.SyncDir();
  return rc == 0 ? Ok() : JournalFailed(w, rc);
}

}  // namespace records::journal
