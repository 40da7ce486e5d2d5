// The database scanner against scanf itself: every layout, partial and
// non-numeric records, overflow, and text cut into windows of any size; and
// the day's reader, on any threads and chunks, against one scan of each file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "effects/FaultEffects.h"
#include "effects/MemoryEffects.h"
#include "reader/Reader.h"

namespace reader {
namespace {

using records::TerminalData;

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
  std::vector<TerminalData> records;
  end = ScanRecords(in, records).end;
  return records;
}

ScanEnd ScanText(std::string_view text, std::vector<TerminalData>& records) {
  ScanInput in{text.data(), text.data() + text.size(), nullptr, nullptr};
  return ScanRecords(in, records).end;
}

// Records counted by their rule fields, shown one line a form: the same
// whatever the order and however the counts were split.
using FormCounts = std::map<std::string, uint64_t>;

std::string ShowFields(const RuleFields& f) {
  return std::to_string(f.TerminalID) + " " + std::to_string(f.nonAdFee) + " " +
         std::to_string(f.addFee) + " " + std::to_string(f.accureMoney) + " [" +
         std::to_string(f.TransferFlag) + "] [" + std::to_string(f.InOutFlag) + "]";
}

FormCounts Counts(const std::vector<TerminalData>& records, int copies = 1) {
  FormCounts counts;
  for (int i = 0; i < copies; ++i) {
    for (const auto& r : records) ++counts[ShowFields(RuleFieldsOf(r))];
  }
  return counts;
}

void AddCounts(FormCounts& counts, const std::vector<CountedForm>& forms) {
  for (const CountedForm& f : forms) counts[ShowFields(f.fields)] += f.count;
}

std::string Show(const FormCounts& counts) {
  std::string s;
  for (const auto& [form, n] : counts) s += form + " x" + std::to_string(n) + "\n";
  return s;
}

FormCounts CountText(std::string_view text) {
  ScanInput in{text.data(), text.data() + text.size(), nullptr, nullptr};
  std::vector<CountedForm> forms;
  CountForms(in, forms);
  FormCounts counts;
  AddCounts(counts, forms);
  return counts;
}

// What the report reads of the records: all but accureTerm.
std::string ShowReported(std::vector<TerminalData> records) {
  for (TerminalData& r : records) r.accureTerm = 0;
  return Show(records);
}

// The report's reading of the text in windows of `piece` bytes (0: at once),
// as records; each form counted as often as records have it.
std::string ReportText(std::string_view text, std::size_t piece) {
  Pieces source{text, piece, 0, {}};
  ScanInput in{text.data(), text.data() + text.size(), nullptr, nullptr};
  if (piece != 0) in = ScanInput{nullptr, nullptr, NextPiece, &source};
  ReportScan scan;
  ScanReport(in, scan);
  std::vector<uint64_t> counted(scan.forms.size());
  std::vector<TerminalData> records;
  for (const ReportRecord& r : scan.records) {
    const ReportForm& f = scan.forms.at(r.form);
    ++counted[r.form];
    records.push_back(TerminalData{f.fields.TerminalID, f.basicFee, f.fields.nonAdFee,
                                   f.fields.addFee, r.userID, f.fields.TransferFlag,
                                   f.fields.accureMoney, 0, f.fields.InOutFlag, r.TagTime});
  }
  for (std::size_t i = 0; i < counted.size(); ++i) EXPECT_EQ(counted[i], scan.forms[i].count);
  EXPECT_EQ(scan.inOrder, std::is_sorted(records.begin(), records.end(),
                                         [](const TerminalData& a, const TerminalData& b) {
                                           return a.TagTime < b.TagTime;
                                         }));
  return Show(records);
}

// The ways the scan may run: with AVX-512 and AVX2 where the processor has
// them, with AVX2 only, and plain.
struct Width {
  bool wide;
  bool widest;
  const char* how;
};
constexpr Width WIDTHS[] = {
    {true, true, " (widest)"}, {true, false, " (wide)"}, {false, false, " (plain)"}};

void Allow(const Width& width) {
  AllowWideScan(width.wide);
  AllowWidestScan(width.widest);
}

// The scanner agrees with scanf, whole and in windows of every small size,
// and the forms it counts are those of the same records; each way it runs.
void ExpectSameAsScanf(std::string_view text, const char* name,
                       std::initializer_list<std::size_t> pieces = {1, 2, 3, 5, 8, 13, 17, 64}) {
  std::vector<TerminalData> scanned = ScanfRecords(text);
  std::string expected = Show(scanned);
  for (const Width& width : WIDTHS) {
    Allow(width);
    const char* how = width.how;
    std::vector<TerminalData> records;
    ScanText(text, records);
    EXPECT_EQ(Show(records), expected) << name << how << ": whole text";
    EXPECT_EQ(Show(CountText(text)), Show(Counts(scanned))) << name << how << ": counted forms";
    std::string reported = ShowReported(scanned);
    EXPECT_EQ(ReportText(text, 0), reported) << name << how << ": the report's reading";
    for (std::size_t piece : pieces) {
      ScanEnd end;
      EXPECT_EQ(Show(ScanInPieces(text, piece, end)), expected)
          << name << how << ": windows of " << piece;
      EXPECT_EQ(ReportText(text, piece), reported)
          << name << how << ": the report's reading in windows of " << piece;
    }
  }
  Allow(WIDTHS[0]);
}

effects::MemoryEffects SixFiles(std::string_view text) {
  effects::MemoryEffects fx;
  for (const char* name : records::DB_FILE_NAMES) fx.PutFile(name, std::string(text));
  return fx;
}

// Every piece of every file through the day's reader: whole records in
// file order into `records`, or (`whole` false) forms counted into `counts`.
Status ReadSix(Effects& fx, const Options& options, bool whole, std::vector<TerminalData>& records,
               FormCounts& counts) {
  Day day(fx, options, [&](std::size_t) -> std::unique_ptr<Piece> {
    if (whole) return std::make_unique<RecordPiece>();
    return std::make_unique<FormPiece>();
  });
  Status read = day.Open(records::DB_FILE_NAMES);
  if (read.ok()) read = day.Start();
  std::unique_ptr<Piece> piece;
  for (std::size_t f = 0; read.ok() && f < DB_COUNT; ++f) {
    for (;;) {
      read = day.Next(f, piece);
      if (!read.ok() || piece == nullptr) break;
      if (whole) {
        const auto& got = static_cast<RecordPiece&>(*piece).records;
        records.insert(records.end(), got.begin(), got.end());
      } else {
        AddCounts(counts, static_cast<FormPiece&>(*piece).forms);
      }
    }
  }
  return day.Close(read);
}

Status ReadSix(Effects& fx, const Options& options, std::vector<TerminalData>& records) {
  FormCounts unused;
  return ReadSix(fx, options, true, records, unused);
}

Status ReadSix(Effects& fx, const Options& options, FormCounts& counts) {
  std::vector<TerminalData> unused;
  return ReadSix(fx, options, false, unused, counts);
}

// The reader hands out what scanf reads, whole records in file order and
// counted forms: on one thread, and with the text cut into chunks of each
// size in `chunks`, on 2, 3 and 7 threads in turn, read in blocks of 1, 7 and
// 4096 bytes in turn, with 0 to 2 chunks scanned ahead, file by file or side
// by side; `allThreads`: each size on each.
void ExpectReadAsScanf(std::string_view text, const std::string& name,
                       const std::vector<std::size_t>& chunks, bool allThreads = false) {
  std::vector<TerminalData> scanned = ScanfRecords(text);
  std::string expected;
  for (std::size_t f = 0; f < DB_COUNT; ++f) expected += Show(scanned);
  std::string expectedCounts = Show(Counts(scanned, 6));
  constexpr unsigned THREADS[] = {2, 3, 7};
  constexpr std::size_t BLOCKS[] = {1, 7, 4096};
  auto check = [&](const Options& options, bool whole, const std::string& how) {
    effects::MemoryEffects fx = SixFiles(text);
    if (whole) {
      std::vector<TerminalData> records;
      EXPECT_TRUE(ReadSix(fx, options, records).ok()) << how;
      EXPECT_EQ(Show(records), expected) << how << ": whole records";
    } else {
      FormCounts counts;
      EXPECT_TRUE(ReadSix(fx, options, counts).ok()) << how;
      EXPECT_EQ(Show(counts), expectedCounts) << how << ": counted forms";
    }
  };
  for (const Width& width : WIDTHS) {
    Allow(width);
    const std::string how = name + width.how;
    check(Options{}, true, how + ": one thread");
    check(Options{}, false, how + ": one thread");
    std::size_t turn = 0;
    for (std::size_t chunk : chunks) {
      for (std::size_t t = 0; t < (allThreads ? std::size(THREADS) : 1); ++t, ++turn) {
        // Whole records and counted forms in turn; every fourth chunk size
        // on one thread too.
        bool whole = turn % 2 == 0;
        Options options{THREADS[turn % 3], chunk,        BLOCKS[turn / 3 % 3],
                        turn % 3,          turn % 5 < 2, turn % 7 < 3};
        check(options, whole,
              how + ": " + std::to_string(options.threads) + " threads, chunks of " +
                  std::to_string(chunk) + ", blocks of " + std::to_string(options.blockBytes));
        if (turn % 4 == 1) {
          check(Options{1, chunk, BLOCKS[turn % 3], 0, true}, !whole,
                how + ": one thread, chunks of " + std::to_string(chunk));
        }
      }
      if (::testing::Test::HasFailure()) break;
    }
  }
  Allow(WIDTHS[0]);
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

TEST(Scanner, ReadsEveryLayout) {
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
    std::vector<TerminalData> records;
    EXPECT_EQ(ScanText(c.text, records), c.end) << c.name;
    EXPECT_EQ(Show(records), Show(c.expected)) << c.name;
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      ScanEnd end;
      EXPECT_EQ(Show(ScanInPieces(c.text, piece, end)), Show(c.expected))
          << c.name << ": windows of " << piece;
      EXPECT_EQ(end, c.end) << c.name << ": windows of " << piece;
    }
    ExpectSameAsScanf(c.text, c.name);
    ExpectReadAsScanf(c.text, c.name, EveryChunkSize(c.text));
  }
}

