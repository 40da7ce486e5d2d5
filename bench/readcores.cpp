// readcores: the least that reading files in chunks on every core costs, the
// bench's floor under fareclear on every core. Each thread takes the next
// chunk of the settlement's size and preads it in blocks of the reader's size
// into a buffer of its own; nothing is made of the bytes.
//
//   readcores [--threads N] FILE...
//
// Prints the bytes read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "reader/Reader.h"
#include "settlement/AdjustmentHDR.h"

namespace {

constexpr const char* USAGE = "usage: readcores [--threads N] FILE...\n";
constexpr std::size_t PAGE_BYTES = 4096;

struct Chunk {
  int fd;
  uint64_t from;
  uint64_t to;
};

struct FreeBuffer {
  void operator()(char* p) const { std::free(p); }
};

// Reads chunks until none are left; false when a read fails.
bool ReadChunks(const std::vector<Chunk>& chunks, std::atomic<std::size_t>& next,
                std::atomic<uint64_t>& total) {
  std::unique_ptr<char, FreeBuffer> buffer(
      static_cast<char*>(std::aligned_alloc(PAGE_BYTES, reader::READ_BLOCK_BYTES)));
  if (buffer == nullptr) return false;
  uint64_t read = 0;
  for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < chunks.size();) {
    const Chunk& c = chunks[i];
    for (uint64_t at = c.from; at < c.to;) {
      std::size_t n =
          static_cast<std::size_t>(std::min<uint64_t>(c.to - at, reader::READ_BLOCK_BYTES));
      ssize_t got = pread(c.fd, buffer.get(), n, static_cast<off_t>(at));
      if (got <= 0) return false;
      at += static_cast<uint64_t>(got);
      read += static_cast<uint64_t>(got);
    }
  }
  total += read;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = cli::UsableCores();
  std::vector<const char*> names;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threads);
      if (ec != std::errc{} || end != value.data() + value.size() || threads == 0) {
        std::fputs(USAGE, stderr);
        return 2;
      }
    } else if (!arg.starts_with("-")) {
      names.push_back(argv[i]);
    } else {
      std::fputs(USAGE, stderr);
      return 2;
    }
  }
  if (names.empty()) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  std::vector<Chunk> chunks;
  for (const char* name : names) {
    int fd = open(name, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::fprintf(stderr, "readcores: %s: %s\n", name, std::strerror(errno));
      return 1;
    }
    auto size = static_cast<uint64_t>(st.st_size);
    for (uint64_t at = 0; at < size; at += settlement::SETTLE_CHUNK_BYTES) {
      chunks.push_back(
          Chunk{fd, at, std::min<uint64_t>(size, at + settlement::SETTLE_CHUNK_BYTES)});
    }
  }
  std::atomic<std::size_t> next{0};
  std::atomic<uint64_t> total{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> others;
  for (unsigned t = 1; t < threads && t < chunks.size(); ++t) {
    others.emplace_back([&] {
      if (!ReadChunks(chunks, next, total)) failed = true;
    });
  }
  if (!ReadChunks(chunks, next, total)) failed = true;
  for (std::thread& t : others) t.join();
  if (failed) {
    std::fputs("readcores: a read failed\n", stderr);
    return 1;
  }
  std::printf("%" PRIu64 "\n", total.load());
  return 0;
}
