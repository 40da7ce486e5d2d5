// The terminal's spine: terminal selection, the get-on/get-off menu, the two
// sensor handlers and the input distributors at both ends of every tag.
#include <cstdio>

#include "terminal/TerminalHDR.h"
#include "terminal/console.h"

namespace terminal {

int32_t WhatTerm = KUSubway_ID;

namespace {

// The answer to a menu or terminal choice that is none of the offered ones.
constexpr const char* WRONG_CHOICE = "Wrong Input Error";

// Whoever drives the terminal through a pipe must see the prompt before answering.
MenuInput ReadConsole() {
  if (Ports().console != nullptr) std::fflush(Ports().console);
  std::fflush(stdout);
  return ReadMenuNumber(stdin);
}

void EchoCard(const CardData& card) {
  Say("InOutFlag : %c, basicFee : %d, addFee : %d, nonAdFee : %d, TransferFlag : %c, "
      "balance : %d, accreMoney : %d, accureTerm : %c, TagTime : %ld\n",
      card.InOutFlag, card.TagMoney.basicFee, card.TagMoney.addFee, card.TagMoney.nonAdFee,
      card.TransferFlag, card.balance, card.accreMoney, card.accureTerm,
      static_cast<long>(Low32(card.TagTime)));
}

}  // namespace

int MainController() {
  int64_t curTime = Ports().now();
  if (!SelectTerminal()) return 0;
  InitTerminalDB();
  for (;;) {
    Say("1.Get on\n2.Get off\n>> ");
    MenuInput menunum = ReadConsole();
    if (menunum.kind == InputKind::End) return 0;
    int64_t afTime = Ports().now();
    if (TimeGap(afTime, curTime) >= MENU_NOTICE_AFTER) SayLine("3 minutes over.");
    if (menunum.kind == InputKind::Number && menunum.value == 1) {
      SayLine("OnSensorController called by Main Controller.");
      OnSensorHandler();
    } else if (menunum.kind == InputKind::Number && menunum.value == 2) {
      SayLine("OffSensorController called by Main Controller.");
      OffSensorHandler();
    } else {
      SayLine(WRONG_CHOICE);
    }
  }
}

bool SelectTerminal() {
  for (;;) {
    SayLine("Select Terminal");
    for (std::size_t i = 0; i < TERMINAL_NAMES.size(); ++i)
      Say("%zu.%s\n", i + 1, TERMINAL_NAMES[i]);
    Say(">> ");
    MenuInput num = ReadConsole();
    if (num.kind == InputKind::End) return false;
    if (num.kind == InputKind::Number && num.value >= 1 && num.value <= 6) {
      WhatTerm = num.value * 1111;
      return true;
    }
    SayLine(WRONG_CHOICE);
  }
}

// Each tag holds the card lock from its read to the end of its writes, so
// that terminals sharing the card take turns and no debit is lost.
void OnSensorHandler() {
  CardLock lock = Ports().lockCard();
  CardData card = ReadCardFile();
  SayLine("InputDistributor2 called by OnSensorHandler");
  InputDistributor2(card, TRANSMIT);
}

void OffSensorHandler() {
  CardLock lock = Ports().lockCard();
  CardData card = ReadCardFile();
  SayLine("InputDistributor1 called by OffSensorHandler");
  InputDistributor1(card, TRANSMIT);
}

void InputDistributor1(CardData CardData, int32_t flag) {
  if (flag == TRANSMIT) {
    Fee tmp = {0, 0, -1, 'O'};
    SayLine("InputDistributor3 called by InputDistributor1");
    InputDistributor3(CardData, GetOffData, tmp);
  } else if (flag == WRITE) {
    WriteCardFile(CardData);
    EchoCard(CardData);
    SayLine("Update Complete.");
  } else {
    FatalLine("Wrong Input Error!");
  }
}

void InputDistributor2(CardData CardData, int32_t flag) {
  if (flag == TRANSMIT) {
    SayLine("CheckLIO called by InputDistributor2");
    CheckLIO(CardData);
  } else if (flag == WRITE) {
    CardData.TagTime = Ports().now();
    WriteCardFile(CardData);
    EchoCard(CardData);
    SayLine("Update Complete.");
  } else {
    FatalLine("Wrong Input Error!");
  }
}

}  // namespace terminal