// Lines of forms met before, read on the fastest path, whose times go on,
// stay, or go back once, early or late: the report's reading tells which.
TEST(Scanner, TheReportsReadingTellsWhetherTheTimesGoBack) {
  auto lines = [](std::size_t back) {  // back: the line whose time goes back, 0 for none
    std::string text;
    for (std::size_t i = 1; i <= 40; ++i) {
      int64_t time = 1767952800 + static_cast<int64_t>(i / 2) - (i == back ? 5 : 0);
      text += (i % 2 != 0 ? "1111 1050 0 0 " : "6666 0 0 550 ") + std::to_string(i % 7) +
              (i % 2 != 0 ? " F 1050 S I " : " T 1050 B O ") + std::to_string(time) + "\n";
    }
    return text;
  };
  for (std::size_t back : {0u, 2u, 21u, 40u}) {
    std::string text = lines(back);
    ExpectSameAsScanf(text, ("going back at line " + std::to_string(back)).c_str(), {1, 100});
  }
}

// Layouts at the edges of the whole-line path: each just inside or outside
// the plain shape of ten single-blank fields ending their line.
TEST(Scanner, LayoutsAroundThePlainLine) {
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
      // A flag of two characters whose second is a digit: scanf takes the
      // digit as the next number, so the line is not of the plain shape.
      "1111 1050 0 0 7 F1 1050 S I 1767952800\n1111 1050 0 0 7 F 1050 S I 1767952800\n",
      "1111 1050 0 0 7 F 1050 S9 I 1767952800\n1111 1050 0 0 7 F 1050 S I 1767952800\n",
      "6666 0 0 550 7 T 1050 B O1 1767952815\n6666 0 0 550 7 T 1050 B O 1767952815\n",
      "6666 0 700 550 7 T0 1050 B O 1767952815\n6666 0 0 550 7 T 1050 B O 1767952815\n",
  };
  for (const char* t : texts) {
    ExpectSameAsScanf(t, t);
    ExpectSameAsScanf(std::string(t) + std::string(t) + std::string(t), t, {1, 100});
    ExpectReadAsScanf(t, t, EveryChunkSize(t));
  }
  // Records of 62 to 65 characters before their line end: the plain-line path
  // sees 64.
  for (std::size_t zeros : {25u, 26u, 27u, 28u}) {
    std::string line = "1111 1050 0 0 7 F 1050 S I " + std::string(zeros, '0') + "1767952800\n";
    std::string text = line + line + line;
    ExpectSameAsScanf(text, line.c_str(), {1, 100});
  }
}

