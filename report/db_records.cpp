// Reading a terminal database a batch at a time with the settlement's scanner.
//
// Each batch is the text up to a line end. The scanner is told the text ends
// there; if it ended within a record (the scan is driven by white space, not
// lines, so a record may run on past that line end), the batch is scanned
// again with more text, so every record is read exactly as the settlement
// reads it.
#include <algorithm>
#include <cstring>

#include "report/DbRecords.h"
#include "settlement/AdjustmentHDR.h"
#include "settlement/DBScanner.h"

namespace report {

namespace {

constexpr std::size_t READ_SIZE = std::size_t{1} << 19;

// Reads more of the file after `end`, up to the size it had when opened;
// false at that size or on a read error (the end met before it is one).
bool ReadMore(DbRecords& db) {
  if (db.atEof || db.left <= 0) {
    db.atEof = true;
    return false;
  }
  if (db.begin > 0) {
    std::memmove(db.text.data(), db.text.data() + db.begin, db.end - db.begin);
    db.end -= db.begin;
    db.begin = 0;
  }
  if (db.text.size() < db.end + READ_SIZE) db.text.resize(db.end + READ_SIZE);
  std::size_t want = std::min(db.text.size() - db.end, static_cast<std::size_t>(db.left));
  ssize_t n = db.file.fx->Read(db.file.fd, db.text.data() + db.end, want);
  if (n <= 0) {
    db.atEof = true;
    db.result.error = n < 0 ? static_cast<int>(-n) : settlement::DB_EMPTIED;
    return false;
  }
  db.left -= n;
  db.end += static_cast<std::size_t>(n);
  return true;
}

int64_t LineEnds(const char* from, const char* to) {
  return std::count(from, to, '\n');
}

// The text up to its last line end after `from`, reading more until there is
// one; the whole text at the end of the file.
std::size_t Cut(DbRecords& db, std::size_t from) {
  for (;;) {
    const char* base = db.text.data();
    const char* start = base + db.begin + from;
    const char* stop = base + db.end;
    for (const char* p = stop; p > start;) {
      --p;
      if (*p == '\n') return static_cast<std::size_t>(p + 1 - base) - db.begin;
    }
    if (!ReadMore(db)) return db.end - db.begin;
  }
}

// After a line that does not begin a record at `at`: where it is and how many
// lines the file still has from it.
void Stop(DbRecords& db, const char* at) {
  const char* base = db.text.data() + db.begin;
  db.result.stoppedAtLine = db.lines + LineEnds(base, at) + 1;
  int64_t total = db.lines + LineEnds(base, db.text.data() + db.end);
  char last = db.text[db.end - 1];
  db.begin = db.end;  // counted: the rest of the file is read in its place
  while (ReadMore(db)) {
    total += LineEnds(db.text.data() + db.begin, db.text.data() + db.end);
    last = db.text[db.end - 1];
    db.begin = db.end;
  }
  if (last != '\n') ++total;  // a last line without its line end
  db.result.linesAfter = total - db.result.stoppedAtLine;
}

}  // namespace

effects::Status OpenDb(effects::Effects& fx, DbRecords& db, const char* name) {
  return settlement::OpenDatabase(fx, name, db.file, db.left);
}

bool NextRecords(DbRecords& db) {
  db.store.count = 0;
  while (!db.done && db.store.count == 0) {
    if (db.begin == db.end && !ReadMore(db)) {
      db.done = true;
      break;
    }
    std::size_t from = 0;
    for (;;) {
      std::size_t cut = Cut(db, from);
      const char* text = db.text.data() + db.begin;
      db.store.count = 0;
      settlement::ScanInput in{text, text + cut, nullptr, nullptr};
      settlement::ScanOutcome scanned = settlement::ScanRecords(in, db.store);
      settlement::ScanEnd end = scanned.end;
      bool more = db.begin + cut < db.end || !db.atEof;
      if (end == settlement::ScanEnd::EndOfText && scanned.inRecord && more) {
        from = cut;  // a record runs on after the batch: scan it again with more
        continue;
      }
      db.result.records += static_cast<int64_t>(db.store.count);
      if (end == settlement::ScanEnd::NotANumber) {
        Stop(db, in.next);
        db.done = true;
      } else {
        db.lines += LineEnds(text, text + cut);
        db.begin += cut;
      }
      break;
    }
  }
  return db.store.count != 0;
}

}  // namespace report
