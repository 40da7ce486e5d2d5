// The chunked reading of a day (see Reader.h). Reading threads take the
// chunks of every file in file order, never more than `lookahead` ahead of
// the chunk a file handed out last; the caller takes a chunk nobody has
// begun itself, and scans again from a chunk that ended within a record.
// The reading threads only call ReadAt on the files: every other effect
// stays on the caller's thread.
#include "reader/Reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "reader/HugeBlock.h"

namespace reader {

namespace {

using effects::Fail;
using effects::Ok;
using effects::What;

constexpr std::size_t PAGE_BYTES = 4096;

// A read buffer on whole pages: a read into one that starts inside a page
// copies several times slower. Reads fill `size` bytes of it (tests make that
// small); it holds at least a page.
struct PageBuffer {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char[], Free> data;
  std::size_t size;
  explicit PageBuffer(std::size_t bytes) : size(std::max<std::size_t>(bytes, 1)) {
    data.reset(static_cast<char*>(std::aligned_alloc(PAGE_BYTES, Capacity(size))));
    if (data == nullptr) throw std::bad_alloc();
  }
  static std::size_t Capacity(std::size_t bytes) {
    return (std::max<std::size_t>(bytes, 1) + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
  }
};

constexpr uint64_t NO_OFFSET = ~uint64_t{0};

// [next, end) of a database, a block at a time, where the end is just after
// the first line end at or after `endFrom` (unless that is NO_OFFSET), or
// the file's end.
struct RangeSource {
  const Database* db;
  char* buffer;
  std::size_t size;
  uint64_t next;        // the offset of the next read
  uint64_t end;         // where the range ends at the latest
  uint64_t endFrom;     // where its line end is looked for from
  uint64_t windowFrom;  // the offset of the buffer's first byte
  int error;
  std::size_t past = PAGE_BYTES;  // read next past `endFrom` while its line end is not found
};

bool ReadRange(ScanInput& in) {
  auto& s = *static_cast<RangeSource*>(in.source);
  if (s.next >= s.end) return false;
  uint64_t want = s.size;
  // Past where the line end is looked for, a page first: a whole block there
  // would be read for the next chunk's sake. Twice as much each time it is
  // not found, so a long line costs a few reads more, not one a page.
  if (s.endFrom != NO_OFFSET) {
    want = std::min<uint64_t>(want, (s.endFrom > s.next ? s.endFrom - s.next : 0) + s.past);
  }
  auto n = static_cast<std::size_t>(std::min<uint64_t>(s.end - s.next, want));
  ssize_t got = ReadAt(*s.db, s.buffer, n, s.next);
  if (got <= 0) {
    if (got < 0) s.error = static_cast<int>(-got);
    return false;
  }
  auto used = static_cast<std::size_t>(got);
  if (s.endFrom != NO_OFFSET && s.next + used > s.endFrom) {
    std::size_t from = static_cast<std::size_t>(std::max(s.endFrom, s.next) - s.next);
    if (const void* nl = std::memchr(s.buffer + from, '\n', used - from)) {
      used = static_cast<std::size_t>(static_cast<const char*>(nl) - s.buffer) + 1;
      s.end = s.next + used;
      s.endFrom = NO_OFFSET;
    } else {
      s.past = std::min(s.past * 2, s.size);
    }
  }
  s.windowFrom = s.next;
  s.next += used;
  in.next = s.buffer;
  in.end = s.buffer + used;
  return true;
}

}  // namespace

// A terminal appends each record whole under an exclusive lock on the file,
// so the size seen under a shared one ends with a whole record, and nothing
// before it changes while it is read, but for a restart emptying the file,
// which the read notices by meeting the end early. The lock is let go at once
// (it is a descriptor's own): held for the scan, it would hold up every tag.
// A file system without locks is read all the same.
Status OpenDatabase(Effects& fx, const char* name, Database& db) {
  db.name = name;
  int fd = fx.Open(name, O_RDONLY, 0);
  if (fd < 0) return Fail(What::Read, name, -fd);
  db.file = FileOf(fx, fd);
  int lockFd = fx.Open(name, O_RDONLY, 0);
  if (lockFd < 0) return Fail(What::Read, name, -lockFd);
  FileOf lock(fx, lockFd);
  if (fx.Lock(lockFd, effects::LockMode::Shared) == -ETIMEDOUT)
    return Fail(What::Lock, name, ETIMEDOUT);
  effects::FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return Fail(What::Read, name, -rc);
  // Records another user could have written are no fares anybody paid.
  if (!effects::Trusted(info, fx.User())) return effects::Refused(name, effects::Flaw::Foreign);
  db.size = static_cast<uint64_t>(info.size);
  return Ok();
}

ssize_t ReadAt(const Database& db, char* buffer, std::size_t n, uint64_t offset) {
  if (offset >= db.size) return 0;
  n = static_cast<std::size_t>(std::min<uint64_t>(n, db.size - offset));
  ssize_t got = db.file.fx->ReadAt(db.file.fd, buffer, n, static_cast<off_t>(offset));
  assert(got <= static_cast<ssize_t>(n));
  return got == 0 ? -DB_EMPTIED : got;
}

Status FindLineStop(const Database& db, uint64_t offset, char* buffer, std::size_t bufferSize,
                    LineStop& stop) {
  int64_t before = 0;  // line ends before the offset
  int64_t all = 0;
  char last = '\n';
  for (uint64_t at = 0; at < db.size;) {
    ssize_t got = ReadAt(db, buffer, bufferSize, at);
    if (got < 0) return Fail(What::Read, db.name, static_cast<int>(-got));
    auto n = static_cast<std::size_t>(got);
    int64_t ends = std::count(buffer, buffer + n, '\n');
    if (offset >= at + n) {
      before += ends;
    } else if (offset > at) {
      before += std::count(buffer, buffer + (offset - at), '\n');
    }
    all += ends;
    last = buffer[n - 1];
    at += n;
  }
  if (last != '\n') ++all;  // a last line without its line end
  stop.line = before + 1;
  stop.linesAfter = all - stop.line;
  assert(stop.line >= 1 && stop.linesAfter >= 0);
  return Ok();
}

// ------------------------------------------------------------ the day

namespace {

// The room the last day's threads left, for the next day's.
std::mutex keptRoomMutex;
ThreadRoom& KeptRoom() {
  static ThreadRoom* kept = new ThreadRoom();  // the process's end unmaps it
  return *kept;
}

}  // namespace

Day::Day(Effects& fx, const Options& options, PieceMaker makePiece)
    : fx_(fx), options_(options), makePiece_(std::move(makePiece)) {
  options_.chunkBytes = std::max<std::size_t>(options_.chunkBytes, 1);
  options_.blockBytes = std::max<std::size_t>(options_.blockBytes, 1);
  options_.threads = std::max(options_.threads, 1u);
}

Day::~Day() {
  StopHelpers();
  if (room_.empty()) return;
  std::lock_guard lock(keptRoomMutex);
  if (!KeptRoom().Fits(room_.threads(), room_.bufferBytes())) KeptRoom() = std::move(room_);
}

void Day::StopHelpers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    handedOut_.fetch_add(1, std::memory_order_release);
  }
  work_.notify_all();
  for (pthread_t t : helpers_) [[maybe_unused]] int joined = pthread_join(t, nullptr);
  helpers_.clear();
}