// A line of a shape and form met just before, but for one character, wherever
// it is: one that is neither white space nor a digit, or white space of any
// kind (a blank's place too); the line after one line of the shape or after
// two (lines are taken two at a time): read as scanf reads it.
TEST(Scanner, AnOddCharacterInALineOfAKnownShape) {
  const std::string line = LINE;
  for (std::size_t at = 0; at + 1 < line.size(); ++at) {
    for (char c : std::string("x-\0\t\v\f\r\n ", 9)) {
      if (c == line[at]) continue;
      std::string changed = line;
      changed[at] = c;
      for (const std::string& before : {line + line, line + line + line}) {
        std::string text = before + changed + line + line + line + line;
        std::string name = "character " + std::to_string(static_cast<int>(c)) + " at " +
                           std::to_string(at) + " after " + std::to_string(before.size());
        ExpectSameAsScanf(text, name.c_str(), {100});
        if (HasFailure()) return;
      }
    }
  }
}

TEST(Scanner, NumbersOfEveryLength) {
  // Each length of digit run, around the eight-at-a-time steps.
  std::string text;
  std::string digits = "9876543210987654321";
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    std::string number = digits.substr(0, n);
    text += number + " " + number + " -" + number + " 0 0 F 0 S I " + number + "\n";
  }
  ExpectSameAsScanf(text, "numbers of every length");
}

