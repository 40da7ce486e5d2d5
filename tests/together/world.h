// Several programs running together on one directory in memory, interleaved
// effect by effect by a seeded scheduler, so that a run of programs at once
// can be played again exactly from its seed.
//
// Each chain of programs (a terminal started, stopped and started again; the
// kiosk's commands; the settlement's runs) has a thread of its own, and each
// program sees the world through a ProgramEffects: its own console and menu
// input, and the shared directory's files, locks and clock. Only one program
// runs at a time: at each file effect it stops and hands the turn on, and
// the seed chooses who goes next. Locks behave as flock and OFD locks do
// between processes: a program waiting for a lock another holds is not
// chosen until the lock is free, or until its wait has lasted the limit on
// the shared clock (which jumps ahead when every program waits), and then
// gets -ETIMEDOUT. Nothing is slept on.
//
// The scheduler may also kill the program whose turn it is (its descriptors
// and their locks go, as a dead process's do, and its chain goes on with the
// next program) or cut the power (every program dies, what was not synced is
// dropped, and every chain goes on with its next program).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "effects/Effects.h"
#include "effects/MemoryEffects.h"
#include "programs.h"

namespace together {

// The shared clock's start: 2026-01-09 10:00:00 UTC.
constexpr int64_t START_SECONDS = 1767952800;

// What may go wrong in a run, and how its interleaving is chosen.
struct Chaos {
  uint64_t seed = 0;
  // At each turn, the chance in a thousand that its program is killed.
  uint32_t killPerMille = 0;
  uint32_t maxKills = 0;
  // The turn whose program is killed besides; 0: none.
  uint64_t killAt = 0;
  // The turn at which the power is cut; 0: never.
  uint64_t powerCutAt = 0;
  // Each turn moves the clock on by up to this much: about what an fsync
  // costs on a disk, far more than any other effect. Much more, and a
  // terminal waiting for the card while every other one tags without pause
  // meets the lock wait's limit after a few dozen tags, which no terminal a
  // rider stands at ever does.
  int64_t maxTurnMilliseconds = 4;
};

// One program to run: its name, its menu input, and its top level.
struct ProgramSpec {
  std::string name;
  std::string input;
  std::function<Outcome(effects::Effects&)> body;
};
using Chain = std::vector<ProgramSpec>;

// What one program did.
struct ProgramRun {
  std::string name;
  bool killed = false;  // by a kill or a power cut
  Outcome outcome;
  std::string console;
  // The record line of each tag that said "DB Writing is Completed.", as
  // the tag wrote it to its DB.
  std::vector<std::string> recorded;
};

class World;

// One program's effects. Its console and menu input are its own; every file
// effect waits for the program's turn and then acts on the shared directory.
// Once the program is stopped (a Stopped thrown at its turn) it does nothing
// at all, as FaultEffects does.
class ProgramEffects final : public effects::Effects {
 public:
  ProgramEffects(World& world, std::size_t chain, ProgramRun& run, const std::string& input);

  int64_t Now() override;
  uid_t User() override;
  void Say(const char* format, va_list args) override;
  void SayError(const char* format, va_list args) override;
  effects::MenuInput ReadMenu() override;
  int Open(const char* name, int flags, mode_t mode) override;
  int CreateTemp(char* name, mode_t mode) override;
  ssize_t Read(int fd, char* buffer, std::size_t size) override;
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override;
  int Write(int fd, const char* bytes, std::size_t size) override;
  int Sync(int fd) override;
  int Truncate(int fd, off_t size) override;
  int Stat(int fd, effects::FileInfo& info) override;
  int Lock(int fd, effects::LockMode mode) override;
  int TryLockByte(int fd, off_t at) override;
  int Close(int fd) override;
  int StatName(const char* name, effects::FileInfo& info) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* name) override;
  int SyncDir() override;
  int List(std::vector<std::string>& names) override;

 private:
  friend class World;
  World& world_;
  std::size_t chain_;
  ProgramRun& run_;
  effects::MemoryEffects own_;  // the console, standard error and the menu input
  bool stopped_ = false;
  bool cutOff_ = false;                 // by the power cut
  std::map<int, std::string> opened_;   // descriptor -> name
  std::string lastRecord_;              // the last line written to a DB

  // Waits for the turn; false once stopped. Throws Stopped when the turn is
  // a kill.
  bool Turn();
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

class World {
 public:
  effects::MemoryEffects disk;
  bool tracing = false;
  std::string trace;  // every turn, when tracing

  // Runs the chains together until every program has ended; what each
  // program did, chain by chain.
  std::vector<std::vector<ProgramRun>> Run(const std::vector<Chain>& chains, const Chaos& chaos);

  int64_t NowMilliseconds() const { return nowMs_; }
  uint64_t Turns() const { return turns_; }

 private:
  friend class ProgramEffects;
  enum class Waits { Start, Effect, Lock };
  struct Slot {
    std::condition_variable wake;
    bool parked = false;
    bool done = false;
    Waits waits = Waits::Start;
    int lockFd = -1;
    effects::LockMode lockMode = effects::LockMode::Shared;
    const void* lockFile = nullptr;
    int64_t waitingSince = 0;
    bool die = false;
    int lockResult = 0;
    ProgramEffects* program = nullptr;  // the one running, if any
    ProgramGlobals globals;
  };
  static constexpr std::size_t MAIN = static_cast<std::size_t>(-1);

  std::mutex mutex_;
  std::condition_variable mainWake_;
  std::vector<Slot> slots_;
  std::size_t turn_ = MAIN;
  Chaos chaos_;
  std::mt19937_64 random_;
  int64_t nowMs_ = 0;
  uint64_t turns_ = 0;
  uint32_t kills_ = 0;
  bool powerCut_ = false;
  // Who holds a flock on which file: file -> descriptor -> mode.
  std::map<const void*, std::map<int, effects::LockMode>> flocks_;

  void RunChain(std::size_t chain, const Chain& programs, std::vector<ProgramRun>& runs);
  // Parks the chain until its turn; whether the turn is a kill.
  bool Park(std::size_t chain, Waits waits, int fd = -1,
            effects::LockMode mode = effects::LockMode::Shared);
  // Chooses who goes next and wakes it (under the mutex).
  void HandOver();
  bool Grantable(const Slot& slot) const;
  void DropLock(int fd);
  // A program ended: what it still held is let go, as at a process's exit.
  void EndProgram(ProgramEffects& program);
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : random_() % n; }
};

}  // namespace together
