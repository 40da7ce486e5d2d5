// The tag chain's file steps: the card read under the tag's lock, the DB
// archived and emptied at start, and each accepted tag's card and record
// committed together.
#include <cassert>
#include <cerrno>

#include "terminal/TerminalHDR.h"

namespace terminal {

using effects::Ok;
using effects::What;

Status ReadCardFile(Tag& tag, CardData& card) {
  Status read = LoadCard(tag.fx, card, tag.readText);
  if (read.ok()) tag.read = card;
  return read;
}

// The card is written with the record (DBWrite), so that "Update Complete."
// is said only once the card is in place.
Status WriteCardFile(Tag& tag, CardData card) {
  tag.write = card;
  return Ok();
}

Status InitTerminalDB(Effects& fx) {
  Status reset = ResetDB(fx, WhatTerm);
  if (reset.ok()) effects::SayLine(fx, "Terminal DB is initialized.");
  return reset;
}

Status DBWrite(Tag& tag, CardData card) {
  assert(tag.write.has_value());
  Status committed =
      CommitTag(tag.fx, tag.readText, *tag.write, WhatTerm, MakeRecord(card, WhatTerm));
  if (!committed.ok()) return committed;
  EchoCard(tag.fx, *tag.write);
  effects::SayLine(tag.fx, "Update Complete.");
  effects::SayLine(tag.fx, "DB Writing is Completed.");
  return Ok();
}

}  // namespace terminal
