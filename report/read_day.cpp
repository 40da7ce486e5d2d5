// The six databases merged into journey order: each file in its own order,
// across files the earliest TagTime first; of the records of one TagTime,
// the transfer get-ons last (each continues a get-off of that second, which
// may stand in a later file), the others in file order, 1111.txt's first.
//
// The day's reader hands each file's records out a chunk at a time, in file
// order: of each record its time, rider and form (its other fields). The
// thread that scans a chunk tallies each form once, times its count, and
// each record's time, notes whether the chunk's times ever go back, and with
// rider threads lists each part's records (by a hash of the user ID). On one
// thread the merge hands the steps straight to the rider window. Otherwise
// this thread only tells the order: where every file's chunk is in time
// order, the merge's order is the records' time (then transfer get-ons last,
// then file order), and it need only find, per chunk, how far a stretch
// goes; elsewhere it goes round by round and notes the round of each run
// of records it takes in one go (the scan counted the changes of time).
// Each rider thread follows its part's riders through those stretches in a
// table of its own, ordering its own records by their time or round. Each
// rider's steps so come in exactly the merge's order, whatever the number of
// threads, and the parts' kinds are added at the end. Only a few chunks of
// each file are held, and a chunk is freed when every rider thread is done
// with it.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cli/options.h"
#include "reader/Reader.h"
#include "report/ReadDay.h"

namespace report {

namespace {

using records::TerminalData;

// A chunk of a file's records, tallied, as the merge and the rider threads
// take it: each record's time, rider and form, the step of each form (but
// for its time and rider), and with rider threads each part's records and,
// in time order, room for each record's round of the merge. Shared until
// every rider thread is done with it.
struct FileBatch {
  reader::ReportScan scan;
  std::vector<Step> forms;
  // With several parts, each part's records in file order, a list each, so
  // that the scan routes a record in one pass and a rider thread reads only
  // its own. Of a batch in time order a record holds its time after the
  // batch's first (the only times a rider thread asks for), unless the
  // batch spans more seconds than that holds: then it is read from the
  // record itself (see TimeOf). Of a batch not in time order, how often the
  // time changed from a record to the next up to it: the merge takes such a
  // batch round by round, a round for each run of one time, so that within
  // a run of records it takes in one go their rounds go up with that count
  // (see RoundRun), and it need not write each record's round.
  struct PartRecord {
    uint32_t sinceFirst;  // TagTime - firstTime (narrowTimes), or the changes of time
    uint32_t index;       // in scan.records
    int32_t userID;       // with form, as the scan's record holds them (see Put)
    uint32_t form;
  };
  static_assert(sizeof(PartRecord) == 16);
  // Window's mark of a transfer get-on in a form's place.
  static constexpr uint32_t TRANSFER_GET_ON = uint32_t{1} << 31;
  // A part's records, in room kept with the batch.
  struct PartList {
    std::unique_ptr<PartRecord[]> records;
    std::size_t size = 0;
    std::size_t room = 0;
  };
  std::vector<PartList> mine;
  int64_t firstTime = 0;
  bool narrowTimes = false;
  // Of a batch in time order, the round of the merge each record was taken
  // in, where it is taken round by round: written by the merge before it
  // hands the round over.
  std::unique_ptr<uint32_t[]> rounds;
  std::size_t roundsRoom = 0;
  bool timeOrdered = true;  // its TagTimes never go back
  uint64_t serial = 0;      // tells one batch from another
  std::size_t size() const { return scan.records.size(); }
};
using SharedBatch = std::shared_ptr<const FileBatch>;
constexpr unsigned MAX_PARTS = 64;

// The TagTime of a part's record of a batch in time order.
int64_t TimeOf(const FileBatch& batch, const FileBatch::PartRecord& r) {
  if (batch.narrowTimes) return batch.firstTime + int64_t{r.sinceFirst};
  return batch.scan.records[r.index].TagTime;
}

// The riders parted by the remainder of their userID, each part's table
// keyed by the quotient: riders numbered one after another (as cards are)
// are so again in each part, and its table spreads them as evenly as one
// table spreads them all. Parted by a hash instead, a part's riders were
// as good as random to its table, a fifth of them past their home slot.
// IDs that all share a remainder (all even, on two parts) fall to fewer
// parts: slower, with the same figures.
class Parting {
 public:
  explicit Parting(std::size_t parts = 1)
      : parts_(static_cast<uint32_t>(parts)),
        magic_(parts > 1 ? ~uint64_t{0} / parts + 1 : 0) {
    assert(parts >= 1 && parts <= MAX_PARTS);
  }
  std::size_t Of(int32_t userID) const {
    return static_cast<uint32_t>(userID) - Key(userID) * parts_;
  }
  // The rider's key in the table of its part: one to one within the part.
  uint32_t Key(int32_t userID) const {
    auto u = static_cast<uint32_t>(userID);
    if (parts_ == 1) return u;
    // u / parts exactly: magic exceeds 2^64 / parts by less than one, so
    // u * magic / 2^64 exceeds u / parts by less than 2^-32.
    __extension__ using Wide = unsigned __int128;
    return static_cast<uint32_t>(static_cast<Wide>(u) * magic_ >> 64);
  }

