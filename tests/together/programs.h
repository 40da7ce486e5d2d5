// The programs' top-level entry points, as the simulation runs them: what
// tagterm, cardkiosk and fareclear call once their command line is read. Only
// this file names them, so that a change of the entry points is followed
// here alone.
#pragma once

#include <cstdint>
#include <string>

#include "effects/Effects.h"

namespace together {

// How a program ended: done, or the failure its top level would report.
struct Outcome {
  bool ok = true;
  std::string failure;  // "file: reason" when not ok, or the program's line on stderr
};

// tagterm: the terminal choice and the menu choices come from fx's menu input.
Outcome RunTerminal(effects::Effects& fx);
// cardkiosk topup AMOUNT and cardkiosk show.
Outcome RunTopUp(effects::Effects& fx, int32_t amount);
Outcome RunShow(effects::Effects& fx);
// fareclear on one thread.
Outcome RunSettlement(effects::Effects& fx);

// What the programs keep outside fx for the whole run (the terminal's ID):
// saved when a simulated program pauses, put back when it goes on, as each
// real program has its own.
struct ProgramGlobals {
  int32_t terminal = 0;
};
ProgramGlobals StartingGlobals();
ProgramGlobals SaveGlobals();
void RestoreGlobals(const ProgramGlobals& globals);

}  // namespace together
