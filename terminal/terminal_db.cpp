// The terminal's own database "NNNN.txt": emptied at start, one whole line
// appended per accepted tag.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "terminal/TerminalHDR.h"
#include "terminal/console.h"

namespace terminal {

TerminalData MakeRecord(const CardData& card, int32_t whatTerm) {
  return TerminalData{whatTerm,
                      card.TagMoney.basicFee,
                      card.TagMoney.nonAdFee,
                      card.TagMoney.addFee,
                      card.userID,
                      card.TransferFlag,
                      card.accreMoney,
                      card.accureTerm,
                      card.InOutFlag,
                      static_cast<std::time_t>(card.TagTime)};
}

std::string FormatRecord(const TerminalData& r) {
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, DB_LINE_FORMAT, r.TerminalID, r.basicFee, r.nonAdFee,
                        r.addFee, r.userID, r.TransferFlag, r.accureMoney, r.accureTerm,
                        r.InOutFlag, static_cast<long>(Low32(r.TagTime)));
  return std::string(buf, static_cast<std::size_t>(n));
}

// One write() of the whole line on an O_APPEND descriptor, so a record is
// never torn or interleaved with another writer's. The settlement reads under
// a shared lock on the file and this write holds an exclusive one: a line the
// kernel has copied in only in part (across a page) is never read. A write
// cut short (a full disk) is taken back, so no partial record is left to be
// settled for a tag whose debit is taken back too.
bool AppendRecord(int32_t whatTerm, const TerminalData& record) {
  const char* name = DBFileName(whatTerm);
  if (name == nullptr) {
    errno = EINVAL;
    return false;
  }
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A file system without locks is written all the same.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat before {};
  bool sized = fstat(fd, &before) == 0;
  std::string line = FormatRecord(record);
  ssize_t n = 0;
  do {
    n = write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  int writeError = n < 0 ? errno : EIO;
  bool whole = n == static_cast<ssize_t>(line.size());
  if (!whole && n > 0 && sized) {
    [[maybe_unused]] int rc = ftruncate(fd, before.st_size);
  }
  if (close(fd) != 0 && whole) return false;
  if (!whole) errno = writeError;
  return whole;
}

// Emptied under the same exclusive lock as an append: a settlement reading
// the file meanwhile would otherwise find it cut off in the middle of a record.
void InitTerminalDB() {
  const char* name = DBFileName(WhatTerm);
  if (name == nullptr) FatalWrite("terminal DB", EINVAL);
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) FatalWrite(name, errno);
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Only a regular file holds records to empty (not, say, a device).
  struct stat st {};
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) || close(fd) != 0)
    FatalWrite(name, errno);
  SayLine("Terminal DB is initialized.");
}

void DBWrite(CardData card) {
  errno = 0;
  if (!Ports().appendRecord(WhatTerm, MakeRecord(card, WhatTerm))) {
    int error = errno;
    const char* name = DBFileName(WhatTerm);
    // The card already carries this tag's debit; without its record the
    // companies would never be paid it.
    if (!UndoCardWrite()) FatalWrite(CARD_FILE_NAME, errno);
    FatalWrite(name != nullptr ? name : "terminal DB", error);
  }
  SayLine("DB Writing is Completed.");
}

}  // namespace terminal