 private:
  uint32_t parts_;
  uint64_t magic_;
};

// Batches done with, kept for their room: a chunk's vectors of their own
// would be mapped and unmapped each time. Outlives every batch.
class BatchPool {
 public:
  // At least `count` batches kept, each with room for `records` records
  // and for their share of `parts` parts, made now on this thread: made by
  // the scanning threads as each first needed one, their room was asked of
  // the one heap they share some twenty times a batch, and the threads
  // waited for each other's asking (three in five of all their sleeps).
  // Only what the records fill is ever touched. Where memory runs out,
  // fewer: the rest are made as they are needed.
  void Prepare(std::size_t count, std::size_t records, std::size_t parts) noexcept {
    std::lock_guard lock(mutex_);
    try {
      free_.reserve(count);
      while (free_.size() < count) {
        auto batch = std::make_unique<FileBatch>();
        batch->scan.records.reserve(records);
        batch->mine.resize(parts);
        for (FileBatch::PartList& list : batch->mine) {
          list.room = PartRoom(records, parts);
          list.records.reset(new FileBatch::PartRecord[list.room]);
        }
        if (parts != 0) {
          batch->rounds.reset(new uint32_t[records]);
          batch->roundsRoom = records;
        }
        free_.push_back(std::move(batch));
      }
    } catch (const std::bad_alloc&) {
      // as many as were made
    }
  }
  // Of a batch of `records`, the room each of `parts` lists is given: its
  // share, a quarter more and a block of routing (see Route); a list that
  // needs more grows.
  static std::size_t PartRoom(std::size_t records, std::size_t parts);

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

// The batches of every reading of the process, kept to its end: freed at
// the end of a reading, their few hundred blocks took a tenth of it (each
// block given back to the system stops every core the process runs on),
// where the process's end lets them go at once. A reading needs only as many
// as it holds at a time.
BatchPool& Batches() {
  static BatchPool& pool = *new BatchPool;
  return pool;
}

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

// Room for `list`, full up to `at`, for `more` records past it, and twice
// what it had at the least; where the next record goes.
[[gnu::noinline]] FileBatch::PartRecord* Grow(FileBatch::PartList& list, FileBatch::PartRecord* at,
                                              std::size_t more) {
  auto size = static_cast<std::size_t>(at - list.records.get());
  std::size_t room = std::max(list.room * 2, size + more);
  std::unique_ptr<FileBatch::PartRecord[]> bigger(new FileBatch::PartRecord[room]);
  std::copy(list.records.get(), at, bigger.get());
  list.records = std::move(bigger);
  list.room = room;
  return list.records.get() + size;
}

// Records routed at a time: each part's count of them fits in a byte.
constexpr std::size_t ROUTE_BLOCK = 255;
// Parts whose counts fit in one word, a byte each. So a record's place in
// its part's list comes from a register: with the next place of each part
// kept in memory and written back for every record, a record of the part
// of the one before (files grouped by rider: a rider's records one after
// another) waited for that write.
constexpr std::size_t WORD_PARTS = 8;

static_assert(offsetof(FileBatch::PartRecord, index) == 4 &&
              offsetof(FileBatch::PartRecord, userID) == 8 &&
              offsetof(FileBatch::PartRecord, form) == 12);
static_assert(offsetof(reader::ReportRecord, form) == offsetof(reader::ReportRecord, userID) + 4);

// Record `i` of a batch, `r`, as its part's record with `head` first: two
// stores, not one a field, and past the cache where the processor can.
// The lists' memory was read last by the rider threads, on other cores: a
// store through the cache waited to own its line, the routing's finish
// took a quarter longer, and the rider threads read the lists in order,
// a stream their cores fetch ahead.
inline void Put(FileBatch::PartRecord* to, uint32_t head, std::size_t i,
                const reader::ReportRecord& r) {
  uint64_t place = uint64_t{head} | uint64_t{static_cast<uint32_t>(i)} << 32;
  uint64_t rider;
  std::memcpy(&rider, &r.userID, sizeof rider);
#if defined(__x86_64__)
  auto* words = reinterpret_cast<long long*>(to);
  _mm_stream_si64(words, static_cast<long long>(place));
  _mm_stream_si64(words + 1, static_cast<long long>(rider));
#else
  std::memcpy(static_cast<void*>(to), &place, sizeof place);
  std::memcpy(reinterpret_cast<char*>(to) + sizeof place, &rider, sizeof rider);
#endif
}

// The stores past the cache seen by every thread before the batch is handed out.
inline void PutsDone() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

// Each part's next record and its room's end.
struct Routes {
  std::array<FileBatch::PartRecord*, MAX_PARTS> out;
  std::array<FileBatch::PartRecord*, MAX_PARTS> full;
};

// Every record of `b` onto its part's list in one pass; the time of the
// last. Of a batch whose times go back (Back) each record's head is the
// changes of time up to it, and its time is tallied on the way; otherwise
// its head is its time after the first's.
template <bool Back>
int64_t Route(FileBatch& b, std::size_t parts, Routes& routes, TerminalTally& tally,
              HourCache& hours) {
  const reader::ReportRecord* records = b.scan.records.data();
  const std::size_t n = b.size();
  const int64_t first = n != 0 ? records[0].TagTime : 0;
  int64_t last = first;
  uint32_t changes = 0;
  const Parting parting(parts);
  HoursInTurns byHour{};
  int64_t earliest = tally.firstTag;
  int64_t latest = tally.lastTag;
  auto head = [&](std::size_t i) -> uint32_t {
    int64_t t = records[i].TagTime;
    if constexpr (Back) {
      changes += t != last ? 1 : 0;
      last = t;
      TallyUnordered(earliest, latest, byHour, i, t, hours);
      return changes;
    } else {
      return static_cast<uint32_t>(static_cast<uint64_t>(t) - static_cast<uint64_t>(first));
    }
  };
  for (std::size_t i = 0; i < n;) {
    const std::size_t end = std::min(n, i + ROUTE_BLOCK);
    for (std::size_t p = 0; p < parts; ++p) {
      if (static_cast<std::size_t>(routes.full[p] - routes.out[p]) < end - i) [[unlikely]] {
        routes.out[p] = Grow(b.mine[p], routes.out[p], end - i);
        routes.full[p] = b.mine[p].records.get() + b.mine[p].room;
      }
    }
    if (parts <= WORD_PARTS) {
      uint64_t counts = 0;  // of each part in the block, a byte each
      for (; i < end; ++i) {
        uint32_t h = head(i);
        std::size_t p = parting.Of(records[i].userID);
        auto shift = static_cast<unsigned>(8 * p);
        Put(routes.out[p] + (counts >> shift & 0xff), h, i, records[i]);
        counts += uint64_t{1} << shift;
      }
      for (std::size_t p = 0; p < parts; ++p) routes.out[p] += counts >> (8 * p) & 0xff;
    } else {
      for (; i < end; ++i) {
        uint32_t h = head(i);
        Put(routes.out[parting.Of(records[i].userID)]++, h, i, records[i]);
      }
    }
  }
  PutsDone();
  if constexpr (Back) {
    AddUnordered(tally, earliest, latest, byHour);
  } else if (n != 0) {
    last = records[n - 1].TagTime;
  }
  return last;
}
static_assert(ROUTE_BLOCK <= 0xff && WORD_PARTS * 8 <= 64);

std::size_t BatchPool::PartRoom(std::size_t records, std::size_t parts) {
  return records / parts + records / (4 * parts) + ROUTE_BLOCK;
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
    b.serial = ++serials;
    if (parts == 0) {
      if (b.scan.inOrder) {  // as the scan found
        TallyTimesInOrder(tally, b.scan.records.data(), b.size(), hours);
        b.timeOrdered = true;
      } else {
        b.timeOrdered = TallyTimes(tally, b.scan.records.data(), b.size(), hours);
      }
      return;
    }
    // The times tallied as on one thread where they never go back (a
    // quarter hour at a time), on the way where they do; in one pass each
    // record onto its part's list.
    bool back = !b.scan.inOrder;  // as the scan found
    if (!back) TallyTimesInOrder(tally, b.scan.records.data(), b.size(), hours);
    if (b.mine.size() < parts) b.mine.resize(parts);
    std::size_t expected = BatchPool::PartRoom(b.size(), parts);
    Routes routes;
    for (std::size_t p = 0; p < parts; ++p) {
      FileBatch::PartList& list = b.mine[p];
      if (list.room < expected) {
        list.records.reset();
        list.records.reset(new FileBatch::PartRecord[expected]);
        list.room = expected;
      }
      routes.out[p] = list.records.get();
      routes.full[p] = routes.out[p] + list.room;
    }
    int64_t first = b.size() != 0 ? b.scan.records[0].TagTime : 0;
    int64_t last = back ? Route<true>(b, parts, routes, tally, hours)
                        : Route<false>(b, parts, routes, tally, hours);
    for (std::size_t p = 0; p < parts; ++p) {
      b.mine[p].size = static_cast<std::size_t>(routes.out[p] - b.mine[p].records.get());
    }
    b.timeOrdered = b.scan.inOrder;
    b.firstTime = first;
    // In time order the last is the latest.
    b.narrowTimes = !back && static_cast<uint64_t>(last) - static_cast<uint64_t>(first) <=
                                 std::numeric_limits<uint32_t>::max();
    if (!back && b.roundsRoom < b.size()) {
      b.rounds.reset();
      b.rounds.reset(new uint32_t[b.size()]);
      b.roundsRoom = b.size();
    }
  }
};

// A stretch of the merge, handed to every rider thread: of each file the
// records taken, as spans of its batches in file order, and how to tell
// their order across files. Either each record's round of the merge
// (counted from 0 in each stretch, see RoundRun), or, where every file was
// in time order, its TagTime: then the rounds went by in increasing time.
// Within a round each file's records are one run.
//
// The records of a batch the merge took in one go, from record `from` of
// the batch up to the next run's: the round of each is `base` plus, in a
// batch not in time order, its count of changes of time (PartRecord), or in
// one in time order, its round in the batch's rounds (then base is 0);
// modulo 2^32.
struct RoundRun {
  uint32_t from;
  uint32_t base;
};
struct Span {
  const FileBatch* batch;
  uint32_t begin;  // in batch->scan.records
  uint32_t end;
  uint32_t firstRun;  // its runs in the stretch's of the file, by rounds
  uint32_t endRun;
};
struct Stretch {
  explicit Stretch(std::size_t parts) : parting(parts) {}
  Parting parting;  // of the rider threads
  bool byTime = false;
  std::array<std::vector<Span>, TERMINALS> spans;
  std::array<std::vector<RoundRun>, TERMINALS> runs;  // by rounds: of each file, in file order
  std::vector<SharedBatch> batches;  // those the spans are in
};
// The round of `r` of `batch` in `run`.
uint32_t RoundOf(const FileBatch& batch, const RoundRun& run, const FileBatch::PartRecord& r) {
  uint32_t counted = batch.timeOrdered ? batch.rounds[r.index] : r.sinceFirst;
  return run.base + counted;
}
using SharedStretch = std::shared_ptr<const Stretch>;
// Stretches the merge may have handed over before it waits for the rider
// thread furthest behind: at 4 the merge waited a third of a reading, the
// rider threads as long (which is furthest behind changes); 8 read a 10 M
// day some 5 % sooner in some 5 MB more, 16 no sooner than 8.
constexpr std::size_t STRETCHES_AHEAD = 8;

// The stretches on their way from the merge to every rider thread, each
// taken by all of them in the order handed over. A taker that waits is woken
// alone, by the merge or by the taker woken before it: each wake-up is a
// system call, and seven of them on the merge's way for every stretch took
// it a third as long as its own work on files grouped by rider.
class Broadcast {
 public:
  // A taker more, numbered from 0 in the order they join, before its
  // thread starts; or one less, the last, when it did not start.
  void Join() {
    std::lock_guard lock(mutex_);
    ++takers_;
  }
  void Leave() {
    std::lock_guard lock(mutex_);
    --takers_;
  }
  // Hands `stretch` over to every taker; false when one has given up.
  bool Give(SharedStretch stretch) {
    std::unique_lock lock(mutex_);
    giverWaits_ = true;
    room_.wait(lock, [&] { return stop_ || ring_.size() < STRETCHES_AHEAD; });
    giverWaits_ = false;
    if (stop_) return false;
    ring_.push_back(std::move(stretch));
    changes_.fetch_add(1, std::memory_order_release);
    std::condition_variable* next = Wakeable();
    lock.unlock();
    if (next != nullptr) next->notify_one();
    return true;
  }
  // Taker `taker`'s next stretch in place of `stretch`, which it is done
  // with; false when no more will come.
  bool Take(unsigned taker, SharedStretch& stretch) {
    stretch.reset();
    std::array<SharedStretch, STRETCHES_AHEAD> done;  // freed after the lock is let go
    std::unique_lock lock(mutex_);
    uint64_t& next = next_[taker];
    uint64_t bit = uint64_t{1} << taker;
    bool watched = false;
    while (next >= first_ + ring_.size() && !stop_ && !finished_) {
      // The next stretch mostly comes soon: watched for a while first, it
      // costs no system call here nor on the merge's thread.
      if (!watched) {
        watched = true;
        uint64_t seen = changes_.load(std::memory_order_relaxed);
        lock.unlock();
        reader::WatchForChange(changes_, seen);
        lock.lock();
        continue;
      }
      watched = false;
      sleeping_ |= bit;  // cleared by the one that wakes it
      given_[taker].wait(lock);
    }
    sleeping_ &= ~bit;
    if (stop_ || next >= first_ + ring_.size()) return false;
    stretch = ring_[static_cast<std::size_t>(next - first_)];
    ++next;
    // The stretches every taker has taken leave the ring.
    uint64_t least = next;
    for (unsigned t = 0; t < takers_; ++t) least = std::min(least, next_[t]);
    bool freed = least > first_;
    for (std::size_t d = 0; first_ < least; ++d, ++first_) {
      done[d] = std::move(ring_.front());
      ring_.pop_front();
    }
    bool wake = freed && giverWaits_;
    // Two more, so that the wake-ups spread as a tree, not a chain.
    std::condition_variable* another = Wakeable();
    std::condition_variable* third = another != nullptr ? Wakeable() : nullptr;
    lock.unlock();
    if (wake) room_.notify_one();
    if (another != nullptr) another->notify_one();
    if (third != nullptr) third->notify_one();
    return true;
  }
  // No more stretches come; those handed over are still taken.
  void Finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changes_.fetch_add(1, std::memory_order_release);
    WakeAll();
  }
  // A taker ran out of memory: every thread ends, the merge at its next hand-over.
  void Fail() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    outOfMemory_ = true;
    changes_.fetch_add(1, std::memory_order_release);
    WakeAll();
    room_.notify_all();
  }
  bool outOfMemory() {
    std::lock_guard lock(mutex_);
    return outOfMemory_;
  }

