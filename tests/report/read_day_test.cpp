// The day's reading against the merge as its rule reads, record by record:
// round by round the least TagTime of the files' next records, of each file
// its run of that time in file order, the transfer get-ons at the round's
// end. Days built so that the reading takes files in time order at once and
// goes round by round elsewhere, and meets both in one day: ties, one second
// across many chunks, chunks with no records, files that end early, a chunk
// that goes back in time, times at the ends of their range, a leap in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "effects/MemoryEffects.h"
#include "kind_days.h"
#include "reader/Scanner.h"
#include "report/Format.h"
#include "report/ReadDay.h"

namespace {

using kinddays::Files;
using kinddays::Line;
using kinddays::T0;
using records::TerminalData;

// The records of one file's text, as one scan of it reads them.
std::vector<TerminalData> Scanned(const std::string& text) {
  reader::ScanInput in{text.data(), text.data() + text.size(), nullptr, nullptr};
  std::vector<TerminalData> records;
  reader::ScanRecords(in, records);
  return records;
}

bool IsTransferGetOn(const TerminalData& r) {
  return r.InOutFlag == 'I' && r.TransferFlag == 'T';
}

// The reconciliation of the files merged by the rule, one record at a time.
report::Reconciliation ByTheRule(const Files& files) {
  std::array<std::vector<TerminalData>, report::TERMINALS> records;
  for (std::size_t f = 0; f < report::TERMINALS; ++f) {
    auto it = files.find(records::TERMINAL_IDS[f]);
    if (it != files.end()) records[f] = Scanned(it->second);
  }
  report::Reconciliation day;
  std::array<std::size_t, report::TERMINALS> next{};
  for (;;) {
    bool any = false;
    std::time_t now = 0;
    for (std::size_t f = 0; f < report::TERMINALS; ++f) {
      if (next[f] == records[f].size()) continue;
      if (!any || records[f][next[f]].TagTime < now) now = records[f][next[f]].TagTime;
      any = true;
    }
    if (!any) break;
    std::vector<std::pair<std::size_t, TerminalData>> later;
    for (std::size_t f = 0; f < report::TERMINALS; ++f) {
      for (; next[f] < records[f].size() && records[f][next[f]].TagTime == now; ++next[f]) {
        const TerminalData& r = records[f][next[f]];
        if (IsTransferGetOn(r)) {
          later.emplace_back(f, r);
        } else {
          report::AddRecord(day, f, r);
        }
      }
    }
    for (const auto& [f, r] : later) report::AddRecord(day, f, r);
  }
  report::EndOfDay(day);
  return day;
}

// A small generator of its own, so that every run builds the same days.
struct Draws {
  uint64_t state;
  uint32_t Next(uint32_t below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state >> 33) % below);
  }
};

// A record of rider `user` at `at` in file f, of a kind drawn: get-ons and
// get-offs, transfers among them, an in-in's penalty now and then.
std::string Tag(Draws& d, std::size_t f, int32_t user, int64_t at) {
  int32_t id = records::TERMINAL_IDS[f];
  char inOut = "IO"[d.Next(2)];
  char transfer = "FFT"[d.Next(3)];
  int32_t basic = inOut == 'I' && transfer == 'F' ? 1050 : 0;
  int32_t nonAd = d.Next(6) == 0 ? 700 : 0;
  int32_t add = inOut == 'O' ? static_cast<int32_t>(d.Next(4)) * 100 : 0;
  return Line(id, basic, nonAd, add, user, transfer, 1050, inOut, at);
}

// The line with a time the terminals never write (they write 32 bits).
std::string At(std::string line, int64_t at) {
  line.erase(line.rfind(' ') + 1);
  return line + std::to_string(at) + "\n";
}

constexpr int32_t RIDERS = 37;  // few: each rider's tags stand in every file

// Each file in time order, many of one second in several files at once.
Files InTimeOrder(int perFile, int secondsApart) {
  Draws d{7};
  Files files;
  for (std::size_t f = 0; f < report::TERMINALS; ++f) {
    std::string& text = files[records::TERMINAL_IDS[f]];
    int64_t at = T0;
    for (int i = 0; i < perFile; ++i) {
      at += d.Next(static_cast<uint32_t>(secondsApart + 1));
      text += Tag(d, f, static_cast<int32_t>(d.Next(RIDERS)), at);
    }
  }
  return files;
}

// Each file grouped by rider: every rider's tags in time order, one rider
// after the other.
Files GroupedByRider(int tagsEach) {
  Draws d{11};
  Files files;
  for (std::size_t f = 0; f < report::TERMINALS; ++f) {
    std::string& text = files[records::TERMINAL_IDS[f]];
    for (int32_t user = 0; user < RIDERS; ++user) {
      int64_t at = T0 + d.Next(50);
      for (int i = 0; i < tagsEach; ++i) {
        at += d.Next(30);
        text += Tag(d, f, (user * 7 + static_cast<int32_t>(f)) % RIDERS, at);
      }
    }
  }
  return files;
}

struct Day {
  const char* name;
  Files files;
};

