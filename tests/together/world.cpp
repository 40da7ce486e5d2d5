/*
 * Runs chains of programs on one in-memory disk, one thread per chain, with a single thread active
 * at a time. A file effect parks its chain through Turn or Lock. HandOver then picks the next
 * chain from the seeded generator, decides whether that turn is a kill, a lock grant or a timeout,
 * and wakes it. The chosen chain does its effect and keeps running until its next one. The turn,
 * the clock, the flock table and the slots are shared state, which HandOver changes with mutex_
 * held.
 */
#include "world.h"

#include <sched.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <thread>

#include "effects/FaultEffects.h"
#include "records/Records.h"

namespace together {

using effects::FileInfo;
using effects::LockMode;
using effects::MenuInput;

namespace {

constexpr std::string_view RECORDED_LINE = "DB Writing is Completed.\n";
// Widened to 64 bits before the multiplication, to match nowMs_, which it is added to and compared
// with.
constexpr int64_t LOCK_WAIT_MILLISECONDS = int64_t{effects::LOCK_WAIT_SECONDS} * 1000;

// Matches the whole name, so a database opened through a longer path would not count.
bool IsDatabase(const std::string& name) {
  for (const char* db : records::DB_FILE_NAMES)
    if (name == db) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- a program

ProgramEffects::ProgramEffects(World& world, std::size_t chain, ProgramRun& run,
                               const std::string& input)
    : world_(world), chain_(chain), run_(run) {
  own_.input = input;
}

// Sets stopped_ before throwing, so an effect called while the stack unwinds gets false here. It
// then returns -EIO without parking again or touching the disk.
bool ProgramEffects::Turn() {
  if (stopped_) return false;
  if (world_.Park(chain_, World::Waits::Effect)) {
    stopped_ = true;
    throw effects::Stopped{world_.turns_};
  }
  return true;
}

// Called after the effect, while the program still holds its turn, so the number and clock in the
// head are that turn's. A line longer than 511 characters is cut.
void ProgramEffects::Log(const char* format, ...) {
  if (!world_.tracing) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  char head[96];
  std::snprintf(head, sizeof head, "%6llu %8lld ms  %-22s ",
                static_cast<unsigned long long>(world_.turns_),
                static_cast<long long>(world_.nowMs_), run_.name.c_str());
  world_.trace += head;
  world_.trace += line;
  world_.trace += '\n';
}

// Takes no turn, so reading the clock never lets another program in. Whole seconds only: at 1999
// ms it gives START_SECONDS + 1.
int64_t ProgramEffects::Now() {
  if (stopped_) return 0;
  return START_SECONDS + world_.nowMs_ / 1000;
}

// Every program of the world runs as the directory's user.
uid_t ProgramEffects::User() {
  return world_.disk.User();
}

void ProgramEffects::Say(const char* format, va_list args) {
  if (stopped_) return;
  own_.Say(format, args);
  // Looks at the end of the whole console, not at this one call, so the line is found even when
  // printed in pieces. The record must have been written before it is announced, since lastRecord_
  // is taken as it stands now.
  if (std::string_view(own_.console).ends_with(RECORDED_LINE)) run_.recorded.push_back(lastRecord_);
}

void ProgramEffects::SayError(const char* format, va_list args) {
  if (!stopped_) own_.SayError(format, args);
}

MenuInput ProgramEffects::ReadMenu() {
  if (stopped_) return {effects::InputKind::End, 0};
  return own_.ReadMenu();
}

int ProgramEffects::Open(const char* name, int flags, mode_t mode) {
  if (!Turn()) return -EIO;
  int fd = world_.disk.Open(name, flags, mode);
  if (fd >= 0) opened_[fd] = name;
  Log("open %s = %d", name, fd);
  return fd;
}

int ProgramEffects::CreateTemp(char* name, mode_t mode) {
  if (!Turn()) return -EIO;
  int fd = world_.disk.CreateTemp(name, mode);
  if (fd >= 0) opened_[fd] = name;
  Log("create %s = %d", name, fd);
  return fd;
}

ssize_t ProgramEffects::Read(int fd, char* buffer, std::size_t size) {
  if (!Turn()) return -EIO;
  ssize_t n = world_.disk.Read(fd, buffer, size);
  Log("read %d = %zd", fd, n);
  return n;
}

ssize_t ProgramEffects::ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
  if (!Turn()) return -EIO;
  ssize_t n = world_.disk.ReadAt(fd, buffer, size, offset);
  Log("read %d at %lld = %zd", fd, static_cast<long long>(offset), n);
  return n;
}

int ProgramEffects::Write(int fd, const char* bytes, std::size_t size) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.Write(fd, bytes, size);
  auto it = opened_.find(fd);
  // A failed write leaves the earlier record in place, and so does a write to a file that is not a
  // database.
  if (rc == 0 && it != opened_.end() && IsDatabase(it->second)) lastRecord_.assign(bytes, size);
  Log("write %d (%zu bytes) = %d", fd, size, rc);
  return rc;
}

int ProgramEffects::Sync(int fd) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.Sync(fd);
  Log("sync %d = %d", fd, rc);
  return rc;
}

