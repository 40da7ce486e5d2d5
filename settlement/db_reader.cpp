// The settlement run's first stage: every record of the six terminal
// databases, in ID order, into memory; then the calculator chain.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "settlement/AdjustmentHDR.h"
#include "settlement/DBScanner.h"

namespace settlement {

namespace {

constexpr const char* DB_MISSING = "Cannot find DB!";
constexpr const char* OUT_OF_MEMORY = "Not enough memory for the DB records.\n";

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A terminal appends its record under an exclusive lock on the file; reading
// under a shared one never meets a record only partly appended. A file system
// without locks is read all the same.
void ShareLock(int fd) {
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

template <class Store>
bool ReadAll(Store& store) {
  auto buffer = std::make_unique_for_overwrite<char[]>(READ_BLOCK);
  for (const char* name : terminal::DB_FILE_NAMES) {
    Fd file(open(name, O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return false;
    ShareLock(file.fd);
    if (!ScanFile(file.fd, buffer.get(), READ_BLOCK, store)) return false;
  }
  return true;
}

}  // namespace

bool ReadDatabases(FareRecords& Data) {
  return ReadAll(Data);
}

bool ReadDatabases(RecordStore& Data) {
  return ReadAll(Data);
}

int DBRead(Clock clock) {
  FareRecords Data;
  try {
    if (!ReadDatabases(Data)) {
      std::puts(DB_MISSING);
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fputs(OUT_OF_MEMORY, stderr);
    return 1;
  }
  std::puts("DB Read Complete.");
  std::puts("Non_Ad_Calculator called by DBRead");
  return Non_Ad_Calculator(Data, Data.count, clock);
}

int MainController(Clock clock) {
  return DBRead(clock);
}

}  // namespace settlement
