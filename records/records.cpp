// The card file's bytes and the DB line's: formatting, and a scanf-like
// reader of the card that refuses an incomplete one.
#include "records/Records.h"

#include <cassert>
#include <cstdio>

#include "effects/Posix.h"

namespace records {

namespace {

// Reads the card's fields the way "%d", "%ld" and " %c" would, but a number
// out of its type's range is a failure instead of undefined behaviour.
// After a failure, `fields` is the number of the field it failed in and
// `flaw` says how.
struct FieldReader {
  std::string_view text;
  std::size_t pos = 0;
  std::size_t fields = 0;
  effects::Flaw flaw = effects::Flaw::None;

  void SkipSpace() {
    while (pos < text.size() && effects::posix::IsSpace(text[pos])) ++pos;
  }

  // Returns false so that a reader can record the flaw and fail in one return statement.
  bool Failed(effects::Flaw how) {
    flaw = how;
    return false;
  }

  // Takes any one character after white space, as " %c" does. `out` is untouched on failure.
  bool Char(char& out) {
    ++fields;
    SkipSpace();
    if (pos >= text.size()) return Failed(effects::Flaw::Missing);
    out = text[pos++];
    return true;
  }

  // Expects low < 0 <= high. `out` is written only on success, and `pos` is left just after the
  // last digit, which ParseSale relies on.
  bool Number(int64_t low, int64_t high, int64_t& out) {
    ++fields;
    SkipSpace();
    if (pos >= text.size()) return Failed(effects::Flaw::Missing);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::size_t first = pos;
    // Magnitude up to 2^63 fits unsigned; anything larger is out of range anyway.
    uint64_t magnitude = 0;
    // Once set it stays set, while the loop still consumes the remaining digits.
    bool tooLarge = false;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      auto digit = static_cast<uint64_t>(text[pos] - '0');
      // Tests whether magnitude * 10 + digit would pass UINT64_MAX before computing it, since
      // unsigned wraparound would pass unnoticed.
      if (magnitude > (UINT64_MAX - digit) / 10)
        tooLarge = true;
      else
        magnitude = magnitude * 10 + digit;
    }
    // No digit was consumed: a letter, or a sign standing alone.
    if (pos == first) return Failed(effects::Flaw::NotANumber);
    // Negating INT64_MIN would overflow, so 1 is added before the negation and again after it. For
    // INT32_MIN: -(-2147483648 + 1) = 2147483647, plus 1 gives 2147483648.
    const uint64_t limit =
        negative ? static_cast<uint64_t>(-(low + 1)) + 1 : static_cast<uint64_t>(high);
    if (tooLarge || magnitude > limit) return Failed(effects::Flaw::OutOfRange);
    // The subtraction is done unsigned, where it wraps harmlessly, so a magnitude of 2^63 becomes
    // INT64_MIN without a signed overflow.
    out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }

  bool Int32(int32_t& out) {
    int64_t v = 0;
    if (!Number(INT32_MIN, INT32_MAX, v)) return false;
    out = static_cast<int32_t>(v);
    return true;
  }
};

}  // namespace

// Fills `out` only when every field was read; on failure it keeps its old value. Text after the
// last field is not looked at.
effects::Status ParseCard(std::string_view text, CardData& out) {
  FieldReader in{text};
  CardData card{};
  int64_t tagTime = 0;
  // The && chain stops at the first failure, which leaves in.fields at the field that failed. The
  // order of the calls is the order of the fields in the file and must match CARD_FIELDS. For "7
  // A" the user ID and TagTerminal are read, InOutFlag is missing, and fields is 3, so the name
  // reported is CARD_FIELDS[2].
  bool ok = in.Int32(card.userID) && in.Char(card.TagTerminal) && in.Char(card.InOutFlag) &&
            in.Int32(card.TagMoney.basicFee) && in.Int32(card.TagMoney.addFee) &&
            in.Int32(card.TagMoney.nonAdFee) && in.Int32(card.TerminalID) &&
            in.Char(card.TransferFlag) && in.Int32(card.balance) && in.Int32(card.accreMoney) &&
            in.Char(card.accureTerm) && in.Number(INT64_MIN, INT64_MAX, tagTime);
  if (!ok) {
    static_assert(CARD_FIELDS.size() == 12);
    assert(in.fields >= 1 && in.fields <= CARD_FIELDS.size());
    in.SkipSpace();
    return in.fields == 1 && in.pos == text.size()
               ? effects::Malformed(CARD_FILE_NAME, nullptr, effects::Flaw::Empty)
               : effects::Malformed(CARD_FILE_NAME, CARD_FIELDS[in.fields - 1], in.flaw);
  }
  card.TagTime = tagTime;
  // Not a field of the text: it is a copy of InOutFlag, set here so the two agree.
  card.TagMoney.ch = card.InOutFlag;
  out = card;
  return effects::Ok();
}

