// The records every program of the system shares, written once: the card and
// its file, the terminal identities, the terminal database line, the fares.
//
// The terminal writes the card and its database lines, the kiosk writes the
// card, the settlement reads the lines back and the day generator makes both;
// each reads these facts from here, so writer and reader cannot drift apart.
#pragma once

#include <array>
#include <cassert>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "effects/Effects.h"

namespace records {

// ---------------------------------------------------------------- terminals

constexpr int32_t KUSubway_ID = 1111;
constexpr int32_t WangSubway_ID = 2222;
constexpr int32_t HabSubway_ID = 3333;
constexpr int32_t SinSubway_ID = 4444;
constexpr int32_t GangSubway_ID = 5555;
constexpr int32_t BusTerm_ID = 6666;

// The step between two IDs; station distances are counted in it.
constexpr int32_t ID_STEP = 1111;

// In menu order: choice n is TERMINAL_IDS[n - 1] == n * ID_STEP.
constexpr std::array<int32_t, 6> TERMINAL_IDS = {KUSubway_ID,  WangSubway_ID, HabSubway_ID,
                                                 SinSubway_ID, GangSubway_ID, BusTerm_ID};

constexpr bool IdsFollowTheMenu() {
  for (std::size_t i = 0; i < TERMINAL_IDS.size(); ++i) {
    if (TERMINAL_IDS[i] != static_cast<int32_t>(i + 1) * ID_STEP) return false;
  }
  return true;
}
static_assert(IdsFollowTheMenu(), "terminal n must have the ID n * 1111");

// The stations' names, in menu order, as the terminal selection shows them.
constexpr std::array<const char*, 6> TERMINAL_NAMES = {
    "Subway - Konkuk University", "Subway - Wangsimni", "Subway - Hapjeong", "Subway - Sillim",
    "Subway - Gangnam",           "Bus Station"};

// In the order the settlement reads them.
constexpr std::array<const char*, 6> DB_FILE_NAMES = {"1111.txt", "2222.txt", "3333.txt",
                                                      "4444.txt", "5555.txt", "6666.txt"};

// Beside each DB: every record a restart emptied out of it, appended in the
// DB's own line format, so that an operator can settle them.
constexpr std::array<const char*, 6> ARCHIVE_FILE_NAMES = {"1111.archive.txt", "2222.archive.txt",
                                                           "3333.archive.txt", "4444.archive.txt",
                                                           "5555.archive.txt", "6666.archive.txt"};

// The intent of the tag or kiosk sale in progress, while it is in progress;
// written and recovered only under the card lock.
constexpr const char* TAG_JOURNAL_NAME = ".tag-journal";

// Each terminal's restart journals its archive under a name of its own,
// written and recovered only under that terminal's ID lock, so that neither
// a tag nor another terminal's restart ever takes it for abandoned.
constexpr std::array<const char*, 6> RESTART_JOURNAL_NAMES = {
    ".restart-journal.1111", ".restart-journal.2222", ".restart-journal.3333",
    ".restart-journal.4444", ".restart-journal.5555", ".restart-journal.6666"};

constexpr bool IsTerminalID(int32_t id) {
  return id >= KUSubway_ID && id <= BusTerm_ID && id % ID_STEP == 0;
}

// The menu index (0 to 5) of an ID that IsTerminalID.
constexpr std::size_t TerminalIndex(int32_t id) {
  assert(IsTerminalID(id));
  return static_cast<std::size_t>(id / ID_STEP - 1);
}

// The database file of a terminal ID, or nullptr for an ID that has none.
constexpr const char* DBFileName(int32_t id) {
  return IsTerminalID(id) ? DB_FILE_NAMES[TerminalIndex(id)] : nullptr;
}

// The archive beside the database of a terminal ID, or nullptr.
constexpr const char* ArchiveFileName(int32_t id) {
  return IsTerminalID(id) ? ARCHIVE_FILE_NAMES[TerminalIndex(id)] : nullptr;
}

// The restart journal of a terminal ID, or nullptr.
constexpr const char* RestartJournalName(int32_t id) {
  return IsTerminalID(id) ? RESTART_JOURNAL_NAMES[TerminalIndex(id)] : nullptr;
}

// The station name of a terminal ID, or nullptr for an ID that has none.
constexpr const char* TerminalName(int32_t id) {
  return IsTerminalID(id) ? TERMINAL_NAMES[TerminalIndex(id)] : nullptr;
}

// 'B' for the bus station, 'S' for every other ID.
constexpr char TerminalKind(int32_t id) {
  return id == BusTerm_ID ? 'B' : 'S';
}

// ---------------------------------------------------------------- fares

constexpr int32_t BASIC_FEE = 1050;
constexpr int32_t TRANSFER_WINDOW_SECONDS = 15;  // inclusive

// Fare breakdown of one tag and its direction ('I' on, 'O' off).
struct Fee {
  int32_t basicFee;
  int32_t nonAdFee;
  int32_t addFee;
  char ch;
};
using myFee = Fee;

constexpr int32_t TotalFee(Fee f) {
  return f.basicFee + f.nonAdFee + f.addFee;
}

// The three in-in rows of the fare table.
constexpr Fee B_IN_IN_FEE = {BASIC_FEE, 700, 0, 'I'};
constexpr Fee TRANS_S_IN_IN_FEE = {BASIC_FEE, 600, 0, 'I'};
constexpr Fee NOT_TRANS_S_IN_IN_FEE = {BASIC_FEE, 200, 0, 'I'};

// ---------------------------------------------------------------- time

// Files and the card carry only the low 32 bits of a time.
constexpr int32_t Low32(int64_t t) {
  return static_cast<int32_t>(static_cast<uint32_t>(t));
}

// Seconds from `earlier` to `later` on the low 32 bits, with wrap-around.
constexpr int32_t TimeGap(int64_t later, int64_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

// ---------------------------------------------------------------- the card

// The rider's card, as kept in the card file between tags.
struct CardData {
  int32_t userID;
  int64_t TagTime;
  char TagTerminal;
  char InOutFlag;
  Fee TagMoney;
  int32_t TerminalID;
  char TransferFlag;
  int32_t balance;
  int32_t accreMoney;
  char accureTerm;
};

constexpr const char* CARD_FILE_NAME = "usercard.txt";
constexpr const char* CARD_FILE_FORMAT = "%d %c %c %d %d %d %d %c %d %d %c %ld";

// The card's fields in file order, as a failure names them to a user.
constexpr std::array<const char*, 12> CARD_FIELDS{"field 1 (user)",
                                                  "field 2 (kind of the last tag's terminal)",
                                                  "field 3 (on or off)",
                                                  "field 4 (base fare)",
                                                  "field 5 (ride fee)",
                                                  "field 6 (in-in surcharge)",
                                                  "field 7 (terminal)",
                                                  "field 8 (transfer or ordinary trip)",
                                                  "field 9 (balance)",
                                                  "field 10 (fare of the latest trip)",
                                                  "field 11 (terminal kind for the database)",
                                                  "field 12 (time of the last tag)"};

// All twelve fields into `card`, or the failure naming the first field that
// is wrong and how (`card` untouched).
effects::Status ParseCard(std::string_view text, CardData& card);
// The card, or nullopt when the text is not one.
std::optional<CardData> ParseCard(std::string_view text);
// The exact bytes of the card file (no line end).
std::string FormatCard(const CardData& card);

// ---------------------------------------------------------------- the DB line

// One accepted tag, as one line of a terminal database.
struct TerminalData {
  int32_t TerminalID;
  int32_t basicFee;
  int32_t nonAdFee;
  int32_t addFee;
  int32_t userID;
  char TransferFlag;
  int32_t accureMoney;
  char accureTerm;
  char InOutFlag;
  std::time_t TagTime;
};
using tData = TerminalData;

// TagTime is written as the signed value of its low 32 bits.
constexpr const char* DB_LINE_FORMAT = "%d %d %d %d %d %c %d %c %c %ld\n";

constexpr std::size_t Length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// The reading side of DB_LINE_FORMAT: the same fields without the line end,
// which scanf's white space skipping takes care of.
struct ScanFormat {
  std::array<char, Length(DB_LINE_FORMAT)> text{};
  constexpr ScanFormat() {
    for (std::size_t i = 0; i + 1 < Length(DB_LINE_FORMAT); ++i) text[i] = DB_LINE_FORMAT[i];
  }
};
inline constexpr ScanFormat DB_SCAN = {};
constexpr const char* DB_SCAN_FORMAT = DB_SCAN.text.data();

static_assert(DB_LINE_FORMAT[Length(DB_LINE_FORMAT) - 1] == '\n', "a DB record is one line");
static_assert(Length(DB_SCAN_FORMAT) + 1 == Length(DB_LINE_FORMAT));

// The record of an accepted tag at `whatTerm`, from the card as written.
TerminalData MakeRecord(const CardData& card, int32_t whatTerm);
std::string FormatRecord(const TerminalData& record);  // one whole line
// The record of one line, only if the line is exactly what FormatRecord writes.
std::optional<TerminalData> ParseRecord(std::string_view line);

// ---------------------------------------------------------------- kiosk sales

// Beside the DBs: every sale of the kiosk, one line each, appended in the
// same commit as the card change it made; the money that came in.
constexpr const char* SALES_FILE_NAME = "KioskSales.txt";

enum class SaleKind : uint8_t { Issue, TopUp };
// As the sales log names them.
constexpr const char* SaleKindName(SaleKind kind) {
  return kind == SaleKind::Issue ? "issue" : "topup";
}

// One sale: when, which card (its user), the won taken, and the card's
// balance before and after. A top-up's amount is after minus before; an
// issue's is the new card's balance, and its balance before is that of the
// card it replaced (0 when there was none, or none readable), which leaves
// the system with that card.
struct Sale {
  int64_t time;
  SaleKind kind;
  int32_t userID;
  int32_t amount;
  int32_t balanceBefore;
  int32_t balanceAfter;
};

// "time kind user amount before after", the time in seconds since 1970:
// "1767945600 topup 1 5000 8750 13750".
constexpr const char* SALE_LINE_FORMAT =
    "%" PRId64 " %s %" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 "\n";

// What the card's balance changed by: the money in, less what a replaced
// card held.
constexpr int64_t BalanceChange(const Sale& s) {
  return int64_t{s.balanceAfter} - s.balanceBefore;
}

std::string FormatSale(const Sale& sale);  // one whole line
// The sale of one line, only if the line is exactly what FormatSale writes
// and its figures agree (a top-up's amount is after minus before, an
// issue's the balance after).
std::optional<Sale> ParseSale(std::string_view line);

}  // namespace records
