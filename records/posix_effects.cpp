// The real effects: the system clock, stdout and stdin, and the files of the
// working directory.
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "records/Effects.h"
#include "records/Posix.h"

namespace effects {

namespace {

// Folds the C convention of -1 plus errno into one int: a failure becomes the negated errno,
// anything else passes through. The system call has to be the argument itself, since another call
// in between could overwrite errno.
int Result(int rc) {
  return rc < 0 ? -errno : rc;
}

// The mask can only be read by setting it, so it is set to 0 and put straight back. With a mask of
// 022 the result is 0666 & ~022 = 0644.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Leaves `writable` to the callers, which settle it differently: Stat sets it outright, StatName
// asks access().
void Fill(const struct stat& st, FileInfo& info) {
  info.present = true;
  info.regular = S_ISREG(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.size = st.st_size;
}

}  // namespace

int64_t PosixEffects::Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

void PosixEffects::Say(const char* format, va_list args) {
  if (console_ != nullptr) std::vfprintf(console_, format, args);
}

// Whoever drives the terminal through a pipe must see the prompt before answering.
MenuInput PosixEffects::ReadMenu() {
  if (console_ != nullptr) std::fflush(console_);
  std::fflush(stdout);
  return ReadMenuNumber(input_);
}

int PosixEffects::Open(const char* name, int flags, mode_t mode) {
  return Result(::open(name, flags | O_CLOEXEC, mode));
}

// mkstemp writes the chosen name into `name`, so the caller's buffer must be writable and holds
// the real name afterwards.
int PosixEffects::CreateTemp(char* name, mode_t mode) {
  posix::Fd fd(mkstemp(name));
  if (fd.fd < 0) return -errno;
  // mkstemp takes no mode and fchmod ignores the umask, so for NEW_FILE_MODE the mask is applied
  // by hand.
  if (fchmod(fd.fd, mode == NEW_FILE_MODE ? NewFileMode() : mode) != 0) {
    // Saved first, because unlink may set errno itself.
    int error = errno;
    ::unlink(name);
    return -error;
  }
  return fd.Release();
}

ssize_t PosixEffects::Read(int fd, char* buffer, std::size_t size) {
  ssize_t n = 0;
  // Only an interrupted call is repeated. A short count goes back as it is, and 0 means end of
  // file.
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

int PosixEffects::Write(int fd, const char* bytes, std::size_t size) {
  return -posix::WriteAll(fd, {bytes, size});
}

int PosixEffects::Sync(int fd) {
  return Result(::fsync(fd));
}

int PosixEffects::Truncate(int fd, off_t size) {
  return Result(::ftruncate(fd, size));
}

int PosixEffects::Stat(int fd, FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  Fill(st, info);
  info.writable = true;
  return 0;
}

int PosixEffects::Lock(int fd, LockMode mode) {
  while (::flock(fd, mode == LockMode::Shared ? LOCK_SH : LOCK_EX) != 0) {
    if (errno != EINTR) return -errno;
  }
  return 0;
}

int PosixEffects::Close(int fd) {
  return Result(::close(fd));
}

// Anything in the name's place counts as present, even a dangling link or
// a name we may not look at.
int PosixEffects::StatName(const char* name, FileInfo& info) {
  struct stat st {};
  if (::stat(name, &st) != 0) {
    // The caller gets stat's error, not lstat's. For a dangling link stat fails with ENOENT and
    // lstat succeeds, so `present` is true and the result is -ENOENT.
    int error = errno;
    info = FileInfo{};
    info.present = ::lstat(name, &st) == 0 || errno != ENOENT;
    return -error;
  }
  Fill(st, info);
  info.writable = ::access(name, W_OK) == 0;
  return 0;
}

int PosixEffects::Rename(const char* from, const char* to) {
  return Result(::rename(from, to));
}

int PosixEffects::Unlink(const char* name) {
  return Result(::unlink(name));
}

// A rename or a new name lasts through a crash only once the directory itself is synced.
int PosixEffects::SyncDir() {
  posix::Fd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return -errno;
  return Result(::fsync(dir.fd));
}

// Appends to `names` without clearing it, in whatever order the directory gives.
int PosixEffects::List(std::vector<std::string>& names) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return -errno;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  return 0;
}

void Say(Effects& fx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fx.Say(format, args);
  va_end(args);
}

void SayLine(Effects& fx, const char* text) {
  Say(fx, "%s\n", text);
}

FileOf& FileOf::operator=(FileOf&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed before it is overwritten, or it would leak. The
    // self-assignment test keeps this from closing the one being kept.
    [[maybe_unused]] int rc = Close();
    fx = o.fx;
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

FileOf::~FileOf() noexcept(false) {
  [[maybe_unused]] int rc = Close();
}

int FileOf::Close() {
  if (fd < 0 || fx == nullptr) return 0;
  int f = fd;
  // Cleared before the call, so a second Close, or the destructor after an explicit one, returns 0
  // and does not close a reused number.
  fd = -1;
  return fx->Close(f);
}

}  // namespace effects