// The rider and the time of every length side by side, on lines of the plain
// shape up to 16 digits each and past it, with leading zeros and without.
TEST(Scanner, RidersAndTimesOfEveryLength) {
  std::string text;
  const std::string digits = "98765432109876543";
  for (std::size_t user = 1; user <= digits.size(); ++user) {
    for (std::size_t time = 1; time <= digits.size(); ++time) {
      for (std::size_t zeros : {std::size_t{0}, std::size_t{1}}) {
        std::string rider = std::string(zeros, '0') + digits.substr(0, user - zeros);
        text +=
            "6666 0 0 550 " + rider + " T 1050 B O " + digits.substr(digits.size() - time) + "\n";
      }
    }
  }
  ExpectSameAsScanf(text, "riders and times of every length", {1, 100});
}

TEST(Scanner, LongRunsAcrossWindows) {
  std::string text = std::string(100000, ' ') + "1111" + std::string(70000, '\n') +
                     std::string(50000, '0') + "1050 0 0 7 F 1050 S I 1767952800";
  std::vector<TerminalData> expected = {Get1111()};
  std::vector<TerminalData> records;
  ScanText(text, records);
  EXPECT_EQ(Show(records), Show(expected));
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{65536}}) {
    ScanEnd end;
    EXPECT_EQ(Show(ScanInPieces(text, piece, end)), Show(expected)) << piece;
  }
}

// Long runs of plain lines, the counted scan's masks made for thousands of
// characters at once, with an odd line here and there: one that begins with
// white space, runs past 56 characters, ends with CRLF, holds a sign, spans
// lines, or is no record; a line end at every place of a mask's word.
TEST(Scanner, PlainLinesAmongOddOnes) {
  const char* odd[] = {
      "  1111 1050 0 0 7 F 1050 S I 1767952800\n",
      "1111 1050 0 0 7 F 1050 S I 00000000000000001767952800\n",
      "1111 1050 0 0 7 F 1050 S I 000000000000000000001767952800\n",
      "1111 1050 0 0 7 F 1050 S I 1767952800\r\n",
      "1111 1050 0 0 7 F -1050 S I 1767952800\n",
      "1111 1050 0 0 7\nF 1050 S I 1767952800\n",
      "\n\n",
      "6666 0 0 550 7 T 1050 B O 1767952815 ",
  };
  std::mt19937 rng(26);
  for (int round = 0; round < 4; ++round) {
    std::string text;
    char line[80];
    for (int i = 0; i < 2000; ++i) {
      if (rng() % 40 == 0) {
        text += odd[rng() % std::size(odd)];
        continue;
      }
      // Lines of 29 to 48 characters, of a few dozen forms.
      auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
      unsigned user = pick(2) != 0 ? pick(10) : static_cast<unsigned>(rng());
      unsigned time = pick(3) == 0 ? pick(100) : 1767952800 + pick(86400);
      std::snprintf(line, sizeof line, "%s %u %u %u %u %c %u %c %c %u\n",
                    pick(2) != 0 ? "1111" : "6666", pick(4) == 0 ? 0 : 1050u,
                    pick(8) == 0 ? 600u : 0u, pick(3) * 350u, user, pick(2) != 0 ? 'T' : 'F',
                    pick(2) != 0 ? 1050u : 1250u, pick(2) != 0 ? 'S' : 'B',
                    pick(2) != 0 ? 'O' : 'I', time);
      text += line;
    }
    if (round == 3) text += "x 1 2\n" + std::string(LINE);
    std::string name = "plain lines among odd ones " + std::to_string(round);
    ExpectSameAsScanf(text, name.c_str(), {4096, 65536});
    if (round % 2 == 1) ExpectReadAsScanf(text, name, {std::size_t{1} << 14, std::size_t{1} << 20});
    if (HasFailure()) break;
  }
}

