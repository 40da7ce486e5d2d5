// The six databases merged into journey order: each file in its own order,
// across files the earliest TagTime first; of the records of one TagTime,
// the transfer get-ons last (each continues a get-off of that second, which
// may stand in a later file), the others in file order, 1111.txt's first.
//
// The day's reader hands each file's records out a chunk at a time, in file
// order: of each record its time, rider and form (its other fields). The
// thread that scans a chunk tallies each form once, times its count, and
// each record's time; with rider threads it also lists each part's records
// (by a hash of the user ID). This thread only merges the six: it finds each
// second's range of records in each file. On one thread it hands the steps
// straight to the rider window; otherwise it hands these rounds, with the
// ranges that hold each part's riders, to every rider thread, which follows
// its part's riders in a table of its own. Each rider's steps so come in
// exactly the merge's order, whatever the number of threads, and the parts'
// kinds are added at the end. Only a few chunks of each file are held, and a
// chunk is freed when every rider thread is done with it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/options.h"
#include "reader/Reader.h"
#include "report/ReadDay.h"

namespace report {

namespace {

using records::TerminalData;

// Batches a thread may have ready before it waits for the one that takes them.
constexpr std::size_t PIPE_BATCHES = 4;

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

// A chunk of a file's records, tallied, as the merge and the rider threads
// take it: each record's time, rider and form, the step of each form (but
// for its time and rider), and with several rider threads each record's
// part. Shared until every rider thread is done with it.
struct FileBatch {
  reader::ReportScan scan;
  std::vector<Step> forms;
  // With several parts, each part's records in file order.
  struct PartRecord {
    uint32_t index;  // in scan.records
    uint32_t form;
    int32_t userID;
  };
  std::vector<std::vector<PartRecord>> mine;
  std::vector<uint8_t> partOf;  // with several parts: each record's
  uint64_t serial = 0;          // tells one batch from another
  std::size_t size() const { return scan.records.size(); }
};
using SharedBatch = std::shared_ptr<const FileBatch>;
constexpr unsigned MAX_PARTS = 64;

std::size_t PartOf(int32_t userID, std::size_t parts) {
  // Of other bits than RiderHome's, so each part's table fills evenly.
  auto h = static_cast<uint32_t>(static_cast<uint32_t>(userID) * 0x9e3779b97f4a7c15ULL);
  return static_cast<std::size_t>((uint64_t{h} * parts) >> 32);
}

// Batches done with, kept for their room: a chunk's vectors of their own
// would be mapped and unmapped each time. Outlives every batch.
class BatchPool {
 public:
  std::shared_ptr<FileBatch> Get() {
    std::unique_ptr<FileBatch> batch;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        batch = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (batch == nullptr) batch = std::make_unique<FileBatch>();
    return std::shared_ptr<FileBatch>(batch.release(), [this](FileBatch* done) { Put(done); });
  }

