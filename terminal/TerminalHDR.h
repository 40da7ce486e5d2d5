// The terminal's chief header: the names the system is specified with. The
// records, the file names, the terminal IDs and the fares come from records/;
// here are the flags, the rules, the steps of the tag chain and their
// checkable forms.
//
// A tag runs as a chain of steps, each taking the card by value and calling
// the next (sensor handler -> input distributor -> routing -> pricing ->
// balance check -> output handler -> card write and DB record -> display).
// Every step also takes the tag's context: the effects it works through and
// the card as the tag read it. A step that fails returns the failure; only
// the program's top level prints it and decides the exit status.
// Every decision and every price is a small pure rule declared here; the chain
// and the checkable forms in namespace `check` both call those rules, so a
// rule exists exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "effects/Effects.h"
#include "records/Files.h"
#include "records/Records.h"

namespace terminal {

// The card records, the file names, the terminal IDs and the fares are the
// terminal's names as much as records/' own.
using namespace records;

using effects::Effects;
using effects::InputKind;
using effects::MenuInput;
using effects::ReadMenuNumber;
using effects::Status;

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

constexpr int32_t MENU_NOTICE_AFTER_SECONDS = 180;  // since the start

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

// ---------------------------------------------------------------- a tag

// The context of one tag, handed down its chain.
struct Tag {
  explicit Tag(Effects& e) : fx(e) {}
  Effects& fx;
  CardData read{};                // the card as the tag read it, under the lock
  std::string readText;           // and its file's bytes
  std::optional<CardData> write;  // the card WriteCardFile was given
  bool accepted = false;          // the balance covered the fee
};

// The chain's two card operations. WriteCardFile only takes the card over:
// DBWrite commits card and record together, the record made durable first,
// and only then echoes the card and says "Update Complete.".
[[nodiscard]] Status ReadCardFile(Tag& tag, CardData& card);
[[nodiscard]] Status WriteCardFile(Tag& tag, CardData card);

// Archives and empties this terminal's DB and says so.
[[nodiscard]] Status InitTerminalDB(Effects& fx);
// Commits the tag: its record and the card WriteCardFile took, both or
// neither; once both stand, echoes the card and says "Update Complete." and
// "DB Writing is Completed.", in that order.
[[nodiscard]] Status DBWrite(Tag& tag, CardData card);
// The card echo line of a card write.
void EchoCard(Effects& fx, const CardData& card);

// ---------------------------------------------------------------- the chain

// The program over the real effects: runs, reports a failure as the terminal
// does and returns the exit status.
int MainController();
// The program's loop over `fx`; returns the failure that ended it, if any.
[[nodiscard]] Status MainController(Effects& fx);
// What the terminal shows for a failure: "File Read Error." and "Wrong Input
// Error!" on the console, a file that cannot be written or locked on stderr.
// Returns the exit status, 1 (0 for no failure).
int ReportFailure(Effects& fx, const Status& failure);

// False at end of input.
bool SelectTerminal(Effects& fx);
// One tag each; the caller holds the tag's context and sees what it did.
[[nodiscard]] Status OnSensorHandler(Tag& tag);
[[nodiscard]] Status OffSensorHandler(Tag& tag);
[[nodiscard]] Status InputDistributor1(Tag& tag, CardData CardData, int32_t flag);
[[nodiscard]] Status InputDistributor2(Tag& tag, CardData CardData, int32_t flag);

[[nodiscard]] Status CheckLIO(Tag& tag, CardData CardData);
[[nodiscard]] Status InterfaceController(Tag& tag, CardData CardData);
[[nodiscard]] Status B_IN_IN_Interface(Tag& tag, CardData CardData);
[[nodiscard]] Status S_IN_IN_Interface(Tag& tag, CardData CardData);
[[nodiscard]] Status TransferController(Tag& tag, CardData CardData);
[[nodiscard]] Status TransGetOnInterface(Tag& tag, CardData CardData);
[[nodiscard]] Status GeneralGetOnInterface(Tag& tag, CardData CardData);
[[nodiscard]] Status InputDistributor3(Tag& tag, CardData CardData, int32_t flag, Fee FeeData);

[[nodiscard]] Status B_IN_IN(Tag& tag, CardData CardData);
[[nodiscard]] Status Trans_S_IN_IN(Tag& tag, CardData CardData);
[[nodiscard]] Status Not_Trans_S_IN_IN(Tag& tag, CardData CardData);
[[nodiscard]] Status AdditionalFee(Tag& tag, CardData CardData, int32_t flag, Fee FeeData);
// Sets tag.accepted when the balance covers the fee.
[[nodiscard]] Status BalanceCheck(Tag& tag, CardData CardData, Fee FeeData);

[[nodiscard]] Status OutputHandler(Tag& tag, CardData CardData, Fee FeeData);
void DisplayInterface(Effects& fx, int mode, DisplayData data);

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