// The counted scan digests what it went over as Digest::Add does, whatever
// the windows it is handed (of multiples of 64 characters or not) and each
// way it runs and digests; a line that is no record stops the digest before
// it, however far the scan's masks ran on.
TEST(Scanner, DigestsWhatItWentOver) {
  std::mt19937 rng(64);
  std::string text;
  char line[80];
  for (int i = 0; i < 3000; ++i) {
    std::snprintf(line, sizeof line, "%s 1050 0 0 %u %c 1050 S I 1767952800\n",
                  rng() % 2 != 0 ? "1111" : "6666", static_cast<unsigned>(rng() % 100000),
                  rng() % 2 != 0 ? 'T' : 'F');
    text += line;
    if (i % 700 == 699) text += "  " + std::string(rng() % 90, '\n');
  }
  const std::string stopped = text.substr(0, 50001) + "\nx 1 2\n" + text;
  const struct {
    const std::string& text;
    std::size_t read;  // how much the scan goes over
  } cases[] = {{text, text.size()}, {stopped, stopped.find('x')}};
  for (const auto& c : cases) {
    FormCounts expectedCounts = CountText(std::string_view(c.text).substr(0, c.read));
    for (bool wideDigest : {true, false}) {
      AllowWideDigest(wideDigest);
      Digest expected;
      expected.Add(c.text.data(), c.text.data() + c.read);
      for (const Width& width : WIDTHS) {
        Allow(width);
        for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{4000},
                                  std::size_t{4096}, std::size_t{65536}, c.text.size()}) {
          Pieces source{c.text, piece, 0, {}};
          ScanInput in{nullptr, nullptr, NextPiece, &source};
          std::vector<CountedForm> forms;
          Digest digest;
          CountForms(in, forms, digest);
          FormCounts counts;
          AddCounts(counts, forms);
          std::string how = std::string(width.how) + (wideDigest ? " wide" : " plain") +
                            " digest, windows of " + std::to_string(piece) + ", " +
                            std::to_string(c.read) + " read";
          EXPECT_EQ(digest.size(), c.read) << how;
          EXPECT_EQ(digest.Value(), expected.Value()) << how;
          EXPECT_EQ(Show(counts), Show(expectedCounts)) << how;
        }
      }
    }
  }
  AllowWideDigest(true);
  Allow(WIDTHS[0]);
}

// Random texts of fields, signs, letters and white space: the scanner reads
// whatever scanf reads.
TEST(Scanner, RandomTextsAsScanfReadsThem) {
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
      ExpectReadAsScanf(text, "random text " + std::to_string(round),
                        {1 + r / 4 % 16, 1 + r * 37 % 200}, true);
    }
    if (HasFailure()) break;
  }
}

// Records of random field values with random separators, most of them of the
// plain shape the scanner takes whole, some not: read as scanf reads them.
TEST(Scanner, RandomRecordsAsScanfReadsThem) {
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
      ExpectReadAsScanf(text, "random records " + std::to_string(round),
                        {1 + r / 4 % 64, 1 + r * 37 % 1000}, true);
    }
    if (HasFailure()) break;
  }
}

// A day past several read blocks, in chunks past several blocks: none is
// lost or counted twice at a boundary.
TEST(DayReader, ReadsPastEveryBlock) {
  std::mt19937 rng(3);
  std::string text;
  char line[80];
  for (std::size_t i = 0; i < 6145; ++i) {
    std::snprintf(line, sizeof line, "%d 1050 %d %lu 7 %c %lu S %c 1767952800\n",
                  rng() % 2 ? 1111 : 6666, rng() % 8 == 0 ? 600 : 0, rng() % 900,
                  rng() % 2 ? 'T' : 'F', rng() % 2000, rng() % 2 ? 'O' : 'I');
    text += line;
  }
  ASSERT_GT(text.size(), READ_BLOCK_BYTES);
  ExpectReadAsScanf(text, "a day of blocks", {4096, READ_BLOCK_BYTES + 13, text.size() / 2}, true);
}