 private:
  void Put(FileBatch* done) {
    std::unique_ptr<FileBatch> batch(done);
    std::lock_guard lock(mutex_);
    try {
      free_.push_back(std::move(batch));
    } catch (const std::bad_alloc&) {
      // freed instead
    }
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<FileBatch>> free_;
};

// The batches made, each told by its number.
std::atomic<uint64_t> serials{0};

// The readings of this process, each told by its number.
std::atomic<uint64_t> readings{0};

// The thread's hour cache, cleared for a new reading.
HourCache& Hours(uint64_t reading) {
  static thread_local HourCache cache;
  static thread_local uint64_t of = 0;  // readings count from 1
  if (of != reading) cache.Clear();
  of = reading;
  return cache;
}

// A chunk of a file's records, tallied and routed on the thread that scanned
// it: each form of records once, times its count, and of each record its
// time.
struct RoutedPiece : reader::Piece {
  RoutedPiece(BatchPool& pool, std::size_t riderParts, uint64_t readingNumber)
      : batch(pool.Get()), parts(riderParts), reading(readingNumber) {}
  std::shared_ptr<FileBatch> batch;
  std::size_t parts;  // the rider threads' (0: the riders followed on the merge's thread)
  uint64_t reading;
  TerminalTally tally;
  reader::ScanOutcome Scan(reader::ScanInput& in) override {
    batch->scan.records.clear();
    batch->scan.forms.clear();
    return reader::ScanReport(in, batch->scan);
  }
  void Finish() override {
    FileBatch& b = *batch;
    b.forms.clear();
    for (const reader::ReportForm& f : b.scan.forms) {
      TerminalData r{};
      r.TerminalID = f.fields.TerminalID;
      r.basicFee = f.basicFee;
      r.nonAdFee = f.fields.nonAdFee;
      r.addFee = f.fields.addFee;
      r.TransferFlag = f.fields.TransferFlag;
      r.accureMoney = f.fields.accureMoney;
      r.InOutFlag = f.fields.InOutFlag;
      b.forms.push_back(TallyForm(tally, r, f.count));
    }
    HourCache& hours = Hours(reading);
    for (const reader::ReportRecord& r : b.scan.records) TallyTime(tally, r.TagTime, hours);
    b.mine.resize(parts);
    for (auto& m : b.mine) {
      m.clear();
      m.reserve(b.size() / parts + b.size() / 8 + 16);
    }
    b.partOf.clear();
    b.serial = ++serials;
    for (std::size_t i = 0; parts != 0 && i < b.size(); ++i) {
      const reader::ReportRecord& r = b.scan.records[i];
      std::size_t p = PartOf(r.userID, parts);
      b.mine[p].push_back(FileBatch::PartRecord{static_cast<uint32_t>(i), r.form, r.userID});
      b.partOf.push_back(static_cast<uint8_t>(p));
    }
  }
};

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
  std::vector<SharedBatch> batches;
  std::size_t records = 0;
  // Of each part the ranges with records of its riders, and where each round
  // of those ends: a part's thread passes over the others.
  std::vector<std::vector<uint32_t>> partRanges;
  std::vector<std::vector<uint32_t>> partRoundEnds;
};
using SharedRounds = std::shared_ptr<const Rounds>;
// Records of rounds the merge hands over at a time.
constexpr std::size_t ROUNDS_RECORDS = 32768;

// Steps on their way into a rider table, held back in a window and added a
// range of the table's slots at a time: the table is far larger than the
// cache, and a range's slots stay in it while its riders' steps are added.
// Each rider's steps keep their order. The window holds about as many steps
// as the table has slots, in as many bytes: it grows with the riders only.
constexpr std::size_t RANGE_BYTES = std::size_t{256} << 10;  // a few per L2 cache
constexpr unsigned MAX_RANGE_BITS = 8;
constexpr std::size_t MIN_WINDOW_STEPS = std::size_t{1} << 12;
class Window {
 public:
  // What the window holds of record i of the batch of file `file`: its
  // rider and its form's place, valid until Bound lets forms go.
  uint64_t Hold(const FileBatch& batch, std::size_t file, std::size_t i) {
    if (seen_[file] != &batch) Meet(batch, file);
    const reader::ReportRecord& r = batch.scan.records[i];
    return uint64_t{static_cast<uint32_t>(r.userID)} << 32 | ids_[file][r.form];
  }
  void Push(Reconciliation& day, uint64_t held) {
    auto userID = static_cast<int32_t>(held >> 32);
    ranges_[bits_ == 0 ? 0 : RiderHash(userID) >> (64 - bits_)].push_back(held);
    if (++held_ >= limit_) Flush(day);
  }
  // The same of one of a part's records.
  uint64_t Hold(const FileBatch& batch, std::size_t file, const FileBatch::PartRecord& record) {
    if (seen_[file] != &batch) Meet(batch, file);
    return uint64_t{static_cast<uint32_t>(record.userID)} << 32 | ids_[file][record.form];
  }

  // The batch of file `file` is another from now on (it may stand where
  // the one before stood).
  void Forget(std::size_t file) { seen_[file] = nullptr; }

