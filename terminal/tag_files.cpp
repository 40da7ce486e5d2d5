// The tag chain's file steps: the card read and written under the tag's
// lock, the DB emptied at start and one record appended per accepted tag.
#include <cerrno>

#include "terminal/TerminalHDR.h"

namespace terminal {

using effects::Ok;
using effects::What;

Status ReadCardFile(Tag& tag, CardData& card) {
  Status read = LoadCard(tag.fx, card);
  if (read.ok()) tag.read = card;
  return read;
}

Status WriteCardFile(Tag& tag, CardData card) {
  return StoreCard(tag.fx, card);
}

Status UndoCardWrite(Tag& tag) {
  return StoreCard(tag.fx, tag.read);
}

Status InitTerminalDB(Effects& fx) {
  Status reset = ResetDB(fx, WhatTerm);
  if (reset.ok()) effects::SayLine(fx, "Terminal DB is initialized.");
  return reset;
}

Status DBWrite(Tag& tag, CardData card) {
  Status appended = AppendRecord(tag.fx, WhatTerm, MakeRecord(card, WhatTerm));
  if (!appended.ok()) {
    // The card already carries this tag's debit; without its record the
    // companies would never be paid it.
    Status undone = UndoCardWrite(tag);
    return undone.ok() ? appended : undone;
  }
  effects::SayLine(tag.fx, "DB Writing is Completed.");
  return Ok();
}

}  // namespace terminal
