// The database scanner against scanf itself: every layout, partial and
// non-numeric records, overflow, and text cut into windows of any size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "records/FaultEffects.h"
#include "records/MemoryEffects.h"
#include "settlement/DBScanner.h"

namespace settlement {
namespace {

using terminal::TerminalData;

std::vector<TerminalData> Records(const RecordStore& store) {
  std::vector<TerminalData> out;
  ForEachRecord(store, [&](const TerminalData& r) { out.push_back(r); });
  return out;
}

// What the scan loop over fscanf reads from the same text: one record per
// call while at least its first field is assigned; fields not reached are 0.
std::vector<TerminalData> ScanfRecords(std::string_view text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  std::vector<TerminalData> out;
  for (;;) {
    TerminalData r{};
    long tagTime = 0;
    int n = std::fscanf(f, DB_SCAN_FORMAT, &r.TerminalID, &r.basicFee, &r.nonAdFee, &r.addFee,
                        &r.userID, &r.TransferFlag, &r.accureMoney, &r.accureTerm, &r.InOutFlag,
                        &tagTime);
    if (n < 1) break;
    r.TagTime = tagTime;
    out.push_back(r);
  }
  std::fclose(f);
  return out;
}

std::string Show(const TerminalData& r) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d [%d] %d [%d] [%d] %ld", r.TerminalID, r.basicFee,
                r.nonAdFee, r.addFee, r.userID, r.TransferFlag, r.accureMoney, r.accureTerm,
                r.InOutFlag, static_cast<long>(r.TagTime));
  return buf;
}

std::string Show(const std::vector<TerminalData>& records) {
  std::string s;
  for (const auto& r : records) s += Show(r) + "\n";
  return s;
}

// The text handed over in windows of `piece` bytes, each in a buffer of its
// own so that a read past a window is caught by the sanitizers.
struct Pieces {
  std::string_view text;
  std::size_t piece;
  std::size_t pos = 0;
  std::vector<char> window;
};

bool NextPiece(ScanInput& in) {
  auto& s = *static_cast<Pieces*>(in.source);
  if (s.pos == s.text.size()) return false;
  std::size_t n = std::min(s.piece, s.text.size() - s.pos);
  s.window.assign(s.text.begin() + s.pos, s.text.begin() + s.pos + n);
  s.window.shrink_to_fit();
  s.pos += n;
  in.next = s.window.data();
  in.end = s.window.data() + n;
  return true;
}

std::vector<TerminalData> ScanInPieces(std::string_view text, std::size_t piece, ScanEnd& end) {
  Pieces source{text, piece, 0, {}};
  ScanInput in{nullptr, nullptr, NextPiece, &source};
  RecordStore store;
  end = ScanRecords(in, store).end;
  return Records(store);
}

// What the run holds of the records, in an order of its own.
std::string ShowFare(const FareRecord& f) {
  return std::to_string(f.nonAdFee) + " " + std::to_string(f.addFee) + " " +
         std::to_string(f.accureMoney) + " " + std::to_string(f.flags) + "\n";
}

std::vector<std::string> ShowFare(const std::vector<TerminalData>& records) {
  std::vector<std::string> s;
  for (const auto& r : records) s.push_back(ShowFare(ToFareRecord(r)));
  std::sort(s.begin(), s.end());
  return s;
}

std::vector<std::string> ShowFare(const FareRecords& store) {
  std::vector<std::string> s;
  ForEachRecord(store, [&](const FareRecord& f) { s.push_back(ShowFare(f)); });
  std::sort(s.begin(), s.end());
  return s;
}

// The scanner agrees with scanf, whole and in windows of every small size,
// and the run's record array holds the same records; with the processor's
// wide steps where it has them, and without.
void ExpectSameAsScanf(std::string_view text, const char* name,
                       std::initializer_list<std::size_t> pieces = {1, 2, 3, 5, 8, 13, 17, 64}) {
  std::vector<TerminalData> scanned = ScanfRecords(text);
  std::string expected = Show(scanned);
  for (bool wide : {true, false}) {
    AllowWideScan(wide);
    const char* how = wide ? " (wide)" : " (plain)";
    RecordStore store;
    ScanRecords(text, store);
    EXPECT_EQ(Show(Records(store)), expected) << name << how << ": whole text";
    FareRecords fares;
    ScanRecords(text, fares);
    EXPECT_EQ(ShowFare(fares), ShowFare(scanned)) << name << how << ": the run's records";
    EXPECT_EQ(fares.count, scanned.size()) << name << how;
    for (std::size_t piece : pieces) {
      ScanEnd end;
      EXPECT_EQ(Show(ScanInPieces(text, piece, end)), expected)
          << name << how << ": windows of " << piece;
    }
  }
  AllowWideScan(true);
}

