// The six databases merged into journey order: each file in its own order,
// across files the earliest TagTime first; of the records of one TagTime,
// the transfer get-ons last (each continues a get-off of that second, which
// may stand in a later file), the others in file order, 1111.txt's first.
//
// Each file is read, scanned and tallied on a thread of its own and handed
// over as its riders' steps, a batch at a time through a short pipe; this
// thread merges the six and follows the riders. The threads only call Read
// on their own file: everything else of the effects stays on this thread.
// Only a few batches of each file are held.
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "report/DbRecords.h"
#include "report/ReadDay.h"

namespace report {

namespace {

// Batches a file's thread may have ready before it waits for the merge.
constexpr std::size_t PIPE_BATCHES = 4;

// One file's steps on their way from its thread to the merge.
struct Pipe {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<Step>> full;    // tallied, not yet merged
  std::vector<std::vector<Step>> spare;  // merged, for the thread to fill again
  bool finished = false;                 // the thread has handed over its last batch
  bool stop = false;                     // the merge has given up: the thread ends
  bool outOfMemory = false;
};

// The next batch of a file's steps; false when the file has no more.
bool Tally(DbRecords& db, TerminalTally& tally, std::vector<Step>& steps) {
  steps.clear();
  if (!NextRecords(db)) return false;
  steps.reserve(db.store.count);
  settlement::ForEachRecord(
      db.store, [&](const terminal::TerminalData& r) { steps.push_back(TallyRecord(tally, r)); });
  return true;
}

void Produce(DbRecords& db, TerminalTally& tally, Pipe& pipe) {
  try {
    std::vector<Step> steps;
    while (Tally(db, tally, steps)) {
      std::unique_lock lock(pipe.mutex);
      pipe.changed.wait(lock, [&] { return pipe.stop || pipe.full.size() < PIPE_BATCHES; });
      if (pipe.stop) return;
      pipe.full.push_back(std::move(steps));
      if (!pipe.spare.empty()) {
        steps = std::move(pipe.spare.back());
        pipe.spare.pop_back();
      }
      pipe.changed.notify_all();
    }
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(pipe.mutex);
    pipe.outOfMemory = true;
  }
  std::lock_guard lock(pipe.mutex);
  pipe.finished = true;
  pipe.changed.notify_all();
}

// The merge's view of one file: the batch it is taking steps from.
struct Feed {
  DbRecords* db;
  TerminalTally* tally;
  Pipe* pipe;  // null: the file is read on this thread
  std::vector<Step> batch;
  std::size_t next = 0;
  bool ended = false;
};

bool Refill(Feed& f) {
  f.next = 0;
  if (f.pipe == nullptr) {
    f.ended = !Tally(*f.db, *f.tally, f.batch);
    return !f.ended;
  }
  std::unique_lock lock(f.pipe->mutex);
  f.pipe->changed.wait(lock, [&] { return f.pipe->finished || !f.pipe->full.empty(); });
  f.pipe->spare.push_back(std::move(f.batch));
  f.batch.clear();
  if (f.pipe->full.empty()) {
    f.ended = true;
    return false;
  }
  f.batch = std::move(f.pipe->full.front());
  f.pipe->full.pop_front();
  f.pipe->changed.notify_all();
  return true;
}

// Ends every file's thread that is still running, however the merge ends.
struct StopPipes {
  std::array<Pipe, TERMINALS>& pipes;
  ~StopPipes() {
    for (Pipe& p : pipes) {
      std::lock_guard lock(p.mutex);
      p.stop = true;
      p.changed.notify_all();
    }
  }
};

// Second by second: each file's steps of that second in file order, every
// step but a transfer get-on at once, the transfer get-ons after them.
void Merge(std::array<Feed, TERMINALS>& feeds, Reconciliation& day) {
  // The riders' slots a few steps ahead are asked for while these are
  // followed: the rider table is far larger than the cache.
  constexpr std::size_t AHEAD = 8;
  for (Feed& f : feeds) {
    if (!f.ended) Refill(f);
  }
  std::vector<Step> transferGetOns;
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (const Feed& f : feeds) {
      if (f.ended) continue;
      std::time_t t = f.batch[f.next].time;
      if (!any || t < now) now = t;
      any = true;
    }
    if (!any) break;
    transferGetOns.clear();
    for (Feed& f : feeds) {
      while (!f.ended && f.batch[f.next].time == now) {
        if (f.next + AHEAD < f.batch.size()) {
          PrefetchRider(day.riders, f.batch[f.next + AHEAD].userID);
        }
        const Step& step = f.batch[f.next];
        if (IsTransferGetOn(step)) {
          transferGetOns.push_back(step);
        } else {
          AddStep(day, step);
        }
        if (++f.next == f.batch.size()) Refill(f);
      }
    }
    for (const Step& step : transferGetOns) AddStep(day, step);
  }
}

effects::Status Read(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                     Reconciliation& day) {
  std::array<DbRecords, TERMINALS> dbs;
  std::array<Feed, TERMINALS> feeds;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    feeds[i] = Feed{&dbs[i], &day.terminals[i], nullptr, {}, 0, false};
    effects::Status opened = OpenDb(fx, dbs[i], names[i].c_str());
    if (!opened.ok() && options.missingIsEmpty && opened.error == ENOENT) {
      feeds[i].ended = true;
      day.terminals[i].present = false;
    } else if (!opened.ok()) {
      return opened;
    }
  }

  std::array<Pipe, TERMINALS> pipes;
  bool outOfMemory = false;
  {
    std::vector<std::jthread> threads;
    StopPipes stopAtEnd{pipes};  // before the threads are joined
    if (options.threads) {
      for (std::size_t i = 0; i < TERMINALS; ++i) {
        if (feeds[i].ended) continue;
        feeds[i].pipe = &pipes[i];
        threads.emplace_back(Produce, std::ref(dbs[i]), std::ref(day.terminals[i]),
                             std::ref(pipes[i]));
      }
    }
    Merge(feeds, day);
  }
  for (const Pipe& p : pipes) outOfMemory = outOfMemory || p.outOfMemory;
  if (outOfMemory) throw std::bad_alloc();

  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const FileReadResult& r = dbs[i].result;
    if (r.error != 0) return effects::Fail(effects::What::Read, names[i].c_str(), r.error);
    day.terminals[i].stoppedAtLine = r.stoppedAtLine;
    day.terminals[i].linesAfter = r.linesAfter;
  }
  EndOfDay(day);
  return effects::Ok();
}

}  // namespace

effects::Status ReadDay(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                        Reconciliation& day) {
  try {
    return Read(fx, names, options, day);
  } catch (const std::bad_alloc&) {
    return effects::Fail(effects::What::Memory, "the riders' journeys", ENOMEM);
  }
}

}  // namespace report