// Lines of one shape that differ in one field the rules read, each in turn,
// settle as their own records: none is taken for the other.
TEST(DayReader, LinesAlikeButForOneRuleFieldCountApart) {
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
  ExpectReadAsScanf(text, "lines alike but for one field", {7, text.size() / 3});
  ExpectSameAsScanf(text, "lines alike but for one field", {});
}

// Lines counted by the characters of fields 0 to 3 and 5 to 8 are told
// apart where those runs end: at 16 characters and past them, a 0 for the
// last flag beside a longer field, and lines alike in the rule fields but not
// in fields 1 and 7 count together.
TEST(DayReader, FormsToldApartWhereTheirFieldsEnd) {
  using namespace std::string_literals;
  const std::string kLines[] = {
      "6666 1050 700 55 7 T 1050 B O 1767952815\n",  // fields 0 to 3: 16 characters
      "6666 1050 700 56 7 T 1050 B I 1767952815\n",  // their last characters
      "6666 1050 700 56 7 T 1050 B O 1767952815\n",
      "6666 1050 7000 55 7 T 1050 B O 1767952815\n",        // 17
      "6666 1050 7000 5 7 T 1050 B O 1767952815\n",         // 16, the fields otherwise
      "6666 1050 700 55 7 T 1050 B \0 1767952815\n"s,       // a 0 for the last flag
      "6666 1050 700 55 7 T 10500 B \0 1767952815\n"s,      // beside a longer field 6
      "6666 1050 700 55 7 T 105 B \0\t1767952815\n"s,       // and a shorter one
      "6666 1050 700 55 7 T 1050 C O 1767952815\n",         // only field 7 differs
      "6666 12345678901 700 55 7 T 1050 B O 1767952815\n",  // only field 1, at length
  };
  std::string text;
  for (int i = 0; i < 3; ++i) {
    for (const std::string& line : kLines) text += line;
  }
  text += std::string(80, '\n');  // every line on the whole-line paths
  ExpectReadAsScanf(text, "forms told apart where their fields end", {7, text.size() / 3});
  ExpectSameAsScanf(text, "forms told apart where their fields end", {});
}

// More forms in one scan than its tables hold: forms take the slots beside
// their own, and leave them for others, and still count as scanf reads.
TEST(DayReader, MoreFormsThanTheTablesHold) {
  std::string text;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 1500; ++i) {
      int money = round == 1 ? 1499 - i : i;  // met again in another order
      text += "1111 1050 " + std::to_string(i % 7) + " 0 7 F " + std::to_string(money) +
              " S I 1767952800\n";
    }
  }
  ExpectSameAsScanf(text, "more forms than the tables hold", {});
}

// A failed effect on any thread either ends the reading as a database that
// cannot be read or (a lock, a close) changes nothing; a stop at any effect
// reaches the caller.
TEST(DayReader, AFailedOrStoppedEffectOnAnyThread) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += LINE2;
  for (unsigned threads : {1u, 3u}) {
    effects::MemoryEffects memory = SixFiles(text);
    Options options{threads, 1000, 512, 0, threads == 1};
    FormCounts all;
    effects::FaultEffects counting(memory);
    ASSERT_TRUE(ReadSix(counting, options, all).ok());
    ASSERT_EQ(Show(all), Show(Counts(ScanfRecords(text), 6)));
    for (uint64_t at = 1; at <= counting.count; ++at) {
      effects::FaultEffects failing(memory);
      failing.failAt = at;
      failing.failError = EIO;
      FormCounts t;
      Status read = ReadSix(failing, options, t);
      if (read.ok()) {
        EXPECT_EQ(Show(t), Show(all)) << threads << " threads, effect " << at;
      } else {
        EXPECT_EQ(read.what, effects::What::Read) << threads << " threads, effect " << at;
      }
      effects::FaultEffects stopping(memory);
      stopping.stopAt = at;
      FormCounts u;
      EXPECT_THROW(static_cast<void>(ReadSix(stopping, options, u)), effects::Stopped)
          << threads << " threads, effect " << at;
    }
  }
}

// Reads at an offset that fail past the first bytes of one file.
struct FailingReadsAt : effects::MemoryEffects {
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override {
    return offset >= 5000 ? -EIO : MemoryEffects::ReadAt(fd, buffer, size, offset);
  }
};