// What the rules settle over the records, each rule's totals apart.
PassTotals Expected(const std::vector<TerminalData>& records, int copies) {
  RecordStore store;
  for (int i = 0; i < copies; ++i) {
    for (const auto& r : records) AddRecord(store, r);
  }
  PassTotals t;
  t.penalty = ApplyPenaltyRule(store, t.penalty);
  t.transfer = ApplyTransferRule(store, t.transfer);
  t.general = ApplyGeneralRule(store, t.general);
  t.count = store.count;
  return t;
}

std::string Show(const PassTotals& t) {
  auto show = [](const AdFee& f) {
    return std::to_string(f.total_subway_fee) + "/" + std::to_string(f.total_bus_fee);
  };
  return show(t.penalty) + " " + show(t.transfer) + " " + show(t.general) + " of " +
         std::to_string(t.count);
}

// The text as every one of the six databases, settled by the reader.
PassTotals SettleSix(std::string_view text, const ReadOptions& options) {
  effects::MemoryEffects fx;
  for (const char* name : terminal::DB_FILE_NAMES) fx.PutFile(name, std::string(text));
  PassTotals totals;
  EXPECT_TRUE(SettleDatabases(fx, totals, options).ok());
  return totals;
}

// The reader settles what scanf reads: on one thread, and with the text cut
// into chunks of each size in `chunks` (each chunk starts after the first line
// end from a multiple of its size on), on 2, 3 and 7 threads in turn, read in
// blocks of 1, 7 and 4096 bytes in turn; `allThreads`: each size on each.
void ExpectSettledAsScanf(std::string_view text, const std::string& name,
                          const std::vector<std::size_t>& chunks, bool allThreads = false) {
  std::string expected = Show(Expected(ScanfRecords(text), 6));
  constexpr unsigned THREADS[] = {2, 3, 7};
  constexpr std::size_t BLOCKS[] = {1, 7, 4096};
  for (bool wide : {true, false}) {
    AllowWideScan(wide);
    const char* how = wide ? " (wide)" : " (plain)";
    EXPECT_EQ(Show(SettleSix(text, ReadOptions{})), expected) << name << how << ": one thread";
    std::size_t turn = 0;
    for (std::size_t chunk : chunks) {
      for (std::size_t t = 0; t < (allThreads ? std::size(THREADS) : 1); ++t, ++turn) {
        ReadOptions options{THREADS[turn % 3], chunk, BLOCKS[turn / 3 % 3]};
        EXPECT_EQ(Show(SettleSix(text, options)), expected)
            << name << how << ": " << options.threads << " threads, chunks of " << chunk
            << ", blocks of " << options.blockBytes;
      }
      if (::testing::Test::HasFailure()) break;
    }
  }
  AllowWideScan(true);
}

// Every chunk size from 1 to past the text's end: a chunk may start after any
// of its line ends.
std::vector<std::size_t> EveryChunkSize(std::string_view text) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= text.size() + 1; ++n) sizes.push_back(n);
  return sizes;
}

constexpr const char* LINE = "1111 1050 0 0 7 F 1050 S I 1767952800\n";
constexpr const char* LINE2 = "6666 0 0 550 7 T 1050 B O 1767952815\n";

TerminalData Get1111() {
  return TerminalData{1111, 1050, 0, 0, 7, 'F', 1050, 'S', 'I', 1767952800};
}
TerminalData Get6666() {
  return TerminalData{6666, 0, 0, 550, 7, 'T', 1050, 'B', 'O', 1767952815};
}

struct LayoutCase {
  const char* name;
  std::string text;
  std::vector<TerminalData> expected;
  ScanEnd end;
};

