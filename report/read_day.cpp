// The six databases merged into journey order: each file in its own order,
// across files the earliest TagTime first, the records of one time in
// journey order (AddSameTime). Only the current batch of each file is held.
#include <cerrno>
#include <ctime>
#include <new>
#include <vector>

#include "report/DbRecords.h"
#include "report/ReadDay.h"

namespace report {

namespace {

effects::Status Read(effects::Effects& fx, const Sources& names, const ReadOptions& options,
                     Reconciliation& day) {
  std::array<DbRecords, TERMINALS> dbs;
  std::array<std::vector<terminal::TerminalData>, TERMINALS> batches;
  std::array<std::size_t, TERMINALS> next{};
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    effects::Status opened = OpenDb(fx, dbs[i], names[i].c_str());
    if (!opened.ok() && options.missingIsEmpty && opened.error == ENOENT) {
      dbs[i].done = true;
      day.terminals[i].present = false;
    } else if (!opened.ok()) {
      return opened;
    }
  }
  for (std::size_t i = 0; i < TERMINALS; ++i) NextRecords(dbs[i], batches[i]);
  std::vector<FileRecord> sameTime;
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (std::size_t i = 0; i < TERMINALS; ++i) {
      if (next[i] == batches[i].size()) continue;
      std::time_t t = batches[i][next[i]].TagTime;
      if (!any || t < now) now = t;
      any = true;
    }
    if (!any) break;
    sameTime.clear();
    for (std::size_t i = 0; i < TERMINALS; ++i) {
      while (next[i] < batches[i].size() && batches[i][next[i]].TagTime == now) {
        sameTime.push_back({i, batches[i][next[i]]});
        if (++next[i] == batches[i].size()) {
          NextRecords(dbs[i], batches[i]);
          next[i] = 0;
        }
      }
    }
    AddSameTime(day, sameTime);
  }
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
