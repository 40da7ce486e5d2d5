// Any bytes as a terminal database: the scanner reads exactly the records
// that fscanf with the reader's format reads, in one window or in many, and
// never reads outside a window, with the processor's wide steps and without;
// the records counted by their rule fields are the same and settle to the
// same totals as the whole records, the report's reading holds the same
// records, and the reader on one thread and on several, in chunks cut
// anywhere, hands out the same records.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "effects/MemoryEffects.h"
#include "reader/Reader.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using reader::ScanInput;
using records::TerminalData;

bool Same(const TerminalData& a, const TerminalData& b) {
  return a.TerminalID == b.TerminalID && a.basicFee == b.basicFee && a.nonAdFee == b.nonAdFee &&
         a.addFee == b.addFee && a.userID == b.userID && a.TransferFlag == b.TransferFlag &&
         a.accureMoney == b.accureMoney && a.accureTerm == b.accureTerm &&
         a.InOutFlag == b.InOutFlag && a.TagTime == b.TagTime;
}

// The scan loop over fscanf: a record while at least its first field is assigned.
std::vector<TerminalData> ScanfRecords(std::vector<char>& text) {
  std::vector<TerminalData> out;
  if (text.empty()) return out;
  std::FILE* f = fmemopen(text.data(), text.size(), "r");
  if (f == nullptr) std::abort();
  for (;;) {
    TerminalData r{};
    long tagTime = 0;
    int n = std::fscanf(f, reader::DB_SCAN_FORMAT, &r.TerminalID, &r.basicFee, &r.nonAdFee,
                        &r.addFee, &r.userID, &r.TransferFlag, &r.accureMoney, &r.accureTerm,
                        &r.InOutFlag, &tagTime);
    if (n < 1) break;
    r.TagTime = tagTime;
    out.push_back(r);
  }
  std::fclose(f);
  return out;
}

// Hands the text over `piece` bytes at a time, each window in a buffer of its
// own so that a read past it is caught.
struct Pieces {
  std::string_view text;
  std::size_t piece;
  std::size_t pos;
  std::vector<char> window;
};

bool NextPiece(ScanInput& in) {
  auto& s = *static_cast<Pieces*>(in.source);
  if (s.pos == s.text.size()) return false;
  std::size_t n = std::min(s.piece, s.text.size() - s.pos);
  s.window.assign(s.text.begin() + static_cast<std::ptrdiff_t>(s.pos),
                  s.text.begin() + static_cast<std::ptrdiff_t>(s.pos + n));
  s.window.shrink_to_fit();
  s.pos += n;
  in.next = s.window.data();
  in.end = s.window.data() + n;
  return true;
}

void ExpectSame(const std::vector<TerminalData>& a, const std::vector<TerminalData>& b) {
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) std::abort();
  }
}

// The report's reading holds the same records, but for accureTerm, and
// counts each form as often as records have it.
void ExpectSame(const reader::ReportScan& scan, const std::vector<TerminalData>& b) {
  if (scan.records.size() != b.size()) std::abort();
  std::vector<uint64_t> counted(scan.forms.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    const reader::ReportRecord& r = scan.records[i];
    if (r.form >= scan.forms.size()) std::abort();
    const reader::ReportForm& f = scan.forms[r.form];
    ++counted[r.form];
    TerminalData whole = b[i];
    whole.accureTerm = 0;
    TerminalData got{f.fields.TerminalID, f.basicFee,          f.fields.nonAdFee,
                     f.fields.addFee,     r.userID,            f.fields.TransferFlag,
                     f.fields.accureMoney, 0,                  f.fields.InOutFlag,
                     r.TagTime};
    if (!Same(got, whole)) std::abort();
    if (i != 0 && r.TagTime < scan.records[i - 1].TagTime && scan.inOrder) std::abort();
  }
  if (!scan.inOrder && std::is_sorted(b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.TagTime < y.TagTime;
      })) {
    std::abort();
  }
  for (std::size_t i = 0; i < counted.size(); ++i) {
    if (counted[i] != scan.forms[i].count) std::abort();
  }
}

// The records counted by their rule fields, whatever the order.
settlement::DayRecords Count(const std::vector<reader::CountedForm>& forms) {
  settlement::DayRecords day;
  for (const auto& f : forms) settlement::AddForm(day, f);
  return day;
}
settlement::DayRecords Count(const std::vector<TerminalData>& records) {
  settlement::DayRecords day;
  for (const auto& r : records) settlement::AddForm(day, {reader::RuleFieldsOf(r), 1});
  return day;
}

// The same forms with the same counts.
void ExpectSame(const settlement::DayRecords& a, const settlement::DayRecords& b) {
  if (a.count != b.count || a.forms.size() != b.forms.size()) std::abort();
  for (const auto& f : a.forms) {
    bool found = false;
    for (const auto& g : b.forms) found = found || (g.fields == f.fields && g.count == f.count);
    if (!found) std::abort();
  }
}

settlement::AdFee Settle(const settlement::DayRecords& day) {
  settlement::AdFee fee{0, 0, 0};
  fee = settlement::ApplyRule(day, fee, settlement::PenaltyShares);
  fee = settlement::ApplyRule(day, fee, settlement::TransferShares);
  return settlement::ApplyRule(day, fee, settlement::GeneralShares);
}