TEST(DBScanner, ReadsEveryLayout) {
  const std::string two = std::string(LINE) + LINE2;
  const LayoutCase cases[] = {
      {"one record per line", two, {Get1111(), Get6666()}, ScanEnd::EndOfText},
      {"two records on one line",
       "1111 1050 0 0 7 F 1050 S I 1767952800 6666 0 0 550 7 T 1050 B O 1767952815\n",
       {Get1111(), Get6666()},
       ScanEnd::EndOfText},
      {"one record over several lines",
       "1111\n1050\n0 0\n7\nF\n1050 S\nI\n1767952800\n" + std::string(LINE2),
       {Get1111(), Get6666()},
       ScanEnd::EndOfText},
      {"no final line end",
       std::string(LINE) + "6666 0 0 550 7 T 1050 B O 1767952815",
       {Get1111(), Get6666()},
       ScanEnd::EndOfText},
      {"CRLF line ends",
       "1111 1050 0 0 7 F 1050 S I 1767952800\r\n6666 0 0 550 7 T 1050 B O 1767952815\r\n",
       {Get1111(), Get6666()},
       ScanEnd::EndOfText},
      {"every kind of white space",
       "\n\n \t\v\f\r1111\t1050\v0\f0\r7  F\t\t1050\nS\rI \n1767952800",
       {Get1111()},
       ScanEnd::EndOfText},
      {"fields run together", "1111 1050 0 0 7F1050SI1767952800", {Get1111()}, ScanEnd::EndOfText},
      {"signs",
       "+1111 +1050 -0 0 7 F -1050 S I -1767952800",
       {TerminalData{1111, 1050, 0, 0, 7, 'F', -1050, 'S', 'I', -1767952800}},
       ScanEnd::EndOfText},
      {"a flag may be any character",
       "1111 1050 0 0 7 9 1050 - + 1767952800",
       {TerminalData{1111, 1050, 0, 0, 7, '9', 1050, '-', '+', 1767952800}},
       ScanEnd::EndOfText},
      {"empty text", "", {}, ScanEnd::EndOfText},
      {"only white space", " \n\t\r\n", {}, ScanEnd::EndOfText},
      {"partial record at the end",
       "1111 1050 0",
       {TerminalData{1111, 1050, 0, 0, 0, 0, 0, 0, 0, 0}},
       ScanEnd::EndOfText},
      {"end within the flags",
       "1111 1050 0 0 7 F 1050 S",
       {TerminalData{1111, 1050, 0, 0, 7, 'F', 1050, 'S', 0, 0}},
       ScanEnd::EndOfText},
      {"first field not a number", std::string("x") + LINE, {}, ScanEnd::NotANumber},
      {"non-numeric record stops the text",
       std::string(LINE) + "F 1 2\n" + LINE2,
       {Get1111()},
       ScanEnd::NotANumber},
      {"a field that does not match ends the record; the next starts there",
       "1111 1050 - 6666 0 0 550 7 T 1050 B O 1767952815\n",
       {TerminalData{1111, 1050, 0, 0, 0, 0, 0, 0, 0, 0}, Get6666()},
       ScanEnd::EndOfText},
      {"a letter where a number belongs",
       "1111 1050 0 0 7 F x S I 1\n" + std::string(LINE),
       {TerminalData{1111, 1050, 0, 0, 7, 'F', 0, 0, 0, 0}},
       ScanEnd::NotANumber},
      {"a lone sign at the end",
       "1111 -",
       {TerminalData{1111, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       ScanEnd::EndOfText},
      {"leading zeros",
       "0001111 0000000000000000000001050 00 0 7 F 1050 S I 01767952800",
       {Get1111()},
       ScanEnd::EndOfText},
      {"32-bit fields keep the low 32 bits",
       "99999999999 -2147483649 4294967296 2147483648 99999999999999999999 F 0 S I 0",
       {TerminalData{1215752191, 2147483647, 0, INT32_MIN, -1, 'F', 0, 'S', 'I', 0}},
       ScanEnd::EndOfText},
      {"TagTime saturates at 64 bits",
       "1 0 0 0 0 F 0 S I 99999999999999999999 2 0 0 0 0 F 0 S I -99999999999999999999",
       {TerminalData{1, 0, 0, 0, 0, 'F', 0, 'S', 'I', INT64_MAX},
        TerminalData{2, 0, 0, 0, 0, 'F', 0, 'S', 'I', INT64_MIN}},
       ScanEnd::EndOfText},
      {"numbers just under the 64-bit limit",
       "9223372036854775801 9223372036854775800 -9223372036854775807 0 0 F 0 S I "
       "9223372036854775800",
       {TerminalData{-7, -8, 1, 0, 0, 'F', 0, 'S', 'I', INT64_MAX - 7}},
       ScanEnd::EndOfText},
      {"TagTime at the 64-bit limits",
       "1 0 0 0 0 F 0 S I 9223372036854775807 2 0 0 0 0 F 0 S I -9223372036854775808",
       {TerminalData{1, 0, 0, 0, 0, 'F', 0, 'S', 'I', INT64_MAX},
        TerminalData{2, 0, 0, 0, 0, 'F', 0, 'S', 'I', INT64_MIN}},
       ScanEnd::EndOfText},
  };
  for (const auto& c : cases) {
    RecordStore store;
    EXPECT_EQ(ScanRecords(c.text, store), c.end) << c.name;
    EXPECT_EQ(Show(Records(store)), Show(c.expected)) << c.name;
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      ScanEnd end;
      EXPECT_EQ(Show(ScanInPieces(c.text, piece, end)), Show(c.expected))
          << c.name << ": windows of " << piece;
      EXPECT_EQ(end, c.end) << c.name << ": windows of " << piece;
    }
    ExpectSameAsScanf(c.text, c.name);
    ExpectSettledAsScanf(c.text, c.name, EveryChunkSize(c.text));
  }
}

// Layouts at the edges of the whole-line path: each just inside or outside
// the plain shape of ten single-blank fields ending their line.
TEST(DBScanner, LayoutsAroundThePlainLine) {
  const char* texts[] = {
      "1111 1050 0 0 7 F 1050 S I 1767952800\n6666 0 0 550 7 T 1050 B O 1767952815\n",
      "1111 1050  0 0 7 F 1050 S I 1767952800\n6666 0 0 550 7 T 1050 B O 1767952815\n",
      "1111 1050 0 0 7 F 1050 S I 1767952800 6666 0 0 550 7 T 1050 B O 1767952815\n",
      "1111 1050 0 0 7 F 1050 S I 1767952800\r\n6666 0 0 550 7 T 1050 B O 1767952815\r\n",
      "1111\t1050 0 0 7 F 1050 S I 1767952800\n6666 0 0 550 7 T 1050 B O 1767952815 \n",
      "\n\n  1111 1050 0 0 7 F 1050 S I 1767952800\n\n6666 0 0 550 7 T 1050 B O 1767952815\n",
      "1111 1050 0 123456789 7 F 12345678 S I 12345678901234567\n",
      "6666 1050 600 0 7 5 1050 9 O 1767952800\n1111 1050 0 0 7 F 1050 S I 1767952800\n",
      "1111 1050 0 0 7 FF 1050 S I 1767952800\n1111 1050 0 0 7 F 1050 SS I 1767952800\n",
      "1111 1050 0 0 7 F 1050 S \v 1767952800\n1111 1050 0 0 7 F -1050 S I 1767952800\n",
      "1111 1050 0 0 7 F 1050 S I 1767952800x\n1111 1050 0 0 7 F 1050 S I 1767952800\n",
      "1111 1050 0 0 7 F 1050 S I\n1767952800\n1111 1050 0 0 7 F 1050 S I 1767952800\n",
      // An eleventh field in the line begins the next record.
      "1111 1050 0 0 7 F 1050 S I 1767952800 6666\n0 0 550 7 T 1050 B O 1767952815\n",
  };
  for (const char* t : texts) {
    ExpectSameAsScanf(t, t);
    ExpectSameAsScanf(std::string(t) + std::string(t) + std::string(t), t, {1, 100});
    ExpectSettledAsScanf(t, t, EveryChunkSize(t));
  }
  // Records of 62 to 65 characters before their line end: the plain-line path
  // sees 64.
  for (std::size_t zeros : {25u, 26u, 27u, 28u}) {
    std::string line = "1111 1050 0 0 7 F 1050 S I " + std::string(zeros, '0') + "1767952800\n";
    std::string text = line + line + line;
    ExpectSameAsScanf(text, line.c_str(), {1, 100});
  }
}

TEST(DBScanner, NumbersOfEveryLength) {
  // Each length of digit run, around the eight-at-a-time steps.
  std::string text;
  std::string digits = "9876543210987654321";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    std::string number = digits.substr(0, n);
    text += number + " " + number + " -" + number + " 0 0 F 0 S I " + number + "\n";
  }
  ExpectSameAsScanf(text, "numbers of every length");
}