 private:
  // Under the lock: of the takers that sleep, one that has a stretch to
  // take, no longer counted as sleeping; null when none has.
  std::condition_variable* Wakeable() {
    for (uint64_t s = sleeping_; s != 0; s &= s - 1) {
      auto t = static_cast<unsigned>(__builtin_ctzll(s));
      if (next_[t] < first_ + ring_.size()) {
        sleeping_ &= ~(uint64_t{1} << t);
        return &given_[t];
      }
    }
    return nullptr;
  }
  void WakeAll() {
    sleeping_ = 0;
    for (unsigned t = 0; t < takers_; ++t) given_[t].notify_all();
  }

  std::mutex mutex_;
  std::array<std::condition_variable, MAX_PARTS> given_;  // of each taker: a stretch for it
  std::condition_variable room_;   // the giver waits for room in the ring
  std::deque<SharedStretch> ring_;  // handed over: [first_, first_ + size)
  uint64_t first_ = 0;              // the number of ring_'s first stretch
  std::array<uint64_t, MAX_PARTS> next_{};  // of each taker, the number of its next
  unsigned takers_ = 0;
  uint64_t sleeping_ = 0;  // the takers waiting for a stretch, a bit each
  bool giverWaits_ = false;
  bool finished_ = false;
  bool stop_ = false;
  bool outOfMemory_ = false;
  std::atomic<uint64_t> changes_{0};  // stretches given, and the end, for takers that watch
};
static_assert(MAX_PARTS <= 64);

// Records the merge hands over at a time.
constexpr std::size_t STRETCH_RECORDS = 32768;

// Steps on their way into a rider table, held back in a window only to be
// added a few thousand at a time in the order they came, each slot asked for
// ahead. Each rider's steps keep their order. Adding the steps one range of
// the table at a time cost more than the slots' misses, on one thread (whose
// merge meets each rider's records close together, or takes them sorted at
// once) and on rider threads (each part's table about the size of the cache).
class Window {
 public:
  // What the window holds of a step: its rider and its form's place, valid
  // until Bound lets forms go, with LATER when the step is a transfer get-on.
  static constexpr uint64_t LATER = FileBatch::TRANSFER_GET_ON;
  // The places of the forms of the batch of file `file`, by its form
  // indices (with LATER), valid until the file's next batch or Bound.
  const uint32_t* Places(const FileBatch& batch, std::size_t file) {
    if (seen_[file] != batch.serial) Meet(batch, file);
    return ids_[file].data();
  }
  void Push(Reconciliation& day, uint64_t held) {
    if (heldSize_ == held_.size()) held_.resize(HELD_STEPS);
    held_[heldSize_++] = held;
    if (heldSize_ >= HELD_STEPS) Flush(day);
  }
  // Room for `count` steps after those held, written there in their order
  // and then told by Pushed: no copy, where a caller takes a few steps at a
  // time. Valid until the window's next call.
  uint64_t* Room(std::size_t count) {
    if (held_.size() < heldSize_ + count) held_.resize(heldSize_ + count);
    return held_.data() + heldSize_;
  }
  void Pushed(Reconciliation& day, std::size_t count) {
    heldSize_ += count;
    assert(heldSize_ <= held_.size());
    if (heldSize_ >= HELD_STEPS) Flush(day);
  }

  // Where nothing is held outside the window: lets the forms go when they
  // are many, so that they stay few whatever the input. Whether it did (the
  // places are to be asked for again).
  bool Bound(Reconciliation& day) {
    if (forms_.size() <= MAX_WINDOW_FORMS) return false;
    Flush(day);
    forms_.clear();
    quick_.clear();
    known_.clear();
    seen_.fill(0);
    return true;
  }

  // Adds every step held, then `count` more at once, in their order.
  void AddNow(Reconciliation& day, const uint64_t* held, std::size_t count) {
    if (heldSize_ != 0) Flush(day);
    Add(day, held, count);
  }

  // Adds every step held. Not inlined: in the rider threads' loop it made
  // the compiler lay that loop out worse (some 45 instructions more a record).
  [[gnu::noinline]] void Flush(Reconciliation& day) {
    Add(day, held_.data(), heldSize_);
    heldSize_ = 0;
  }

 private:
  void Add(Reconciliation& day, const uint64_t* held, std::size_t steps) {
    // The slots asked for early, twice: into L2 as far ahead as a miss from
    // memory takes to be served (some 600 nanoseconds at a step of some
    // five), and from there into L1 a few steps ahead. Asked for once 32
    // ahead, each step of the days in time order took some 2 ns longer, 64
    // ahead some 0.5 ns on the day (its table of 8 MiB).
    constexpr std::size_t FAR_AHEAD = 128;
    constexpr std::size_t AHEAD = 32;
    Riders& riders = day.riders;
    std::size_t k = 0;
    for (; k < steps && riders.capacity == 0; ++k) {  // the first rider makes the table
      auto form = static_cast<uint32_t>(held[k] & ~LATER);
      AddStep(day, forms_[form], quick_[form], static_cast<int32_t>(held[k] >> 32));
    }
    // The table as it is until a rider is added, and Other's tally, kept
    // here: every step adds to it.
    RiderSlot* slots = riders.slots.get();
    unsigned shift = riders.homeShift;
    const Step* forms = forms_.data();
    const QuickStep* quicks = quick_.data();
    KindTally& kept = day.kinds[static_cast<std::size_t>(Kind::Other)];
    KindTally other = kept;
    // A rider's steps often come one after another (files grouped by
    // rider): the slot of the step before is kept, valid while no rider is
    // added, and not looked for again. None at first: no rider is above
    // 32 bits.
    RiderSlot* last = nullptr;
    uint64_t lastRider = ~uint64_t{0};
    auto add = [&](std::size_t i) __attribute__((always_inline)) {
      auto form = static_cast<uint32_t>(held[i] & ~LATER);
      uint64_t rider = held[i] >> 32;
      auto userID = static_cast<int32_t>(rider);
      bool fresh = false;
      if (rider != lastRider) {
        // Nearly always at its home: past it, or met first, the probe's way.
        last = slots + (RiderHash(userID) >> shift);
        if (!Holds(*last, UsedByBits(rider))) [[unlikely]] {
          last = &FindRider(riders, userID, fresh);
          slots = riders.slots.get();
          shift = riders.homeShift;
        }
        lastRider = rider;
      }
      if (!TakeQuick(other, *last, quicks[form])) [[unlikely]] {
        kept = other;
        AddStepAt(day, *last, forms[form], fresh);
        other = kept;
      }
    };
    auto ask = [&](std::size_t i, auto locality) __attribute__((always_inline)) {
      auto userID = static_cast<int32_t>(held[i] >> 32);
      __builtin_prefetch(slots + (RiderHash(userID) >> shift), 1, decltype(locality)::value);
    };
    using ToL2 = std::integral_constant<int, 1>;
    using ToL1 = std::integral_constant<int, 3>;
    for (; k + FAR_AHEAD < steps; ++k) {
      ask(k + FAR_AHEAD, ToL2());
      ask(k + AHEAD, ToL1());
      add(k);
    }
    for (; k + AHEAD < steps; ++k) {
      ask(k + AHEAD, ToL1());
      add(k);
    }
    for (; k < steps; ++k) add(k);
    kept = other;
  }

