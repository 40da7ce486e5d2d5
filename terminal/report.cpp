// The terminal's top level: how a failure that ended the chain is shown.
#include <cerrno>

#include "cli/programs.h"
#include "terminal/TerminalHDR.h"

namespace terminal {

using effects::What;

constexpr const char* PROGRAM = cli::TAGTERM.name;

int ReportFailure(Effects& fx, const Status& failure) {
  switch (failure.what) {
    case What::None:
      return 0;
    case What::Read:
      effects::SayLine(fx, "File Read Error.");
      effects::PrintFailure(fx, PROGRAM, failure);
      break;
    case What::Input:
      effects::SayLine(fx, "Wrong Input Error!");
      effects::PrintFailure(fx, PROGRAM, failure);
      break;
    case What::Open:
    case What::Write:
    case What::Memory:
      effects::PrintFailure(fx, PROGRAM, effects::CannotWrite(failure), failure);
      break;
    case What::Refused:
      effects::PrintFailure(fx, PROGRAM, failure);
      break;
    case What::Lock:
      // The lock's wait has said why already.
      if (failure.error == ETIMEDOUT) break;
      effects::PrintFailure(fx, PROGRAM, records::CARD_LOCK_FAILED, failure);
      break;
  }
  return 1;
}

int MainController() {
  effects::PosixEffects fx;
  return ReportFailure(fx, MainController(fx));
}

}  // namespace terminal
