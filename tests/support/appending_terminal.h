// In-memory files with a terminal tagging while a database is read: it
// appends a record to each database as soon as a reader begins to read it
// (after a restart, if `restarts`), and counts the reads made under a lock.
// For the readers' tests through the effect seam; one thread only.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "effects/MemoryEffects.h"
#include "records/Records.h"

namespace testsupport {

inline bool IsDatabase(const std::string& name) {
  for (const char* db : records::DB_FILE_NAMES)
    if (name == db) return true;
  return false;
}

class AppendingTerminal : public effects::MemoryEffects {
 public:
  bool restarts = false;
  // Restarts that never stop: a record appended to a database as it is
  // opened, the database emptied as that opening is first read.
  bool restartsAtEveryRead = false;
  std::size_t readsUnderALock = 0;
  std::size_t appended = 0;

  int Open(const char* name, int flags, mode_t mode) override {
    if (restartsAtEveryRead && IsDatabase(name)) Append(name);
    int fd = MemoryEffects::Open(name, flags, mode);
    if (fd >= 0) names_[fd] = name;
    return fd;
  }
  int Lock(int fd, effects::LockMode mode) override {
    locked_.insert(fd);
    return MemoryEffects::Lock(fd, mode);
  }
  int Close(int fd) override {
    locked_.erase(fd);
    emptiedAt_.erase(fd);
    names_.erase(fd);
    return MemoryEffects::Close(fd);
  }
  ssize_t Read(int fd, char* buffer, std::size_t size) override {
    if (!locked_.empty()) ++readsUnderALock;
    const std::string name = names_[fd];
    if (IsDatabase(name) && tagged_.insert(name).second) Tag(name);
    return MemoryEffects::Read(fd, buffer, size);
  }
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override {
    if (!locked_.empty()) ++readsUnderALock;
    const std::string name = names_[fd];
    if (restartsAtEveryRead && IsDatabase(name) && emptiedAt_.insert(fd).second) Empty(name);
    if (IsDatabase(name) && tagged_.insert(name).second) Tag(name);
    return MemoryEffects::ReadAt(fd, buffer, size, offset);
  }

 private:
  std::map<int, std::string> names_;
  std::set<int> locked_;
  std::set<std::string> tagged_;
  std::set<int> emptiedAt_;

  void Empty(const std::string& name) {
    int fd = MemoryEffects::Open(name.c_str(), O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MemoryEffects::Truncate(fd, 0), 0);
    EXPECT_EQ(MemoryEffects::Close(fd), 0);
  }
  void Append(const char* name) {
    std::string line = std::string(name, 4) + " 0 0 300 9 F 1050 S O 0\n";
    int fd = MemoryEffects::Open(name, O_WRONLY | O_APPEND, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(MemoryEffects::Write(fd, line.data(), line.size()), 0);
    EXPECT_EQ(MemoryEffects::Close(fd), 0);
  }

  void Tag(const std::string& name) {
    records::TerminalData r{0, 0, 0, 300, 9, 'F', 1050, 'S', 'O', 0};
    r.TerminalID = std::stoi(name);
    std::string line = records::FormatRecord(r);
    int fd = MemoryEffects::Open(name.c_str(), O_WRONLY | O_APPEND, 0);
    ASSERT_GE(fd, 0);
    if (restarts) {
      EXPECT_EQ(MemoryEffects::Truncate(fd, 0), 0);
    }
    EXPECT_EQ(MemoryEffects::Write(fd, line.data(), line.size()), 0);
    EXPECT_EQ(MemoryEffects::Close(fd), 0);
    ++appended;
  }
};

}  // namespace testsupport
