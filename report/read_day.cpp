// The six databases merged into journey order: each file in its own order,
// across files the earliest TagTime first; of the records of one TagTime,
// the transfer get-ons last (each continues a get-off of that second, which
// may stand in a later file), the others in file order, 1111.txt's first.
//
// Each file is read, scanned and tallied on a thread of its own, a large one
// in parts on several (see ScanPart; from a part that does not end between
// records this thread reads the rest in turn), and handed over a batch at a
// time through a short pipe, each record's step already put with the others
// of its rider's part (by a hash of the user ID). This thread only merges
// the six: it finds each second's range of records in each file and hands
// these rounds to every rider thread, which follows the steps of its part's
// riders in a table of its own. Each rider's steps so come in exactly the
// merge's order, whatever the number of threads, and the parts' kinds are
// added at the end. The file threads only call Read or ReadAt on their own
// file: everything else of the effects stays on this thread. Only a few
// batches of each pipe are held, and a batch is freed when every rider
// thread is done with it.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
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
  bool finished = false;    // the giver has handed over its last batch
  bool stop = false;        // the taker has given up: the giver ends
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

// A batch of a file's records, tallied, as the merge and the rider threads
// take it: the merge reads only the times, each rider thread only the routes
// and its own steps. Shared until every rider thread is done with it.
struct FileBatch {
  std::vector<std::time_t> times;
  std::vector<uint8_t> routes;           // the rider's part, ROUTE_TRANSFER for a transfer get-on
  std::vector<std::vector<Step>> steps;  // of each part, in file order
  std::size_t size() const { return times.size(); }
};
using SharedBatch = std::shared_ptr<const FileBatch>;
constexpr uint8_t ROUTE_TRANSFER = 0x80;
constexpr std::size_t ROUTE_PADDING = 8;
constexpr unsigned MAX_PARTS = 64;
static_assert(MAX_PARTS <= ROUTE_TRANSFER);

std::size_t PartOf(int32_t userID, std::size_t parts) {
  // Of other bits than RiderHome's, so each part's table fills evenly.
  auto h = static_cast<uint32_t>(static_cast<uint32_t>(userID) * 0x9e3779b97f4a7c15ULL);
  return static_cast<std::size_t>((uint64_t{h} * parts) >> 32);
}

// Tallies `count` records, which each(f) calls f on, into `tally` and routes
// their steps.
template <class Each>
SharedBatch Route(Each&& each, std::size_t count, TerminalTally& tally, std::size_t parts) {
  auto batch = std::make_shared<FileBatch>();
  batch->times.reserve(count);
  batch->routes.reserve(count + ROUTE_PADDING);
  batch->steps.resize(parts);
  for (std::vector<Step>& s : batch->steps) s.reserve(count / parts + count / 8 + 16);
  each([&](const TerminalData& r) {
    Step step = TallyRecord(tally, r);
    std::size_t p = PartOf(step.userID, parts);
    batch->times.push_back(step.time);
    batch->routes.push_back(static_cast<uint8_t>(p | (IsTransferGetOn(step) ? ROUTE_TRANSFER : 0)));
    batch->steps[p].push_back(step);
  });
  batch->routes.resize(count + ROUTE_PADDING, 0xFF);  // read 8 at a time
  return batch;
}

// The next batch of a file's records; null when the file has no more.
SharedBatch NextBatch(DbRecords& db, TerminalTally& tally, std::size_t parts) {
  if (!NextRecords(db)) return nullptr;
  auto each = [&](auto&& f) { settlement::ForEachRecord(db.store, f); };
  return Route(each, db.store.count, tally, parts);
}

