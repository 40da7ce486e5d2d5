// The database scanner: scanf's rules for one record format, by hand.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "settlement/DBScanner.h"

namespace settlement {

namespace {

using terminal::TerminalData;

constexpr bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The window in local variables, so that the stores into records cannot be
// taken to change it.
struct Cursor {
  const char* p;
  const char* end;
  ScanInput& in;

  // At the end of the window: moves on; false when the text has ended.
  bool More() {
    if (in.refill == nullptr) return false;
    in.next = p;
    if (!in.refill(in)) {
      p = end = in.end = in.next;
      return false;
    }
    p = in.next;
    end = in.end;
    return p != end;
  }

  // Skips white space; false when the text ends first.
  bool SkipSpace() {
    for (;;) {
      while (p != end && IsSpace(*p)) ++p;
      if (p != end) return true;
      if (!More()) return false;
    }
  }
};

enum class Field { Read, NoMatch, End };

constexpr uint64_t TWO_TO_63 = uint64_t{1} << 63;

// One more digit on a magnitude that sticks at 2^63, beyond every int64_t.
inline uint64_t Shift(uint64_t mag, unsigned digit) {
  if (mag < 922337203685477580u) return mag * 10 + digit;  // cannot pass 2^63 - 1
  if (mag > (TWO_TO_63 - digit) / 10) return TWO_TO_63;
  return mag * 10 + digit;
}

Field Signed(bool negative, uint64_t mag, int64_t& value) {
  if (negative) {
    value = mag >= TWO_TO_63 ? INT64_MIN : -static_cast<int64_t>(mag);
  } else {
    value = mag >= TWO_TO_63 ? INT64_MAX : static_cast<int64_t>(mag);
  }
  return Field::Read;
}

Field Number(Cursor& c, int64_t& value) {
  if (!c.SkipSpace()) return Field::End;
  bool negative = false;
  if (*c.p == '-' || *c.p == '+') {
    negative = *c.p == '-';
    ++c.p;
    if (c.p == c.end && !c.More()) return Field::End;
  }
  if (static_cast<unsigned>(*c.p - '0') > 9) return Field::NoMatch;
  uint64_t mag = 0;
  do {
    while (c.p != c.end) {
      unsigned digit = static_cast<unsigned>(*c.p - '0');
      if (digit > 9) return Signed(negative, mag, value);
      mag = Shift(mag, digit);
      ++c.p;
    }
  } while (c.More());
  return Signed(negative, mag, value);
}

bool Int(Cursor& c, int32_t& field) {
  int64_t v;
  if (Number(c, v) != Field::Read) return false;
  field = static_cast<int32_t>(v);  // the low 32 bits
  return true;
}

bool Long(Cursor& c, std::time_t& field) {
  int64_t v;
  if (Number(c, v) != Field::Read) return false;
  field = v;
  return true;
}

bool Char(Cursor& c, char& field) {
  if (!c.SkipSpace()) return false;
  field = *c.p++;
  return true;
}

// The fields after the first, up to the first that does not match.
void Rest(Cursor& c, TerminalData& r) {
  Int(c, r.basicFee) && Int(c, r.nonAdFee) && Int(c, r.addFee) && Int(c, r.userID) &&
      Char(c, r.TransferFlag) && Int(c, r.accureMoney) && Char(c, r.accureTerm) &&
      Char(c, r.InOutFlag) && Long(c, r.TagTime);
}

}  // namespace

ScanEnd ScanRecords(ScanInput& in, RecordStore& store) {
  Cursor c{in.next, in.end, in};
  ScanEnd result;
  for (;;) {
    int64_t first;
    Field f = Number(c, first);
    if (f != Field::Read) {
      result = f == Field::End ? ScanEnd::EndOfText : ScanEnd::NotANumber;
      break;
    }
    TerminalData r{};
    r.TerminalID = static_cast<int32_t>(first);
    Rest(c, r);
    NewRecord(store) = r;
  }
  in.next = c.p;
  in.end = c.end;
  return result;
}

ScanEnd ScanRecords(std::string_view text, RecordStore& store) {
  ScanInput in{text.data(), text.data() + text.size(), nullptr, nullptr};
  return ScanRecords(in, store);
}

namespace {

struct FileSource {
  int fd;
  char* buffer;
  std::size_t size;
  bool failed;
};

bool ReadBlock(ScanInput& in) {
  auto& source = *static_cast<FileSource*>(in.source);
  ssize_t n;
  do {
    n = read(source.fd, source.buffer, source.size);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    source.failed = n < 0;
    return false;
  }
  in.next = source.buffer;
  in.end = source.buffer + n;
  return true;
}

}  // namespace

bool ScanFile(int fd, char* buffer, std::size_t bufferSize, RecordStore& store) {
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  FileSource source{fd, buffer, bufferSize, false};
  ScanInput in{buffer, buffer, ReadBlock, &source};
  ScanRecords(in, store);
  return !source.failed;
}

}  // namespace settlement
