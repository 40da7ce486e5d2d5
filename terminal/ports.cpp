// The ports a tag works through: the real clock, files and stdout by default,
// replaced by in-process tests and the day generator.
#include <cerrno>
#include <ctime>

#include "terminal/TerminalHDR.h"
#include "terminal/console.h"

namespace terminal {

namespace {

int64_t SystemNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

// A tag made without the card lock can lose its debit to another
// terminal's tag, so a lock that cannot be had (a directory this program may
// not read, say) ends the program instead.
CardLock LockCardOrEnd() {
  errno = 0;
  CardLock lock = LockCard();
  if (lock.fd < 0) FatalLock(errno);
  return lock;
}

TagPorts& Current() {
  static TagPorts ports = DefaultPorts();
  return ports;
}

}  // namespace

TagPorts DefaultPorts() {
  return TagPorts{&SystemNow, &LockCardOrEnd, &LoadCard, &StoreCard, &AppendRecord, stdout};
}

const TagPorts& Ports() {
  return Current();
}

void SetPorts(const TagPorts& ports) {
  Current() = ports;
}

}  // namespace terminal