settlement::AdFee SettleEach(const std::vector<TerminalData>& records) {
  settlement::AdFee fee{0, 0, 0};
  for (const auto& r : records) fee = settlement::AddShares(fee, settlement::PenaltyShares(r));
  for (const auto& r : records) fee = settlement::AddShares(fee, settlement::TransferShares(r));
  for (const auto& r : records) fee = settlement::AddShares(fee, settlement::GeneralShares(r));
  return fee;
}

// The text as 1111.txt and 6666.txt (the others empty), through the reader:
// whole records in file order, and counted.
void ReadDay(std::string_view text, const reader::Options& options,
             std::vector<TerminalData>& records, settlement::DayRecords& counted) {
  effects::MemoryEffects fx;
  for (const char* name : records::DB_FILE_NAMES) fx.PutFile(name, "");
  fx.PutFile("1111.txt", std::string(text));
  fx.PutFile("6666.txt", std::string(text));
  for (bool whole : {true, false}) {
    reader::Day day(fx, options, [whole](std::size_t) -> std::unique_ptr<reader::Piece> {
      if (whole) return std::make_unique<reader::RecordPiece>();
      return std::make_unique<reader::FormPiece>();
    });
    effects::Status read = day.Open(records::DB_FILE_NAMES);
    if (read.ok()) read = day.Start();
    std::unique_ptr<reader::Piece> piece;
    for (std::size_t f = 0; read.ok() && f < reader::DB_COUNT; ++f) {
      while ((read = day.Next(f, piece)).ok() && piece != nullptr) {
        if (whole) {
          const auto& got = static_cast<reader::RecordPiece&>(*piece).records;
          records.insert(records.end(), got.begin(), got.end());
        } else {
          for (const auto& form : static_cast<reader::FormPiece&>(*piece).forms)
            settlement::AddForm(counted, form);
        }
      }
    }
    if (!day.Close(read).ok()) std::abort();
  }
}

void CheckScans(std::string_view view, std::vector<char>& text, std::size_t size);
void CheckReader(std::string_view view, std::vector<char>& text, std::size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text alone in a buffer of its exact size.
  std::vector<char> text(data, data + size);
  text.shrink_to_fit();
  std::string_view view(text.data(), text.size());
  // With AVX-512 and AVX2 where the processor has them, AVX2 only, plain.
  for (int width = 0; width < 3; ++width) {
    reader::AllowWideScan(width < 2);
    reader::AllowWidestScan(width < 1);
    CheckScans(view, text, size);
  }
  reader::AllowWideScan(true);
  reader::AllowWidestScan(true);
  CheckReader(view, text, size);
  return 0;
}

namespace {

void CheckScans(std::string_view view, std::vector<char>& text, std::size_t size) {
  std::vector<TerminalData> expected = ScanfRecords(text);
  std::vector<TerminalData> whole;
  ScanInput all{view.data(), view.data() + view.size(), nullptr, nullptr};
  reader::ScanRecords(all, whole);
  ExpectSame(whole, expected);

  // Counted by their rule fields, straight from the text and from the records.
  settlement::DayRecords fromScanf = Count(expected);
  std::vector<reader::CountedForm> forms;
  ScanInput again{view.data(), view.data() + view.size(), nullptr, nullptr};
  reader::CountForms(again, forms);
  settlement::DayRecords counted = Count(forms);
  ExpectSame(counted, fromScanf);
  settlement::AdFee a = Settle(counted), b = SettleEach(expected);
  if (a.total_subway_fee != b.total_subway_fee || a.total_bus_fee != b.total_bus_fee) std::abort();
  reader::ReportScan reported;
  ScanInput third{view.data(), view.data() + view.size(), nullptr, nullptr};
  reader::ScanReport(third, reported);
  ExpectSame(reported, expected);

  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, 16 + size % 50}) {
    Pieces source{view, piece, 0, {}};
    ScanInput in{nullptr, nullptr, NextPiece, &source};
    std::vector<TerminalData> windowed;
    reader::ScanRecords(in, windowed);
    ExpectSame(windowed, expected);

    Pieces second{view, piece, 0, {}};
    ScanInput formsIn{nullptr, nullptr, NextPiece, &second};
    forms.clear();
    reader::CountForms(formsIn, forms);
    ExpectSame(Count(forms), fromScanf);

    Pieces fourth{view, piece, 0, {}};
    ScanInput reportIn{nullptr, nullptr, NextPiece, &fourth};
    reader::ReportScan inWindows;
    reader::ScanReport(reportIn, inWindows);
    ExpectSame(inWindows, expected);
  }
}

// The reader, serially and in chunks cut after line ends near any place,
// hands out fscanf's records, whole and counted.
void CheckReader(std::string_view view, std::vector<char>& text, std::size_t size) {
  std::vector<TerminalData> scanned = ScanfRecords(text);
  std::vector<TerminalData> expected = scanned;
  expected.insert(expected.end(), scanned.begin(), scanned.end());
  settlement::DayRecords expectedCounts = Count(expected);
  // Small blocks for small texts, so that reads end anywhere in them.
  std::size_t block = size < 2048 ? 1 + size % 11 : 4096 + size % 4096;
  unsigned threads = 2 + static_cast<unsigned>(size % 2);
  const reader::Options choices[] = {
      reader::Options{},
      reader::Options{1, 1 + size % 29, block, 0, true},
      reader::Options{threads, 1 + size % 37 * threads, block, size % 3, size % 2 == 0},
  };
  for (const reader::Options& options : choices) {
    std::vector<TerminalData> records;
    settlement::DayRecords counted;
    ReadDay(view, options, records, counted);
    ExpectSame(records, expected);
    ExpectSame(counted, expectedCounts);
  }
}

}  // namespace
