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

constexpr std::size_t READ_SIZE = std::size_t{1} << 17;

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
  char* to = db.text.data() + db.end;
  effects::Effects& fx = *db.file.fx;
  ssize_t n = db.readAt ? fx.ReadAt(db.file.fd, to, want, db.at) : fx.Read(db.file.fd, to, want);
  if (n <= 0) {
    db.atEof = true;
    db.result.error = n < 0 ? static_cast<int>(-n) : settlement::DB_EMPTIED;
    return false;
  }
  db.left -= n;
  db.at += n;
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

// Reads [offset, offset + n) of the file, all within its size: 0, or the
// errno of the failure (the end met before it is one).
int ReadRange(const DbRecords& db, char* to, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t got = db.file.fx->ReadAt(db.file.fd, to, n, offset);
    if (got <= 0) return got < 0 ? static_cast<int>(-got) : settlement::DB_EMPTIED;
    to += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
  return 0;
}

// Just after the first line end at or after `from`; the size when none is.
int LineStart(const DbRecords& db, off_t from, std::vector<char>& look, off_t& at) {
  constexpr std::size_t LOOK = 4096;
  if (look.size() < LOOK) look.resize(LOOK);
  return settlement::AfterLineEnd(db.file, db.size, from, look.data(), LOOK, at);
}

}  // namespace

effects::Status OpenDb(effects::Effects& fx, DbRecords& db, const char* name) {
  effects::Status opened = settlement::OpenDatabase(fx, name, db.file, db.left);
  db.size = db.left;
  return opened;
}

std::size_t PartCount(const DbRecords& db, std::size_t partBytes) {
  auto size = static_cast<std::size_t>(db.size);
  return size == 0 ? 1 : (size + partBytes - 1) / partBytes;
}

void ScanPart(const DbRecords& db, std::size_t j, std::size_t partBytes, PartScratch& scratch,
              ScannedPart& part) {
  part.records.clear();
  part.lineEnds = 0;
  part.whole = false;
  auto nominal = static_cast<off_t>(j * partBytes);
  auto next = static_cast<off_t>((j + 1) * partBytes);
  off_t begin = 0;
  off_t end = db.size;
  if (j > 0) part.error = LineStart(db, nominal - 1, scratch.text, begin);
  // A line end at begin - 1 at or after next - 1 ends this part too: empty.
  if (part.error == 0 && next < db.size) {
    if (begin >= next) {
      end = begin;
    } else {
      part.error = LineStart(db, next - 1, scratch.text, end);
    }
  }
  part.begin = begin;
  if (part.error != 0) return;
  if (end <= begin) {
    part.whole = true;
    return;
  }
  auto n = static_cast<std::size_t>(end - begin);
  if (scratch.text.size() < n) scratch.text.resize(n);
  const char* text = scratch.text.data();
  if ((part.error = ReadRange(db, scratch.text.data(), n, begin)) != 0) return;
  part.lineEnds = LineEnds(text, text + n);
  scratch.store.count = 0;
  settlement::ScanInput in{text, text + n, nullptr, nullptr};
  settlement::ScanOutcome scanned = settlement::ScanRecords(in, scratch.store);
  part.whole =
      scanned.end == settlement::ScanEnd::EndOfText && (!scanned.inRecord || end == db.size);
  if (!part.whole) return;
  part.records.reserve(scratch.store.count);
  settlement::ForEachRecord(scratch.store,
                            [&](const terminal::TerminalData& r) { part.records.push_back(r); });
}

void ReadOnFrom(DbRecords& db, off_t offset, int64_t lines) {
  db.readAt = true;
  db.at = offset;
  db.left = db.size - offset;
  db.begin = 0;
  db.end = 0;
  db.atEof = false;
  db.done = false;
  db.lines = lines;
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
