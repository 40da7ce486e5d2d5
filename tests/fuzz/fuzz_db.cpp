// Any bytes as a terminal database: the scanner reads exactly the records
// that fscanf with the reader's format reads, in one window or in many, and
// never reads outside a window.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "settlement/DBScanner.h"

namespace {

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

void ExpectSame(const std::vector<TerminalData>& a, const std::vector<TerminalData>& b) {
  if (a.size() != b.size()) std::abort();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text alone in a buffer of its exact size.
  std::vector<char> text(data, data + size);
  text.shrink_to_fit();
  std::string_view view(text.data(), text.size());

  // Stores kept from run to run (a chunk is megabytes), emptied each time.
  static RecordStore whole, windowed;
  whole.count = 0;
  settlement::ScanRecords(view, whole);
  std::vector<TerminalData> expected = ScanfRecords(text);
  ExpectSame(Records(whole), expected);

  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, 16 + size % 50}) {
    Pieces source{view, piece, 0, {}};
    ScanInput in{nullptr, nullptr, NextPiece, &source};
    windowed.count = 0;
    settlement::ScanRecords(in, windowed);
    ExpectSame(Records(windowed), expected);
  }
  return 0;
}
