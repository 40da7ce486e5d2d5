// A day's six terminal databases read in chunks, on several threads, and
// handed out file by file in file order: the records of each chunk whole, or
// counted by the fields the settlement's rules read.
//
// A database is cut into chunks that begin after a line end: chunk k is
// [S(k), S(k + 1)), S(k) just after the first line end at or after byte
// k * chunkBytes - 1 (S(0) = 0, the size past the last). Each chunk is
// scanned on its own, as if a record began at its start. That is what one
// scan of the whole file reads only when the text before the chunk ends
// between records; so a chunk whose scan ends within a record (one record
// across lines, say) is scanned again with the chunks after it, twice as many
// each time, until the scan ends between records at a chunk's start (or at
// the end of the file), and the reading goes on from there. A chunk that
// meets a line that does not begin a record ends the file there. So every
// thread count and chunk size hands out what one scan of each file reads.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "reader/Database.h"
#include "reader/Scanner.h"

namespace reader {

constexpr std::size_t DB_COUNT = records::DB_FILE_NAMES.size();
using Names = std::array<const char*, DB_COUNT>;

// A reading thread's stack: a scan needs little. Where the system maps it
// (no room below could be had), its 8 MiB would be more, for a dozen
// threads, than the C library keeps for the next ones: joining them
// unmapped most, each unmapping halting every core the process still ran
// on. A stack this small is kept.
constexpr std::size_t READER_STACK_BYTES = std::size_t{1} << 20;

// Watches `changes` for some tens of microseconds, or until it is no
// longer `seen`: where a thread's wait is mostly that short, it saves the
// system calls of a sleep and of the wake-up on the thread that ends it.
void WatchForChange(const std::atomic<uint64_t>& changes, uint64_t seen);

// The reading threads' stacks and read buffers, mapped in one piece before
// the first thread starts, a guard page below each stack. A thread that
// maps its own, or touches memory mapped afresh, waits for the address
// space's lock while the next thread's start holds it, and holds up that
// start: with fourteen threads the last began 5 ms after the first. A room
// is kept for the next day's threads once its own are joined: unmapping it
// then took longer than their start.
class ThreadRoom {
 public:
  ThreadRoom() = default;
  // Room for `threads` threads with buffers of `bufferBytes`; empty when
  // the memory is not there.
  ThreadRoom(std::size_t threads, std::size_t bufferBytes);
  ~ThreadRoom();
  ThreadRoom(const ThreadRoom&) = delete;
  ThreadRoom& operator=(const ThreadRoom&) = delete;
  ThreadRoom(ThreadRoom&& other) noexcept;
  ThreadRoom& operator=(ThreadRoom&& other) noexcept;

  bool empty() const { return start_ == nullptr; }
  // Room enough for `threads` threads with buffers of `bufferBytes`.
  bool Fits(std::size_t threads, std::size_t bufferBytes) const;
  char* Stack(std::size_t t) const { return start_ + t * stride_ + GUARD_BYTES; }
  char* Buffer(std::size_t t) const { return Stack(t) + READER_STACK_BYTES; }
  std::size_t threads() const { return threads_; }
  std::size_t bufferBytes() const { return stride_ - GUARD_BYTES - READER_STACK_BYTES; }

 private:
  static constexpr std::size_t GUARD_BYTES = 4096;
  char* start_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t stride_ = 0;
  std::size_t threads_ = 0;
};

// Read blocks: of 32 KiB to 1 MiB measured on the 10 M day, 128 KiB and up
// were the fastest (alike), 32 and 64 KiB slower; a block stays in L2.
constexpr std::size_t READ_BLOCK_BYTES = std::size_t{1} << 17;

// What a chunk of a file is read into. Made, scanned and finished on a
// reading thread; handed out in file order.
class Piece {
 public:
  virtual ~Piece() = default;
  // Scans the text of `in` (all of it, through its refills) into the piece.
  virtual ScanOutcome Scan(ScanInput& in) = 0;
  // After the piece's scan, on the same thread: what the program makes of
  // what was scanned before it is handed out.
  virtual void Finish() {}

