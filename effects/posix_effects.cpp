// The real effects: the system clock, stdout and stdin, and the files of the
// working directory.
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "effects/Effects.h"
#include "effects/Posix.h"

namespace effects {

namespace {

int Result(int rc) {
  return rc < 0 ? -errno : rc;
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void Fill(const struct stat& st, FileInfo& info) {
  info.present = true;
  info.regular = S_ISREG(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.size = st.st_size;
  info.owner = st.st_uid;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
}

// The lock wait's clock: ticks of a real-time interval timer, so that a
// faked clock (libfaketime holding the time still) cannot stretch the wait.
volatile sig_atomic_t lockTicks = 0;
extern "C" void OnLockTick(int) {
  lockTicks = lockTicks + 1;
}

// A blocking flock that each tick interrupts (no SA_RESTART), so that it
// wakes the moment the holder lets go; posix::BoundedLockWait decides when
// to speak and when to give up.
template <typename Say>
int WaitForLock(int fd, int how, Say say) {
  struct sigaction tick {};
  struct sigaction before {};
  tick.sa_handler = OnLockTick;
  sigemptyset(&tick.sa_mask);
  sigaction(SIGALRM, &tick, &before);
  sigset_t alarm, mask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm, &mask);
  lockTicks = 0;
  constexpr long TICK = posix::LOCK_TICK_MICROSECONDS;
  itimerval every{{0, TICK}, {0, TICK}}, timerBefore{};
  setitimer(ITIMER_REAL, &every, &timerBefore);
  int error = posix::BoundedLockWait([&] { return ::flock(fd, how) == 0 ? 0 : errno; },
                                     [] { return static_cast<int>(lockTicks); }, say);
  setitimer(ITIMER_REAL, &timerBefore, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  return error;
}

// What the name's place holds once open: a FIFO or a device in a file's
// place would hang the program or swallow what it writes.
int RefuseIrregular(int fd) {
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (!S_ISREG(st.st_mode))
    error = NOT_REGULAR;
  else if (int flags = ::fcntl(fd, F_GETFL);
           flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    error = errno;
  if (error == 0) return fd;
  ::close(fd);
  return -error;
}

}  // namespace

uid_t Effects::User() {
  return ::geteuid();
}

int Effects::StartSync(int, off_t, off_t) {
  return 0;
}

void Effects::NameLock(int, const char*) {}

int64_t PosixEffects::Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

void PosixEffects::Say(const char* format, va_list args) {
  if (console_ != nullptr) std::vfprintf(console_, format, args);
}

void PosixEffects::SayError(const char* format, va_list args) {
  if (console_ != nullptr) std::fflush(console_);
  std::vfprintf(errors_, format, args);
  std::fflush(errors_);
}

// Whoever drives the terminal through a pipe must see the prompt before answering.
MenuInput PosixEffects::ReadMenu() {
  if (console_ != nullptr) std::fflush(console_);
  std::fflush(stdout);
  return ReadMenuNumber(input_);
}

// Nothing but a regular file is opened by name: no link is followed (another
// user's file or /dev/null in a DB's place), and a FIFO is refused at once,
// not waited on. The directory itself is opened only for its lock.
int PosixEffects::Open(const char* name, int flags, mode_t mode) {
  int fd = 0;
  if (std::strcmp(name, ".") == 0) {
    fd = Result(::open(name, flags | O_CLOEXEC, mode));
  } else {
    fd = Result(::open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    // A FIFO without a reader, or a socket, refuses a non-blocking writer so.
    if (fd == -ENXIO) fd = -NOT_REGULAR;
    if (fd >= 0) fd = RefuseIrregular(fd);
  }
  if (fd >= 0) names_[fd] = name;
  return fd;
}

int PosixEffects::CreateTemp(char* name, mode_t mode) {
  posix::Fd fd(mkstemp(name));
  if (fd.fd < 0) return -errno;
  if (fchmod(fd.fd, mode == NEW_FILE_MODE ? NewFileMode() : mode) != 0) {
    int error = errno;
    ::unlink(name);
    return -error;
  }
  names_[fd.fd] = name;
  return fd.Release();
}

ssize_t PosixEffects::Read(int fd, char* buffer, std::size_t size) {
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

ssize_t PosixEffects::ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
  ssize_t n = 0;
  do {
    n = ::pread(fd, buffer, size, offset);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -errno : n;
}

int PosixEffects::Write(int fd, const char* bytes, std::size_t size) {
  return -posix::WriteAll(fd, {bytes, size});
}

int PosixEffects::Sync(int fd) {
  return Result(::fsync(fd));
}

int PosixEffects::StartSync(int fd, off_t offset, off_t size) {
  return Result(::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE));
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

// Another program may hold the lock and never let go (a stopped terminal, a
// `flock` left running): the wait is bounded by LOCK_WAIT_SECONDS, and
// stderr says which file it is for.
int PosixEffects::Lock(int fd, LockMode mode) {
  const int how = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
  int error = 0;
  do {
    error = ::flock(fd, how | LOCK_NB) == 0 ? 0 : errno;
  } while (error == EINTR);
  if (error != EWOULDBLOCK) return -error;

  auto it = names_.find(fd);
  const char* name = it == names_.end() ? "a file" : it->second.c_str();
  error = WaitForLock(fd, how, [&] {
    effects::SayError(*this, "%s: %s: waiting for a lock held by another program\n",
                      program_invocation_short_name, name);
  });
  if (error == ETIMEDOUT) {
    effects::SayError(*this, "%s: %s: still locked after %d seconds; giving up\n",
                      program_invocation_short_name, name, LOCK_WAIT_SECONDS);
  }
  return -error;
}

void PosixEffects::NameLock(int fd, const char* name) {
  names_[fd] = name;
}

int PosixEffects::TryLockByte(int fd, off_t at) {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = at;
  range.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
  return errno == EACCES ? -EAGAIN : -errno;
}

int PosixEffects::Close(int fd) {
  names_.erase(fd);
  return Result(::close(fd));
}

// Anything in the name's place counts as present, even a dangling link or
// a name we may not look at.
int PosixEffects::StatName(const char* name, FileInfo& info) {
  struct stat st {};
  if (::stat(name, &st) != 0) {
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

int PosixEffects::SyncDir() {
  posix::Fd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return -errno;
  return Result(::fsync(dir.fd));
}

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

void SayError(Effects& fx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  fx.SayError(format, args);
  va_end(args);
}

FileOf& FileOf::operator=(FileOf&& o) noexcept {
  if (this != &o) {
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
  fd = -1;
  return fx->Close(f);
}

}  // namespace effects
