// The effects in memory. A file is an inode reached by name; an open file
// keeps its inode even when the name goes, as on POSIX.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "effects/MemoryEffects.h"

namespace effects {

std::optional<std::string> MemoryEffects::File(const std::string& name) const {
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second->data;
}

MemoryEffects::MemoryEffects() : user(::geteuid()) {}

std::shared_ptr<MemoryEffects::Inode> MemoryEffects::NewInode(mode_t mode, uid_t owner) {
  auto inode = std::make_shared<Inode>();
  inode->mode = mode;
  inode->owner = owner;
  // The first inode gets 1. The number belongs to the inode, not the name, so a rename keeps it.
  inode->number = ++inodes_;
  return inode;
}

void MemoryEffects::PutFile(const std::string& name, const std::string& data) {
  PutFile(name, data, 0644, user);
}

void MemoryEffects::PutFile(const std::string& name, const std::string& data, mode_t mode,
                            uid_t owner) {
  // A fresh inode even when the name exists, so descriptors open on the old file keep its
  // contents. Both directories share the new one: a later write changes `data` under both, and
  // `synced` alone keeps what is durable.
  auto inode = NewInode(mode, owner);
  inode->data = data;
  inode->synced = data;
  names_[name] = inode;
  durable_[name] = inode;
}

std::vector<std::string> MemoryEffects::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, inode] : names_) names.push_back(name);
  return names;
}

void MemoryEffects::DropUnsynced() {
  // Sync and SyncDir cover different halves: a new file that SyncDir entered but Sync never
  // reached comes back empty, one synced without SyncDir is gone, and one unlinked or renamed
  // since the last SyncDir returns under its old name.
  names_ = durable_;
  for (auto& [name, inode] : names_) inode->data = inode->synced;
  EndProgram();
}

// The lock keys are raw inode pointers, so the locks must go with the descriptors that keep those
// inodes alive. `nextFd_` runs on, so a descriptor left over from before the end gets -EBADF
// instead of reaching a new file.
void MemoryEffects::EndProgram() {
  open_.clear();
  byteLocks_.clear();
}

const void* MemoryEffects::Identity(int fd) const {
  auto it = open_.find(fd);
  if (it == open_.end()) return nullptr;
  if (!it->second.inode) return this;
  return it->second.inode.get();
}

uid_t MemoryEffects::User() {
  return user;
}

int64_t MemoryEffects::Now() {
  return now;
}

namespace {

void Append(std::string& to, const char* format, va_list args) {
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  if (n > 0) to.append(text, static_cast<std::size_t>(n));
  std::free(text);
}

}  // namespace

void MemoryEffects::Say(const char* format, va_list args) {
  if (!quiet) Append(console, format, args);
}

void MemoryEffects::SayError(const char* format, va_list args) {
  Append(errors, format, args);
}

MenuInput MemoryEffects::ReadMenu() {
  // Each call opens a new stream, so `inputRead` alone carries the position. With "12\n7\n" the
  // first call returns 12 and leaves it at 2, before the line end; the second skips that line end,
  // returns 7 and leaves it at 4.
  std::string_view rest = std::string_view(input).substr(inputRead);
  if (rest.empty()) return {InputKind::End, 0};
  std::FILE* in = fmemopen(const_cast<char*>(rest.data()), rest.size(), "r");
  if (in == nullptr) return {InputKind::End, 0};
  MenuInput got = ReadMenuNumber(in);
  // ReadMenuNumber may have pushed back one character; ftell counts it unread.
  long used = std::ftell(in);
  std::fclose(in);
  // If ftell fails, the rest counts as read, so a menu loop reaches the end instead of reading the
  // same text again.
  inputRead += used > 0 ? static_cast<std::size_t>(used) : rest.size();
  return got;
}