// For callers that need only success or failure; the field and flaw are dropped.
std::optional<CardData> ParseCard(std::string_view text) {
  CardData card{};
  if (!ParseCard(text, card).ok()) return std::nullopt;
  return card;
}

std::string FormatCard(const CardData& card) {
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, CARD_FILE_FORMAT, card.userID, card.TagTerminal,
                        card.InOutFlag, card.TagMoney.basicFee, card.TagMoney.addFee,
                        card.TagMoney.nonAdFee, card.TerminalID, card.TransferFlag, card.balance,
                        card.accreMoney, card.accureTerm, static_cast<long>(Low32(card.TagTime)));
  assert(n > 0 && static_cast<std::size_t>(n) < sizeof buf);  // never cut short
  return std::string(buf, static_cast<std::size_t>(n));
}

// The initializers are positional and must follow TerminalData's declaration, where nonAdFee comes
// before addFee, unlike on the card. The terminal is `whatTerm`, not the card's own TerminalID,
// and the balance is not carried over.
TerminalData MakeRecord(const CardData& card, int32_t whatTerm) {
  return TerminalData{whatTerm,
                      card.TagMoney.basicFee,
                      card.TagMoney.nonAdFee,
                      card.TagMoney.addFee,
                      card.userID,
                      card.TransferFlag,
                      card.accreMoney,
                      card.accureTerm,
                      card.InOutFlag,
                      static_cast<std::time_t>(card.TagTime)};
}

// Also defines what ParseRecord accepts, so a change to the format changes which existing lines
// can still be read.
std::string FormatRecord(const TerminalData& r) {
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, DB_LINE_FORMAT, r.TerminalID, r.basicFee, r.nonAdFee,
                        r.addFee, r.userID, r.TransferFlag, r.accureMoney, r.accureTerm,
                        r.InOutFlag, static_cast<long>(Low32(r.TagTime)));
  assert(n > 0 && static_cast<std::size_t>(n) < sizeof buf);  // never cut short
  return std::string(buf, static_cast<std::size_t>(n));
}

// Unlike ParseCard, accepts only the exact bytes FormatRecord would write.
std::optional<TerminalData> ParseRecord(std::string_view line) {
  FieldReader in{line};
  TerminalData r{};
  int32_t tagTime = 0;
  bool ok = in.Int32(r.TerminalID) && in.Int32(r.basicFee) && in.Int32(r.nonAdFee) &&
            in.Int32(r.addFee) && in.Int32(r.userID) && in.Char(r.TransferFlag) &&
            in.Int32(r.accureMoney) && in.Char(r.accureTerm) && in.Char(r.InOutFlag) &&
            in.Int32(tagTime);
  if (!ok) return std::nullopt;
  r.TagTime = tagTime;
  // The scanner alone would let through a plus sign, leading zeros, extra spaces and trailing
  // text. Writing the record again and comparing the whole line turns these away.
  if (FormatRecord(r) != line) return std::nullopt;
  return r;
}

std::string FormatSale(const Sale& s) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, SALE_LINE_FORMAT, s.time, SaleKindName(s.kind), s.userID,
                        s.amount, s.balanceBefore, s.balanceAfter);
  assert(n > 0 && static_cast<std::size_t>(n) < sizeof buf);  // never cut short
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<Sale> ParseSale(std::string_view line) {
  FieldReader in{line};
  Sale s{};
  if (!in.Number(INT64_MIN, INT64_MAX, s.time)) return std::nullopt;
  // `pos` is at the character after the time, which must be the separating space; the search
  // starts beyond it to find the end of the kind. In "100 W 7" pos is 3, the space is found at 5,
  // and the kind is the 5 - 3 - 1 = 1 character at 4.
  std::size_t word = line.find(' ', in.pos + 1);
  // The length is tested before line[in.pos] is read, as the line may end with the time.
  if (in.pos + 1 >= line.size() || line[in.pos] != ' ' || word == std::string_view::npos)
    return std::nullopt;
  std::string_view kind = line.substr(in.pos + 1, word - in.pos - 1);
  if (kind == SaleKindName(SaleKind::Issue)) {
    s.kind = SaleKind::Issue;
  } else if (kind == SaleKindName(SaleKind::TopUp)) {
    s.kind = SaleKind::TopUp;
  } else {
    return std::nullopt;
  }
  // Scanning resumes at the space after the kind, which Int32 skips.
  in.pos = word;
  if (!in.Int32(s.userID) || !in.Int32(s.amount) || !in.Int32(s.balanceBefore) ||
      !in.Int32(s.balanceAfter))
    return std::nullopt;
  // An issue's amount must equal the balance after it, whatever balanceBefore says; a top-up's
  // must equal the change in balance.
  bool agrees =
      s.kind == SaleKind::Issue ? s.amount == s.balanceAfter : s.amount == BalanceChange(s);
  // The comparison with FormatSale holds the line to its exact written form, as in ParseRecord.
  if (!agrees || s.amount < 0 || FormatSale(s) != line) return std::nullopt;
  return s;
}

}  // namespace records