TEST(DayReader, ReadsInBlocksOfAnySize) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += (i % 2 ? LINE : LINE2);
  text += "1111 1050";  // partial, without a line end
  std::string expected;
  for (std::size_t f = 0; f < DB_COUNT; ++f) expected += Show(ScanfRecords(text));
  for (std::size_t block : {std::size_t{7}, std::size_t{100}, std::size_t{4096}}) {
    effects::MemoryEffects fx = SixFiles(text);
    std::vector<TerminalData> records;
    ASSERT_TRUE(ReadSix(fx, Options{1, std::size_t{8} << 20, block, 0, true}, records).ok());
    EXPECT_EQ(records.size(), 6 * 1001u);
    EXPECT_EQ(Show(records), expected) << block;
  }
}

TEST(DayReader, AFailedReadIsTold) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += LINE;
  for (unsigned threads : {1u, 4u}) {
    FailingReadsAt fx;
    for (const char* name : records::DB_FILE_NAMES) fx.PutFile(name, "");
    fx.PutFile("4444.txt", text);
    std::vector<TerminalData> records;
    Status read = ReadSix(fx, Options{threads, 3000, 1024, 0, threads == 1}, records);
    EXPECT_EQ(read.what, effects::What::Read) << threads;
    EXPECT_STREQ(read.file, "4444.txt") << threads;
    EXPECT_EQ(read.error, EIO) << threads;
  }
}

// Every byte the reader reads, on any thread.
struct CountingReads : effects::MemoryEffects {
  ssize_t ReadAt(int fd, char* buffer, std::size_t size, off_t offset) override {
    ssize_t got = MemoryEffects::ReadAt(fd, buffer, size, offset);
    if (got > 0) bytes += static_cast<uint64_t>(got);
    return got;
  }
  std::atomic<uint64_t> bytes{0};
};

// A long stretch without a line end is read about once, not once for each
// chunk that starts in it: each such chunk is empty, and knows it at the next
// chunk's start.
TEST(DayReader, AStretchWithoutLineEndsIsReadOnce) {
  const std::string text = std::string(std::size_t{1} << 20, ' ') + LINE + std::string(5000, ' ');
  for (unsigned threads : {1u, 4u}) {
    for (std::size_t block : {std::size_t{4096}, READ_BLOCK_BYTES}) {
      CountingReads fx;
      for (const char* name : records::DB_FILE_NAMES) fx.PutFile(name, text);
      std::vector<TerminalData> records;
      ASSERT_TRUE(
          ReadSix(fx, Options{threads, std::size_t{1} << 15, block, 0, threads == 1}, records).ok());
      EXPECT_EQ(records.size(), DB_COUNT) << threads << " threads, blocks of " << block;
      EXPECT_LE(fx.bytes.load(), 3 * DB_COUNT * text.size())
          << threads << " threads, blocks of " << block;
    }
  }
}

// Side by side with few chunks scanned ahead, files of very different sizes
// are read whole, as are six files none of which is there: a file's
// lookahead is its share of all the chunks.
TEST(DayReader, SideBySideFilesOfAnySizeOrNoneThere) {
  const std::array<std::size_t, DB_COUNT> lines[] = {
      {0, 0, 0, 0, 0, 0}, {1, 0, 2, 1, 3, 40}, {25, 1, 0, 0, 0, 0}};
  for (const auto& each : lines) {
    for (bool there : {true, false}) {
      if (!there && each != lines[0]) continue;
      effects::MemoryEffects fx;
      std::size_t all = 0;
      for (std::size_t f = 0; there && f < DB_COUNT; ++f) {
        std::string text;
        for (std::size_t n = 0; n < each[f]; ++n) text += LINE;
        fx.PutFile(records::DB_FILE_NAMES[f], text);
        all += each[f];
      }
      for (std::size_t lookahead : {std::size_t{1}, std::size_t{2}}) {
        for (bool callerScans : {true, false}) {
          Options options{3, std::strlen(LINE), 64, lookahead, callerScans, true, true};
          std::vector<TerminalData> records;
          std::string how = std::to_string(all) + " lines" + (there ? "" : ", no file there") +
                            ", lookahead " + std::to_string(lookahead);
          ASSERT_TRUE(ReadSix(fx, options, records).ok()) << how;
          EXPECT_EQ(Show(records), Show(std::vector<TerminalData>(all, Get1111()))) << how;
        }
      }
    }
  }
}

}  // namespace
}  // namespace reader