std::vector<Day> Days() {
  std::vector<Day> days;
  days.push_back({"InTimeOrderTiesAcrossFiles", InTimeOrder(400, 2)});
  days.push_back({"InTimeOrderOnePerSecond", InTimeOrder(300, 40)});
  days.push_back({"GroupedByRider", GroupedByRider(9)});

  // One second in one file across many chunks, at once with the others'.
  Files oneSecond = InTimeOrder(200, 3);
  {
    Draws d{3};
    std::string& text = oneSecond[3333];
    for (int i = 0; i < 300; ++i) text += Tag(d, 2, static_cast<int32_t>(d.Next(RIDERS)), T0 + 700);
    for (int i = 0; i < 50; ++i)
      text += Tag(d, 2, static_cast<int32_t>(d.Next(RIDERS)), T0 + 700 + i);
    std::string& other = oneSecond[5555];
    for (int i = 0; i < 40; ++i) other += Tag(d, 4, static_cast<int32_t>(d.Next(RIDERS)), T0 + 700);
  }
  days.push_back({"OneSecondAcrossChunks", oneSecond});

  // Files in time order but for one place where one goes back; one file
  // ends early, one is empty; lines longer than a small chunk.
  Files mixed = InTimeOrder(300, 3);
  {
    Draws d{5};
    std::string& back = mixed[2222];
    back += Tag(d, 1, 4, T0 + 20);
    for (int i = 0; i < 100; ++i)
      back += Tag(d, 1, static_cast<int32_t>(d.Next(RIDERS)), T0 + 500 + i);
    mixed[4444] = InTimeOrder(20, 3)[4444];
    mixed[6666].clear();
    std::string& wide = mixed[1111];
    wide += std::string(200, ' ') + Tag(d, 0, 9, T0 + 2000);
  }
  days.push_back({"InOrderButOneGoesBack", mixed});

  // Chunks each in time order that begin before the one before ended.
  Files teeth;
  {
    Draws d{13};
    for (std::size_t f = 0; f < report::TERMINALS; ++f) {
      std::string& text = teeth[records::TERMINAL_IDS[f]];
      for (int i = 0; i < 400; ++i) {
        int64_t at = T0 + (i % 60) * 3 + (i / 60) * 40 + static_cast<int64_t>(f);
        text += Tag(d, f, static_cast<int32_t>(d.Next(RIDERS)), at);
      }
    }
  }
  days.push_back({"TeethOfTime", teeth});

  // Times at the ends of their range, in order and out of it.
  Files ends;
  {
    Draws d{17};
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
    for (int i = 0; i < 60; ++i) {
      ends[1111] += At(Tag(d, 0, i % 5, 0), i < 30 ? MIN + 10000 + i : MAX - 60 + i);
      ends[3333] += At(Tag(d, 2, i % 5, 0), MAX - (i % 3));
      ends[6666] += At(Tag(d, 5, i % 5, 0), MAX);
    }
  }
  days.push_back({"TimesAtTheEnds", ends});

  // Each file in time order, and half way a leap of more seconds than 32
  // bits count: a chunk that holds both sides of it is in time order too.
  Files leap;
  {
    Draws d{19};
    constexpr int64_t LEAP = (int64_t{1} << 33) + 12345;
    for (std::size_t f = 0; f < report::TERMINALS; ++f) {
      std::string& text = leap[records::TERMINAL_IDS[f]];
      int64_t at = T0;
      for (int i = 0; i < 200; ++i) {
        at += d.Next(4) + (i == 100 ? LEAP : 0);
        text += At(Tag(d, f, static_cast<int32_t>(d.Next(RIDERS)), 0), at);
      }
    }
  }
  days.push_back({"LeapInTimeOrder", leap});

  // A file alone at the last second there is, after going back: its run of
  // that second is one round, the transfer get-ons after the get-offs.
  Files last;
  {
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    std::string& text = last[4444];
    text = At(Line(4444, 1050, 0, 0, 3, 'F', 1050, 'I', 0), MAX - 3) +
           At(Line(4444, 1050, 0, 0, 4, 'F', 1050, 'I', 0), MAX - 5);
    for (int i = 0; i < 3; ++i) {
      text += At(Line(4444, 0, 0, 0, 3, 'T', 1050, 'I', 0), MAX) +
              At(Line(4444, 0, 0, 300, 3, 'F', 1050, 'O', 0), MAX);
    }
    last[1111] = Line(1111, 1050, 0, 0, 5, 'F', 1050, 'I', T0);
  }
  days.push_back({"AloneAtTheLastSecond", last});

  // Riders at the ends of the IDs' range and many of one remainder, in
  // time order and grouped by rider: the rider threads part the riders by
  // their IDs.
  std::vector<int32_t> ids;
  for (int32_t k = 0; k < 8; ++k) {
    ids.insert(ids.end(), {std::numeric_limits<int32_t>::min() + k,
                           std::numeric_limits<int32_t>::max() - k, -1 - k, k * 40});
  }
  for (bool grouped : {false, true}) {
    Draws d{23};
    Files files;
    for (std::size_t f = 0; f < report::TERMINALS; ++f) {
      std::string& text = files[records::TERMINAL_IDS[f]];
      for (int i = 0; i < 256; ++i) {
        int32_t user = ids[grouped ? static_cast<std::size_t>(i) / 8 : d.Next(32)];
        text += Tag(d, f, user, T0 + (grouped ? i % 8 : i) * 2 + static_cast<int64_t>(f % 2));
      }
    }
    days.push_back({grouped ? "RidersAtTheEndsGrouped" : "RidersAtTheEndsInTimeOrder", files});
  }
  return days;
}