void* Day::RunHelper(void* helper) {
  const Helper& h = *static_cast<Helper*>(helper);
  h.day->Help(h.buffer);
  return nullptr;
}

ThreadRoom::ThreadRoom(std::size_t threads, std::size_t bufferBytes) {
  stride_ = GUARD_BYTES + READER_STACK_BYTES + PageBuffer::Capacity(bufferBytes);
  std::size_t bytes = threads * stride_;
  if (bytes == 0) return;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  start_ = static_cast<char*>(p);
  bytes_ = bytes;
  threads_ = threads;
  // The buffers made now, all of them at once; a stack's first page too, so
  // that the pieces the guards cut keep one anonymous mapping whose pages a
  // thread can fault in without the lock.
  bool made = true;
  for (std::size_t t = 0; t < threads && made; ++t) {
    made = madvise(Buffer(t), PageBuffer::Capacity(bufferBytes), reader::POPULATE_WRITE) == 0 ||
           errno != ENOMEM;
    Stack(t)[READER_STACK_BYTES - 1] = 0;
    made = made && mprotect(Stack(t) - GUARD_BYTES, GUARD_BYTES, PROT_NONE) == 0;
  }
  if (!made) {
    munmap(start_, bytes_);
    start_ = nullptr;
    bytes_ = 0;
    threads_ = 0;
  }
}

