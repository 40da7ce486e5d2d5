/*
 * Finishes writes that the system cuts short, and sets the process's signal handling so that a
 * signal does not end the program between them.
 */
#include "effects/Posix.h"

#include <cerrno>
#include <csignal>

namespace effects::posix {

int WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void IgnoreFileSizeSignal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace effects::posix

namespace effects::posix {

HeldSignals::HeldSignals() {
  sigset_t held;
  sigfillset(&held);
  for (int own : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&held, own);
  sigprocmask(SIG_BLOCK, &held, &before_);
}

// Puts back the saved mask instead of unblocking everything, so the end of an inner holder leaves
// an outer one's signals held.
HeldSignals::~HeldSignals() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace effects::posix