 protected:
  Piece() = default;
};

// Every record whole, in file order.
struct RecordPiece : Piece {
  std::vector<TerminalData> records;
  ScanOutcome Scan(ScanInput& in) override { return ScanRecords(in, records); }
};

// Every record counted by its rule fields.
struct FormPiece : Piece {
  std::vector<CountedForm> forms;
  ScanOutcome Scan(ScanInput& in) override { return CountForms(in, forms); }
};

using PieceMaker = std::function<std::unique_ptr<Piece>(std::size_t file)>;

struct Options {
  // Threads that scan chunks, the caller's among them; 1: every effect on
  // the caller's thread, in the order of one thread (as FaultEffects needs).
  unsigned threads = 1;
  std::size_t chunkBytes = std::size_t{8} << 20;
  std::size_t blockBytes = READ_BLOCK_BYTES;
  // Chunks of a file scanned ahead of the one handed out last; 0: any.
  std::size_t lookahead = 0;
  // The caller scans the chunk it waits for when no thread began it; false:
  // it waits for the reading threads (while any run), having work of its own.
  bool callerScans = true;
  // The caller takes the files' pieces side by side (a merge), not file by
  // file: the threads scan first the chunks nearest to those handed out,
  // whatever their file, so that every file's next piece is soon there.
  bool sideBySide = false;
  // A file that is not there holds nothing (an archive of a terminal that
  // never restarted); otherwise it is a failure.
  bool missingIsEmpty = false;
};

// Where a file's reading ended.
struct FileEnd {
  bool present = true;  // false: not there, read as empty
  LineStop stop;        // the line that does not begin a record, if one did
};

class Day {
 public:
  Day(Effects& fx, const Options& options, PieceMaker makePiece);
  // Stops the reading threads; what they threw is dropped.
  ~Day();
  Day(const Day&) = delete;
  Day& operator=(const Day&) = delete;

  // Opens the files in order; the first that cannot be opened ends it (see
  // OpenDatabase). Nothing is read yet.
  [[nodiscard]] Status Open(const Names& names);
  // Starts the reading threads: when the system will not start as many as
  // asked, the ones it did (and the caller) read. Each chunk's start is
  // found by the thread that scans it.
  [[nodiscard]] Status Start();
  // The reading threads running besides the caller's (no more than there
  // are chunks), and whether the system refused to start one.
  unsigned helpers() const { return static_cast<unsigned>(helpers_.size()); }
  bool refused() const { return refused_; }
  // The chunks of every file opened, once Open is done.
  std::size_t chunks() const {
    std::size_t all = 0;
    for (const File& file : files_) all += file.chunks;
    return all;
  }

  // The next piece of file f in file order into `piece`; null at the file's
  // end. What::Read with the file's name and the errno when it cannot be
  // read, What::Memory when a piece does not fit in memory. What a reading
  // thread threw (FaultEffects' stop) is thrown here.
  [[nodiscard]] Status Next(std::size_t f, std::unique_ptr<Piece>& piece);
  // After Next handed out a file's end.
  const FileEnd& End(std::size_t f) const { return files_[f].end; }

  // Ends the reading and closes the files; returns `failure`. What a reading
  // thread threw on a chunk never handed out is thrown here.
  [[nodiscard]] Status Close(Status failure);

 private:
  struct Scanned {
    std::unique_ptr<Piece> piece;
    ScanOutcome outcome{ScanEnd::EndOfText, false};
    uint64_t stopAt = 0;  // with NotANumber: where the line that stopped it is
    int error = 0;        // errno of a failed read
    std::exception_ptr thrown;
  };
  struct File {
    Database db;
    bool ended = false;
    std::size_t chunks = 0;
    std::size_t next = 0;   // the next chunk a thread scans
    std::size_t taken = 0;  // the next chunk handed out
    std::size_t lookahead = 0;  // chunks scanned ahead of it at most (0: any)
    std::vector<std::unique_ptr<Scanned>> scanned;
    std::vector<bool> started;
    FileEnd end;
  };

  void ScanChunk(std::size_t f, std::size_t k, std::size_t toChunk, Scanned& s, char* buffer);
  std::size_t NextTask(bool& left);
  bool TakeNext(std::size_t& f, std::size_t& k, bool& left);
  bool TakeTask(std::size_t& f, std::size_t& k);
  void Keep(std::size_t f, std::size_t k, std::unique_ptr<Scanned> s);
  void Help(char* buffer);
  struct Helper {
    Day* day;
    char* buffer;  // null: it makes its own
  };
  static void* RunHelper(void* helper);
  void StopHelpers();
  [[nodiscard]] Status EndFile(File& file, const Scanned& s);

  Effects& fx_;
  Options options_;
  PieceMaker makePiece_;
  std::array<File, DB_COUNT> files_;
  std::mutex mutex_;
  std::condition_variable work_;  // a chunk may be taken, or the reading stops
  std::condition_variable done_;  // a chunk was scanned
  unsigned idle_ = 0;             // reading threads waiting for work_
  unsigned live_ = 0;             // reading threads that have not ended
  bool callerWaits_ = false;      // the caller waits for done_
  std::size_t waitedFile_ = 0;    // for this chunk of this file
  std::size_t waitedChunk_ = 0;
  bool stopping_ = false;
  // Counts the chunks handed out and the stop, for a thread that watches
  // for either a short while before it sleeps (see TakeTask).
  std::atomic<uint64_t> handedOut_{0};
  std::vector<pthread_t> helpers_;
  std::vector<Helper> helping_;  // what each was started with
  ThreadRoom room_;              // outlives the threads: they are joined before it goes
  bool begun_ = false;           // Start was called
  bool refused_ = false;
  std::exception_ptr passedThrown_;  // thrown on a chunk the reading passed over
  // The caller's read buffer, on whole pages.
  std::unique_ptr<char, void (*)(void*)> buffer_{nullptr, std::free};
};

}  // namespace reader