bool ThreadRoom::Fits(std::size_t threads, std::size_t bufferBytes) const {
  return start_ != nullptr && threads <= threads_ &&
         GUARD_BYTES + READER_STACK_BYTES + PageBuffer::Capacity(bufferBytes) <= stride_;
}

ThreadRoom::~ThreadRoom() {
  if (start_ != nullptr) munmap(start_, bytes_);
}

ThreadRoom::ThreadRoom(ThreadRoom&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      stride_(other.stride_),
      threads_(std::exchange(other.threads_, 0)) {}

ThreadRoom& ThreadRoom::operator=(ThreadRoom&& other) noexcept {
  std::swap(start_, other.start_);
  std::swap(bytes_, other.bytes_);
  std::swap(stride_, other.stride_);
  std::swap(threads_, other.threads_);
  return *this;
}

Status Day::Open(const Names& names) {
  for (std::size_t f = 0; f < DB_COUNT; ++f) {
    File& file = files_[f];
    Status opened = OpenDatabase(fx_, names[f], file.db);
    if (!opened.ok() && options_.missingIsEmpty && opened.what == What::Read &&
        opened.error == ENOENT) {
      file.ended = true;
      file.end.present = false;
      continue;
    }
    if (!opened.ok()) return opened;
    file.chunks = static_cast<std::size_t>(
        std::max<uint64_t>((file.db.size + options_.chunkBytes - 1) / options_.chunkBytes, 1));
    file.scanned.resize(file.chunks);
    file.started.assign(file.chunks, false);
  }
  // Side by side a file's chunks are taken as often as it is larger than
  // the others: its lookahead is as many times as large, so that each file
  // is as long ahead of the caller.
  std::size_t chunks = 0;
  for (const File& file : files_) chunks += file.chunks;
  for (File& file : files_) {
    file.lookahead = options_.lookahead;
    if (options_.sideBySide && chunks != 0) {  // none: every file is missing
      std::size_t share = (file.lookahead * file.chunks * DB_COUNT + chunks - 1) / chunks;
      file.lookahead = std::max(file.lookahead, share);
    }
  }
  return Ok();
}

Status Day::Start() {
  assert(!begun_);
  begun_ = true;
  PageBuffer buffer(options_.blockBytes);
  buffer_.reset(buffer.data.release());
  // No more threads than chunks.
  std::size_t chunks = 0;
  for (const File& file : files_) chunks += file.chunks;
  const std::size_t wanted =
      std::min<std::size_t>(options_.threads, std::max<std::size_t>(chunks, 1)) - 1;
  try {
    helpers_.reserve(wanted);
    helping_.reserve(wanted);  // never moved: each thread holds its own
  } catch (const std::bad_alloc&) {
    refused_ = wanted != 0;
    return Ok();  // the caller reads alone
  }
  {
    std::lock_guard lock(keptRoomMutex);
    if (KeptRoom().Fits(wanted, options_.blockBytes)) room_ = std::move(KeptRoom());
  }
  if (wanted != 0 && room_.empty()) room_ = ThreadRoom(wanted, options_.blockBytes);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    refused_ = wanted != 0;  // told, as any thread the system will not start
    return Ok();
  }
  for (std::size_t t = 0; t < wanted; ++t) {
    try {
      {
        std::lock_guard lock(mutex_);
        ++live_;
      }
      bool placed = room_.empty() ? pthread_attr_setstacksize(&attributes, READER_STACK_BYTES) == 0
                                  : pthread_attr_setstack(&attributes, room_.Stack(t),
                                                          READER_STACK_BYTES) == 0;
      Helper& helper =
          helping_.emplace_back(Helper{this, room_.empty() ? nullptr : room_.Buffer(t)});
      pthread_t thread;
      if (placed && pthread_create(&thread, &attributes, RunHelper, &helper) == 0) {
        helpers_.push_back(thread);
      } else {
        refused_ = true;  // the ones started read
      }
    } catch (const std::bad_alloc&) {
      refused_ = true;
    }
    if (refused_) {
      std::lock_guard lock(mutex_);
      --live_;
      break;
    }
  }
  pthread_attr_destroy(&attributes);
  return Ok();
}

