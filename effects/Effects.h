// The effect seam: every effect of a tag, a kiosk command and a settlement
// run (clock, console, menu input, every file call) passes through one
// Effects object that the caller hands down the chain.
//
// As in SQLite's VFS, the bottom layer is a small set of file calls on names
// in the working directory; the card, DB and ledger operations are free
// functions written once over it. PosixEffects is the real one,
// MemoryEffects keeps every file in memory with what is synced apart from
// what is written. Each effect is one virtual call, so a wrapper that counts
// calls, stops after the k-th or fails one sees every effect once.
//
// File calls return 0 (or a descriptor, or a count) on success and -errno on
// failure, like the kernel does; nothing reads or sets errno across the seam.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace effects {

// ---------------------------------------------------------------- failures

// What failed, for the program's top level to report.
enum class What : uint8_t {
  None,
  Read,     // a file missing, unreadable or not what it should hold
  Write,    // a file that could not be written
  Open,     // a file that could not be opened for writing
  Lock,     // the card lock could not be had
  Input,    // a value the chain does not know
  Memory,   // the records do not fit in memory
  Refused,  // a journal or archive not believed: nothing was changed (the flaw says why)
};

// What is wrong with what a file holds, when it was read but not understood.
enum class Flaw : uint8_t {
  None,
  Empty,       // nothing but white space
  Missing,     // the text ends before the field
  NotANumber,  // the field is not a decimal number
  OutOfRange,  // a number too large or too small for the field
  TooLarge,    // larger than any card (the one file with a size cap)
  Foreign,     // not a regular file of the running user (or root), or writable by group or others
  Unmatched,   // a journal that does not match the files it names
  NoLineEnd,   // an archive whose last line has no line end
  Incomplete,  // a file written that does not end as it must: the writer stopped short
};

struct [[nodiscard]] Status {
  What what = What::None;
  const char* file = nullptr;   // the file's name, or a short description
  int error = 0;                // errno; 0 when there is none
  const char* field = nullptr;  // with a flaw: which field, "field 9 (balance)"
  Flaw flaw = Flaw::None;

  bool ok() const { return what == What::None; }
};
constexpr Status Ok() {
  return Status{};
}
// `error` is an errno, never a seam call's -errno: Fail(What::Write, f, -rc)
// with rc <= 0.
constexpr Status Fail(What what, const char* file, int error) {
  assert(error >= 0 && file != nullptr);
  return Status{what, file, error};
}
// A journal or archive that is not acted on, and why.
constexpr Status Refused(const char* file, Flaw flaw) {
  return Status{What::Refused, file, 0, nullptr, flaw};
}
// A file read whole that does not hold what it should.
constexpr Status Malformed(const char* file, const char* field, Flaw flaw) {
  return Status{What::Read, file, 0, field, flaw};
}

// The cause of a failure in words: the flaw, or the text of its errno.
std::string Reason(const Status& failure);

// The error of a name held by something other than a regular file or a
// directory (a FIFO, a device, a socket): refused, never waited on.
constexpr int NOT_REGULAR = EMEDIUMTYPE;

// Every blocking lock waits at most this long, saying on stderr which file
// it waits for, and then gives up with -ETIMEDOUT.
constexpr int LOCK_WAIT_SECONDS = 5;

// ---------------------------------------------------------------- the seam

enum class InputKind { Number, NotNumber, End };
struct MenuInput {
  InputKind kind;
  int32_t value;
};

struct FileInfo {
  bool present = false;  // anything at all has the name, even a dangling link
  bool regular = false;
  bool writable = false;  // by this process
  mode_t mode = 0;        // permission bits
  off_t size = 0;
  uid_t owner = 0;
  // The file's identity: a name may come to stand for another file.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// What a journal, database, archive or sales log must be to be believed: a
// regular file of the user running the program (or of root, who could write
// anything anyway) that nobody else may write.
constexpr bool Trusted(const FileInfo& info, uid_t user) {
  return info.regular && (info.owner == user || info.owner == 0) && (info.mode & 022) == 0;
}

enum class LockMode { Shared, Exclusive };

// Passed as CreateTemp's mode: the mode a new file gets from the umask.
constexpr mode_t NEW_FILE_MODE = static_cast<mode_t>(-1);

class Effects {
 public:
  virtual ~Effects() = default;

  // Seconds since 1970.
  virtual int64_t Now() = 0;
  // The user the program runs as (geteuid), whom its files must belong to.
  virtual uid_t User();
  // printf on the console.
  virtual void Say(const char* format, va_list args) = 0;
  // printf on standard error, after what the console holds has gone out,
  // so that a failure's line follows the console lines before it.
  virtual void SayError(const char* format, va_list args) = 0;
  // One menu number, after the console has been flushed to whoever answers.
  virtual MenuInput ReadMenu() = 0;