  // Where nothing is held outside the window: lets the forms go when they
  // are many, so that they stay few whatever the input.
  void Bound(Reconciliation& day) {
    if (forms_.size() <= MAX_WINDOW_FORMS) return;
    Flush(day);
    forms_.clear();
    known_.clear();
    seen_.fill(nullptr);
  }

  // Adds every step held.
  void Flush(Reconciliation& day) {
    constexpr std::size_t AHEAD = 8;  // the slots asked for early
    for (std::vector<uint64_t>& range : ranges_) {
      for (std::size_t k = 0; k < range.size(); ++k) {
        if (k + AHEAD < range.size()) {
          PrefetchRider(day.riders, static_cast<int32_t>(range[k + AHEAD] >> 32));
        }
        Step step = forms_[static_cast<uint32_t>(range[k])];
        step.userID = static_cast<int32_t>(range[k] >> 32);
        AddStep(day, step);
      }
      range.clear();
    }
    held_ = 0;
    // The next window's ranges, by the table as it is now.
    std::size_t bytes = day.riders.capacity * sizeof(RiderSlot);
    bits_ = 0;
    while (bits_ < MAX_RANGE_BITS && (RANGE_BYTES << bits_) < bytes) ++bits_;
    ranges_.resize(std::size_t{1} << bits_);
    limit_ = std::max(MIN_WINDOW_STEPS, day.riders.capacity);
  }

 private:
  // A batch's steps of forms as the window's: a day has few, and they stay
  // in the cache.
  void Meet(const FileBatch& batch, std::size_t file) {
    seen_[file] = &batch;
    std::vector<uint32_t>& ids = ids_[file];
    ids.clear();
    for (const Step& form : batch.forms) {
      FormKey key{form.delta, form.basicFee, form.nonAdFee, form.flags};
      auto [at, added] = known_.try_emplace(key, static_cast<uint32_t>(forms_.size()));
      if (added) forms_.push_back(form);
      ids.push_back(at->second);
    }
  }
  struct FormKey {
    int64_t delta;
    int32_t basicFee;
    int32_t nonAdFee;
    uint8_t flags;
    bool operator==(const FormKey&) const = default;
  };
  struct FormHash {
    std::size_t operator()(const FormKey& k) const {
      uint64_t h = static_cast<uint64_t>(k.delta) * 0x9e3779b97f4a7c15ULL;
      h ^= (uint64_t{static_cast<uint32_t>(k.basicFee)} << 32 | static_cast<uint32_t>(k.nonAdFee)) *
           0xc2b2ae3d27d4eb4fULL;
      return static_cast<std::size_t>(h ^ (h >> 29) ^ k.flags);
    }
  };
  static constexpr std::size_t MAX_WINDOW_FORMS = std::size_t{1} << 16;

