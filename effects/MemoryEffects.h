// Effects kept in memory: a fixed clock, the console as text, menu input from
// a string, and a working directory of files whose synced contents are kept
// apart from their current ones, so that a power cut can be played by
// dropping whatever was not synced.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "effects/Effects.h"

namespace effects {

class MemoryEffects : public Effects {
 public:
  // One file's contents: what is written and what a power cut would leave.
  struct Inode {
    std::string data;
    std::string synced;
    mode_t mode = 0644;
    uid_t owner = 0;
    uint64_t number = 0;  // its identity, never used again for another file
  };

  int64_t now = 0;
  bool quiet = false;   // the console is not kept
  std::string console;  // what was said
  std::string errors;   // what was said on standard error
  std::string input;    // what the menu reads, from `inputRead` on
  std::size_t inputRead = 0;
  uid_t user;          // whom the program runs as: the running user's ID
  mode_t umask = 022;  // taken from the mode of every file created

  MemoryEffects();

  // The current contents of a file; nullopt if there is none by the name.
  std::optional<std::string> File(const std::string& name) const;
  // Puts a file in place, synced and durable.
  void PutFile(const std::string& name, const std::string& data);
  // The same with the file's mode and owner, as another user could plant it.
  void PutFile(const std::string& name, const std::string& data, mode_t mode, uid_t owner);
  // Every name of the directory as it is now.
  std::vector<std::string> Names() const;
  // The program ended (a kill): its descriptors and their locks go, what it
  // wrote stays.
  void EndProgram();
  // A power cut: every file and every name back to what was last synced, and
  // the program ended.
  void DropUnsynced();
  // What an open descriptor reaches, the same for every descriptor of one
  // file (this object for the directory), nullptr for none: for a wrapper
  // that plays the locks between several programs sharing this directory.
  const void* Identity(int fd) const;

  uid_t User() override;
  int64_t Now() override;
  void Say(const char* format, va_list args) override;
  void SayError(const char* format, va_list args) override;
  MenuInput ReadMenu() override;
  int Open(const char* name, int flags, mode_t mode) override;
  int CreateTemp(char* name, mode_t mode) override;
  ssize_t Read(int fd, char* buffer, std::size_t size) override;
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override;
  int Write(int fd, const char* bytes, std::size_t size) override;
  int Sync(int fd) override;
  int Truncate(int fd, off_t size) override;
  int Stat(int fd, FileInfo& info) override;
  int Lock(int fd, LockMode mode) override;
  int TryLockByte(int fd, off_t at) override;
  int Close(int fd) override;
  int StatName(const char* name, FileInfo& info) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* name) override;
  int SyncDir() override;
  int List(std::vector<std::string>& names) override;

 private:
  struct Open_ {
    std::shared_ptr<Inode> inode;  // null for the directory
    off_t offset = 0;
    bool append = false;
    bool writable = false;
  };
  using Directory = std::map<std::string, std::shared_ptr<Inode>, std::less<>>;
  Directory names_;    // as it is now
  Directory durable_;  // as the last SyncDir left it
  std::map<int, Open_> open_;
  std::map<std::pair<const Inode*, off_t>, int> byteLocks_;  // -> the fd holding it
  int nextFd_ = 3;
  unsigned tempCount_ = 0;
  uint64_t inodes_ = 0;

  std::shared_ptr<Inode> NewInode(mode_t mode, uid_t owner);

  Open_* Find(int fd);
};

}  // namespace effects