TEST(DBScanner, LongRunsAcrossWindows) {
  std::string text = std::string(100000, ' ') + "1111" + std::string(70000, '\n') +
                     std::string(50000, '0') + "1050 0 0 7 F 1050 S I 1767952800";
  std::vector<TerminalData> expected = {Get1111()};
  RecordStore store;
  ScanRecords(text, store);
  EXPECT_EQ(Show(Records(store)), Show(expected));
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{65536}}) {
    ScanEnd end;
    EXPECT_EQ(Show(ScanInPieces(text, piece, end)), Show(expected)) << piece;
  }
}

// Random texts of fields, signs, letters and white space: the scanner reads
// whatever scanf reads.
TEST(DBScanner, RandomTextsAsScanfReadsThem) {
  const char* tokens[] = {"1111",
                          "6666",
                          "0",
                          "-",
                          "+",
                          "1050",
                          "-350",
                          "+7",
                          "F",
                          "T",
                          "S",
                          "B",
                          "I",
                          "O",
                          " ",
                          " ",
                          "\n",
                          "\t",
                          "\r\n",
                          "x",
                          "12345678901234567",
                          "99999999999999999999",
                          "00000000042",
                          "\v",
                          "\f",
                          "-0",
                          "2147483648"};
  std::mt19937 rng(20260109);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int n = std::uniform_int_distribution<int>(0, 80)(rng);
    for (int i = 0; i < n; ++i) {
      // Mostly well-formed: numbers and flags in their places, separated.
      text += tokens[std::uniform_int_distribution<std::size_t>(0, std::size(tokens) - 1)(rng)];
      if (rng() % 3 != 0) text += ' ';
    }
    ExpectSameAsScanf(text, ("random text " + std::to_string(round)).c_str(), {1, 7, 20});
    // Every fourth text also through the reader, at chunk sizes of its own.
    std::size_t r = static_cast<std::size_t>(round);
    if (r % 4 == 0) {
      ExpectSettledAsScanf(text, "random text " + std::to_string(round),
                           {1 + r / 4 % 16, 1 + r * 37 % 200}, true);
    }
    if (HasFailure()) break;
  }
}