  // open(2) of a name in the working directory ("." is the directory itself).
  // Any other name must be a regular file reached without a symbolic link:
  // -ELOOP for a link, -EISDIR for a directory, -NOT_REGULAR for the rest.
  virtual int Open(const char* name, int flags, mode_t mode) = 0;
  // A new file named after `name`'s trailing XXXXXX (mkstemp), opened for
  // writing with `mode`; `name` is changed to the name taken.
  virtual int CreateTemp(char* name, mode_t mode) = 0;
  // Reads up to `size` bytes; 0 at the end of the file.
  virtual ssize_t Read(int fd, char* buffer, std::size_t size) = 0;
  // Reads up to `size` bytes at `offset` (pread): the file's own offset does
  // not move, and several threads may read one file at once this way.
  virtual ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) = 0;
  // Writes all the bytes (again after a short or interrupted write).
  virtual int Write(int fd, const char* bytes, std::size_t size) = 0;
  virtual int Sync(int fd) = 0;  // fsync
  // Asks for `size` bytes at `offset` to start going to the disk now, not
  // waited for (sync_file_range): a later Sync then has less left to do.
  // Durable only after that Sync; doing nothing is as good.
  virtual int StartSync(int fd, off_t offset, off_t size);
  virtual int Truncate(int fd, off_t size) = 0;
  virtual int Stat(int fd, FileInfo& info) = 0;
  // flock; waits at most LOCK_WAIT_SECONDS, then -ETIMEDOUT. A file system
  // without locks is fine.
  virtual int Lock(int fd, LockMode mode) = 0;
  // The name a lock wait on `fd` gives in its lines, when the lock stands
  // for something other than the file opened (the directory's, for the
  // card). Not an effect: nothing is done.
  virtual void NameLock(int fd, const char* name);
  // An open-file-description write lock on the one byte at `at`, not waited
  // for: -EAGAIN while another open file holds it. Held until the close.
  virtual int TryLockByte(int fd, off_t at) = 0;
  virtual int Close(int fd) = 0;
  // By name.
  virtual int StatName(const char* name, FileInfo& info) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Unlink(const char* name) = 0;
  virtual int SyncDir() = 0;  // makes renames, creations and removals durable
  virtual int List(std::vector<std::string>& names) = 0;

 protected:
  Effects() = default;
  Effects(const Effects&) = default;
  Effects& operator=(const Effects&) = default;
};

// printf on the console of `fx`.
void Say(Effects& fx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One whole line: the text and a line end.
void SayLine(Effects& fx, const char* text);
// printf on the standard error of `fx`.
void SayError(Effects& fx, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The one way a program's top level tells a failure that came back as a
// value, on the standard error of `fx`: "program: file: reason".
void PrintFailure(Effects& fx, const char* program, const Status& failure);
// The same with `subject` in the file's place and `tail` after the reason:
// "tagterm: cannot write usercard.txt: No space left on device".
void PrintFailure(Effects& fx, const char* program, std::string_view subject, const Status& failure,
                  std::string_view tail = {});
// The subject of a write's failure line: "cannot write usercard.txt".
std::string CannotWrite(const Status& failure);

// Closes a descriptor of `fx` when it goes out of scope.
struct FileOf {
  Effects* fx = nullptr;
  int fd = -1;
  FileOf() = default;
  FileOf(Effects& e, int f) : fx(&e), fd(f) {}
  FileOf(FileOf&& o) noexcept : fx(o.fx), fd(o.fd) { o.fd = -1; }
  FileOf& operator=(FileOf&& o) noexcept;
  FileOf(const FileOf&) = delete;
  FileOf& operator=(const FileOf&) = delete;
  // May throw: FaultEffects stops a run at any effect, a close at the end of
  // a scope included (never while unwinding: once stopped it does nothing).
  ~FileOf() noexcept(false);
  // Closes now; 0 or -errno.
  int Close();
};

// ---------------------------------------------------------------- real

// The working directory, the system clock, stdout, stdin and stderr.
class PosixEffects final : public Effects {
 public:
  explicit PosixEffects(std::FILE* console = stdout, std::FILE* input = stdin,
                        std::FILE* errors = stderr)
      : console_(console), input_(input), errors_(errors) {}
  int64_t Now() override;
  void Say(const char* format, va_list args) override;
  void SayError(const char* format, va_list args) override;
  MenuInput ReadMenu() override;
  int Open(const char* name, int flags, mode_t mode) override;
  int CreateTemp(char* name, mode_t mode) override;
  ssize_t Read(int fd, char* buffer, std::size_t size) override;
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override;
  int Write(int fd, const char* bytes, std::size_t size) override;
  int Sync(int fd) override;
  int StartSync(int fd, off_t offset, off_t size) override;
  int Truncate(int fd, off_t size) override;
  int Stat(int fd, FileInfo& info) override;
  int Lock(int fd, LockMode mode) override;
  void NameLock(int fd, const char* name) override;
  int TryLockByte(int fd, off_t at) override;
  int Close(int fd) override;
  int StatName(const char* name, FileInfo& info) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* name) override;
  int SyncDir() override;
  int List(std::vector<std::string>& names) override;

 private:
  std::FILE* console_;  // nullptr: silent
  std::FILE* input_;
  std::FILE* errors_;
  std::map<int, std::string> names_;  // of the open descriptors, for the lock wait's lines
};

// One decimal integer; on anything else the rest of that line is discarded.
MenuInput ReadMenuNumber(std::FILE* in);

}  // namespace effects