  // A batch's steps of forms as the window's: a day has few, and they stay
  // in the cache.
  void Meet(const FileBatch& batch, std::size_t file) {
    seen_[file] = batch.serial;
    std::vector<uint32_t>& ids = ids_[file];
    ids.clear();
    for (const Step& form : batch.forms) {
      FormKey key{form.delta, form.basicFee, form.nonAdFee, form.flags};
      auto [at, added] = known_.try_emplace(key, static_cast<uint32_t>(forms_.size()));
      if (added) {
        forms_.push_back(form);
        quick_.push_back(Quick(form));
      }
      ids.push_back(at->second | (IsTransferGetOn(form) ? static_cast<uint32_t>(LATER) : 0));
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
  static_assert(MAX_WINDOW_FORMS < LATER);

  std::vector<Step> forms_;  // the steps of the forms met, but for their riders
  std::vector<QuickStep> quick_;  // their common ways
  std::unordered_map<FormKey, uint32_t, FormHash> known_;  // their places in forms_
  std::array<uint64_t, TERMINALS> seen_{};                 // the batch of each file met last
  std::array<std::vector<uint32_t>, TERMINALS> ids_;       // of its forms
  static constexpr std::size_t HELD_STEPS = std::size_t{1} << 12;
  std::vector<uint64_t> held_;  // room; the first heldSize_ held
  std::size_t heldSize_ = 0;
};

// Steps of a second or round after another into `out`: of each every step
// but a transfer get-on as it comes, the transfer get-ons at its end. No
// branch on a step's kind: each is written to both places and counted in one.
struct Turns {
  uint64_t* out;
  uint64_t* aside;  // the turn's transfer get-ons
  std::size_t n = 0;  // in out
  std::size_t m = 0;  // in aside
  void Put(uint64_t held) {
    static_assert(Window::LATER == uint64_t{1} << 31);
    std::size_t later = held >> 31 & 1;
    out[n] = held;
    aside[m] = held;
    n += later ^ 1;
    m += later;
  }
  void End() {
    std::copy(aside, aside + m, out + n);
    n += m;
    m = 0;
  }
};

// The order of records by time where each file's are in time order: from
// the least second each second met, of it each file's run in file order,
// its transfer get-ons kept aside and put after all the rest. Each record
// is read once and written once, no sorting. A file's records come through
// a cursor whose Take(now, put) hands put each step (as the window holds
// it) of time `now` at its head and tells the time of its next record, or
// NONE when none is left.
class SecondsWalk {
 public:
  static constexpr int64_t NONE = std::numeric_limits<int64_t>::max();

  // The `records` steps of `files` from second `least`, their least, in
  // their order. Ends by the count, so that a record may be of the
  // last second there is.
  template <class Cursor>
  const uint64_t* Walk(std::array<Cursor, TERMINALS>& files, int64_t least, std::size_t records) {
    if (walked_.size() < records) walked_.resize(records);
    if (aside_.size() < records) aside_.resize(records);
    Turns turns{walked_.data(), aside_.data()};
    for (int64_t now = least; turns.n != records;) {
      auto put = [&turns](uint64_t held) { turns.Put(held); };
      int64_t next = NONE;
      for (std::size_t f = 0; f < TERMINALS; ++f) next = std::min(next, files[f].Take(now, put));
      turns.End();
      assert(turns.n <= records);
      // Each second taken is later than the one before until all are: a
      // cursor that skipped a record would otherwise walk on for ever.
      assert(turns.n == records || next > now);
      now = next;
    }
    return turns.out;
  }

 private:
  std::vector<uint64_t> walked_;
  std::vector<uint64_t> aside_;
};

// Where a rider thread is in each file's current batch of its records.
struct Cursors {
  std::array<uint64_t, TERMINALS> serial{};  // the batch
  std::array<std::size_t, TERMINALS> next{};
};

// A rider thread's records of its part in one span of a file, of one batch.
struct PartRun {
  const FileBatch* batch;
  const FileBatch::PartRecord* from;
  const FileBatch::PartRecord* to;
  // By rounds: the span's runs, its first and its last (see RoundRun).
  const RoundRun* firstRound;
  const RoundRun* lastRound;
};

// The part's records of the next span of `spans` from `span` that has any,
// into `run`; false when the stretch has none left in this file.
bool NextRun(const std::vector<Span>& spans, std::size_t& span, std::size_t file, uint8_t part,
             Cursors& cursors, PartRun& run, const std::vector<RoundRun>* rounds = nullptr) {
  while (span < spans.size()) {
    const Span& s = spans[span++];
    const FileBatch::PartList& list = s.batch->mine[part];
    const FileBatch::PartRecord* mine = list.records.get();
    std::size_t& next = cursors.next[file];
    if (cursors.serial[file] != s.batch->serial) {  // spans of a batch begin at its first record
      cursors.serial[file] = s.batch->serial;
      next = 0;
    }
    const FileBatch::PartRecord* from = mine + next;
    const FileBatch::PartRecord* to = std::partition_point(
        from, mine + list.size,
        [end = s.end](const FileBatch::PartRecord& r) { return r.index < end; });
    next = static_cast<std::size_t>(to - mine);
    if (from != to) {
      run = PartRun{s.batch, from, to, nullptr, nullptr};
      if (rounds != nullptr) {
        // Records are taken round by round only as runs (HandOut's Alone and Run).
        assert(s.endRun != s.firstRun);
        run.firstRound = rounds->data() + s.firstRun;
        run.lastRound = rounds->data() + (s.endRun - 1);
      }
      return true;
    }
  }
  return false;
}

// The part's runs of records in a stretch, of file f those from first[f]
// to first[f + 1] (with their rounds where the stretch goes by rounds);
// their records.
std::size_t PartRuns(const Stretch& stretch, uint8_t part, Cursors& cursors,
                     std::vector<PartRun>& runs, std::array<std::size_t, TERMINALS + 1>& first) {
  runs.clear();
  std::size_t records = 0;
  for (std::size_t f = 0; f < TERMINALS; ++f) {
    first[f] = runs.size();
    std::size_t span = 0;
    PartRun run;
    while (NextRun(stretch.spans[f], span, f, part, cursors, run,
                   stretch.byTime ? nullptr : &stretch.runs[f])) {
      runs.push_back(run);
      records += static_cast<std::size_t>(run.to - run.from);
    }
  }
  first[TERMINALS] = runs.size();
  return records;
}

// A part's records of a stretch in the merge's order: of each file in file
// order, of one second or round the files' records in file order, and the
// transfer get-ons after the rest. A part's records are few to a second or
// a round (a seventh of the day's, fewer than one a second over a month),
// where the walk visits every file in every second and the rounds every file
// in every round they meet. In time order they are sorted by their second,
// which reads each record twice or three times however they fall. Round by
// round (files grouped by rider) each file's records go by in increasing
// rounds, mostly many of one file before another's: merged, each file's
// records from its turn up to the next file's head are taken in one go, and
// each record is read once; sorted by round, up to four times, and written
// to places spread over more lines than L1 holds. In time order the files'
// turns are short (a record or two), and the merge cost more than the sort.
class PartOrder {
 public:
  // The part's `records` steps of `runs` (of file f those from first[f] to
  // first[f + 1]) of a stretch in time order, in SecondsWalk's order; null
  // where their seconds are too many to sort by: the walk's.
  const uint64_t* ByTime(const std::vector<PartRun>& runs,
                         const std::array<std::size_t, TERMINALS + 1>& first, std::size_t records,
                         const Parting& parting, Window& window, const report::Riders& table) {
    int64_t least = std::numeric_limits<int64_t>::max();
    int64_t latest = std::numeric_limits<int64_t>::min();
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if (first[f] == first[f + 1]) continue;
      const PartRun& head = runs[first[f]];
      const PartRun& tail = runs[first[f + 1] - 1];
      least = std::min(least, TimeOf(*head.batch, *head.from));
      latest = std::max(latest, TimeOf(*tail.batch, *(tail.to - 1)));
    }
    uint64_t after = static_cast<uint64_t>(latest) - static_cast<uint64_t>(least);
    if (after > std::numeric_limits<uint32_t>::max()) return nullptr;
    PutAll(runs, first, records, parting, window, table, [least](const PartRun& run) {
      const FileBatch& b = *run.batch;
      // Of the seconds after the least modulo 2^32: the batch's first may
      // be before it, each of these records is not.
      auto base = static_cast<uint32_t>(static_cast<uint64_t>(b.firstTime) -
                                        static_cast<uint64_t>(least));
      return [&b, base, least](const FileBatch::PartRecord& r) {
        return b.narrowTimes ? base + r.sinceFirst
                             : static_cast<uint32_t>(
                                   static_cast<uint64_t>(b.scan.records[r.index].TagTime) -
                                   static_cast<uint64_t>(least));
      };
    });
    return Sort(records, 2 * (after + 1));
  }

  // The same of a stretch round by round (runs with their rounds), in the
  // order of the rounds.
  const uint64_t* ByRounds(const std::vector<PartRun>& runs,
                           const std::array<std::size_t, TERMINALS + 1>& first,
                           std::size_t records, const Parting& parting, Window& window,
                           const report::Riders& table) {
    // A file's records go by in increasing rounds.
    uint32_t least = std::numeric_limits<uint32_t>::max();
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if (first[f] == first[f + 1]) continue;
      const PartRun& head = runs[first[f]];
      least = std::min(least, RoundOf(*head.batch, *RunOf(head, *head.from), *head.from));
    }
    PutAll(runs, first, records, parting, window, table, [least](const PartRun& run) {
      return [&run, least, in = RunOf(run, *run.from)](const FileBatch::PartRecord& r) mutable {
        while (in != run.lastRound && in[1].from <= r.index) ++in;
        return RoundOf(*run.batch, *in, r) - least;
      };
    });
    return Merge(records);
  }