// Records of random field values with random separators, most of them of the
// plain shape the scanner takes whole, some not: read as scanf reads them.
TEST(DBScanner, RandomRecordsAsScanfReadsThem) {
  std::mt19937 rng(1767952800);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto number = [&] {
    std::string sign = pick(8) == 0 ? (pick(2) ? "-" : "+") : "";
    int digits = pick(10) == 0 ? 1 + pick(22) : 1 + pick(10);
    std::string d;
    for (int i = 0; i < digits; ++i) d += static_cast<char>('0' + pick(10));
    return sign + d;
  };
  const char* separators[] = {" ", " ", " ", " ", "\n", "  ", "\t", "\r\n", "", " \v\f "};
  const char flags[] = "TFISOB7-+x";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int records = 1 + pick(40);
    for (int i = 0; i < records; ++i) {
      for (int f = 0; f < 10; ++f) {
        bool flag = f == 5 || f == 7 || f == 8;
        text += flag ? std::string(1, flags[pick(10)]) : number();
        text += pick(6) == 0 ? separators[pick(10)] : (f == 9 ? "\n" : " ");
      }
    }
    if (pick(10) == 0) text += "x 1 2";
    ExpectSameAsScanf(text, ("random records " + std::to_string(round)).c_str(), {1, 9, 100});
    std::size_t r = static_cast<std::size_t>(round);
    if (r % 4 == 0) {
      ExpectSettledAsScanf(text, "random records " + std::to_string(round),
                           {1 + r / 4 % 64, 1 + r * 37 % 1000}, true);
    }
    if (HasFailure()) break;
  }
}

