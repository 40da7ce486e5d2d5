// The few POSIX helpers every program uses: a descriptor owner, a write that
// finishes what it starts, and the white space of scanf.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "effects/Effects.h"

namespace effects::posix {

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

// The bounded lock wait's rule, apart from the timer that drives it (a tick
// every LOCK_TICK_MICROSECONDS): `attempt()` blocks on the lock and returns
// 0 once it is had, EINTR when a tick came first, or another errno;
// `ticks()` is the number of ticks so far. `say()` runs once, when the wait
// has lasted LOCK_QUIET_TICKS (a wait of a moment is not worth a word).
// Returns 0, ETIMEDOUT once LOCK_WAIT_SECONDS have passed, or the errno.
constexpr long LOCK_TICK_MICROSECONDS = 100000;
constexpr int LOCK_WAIT_TICKS =
    static_cast<int>(effects::LOCK_WAIT_SECONDS * 1000000 / LOCK_TICK_MICROSECONDS);
constexpr int LOCK_QUIET_TICKS = 5;
static_assert(LOCK_QUIET_TICKS < LOCK_WAIT_TICKS);

template <typename Attempt, typename Ticks, typename Say>
int BoundedLockWait(Attempt attempt, Ticks ticks, Say say) {
  bool said = false;
  for (;;) {
    int error = attempt();
    if (error != EINTR) return error;
    if (!said && ticks() >= LOCK_QUIET_TICKS) {
      say();
      said = true;
    }
    if (ticks() >= LOCK_WAIT_TICKS) return ETIMEDOUT;
  }
}

// The white space scanf skips: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool IsSpace(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace effects::posix
