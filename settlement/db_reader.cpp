// The settlement run's first stage: the six terminal databases, in ID order,
// each record settled as it is read; then the chain. Its
// top level, and how a failure is shown.
//
// On several threads each database is cut into chunks that begin after a
// line end, and every chunk is settled on its own. A chunk's start is where
// the single-threaded scan would start a record only if the text before it
// ends between records; the chunks are checked in file order, and from the
// first that ends within a record (a record across lines, say) the file is
// settled again serially. A chunk that stops at text that is not a record
// ends the file there. So every thread count settles what one thread does.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "cli/programs.h"
#include "settlement/AdjustmentHDR.h"
#include "settlement/DBScanner.h"

namespace settlement {

namespace {

using effects::Fail;
using effects::FileOf;
using effects::Ok;
using effects::What;

constexpr const char* DB_MISSING = "Cannot find DB!";
constexpr const char* OUT_OF_MEMORY = "Not enough memory for the DB records.\n";
constexpr const char* LEDGER_OPEN_FAILED = "Cannot open %s for appending.\n";
constexpr const char* LEDGER_WRITE_FAILED = "Cannot write the entry to %s.\n";
constexpr std::size_t PAGE = 4096;

constexpr std::size_t DB_COUNT = terminal::DB_FILE_NAMES.size();

// ------------------------------------------------------------ the files

// One database, open, and the size it had when the run looked: nothing past
// it is read.
struct DBFile {
  const char* name = nullptr;
  FileOf file;
  uint64_t size = 0;
};

Status OpenDB(Effects& fx, const char* name, DBFile& db) {
  db.name = name;
  off_t size = 0;
  Status opened = OpenDatabase(fx, name, db.file, size);
  db.size = static_cast<uint64_t>(size);
  return opened;
}

// Up to n bytes at `offset`, never past the size; 0 there, -errno on failure
// (-DB_EMPTIED when the file ends before it). `inTurn`: the file is read
// from its start to its end on one thread, each read where the last ended,
// as read() does; otherwise at the offset, as pread() does.
ssize_t ReadAt(const DBFile& db, char* buffer, std::size_t n, uint64_t offset,
               bool inTurn = false) {
  if (offset >= db.size) return 0;
  n = static_cast<std::size_t>(std::min<uint64_t>(n, db.size - offset));
  Effects& fx = *db.file.fx;
  ssize_t got = inTurn ? fx.Read(db.file.fd, buffer, n)
                       : fx.ReadAt(db.file.fd, buffer, n, static_cast<off_t>(offset));
  return got == 0 ? -DB_EMPTIED : got;
}

// A read buffer on whole pages: a read() into one that starts inside a page
// copies several times slower. Reads fill `size` bytes of it (tests make that
// small); it holds at least a page.
struct PageBuffer {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char[], Free> data;
  std::size_t size;
  explicit PageBuffer(std::size_t bytes) : size(std::max<std::size_t>(bytes, 1)) {
    std::size_t capacity = (std::max(size, PAGE) + PAGE - 1) / PAGE * PAGE;
    data.reset(static_cast<char*>(std::aligned_alloc(PAGE, capacity)));
    if (data == nullptr) throw std::bad_alloc();
  }
};

// ------------------------------------------------------------ scanning a range

struct RangeSource {
  const DBFile* db;
  char* buffer;
  std::size_t size;
  uint64_t next;        // the offset of the next read
  uint64_t end;         // where the range ends
  uint64_t windowFrom;  // the offset of the buffer's first byte
  bool inTurn;          // the whole file from its start, with read()
  int error;
};

bool ReadRange(ScanInput& in) {
  auto& s = *static_cast<RangeSource*>(in.source);
  if (s.next >= s.end) return false;
  std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(s.end - s.next, s.size));
  ssize_t got = ReadAt(*s.db, s.buffer, n, s.next, s.inTurn);
  if (got <= 0) {
    if (got < 0) s.error = static_cast<int>(-got);
    return false;
  }
  s.windowFrom = s.next;
  s.next += static_cast<uint64_t>(got);
  in.next = s.buffer;
  in.end = s.buffer + got;
  return true;
}

struct RangeRead {
  ScanOutcome outcome{ScanEnd::EndOfText, false};
  int error = 0;  // the errno of a read failure, or 0
};

// Scans [from, to) of the file into the batch or the totals (a batch is
// flushed); `inTurn`: the whole file, nothing of it read yet.
template <class Store>
RangeRead ScanRange(const DBFile& db, uint64_t from, uint64_t to, PageBuffer& buffer, Store& store,
                    bool inTurn) {
  RangeSource source{&db, buffer.data.get(), buffer.size, from, to, from, inTurn, 0};
  ScanInput in{source.buffer, source.buffer, ReadRange, &source};
  ScanOutcome outcome;
  if constexpr (std::is_same_v<Store, PassTotals>) {
    outcome = SettleRecords(in, store);
  } else {
    outcome = ScanBatches(in, store);
    Flush(store);
  }
  return {outcome, source.error};
}

RangeRead SettleRange(const DBFile& db, uint64_t from, uint64_t to, PageBuffer& buffer,
                      PassTotals& totals, bool inTurn = false) {
  return ScanRange(db, from, to, buffer, totals, inTurn);
}

// Where chunk k of the file begins: after the first line end at or after
// byte k * chunkBytes - 1 (the end of the file if there is none). A failed
// read sets `error`.
uint64_t ChunkStart(const DBFile& db, std::size_t k, std::size_t chunkBytes, PageBuffer& buffer,
                    int& error) {
  if (k == 0) return 0;
  off_t size = static_cast<off_t>(db.size);
  off_t at = size;
  // The first error stands: a later call must not clear it.
  if (int e = AfterLineEnd(db.file, size, static_cast<off_t>(uint64_t{k} * chunkBytes - 1),
                           buffer.data.get(), PAGE, at))
    error = e;
  return static_cast<uint64_t>(at);
}

// ------------------------------------------------------------ the whole day

struct FilePart {
  std::size_t file = 0;
  std::size_t index = 0;  // within the file
  bool lastOfFile = false;
  uint64_t from = 0;
  PassTotals totals;
  RangeRead read;
};

// Settles the chunks from `next` on, one after the other. Whatever a chunk
// throws is kept for the calling thread.
void SettleChunks(std::vector<FilePart>& chunks, std::atomic<std::size_t>& next,
                  const DBFile (&files)[DB_COUNT], const ReadOptions& options,
                  std::exception_ptr& thrown) {
  try {
    PageBuffer buffer(options.blockBytes);
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
      FilePart& c = chunks[i];
      const DBFile& db = files[c.file];
      int error = 0;
      c.from = ChunkStart(db, c.index, options.chunkBytes, buffer, error);
      uint64_t to =
          c.lastOfFile ? db.size : ChunkStart(db, c.index + 1, options.chunkBytes, buffer, error);
      if (error != 0) {
        c.read.error = error;
        continue;
      }
      c.read = SettleRange(db, c.from, to, buffer, c.totals);
    }
  } catch (...) {
    thrown = std::current_exception();
    next.store(chunks.size(), std::memory_order_relaxed);
  }
}