// Scans [S(k), S(toChunk)) of file f into a new piece, and finishes it,
// finding both ends in the blocks it reads: a chunk's start is looked for by
// the thread that scans it, not by the caller before any is scanned. What it
// throws is kept for the caller of Next.
void Day::ScanChunk(std::size_t f, std::size_t k, std::size_t toChunk, Scanned& s, char* buffer) {
  const File& file = files_[f];
  try {
    s.piece = makePiece_(f);
    uint64_t from = k == 0 ? 0 : uint64_t{k} * options_.chunkBytes - 1;
    uint64_t endFrom =
        toChunk < file.chunks ? uint64_t{toChunk} * options_.chunkBytes - 1 : NO_OFFSET;
    RangeSource source{&file.db, buffer, options_.blockBytes, from, file.db.size, endFrom, from, 0};
    ScanInput in{buffer, buffer, ReadRange, &source};
    // S(k) just after the first line end at or after its nominal start; the
    // same line end at or after the next chunk's makes the chunk empty, and
    // none before the next chunk's nominal start tells it already: the
    // search stops there, so a file without line ends is searched once, not
    // once for each chunk.
    while (k != 0) {
      if (!ReadRange(in)) {
        in.next = in.end;
        break;
      }
      if (const void* nl = std::memchr(in.next, '\n', static_cast<std::size_t>(in.end - in.next))) {
        in.next = static_cast<const char*>(nl) + 1;
        break;
      }
      in.next = in.end;
      if (source.endFrom != NO_OFFSET && source.next > source.endFrom) {
        source.end = source.next;  // empty
        break;
      }
    }
    if (source.error != 0) {
      s.error = source.error;
      return;
    }
    s.outcome = s.piece->Scan(in);
    if (source.error != 0) {
      s.error = source.error;
      return;
    }
    if (s.outcome.end == ScanEnd::NotANumber) {
      s.stopAt = source.windowFrom + static_cast<uint64_t>(in.next - buffer);
    }
    s.piece->Finish();
  } catch (const std::bad_alloc&) {
    s.piece.reset();
    s.error = ENOMEM;
  } catch (...) {
    s.thrown = std::current_exception();
  }
}