int ProgramEffects::Truncate(int fd, off_t size) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.Truncate(fd, size);
  Log("truncate %d to %lld = %d", fd, static_cast<long long>(size), rc);
  return rc;
}

int ProgramEffects::Stat(int fd, FileInfo& info) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.Stat(fd, info);
  Log("stat %d = %d (size %lld)", fd, rc, static_cast<long long>(info.size));
  return rc;
}

int ProgramEffects::Lock(int fd, LockMode mode) {
  if (stopped_) return -EIO;
  // Parks directly rather than through Turn, because the scheduler must know the descriptor and
  // mode to tell when this program can go on.
  if (world_.Park(chain_, World::Waits::Lock, fd, mode)) {
    stopped_ = true;
    throw effects::Stopped{world_.turns_};
  }
  // HandOver settled the lock before it gave this turn: 0, -EBADF or -ETIMEDOUT.
  int rc = world_.slots_[chain_].lockResult;
  Log("lock %d %s = %d", fd, mode == LockMode::Exclusive ? "exclusive" : "shared", rc);
  return rc;
}

int ProgramEffects::TryLockByte(int fd, off_t at) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.TryLockByte(fd, at);
  Log("lock byte %lld of %d = %d", static_cast<long long>(at), fd, rc);
  return rc;
}

int ProgramEffects::Close(int fd) {
  if (!Turn()) return -EIO;
  // The flock table is the world's, not the disk's, so closing on the disk alone would leave the
  // lock held and block other programs.
  world_.DropLock(fd);
  opened_.erase(fd);
  int rc = world_.disk.Close(fd);
  Log("close %d = %d", fd, rc);
  return rc;
}

int ProgramEffects::StatName(const char* name, FileInfo& info) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.StatName(name, info);
  Log("stat %s = %d", name, rc);
  return rc;
}

int ProgramEffects::Rename(const char* from, const char* to) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.Rename(from, to);
  Log("rename %s to %s = %d", from, to, rc);
  return rc;
}

int ProgramEffects::Unlink(const char* name) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.Unlink(name);
  Log("unlink %s = %d", name, rc);
  return rc;
}

int ProgramEffects::SyncDir() {
  if (!Turn()) return -EIO;
  int rc = world_.disk.SyncDir();
  Log("sync the directory = %d", rc);
  return rc;
}

int ProgramEffects::List(std::vector<std::string>& names) {
  if (!Turn()) return -EIO;
  int rc = world_.disk.List(names);
  Log("list = %d", rc);
  return rc;
}

// ---------------------------------------------------------------- the world

