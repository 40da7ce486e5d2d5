// The terminal's spine: terminal selection, the get-on/get-off menu, the two
// sensor handlers and the input distributors at both ends of every tag.
#include <cassert>
#include <cerrno>
#include <cstdio>

#include "terminal/TerminalHDR.h"

namespace terminal {

int32_t WhatTerm = KUSubway_ID;

namespace {

using effects::Fail;
using effects::Ok;
using effects::Say;
using effects::SayLine;
using effects::What;

// The answer to a menu or terminal choice that is none of the offered ones.
constexpr const char* WRONG_CHOICE = "Wrong Input Error";

// A distributor flag none of the chain's steps hands over.
Status WrongFlag() {
  return Fail(What::Input, "input distributor flag", EINVAL);
}

// An unfinished tag of this terminal's last run may have appended to the DB
// that the restart archives: it is rolled back or completed first. Without
// a journal nothing is locked, as before.
Status SettleUnfinishedTag(Effects& fx) {
  if (!TagJournalPresent(fx)) return Ok();
  CardLock lock;
  return LockCardAndRecover(fx, lock);
}

}  // namespace

void EchoCard(Effects& fx, const CardData& card) {
  Say(fx,
      "InOutFlag : %c, basicFee : %d, addFee : %d, nonAdFee : %d, TransferFlag : %c, "
      "balance : %d, accreMoney : %d, accureTerm : %c, TagTime : %ld\n",
      card.InOutFlag, card.TagMoney.basicFee, card.TagMoney.addFee, card.TagMoney.nonAdFee,
      card.TransferFlag, card.balance, card.accreMoney, card.accureTerm,
      static_cast<long>(Low32(card.TagTime)));
}

Status MainController(Effects& fx) {
  int64_t curTime = fx.Now();
  // Held while the terminal runs: a second terminal of the same ID would
  // empty this one's DB under it.
  effects::FileOf terminalLock;
  for (;;) {
    if (!SelectTerminal(fx)) return Ok();
    Status held = LockTerminalID(fx, WhatTerm, terminalLock);
    if (held.ok()) break;
    if (held.what != What::Lock) return held;
    Say(fx, "Terminal %d is already running in this directory.\n", WhatTerm);
  }
  if (Status s = SettleUnfinishedTag(fx); !s.ok()) return s;
  if (Status s = InitTerminalDB(fx); !s.ok()) return s;
  for (;;) {
    Say(fx, "1.Get on\n2.Get off\n>> ");
    MenuInput menunum = fx.ReadMenu();
    if (menunum.kind == InputKind::End) return Ok();
    int64_t afTime = fx.Now();
    if (TimeGap(afTime, curTime) >= MENU_NOTICE_AFTER_SECONDS) SayLine(fx, "3 minutes over.");
    Tag tag{fx};
    Status s = Ok();
    if (menunum.kind == InputKind::Number && menunum.value == 1) {
      SayLine(fx, "OnSensorController called by Main Controller.");
      s = OnSensorHandler(tag);
    } else if (menunum.kind == InputKind::Number && menunum.value == 2) {
      SayLine(fx, "OffSensorController called by Main Controller.");
      s = OffSensorHandler(tag);
    } else {
      SayLine(fx, WRONG_CHOICE);
    }
    if (!s.ok()) return s;
  }
}

bool SelectTerminal(Effects& fx) {
  for (;;) {
    SayLine(fx, "Select Terminal");
    for (std::size_t i = 0; i < TERMINAL_NAMES.size(); ++i)
      Say(fx, "%zu.%s\n", i + 1, TERMINAL_NAMES[i]);
    Say(fx, ">> ");
    MenuInput num = fx.ReadMenu();
    if (num.kind == InputKind::End) return false;
    if (num.kind == InputKind::Number && num.value >= 1 && num.value <= 6) {
      WhatTerm = num.value * ID_STEP;
      assert(IsTerminalID(WhatTerm));
      return true;
    }
    SayLine(fx, WRONG_CHOICE);
  }
}

// Each tag holds the card lock from its read to the end of its writes, so
// that terminals sharing the card take turns and no debit is lost; a tag
// that an earlier program left unfinished is settled first.
Status OnSensorHandler(Tag& tag) {
  CardLock lock;
  if (Status s = LockCardAndRecover(tag.fx, lock); !s.ok()) return s;
  CardData card{};
  if (Status s = ReadCardFile(tag, card); !s.ok()) return s;
  SayLine(tag.fx, "InputDistributor2 called by OnSensorHandler");
  return InputDistributor2(tag, card, TRANSMIT);
}

Status OffSensorHandler(Tag& tag) {
  CardLock lock;
  if (Status s = LockCardAndRecover(tag.fx, lock); !s.ok()) return s;
  CardData card{};
  if (Status s = ReadCardFile(tag, card); !s.ok()) return s;
  SayLine(tag.fx, "InputDistributor1 called by OffSensorHandler");
  return InputDistributor1(tag, card, TRANSMIT);
}

Status InputDistributor1(Tag& tag, CardData CardData, int32_t flag) {
  if (flag == TRANSMIT) {
    Fee tmp = {0, 0, -1, 'O'};
    SayLine(tag.fx, "InputDistributor3 called by InputDistributor1");
    return InputDistributor3(tag, CardData, GetOffData, tmp);
  }
  if (flag == WRITE) {
    return WriteCardFile(tag, CardData);
  }
  return WrongFlag();
}

Status InputDistributor2(Tag& tag, CardData CardData, int32_t flag) {
  if (flag == TRANSMIT) {
    SayLine(tag.fx, "CheckLIO called by InputDistributor2");
    return CheckLIO(tag, CardData);
  }
  if (flag == WRITE) {
    CardData.TagTime = tag.fx.Now();
    return WriteCardFile(tag, CardData);
  }
  return WrongFlag();
}

}  // namespace terminal