// A day past several batches of records and read blocks, in chunks past
// several blocks: none is lost or counted twice at a boundary.
TEST(DBReader, SettlesPastEveryBatchAndBlock) {
  std::mt19937 rng(3);
  std::string text;
  char line[80];
  for (std::size_t i = 0; i < 3 * BATCH_RECORDS + 1; ++i) {
    std::snprintf(line, sizeof line, "%d 1050 %d %lu 7 %c %lu S %c 1767952800\n",
                  rng() % 2 ? 1111 : 6666, rng() % 8 == 0 ? 600 : 0, rng() % 900,
                  rng() % 2 ? 'T' : 'F', rng() % 2000, rng() % 2 ? 'O' : 'I');
    text += line;
  }
  ASSERT_GT(text.size(), READ_BLOCK);
  ExpectSettledAsScanf(text, "a day of batches", {4096, READ_BLOCK + 13, text.size() / 2}, true);
}

// Lines of one shape that differ in one field the rules read, each in turn,
// settle as their own records: none is taken for the other.
TEST(DBReader, LinesAlikeButForOneRuleFieldSettleApart) {
  const std::string base = "6666 1050 700 550 7 T 1050 B O 1767952815\n";
  const struct {
    const char* field;
    std::size_t at;
    std::string_view other;
  } kCases[] = {
      {"TerminalID", 0, "1111"}, {"nonAdFee", 10, "600"},     {"addFee", 14, "950"},
      {"TransferFlag", 20, "F"}, {"accureMoney", 22, "1250"}, {"InOutFlag", 29, "I"},
  };
  std::string text;
  for (const auto& c : kCases) {
    std::string variant = base;
    variant.replace(c.at, c.other.size(), c.other);
    ASSERT_EQ(variant.size(), base.size()) << c.field;
    for (int i = 0; i < 3; ++i) text += base + variant;
  }
  text += std::string(80, '\n');  // every line on the whole-line paths
  ExpectSettledAsScanf(text, "lines alike but for one field", {7, text.size() / 3});
}

// A failed effect on any thread either ends the run as a database that
// cannot be read or (a lock, a close) changes nothing; a stop at any effect
// reaches the caller.
TEST(DBReader, AFailedOrStoppedEffectOnAnyThread) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += LINE2;
  for (unsigned threads : {1u, 3u}) {
    effects::MemoryEffects memory;
    for (const char* name : terminal::DB_FILE_NAMES) memory.PutFile(name, text);
    ReadOptions options{threads, 1000, 512};
    PassTotals all;
    effects::FaultEffects counting(memory);
    ASSERT_TRUE(SettleDatabases(counting, all, options).ok());
    ASSERT_EQ(all.count, 6 * 200u);
    for (uint64_t at = 1; at <= counting.count; ++at) {
      effects::FaultEffects failing(memory);
      failing.failAt = at;
      failing.failError = EIO;
      PassTotals t;
      Status read = SettleDatabases(failing, t, options);
      if (read.ok()) {
        EXPECT_EQ(Show(t), Show(all)) << threads << " threads, effect " << at;
      } else {
        EXPECT_EQ(read.what, effects::What::Read) << threads << " threads, effect " << at;
      }
      effects::FaultEffects stopping(memory);
      stopping.stopAt = at;
      EXPECT_THROW(static_cast<void>(SettleDatabases(stopping, t, options)), effects::Stopped)
          << threads << " threads, effect " << at;
    }
  }
}

TEST(DBScanner, ScanFileReadsInBlocks) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += (i % 2 ? LINE : LINE2);
  text += "1111 1050";  // partial, without a line end
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  std::string expected = Show(ScanfRecords(text));
  for (std::size_t block : {std::size_t{7}, std::size_t{100}, std::size_t{4096}}) {
    std::rewind(f);
    lseek(fileno(f), 0, SEEK_SET);
    std::vector<char> buffer(block);
    RecordStore store;
    ASSERT_TRUE(ScanFile(fileno(f), buffer.data(), buffer.size(), store));
    EXPECT_EQ(store.count, 1001u);
    EXPECT_EQ(Show(Records(store)), expected) << block;
  }
  std::fclose(f);
}

TEST(DBScanner, ScanFileReportsReadErrors) {
  // A directory opens, but reading it fails.
  int fd = open("/", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[64];
  RecordStore store;
  EXPECT_FALSE(ScanFile(fd, buffer, sizeof buffer, store));
  EXPECT_EQ(store.count, 0u);
  close(fd);
}

}  // namespace
}  // namespace settlement
