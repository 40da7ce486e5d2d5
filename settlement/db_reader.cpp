// The settlement run's first stage: every record of the six terminal
// databases, in ID order, into memory; then the calculator chain. Its top
// level, and how a failure is shown.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

// One database read through the effects, a block at a time, into the
// scanner, up to the size it had when the run looked.
struct DbSource {
  Effects& fx;
  int fd;
  char* buffer;
  off_t left;  // bytes not read yet
  int error = 0;
};

bool ReadBlock(ScanInput& in) {
  auto& source = *static_cast<DbSource*>(in.source);
  if (source.left <= 0) return false;
  std::size_t want = std::min(READ_BLOCK, static_cast<std::size_t>(source.left));
  ssize_t n = source.fx.Read(source.fd, source.buffer, want);
  if (n <= 0) {
    source.error = n < 0 ? static_cast<int>(-n) : DB_EMPTIED;
    return false;
  }
  source.left -= n;
  in.next = source.buffer;
  in.end = source.buffer + n;
  return true;
}

// A terminal appends each record whole under an exclusive lock on the file,
// so the size seen under a shared one ends with a whole record, and nothing
// before it changes while it is read, but for a restart emptying the file,
// which the read notices by meeting the end early. The lock is let go at once
// (it is a descriptor's own): held for the scan, it would hold up every tag.
// A file system without locks is read all the same.
Status SnapshotSize(Effects& fx, const char* name, int fd, off_t& size) {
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

template <class Store>
Status ReadAll(Effects& fx, Store& store) {
  try {
    auto buffer = std::make_unique_for_overwrite<char[]>(READ_BLOCK);
    for (const char* name : terminal::DB_FILE_NAMES) {
      FileOf file;
      off_t size = 0;
      if (Status opened = OpenDatabase(fx, name, file, size); !opened.ok()) return opened;
      DbSource source{fx, file.fd, buffer.get(), size};
      ScanInput in{buffer.get(), buffer.get(), ReadBlock, &source};
      ScanRecords(in, store);
      if (source.error != 0) return Fail(What::Read, name, source.error);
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

Status OpenDatabase(Effects& fx, const char* name, FileOf& file, off_t& size) {
  int fd = fx.Open(name, O_RDONLY, 0);
  if (fd < 0) return Fail(What::Read, name, -fd);
  file = FileOf(fx, fd);
  return SnapshotSize(fx, name, fd, size);
}

Status ReadDatabases(Effects& fx, FareRecords& Data) {
  return ReadAll(fx, Data);
}

Status ReadDatabases(Effects& fx, RecordStore& Data) {
  return ReadAll(fx, Data);
}

Status DBRead(Effects& fx) {
  FareRecords Data;
  if (Status read = ReadDatabases(fx, Data); !read.ok()) return read;
  effects::SayLine(fx, "DB Read Complete.");
  effects::SayLine(fx, "Non_Ad_Calculator called by DBRead");
  return Non_Ad_Calculator(fx, Data, Data.count);
}

// A run interrupted in its ledger stage is rolled back first, even by a run
// that then finds a database missing.
Status MainController(Effects& fx) {
  if (Status recovered = RecoverLedgers(fx); !recovered.ok()) return recovered;
  return DBRead(fx);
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

int MainController() {
  effects::PosixEffects fx;
  return ReportFailure(fx, MainController(fx));
}

}  // namespace settlement