MemoryEffects::Open_* MemoryEffects::Find(int fd) {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

int MemoryEffects::Open(const char* name, int flags, mode_t mode) {
  std::string_view n = name;
  if (n == ".") {
    // The null inode marks the directory; it is not writable, so Write and Truncate refuse it
    // before they touch the inode.
    open_[nextFd_] = Open_{};
    return nextFd_++;
  }
  if (flags & O_DIRECTORY) return -ENOTDIR;
  auto it = names_.find(n);
  if (it == names_.end()) {
    if (!(flags & O_CREAT)) return -ENOENT;
    it = names_.emplace(std::string(n), NewInode(mode & 0777 & ~umask, user)).first;
  } else if ((flags & O_CREAT) && (flags & O_EXCL)) {
    return -EEXIST;
  }
  int access = flags & O_ACCMODE;
  // Only the current contents go; until a Sync, a power cut still brings the old ones back.
  if (flags & O_TRUNC) it->second->data.clear();
  open_[nextFd_] = Open_{it->second, 0, (flags & O_APPEND) != 0, access != O_RDONLY};
  return nextFd_++;
}

int MemoryEffects::CreateTemp(char* name, mode_t mode) {
  std::string templ = name;
  if (templ.size() < 6 || templ.compare(templ.size() - 6, 6, "XXXXXX") != 0) return -EINVAL;
  for (;;) {
    char suffix[8];
    // Six digits replace the six X's, so the name keeps its length and its terminator: "tagXXXXXX"
    // becomes "tag000000", or "tag000001" on the next call. The modulo keeps the number to six
    // digits; a name already present is skipped.
    std::snprintf(suffix, sizeof suffix, "%06u", tempCount_++ % 1000000);
    std::string candidate = templ.substr(0, templ.size() - 6) + suffix;
    if (names_.count(candidate) != 0) continue;
    candidate.copy(name, candidate.size());
    int fd = Open(name, O_WRONLY | O_CREAT | O_EXCL, 0);
    // The mode given is the file's whatever the umask, as fchmod makes it.
    if (fd >= 0) open_[fd].inode->mode = mode == NEW_FILE_MODE ? 0666 & ~umask : mode & 07777;
    return fd;
  }
}

ssize_t MemoryEffects::Read(int fd, char* buffer, std::size_t size) {
  Open_* f = Find(fd);
  if (f == nullptr) return -EBADF;
  if (!f->inode) return -EISDIR;
  const std::string& data = f->inode->data;
  auto at = static_cast<std::size_t>(f->offset);
  if (at >= data.size()) return 0;
  std::size_t n = data.copy(buffer, size, at);
  f->offset += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

// Only looks: several threads may read at once.
ssize_t MemoryEffects::ReadAt(int fd, char* buffer, std::size_t size, off_t offset) {
  auto it = open_.find(fd);
  if (it == open_.end()) return -EBADF;
  if (!it->second.inode) return -EISDIR;
  // Checked before the cast, which would turn a negative offset into a huge one that reads as the
  // end of the file.
  if (offset < 0) return -EINVAL;
  const std::string& data = it->second.inode->data;
  auto at = static_cast<std::size_t>(offset);
  if (at >= data.size()) return 0;
  return static_cast<ssize_t>(data.copy(buffer, size, at));
}

int MemoryEffects::Write(int fd, const char* bytes, std::size_t size) {
  Open_* f = Find(fd);
  if (f == nullptr || !f->writable) return -EBADF;
  std::string& data = f->inode->data;
  if (f->append) f->offset = static_cast<off_t>(data.size());
  auto at = static_cast<std::size_t>(f->offset);
  // The offset may lie past the end after a Truncate; the gap is filled with zero bytes. At offset
  // 10 in a 4-byte file, writing 3 bytes makes it 13 long, with bytes 4 to 9 zero.
  if (data.size() < at + size) data.resize(at + size);
  data.replace(at, size, bytes, size);
  f->offset += static_cast<off_t>(size);
  return 0;
}

int MemoryEffects::Sync(int fd) {
  Open_* f = Find(fd);
  if (f == nullptr) return -EBADF;
  if (f->inode) f->inode->synced = f->inode->data;
  return 0;
}

int MemoryEffects::Truncate(int fd, off_t size) {
  Open_* f = Find(fd);
  if (f == nullptr || !f->writable) return -EBADF;
  f->inode->data.resize(static_cast<std::size_t>(size));
  return 0;
}

int MemoryEffects::Stat(int fd, FileInfo& info) {
  Open_* f = Find(fd);
  if (f == nullptr) return -EBADF;
  info = FileInfo{};
  info.present = true;
  info.writable = true;
  if (f->inode) {
    info.regular = true;
    info.mode = f->inode->mode;
    info.size = static_cast<off_t>(f->inode->data.size());
    info.owner = f->inode->owner;
    info.inode = f->inode->number;
  }
  return 0;
}

// One process: a lock is always free.
int MemoryEffects::Lock(int fd, LockMode) {
  return Find(fd) == nullptr ? -EBADF : 0;
}

int MemoryEffects::TryLockByte(int fd, off_t at) {
  Open_* f = Find(fd);
  if (f == nullptr || !f->inode) return -EBADF;
  // emplace inserts only if the byte is free, and otherwise yields the present holder. If fd 3
  // holds byte 0, fd 4 on the same file gets -EAGAIN for it but may take byte 1, and fd 3 may ask
  // again and get 0.
  auto [it, taken] = byteLocks_.emplace(std::make_pair(f->inode.get(), at), fd);
  return taken || it->second == fd ? 0 : -EAGAIN;
}

int MemoryEffects::Close(int fd) {
  std::erase_if(byteLocks_, [fd](const auto& lock) { return lock.second == fd; });
  return open_.erase(fd) == 1 ? 0 : -EBADF;
}

int MemoryEffects::StatName(const char* name, FileInfo& info) {
  info = FileInfo{};
  auto it = names_.find(std::string_view(name));
  if (it == names_.end()) return -ENOENT;
  info.present = true;
  info.regular = true;
  // Goes by the owner's write bit alone, whoever `user` is: 0644 is writable, 0444 is not.
  info.writable = (it->second->mode & 0200) != 0;
  info.mode = it->second->mode;
  info.size = static_cast<off_t>(it->second->data.size());
  info.owner = it->second->owner;
  info.inode = it->second->number;
  return 0;
}

int MemoryEffects::Rename(const char* from, const char* to) {
  auto it = names_.find(std::string_view(from));
  if (it == names_.end()) return -ENOENT;
  // Held across the erase, so renaming a file to its own name keeps it. An inode replaced at `to`
  // lives on while a descriptor or `durable_` still refers to it.
  auto inode = it->second;
  names_.erase(it);
  names_[to] = inode;
  return 0;
}

int MemoryEffects::Unlink(const char* name) {
  return names_.erase(std::string(name)) == 1 ? 0 : -ENOENT;
}

int MemoryEffects::SyncDir() {
  durable_ = names_;
  return 0;
}

int MemoryEffects::List(std::vector<std::string>& names) {
  // Appends in name order; what the vector already held stays.
  for (const auto& [name, inode] : names_) names.push_back(name);
  return 0;
}

}  // namespace effects