// The file whose next chunk may be scanned now (DB_COUNT: none): the first
// file's, or side by side the one least far ahead. `left`: some file has
// chunks nobody began.
std::size_t Day::NextTask(bool& left) {
  left = false;
  std::size_t best = DB_COUNT;
  std::size_t bestAhead = 0;
  for (std::size_t i = 0; i < DB_COUNT; ++i) {
    File& file = files_[i];
    if (file.ended) continue;
    std::size_t c = std::max(file.next, file.taken);
    while (c < file.chunks && file.started[c]) ++c;
    file.next = c;
    if (c >= file.chunks) continue;
    left = true;
    std::size_t ahead = c - file.taken;
    if (options_.lookahead != 0 && ahead >= file.lookahead) continue;
    // Side by side the least far ahead for its lookahead (any: by chunks).
    auto weight = [](const File& of) { return std::max<std::size_t>(of.lookahead, 1); };
    if (best == DB_COUNT || ahead * weight(files_[best]) < bestAhead * weight(file)) {
      best = i;
      bestAhead = ahead;
      if (!options_.sideBySide || ahead == 0) break;
    }
  }
  return best;
}

void WatchForChange(const std::atomic<uint64_t>& changes, uint64_t seen) {
  constexpr unsigned WATCH_ROUNDS = 1024;  // a pause each
  for (unsigned i = 0; i < WATCH_ROUNDS && changes.load(std::memory_order_acquire) == seen; ++i) {
#if defined(__x86_64__)
    _mm_pause();
#endif
  }
}

bool Day::TakeNext(std::size_t& f, std::size_t& k, bool& left) {
  std::size_t best = NextTask(left);
  if (best == DB_COUNT) return false;
  File& file = files_[best];
  file.started[file.next] = true;
  f = best;
  k = file.next++;
  return true;
}

bool Day::TakeTask(std::size_t& f, std::size_t& k) {
  std::unique_lock lock(mutex_);
  bool spun = false;
  for (;;) {
    if (stopping_) return false;
    bool left = false;
    if (TakeNext(f, k, left)) {
      // Another chunk for a thread that waits: woken by this one, not by
      // the caller, whose hand-outs are on every thread's way.
      bool more = idle_ != 0 && NextTask(left) != DB_COUNT;
      lock.unlock();
      if (more) work_.notify_one();
      return true;
    }
    if (!left) return false;
    // Held back by the lookahead: the caller hands the next chunk out soon
    // after, as a rule. Watched for a while first, the wait costs no
    // system call on this thread nor on the caller's, which wakes only a
    // thread that sleeps.
    if (!spun) {
      spun = true;
      uint64_t seen = handedOut_.load(std::memory_order_relaxed);
      lock.unlock();
      WatchForChange(handedOut_, seen);
      lock.lock();
      continue;
    }
    spun = false;
    ++idle_;
    work_.wait(lock);
    --idle_;
  }
}

void Day::Keep(std::size_t f, std::size_t k, std::unique_ptr<Scanned> s) {
  if (k >= files_[f].taken) {
    files_[f].scanned[k] = std::move(s);
  } else if (s->thrown && !passedThrown_) {
    passedThrown_ = s->thrown;  // a chunk passed over still stopped the run
  }
}

void Day::Help(char* buffer) {
  try {
    std::optional<PageBuffer> own;
    if (buffer == nullptr) buffer = own.emplace(options_.blockBytes).data.get();
    std::size_t f;
    std::size_t k;
    // Had before a chunk is taken: a chunk taken is always handed back.
    for (auto s = std::make_unique<Scanned>(); TakeTask(f, k); s = std::make_unique<Scanned>()) {
      ScanChunk(f, k, k + 1, *s, buffer);
      bool wake;
      {
        std::lock_guard lock(mutex_);
        Keep(f, k, std::move(s));
        // Only the caller waits for chunks, for one at a time; most are
        // scanned ahead of it, and a wake-up for another is a system call
        // for nothing on this thread and on the caller's, which goes back
        // to sleep (the report's merge was woken some ten times a wait).
        wake = callerWaits_ && f == waitedFile_ && k == waitedChunk_;
      }
      if (wake) done_.notify_one();
    }
  } catch (const std::bad_alloc&) {
    // This thread's buffers: the caller scans what it would have.
  }
  std::lock_guard lock(mutex_);
  --live_;
  done_.notify_one();
}

