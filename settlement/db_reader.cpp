// The settlement run's first stage: every record of the six terminal
// databases, in ID order, into memory; then the calculator chain. Its top
// level, and how a failure is shown.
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

// One database read through the effects, a block at a time, into the scanner.
struct DbSource {
  Effects& fx;
  int fd;
  char* buffer;
  int error = 0;
};

bool ReadBlock(ScanInput& in) {
  auto& source = *static_cast<DbSource*>(in.source);
  ssize_t n = source.fx.Read(source.fd, source.buffer, READ_BLOCK);
  if (n <= 0) {
    source.error = n < 0 ? static_cast<int>(-n) : 0;
    return false;
  }
  in.next = source.buffer;
  in.end = source.buffer + n;
  return true;
}

// A terminal appends its record under an exclusive lock on the file; reading
// under a shared one never meets a record only partly appended. A file system
// without locks is read all the same.
template <class Store>
Status ReadAll(Effects& fx, Store& store) {
  try {
    auto buffer = std::make_unique_for_overwrite<char[]>(READ_BLOCK);
    for (const char* name : terminal::DB_FILE_NAMES) {
      int fd = fx.Open(name, O_RDONLY, 0);
      if (fd < 0) return Fail(What::Read, name, -fd);
      FileOf file(fx, fd);
      [[maybe_unused]] int locked = fx.Lock(fd, effects::LockMode::Shared);
      DbSource source{fx, fd, buffer.get()};
      ScanInput in{buffer.get(), buffer.get(), ReadBlock, &source};
      ScanRecords(in, store);
      if (source.error != 0) return Fail(What::Read, name, source.error);
    }
  } catch (const std::bad_alloc&) {
    return Fail(What::Memory, "the DB records", ENOMEM);
  }
  return Ok();
}

}  // namespace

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

Status MainController(Effects& fx) {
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
      break;
    case What::Memory:
      std::fputs(OUT_OF_MEMORY, stderr);
      break;
    case What::Open:
      std::fprintf(stderr, LEDGER_OPEN_FAILED, failure.file);
      break;
    default:
      std::fprintf(stderr, LEDGER_WRITE_FAILED, failure.file);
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