 private:
  // The run of the span of `run` that `r` is in.
  static const RoundRun* RunOf(const PartRun& run, const FileBatch::PartRecord& r) {
    return std::partition_point(run.firstRound + 1, run.lastRound + 1,
                                [&r](const RoundRun& x) { return x.from <= r.index; }) -
           1;
  }

  // Puts each record of `runs` with its step, file by file in file order,
  // by its second or round: of record r of `run`, atOf(run)(r).
  template <class AtOf>
  void PutAll(const std::vector<PartRun>& runs,
              const std::array<std::size_t, TERMINALS + 1>& first, std::size_t records,
              const Parting& parting, Window& window, const report::Riders& table,
              const AtOf& atOf) {
    Room(records);
    std::size_t n = 0;
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      begin_[f] = n;
      for (std::size_t k = first[f]; k != first[f + 1]; ++k) {
        const PartRun& run = runs[k];
        const uint32_t* places = window.Places(*run.batch, f);
        auto at = atOf(run);
        for (const FileBatch::PartRecord* p = run.from; p != run.to; ++p, ++n) {
          // Written on the scanning thread's core: asked for well ahead.
          __builtin_prefetch(std::min(p + PART_RECORDS_AHEAD, run.to));
          uint32_t key = parting.Key(p->userID);
          // Its slot, so that the window finds it in the core's cache.
          PrefetchRider(table, static_cast<int32_t>(key));
          Put(n, at(*p), uint64_t{key} << 32 | places[p->form]);
        }
      }
    }
    begin_[TERMINALS] = n;
    assert(n == records);
  }

  void Room(std::size_t records) {
    if (held_.size() < records) {
      held_.resize(records);
      key_.resize(records);
      spareKey_.resize(records);
      aside_.resize(records);
      out_.resize(records);
    }
  }

  // Record n's step, by its second or round `at`.
  void Put(std::size_t n, uint32_t at, uint64_t held) {
    held_[n] = held;
    key_[n] = 2 * uint64_t{at} + (held >> 31 & 1);
  }

  // The `records` steps put, by their keys (below `keys`): counted at once
  // where the keys are few beside the records, otherwise a digit at a time,
  // the low first.
  const uint64_t* Sort(std::size_t records, uint64_t keys) {
    if (keys <= 2 * uint64_t{records} + MIN_KEYS) {
      counts_.assign(static_cast<std::size_t>(keys) + 1, 0);
      for (std::size_t i = 0; i < records; ++i) ++counts_[key_[i] + 1];
      for (std::size_t k = 1; k < counts_.size(); ++k) counts_[k] += counts_[k - 1];
      for (std::size_t i = 0; i < records; ++i) out_[counts_[key_[i]]++] = held_[i];
      return out_.data();
    }
    uint64_t* held = held_.data();
    uint64_t* key = key_.data();
    uint64_t* to = out_.data();
    uint64_t* toKey = spareKey_.data();
    auto bits = static_cast<unsigned>(std::bit_width(keys - 1));
    for (unsigned shift = 0; shift < bits; shift += DIGIT_BITS) {
      std::array<uint32_t, DIGITS + 1> at{};
      for (std::size_t i = 0; i < records; ++i) ++at[(key[i] >> shift & (DIGITS - 1)) + 1];
      for (std::size_t d = 1; d <= DIGITS; ++d) at[d] += at[d - 1];
      for (std::size_t i = 0; i < records; ++i) {
        uint32_t place = at[key[i] >> shift & (DIGITS - 1)]++;
        to[place] = held[i];
        toKey[place] = key[i];
      }
      std::swap(held, to);
      std::swap(key, toKey);
    }
    return held;
  }

  // The `records` steps put, in the merge's order.
  const uint64_t* Merge(std::size_t records) {
    constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();
    // Of each file its next step and the end of its steps, by index.
    std::array<std::size_t, TERMINALS> at;
    std::array<std::size_t, TERMINALS> end;
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      at[f] = begin_[f];
      end[f] = begin_[f + 1];
    }
    const uint64_t* key = key_.data();
    const uint64_t* steps = held_.data();
    Turns turns{out_.data(), aside_.data()};
    while (turns.n != records) {
      // The least head, the files holding it, and the least of the others.
      uint64_t least = NONE;
      uint64_t next = NONE;
      std::size_t holder = 0;
      unsigned holders = 0;
      for (std::size_t f = 0; f < TERMINALS; ++f) {
        if (at[f] == end[f]) continue;
        uint64_t head = key[at[f]] >> 1;
        if (head < least) {
          next = least;
          least = head;
          holder = f;
          holders = 1;
        } else if (head == least) {
          ++holders;
        } else {
          next = std::min(next, head);
        }
      }
      assert(holders != 0);
      if (holders == 1) {
        // Alone in its seconds or rounds before the others' least.
        std::size_t i = at[holder];
        const std::size_t stop = end[holder];
        uint64_t now = least;
        for (; i != stop && key[i] >> 1 < next; ++i) {
          if (key[i] >> 1 != now) {
            turns.End();
            now = key[i] >> 1;
          }
          turns.Put(steps[i]);
        }
        at[holder] = i;
      } else {
        for (std::size_t f = 0; f < TERMINALS; ++f) {
          std::size_t i = at[f];
          for (; i != end[f] && key[i] >> 1 == least; ++i) turns.Put(steps[i]);
          at[f] = i;
        }
      }
      turns.End();
      assert(turns.n <= records);
    }
    return turns.out;
  }

  // Keys counted at once however few the records; the bits of a digit.
  static constexpr uint64_t MIN_KEYS = 2048;
  static constexpr unsigned DIGIT_BITS = 11;
  static constexpr std::size_t DIGITS = std::size_t{1} << DIGIT_BITS;
  static constexpr std::size_t PART_RECORDS_AHEAD = 64;
  std::array<std::size_t, TERMINALS + 1> begin_{};  // of each file's steps in held_
  std::vector<uint32_t> counts_;  // of each key, then where its next goes
  std::vector<uint64_t> held_;    // the steps in file order, then by digits in turn with out_
  std::vector<uint64_t> key_;     // and their keys, in turn with spareKey_
  std::vector<uint64_t> spareKey_;
  std::vector<uint64_t> aside_;   // the merge's transfer get-ons of a second or round
  std::vector<uint64_t> out_;
};

// Follows the riders of `part` through a stretch round by round: of each
// round every step but a transfer get-on in file order, then the transfer
// get-ons.
void FollowRounds(Reconciliation& day, const Stretch& stretch, uint8_t part, Cursors& cursors,
                  Window& window, PartOrder& order, std::vector<PartRun>& runs) {
  std::array<std::size_t, TERMINALS + 1> first{};
  std::size_t records = PartRuns(stretch, part, cursors, runs, first);
  if (records == 0) return;
  window.AddNow(day, order.ByRounds(runs, first, records, stretch.parting, window, day.riders), records);
  window.Bound(day);
}

// SecondsWalk's cursor through one file's runs of a part's records in a
// stretch in time order, [run, end), at `at` in the run's [.., stop). The
// places of a run's forms are asked for as it is entered: a file's next
// batch takes the room of those of the batch before.
struct PartCursor {
  const PartRun* run;
  const PartRun* end;
  const FileBatch::PartRecord* at;
  const FileBatch::PartRecord* stop;
  const uint32_t* places;
  Window* window;
  std::size_t file;
  Parting parting;