Status Day::EndFile(File& file, const Scanned& s) {
  if (s.error != 0) {
    return Fail(s.error == ENOMEM ? What::Memory : What::Read, file.db.name, s.error);
  }
  if (s.outcome.end == ScanEnd::NotANumber) {
    return FindLineStop(file.db, s.stopAt, buffer_.get(), options_.blockBytes, file.end.stop);
  }
  return Ok();
}

Status Day::Next(std::size_t f, std::unique_ptr<Piece>& piece) {
  piece.reset();
  File& file = files_[f];
  if (file.ended) return Ok();
  assert(begun_);
  std::size_t k = file.taken;
  assert(k < file.chunks);
  std::unique_ptr<Scanned> s;
  bool mine = false;
  {
    std::unique_lock lock(mutex_);
    // The caller scans a chunk nobody began, unless it leaves the chunks to
    // the reading threads while there are any. While another thread scans
    // the one it waits for, it scans the next nobody began, as they do: not
    // one core in all of them waiting.
    while (file.scanned[k] == nullptr &&
           (file.started[k] || !(options_.callerScans || live_ == 0))) {
      std::size_t of;
      std::size_t ok;
      bool left = false;
      if (options_.callerScans && TakeNext(of, ok, left)) {
        lock.unlock();
        auto ahead = std::make_unique<Scanned>();
        ScanChunk(of, ok, ok + 1, *ahead, buffer_.get());
        lock.lock();
        Keep(of, ok, std::move(ahead));
        continue;
      }
      callerWaits_ = true;
      waitedFile_ = f;
      waitedChunk_ = k;
      done_.wait(lock);
      callerWaits_ = false;
    }
    if (file.scanned[k] != nullptr) {
      s = std::move(file.scanned[k]);
    } else {
      file.started[k] = true;
      mine = true;
    }
  }
  if (mine) {
    s = std::make_unique<Scanned>();
    ScanChunk(f, k, k + 1, *s, buffer_.get());
  }
  // Ended within a record: again with twice as many chunks each time.
  std::size_t after = k + 1;
  for (std::size_t span = 2; !s->thrown && s->error == 0 && s->outcome.end == ScanEnd::EndOfText &&
                             s->outcome.inRecord && after < file.chunks;
       span *= 2) {
    after = std::min(k + span, file.chunks);
    s = std::make_unique<Scanned>();
    ScanChunk(f, k, after, *s, buffer_.get());
  }
  if (s->thrown) std::rethrow_exception(s->thrown);
  bool last = after >= file.chunks || s->error != 0 || s->outcome.end == ScanEnd::NotANumber;
  unsigned wake = 0;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t j = k; j < after; ++j) file.scanned[j].reset();
    file.taken = after;
    file.ended = last;
    handedOut_.fetch_add(1, std::memory_order_release);
    // Each chunk handed out lets one more be scanned ahead: one thread that
    // waits is woken to scan it, and wakes the next while there are more
    // (see TakeTask). Left to a thread that scans to take it when done with
    // its own, it waited up to a chunk's scan while others waited for work,
    // and the merge waited for its chunks (files grouped by rider).
    if (idle_ != 0) wake = 1;
  }
  if (last) {
    work_.notify_all();  // the threads may have nothing left to do
  } else {
    for (unsigned i = 0; i < wake; ++i) work_.notify_one();
  }
  if (last) {
    if (Status ended = EndFile(file, *s); !ended.ok()) return ended;
  }
  piece = std::move(s->piece);
  return Ok();
}

Status Day::Close(Status failure) {
  StopHelpers();
  if (passedThrown_) std::rethrow_exception(passedThrown_);
  for (File& file : files_) {
    for (const auto& s : file.scanned) {
      if (s && s->thrown) std::rethrow_exception(s->thrown);
    }
  }
  // Closed as read: a file closes the same whether it was read or not.
  for (File& file : files_) [[maybe_unused]] int closed = file.db.file.Close();
  return failure;
}

}  // namespace reader
