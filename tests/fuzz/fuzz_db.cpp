// Any bytes as a terminal database: the scanner reads exactly the records
// that fscanf with the reader's format reads, in one window or in many, and
// never reads outside a window, with the processor's wide steps and without;
// the run's packed record array holds the same records and settles them to
// the same totals as the whole records, and so does the reader on one thread
// and on several, in chunks cut anywhere.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "records/MemoryEffects.h"
#include "settlement/AdjustmentHDR.h"
#include "settlement/DBScanner.h"

namespace {

using settlement::FareRecord;
using settlement::FareRecords;
using settlement::RecordStore;
using settlement::ScanInput;
using terminal::TerminalData;

bool Same(const TerminalData& a, const TerminalData& b) {
  return a.TerminalID == b.TerminalID && a.basicFee == b.basicFee && a.nonAdFee == b.nonAdFee &&
         a.addFee == b.addFee && a.userID == b.userID && a.TransferFlag == b.TransferFlag &&
         a.accureMoney == b.accureMoney && a.accureTerm == b.accureTerm &&
         a.InOutFlag == b.InOutFlag && a.TagTime == b.TagTime;
}

std::vector<TerminalData> Records(const RecordStore& store) {
  std::vector<TerminalData> out;
  settlement::ForEachRecord(store, [&](const TerminalData& r) { out.push_back(r); });
  return out;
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
    int n = std::fscanf(f, settlement::DB_SCAN_FORMAT, &r.TerminalID, &r.basicFee, &r.nonAdFee,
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

std::vector<FareRecord> Fares(const FareRecords& store) {
  std::vector<FareRecord> out;
  settlement::ForEachRecord(store, [&](const FareRecord& r) { out.push_back(r); });
  return out;
}

void ExpectSame(const std::vector<FareRecord>& a, const std::vector<FareRecord>& b) {
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].nonAdFee != b[i].nonAdFee || a[i].addFee != b[i].addFee ||
        a[i].accureMoney != b[i].accureMoney || a[i].flags != b[i].flags)
      std::abort();
  }
}

template <class Store>
settlement::AdFee Settle(const Store& store) {
  settlement::AdFee fee{0, 0, 0};
  fee = settlement::ApplyPenaltyRule(store, fee);
  fee = settlement::ApplyTransferRule(store, fee);
  return settlement::ApplyGeneralRule(store, fee);
}

void Clear(FareRecords& store) {
  store.count = store.packed.count = store.other.count = 0;
}

void ExpectSame(const std::vector<TerminalData>& a, const std::vector<TerminalData>& b) {
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) std::abort();
  }
}

bool Same(const settlement::PassTotals& a, const settlement::PassTotals& b) {
  auto same = [](const settlement::AdFee& x, const settlement::AdFee& y) {
    return x.total_subway_fee == y.total_subway_fee && x.total_bus_fee == y.total_bus_fee;
  };
  return same(a.penalty, b.penalty) && same(a.transfer, b.transfer) && same(a.general, b.general) &&
         a.count == b.count;
}

// The text as 1111.txt and 6666.txt (the others empty), through the reader.
settlement::PassTotals SettleDay(std::string_view text, const settlement::ReadOptions& options) {
  effects::MemoryEffects fx;
  for (const char* name : terminal::DB_FILE_NAMES) fx.PutFile(name, "");
  fx.PutFile("1111.txt", std::string(text));
  fx.PutFile("6666.txt", std::string(text));
  settlement::PassTotals totals;
  if (!settlement::SettleDatabases(fx, totals, options).ok()) std::abort();
  return totals;
}

void CheckScans(std::string_view view, std::vector<char>& text, std::size_t size);
void CheckReader(std::string_view view, std::vector<char>& text, std::size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text alone in a buffer of its exact size.
  std::vector<char> text(data, data + size);
  text.shrink_to_fit();
  std::string_view view(text.data(), text.size());
  for (bool wide : {true, false}) {
    settlement::AllowWideScan(wide);
    CheckScans(view, text, size);
  }
  settlement::AllowWideScan(true);
  CheckReader(view, text, size);
  return 0;
}

namespace {

void CheckScans(std::string_view view, std::vector<char>& text, std::size_t size) {
  // Stores kept from run to run (a chunk is megabytes), emptied each time.
  static RecordStore whole, windowed;
  whole.count = 0;
  settlement::ScanRecords(view, whole);
  std::vector<TerminalData> expected = ScanfRecords(text);
  ExpectSame(Records(whole), expected);

  // The run's own array, straight from the text and from the whole records.
  static FareRecords run, fromWhole;
  Clear(run);
  Clear(fromWhole);
  settlement::ScanRecords(view, run);
  for (const auto& r : expected) settlement::AddRecord(fromWhole, r);
  if (run.count != expected.size()) std::abort();
  ExpectSame(Fares(run), Fares(fromWhole));
  settlement::AdFee a = Settle(run), b = Settle(whole);
  if (a.total_subway_fee != b.total_subway_fee || a.total_bus_fee != b.total_bus_fee) std::abort();

  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, 16 + size % 50}) {
    Pieces source{view, piece, 0, {}};
    ScanInput in{nullptr, nullptr, NextPiece, &source};
    windowed.count = 0;
    settlement::ScanRecords(in, windowed);
    ExpectSame(Records(windowed), expected);

    Pieces again{view, piece, 0, {}};
    ScanInput runIn{nullptr, nullptr, NextPiece, &again};
    Clear(run);
    settlement::ScanRecords(runIn, run);
    ExpectSame(Fares(run), Fares(fromWhole));
  }
}

// The reader, serially and in chunks cut after line ends near any place,
// settles what the rules make of fscanf's records.
void CheckReader(std::string_view view, std::vector<char>& text, std::size_t size) {
  static FareRecords fromScanf;
  Clear(fromScanf);
  for (const auto& r : ScanfRecords(text)) settlement::AddRecord(fromScanf, r);
  settlement::PassTotals expected;
  for (int copy = 0; copy < 2; ++copy) {
    settlement::ApplyRules(std::span<const FareRecord>(Fares(fromScanf)), expected);
  }
  if (!Same(SettleDay(view, settlement::ReadOptions{}), expected)) std::abort();
  // Small blocks for small texts, so that reads end anywhere in them.
  std::size_t block = size < 2048 ? 1 + size % 11 : 4096 + size % 4096;
  unsigned threads = 2 + static_cast<unsigned>(size % 2);
  settlement::ReadOptions options{threads, 1 + size % 37 * threads, block};
  if (!Same(SettleDay(view, options), expected)) std::abort();
}

}  // namespace
