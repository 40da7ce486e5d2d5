// A crash and a failing disk, played through the effect seam: FaultEffects
// passes every effect on to another Effects (MemoryEffects in the crash
// tests) and counts them. At the effect numbered `stopAt` it stops the
// program, as a kill or a power cut would: it throws Stopped, and from then
// on does nothing at all (no close, no unlink from a destructor), so what the
// inner effects hold is what the crash left. A power cut is then played by
// MemoryEffects::DropUnsynced. At the effect numbered `failAt` it fails that
// one call with `failError` instead (ENOSPC, EIO) and goes on.
//
// Counting the effects of a run with neither set gives the number of crash
// points; a test then stops at each in turn.
#pragma once

#include <cstdint>
#include <mutex>

#include "effects/Effects.h"

namespace effects {

// Thrown at the stop; not derived from std::exception, so that nothing in
// the chain can catch it by accident.
struct Stopped {
  uint64_t at;
};

class FaultEffects final : public Effects {
 public:
  explicit FaultEffects(Effects& inner) : inner_(inner) {}

  uint64_t stopAt = 0;  // 0: never
  uint64_t failAt = 0;  // 0: never
  int failError = 0;
  uint64_t count = 0;  // effects so far
  bool stopped = false;

  // Not counted: it asks, it does nothing.
  uid_t User() override;
  int64_t Now() override;
  void Say(const char* format, va_list args) override;
  // Failed, the line is lost, as on a full or closed standard error.
  void SayError(const char* format, va_list args) override;
  MenuInput ReadMenu() override;
  int Open(const char* name, int flags, mode_t mode) override;
  int CreateTemp(char* name, mode_t mode) override;
  ssize_t Read(int fd, char* buffer, std::size_t size) override;
  // Counted under a lock of its own: the settlement calls it from several
  // threads at once (and nothing else while they run).
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override;
  int Write(int fd, const char* bytes, std::size_t size) override;
  int Sync(int fd) override;
  int Truncate(int fd, off_t size) override;
  int Stat(int fd, FileInfo& info) override;
  int Lock(int fd, LockMode mode) override;
  void NameLock(int fd, const char* name) override;  // not counted
  int TryLockByte(int fd, off_t at) override;
  int Close(int fd) override;
  int StatName(const char* name, FileInfo& info) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* name) override;
  int SyncDir() override;
  int List(std::vector<std::string>& names) override;

 private:
  Effects& inner_;
  std::mutex readAt_;
  // Counts one effect; true when it is to fail. Throws at the stop.
  bool Next();
};

}  // namespace effects
