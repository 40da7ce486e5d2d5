// The terminal identities and the terminal database record.
//
// Both programs meet through the six database files "1111.txt" .. "6666.txt":
// the terminal appends one TerminalData line per accepted tag, the settlement
// reads them back. The record, the file names and the line format live here
// once, so writer and reader cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>

namespace terminal {

constexpr int32_t KUSubway_ID = 1111;
constexpr int32_t WangSubway_ID = 2222;
constexpr int32_t HabSubway_ID = 3333;
constexpr int32_t SinSubway_ID = 4444;
constexpr int32_t GangSubway_ID = 5555;
constexpr int32_t BusTerm_ID = 6666;

// In menu order: choice n is TERMINAL_IDS[n - 1] == n * 1111.
constexpr std::array<int32_t, 6> TERMINAL_IDS = {KUSubway_ID,  WangSubway_ID, HabSubway_ID,
                                                 SinSubway_ID, GangSubway_ID, BusTerm_ID};

// The stations' names, in menu order, as the terminal selection shows them.
constexpr std::array<const char*, 6> TERMINAL_NAMES = {
    "Subway - Konkuk University", "Subway - Wangsimni", "Subway - Hapjeong", "Subway - Sillim",
    "Subway - Gangnam",           "Bus Station"};

// In the order the settlement reads them.
constexpr std::array<const char*, 6> DB_FILE_NAMES = {"1111.txt", "2222.txt", "3333.txt",
                                                      "4444.txt", "5555.txt", "6666.txt"};

// The database file of a terminal ID, or nullptr for an ID that has none.
constexpr const char* DBFileName(int32_t id) {
  for (std::size_t i = 0; i < TERMINAL_IDS.size(); ++i) {
    if (TERMINAL_IDS[i] == id) return DB_FILE_NAMES[i];
  }
  return nullptr;
}

// The station name of a terminal ID, or nullptr for an ID that has none.
constexpr const char* TerminalName(int32_t id) {
  for (std::size_t i = 0; i < TERMINAL_IDS.size(); ++i) {
    if (TERMINAL_IDS[i] == id) return TERMINAL_NAMES[i];
  }
  return nullptr;
}

// 'B' for the bus station, 'S' for every other ID.
constexpr char TerminalKind(int32_t id) {
  return id == BusTerm_ID ? 'B' : 'S';
}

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

}  // namespace terminal