  // At the first record of `run`; false when none is left.
  bool Enter() {
    if (run == end) return false;
    at = run->from;
    stop = run->to;
    places = window->Places(*run->batch, file);
    return true;
  }
  int64_t Head() const { return TimeOf(*run->batch, *at); }

  template <class Put>
  int64_t Take(int64_t now, Put& put) {
    if (run == end) return SecondsWalk::NONE;
    for (;;) {
      const FileBatch& b = *run->batch;
      const FileBatch::PartRecord* p = at;
      if (b.narrowTimes) {
        // Of the run's seconds, `now` as its time after the batch's first (the
        // records' times are none before that, nor more than 32 bits after).
        uint64_t since = static_cast<uint64_t>(now) - static_cast<uint64_t>(b.firstTime);
        if (now >= b.firstTime && since <= std::numeric_limits<uint32_t>::max()) {
          auto after = static_cast<uint32_t>(since);
          for (; p != stop && p->sinceFirst == after; ++p) {
            put(uint64_t{parting.Key(p->userID)} << 32 | places[p->form]);
          }
        }
      } else {
        for (; p != stop && b.scan.records[p->index].TagTime == now; ++p) {
          put(uint64_t{parting.Key(p->userID)} << 32 | places[p->form]);
        }
      }
      at = p;
      if (p != stop) return TimeOf(b, *p);
      ++run;
      if (!Enter()) return SecondsWalk::NONE;
    }
  }
};

// Follows the riders of `part` through a stretch in time order: the rounds
// went by in increasing time, and each file's records of such a stretch go
// by in time order, so the order is SecondsWalk's, added at once.
void FollowByTime(Reconciliation& day, const Stretch& stretch, uint8_t part, Cursors& cursors,
                  Window& window, SecondsWalk& walk, PartOrder& order,
                  std::vector<PartRun>& runs) {
  std::array<std::size_t, TERMINALS + 1> first{};
  std::size_t records = PartRuns(stretch, part, cursors, runs, first);
  if (records == 0) return;
  if (const uint64_t* ordered = order.ByTime(runs, first, records, stretch.parting, window, day.riders)) {
    window.AddNow(day, ordered, records);
    window.Bound(day);
    return;
  }
  std::array<PartCursor, TERMINALS> files;
  int64_t least = SecondsWalk::NONE;
  for (std::size_t f = 0; f < TERMINALS; ++f) {
    files[f] = PartCursor{runs.data() + first[f], runs.data() + first[f + 1], nullptr, nullptr,
                          nullptr, &window, f, stretch.parting};
    if (files[f].Enter()) least = std::min(least, files[f].Head());
  }
  window.AddNow(day, walk.Walk(files, least, records), records);
  window.Bound(day);
}

// One rider thread's part of the riders.
struct Part {
  Reconciliation day;
};

void Follow(Broadcast& stretches, Part& part, uint8_t index) {
  bool outOfMemory = false;
  try {
    SharedStretch stretch;
    Cursors at{};
    Window window;
    SecondsWalk walk;
    PartOrder order;
    std::vector<PartRun> runs;
    while (stretches.Take(index, stretch)) {
      if (stretch->byTime) {
        FollowByTime(part.day, *stretch, index, at, window, walk, order, runs);
      } else {
        FollowRounds(part.day, *stretch, index, at, window, order, runs);
      }
      stretch.reset();  // the batches are freed as soon as every thread is done
    }
    window.Flush(part.day);
    EndOfDay(part.day);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory) stretches.Fail();
}

// Where the merge's records go: on this thread into day, or to every rider
// thread.
struct Riders {
  Reconciliation& day;
  std::vector<std::unique_ptr<Part>> parts;  // none: this thread
  Window window;                             // when followed on this thread
  Broadcast stretches;                       // to the rider threads
};

// The merge's view of one file: the batch it is taking records from.
struct Feed {
  reader::Day* day;
  std::size_t file;
  TerminalTally* tally;
  std::shared_ptr<FileBatch> batch;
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

// The merge's records before a horizon H, where every file's batch is in
// time order and H is the least of their last TagTimes: the rounds before H
// take exactly those records, in increasing time (see HandOut), so their
// order is the sort by (TagTime, transfer get-ons after the rest, file,
// place in file): SecondsWalk's.
class TimeGroup {
 public:
  using Heads = std::array<const reader::ReportRecord*, TERMINALS>;

  // Takes the records before H into the window and moves `at` past them;
  // false when there are none. Not inlined: in the merge's loop it made the
  // compiler lay out the round by round way worse (some 10 instructions more
  // a record, files grouped by rider).
  [[gnu::noinline]] bool Take(std::array<Feed, TERMINALS>& feeds, Heads& at, const Heads& stop,
            Reconciliation& day, Window& window) {
    int64_t horizon = std::numeric_limits<int64_t>::max();
    int64_t least = horizon;
    bool any = false;
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if (at[f] == nullptr) continue;
      if (!feeds[f].batch->timeOrdered) return false;
      any = true;
      horizon = std::min(horizon, (stop[f] - 1)->TagTime);
      least = std::min(least, at[f]->TagTime);
    }
    if (!any || least >= horizon) return false;
    std::array<RecordCursor, TERMINALS> files;
    files.fill(RecordCursor{&NO_RECORD, nullptr});
    std::size_t records = 0;
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if (at[f] == nullptr) continue;
      const reader::ReportRecord* to = std::partition_point(
          at[f], stop[f], [horizon](const reader::ReportRecord& r) { return r.TagTime < horizon; });
      // Its batch's last is of H or later: a record at `to` ends every run
      // of a second before H.
      assert(to != stop[f]);
      records += static_cast<std::size_t>(to - at[f]);
      files[f] = RecordCursor{at[f], window.Places(*feeds[f].batch, f)};
      at[f] = to;
    }
    window.AddNow(day, walk_.Walk(files, least, records), records);
    window.Bound(day);
    return true;
  }

 private:
  // SecondsWalk's cursor through a file's records from `at` up to one of
  // H or later (or NO_RECORD), which ends every second it is asked for: no
  // end to be checked at each record.
  struct RecordCursor {
    const reader::ReportRecord* at;
    const uint32_t* places;
    template <class Put>
    int64_t Take(int64_t now, Put& put) {
      const reader::ReportRecord* p = at;
      const uint32_t* placesOf = places;
      for (; p->TagTime == now; ++p) {
        put(uint64_t{static_cast<uint32_t>(p->userID)} << 32 | placesOf[p->form]);
      }
      at = p;
      return p->TagTime;
    }
  };
  static constexpr reader::ReportRecord NO_RECORD{SecondsWalk::NONE, 0, 0};

  SecondsWalk walk_;
};

