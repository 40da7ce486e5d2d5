// The six files read side by side a chunk at a time through the day's
// reader, each record handed on in journey order as soon as no earlier one
// can still come; with threads the reader scans each file a few chunks ahead.
#include <memory>
#include <vector>

#include "report/DayWalk.h"
#include "report/ReadDay.h"

namespace report {

namespace {

using records::TerminalData;

// Chunks of a file its thread may have scanned before the merge takes them.
constexpr std::size_t CHUNKS_AHEAD = 4;

struct Feed {
  std::unique_ptr<reader::Piece> piece;
  const std::vector<TerminalData>* batch = nullptr;
  std::size_t next = 0;
  int64_t number = 0;  // records handed on so far
  bool ended = false;
};

// The file's next chunk that holds a record; ended at the file's end.
effects::Status Refill(reader::Day& day, std::size_t file, Feed& f) {
  for (;;) {
    f.next = 0;
    if (effects::Status s = day.Next(file, f.piece); !s.ok()) return s;
    if (!f.piece) {
      f.ended = true;
      return effects::Ok();
    }
    f.batch = &static_cast<reader::RecordPiece&>(*f.piece).records;
    if (!f.batch->empty()) return effects::Ok();
  }
}

constexpr bool IsTransferGetOn(const TerminalData& r) {
  return r.InOutFlag == 'I' && r.TransferFlag == 'T';
}

// Second by second until every file has ended.
effects::Status Merge(reader::Day& day, std::array<Feed, TERMINALS>& feeds,
                      const DayVisitor& visit) {
  std::vector<PlacedRecord> later;
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (const Feed& f : feeds) {
      if (f.ended) continue;
      std::time_t t = (*f.batch)[f.next].TagTime;
      if (!any || t < now) now = t;
      any = true;
    }
    if (!any) return effects::Ok();
    later.clear();
    for (std::size_t file = 0; file < TERMINALS; ++file) {
      Feed& f = feeds[file];
      while (!f.ended && (*f.batch)[f.next].TagTime == now) {
        PlacedRecord placed{file, ++f.number, (*f.batch)[f.next]};
        if (++f.next == f.batch->size()) {
          if (effects::Status s = Refill(day, file, f); !s.ok()) return s;
        }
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

effects::Status Walk(reader::Day& day, const Sources& names, const DayVisitor& visit,
                     WalkedFiles& files) {
  reader::Names opened;
  for (std::size_t i = 0; i < TERMINALS; ++i) opened[i] = names[i].c_str();
  if (effects::Status s = day.Open(opened); !s.ok()) return s;
  if (visit.opened) {
    if (effects::Status s = visit.opened(); !s.ok()) return s;
  }
  if (effects::Status s = day.Start(); !s.ok()) return s;
  std::array<Feed, TERMINALS> feeds;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    if (effects::Status s = Refill(day, i, feeds[i]); !s.ok()) return s;
  }
  if (effects::Status s = Merge(day, feeds, visit); !s.ok()) return s;
  for (std::size_t i = 0; i < TERMINALS; ++i) files[i] = day.End(i);
  return effects::Ok();
}

}  // namespace

effects::Status WalkDay(effects::Effects& fx, const Sources& names, bool missingIsEmpty,
                        bool threads, const DayVisitor& visit, WalkedFiles& files) {
  files = WalkedFiles{};
  reader::Options options;
  // With threads, one a file scans its chunks a few ahead of the merge,
  // which stays on the caller's thread; so memory stays a few chunks a file.
  options.threads = threads ? static_cast<unsigned>(TERMINALS) + 1 : 1;
  options.lookahead = threads ? CHUNKS_AHEAD : 0;
  options.chunkBytes = PART_BYTES;
  options.missingIsEmpty = missingIsEmpty;
  reader::Day day(fx, options, [](std::size_t) { return std::make_unique<reader::RecordPiece>(); });
  return day.Close(Walk(day, names, visit, files));
}

}  // namespace report