void Produce(DbRecords& db, TerminalTally& tally, std::size_t parts, Pipe<SharedBatch>& pipe) {
  bool outOfMemory = false;
  try {
    for (SharedBatch batch; (batch = NextBatch(db, tally, parts)) && Give(pipe, batch);) {
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  Finish(pipe, outOfMemory);
}

struct Scanned {
  ScannedPart part;
  SharedBatch batch;  // its records, when it is whole
  TerminalTally tally;
};

// A file scanned in parts side by side: part j by thread j % threads.
struct Parted {
  std::vector<std::unique_ptr<Pipe<Scanned>>> pipes;  // of each thread
  std::size_t count = 0;                              // parts
  std::size_t next = 0;                               // the part to take
  int64_t lines = 0;                                  // line ends before it
  Scanned taken;
};

void ScanParts(const DbRecords& db, std::size_t first, std::size_t parts, Parted& parted,
               std::size_t partBytes) {
  Pipe<Scanned>& pipe = *parted.pipes[first];
  bool outOfMemory = false;
  try {
    PartScratch scratch;
    Scanned scanned;
    for (std::size_t j = first; j < parted.count; j += parted.pipes.size()) {
      ScanPart(db, j, partBytes, scratch, scanned.part);
      scanned.tally = TerminalTally{};
      scanned.batch = nullptr;
      const std::vector<TerminalData>& records = scanned.part.records;
      if (scanned.part.whole) {
        auto each = [&](auto&& f) {
          for (const TerminalData& r : records) f(r);
        };
        scanned.batch = Route(each, records.size(), scanned.tally, parts);
      }
      if (!Give(pipe, scanned)) break;
    }
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  Finish(pipe, outOfMemory);
}

// Of one TagTime, the records of one file in one batch: [begin, end).
struct Range {
  const FileBatch* batch;
  std::size_t file;
  std::size_t begin;
  std::size_t end;
};

// Rounds of the merge, each one TagTime's ranges in file order, with the
// batches they are in.
struct Rounds {
  std::vector<Range> ranges;
  std::vector<std::size_t> roundEnds;  // where each round's ranges end
  std::vector<SharedBatch> batches;
  std::size_t records = 0;
};
using SharedRounds = std::shared_ptr<const Rounds>;
// Records of rounds the merge hands over at a time.
constexpr std::size_t ROUNDS_RECORDS = 8192;

// How many of the routes [begin, end) are of `part`, transfer or not.
std::size_t CountOf(const uint8_t* routes, std::size_t begin, std::size_t end, uint8_t part) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7FULL;
  std::size_t n = 0;
  for (std::size_t w = begin; w < end; w += 8) {
    uint64_t x;
    std::memcpy(&x, routes + w, sizeof x);
    x = (x & LOW7) ^ (0x0101010101010101ULL * part);
    // A byte's top bit is set exactly when it is 0: no carry crosses bytes.
    uint64_t zero = ~(((x & LOW7) + LOW7) | x | LOW7);
    if (end - w < 8) zero &= (uint64_t{1} << (8 * (end - w))) - 1;
    n += static_cast<std::size_t>(__builtin_popcountll(zero));
  }
  return n;
}

// Where a rider thread is in each file's current batch of its steps.
using Cursors = std::array<std::size_t, TERMINALS>;

// Follows the riders of `part` through rounds: of each round every step but
// a transfer get-on, then the transfer get-ons. `mine` and `later` are room
// to gather them.
void FollowRounds(Reconciliation& day, const Rounds& rounds, uint8_t part, Cursors& at,
                  std::vector<const Step*>& mine, std::vector<const Step*>& later) {
  std::size_t first = 0;
  for (std::size_t end : rounds.roundEnds) {
    mine.clear();
    later.clear();
    for (std::size_t k = first; k < end; ++k) {
      const Range& g = rounds.ranges[k];
      std::size_t& cursor = at[g.file];
      if (g.begin == 0) cursor = 0;  // a batch's first range
      std::size_t n = CountOf(g.batch->routes.data(), g.begin, g.end, part);
      const Step* steps = g.batch->steps[part].data() + cursor;
      cursor += n;
      for (std::size_t i = 0; i < n; ++i) {
        (IsTransferGetOn(steps[i]) ? later : mine).push_back(steps + i);
      }
    }
    mine.insert(mine.end(), later.begin(), later.end());
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (i + AHEAD < mine.size()) PrefetchRider(day.riders, mine[i + AHEAD]->userID);
      AddStep(day, *mine[i]);
    }
    first = end;
  }
}

// One rider thread's part of the riders.
struct Part {
  Pipe<SharedRounds> pipe;
  Reconciliation day;
};

void Follow(Part& part, uint8_t index) {
  bool outOfMemory = false;
  try {
    SharedRounds rounds;
    Cursors at{};
    std::vector<const Step*> mine;
    std::vector<const Step*> later;
    while (Take(part.pipe, rounds)) {
      FollowRounds(part.day, *rounds, index, at, mine, later);
      rounds.reset();  // the batches are freed as soon as every thread is done
    }
    EndOfDay(part.day);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) {
    std::lock_guard lock(part.pipe.mutex);
    part.pipe.outOfMemory = true;
    part.pipe.stop = true;  // the merge gives up at its next hand-over
    part.pipe.changed.notify_all();
  }
}

// Where the merge's rounds go: on this thread into day, or to every rider
// thread.
struct Riders {
  Reconciliation& day;
  std::vector<std::unique_ptr<Part>> parts;  // none: this thread
  std::shared_ptr<Rounds> filling = std::make_shared<Rounds>();
  Cursors at{};  // when followed on this thread
  std::vector<const Step*> mine;
  std::vector<const Step*> later;
};

std::size_t PartCount(const Riders& riders) {
  return std::max<std::size_t>(1, riders.parts.size());
}

void HandOver(Riders& to) {
  if (to.filling->roundEnds.empty()) return;
  if (to.parts.empty()) {
    FollowRounds(to.day, *to.filling, 0, to.at, to.mine, to.later);
    to.filling = std::make_shared<Rounds>();
    return;
  }
  SharedRounds rounds = std::move(to.filling);
  to.filling = std::make_shared<Rounds>();
  for (const auto& part : to.parts) {
    SharedRounds mine = rounds;
    if (!Give(part->pipe, mine)) throw std::bad_alloc();
  }
}

// The merge's view of one file: the batch it is taking records from.
struct Feed {
  DbRecords* db;
  TerminalTally* tally;
  Pipe<SharedBatch>* pipe;  // null: the file is read on this thread
  Parted* parted;           // not null: the file is scanned in parts
  SharedBatch batch;
  std::size_t next = 0;
  bool ended = false;
};

void StopParts(Parted& parted) {
  for (const auto& pipe : parted.pipes) Stop(*pipe);
}

enum class PartTaken { Records, Ended, InTurn };

// The next part with records into f.batch.
PartTaken NextPart(Feed& f) {
  Parted& p = *f.parted;
  while (p.next < p.count) {
    // A thread ends early only when it runs out of memory.
    if (!Take(*p.pipes[p.next % p.pipes.size()], p.taken)) throw std::bad_alloc();
    ++p.next;
    const ScannedPart& part = p.taken.part;
    if (part.error != 0) {
      f.db->result.error = part.error;
      StopParts(p);
      return PartTaken::Ended;
    }
    if (!part.whole) {
      StopParts(p);
      ReadOnFrom(*f.db, part.begin, p.lines);
      return PartTaken::InTurn;
    }
    p.lines += part.lineEnds;
    AddTally(*f.tally, p.taken.tally);
    if (p.taken.batch->size() != 0) {
      f.batch = std::move(p.taken.batch);
      return PartTaken::Records;
    }
  }
  return PartTaken::Ended;
}

void Refill(Feed& f, std::size_t parts) {
  f.next = 0;
  f.batch.reset();
  if (f.parted != nullptr) {
    PartTaken taken = NextPart(f);
    if (taken != PartTaken::InTurn) {
      f.ended = taken == PartTaken::Ended;
      return;
    }
    f.parted = nullptr;
  }
  if (f.pipe == nullptr) {
    f.batch = NextBatch(*f.db, *f.tally, parts);
  } else if (!Take(*f.pipe, f.batch)) {
    f.batch.reset();
  }
  f.ended = f.batch == nullptr;
}

// Second by second: each file's records of that second in file order, every
// record but a transfer get-on at once, the transfer get-ons after them. The
// merge only finds each second's ranges; the rider threads follow them.
void Merge(std::array<Feed, TERMINALS>& feeds, Riders& to) {
  std::size_t parts = PartCount(to);
  for (Feed& f : feeds) {
    if (!f.ended) Refill(f, parts);
  }
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (const Feed& f : feeds) {
      if (f.ended) continue;
      std::time_t t = f.batch->times[f.next];
      if (!any || t < now) now = t;
      any = true;
    }
    if (!any) break;
    Rounds& rounds = *to.filling;
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      Feed& f = feeds[file];
      while (!f.ended && f.batch->times[f.next] == now) {
        const std::vector<std::time_t>& times = f.batch->times;
        std::size_t begin = f.next;
        std::size_t end = begin + 1;
        while (end < times.size() && times[end] == now) ++end;
        if (rounds.batches.empty() || rounds.batches.back() != f.batch) {
          rounds.batches.push_back(f.batch);
        }
        rounds.ranges.push_back(Range{f.batch.get(), file, begin, end});
        rounds.records += end - begin;
        f.next = end;
        if (end == times.size()) Refill(f, parts);
      }
    }
    rounds.roundEnds.push_back(rounds.ranges.size());
    if (rounds.records >= ROUNDS_RECORDS) HandOver(to);
  }
  HandOver(to);
}