// On this thread, straight into the window, second by second: each file's
// records of that second in file order, every record but a transfer get-on
// at once, the transfer get-ons after them. Where one file alone holds the
// least second, its records before the others' least are taken in one go;
// where every file's batch is in time order, all before their horizon.
effects::Status Merge(std::array<Feed, TERMINALS>& feeds, Reconciliation& day, Window& window) {
  // Each file's next record and its batch's end, or none when it ended.
  std::array<const reader::ReportRecord*, TERMINALS> at{};
  std::array<const reader::ReportRecord*, TERMINALS> stop{};
  auto refill = [&](std::size_t file) {
    Feed& f = feeds[file];
    effects::Status refilled = Refill(f);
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
  std::vector<uint64_t> later;
  auto endRound = [&] {
    for (uint64_t held : later) window.Push(day, held);
    later.clear();
    window.Bound(day);
  };
  // File f alone holds the least time: its records before `next` (the
  // others' least, if any), a round for each run of one time. A batch's
  // records are written straight into the window's room in one pass with no
  // branch on a step's kind (as SecondsWalk takes them: each written to both
  // places and counted in one), a round's transfer get-ons put after the
  // rest when its time ends (Turns). Where the batch ends inside a round, its
  // get-ons wait for the round's end in the next batch. The forms are let
  // go only between batches: nothing else adds to them.
  std::vector<uint64_t> aside;
  auto alone = [&](std::size_t file, bool bounded, std::time_t next) -> effects::Status {
    const reader::ReportRecord* p = at[file];
    std::time_t last = p->TagTime;
    std::size_t m = 0;  // the round's transfer get-ons, in aside
    for (;;) {
      const reader::ReportRecord* end = stop[file];
      std::size_t room = static_cast<std::size_t>(end - p) + m;
      if (aside.size() < room) aside.resize(room);
      Turns turns{window.Room(room), aside.data(), 0, m};
      const uint32_t* places = window.Places(*feeds[file].batch, file);
      bool ended = false;  // at a record of a time not taken
      for (; p != end; ++p) {
        std::time_t t = p->TagTime;
        if (t != last) {
          turns.End();
          if (bounded && t >= next) {
            ended = true;
            break;
          }
          last = t;
        }
        turns.Put(uint64_t{static_cast<uint32_t>(p->userID)} << 32 | places[p->form]);
      }
      window.Pushed(day, turns.n);
      m = turns.m;
      if (ended) break;
      if (m == 0) window.Bound(day);  // nothing held outside the window
      if (effects::Status refilled = refill(file); !refilled.ok()) return refilled;
      if (at[file] == nullptr) break;  // the file ended
      p = at[file];
      if (p->TagTime != last && bounded && p->TagTime >= next) break;
    }
    if (at[file] != nullptr) at[file] = p;
    Turns lastRound{window.Room(m), aside.data(), 0, m};
    lastRound.End();
    window.Pushed(day, lastRound.n);
    window.Bound(day);
    return effects::Ok();
  };
  TimeGroup group;
  for (;;) {
    if (group.Take(feeds, at, stop, day, window)) continue;
    // The least time, the files holding it, and the least of the others.
    std::time_t now = 0;
    std::size_t holders = 0;
    std::size_t holder = 0;
    bool bounded = false;
    std::time_t next = 0;
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      if (at[file] == nullptr) continue;
      std::time_t t = at[file]->TagTime;
      if (holders == 0 || t < now) {
        if (holders != 0) {
          next = now;
          bounded = true;
        }
        now = t;
        holders = 1;
        holder = file;
      } else if (t == now) {
        ++holders;
      } else if (!bounded || t < next) {
        next = t;
        bounded = true;
      }
    }
    if (holders == 0) break;
    if (holders == 1) {
      if (effects::Status taken = alone(holder, bounded, next); !taken.ok()) return taken;
      continue;
    }
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      while (at[file] != nullptr && at[file]->TagTime == now) {
        const uint32_t* places = window.Places(*feeds[file].batch, file);
        const reader::ReportRecord* p = at[file];
        do {
          uint64_t held = uint64_t{static_cast<uint32_t>(p->userID)} << 32 | places[p->form];
          if ((held & Window::LATER) != 0) {
            later.push_back(held);
          } else {
            window.Push(day, held);
          }
        } while (++p != stop[file] && p->TagTime == now);
        at[file] = p;
        if (p == stop[file]) {
          if (effects::Status refilled = refill(file); !refilled.ok()) return refilled;
        }
      }
    }
    endRound();
  }
  return effects::Ok();
}

// The merge for the rider threads. Where some file's batch is not in time
// order it goes round by round, writing each record's round. Where every
// file's batch is (as the scanning thread found), it takes at once every
// record before H, the least last TagTime of the files' batches, and then
// the round of H: with each batch in time order, the rounds before H take
// exactly the records before H, in increasing time, and no other batch; so
// their order is their time's, and the merge need only find where each file's
// records before H end. The round of H may go on into a file's next batches.
class HandOut {
 public:
  HandOut(std::array<Feed, TERMINALS>& feeds, Riders& to) : feeds_(feeds), to_(to) {}

  effects::Status Run() {
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if (feeds_[f].ended) continue;
      if (effects::Status refilled = Refill(f); !refilled.ok()) return refilled;
    }
    while (live_ != 0) {
      effects::Status step = unordered_ == 0 ? Horizon() : Rounds();
      if (!step.ok()) return step;
    }
    HandOver();
    return effects::Ok();
  }

 private:
  static constexpr int64_t NONE = std::numeric_limits<int64_t>::max();

  // Round by round while some file's batch is not in time order. Where one
  // file alone holds the least time, its records before the others' least
  // are taken in one go, a round for each run of one time.
  effects::Status Rounds() {
    if (filling_->byTime) HandOver();
    while (live_ != 0 && unordered_ != 0) {
      int64_t now = time_[0];
      for (std::size_t f = 1; f < TERMINALS; ++f) now = std::min(now, time_[f]);
      unsigned least = 0;
      for (std::size_t f = 0; f < TERMINALS; ++f) least |= unsigned{time_[f] == now} << f;
      least &= live_;
      if ((least & (least - 1)) == 0) {
        auto f = static_cast<std::size_t>(__builtin_ctz(least));
        int64_t next = NONE;
        for (std::size_t g = 0; g < TERMINALS; ++g) next = std::min(next, g == f ? NONE : time_[g]);
        if (effects::Status alone = Alone(f, next); !alone.ok()) return alone;
      } else {
        for (; least != 0; least &= least - 1) {
          auto f = static_cast<std::size_t>(__builtin_ctz(least));
          if (effects::Status run = Run(f, now); !run.ok()) return run;
        }
        ++round_;
      }
      if (taken_ >= STRETCH_RECORDS) HandOver();
    }
    return effects::Ok();
  }

  // File f's records from its next while before `next` (or of the time
  // before), each run of one time a round. Of a batch not in time order the
  // rounds are told by a run (its records' rounds go up with their changes
  // of time), of one in time order written out.
  effects::Status Alone(std::size_t f, int64_t next) {
    const reader::ReportRecord* p = at_[f];
    int64_t last = p->TagTime;
    uint32_t round = round_;
    for (;;) {
      const reader::ReportRecord* stop = stop_[f];
      FileBatch& batch = *feeds_[f].batch;
      const reader::ReportRecord* records = batch.scan.records.data();
      const reader::ReportRecord* from = p;
      int64_t t = p->TagTime;
      round += t != last ? 1 : 0;  // that of the first record
      if (batch.timeOrdered) {
        filling_->runs[f].push_back(RoundRun{static_cast<uint32_t>(p - records), 0});
        uint32_t* rounds = batch.rounds.get();
        for (;;) {
          rounds[p - records] = round;
          last = t;
          if (++p == stop) break;
          t = p->TagTime;
          if (t >= next && t != last) break;
          round += t != last ? 1 : 0;
        }
      } else {
        uint32_t base = round - changes_[f];
        filling_->runs[f].push_back(RoundRun{static_cast<uint32_t>(p - records), base});
        for (;;) {
          last = t;
          if (++p == stop) break;
          t = p->TagTime;
          if (t >= next && t != last) break;
          round += t != last ? 1 : 0;
        }
        // The changes up to the first not taken: its time is not the last's.
        if (p != stop) changes_[f] = round - base + 1;
      }
      taken_ += static_cast<std::size_t>(p - from);
      at_[f] = p;
      if (p != stop) {
        time_[f] = t;
        break;
      }
      if (effects::Status refilled = Refill(f); !refilled.ok()) return refilled;
      if ((live_ >> f & 1) == 0) break;
      p = at_[f];
      // A new round may wait for the hand-over, so that a stretch holds few batches.
      bool sameRound = p->TagTime == last;
      if (!sameRound && (p->TagTime >= next || taken_ >= STRETCH_RECORDS)) break;
    }
    round_ = round + 1;
    return effects::Ok();
  }

  // File f's run of records of time `now`, into the round.
  effects::Status Run(std::size_t f, int64_t now) {
    for (;;) {
      const reader::ReportRecord* p = at_[f];
      FileBatch& batch = *feeds_[f].batch;
      const reader::ReportRecord* records = batch.scan.records.data();
      if (batch.timeOrdered) {
        filling_->runs[f].push_back(RoundRun{static_cast<uint32_t>(p - records), 0});
        uint32_t* rounds = batch.rounds.get();
        do {
          rounds[p - records] = round_;
          ++p;
        } while (p != stop_[f] && p->TagTime == now);
      } else {
        filling_->runs[f].push_back(
            RoundRun{static_cast<uint32_t>(p - records), round_ - changes_[f]});
        do {
          ++p;
        } while (p != stop_[f] && p->TagTime == now);
        ++changes_[f];  // the next, if any, is of another time
      }
      taken_ += static_cast<std::size_t>(p - at_[f]);
      at_[f] = p;
      if (p != stop_[f]) {
        time_[f] = p->TagTime;
        return effects::Ok();
      }
      if (effects::Status refilled = Refill(f); !refilled.ok()) return refilled;
      if ((live_ >> f & 1) == 0 || time_[f] != now) return effects::Ok();
    }
  }

  // Every record before H at once, then the round of H.
  effects::Status Horizon() {
    int64_t horizon = NONE;
    int64_t least = NONE;
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if ((live_ >> f & 1) == 0) continue;
      horizon = std::min(horizon, (stop_[f] - 1)->TagTime);
      least = std::min(least, time_[f]);
    }
    // A stretch by time holds rounds in increasing time only.
    if (!filling_->byTime || (started_ && least <= lastHorizon_)) HandOver();
    filling_->byTime = true;
    started_ = true;
    lastHorizon_ = horizon;
    auto earlier = [](const reader::ReportRecord& r, int64_t t) { return r.TagTime < t; };
    auto notLater = [](int64_t t, const reader::ReportRecord& r) { return t < r.TagTime; };
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if ((live_ >> f & 1) == 0) continue;
      const reader::ReportRecord* to = std::lower_bound(at_[f], stop_[f], horizon, earlier);
      if (to != stop_[f] && to->TagTime == horizon)
        to = std::upper_bound(to, stop_[f], horizon, notLater);
      taken_ += static_cast<std::size_t>(to - at_[f]);
      at_[f] = to;
      if (to != stop_[f]) {
        time_[f] = to->TagTime;
        continue;
      }
      // The round of H goes on into the next batches while their records are of H.
      for (;;) {
        if (effects::Status refilled = Refill(f); !refilled.ok()) return refilled;
        if ((live_ >> f & 1) == 0 || time_[f] != horizon) break;
        const reader::ReportRecord* p = at_[f];
        while (p != stop_[f] && p->TagTime == horizon) ++p;
        taken_ += static_cast<std::size_t>(p - at_[f]);
        at_[f] = p;
        if (p != stop_[f]) {
          time_[f] = p->TagTime;
          break;
        }
      }
    }
    if (taken_ >= STRETCH_RECORDS) HandOver();
    return effects::Ok();
  }

  // The records of file f's batch taken since its last span into the stretch.
  void AddSpan(std::size_t f) {
    if (at_[f] == from_[f]) return;
    const std::shared_ptr<FileBatch>& batch = feeds_[f].batch;
    const reader::ReportRecord* records = batch->scan.records.data();
    std::vector<Span>& spans = filling_->spans[f];
    if (spans.empty() || spans.back().batch != batch.get()) filling_->batches.push_back(batch);
    auto runs = static_cast<uint32_t>(filling_->runs[f].size());
    spans.push_back(Span{batch.get(), static_cast<uint32_t>(from_[f] - records),
                         static_cast<uint32_t>(at_[f] - records), firstRun_[f], runs});
    firstRun_[f] = runs;
    from_[f] = at_[f];
  }

  // File f's next batch with records, or its end.
  effects::Status Refill(std::size_t f) {
    Feed& feed = feeds_[f];
    if (feed.batch != nullptr) {
      AddSpan(f);
      if (!feed.batch->timeOrdered) --unordered_;
    }
    effects::Status refilled = report::Refill(feed);
    if (feed.ended) {
      live_ &= ~(1u << f);
      time_[f] = NONE;
      return refilled;
    }
    live_ |= 1u << f;
    const reader::ReportRecord* records = feed.batch->scan.records.data();
    from_[f] = at_[f] = records;
    stop_[f] = records + feed.batch->size();
    changes_[f] = 0;
    time_[f] = records->TagTime;
    if (!feed.batch->timeOrdered) ++unordered_;
    return refilled;
  }

  // The stretch so far to every rider thread.
  void HandOver() {
    for (std::size_t f = 0; f < TERMINALS; ++f) {
      if ((live_ >> f & 1) != 0) AddSpan(f);
    }
    taken_ = 0;
    round_ = 0;
    started_ = false;
    firstRun_.fill(0);
    if (filling_->batches.empty()) {
      filling_->byTime = false;
      return;
    }
    SharedStretch stretch = std::move(filling_);
    filling_ = std::make_shared<Stretch>(to_.parts.size());
    if (!to_.stretches.Give(std::move(stretch))) throw std::bad_alloc();
  }

  std::array<Feed, TERMINALS>& feeds_;
  Riders& to_;
  std::shared_ptr<Stretch> filling_ = std::make_shared<Stretch>(to_.parts.size());
  // Of each file: its next record, its batch's end, the first record not in
  // a span yet, and its next record's time (NONE when it ended: see live_).
  std::array<const reader::ReportRecord*, TERMINALS> at_{};
  std::array<const reader::ReportRecord*, TERMINALS> stop_{};
  std::array<const reader::ReportRecord*, TERMINALS> from_{};
  std::array<int64_t, TERMINALS> time_{NONE, NONE, NONE, NONE, NONE, NONE};
  // Of a batch not in time order, the changes of time up to its next record.
  std::array<uint32_t, TERMINALS> changes_{};
  std::array<uint32_t, TERMINALS> firstRun_{};  // its runs not in a span yet
  unsigned live_ = 0;       // the files not ended, a bit each
  unsigned unordered_ = 0;  // of those, the ones whose batch is not in time order
  std::size_t taken_ = 0;   // records taken into the stretch
  uint32_t round_ = 0;      // of the stretch's rounds
  bool started_ = false;    // the stretch by time holds a horizon's records
  int64_t lastHorizon_ = 0;
};
static_assert(TERMINALS <= 32 && MAX_PARTS <= 256);