report::Sources Names() {
  report::Sources names;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) names[i] = records::DB_FILE_NAMES[i];
  return names;
}

std::string Read(const Files& files, const report::ReadOptions& options) {
  effects::MemoryEffects fx;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    auto it = files.find(records::TERMINAL_IDS[i]);
    fx.PutFile(records::DB_FILE_NAMES[i], it == files.end() ? "" : it->second);
  }
  report::Reconciliation day;
  effects::Status read = report::ReadDay(fx, Names(), options, day);
  EXPECT_TRUE(read.ok()) << read.file << ": " << read.error;
  return report::FormatJson(day, Names());
}

// Files whose reads tell the threads they were made on.
struct ReadsOnThreads : effects::MemoryEffects {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    return MemoryEffects::ReadAt(fd, buffer, size, offset);
  }
};

// Without threads every effect comes on the caller's thread, in the order of
// one thread (as FaultEffects needs), however many chunks the files have.
TEST(ReadDay, WithoutThreadsAllIsReadOnTheCallersThread) {
  Files files = InTimeOrder(300, 3);
  for (bool threads : {false, true}) {
    ReadsOnThreads fx;
    for (std::size_t i = 0; i < report::TERMINALS; ++i) {
      fx.PutFile(records::DB_FILE_NAMES[i], files[records::TERMINAL_IDS[i]]);
    }
    report::Reconciliation day;
    ASSERT_TRUE(report::ReadDay(fx, Names(), {false, threads, 1, 300}, day).ok());
    EXPECT_EQ(fx.threads, std::set<std::thread::id>{std::this_thread::get_id()}) << threads;
  }
}

TEST(ReadDay, EveryThreadCountAndChunkSizeReadsAsTheRule) {
  for (const Day& day : Days()) {
    std::string want = report::FormatJson(ByTheRule(day.files), Names());
    for (std::size_t part :
         {std::size_t{64}, std::size_t{300}, std::size_t{2000}, report::PART_BYTES}) {
      EXPECT_EQ(Read(day.files, {false, false, 1, part}), want)
          << day.name << " on one thread, chunks of " << part;
      // 16: as many rider parts as are counted in one word on the routing
      // threads; 20: more.
      for (unsigned threads : {2u, 5u, 16u, 20u}) {
        EXPECT_EQ(Read(day.files, {false, true, threads, part}), want)
            << day.name << " on " << threads << " threads, chunks of " << part;
      }
    }
  }
}

// More forms than the window keeps: it lets them go between rounds, and the
// merge asks for the places of its files' forms again, in time order (a
// file alone at many seconds, and all before the horizon at once) and
// grouped by rider.
TEST(ReadDay, MoreFormsThanTheWindowKeepsReadAsTheRule) {
  // Half are get-ons, each of a fare of its own: 70,000 forms, beyond the
  // 65,536 the window keeps.
  constexpr int RECORDS = 140000;
  std::array<std::vector<std::pair<int32_t, std::string>>, report::TERMINALS> lines;
  for (int i = 0; i < RECORDS; ++i) {
    auto f = static_cast<std::size_t>(i % 6 == 5 ? 5 : i % 3);  // some files alone a while
    int32_t user = (i * 7) % RIDERS;
    int64_t at = T0 + i / 4 + (f == 5 ? 0 : (i / 10000) * 3);
    bool on = (i / 6) % 2 == 0;
    std::string line = on ? Line(records::TERMINAL_IDS[f], 1000 + i, 0, 0, user, 'F', 1050, 'I', at)
                          : Line(records::TERMINAL_IDS[f], 0, 0, i % 997, user, 'F', 1050, 'O', at);
    lines[f].emplace_back(user, line);
  }
  Files inTime;
  Files byRider;
  for (std::size_t f = 0; f < report::TERMINALS; ++f) {
    std::string& text = inTime[records::TERMINAL_IDS[f]];
    for (const auto& [user, line] : lines[f]) text += line;
    std::stable_sort(lines[f].begin(), lines[f].end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string& grouped = byRider[records::TERMINAL_IDS[f]];
    for (const auto& [user, line] : lines[f]) grouped += line;
  }
  for (const auto& [name, files] : {std::pair{"in time order", inTime}, std::pair{"by rider", byRider}}) {
    std::string want = report::FormatJson(ByTheRule(files), Names());
    for (std::size_t part : {std::size_t{2000}, report::PART_BYTES}) {
      EXPECT_EQ(Read(files, {false, false, 1, part}), want) << name << " on one thread, chunks of " << part;
      EXPECT_EQ(Read(files, {false, true, 5, part}), want) << name << " on 5 threads, chunks of " << part;
    }
  }
}

}  // namespace