// Settles the chunks on up to `threads` threads, this one among them. A
// thread the system will not start leaves its share to the others.
void SettleInParallel(std::vector<FilePart>& chunks, const DBFile (&files)[DB_COUNT],
                      const ReadOptions& options) {
  std::atomic<std::size_t> next{0};
  std::size_t wanted = std::min<std::size_t>(options.threads, chunks.size());
  std::vector<std::exception_ptr> thrown(wanted);
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back([&, t] { SettleChunks(chunks, next, files, options, thrown[t]); });
    } catch (const std::system_error&) {
      break;
    }
  }
  SettleChunks(chunks, next, files, options, thrown[0]);
  for (auto& h : helpers) h.join();
  for (auto& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

// In file order, what the serial scan settles: a chunk counts while the ones
// before it in the file ended between records.
Status Gather(std::vector<FilePart>& chunks, const DBFile (&files)[DB_COUNT], PageBuffer& buffer,
              PassTotals& totals) {
  for (std::size_t i = 0; i < chunks.size();) {
    FilePart& c = chunks[i];
    const DBFile& db = files[c.file];
    RangeRead read = c.read;
    PassTotals part = c.totals;
    bool last = c.lastOfFile;
    if (read.error == 0 && read.outcome.end == ScanEnd::EndOfText && read.outcome.inRecord &&
        !last) {
      // Its last record may go on in the next chunk: the rest of the file
      // serially, from this chunk's start.
      part = PassTotals{};
      read = SettleRange(db, c.from, db.size, buffer, part);
      last = true;
    }
    if (read.error != 0) return Fail(What::Read, db.name, read.error);
    AddTotals(totals, part);
    ++i;
    if (read.outcome.end == ScanEnd::NotANumber || last) {
      while (i < chunks.size() && chunks[i].file == c.file) ++i;
    }
  }
  return Ok();
}

// Every database opened in order; the first that cannot be ends it.
Status OpenAll(Effects& fx, DBFile (&files)[DB_COUNT]) {
  for (std::size_t i = 0; i < DB_COUNT; ++i) {
    if (Status opened = OpenDB(fx, terminal::DB_FILE_NAMES[i], files[i]); !opened.ok()) {
      return opened;
    }
  }
  return Ok();
}

// Closed as read: a file closes the same whether it was read or not.
void CloseAll(DBFile (&files)[DB_COUNT]) {
  for (DBFile& db : files) [[maybe_unused]] int closed = db.file.Close();
}

Status Settle(Effects& fx, PassTotals& totals, const ReadOptions& options) {
  DBFile files[DB_COUNT];
  if (Status opened = OpenAll(fx, files); !opened.ok()) return opened;
  PageBuffer buffer(options.blockBytes);
  if (options.threads <= 1) {
    for (const DBFile& db : files) {
      RangeRead read = SettleRange(db, 0, db.size, buffer, totals, true);
      if (read.error != 0) return Fail(What::Read, db.name, read.error);
    }
    CloseAll(files);
    return Ok();
  }
  std::size_t chunkBytes = std::max<std::size_t>(options.chunkBytes, 1);
  std::vector<FilePart> chunks;
  for (std::size_t i = 0; i < DB_COUNT; ++i) {
    std::size_t n = static_cast<std::size_t>(
        std::max<uint64_t>((files[i].size + chunkBytes - 1) / chunkBytes, 1));
    for (std::size_t k = 0; k < n; ++k) {
      FilePart c;
      c.file = i;
      c.index = k;
      c.lastOfFile = k + 1 == n;
      chunks.push_back(c);
    }
  }
  ReadOptions chunked = options;
  chunked.chunkBytes = chunkBytes;
  SettleInParallel(chunks, files, chunked);
  PassTotals all;
  if (Status gathered = Gather(chunks, files, buffer, all); !gathered.ok()) return gathered;
  AddTotals(totals, all);
  CloseAll(files);
  return Ok();
}

// Every whole record of the six databases, in file order, into a store.
template <class Store>
Status ReadAll(Effects& fx, Store& store) {
  try {
    PageBuffer buffer(READ_BLOCK);
    auto batch = std::make_unique<WholeBatch>();
    batch->context = &store;
    batch->flush = [](const TerminalData* records, std::size_t count, void* context) {
      auto& to = *static_cast<Store*>(context);
      for (std::size_t i = 0; i < count; ++i) AddRecord(to, records[i]);
    };
    for (const char* name : terminal::DB_FILE_NAMES) {
      DBFile db;
      if (Status opened = OpenDB(fx, name, db); !opened.ok()) return opened;
      RangeRead read = ScanRange(db, 0, db.size, buffer, *batch, true);
      if (read.error != 0) return Fail(What::Read, name, read.error);
      [[maybe_unused]] int closed = db.file.Close();
    }
  } catch (const std::bad_alloc&) {
    return Fail(What::Memory, "the DB records", ENOMEM);
  }
  return Ok();
}

bool IsLedger(const char* file) {
  return std::strcmp(file, SUBWAY_LEDGER) == 0 || std::strcmp(file, BUS_LEDGER) == 0;
}

}  // namespace