std::vector<std::vector<ProgramRun>> World::Run(const std::vector<Chain>& chains,
                                                const Chaos& chaos) {
  // The disk, nowMs_ and turns_ carry over from an earlier Run of the same World, so killAt and
  // powerCutAt count from the World's first turn.
  chaos_ = chaos;
  random_.seed(chaos.seed);
  kills_ = 0;
  powerCut_ = false;
  slots_ = std::vector<Slot>(chains.size());
  for (Slot& s : slots_) {
    // Set before the threads exist, so HandOver can choose a chain whose thread has not yet
    // reached its wait.
    s.parked = true;
    s.globals = StartingGlobals();
  }
  std::vector<std::vector<ProgramRun>> runs(chains.size());
  // Only one thread runs at a time: on one core the turns are handed over
  // without waking another.
  cpu_set_t cores, one;
  // Threads inherit the affinity of the thread that creates them, so pinning has to come before
  // they start. The old mask is put back after the join.
  bool pinned = sched_getaffinity(0, sizeof cores, &cores) == 0;
  if (int core = sched_getcpu(); pinned && core >= 0) {
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(core), &one);
    pinned = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < chains.size(); ++c)
    threads.emplace_back([&, c] { RunChain(c, chains[c], runs[c]); });
  {
    std::unique_lock<std::mutex> hold(mutex_);
    HandOver();
    // With no chains, HandOver leaves the turn at MAIN and this returns at once.
    mainWake_.wait(hold, [&] { return turn_ == MAIN; });
  }
  for (std::thread& t : threads) t.join();
  if (pinned) sched_setaffinity(0, sizeof cores, &cores);
  return runs;
}

void World::RunChain(std::size_t chain, const Chain& programs, std::vector<ProgramRun>& runs) {
  Slot& slot = slots_[chain];
  {
    std::unique_lock<std::mutex> hold(mutex_);
    slot.wake.wait(hold, [&] { return turn_ == chain; });
    slot.parked = false;
  }
  for (const ProgramSpec& planned : programs) {
    // The reference stays good while fx uses it: the next emplace_back comes only after fx is
    // gone.
    ProgramRun& run = runs.emplace_back();
    run.name = planned.name;
    ProgramEffects fx(*this, chain, run, planned.input);
    slot.program = &fx;
    // A new process: the programs' own state as at their start.
    RestoreGlobals(StartingGlobals());
    try {
      run.outcome = planned.body(fx);
      if (!run.outcome.ok && run.outcome.failure.empty()) run.outcome.failure = fx.own_.errors;
    } catch (const effects::Stopped&) {
      run.killed = true;
    }
    run.console = fx.own_.console;
    // Closes what is left without taking a turn. The chain's next program then starts in this same
    // turn and runs up to its first file effect.
    EndProgram(fx);
    slot.program = nullptr;
  }
  std::unique_lock<std::mutex> hold(mutex_);
  // Must be set before HandOver, which would otherwise have no way to see that this chain is
  // finished. The last chain to finish hands the turn to MAIN.
  slot.done = true;
  HandOver();
}

bool World::Park(std::size_t chain, Waits waits, int fd, LockMode mode) {
  Slot& slot = slots_[chain];
  // The programs share one process's globals, so they are saved before another chain can run and
  // restored once the turn is back.
  slot.globals = SaveGlobals();
  {
    std::unique_lock<std::mutex> hold(mutex_);
    slot.waits = waits;
    slot.parked = true;
    slot.die = false;
    if (waits == Waits::Lock) {
      slot.lockFd = fd;
      slot.lockMode = mode;
      slot.lockFile = disk.Identity(fd);
      slot.waitingSince = nowMs_;
      // flock converts a lock it cannot have at once by letting go of the
      // old one first.
      if (!Grantable(slot)) DropLock(fd);
    }
    HandOver();
    slot.wake.wait(hold, [&] { return turn_ == chain; });
    slot.parked = false;
  }
  RestoreGlobals(slot.globals);
  return slot.die;
}

// Skips the asker's own descriptor, so a sole holder can go from shared to exclusive. If
// descriptors 3 and 4 both hold shared, 3 asking for exclusive is refused because of 4.
bool World::Grantable(const Slot& slot) const {
  if (slot.lockFile == nullptr) return true;  // EBADF, from the disk
  auto it = flocks_.find(slot.lockFile);
  if (it == flocks_.end()) return true;
  for (const auto& [fd, mode] : it->second) {
    if (fd == slot.lockFd) continue;
    if (slot.lockMode == LockMode::Exclusive || mode == LockMode::Exclusive) return false;
  }
  return true;
}

// Searches by descriptor across the files, so it needs no file identity and does nothing for a
// descriptor that holds no lock.
void World::DropLock(int fd) {
  for (auto it = flocks_.begin(); it != flocks_.end();) {
    it->second.erase(fd);
    it = it->second.empty() ? flocks_.erase(it) : std::next(it);
  }
}

