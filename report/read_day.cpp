// The six databases merged into journey order: each file in its own order,
// across files the earliest TagTime first; of the records of one TagTime,
// the transfer get-ons last (each continues a get-off of that second, which
// may stand in a later file), the others in file order, 1111.txt's first.
//
// Each file is read and scanned on a thread of its own, a large one in parts
// on several (see ScanPart; from a part that does not end between records
// this thread reads the rest in turn), and handed over as its records, a
// batch at a time through a short pipe. This thread only
// merges the six: it hands each record, in journey order, to the rider
// thread that owns its rider (by a hash of the user ID), which tallies it
// and follows the rider in a table of its own. Each rider's records so reach
// its thread in exactly the merge's order, and the threads' counts and kinds
// are added at the end. The file threads only call Read or ReadAt on their
// own file: everything else of the effects stays on this thread. Only a few
// batches of each pipe are held.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "report/DbRecords.h"
#include "report/ReadDay.h"
#include "settlement/AdjustmentHDR.h"

namespace report {

namespace {

using terminal::TerminalData;

// Batches a thread may have ready before it waits for the one that takes them.
constexpr std::size_t PIPE_BATCHES = 4;
// Records the merge hands a rider thread at a time.
constexpr std::size_t RIDER_BATCH = 1024;
// The riders' slots a few records ahead are asked for while these are
// followed: the rider table is far larger than the cache.
constexpr std::size_t AHEAD = 8;

// A file's parts a thread may have scanned before it waits: each is large.
constexpr std::size_t PIPE_PARTS = 2;

// Batches on their way from one thread to another.
template <class Item>
struct Pipe {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t depth = PIPE_BATCHES;
  std::deque<Item> full;    // handed over, not yet taken
  std::vector<Item> spare;  // taken and done with, to be filled again
  bool finished = false;                 // the giver has handed over its last batch
  bool stop = false;                     // the taker has given up: the giver ends
  bool outOfMemory = false;
};

// Hands `batch` over and gives back one done with (to be emptied); false
// when the taker has given up.
template <class Item>
bool Give(Pipe<Item>& pipe, Item& batch) {
  std::unique_lock lock(pipe.mutex);
  pipe.changed.wait(lock, [&] { return pipe.stop || pipe.full.size() < pipe.depth; });
  if (pipe.stop) return false;
  pipe.full.push_back(std::move(batch));
  batch = {};
  if (!pipe.spare.empty()) {
    batch = std::move(pipe.spare.back());
    pipe.spare.pop_back();
  }
  pipe.changed.notify_all();
  return true;
}

// The next batch in place of `batch`, which is done with; false when no more
// will come.
template <class Item>
bool Take(Pipe<Item>& pipe, Item& batch) {
  std::unique_lock lock(pipe.mutex);
  pipe.changed.wait(lock, [&] { return pipe.stop || pipe.finished || !pipe.full.empty(); });
  pipe.spare.push_back(std::move(batch));
  batch = {};
  if (pipe.stop || pipe.full.empty()) return false;
  batch = std::move(pipe.full.front());
  pipe.full.pop_front();
  pipe.changed.notify_all();
  return true;
}

template <class Item>
void Finish(Pipe<Item>& pipe, bool outOfMemory) {
  std::lock_guard lock(pipe.mutex);
  pipe.finished = true;
  pipe.outOfMemory = pipe.outOfMemory || outOfMemory;
  pipe.changed.notify_all();
}

template <class Item>
void Stop(Pipe<Item>& pipe) {
  std::lock_guard lock(pipe.mutex);
  pipe.stop = true;
  pipe.changed.notify_all();
}

// The next batch of a file's records; false when the file has no more.
bool NextBatch(DbRecords& db, std::vector<TerminalData>& records) {
  records.clear();
  if (!NextRecords(db)) return false;
  records.reserve(db.store.count);
  settlement::ForEachRecord(db.store, [&](const TerminalData& r) { records.push_back(r); });
  return true;
}

using Batch = std::vector<TerminalData>;

void Produce(DbRecords& db, Pipe<Batch>& pipe) {
  bool outOfMemory = false;
  try {
    Batch records;
    while (NextBatch(db, records) && Give(pipe, records)) {
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  Finish(pipe, outOfMemory);
}

// A file scanned in parts side by side: part j by thread j % threads.
struct Parted {
  std::vector<std::unique_ptr<Pipe<ScannedPart>>> pipes;  // of each thread
  std::size_t count = 0;                                   // parts
  std::size_t next = 0;                                    // the part to take
  int64_t lines = 0;                                       // line ends before it
  ScannedPart part;                                        // the one taken
};

void ScanParts(const DbRecords& db, std::size_t first, Parted& parted, std::size_t partBytes) {
  Pipe<ScannedPart>& pipe = *parted.pipes[first];
  bool outOfMemory = false;
  try {
    PartScratch scratch;
    ScannedPart part;
    for (std::size_t j = first; j < parted.count; j += parted.pipes.size()) {
      ScanPart(db, j, partBytes, scratch, part);
      if (!Give(pipe, part)) break;
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  Finish(pipe, outOfMemory);
}

// A record on its way to the thread of its rider.
struct Tagged {
  TerminalData record;
  std::size_t file;
};

// One rider thread's part of the riders.
struct Part {
  Pipe<std::vector<Tagged>> pipe;
  Reconciliation day;
};

void Follow(Part& part) {
  bool outOfMemory = false;
  try {
    std::vector<Tagged> batch;
    while (Take(part.pipe, batch)) {
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i + AHEAD < batch.size()) PrefetchRider(part.day.riders, batch[i + AHEAD].record.userID);
        AddRecord(part.day, batch[i].file, batch[i].record);
      }
    }
    EndOfDay(part.day);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) {
    std::lock_guard lock(part.pipe.mutex);
    part.pipe.outOfMemory = true;
    part.pipe.stop = true;  // the merge gives up at its next batch for this thread
    part.pipe.changed.notify_all();
  }
}

// Where the merge sends each record: into day on this thread, or to the
// thread of its rider.
struct Riders {
  Reconciliation& day;
  std::vector<std::unique_ptr<Part>> parts;  // none: this thread
  std::vector<std::vector<Tagged>> filling;  // of each part, not yet handed over
  std::size_t partBytes = PART_BYTES;
};

std::size_t PartOf(int32_t userID, std::size_t parts) {
  // Of other bits than RiderHome's, so each part's table fills evenly.
  uint32_t h = static_cast<uint32_t>(static_cast<uint32_t>(userID) * 0x9e3779b97f4a7c15ULL);
  return static_cast<std::size_t>((uint64_t{h} * parts) >> 32);
}

void Send(Riders& to, std::size_t file, const TerminalData& record) {
  if (to.parts.empty()) {
    AddRecord(to.day, file, record);
    return;
  }
  std::size_t p = PartOf(record.userID, to.parts.size());
  std::vector<Tagged>& batch = to.filling[p];
  batch.push_back(Tagged{record, file});
  if (batch.size() == RIDER_BATCH) {
    if (!Give(to.parts[p]->pipe, batch)) throw std::bad_alloc();
    batch.clear();
  }
}

// The merge's view of one file: the batch it is taking records from.
struct Feed {
  DbRecords* db;
  Pipe<Batch>* pipe;  // null: the file is read on this thread
  Parted* parted;     // not null: the file is scanned in parts
  Batch batch;
  std::size_t next = 0;
  bool ended = false;
};

void StopParts(Parted& parted) {
  for (const auto& pipe : parted.pipes) Stop(*pipe);
}

enum class PartTaken { Records, Ended, InTurn };

// The records of the next part with any into f.batch.
PartTaken NextPart(Feed& f) {
  Parted& p = *f.parted;
  while (p.next < p.count) {
    // A thread ends early only when it runs out of memory.
    if (!Take(*p.pipes[p.next % p.pipes.size()], p.part)) throw std::bad_alloc();
    ++p.next;
    if (p.part.error != 0) {
      f.db->result.error = p.part.error;
      StopParts(p);
      return PartTaken::Ended;
    }
    if (!p.part.whole) {
      StopParts(p);
      ReadOnFrom(*f.db, p.part.begin, p.lines);
      return PartTaken::InTurn;
    }
    p.lines += p.part.lineEnds;
    if (!p.part.records.empty()) {
      std::swap(f.batch, p.part.records);
      return PartTaken::Records;
    }
  }
  return PartTaken::Ended;
}

void Refill(Feed& f) {
  f.next = 0;
  if (f.parted != nullptr) {
    PartTaken taken = NextPart(f);
    if (taken != PartTaken::InTurn) {
      f.ended = taken == PartTaken::Ended;
      return;
    }
    f.parted = nullptr;
  }
  f.ended = f.pipe == nullptr ? !NextBatch(*f.db, f.batch) : !Take(*f.pipe, f.batch);
}

// Second by second: each file's records of that second in file order, every
// record but a transfer get-on at once, the transfer get-ons after them.
void Merge(std::array<Feed, TERMINALS>& feeds, Riders& to) {
  for (Feed& f : feeds) {
    if (!f.ended) Refill(f);
  }
  std::vector<Tagged> transferGetOns;
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (const Feed& f : feeds) {
      if (f.ended) continue;
      std::time_t t = f.batch[f.next].TagTime;
      if (!any || t < now) now = t;
      any = true;
    }
    if (!any) break;
    transferGetOns.clear();
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      Feed& f = feeds[file];
      while (!f.ended && f.batch[f.next].TagTime == now) {
        if (to.parts.empty() && f.next + AHEAD < f.batch.size()) {
          PrefetchRider(to.day.riders, f.batch[f.next + AHEAD].userID);
        }
        const TerminalData& record = f.batch[f.next];
        if (IsTransferGetOn(record)) {
          transferGetOns.push_back(Tagged{record, file});
        } else {
          Send(to, file, record);
        }
        if (++f.next == f.batch.size()) Refill(f);
      }
    }
    for (const Tagged& t : transferGetOns) Send(to, t.file, t.record);
  }
  for (std::size_t p = 0; p < to.parts.size(); ++p) {
    if (!to.filling[p].empty() && !Give(to.parts[p]->pipe, to.filling[p])) throw std::bad_alloc();
    to.filling[p].clear();
  }
}

// Ends every other thread that is still running, however the merge ends:
// the file threads give up, the rider threads end with what they were given.
struct EndPipes {
  std::array<Pipe<Batch>, TERMINALS>& files;
  std::array<Parted, TERMINALS>& parted;
  Riders& riders;
  ~EndPipes() {
    for (Pipe<Batch>& p : files) Stop(p);
    for (Parted& p : parted) StopParts(p);
    for (const auto& part : riders.parts) Finish(part->pipe, false);
  }
};

// Of `threads`, the rider threads and each file's scanning threads: the
// files share them by size, each at least one.
struct Share {
  unsigned riders = 0;
  std::array<unsigned, TERMINALS> files{};
};

Share ShareThreads(unsigned threads, const std::array<DbRecords, TERMINALS>& dbs) {
  Share share;
  share.riders = std::max(1u, threads / 2);
  uint64_t total = 0;
  for (const DbRecords& db : dbs) total += static_cast<uint64_t>(db.size);
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    uint64_t size = static_cast<uint64_t>(dbs[i].size);
    uint64_t n = total == 0 ? 1 : (uint64_t{threads} * size + total / 2) / total;
    share.files[i] = static_cast<unsigned>(std::max<uint64_t>(1, n));
  }
  return share;
}

effects::Status Read(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                     Reconciliation& day) {
  std::array<DbRecords, TERMINALS> dbs;
  std::array<Feed, TERMINALS> feeds;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    feeds[i] = Feed{&dbs[i], nullptr, nullptr, {}, 0, false};
    effects::Status opened = OpenDb(fx, dbs[i], names[i].c_str());
    if (!opened.ok() && options.missingIsEmpty && opened.error == ENOENT) {
      feeds[i].ended = true;
      day.terminals[i].present = false;
    } else if (!opened.ok()) {
      return opened;
    }
  }