// A terminal appends each record whole under an exclusive lock on the file,
// so the size seen under a shared one ends with a whole record, and nothing
// before it changes while it is read, but for a restart emptying the file,
// which the read notices by meeting the end early. The lock is let go at once
// (it is a descriptor's own): held for the scan, it would hold up every tag.
// A file system without locks is read all the same.
int AfterLineEnd(const FileOf& file, off_t size, off_t from, char* buffer, std::size_t bufferSize,
                 off_t& at) {
  while (from < size) {
    std::size_t n =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(bufferSize), size - from));
    ssize_t got = file.fx->ReadAt(file.fd, buffer, n, from);
    if (got <= 0) {
      at = size;
      return got < 0 ? static_cast<int>(-got) : DB_EMPTIED;
    }
    if (const void* nl = std::memchr(buffer, '\n', static_cast<std::size_t>(got))) {
      at = from + (static_cast<const char*>(nl) - buffer) + 1;
      return 0;
    }
    from += got;
  }
  at = size;
  return 0;
}

Status OpenDatabase(Effects& fx, const char* name, FileOf& file, off_t& size) {
  int fd = fx.Open(name, O_RDONLY, 0);
  if (fd < 0) return Fail(What::Read, name, -fd);
  file = FileOf(fx, fd);
  int lockFd = fx.Open(name, O_RDONLY, 0);
  if (lockFd < 0) return Fail(What::Read, name, -lockFd);
  FileOf lock(fx, lockFd);
  if (fx.Lock(lockFd, effects::LockMode::Shared) == -ETIMEDOUT)
    return Fail(What::Lock, name, ETIMEDOUT);
  effects::FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return Fail(What::Read, name, -rc);
  size = info.size;
  return Ok();
}

