// The few POSIX helpers every program uses: a descriptor owner, a write that
// finishes what it starts, and the white space of scanf.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace posix {

// Owns one open file descriptor; -1 owns nothing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership without closing.
  int Release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Writes all of `bytes`, again after an interrupted or short write. 0, or the
// errno of the write that failed (EIO for a write that wrote nothing).
int WriteAll(int fd, std::string_view bytes);

// A write past the file size limit then fails with EFBIG, to be reported and
// undone like any other failed write, instead of killing the program between
// two writes of a tag. Every program calls it first.
void IgnoreFileSizeSignal();

// Holds off, for as long as it lives, every signal that would end or stop
// the program from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, ...),
// so that a commit of several writes is never cut between two of them; a
// signal that came meanwhile is acted on when it ends. The program's own
// faults (SIGSEGV, SIGABRT, ...) are left alone.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

// The white space scanf skips: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool IsSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace posix
