// The six databases merged into journey order: each file in its own order,
// across files the earliest TagTime first; of the records of one TagTime,
// the transfer get-ons last (each continues a get-off of that second, which
// may stand in a later file), the others in file order, 1111.txt's first.
//
// The day's reader hands each file's records out a chunk at a time, in file
// order; the threads that scan a chunk also tally it and put each record's
// step with the others of its rider's part (by a hash of the user ID). This
// thread only merges the six: it finds each second's range of records in
// each file and hands these rounds to every rider thread, which follows the
// steps of its part's riders in a table of its own. Each rider's steps so
// come in exactly the merge's order, whatever the number of threads, and the
// parts' kinds are added at the end. Only a few chunks of each file are held,
// and a chunk is freed when every rider thread is done with it.
#include <algorithm>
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
#include <vector>

#include "cli/options.h"
#include "reader/Reader.h"
#include "report/ReadDay.h"

namespace report {

namespace {

using records::TerminalData;

// Batches a thread may have ready before it waits for the one that takes them.
constexpr std::size_t PIPE_BATCHES = 4;
// The riders' slots a few records ahead are asked for while these are
// followed: the rider table is far larger than the cache.
constexpr std::size_t AHEAD = 8;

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

// Routes the steps of `count` records, which each(f) calls f on, to their
// riders' parts.
template <class Each>
SharedBatch Route(Each&& each, std::size_t count, std::size_t parts) {
  auto batch = std::make_shared<FileBatch>();
  batch->times.reserve(count);
  batch->routes.reserve(count + ROUTE_PADDING);
  batch->steps.resize(parts);
  for (std::vector<Step>& s : batch->steps) s.reserve(count / parts + count / 8 + 16);
  each([&](const Step& step) {
    std::size_t p = PartOf(step.userID, parts);
    batch->times.push_back(step.time);
    batch->routes.push_back(static_cast<uint8_t>(p | (IsTransferGetOn(step) ? ROUTE_TRANSFER : 0)));
    batch->steps[p].push_back(step);
  });
  batch->routes.resize(count + ROUTE_PADDING, 0xFF);  // read 8 at a time
  return batch;
}

// A chunk of a file's records, tallied and routed on the thread that scanned
// it: each form of records once, times its count, and of each record its
// time. The records are scanned into room the thread keeps from chunk to
// chunk: a chunk's vector of its own would be mapped and unmapped each time.
struct RoutedPiece : reader::Piece {
  explicit RoutedPiece(std::size_t riderParts) : parts(riderParts) {}
  std::size_t parts;
  TerminalTally tally;
  SharedBatch batch;
  static reader::ReportScan& Scratch() {
    static thread_local reader::ReportScan scan;
    return scan;
  }
  reader::ScanOutcome Scan(reader::ScanInput& in) override {
    Scratch().records.clear();
    Scratch().forms.clear();
    return reader::ScanReport(in, Scratch());
  }
  void Finish() override {
    const reader::ReportScan& scan = Scratch();
    static thread_local std::vector<Step> formSteps;
    formSteps.clear();
    for (const reader::ReportForm& f : scan.forms) {
      TerminalData r{};
      r.TerminalID = f.fields.TerminalID;
      r.basicFee = f.basicFee;
      r.nonAdFee = f.fields.nonAdFee;
      r.addFee = f.fields.addFee;
      r.TransferFlag = f.fields.TransferFlag;
      r.accureMoney = f.fields.accureMoney;
      r.InOutFlag = f.fields.InOutFlag;
      formSteps.push_back(TallyForm(tally, r, f.count));
    }
    auto each = [&](auto&& f) {
      for (const reader::ReportRecord& r : scan.records) {
        TallyTime(tally, r.TagTime);
        Step step = formSteps[r.form];
        step.time = r.TagTime;
        step.userID = r.userID;
        f(step);
      }
    };
    batch = Route(each, scan.records.size(), parts);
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
  reader::Day* day;
  std::size_t file;
  TerminalTally* tally;
  SharedBatch batch;
  std::size_t next = 0;
  bool ended = false;
};

// The next chunk with records into f.batch, or the file's end.
effects::Status Refill(Feed& f) {
  f.next = 0;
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

// Second by second: each file's records of that second in file order, every
// record but a transfer get-on at once, the transfer get-ons after them. The
// merge only finds each second's ranges; the rider threads follow them.
effects::Status Merge(std::array<Feed, TERMINALS>& feeds, Riders& to) {
  for (Feed& f : feeds) {
    if (f.ended) continue;
    if (effects::Status refilled = Refill(f); !refilled.ok()) return refilled;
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
        if (end == times.size()) {
          if (effects::Status refilled = Refill(f); !refilled.ok()) return refilled;
        }
      }
    }
    rounds.roundEnds.push_back(rounds.ranges.size());
    if (rounds.records >= ROUNDS_RECORDS) HandOver(to);
  }
  HandOver(to);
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
  Riders riders{day, {}, std::make_shared<Rounds>(), {}, {}, {}};
  effects::Status read = effects::Ok();
  {
    std::vector<std::jthread> threads;
    EndRiders endAtEnd{riders};  // before the threads are joined
    unsigned wantedRiders = asked > 1 ? std::clamp(asked / 2, 1u, MAX_PARTS) : 0;
    StartRiders(riders, wantedRiders, threads);
    std::size_t parts = PartCount(riders);
    reader::Options o;
    o.threads = asked;
    o.chunkBytes = options.partBytes;
    o.lookahead = Lookahead(asked);
    o.callerScans = false;  // this thread merges
    o.missingIsEmpty = options.missingIsEmpty;
    reader::Day files(fx, o, [parts](std::size_t) { return std::make_unique<RoutedPiece>(parts); });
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
        feeds[i] = Feed{&files, i, &day.terminals[i], {}, 0, false};
      }
      read = Merge(feeds, riders);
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
  if (riders.parts.empty()) EndOfDay(day);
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