void World::EndProgram(ProgramEffects& program) {
  // After a power cut the disk has forgotten every descriptor already.
  if (program.cutOff_) return;
  for (const auto& [fd, name] : program.opened_) {
    DropLock(fd);
    [[maybe_unused]] int rc = disk.Close(fd);
  }
  program.opened_.clear();
}

// The caller must hold mutex_ and have marked its own slot parked or done. It may choose the
// caller itself, whose wait then ends without sleeping.
void World::HandOver() {
  std::vector<std::size_t> ready;
  // A second pass happens only after the clock has jumped. With waits begun at 0 and 5 ms and a
  // limit of L ms, the clock goes to L: the first waiter becomes ready and the second still has 5
  // ms left.
  for (;;) {
    ready.clear();
    bool waiting = false;
    int64_t firstTimeOut = 0;
    for (std::size_t c = 0; c < slots_.size(); ++c) {
      const Slot& s = slots_[c];
      if (!s.parked || s.done) continue;
      if (s.waits == Waits::Lock && !Grantable(s) &&
          nowMs_ < s.waitingSince + LOCK_WAIT_MILLISECONDS) {
        int64_t timeOut = s.waitingSince + LOCK_WAIT_MILLISECONDS;
        if (!waiting || timeOut < firstTimeOut) firstTimeOut = timeOut;
        waiting = true;
        continue;
      }
      ready.push_back(c);
    }
    if (!ready.empty()) break;
    if (!waiting) {
      turn_ = MAIN;
      mainWake_.notify_one();
      return;
    }
    // Every program waits for a lock: the clock runs on to the first limit.
    nowMs_ = firstTimeOut;
  }
  // The first turn is number 1, which is why 0 can mean "none" for killAt and powerCutAt.
  ++turns_;
  // Marks the programs only; each one throws Stopped when its own turn comes. Clearing the flocks
  // also frees those parked on a lock to be chosen for that turn.
  if (chaos_.powerCutAt != 0 && turns_ == chaos_.powerCutAt && !powerCut_) {
    // Every program dies where it stands; what was not synced is gone.
    powerCut_ = true;
    disk.DropUnsynced();
    flocks_.clear();
    for (Slot& s : slots_) {
      if (s.program != nullptr && s.parked && !s.done && s.waits != Waits::Start) {
        s.program->cutOff_ = true;
        s.die = true;
      }
    }
    if (tracing) trace += "------ the power is cut\n";
  }
  // Choice, kill chance and clock step draw from one generator in this order. An added, dropped or
  // moved draw changes what a given seed plays.
  std::size_t next = ready[Below(ready.size())];
  Slot& s = slots_[next];
  // With killPerMille 250, draws 0 to 249 out of 0 to 999 kill. The turn killAt kills even when
  // maxKills is used up, and counts in kills_ too.
  if (!s.die && s.waits != Waits::Start &&
      ((kills_ < chaos_.maxKills && Below(1000) < chaos_.killPerMille) ||
       turns_ == chaos_.killAt)) {
    s.die = true;
    ++kills_;
  }
  if (s.die) {
    if (tracing) trace += "------ " + s.program->run_.name + " is killed\n";
  } else if (s.waits == Waits::Lock) {
    // Asked before the timeout is considered, so a lock that is free when a late waiter is chosen
    // is still granted. It is recorded here, before the program wakes, replacing any mode the
    // descriptor already had.
    if (Grantable(s)) {
      s.lockResult = s.lockFile == nullptr ? -EBADF : 0;
      if (s.lockFile != nullptr) flocks_[s.lockFile][s.lockFd] = s.lockMode;
    } else {
      s.lockResult = -ETIMEDOUT;
    }
  }
  // The bound is inclusive: 4 gives 0 to 4 ms. The step lands before the chosen program runs, so
  // its effect already sees the new time.
  nowMs_ += static_cast<int64_t>(Below(static_cast<uint64_t>(chaos_.maxTurnMilliseconds) + 1));
  turn_ = next;
  s.wake.notify_one();
}

}  // namespace together
