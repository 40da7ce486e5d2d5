// The terminal's chief header: the card and fee records, the flags, the fare
// constants, the steps of the tag chain and their checkable forms.
//
// A tag runs as a chain of steps, each taking the card by value and calling
// the next (sensor handler -> input distributor -> routing -> pricing ->
// balance check -> output handler -> card write and DB record -> display).
// Every decision and every price is a small pure rule declared here; the chain
// and the checkable forms in namespace `check` both call those rules, so a
// rule exists exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "TerminalDB.h"

namespace terminal {

// ---------------------------------------------------------------- records

// Fare breakdown of one tag and its direction ('I' on, 'O' off).
struct Fee {
  int32_t basicFee;
  int32_t nonAdFee;
  int32_t addFee;
  char ch;
};
using myFee = Fee;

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

constexpr std::size_t STRSIZE = 1024;

// What DisplayInterface shows for one tag.
struct DisplayData {
  char message[STRSIZE];
  int32_t totalFee;
  int32_t balance;  // before this tag's debit
};

// ---------------------------------------------------------------- flags

// Input distributor flags.
constexpr int32_t TRANSMIT = 1;
constexpr int32_t WRITE = 2;

// Case flags handed from routing to pricing.
constexpr int32_t GetOffData = 11;
constexpr int32_t B_ININ_Data = 12;
constexpr int32_t S_ININ_Data = 13;
constexpr int32_t TRANSFER = 14;
constexpr int32_t NOTMEAN = 77;

// This program's terminal ID, set once by SelectTerminal; always one of TERMINAL_IDS.
extern int32_t WhatTerm;

// ---------------------------------------------------------------- rules

constexpr int32_t BASIC_FEE = 1050;
constexpr int32_t TRANSFER_WINDOW = 15;     // seconds, inclusive
constexpr int32_t MENU_NOTICE_AFTER = 180;  // seconds since start

// Files and the card carry only the low 32 bits of a time.
constexpr int32_t Low32(int64_t t) {
  return static_cast<int32_t>(static_cast<uint32_t>(t));
}

// Seconds from `earlier` to `later` on the low 32 bits, with wrap-around.
constexpr int32_t TimeGap(int64_t later, int64_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

constexpr int32_t TotalFee(Fee f) {
  return f.basicFee + f.nonAdFee + f.addFee;
}

// The three in-in rows of the fare table.
constexpr Fee B_IN_IN_FEE = {BASIC_FEE, 700, 0, 'I'};
constexpr Fee TRANS_S_IN_IN_FEE = {BASIC_FEE, 600, 0, 'I'};
constexpr Fee NOT_TRANS_S_IN_IN_FEE = {BASIC_FEE, 200, 0, 'I'};

// Stations travelled forward on the ring; a ride back to the same station is 5.
int32_t StationDistance(int32_t whatTerm, int32_t fromTerminal);
// Ride fee of a bus get-off after a transfer, by riding time.
int32_t BusRideFee(int32_t timeGap);
// Ride fee of a get-off at `whatTerm` for a trip begun at `fromTerminal`.
// transferFlag 'T' or 'F'; timeGap is used only at the bus station after a transfer.
int32_t RideFee(char transferFlag, int32_t whatTerm, int32_t fromTerminal, int32_t timeGap);
// Equal is enough to pay.
constexpr bool Covers(int32_t balance, int32_t totalFee) {
  return balance >= totalFee;
}

// ---------------------------------------------------------------- card file

constexpr const char* CARD_FILE_NAME = "usercard.txt";
constexpr const char* CARD_FILE_FORMAT = "%d %c %c %d %d %d %d %c %d %d %c %ld";

// All twelve fields, or nothing.
std::optional<CardData> ParseCard(std::string_view text);
// The exact bytes of the card file (no line end).
std::string FormatCard(const CardData& card);

// Holds the card exclusively across every program in this directory, from
// the card read at the start of a tag to the end of its writes.
struct CardLock {
  int fd = -1;
  CardLock() = default;
  explicit CardLock(int f) : fd(f) {}
  CardLock(CardLock&& o) noexcept : fd(o.fd) { o.fd = -1; }
  CardLock& operator=(CardLock&& o) noexcept;
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;
  ~CardLock();
};
CardLock LockCard();  // blocks until the lock is ours; fd -1 if it cannot be had

// The card file as it is now; nullopt when missing, unreadable or incomplete.
std::optional<CardData> LoadCard();
// Replaces the card file atomically (temporary file, fsync, rename); false on failure.
bool StoreCard(const CardData& card);

// The chain's two card operations: fatal on failure, as the terminal reports them.
CardData ReadCardFile();
void WriteCardFile(CardData card);
// Puts back the card as the running tag read it: a debit whose tag cannot be
// recorded must not stand. False if that fails too.
bool UndoCardWrite();

// ---------------------------------------------------------------- terminal DB

TerminalData MakeRecord(const CardData& card, int32_t whatTerm);
std::string FormatRecord(const TerminalData& record);  // one whole line
// Appends one whole line in one write; false on failure.
bool AppendRecord(int32_t whatTerm, const TerminalData& record);

void InitTerminalDB();
void DBWrite(CardData card);

// ---------------------------------------------------------------- ports

// Where a tag's effects go. tagterm uses the clock, the files and stdout;
// in-process tests and the day generator put their own in.
struct TagPorts {
  int64_t (*now)();
  CardLock (*lockCard)();
  std::optional<CardData> (*loadCard)();
  bool (*storeCard)(const CardData&);
  bool (*appendRecord)(int32_t whatTerm, const TerminalData&);
  std::FILE* console;  // nullptr: silent
};
TagPorts DefaultPorts();
const TagPorts& Ports();
void SetPorts(const TagPorts& ports);

// ---------------------------------------------------------------- console input

enum class InputKind { Number, NotNumber, End };
struct MenuInput {
  InputKind kind;
  int32_t value;
};
// One decimal integer; on anything else the rest of that line is discarded.
MenuInput ReadMenuNumber(std::FILE* in);

// ---------------------------------------------------------------- the chain

int MainController();   // the program; returns its exit status
bool SelectTerminal();  // false at end of input
void OnSensorHandler();
void OffSensorHandler();
void InputDistributor1(CardData CardData, int32_t flag);
void InputDistributor2(CardData CardData, int32_t flag);

void CheckLIO(CardData CardData);
void InterfaceController(CardData CardData);
void B_IN_IN_Interface(CardData CardData);
void S_IN_IN_Interface(CardData CardData);
void TransferController(CardData CardData);
void TransGetOnInterface(CardData CardData);
void GeneralGetOnInterface(CardData CardData);
void InputDistributor3(CardData CardData, int32_t flag, Fee FeeData);

void B_IN_IN(CardData CardData);
void Trans_S_IN_IN(CardData CardData);
void Not_Trans_S_IN_IN(CardData CardData);
void AdditionalFee(CardData CardData, int32_t flag, Fee FeeData);
int BalanceCheck(CardData CardData, Fee FeeData);

void OutputHandler(CardData CardData, Fee FeeData);
void DisplayInterface(int mode, DisplayData data);

// ---------------------------------------------------------------- checkable forms

// The routing and fare decisions, returning their answer instead of passing
// the card on. They print nothing and read no clock: the time gap is a
// parameter. They read the global WhatTerm.
namespace check {

// The case driver's card: the first eight fields, with a 32-bit time.
struct userCard {
  int32_t userID;
  int32_t TagTime;
  char TagTerminal;
  char InOutFlag;
  Fee TagMoney;
  int32_t TerminalID;
  char TransferFlag;
  int32_t balance;
};

char CheckLIO(userCard CardData);
char InterfaceController(userCard CardData);
char TransferController(userCard CardData, int32_t timeGap);
char InputDistributor3(userCard CardData, int flag, myFee FeeData);
int B_IN_IN(userCard CardData);
int Trans_S_IN_IN(userCard CardData);
int Not_Trans_S_IN_IN(userCard CardData);
int AdditionalFee(userCard CardData, int flag, myFee FeeData, int32_t timeGap);
int BalanceCheck(userCard CardData, int totalFee);

}  // namespace check
}  // namespace terminal
