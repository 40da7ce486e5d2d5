// The scanner of the terminal databases: the rules of scanf with the format
// "%d %d %d %d %d %c %d %c %c %ld", one record after the other, written out by
// hand for speed and run over text a window at a time.
//
// The rules kept:
// - white space of any kind (space, \t, \n, \v, \f, \r) is skipped before
//   every field, so the layout of lines does not matter;
// - a number is an optional sign and decimal digits; a character field is the
//   next character that is not white space;
// - a record counts as soon as its first field was read; the fields it did
//   not reach are 0; a field that does not match ends the record, and the next
//   record starts at the text that did not match (a lone sign is used up);
// - a record whose first field is not a number ends the scan of that text.
// Numbers too large for their field: the value is taken as strtol takes it
// (saturated to the 64-bit range), and the 32-bit fields keep its low 32 bits,
// as glibc's scanf does; TagTime keeps the saturated value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "reader/Digest.h"
#include "records/Records.h"

namespace reader {

using records::TerminalData;

// The reading side of records::DB_LINE_FORMAT; the scanner implements it.
constexpr const char* DB_SCAN_FORMAT = "%d %d %d %d %d %c %d %c %c %ld";

// The part of the text at hand. refill moves the window on to the next part
// (a non-empty one) and returns false when the text has ended; a null refill
// means the text ends at `end`.
struct ScanInput {
  const char* next;
  const char* end;
  bool (*refill)(ScanInput& in);
  void* source;
};

enum class ScanEnd {
  EndOfText,   // the text ended
  NotANumber,  // the next record did not begin with a number; `next` is at it
};

// How a scan ended, and whether the text ended within its last record or
// right after it (a field could have gone on in more text). Text that ends
// with a line end after a whole record ends between records.
struct ScanOutcome {
  ScanEnd end;
  bool inRecord;
};

// The fields of a record that the settlement's rules read.
struct RuleFields {
  int32_t TerminalID;
  int32_t nonAdFee;
  int32_t addFee;
  int32_t accureMoney;
  char TransferFlag;
  char InOutFlag;
  friend bool operator==(const RuleFields&, const RuleFields&) = default;
};

constexpr RuleFields RuleFieldsOf(const TerminalData& r) {
  return RuleFields{r.TerminalID, r.nonAdFee, r.addFee, r.accureMoney, r.TransferFlag, r.InOutFlag};
}

// `count` records whose rule fields are `fields`.
struct CountedForm {
  RuleFields fields;
  uint64_t count;
};

// Appends every record of the text to `records`, whole, in file order.
// Never reads outside a window.
ScanOutcome ScanRecords(ScanInput& in, std::vector<TerminalData>& records);

// The same, counting the records by their rule fields: appends counted forms
// whose counts sum to the number of records read (one form may come more
// than once). Lines alike in those fields are counted without converting them.
ScanOutcome CountForms(ScanInput& in, std::vector<CountedForm>& forms);
// And digests every byte the scan went over into `digest`: each window it
// moved past whole, and of the last what it used.
ScanOutcome CountForms(ScanInput& in, std::vector<CountedForm>& forms, Digest& digest);

// The report's reading: of each record its time and rider, and its other
// fields the report reads (the rules' and basicFee) as an index into the
// forms met, each form with the number of records of it.
struct ReportForm {
  RuleFields fields;
  int32_t basicFee;
  uint64_t count;
};
struct ReportRecord {
  std::time_t TagTime;
  int32_t userID;
  uint32_t form;  // into ReportScan::forms
};
// An allocator that leaves a value made without one unset: the scan makes
// room for many records at once and fills them in.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    static_assert(std::is_trivially_default_constructible_v<U>);
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
struct ReportScan {
  std::vector<ReportRecord, UnsetAllocator<ReportRecord>> records;
  std::vector<ReportForm> forms;  // one form may come more than once
  // Set by ScanReport: whether no TagTime it appended is less than the one
  // before it (the first, than the last record it found there).
  bool inOrder = false;
};

// Appends every record of the text to `into`, in file order, converting
// only the time and rider of a line whose form was met before.
ScanOutcome ScanReport(ScanInput& in, ReportScan& into);

// Whether the scan may use the processor's AVX2 where it has it (the
// default). Both ways read the same; tests check the plain one this way.
void AllowWideScan(bool allowed);
// Whether the counted scan may use AVX-512 besides where the processor has
// it (the default). The same again: tests check the AVX2 one this way.
void AllowWidestScan(bool allowed);

}  // namespace reader
