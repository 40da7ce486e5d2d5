// The six files read side by side a batch at a time, each record handed on
// in journey order as soon as no earlier one can still come.
#include <cerrno>
#include <vector>

#include "report/DayWalk.h"

namespace report {

namespace {

using terminal::TerminalData;

struct Feed {
  DbRecords db;
  std::vector<TerminalData> batch;
  std::size_t next = 0;
  int64_t number = 0;  // records handed on so far
  bool ended = false;
};

void Refill(Feed& f) {
  f.batch.clear();
  f.next = 0;
  if (!NextRecords(f.db)) {
    f.ended = true;
    return;
  }
  settlement::ForEachRecord(f.db.store, [&](const TerminalData& r) { f.batch.push_back(r); });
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
                        const DayVisitor& visit, WalkedFiles& files) {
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
    if (!f.ended) Refill(f);
  }
  if (effects::Status s = Merge(feeds, visit); !s.ok()) return s;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const FileReadResult& r = feeds[i].db.result;
    if (r.error != 0) return effects::Fail(effects::What::Read, names[i].c_str(), r.error);
    files[i].result = r;
  }
  return effects::Ok();
}

}  // namespace report