  std::vector<Step> forms_;  // the steps of the forms met, but for their riders
  std::unordered_map<FormKey, uint32_t, FormHash> known_;  // their places in forms_
  std::array<const FileBatch*, TERMINALS> seen_{};
  std::array<std::vector<uint32_t>, TERMINALS> ids_;  // of each file's batch's forms
  std::vector<std::vector<uint64_t>> ranges_ = std::vector<std::vector<uint64_t>>(1);
  unsigned bits_ = 0;  // the hash's top bits that tell a step's range
  std::size_t held_ = 0;
  std::size_t limit_ = MIN_WINDOW_STEPS;
};

// Where a rider thread is in each file's current batch of its records.
struct Cursors {
  std::array<uint64_t, TERMINALS> serial{};  // the batch
  std::array<std::size_t, TERMINALS> next{};
};

// Follows the riders of `part` through rounds: of each round every step but
// a transfer get-on, then the transfer get-ons.
void FollowRounds(Reconciliation& day, const Rounds& rounds, uint8_t part, Cursors& at,
                  Window& window) {
  for (std::size_t file = 0; file < TERMINALS; ++file) window.Forget(file);
  std::size_t first = 0;
  struct Mine {
    std::size_t file;
    const FileBatch* batch;
    const FileBatch::PartRecord* records;
    std::size_t n;
  };
  std::vector<Mine> transfers;
  if (rounds.partRoundEnds.size() <= part) return;  // none of its riders
  const std::vector<uint32_t>& mineRanges = rounds.partRanges[part];
  for (std::size_t end : rounds.partRoundEnds[part]) {
    transfers.clear();
    for (std::size_t k = first; k < end; ++k) {
      const Range& g = rounds.ranges[mineRanges[k]];
      const FileBatch& b = *g.batch;
      std::size_t& cursor = at.next[g.file];
      if (at.serial[g.file] != b.serial) {  // the first range of the batch with its riders
        at.serial[g.file] = b.serial;
        cursor = 0;
      }
      const std::vector<FileBatch::PartRecord>& mine = b.mine[part];
      std::size_t from = cursor;
      bool any = false;
      for (; cursor < mine.size() && mine[cursor].index < g.end; ++cursor) {
        if (IsTransferGetOn(b.forms[mine[cursor].form])) {
          any = true;
        } else {
          window.Push(day, window.Hold(b, g.file, mine[cursor]));
        }
      }
      if (any) transfers.push_back(Mine{g.file, &b, mine.data() + from, cursor - from});
    }
    for (const Mine& m : transfers) {
      for (std::size_t i = 0; i < m.n; ++i) {
        if (IsTransferGetOn(m.batch->forms[m.records[i].form])) {
          window.Push(day, window.Hold(*m.batch, m.file, m.records[i]));
        }
      }
    }
    first = end;
  }
  window.Bound(day);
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
    Window window;
    while (Take(part.pipe, rounds)) {
      FollowRounds(part.day, *rounds, index, at, window);
      rounds.reset();  // the batches are freed as soon as every thread is done
    }
    window.Flush(part.day);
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
  Window window;  // when followed on this thread
};

void HandOver(Riders& to) {
  if (to.filling->ranges.empty()) return;
  SharedRounds rounds = std::move(to.filling);
  to.filling = std::make_shared<Rounds>();
  for (const auto& part : to.parts) {
    SharedRounds mine = rounds;
    if (!Give(part->pipe, mine)) throw std::bad_alloc();
  }
}

// The merge's view of one file: the batch it is taking records from.
struct Feed {
  reader::Day* day;
  std::size_t file;
  TerminalTally* tally;
  SharedBatch batch;
  bool ended = false;
};

// The next chunk with records into f.batch, or the file's end.
effects::Status Refill(Feed& f) {
  f.batch.reset();
  std::unique_ptr<reader::Piece> piece;
  for (;;) {
    if (effects::Status next = f.day->Next(f.file, piece); !next.ok()) {
      f.ended = true;
      return next;
    }
    if (piece == nullptr) {
      f.ended = true;
      return effects::Ok();
    }
    auto& routed = static_cast<RoutedPiece&>(*piece);
    AddTally(*f.tally, routed.tally);
    if (routed.batch->size() != 0) {
      f.batch = std::move(routed.batch);
      return effects::Ok();
    }
  }
}

// Where the merge's rounds go: to every rider thread, a batch of rounds at a
// time.
struct ToRounds {
  Riders& to;
  uint64_t roundParts = 0;  // the parts with records in the round so far
  void Range(const SharedBatch& batch, std::size_t file, std::size_t begin, std::size_t end) {
    Rounds& rounds = *to.filling;
    if (rounds.batches.empty() || rounds.batches.back() != batch) rounds.batches.push_back(batch);
    auto index = static_cast<uint32_t>(rounds.ranges.size());
    rounds.ranges.push_back(report::Range{batch.get(), file, begin, end});
    rounds.records += end - begin;
    uint64_t parts = 0;
    for (std::size_t i = begin; i < end; ++i) parts |= uint64_t{1} << batch->partOf[i];
    roundParts |= parts;
    rounds.partRanges.resize(to.parts.size());
    for (; parts != 0; parts &= parts - 1) {
      rounds.partRanges[static_cast<std::size_t>(__builtin_ctzll(parts))].push_back(index);
    }
  }
  void Refilled(std::size_t) {}
  void EndRound() {
    Rounds& rounds = *to.filling;
    rounds.partRoundEnds.resize(to.parts.size());
    for (; roundParts != 0; roundParts &= roundParts - 1) {
      auto p = static_cast<std::size_t>(__builtin_ctzll(roundParts));
      rounds.partRoundEnds[p].push_back(static_cast<uint32_t>(rounds.partRanges[p].size()));
    }
    if (rounds.records >= ROUNDS_RECORDS) HandOver(to);
  }
  void End() { HandOver(to); }
};
static_assert(MAX_PARTS <= 64);

// Or on this thread, straight into the window: every step of a round but a
// transfer get-on at once, the transfer get-ons at the round's end.
struct ToWindow {
  Reconciliation& day;
  Window& window;
  std::vector<uint64_t> later;
  void Range(const SharedBatch& batch, std::size_t file, std::size_t begin, std::size_t end) {
    const FileBatch& b = *batch;
    for (std::size_t i = begin; i < end; ++i) {
      uint64_t held = window.Hold(b, file, i);
      if (IsTransferGetOn(b.forms[b.scan.records[i].form])) {
        later.push_back(held);
      } else {
        window.Push(day, held);
      }
    }
  }
  void Refilled(std::size_t file) { window.Forget(file); }
  void EndRound() {
    for (uint64_t held : later) window.Push(day, held);
    later.clear();
    window.Bound(day);
  }
  void End() {}
};

// Second by second: each file's records of that second in file order, every
// record but a transfer get-on at once, the transfer get-ons after them. The
// merge only finds each second's ranges; the sink follows them.
template <class Sink>
effects::Status Merge(std::array<Feed, TERMINALS>& feeds, Sink& sink) {
  // Each file's next record and its batch's end, or none when it ended.
  std::array<const reader::ReportRecord*, TERMINALS> at{};
  std::array<const reader::ReportRecord*, TERMINALS> stop{};
  auto refill = [&](std::size_t file) {
    Feed& f = feeds[file];
    effects::Status refilled = Refill(f);
    sink.Refilled(file);
    at[file] = stop[file] = nullptr;
    if (!f.ended) {
      at[file] = f.batch->scan.records.data();
      stop[file] = at[file] + f.batch->size();
    }
    return refilled;
  };
  for (std::size_t file = 0; file < TERMINALS; ++file) {
    if (feeds[file].ended) continue;
    if (effects::Status refilled = refill(file); !refilled.ok()) return refilled;
  }
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      if (at[file] == nullptr) continue;
      std::time_t t = at[file]->TagTime;
      if (!any || t < now) now = t;
      any = true;
    }
    if (!any) break;
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      while (at[file] != nullptr && at[file]->TagTime == now) {
        const reader::ReportRecord* first = at[file];
        const reader::ReportRecord* end = first + 1;
        while (end != stop[file] && end->TagTime == now) ++end;
        Feed& f = feeds[file];
        std::size_t begin = static_cast<std::size_t>(first - f.batch->scan.records.data());
        sink.Range(f.batch, file, begin, begin + static_cast<std::size_t>(end - first));
        at[file] = end;
        if (end == stop[file]) {
          if (effects::Status refilled = refill(file); !refilled.ok()) return refilled;
        }
      }
    }
    sink.EndRound();
  }
  sink.End();
  return effects::Ok();
}

