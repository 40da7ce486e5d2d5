// The six files read side by side a batch at a time, each record handed on
// in journey order as soon as no earlier one can still come. With threads,
// each file is read and scanned a few batches ahead on a thread of its own,
// which calls only Read or ReadAt on its own file; the merge stays here.
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "report/DayWalk.h"

namespace report {

namespace {

using terminal::TerminalData;
using Batch = std::vector<TerminalData>;

// Batches a file's thread may have scanned before the merge takes them.
constexpr std::size_t BATCHES_AHEAD = 4;

// The next batch of db's records into `batch`; false when there are no more.
bool Scan(DbRecords& db, Batch& batch) {
  batch.clear();
  if (!NextRecords(db)) return false;
  settlement::ForEachRecord(db.store, [&](const TerminalData& r) { batch.push_back(r); });
  return true;
}

// A file's batches scanned ahead on a thread of its own.
class ReadAhead {
 public:
  explicit ReadAhead(DbRecords& db) : thread_([this, &db] { Run(db); }) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next batch in place of `batch`, which is done with; false at the end.
  bool Next(Batch& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || !full_.empty(); });
    spare_.push_back(std::move(batch));
    batch = {};
    if (full_.empty()) return false;
    batch = std::move(full_.front());
    full_.pop_front();
    changed_.notify_all();
    return true;
  }

 private:
  void Run(DbRecords& db) {
    Batch batch;
    while (Scan(db, batch)) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || full_.size() < BATCHES_AHEAD; });
      if (stop_) break;
      full_.push_back(std::move(batch));
      batch = {};
      if (!spare_.empty()) {
        batch = std::move(spare_.back());
        spare_.pop_back();
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> full_;
  std::vector<Batch> spare_;
  bool ended_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

struct Feed {
  DbRecords db;
  Batch batch;
  std::size_t next = 0;
  int64_t number = 0;  // records handed on so far
  bool ended = false;
  std::unique_ptr<ReadAhead> ahead;  // with threads
};

void Refill(Feed& f) {
  f.next = 0;
  do {
    f.ended = f.ahead ? !f.ahead->Next(f.batch) : !Scan(f.db, f.batch);
  } while (!f.ended && f.batch.empty());
}

constexpr bool IsTransferGetOn(const TerminalData& r) {
  return r.InOutFlag == 'I' && r.TransferFlag == 'T';
}

// Second by second until every file has ended.
effects::Status Merge(std::array<Feed, TERMINALS>& feeds, const DayVisitor& visit) {
  std::vector<PlacedRecord> later;
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (const Feed& f : feeds) {
      if (f.ended) continue;
      std::time_t t = f.batch[f.next].TagTime;
      if (!any || t < now) now = t;
      any = true;
    }
    if (!any) return effects::Ok();
    later.clear();
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      Feed& f = feeds[file];
      while (!f.ended && f.batch[f.next].TagTime == now) {
        PlacedRecord placed{file, ++f.number, f.batch[f.next]};
        if (++f.next == f.batch.size()) Refill(f);
        if (IsTransferGetOn(placed.record)) {
          later.push_back(placed);
        } else if (effects::Status s = visit.record(placed); !s.ok()) {
          return s;
        }
      }
    }
    for (const PlacedRecord& placed : later) {
      if (effects::Status s = visit.record(placed); !s.ok()) return s;
    }
  }
}

}  // namespace

effects::Status WalkDay(effects::Effects& fx, const Sources& names, bool missingIsEmpty,
                        bool threads, const DayVisitor& visit, WalkedFiles& files) {
  std::array<Feed, TERMINALS> feeds;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    files[i] = WalkedFile{};
    effects::Status opened = OpenDb(fx, feeds[i].db, names[i].c_str());
    if (!opened.ok() && missingIsEmpty && opened.error == ENOENT) {
      feeds[i].ended = true;
      files[i].present = false;
    } else if (!opened.ok()) {
      return opened;
    }
  }
  if (visit.opened) {
    if (effects::Status s = visit.opened(); !s.ok()) return s;
  }
  for (Feed& f : feeds) {
    if (f.ended) continue;
    try {
      if (threads) f.ahead = std::make_unique<ReadAhead>(f.db);
    } catch (const std::system_error&) {
      // A thread the system will not start: the file is read on this one.
    }
    Refill(f);
  }
  effects::Status merged = Merge(feeds, visit);
  for (Feed& f : feeds) f.ahead.reset();  // every thread done with its file
  if (!merged.ok()) return merged;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const FileReadResult& r = feeds[i].db.result;
    if (r.error != 0) return effects::Fail(effects::What::Read, names[i].c_str(), r.error);
    files[i].result = r;
  }
  return effects::Ok();
}

}  // namespace report
