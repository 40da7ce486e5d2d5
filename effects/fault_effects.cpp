/*
 * Puts nearly every effect behind one gate: Next counts the call and decides whether it goes
 * through, fails or throws, and only a call let through reaches `inner_`. Calls that return a
 * status use the FORWARD macro, which turns a refusal into a negative errno; the others drop their
 * line or answer with a neutral value. User bypasses the gate and NameLock checks only the stop,
 * so neither shifts the numbering.
 */
#include <cassert>
#include <cerrno>

#include "effects/FaultEffects.h"

namespace effects {

bool FaultEffects::Next() {
  if (stopped) return true;
  // A failure without an errno would read as success.
  assert(failAt == 0 || failError > 0);
  ++count;
  // Counted before the compare, so the first effect is 1 and a stopAt of 0 never matches.
  // `stopped` is set before the throw: destructors may call effects while unwinding, and a second
  // throw escaping one would end the process.
  if (count == stopAt) {
    stopped = true;
    throw Stopped{count};
  }
  return count == failAt;
}

// After the stop nothing reaches the inner effects; the failure values below
// are seen only by destructors unwinding towards the test.
uid_t FaultEffects::User() {
  return inner_.User();
}

int64_t FaultEffects::Now() {
  // The clock has no errno to give: a failAt that lands here uses up its number and the inner time
  // is still returned.
  Next();
  return stopped ? 0 : inner_.Now();
}

void FaultEffects::Say(const char* format, va_list args) {
  if (Next() || stopped) return;
  inner_.Say(format, args);
}

void FaultEffects::SayError(const char* format, va_list args) {
  if (Next() || stopped) return;
  inner_.SayError(format, args);
}

MenuInput FaultEffects::ReadMenu() {
  if (Next()) return {InputKind::End, 0};
  return inner_.ReadMenu();
}

#define FORWARD(call)           \
  do {                          \
    if (Next()) {               \
      if (stopped) return -EIO; \
      return -failError;        \
    }                           \
    return inner_.call;         \
  } while (false)

int FaultEffects::Open(const char* name, int flags, mode_t mode) {
  FORWARD(Open(name, flags, mode));
}
int FaultEffects::CreateTemp(char* name, mode_t mode) {
  FORWARD(CreateTemp(name, mode));
}
ssize_t FaultEffects::Read(int fd, char* buffer, std::size_t size) {
  FORWARD(Read(fd, buffer, size));
}
ssize_t FaultEffects::ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
  std::lock_guard<std::mutex> hold(readAt_);
  FORWARD(ReadAt(fd, buffer, size, offset));
}
int FaultEffects::Write(int fd, const char* bytes, std::size_t size) {
  FORWARD(Write(fd, bytes, size));
}
int FaultEffects::Sync(int fd) {
  FORWARD(Sync(fd));
}
int FaultEffects::Truncate(int fd, off_t size) {
  FORWARD(Truncate(fd, size));
}
int FaultEffects::Stat(int fd, FileInfo& info) {
  FORWARD(Stat(fd, info));
}
int FaultEffects::Lock(int fd, LockMode mode) {
  FORWARD(Lock(fd, mode));
}
void FaultEffects::NameLock(int fd, const char* name) {
  if (!stopped) inner_.NameLock(fd, name);
}
int FaultEffects::TryLockByte(int fd, off_t at) {
  FORWARD(TryLockByte(fd, at));
}
int FaultEffects::Close(int fd) {
  FORWARD(Close(fd));
}
int FaultEffects::StatName(const char* name, FileInfo& info) {
  FORWARD(StatName(name, info));
}
int FaultEffects::Rename(const char* from, const char* to) {
  FORWARD(Rename(from, to));
}
int FaultEffects::Unlink(const char* name) {
  FORWARD(Unlink(name));
}
int FaultEffects::SyncDir() {
  FORWARD(SyncDir());
}
int FaultEffects::List(std::vector<std::string>& names) {
  FORWARD(List(names));
}

#undef FORWARD

}  // namespace effects