  std::array<Pipe<Batch>, TERMINALS> pipes;
  std::array<Parted, TERMINALS> parted;
  Riders riders{day, {}, {}};
  bool outOfMemory = false;
  {
    std::vector<std::jthread> threads;
    EndPipes endAtEnd{pipes, parted, riders};  // before the threads are joined
    if (options.threads) {
      unsigned n = options.threadCount != 0 ? options.threadCount : settlement::UsableCores();
      Share share = ShareThreads(n, dbs);
      for (unsigned p = 0; p < share.riders; ++p) {
        riders.parts.push_back(std::make_unique<Part>());
        threads.emplace_back(Follow, std::ref(*riders.parts.back()));
      }
      riders.filling.resize(share.riders);
      for (std::vector<Tagged>& batch : riders.filling) batch.reserve(RIDER_BATCH);
      for (std::size_t i = 0; i < TERMINALS; ++i) {
        if (feeds[i].ended) continue;
        Parted& p = parted[i];
        p.count = PartCount(dbs[i], options.partBytes);
        std::size_t scanners = std::min<std::size_t>(share.files[i], p.count);
        if (scanners < 2) {
          feeds[i].pipe = &pipes[i];
          threads.emplace_back(Produce, std::ref(dbs[i]), std::ref(pipes[i]));
          continue;
        }
        feeds[i].parted = &p;
        for (std::size_t t = 0; t < scanners; ++t) {
          p.pipes.push_back(std::make_unique<Pipe<ScannedPart>>());
          p.pipes.back()->depth = PIPE_PARTS;
        }
        for (std::size_t t = 0; t < scanners; ++t) {
          threads.emplace_back(ScanParts, std::cref(dbs[i]), t, std::ref(p), options.partBytes);
        }
      }
    }
    Merge(feeds, riders);
  }
  for (const Pipe<Batch>& p : pipes) outOfMemory = outOfMemory || p.outOfMemory;
  for (const Parted& parts : parted) {
    for (const auto& p : parts.pipes) outOfMemory = outOfMemory || p->outOfMemory;
  }
  for (const auto& part : riders.parts) {
    outOfMemory = outOfMemory || part->pipe.outOfMemory;
    AddPart(day, part->day);
  }
  if (outOfMemory) throw std::bad_alloc();

  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const FileReadResult& r = dbs[i].result;
    if (r.error != 0) return effects::Fail(effects::What::Read, names[i].c_str(), r.error);
    day.terminals[i].stoppedAtLine = r.stoppedAtLine;
    day.terminals[i].linesAfter = r.linesAfter;
  }
  if (riders.parts.empty()) EndOfDay(day);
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