// Ends every other thread that is still running, however the merge ends:
// the file threads give up, the rider threads end with what they were given.
struct EndPipes {
  std::array<Pipe<SharedBatch>, TERMINALS>& files;
  std::array<Parted, TERMINALS>& parted;
  Riders& riders;
  ~EndPipes() {
    for (Pipe<SharedBatch>& p : files) Stop(p);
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
  share.riders = std::clamp(threads / 2, 1u, MAX_PARTS);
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
    feeds[i] = Feed{&dbs[i], &day.terminals[i], nullptr, nullptr, {}, 0, false};
    effects::Status opened = OpenDb(fx, dbs[i], names[i].c_str());
    if (!opened.ok() && options.missingIsEmpty && opened.error == ENOENT) {
      feeds[i].ended = true;
      day.terminals[i].present = false;
    } else if (!opened.ok()) {
      return opened;
    }
  }

  std::array<Pipe<SharedBatch>, TERMINALS> pipes;
  std::array<Parted, TERMINALS> parted;
  Riders riders{day, {}, std::make_shared<Rounds>(), {}, {}, {}};
  bool outOfMemory = false;
  {
    std::vector<std::jthread> threads;
    EndPipes endAtEnd{pipes, parted, riders};  // before the threads are joined
    if (options.threads) {
      unsigned n = options.threadCount != 0 ? options.threadCount : settlement::UsableCores();
      Share share = ShareThreads(n, dbs);
      for (unsigned p = 0; p < share.riders; ++p) {
        riders.parts.push_back(std::make_unique<Part>());
        threads.emplace_back(Follow, std::ref(*riders.parts.back()), static_cast<uint8_t>(p));
      }
      for (std::size_t i = 0; i < TERMINALS; ++i) {
        if (feeds[i].ended) continue;
        Parted& p = parted[i];
        p.count = PartCount(dbs[i], options.partBytes);
        std::size_t scanners = std::min<std::size_t>(share.files[i], p.count);
        if (scanners < 2) {
          feeds[i].pipe = &pipes[i];
          threads.emplace_back(Produce, std::ref(dbs[i]), std::ref(day.terminals[i]),
                               std::size_t{share.riders}, std::ref(pipes[i]));
          continue;
        }
        feeds[i].parted = &p;
        for (std::size_t t = 0; t < scanners; ++t) {
          p.pipes.push_back(std::make_unique<Pipe<Scanned>>());
          p.pipes.back()->depth = PIPE_PARTS;
        }
        for (std::size_t t = 0; t < scanners; ++t) {
          threads.emplace_back(ScanParts, std::cref(dbs[i]), t, std::size_t{share.riders},
                               std::ref(p), options.partBytes);
        }
      }
    }
    Merge(feeds, riders);
  }
  for (const Pipe<SharedBatch>& p : pipes) outOfMemory = outOfMemory || p.outOfMemory;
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
