#include "programs.h"

#include <cstdio>
#include <cstdlib>

#include "kiosk/kiosk.h"
#include "settlement/AdjustmentHDR.h"
#include "terminal/TerminalHDR.h"

namespace together {

namespace {

Outcome From(const effects::Status& s) {
  if (s.ok()) return {};
  return {false, std::string(s.file != nullptr ? s.file : "?") + ": " + effects::Reason(s)};
}

// A stream kept in memory, closed however the command ends (a simulated
// kill ends it with an exception).
struct MemoryStream {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&text, &size);
  MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  ~MemoryStream() {
    if (file != nullptr) std::fclose(file);
    std::free(text);
  }
  std::string Text() {
    std::fflush(file);
    return std::string(text, size);
  }
};

// A kiosk command with its report kept in memory; its failure line is on
// the program's standard error.
template <class Command>
Outcome Kiosk(Command command) {
  MemoryStream out;
  int status = command(out.file);
  if (status == 0) return {};
  return {false, {}};
}

}  // namespace

Outcome RunTerminal(effects::Effects& fx) {
  return From(terminal::MainController(fx));
}

Outcome RunTopUp(effects::Effects& fx, int32_t amount) {
  return Kiosk([&](std::FILE* out) { return kiosk::TopUp(fx, amount, out); });
}

Outcome RunShow(effects::Effects& fx) {
  return Kiosk([&](std::FILE* out) { return kiosk::Show(fx, out); });
}

Outcome RunSettlement(effects::Effects& fx) {
  return From(settlement::MainController(fx, 1));
}

ProgramGlobals StartingGlobals() {
  return {records::KUSubway_ID};
}

ProgramGlobals SaveGlobals() {
  return {terminal::WhatTerm};
}

void RestoreGlobals(const ProgramGlobals& globals) {
  terminal::WhatTerm = globals.terminal;
}

}  // namespace together