Status SettleDatabases(Effects& fx, PassTotals& totals, const ReadOptions& options) {
  try {
    return Settle(fx, totals, options);
  } catch (const std::bad_alloc&) {
    return Fail(What::Memory, "the read buffers", ENOMEM);
  }
}

Status ReadDatabases(Effects& fx, FareRecords& Data) {
  return ReadAll(fx, Data);
}

Status ReadDatabases(Effects& fx, RecordStore& Data) {
  return ReadAll(fx, Data);
}

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::string ReadThreadCount(const char* value, unsigned& threads) {
  unsigned long n = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9' && n <= MAX_THREADS; ++p)
    n = n * 10 + static_cast<unsigned>(*p - '0');
  if (p == value || *p != '\0' || n < 1 || n > MAX_THREADS) {
    return std::string("--threads wants a number from 1 to ") + std::to_string(MAX_THREADS) +
           ", not '" + value + "'";
  }
  threads = static_cast<unsigned>(n);
  return {};
}

Status DBRead(Effects& fx, unsigned threads) {
  PassTotals Data;
  ReadOptions options;
  options.threads = std::max(threads, 1u);
  if (Status read = SettleDatabases(fx, Data, options); !read.ok()) return read;
  effects::SayLine(fx, "DB Read Complete.");
  effects::SayLine(fx, "Non_Ad_Calculator called by DBRead");
  return Non_Ad_Calculator(fx, Data, Data.count);
}

// A run interrupted in its ledger stage is rolled back first, even by a run
// that then finds a database missing.
Status MainController(Effects& fx, unsigned threads) {
  if (Status recovered = RecoverLedgers(fx); !recovered.ok()) return recovered;
  return DBRead(fx, threads);
}

// The failure's own text first, then the line naming the file and the cause.
int ReportFailure(Effects& fx, const Status& failure) {
  switch (failure.what) {
    case What::None:
      return 0;
    case What::Read:
      effects::SayLine(fx, DB_MISSING);
      std::fflush(stdout);
      if (failure.error == DB_EMPTIED) {
        std::fprintf(stderr, DB_EMPTIED_LINE, cli::FARECLEAR.name, failure.file);
        return 1;
      }
      break;
    case What::Memory:
      std::fputs(OUT_OF_MEMORY, stderr);
      break;
    case What::Lock:
      // The lock's wait has said why already.
      if (failure.error == ETIMEDOUT) return 1;
      break;
    case What::Open:
      if (IsLedger(failure.file)) std::fprintf(stderr, LEDGER_OPEN_FAILED, failure.file);
      break;
    default:
      if (IsLedger(failure.file)) std::fprintf(stderr, LEDGER_WRITE_FAILED, failure.file);
      break;
  }
  effects::PrintFailure(stderr, cli::FARECLEAR.name, failure);
  return 1;
}

int MainController(unsigned threads) {
  effects::PosixEffects fx;
  return ReportFailure(fx, MainController(fx, threads == 0 ? UsableCores() : threads));
}

}  // namespace settlement
