// The run log fareclear keeps beside the ledgers, in memory: a run's line
// (the sizes read and the digests of the bytes read), the same for every
// thread count; the run that settles again what an earlier one settled, told;
// and a log that may not be believed, left alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "effects/MemoryEffects.h"
#include "reader/Digest.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using effects::MemoryEffects;
using settlement::RUN_LOG;

constexpr int64_t kNow = 1767952800;  // Fri Jan  9 10:00:00 2026 UTC
const std::string kGetOn = "1111 1050 600 0 1 F 0 S I 0\n";
const std::string kGetOff = "6666 0 0 300 1 F 1050 B O 0\n";

void Day(MemoryEffects& disk, const std::string& first, const std::string& last) {
  disk.now = kNow;
  for (const char* name : records::DB_FILE_NAMES) disk.PutFile(name, "");
  disk.PutFile("1111.txt", first);
  disk.PutFile("6666.txt", last);
}

settlement::RunNotes Settle(MemoryEffects& disk, unsigned threads = 1) {
  settlement::Stops stops;
  settlement::RunNotes notes;
  EXPECT_TRUE(settlement::MainController(disk, threads, stops, notes).ok());
  return notes;
}

std::string Hex(uint64_t digest) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return text;
}

// One chunk's digest: the bytes, then folded into the file's.
uint64_t DigestOf(const std::string& bytes) {
  reader::Digest d;
  d.Add(bytes.data(), bytes.data() + bytes.size());
  return reader::FoldDigest(0, d.Value());
}

TEST(RunLog, ARunsLineHoldsTheSizesAndDigestsOfWhatItRead) {
  MemoryEffects disk;
  Day(disk, kGetOn + kGetOff, kGetOff);
  Settle(disk);
  std::string empty = Hex(DigestOf(""));
  EXPECT_EQ(disk.File(RUN_LOG),
            "1767952800 1111.txt 56 " + Hex(DigestOf(kGetOn + kGetOff)) + " 2222.txt 0 " + empty +
                " 3333.txt 0 " + empty + " 4444.txt 0 " + empty + " 5555.txt 0 " + empty +
                " 6666.txt 28 " + Hex(DigestOf(kGetOff)) + "\n");
  // Made as a log another user may read but not write.
  effects::FileInfo info;
  ASSERT_EQ(disk.StatName(RUN_LOG, info), 0);
  EXPECT_EQ(info.mode & 0777, 0644u);
  EXPECT_EQ(disk.console.find("settled before"), std::string::npos);
}

// A line that is not a record ends what is read of a file: what lies past it
// is neither settled nor in the digest.
TEST(RunLog, WhatLiesPastALineThatStoppedTheFileIsNotRead) {
  MemoryEffects a, b;
  Day(a, kGetOn + "no record\n" + kGetOff, "");
  Day(b, kGetOn + "no record\n", "");
  Settle(a);
  Settle(b);
  EXPECT_EQ(a.File(RUN_LOG), b.File(RUN_LOG));
  EXPECT_NE(a.File(RUN_LOG)->find(" 1111.txt 28 " + Hex(DigestOf(kGetOn)) + " "),
            std::string::npos)
      << *a.File(RUN_LOG);
}

TEST(RunLog, TheDigestIsOfTheBytesHoweverTheyAreFed) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += kGetOn + kGetOff;
  reader::Digest whole;
  whole.Add(bytes.data(), bytes.data() + bytes.size());
  for (std::size_t piece : {1u, 3u, 7u, 31u, 32u, 33u, 4096u}) {
    reader::Digest pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      pieces.Add(bytes.data() + at, bytes.data() + std::min(bytes.size(), at + piece));
    EXPECT_EQ(pieces.Value(), whole.Value()) << piece;
    EXPECT_EQ(pieces.size(), bytes.size());
  }
  // Any one byte changed, or one more, tells.
  std::string changed = bytes;
  changed[bytes.size() / 2] ^= 1;
  EXPECT_NE(DigestOf(changed), DigestOf(bytes));
  EXPECT_NE(DigestOf(bytes + std::string(1, '\0')), DigestOf(bytes));
  EXPECT_NE(DigestOf(kGetOff + kGetOn), DigestOf(kGetOn + kGetOff));
}