// Ends the rider threads, however the merge ends: they end with what they
// were given.
struct EndRiders {
  Riders& riders;
  ~EndRiders() {
    for (const auto& part : riders.parts) Finish(part->pipe, false);
  }
};

// The rider threads, as many as the system starts of `wanted`.
void StartRiders(Riders& riders, unsigned wanted, std::vector<std::jthread>& threads) {
  for (unsigned p = 0; p < wanted; ++p) {
    try {
      auto part = std::make_unique<Part>();
      threads.emplace_back(Follow, std::ref(*part), static_cast<uint8_t>(p));
      riders.parts.push_back(std::move(part));
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

// Of the chunks of a file, those scanned ahead of the merge: enough to keep
// the scanning threads busy, few enough to hold little.
std::size_t Lookahead(unsigned threads) {
  return 2 + threads / 3;
}

effects::Status Read(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                     Reconciliation& day, ReadThreads& used) {
  unsigned asked = 1;
  if (options.threads) {
    asked = options.threadCount != 0 ? options.threadCount : cli::UsableCores();
  }
  BatchPool pool;  // before what holds batches
  Riders riders{day, {}, std::make_shared<Rounds>(), {}};
  effects::Status read = effects::Ok();
  {
    std::vector<std::jthread> threads;
    EndRiders endAtEnd{riders};  // before the threads are joined
    unsigned wantedRiders = asked > 1 ? std::clamp(asked / 2, 1u, MAX_PARTS) : 0;
    StartRiders(riders, wantedRiders, threads);
    std::size_t parts = riders.parts.size();
    reader::Options o;
    o.threads = asked;
    o.chunkBytes = options.partBytes;
    o.lookahead = Lookahead(asked);
    o.callerScans = false;  // this thread merges
    o.missingIsEmpty = options.missingIsEmpty;
    uint64_t reading = ++readings;
    reader::Day files(fx, o, [&pool, parts, reading](std::size_t) {
      return std::make_unique<RoutedPiece>(pool, parts, reading);
    });
    reader::Names open;
    for (std::size_t i = 0; i < TERMINALS; ++i) open[i] = names[i].c_str();
    read = files.Open(open);
    if (read.ok()) read = files.Start();
    if (read.ok()) {
      // The threads are started once every file is open: this one, those
      // that scan and those that follow the riders.
      used.asked = asked;
      auto started = static_cast<unsigned>(1 + files.helpers() + riders.parts.size());
      bool fewer = files.refused() || riders.parts.size() < wantedRiders;
      used.got = fewer ? std::min(asked, started) : asked;
    }
    if (read.ok()) {
      std::array<Feed, TERMINALS> feeds;
      for (std::size_t i = 0; i < TERMINALS; ++i) {
        feeds[i] = Feed{&files, i, &day.terminals[i], {}, false};
      }
      if (riders.parts.empty()) {
        ToWindow sink{day, riders.window, {}};
        read = Merge(feeds, sink);
      } else {
        ToRounds sink{riders};
        read = Merge(feeds, sink);
      }
    }
    read = files.Close(read);
    for (std::size_t i = 0; i < TERMINALS; ++i) {
      const reader::FileEnd& end = files.End(i);
      day.terminals[i].present = end.present;
      day.terminals[i].stoppedAtLine = end.stop.line;
      day.terminals[i].linesAfter = end.stop.linesAfter;
    }
  }
  bool outOfMemory = false;
  for (const auto& part : riders.parts) {
    outOfMemory = outOfMemory || part->pipe.outOfMemory;
    AddPart(day, part->day);
  }
  if (!read.ok()) return read;
  if (outOfMemory) throw std::bad_alloc();
  if (riders.parts.empty()) {
    riders.window.Flush(day);
    EndOfDay(day);
  }
  return effects::Ok();
}

}  // namespace

effects::Status ReadDay(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                        Reconciliation& day, ReadThreads& used) {
  try {
    return Read(fx, names, options, day, used);
  } catch (const std::bad_alloc&) {
    return effects::Fail(effects::What::Memory, "the riders' journeys", ENOMEM);
  }
}

}  // namespace report

namespace report {

effects::Status ReadDay(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                        Reconciliation& day) {
  ReadThreads used;
  return ReadDay(fx, names, options, day, used);
}

}  // namespace report
