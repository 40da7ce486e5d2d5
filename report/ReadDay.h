// A day's six databases (or the files given in their place) read side by
// side through the effect seam and handed to the reconciliation in journey
// order.
#pragma once

#include <cstddef>

#include "effects/Effects.h"
#include "report/Format.h"
#include "report/Reconcile.h"

namespace report {

// A large database is scanned in chunks of this size side by side. Of 256
// KiB to 1 MiB measured on the 10 M days on every core, 512 KiB and 1 MiB
// were the fastest (alike: a chunk handed over wakes a thread less often);
// every chunk in flight is memory held.
constexpr std::size_t PART_BYTES = std::size_t{1} << 19;

struct ReadOptions {
  // A file that is not there holds nothing (an archive of a terminal that
  // never restarted); otherwise it is a failure, as for fareclear.
  bool missingIsEmpty = false;
  // The files scanned on several threads and the riders followed on threads
  // of their own; false: all on the caller's thread, every effect in the
  // order of one thread (as FaultEffects needs).
  bool threads = true;
  // With threads: how many share the scanning and the riders (0: the cores
  // the process may use), and the size of the chunks a file is scanned in
  // side by side. Every choice reports the same.
  unsigned threadCount = 0;
  std::size_t partBytes = PART_BYTES;
};

// Reads every file of `names` (in the order of records::TERMINAL_IDS) into
// day, then ends the day. Opens all six before reading any, so a missing one
// is told before anything is counted. What::Read with the file's name and the
// errno when one cannot be opened or read (its `file` points into `names`),
// What::Memory when the riders do not fit in memory.
[[nodiscard]] effects::Status ReadDay(effects::Effects& fx, const Sources& names,
                                      const ReadOptions& options, Reconciliation& day);

// The threads asked for and those the system started (at least 1): fewer
// when it would not start more, and the reading went on with those.
struct ReadThreads {
  unsigned asked = 1;
  unsigned got = 1;
};
[[nodiscard]] effects::Status ReadDay(effects::Effects& fx, const Sources& names,
                                      const ReadOptions& options, Reconciliation& day,
                                      ReadThreads& used);

}  // namespace report