// The digests of the log a directory already holds stay what they were: a
// changed value would let a repeated run settle twice. On every path.
TEST(RunLog, TheDigestsOfBytesAreFixed) {
  std::string days;
  for (int i = 0; i < 100; ++i) days += kGetOn + kGetOff;
  const struct {
    std::string bytes;
    const char* digest;
  } kCases[] = {
      {"", "0272899b4626f55a"},
      {kGetOn, "a0084f324d8c3aaf"},
      {(kGetOn + kGetOff).substr(0, 55) + "123456789", "462962ac1ad392b9"},  // one group of 64
      {(kGetOn + kGetOff) + "12345678", "218745167d9f2501"},                 // and one more byte
      {days, "b444075ef976117b"},
  };
  for (bool wide : {true, false}) {
    reader::AllowWideDigest(wide);
    for (const auto& c : kCases) {
      EXPECT_EQ(Hex(DigestOf(c.bytes)), c.digest) << c.bytes.size() << (wide ? " wide" : " plain");
    }
  }
  reader::AllowWideDigest(true);
}

// Several chunks to each large file, one record across lines at a chunk's
// end and a line that is no record far in: every thread count reads the
// same, and logs the same line.
TEST(RunLog, EveryThreadCountLogsTheSameLine) {
  std::string many;
  while (many.size() < 5u << 20) many += kGetOn + kGetOff;
  std::string acrossLines = many.substr(0, (2u << 20) - 1) + "\n" + many;
  std::string stopped = many + "a line that is no record\n" + many;
  std::optional<std::string> first;
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    MemoryEffects disk;
    Day(disk, acrossLines, stopped);
    Settle(disk, threads);
    ASSERT_TRUE(disk.File(RUN_LOG));
    if (!first) first = disk.File(RUN_LOG);
    EXPECT_EQ(disk.File(RUN_LOG), first);
  }
  EXPECT_NE(first->find(" 6666.txt " + std::to_string(many.size()) + " "), std::string::npos);
}

TEST(RunLog, ARunOnRecordsSettledBeforeIsTold) {
  MemoryEffects disk;
  Day(disk, kGetOn, kGetOff);
  EXPECT_FALSE(Settle(disk).repeats);
  disk.now = kNow + 60;
  EXPECT_EQ(Settle(disk).repeats, kNow);
  // One database changed: not settled before; then again: told, by the
  // first run that read the same.
  disk.PutFile("6666.txt", kGetOff + kGetOff);
  disk.now = kNow + 120;
  EXPECT_FALSE(Settle(disk).repeats);
  disk.now = kNow + 180;
  EXPECT_EQ(Settle(disk).repeats, kNow + 120);
  std::string log = *disk.File(RUN_LOG);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  // The line on standard error, the status unchanged.
  settlement::RunNotes notes{kNow};
  EXPECT_EQ(settlement::ReportRun(disk, effects::Ok(), settlement::Stops{}, notes), 0);
  EXPECT_EQ(disk.errors,
            "fareclear: the records settled were all settled before, by the run of Fri Jan  9 "
            "10:00:00 2026\n");
}

TEST(RunLog, RunsOverEmptyDatabasesRepeatNothing) {
  MemoryEffects disk;
  Day(disk, "", "");
  EXPECT_FALSE(Settle(disk).repeats);
  EXPECT_FALSE(Settle(disk).repeats);
}

// A log another user could have written, or one whose last line is torn, is
// neither believed nor appended to; the ledgers are written all the same.
TEST(RunLog, ALogThatMayNotBeBelievedIsLeftAlone) {
  struct Row {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool torn;
  };
  for (const Row& row : {Row{"group-writable", 0664, 0, false}, Row{"others'", 0644, 1000, false},
                         Row{"torn", 0644, 0, true}}) {
    SCOPED_TRACE(row.name);
    MemoryEffects first;
    Day(first, kGetOn, kGetOff);
    Settle(first);
    std::string log = *first.File(RUN_LOG) + (row.torn ? "1767952800 1111.txt" : "");
    MemoryEffects disk;
    Day(disk, kGetOn, kGetOff);
    disk.PutFile(RUN_LOG, log, row.mode, row.owner);
    EXPECT_FALSE(Settle(disk).repeats);
    EXPECT_EQ(disk.File(RUN_LOG), log);
    EXPECT_EQ(disk.File(settlement::SUBWAY_LEDGER), first.File(settlement::SUBWAY_LEDGER));
    EXPECT_EQ(disk.File(settlement::BUS_LEDGER), first.File(settlement::BUS_LEDGER));
  }
}

}  // namespace