// Ends the rider threads, however the merge ends: they end with what they
// were given.
struct EndRiders {
  Riders& riders;
  ~EndRiders() {
    riders.stretches.Finish();
  }
};

// The rider threads, as many as the system starts of `wanted`.
void StartRiders(Riders& riders, unsigned wanted, std::vector<std::jthread>& threads) {
  // Room for all first: a part's place lost after its thread started would
  // leave the thread following a part that is gone.
  try {
    threads.reserve(threads.size() + wanted);
    riders.parts.reserve(riders.parts.size() + wanted);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (unsigned p = 0; p < wanted; ++p) {
    riders.stretches.Join();
    try {
      auto part = std::make_unique<Part>();
      threads.emplace_back(Follow, std::ref(riders.stretches), std::ref(*part),
                           static_cast<uint8_t>(p));
      riders.parts.push_back(std::move(part));
    } catch (const std::system_error&) {
      riders.stretches.Leave();
      break;
    } catch (const std::bad_alloc&) {
      riders.stretches.Leave();
      break;
    }
  }
}

// With rider threads, the reading threads at the least.
constexpr unsigned MIN_SCANNING_THREADS = 2;

// Of the chunks of a file, those scanned ahead of the merge: enough to keep
// the scanning threads busy, few enough to hold little.
std::size_t Lookahead(unsigned threads) {
  return 2 + threads / 3;
}

// Of a chunk's text, the bytes a line for which a batch made ahead has room:
// the days seen run 40 to 45; where lines are shorter a batch's room grows
// as its chunk is scanned. Chunks longer than the default are given the
// default's.
constexpr std::size_t LINE_BYTES_ROOMED = 32;
std::size_t RecordsRoomed(std::size_t chunkBytes) {
  return std::min(chunkBytes, PART_BYTES) / LINE_BYTES_ROOMED + 1;
}

// The batches a reading with rider threads holds at a time, about: each
// file's chunks scanned ahead of the merge (a larger file's lookahead is
// larger, see reader::Day), those the stretches handed over hold (each
// holds a batch or two of each file, and the next shares one), and one on
// each scanning thread. Fewer: the rest are made as they are needed; more
// cost only the room never touched.
std::size_t BatchesHeld(const reader::Options& o) {
  return (TERMINALS + 2) * o.lookahead + STRETCHES_AHEAD * TERMINALS + o.threads;
}

effects::Status Read(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                     Reconciliation& day, ReadThreads& used) {
  unsigned asked = 1;
  if (options.threads) {
    asked = options.threadCount != 0 ? options.threadCount : cli::UsableCores();
  }
  BatchPool& pool = Batches();
  Riders riders{day, {}, Window(), {}};
  effects::Status read = effects::Ok();
  {
    std::vector<std::jthread> threads;
    EndRiders endAtEnd{riders};  // before the threads are joined
    unsigned wantedRiders = asked > 1 ? std::clamp(asked / 2, 1u, MAX_PARTS) : 0;
    StartRiders(riders, wantedRiders, threads);
    std::size_t parts = riders.parts.size();
    reader::Options o;
    // The threads that do not follow riders scan (this one mostly waits):
    // as many again as the cores only crowd them, slower on every layout.
    // Without rider threads, all is read on as many as asked (1: this one).
    o.threads =
        parts == 0 ? asked : std::max(MIN_SCANNING_THREADS, asked - static_cast<unsigned>(parts));
    o.chunkBytes = options.partBytes;
    o.lookahead = Lookahead(asked);
    o.callerScans = false;  // this thread merges
    o.sideBySide = true;
    o.missingIsEmpty = options.missingIsEmpty;
    uint64_t reading = ++readings;
    reader::Day files(fx, o, [&pool, parts, reading](std::size_t) {
      return std::make_unique<RoutedPiece>(pool, parts, reading);
    });
    reader::Names open;
    for (std::size_t i = 0; i < TERMINALS; ++i) open[i] = names[i].c_str();
    read = files.Open(open);
    if (read.ok() && parts != 0) {
      pool.Prepare(std::min(BatchesHeld(o), files.chunks()), RecordsRoomed(o.chunkBytes), parts);
    }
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
        read = Merge(feeds, day, riders.window);
      } else {
        read = HandOut(feeds, riders).Run();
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
  bool outOfMemory = riders.stretches.outOfMemory();
  for (const auto& part : riders.parts) AddPart(day, part->day);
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
