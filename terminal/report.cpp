// The terminal's top level: how a failure that ended the chain is shown.
#include <cerrno>
#include <cstdio>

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
      std::fflush(stdout);
      effects::PrintFailure(stderr, PROGRAM, failure);
      break;
    case What::Input:
      effects::SayLine(fx, "Wrong Input Error!");
      std::fflush(stdout);
      effects::PrintFailure(stderr, PROGRAM, failure);
      break;
    case What::Open:
    case What::Write:
    case What::Memory:
      std::fflush(stdout);
      std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, failure.file,
                   effects::Reason(failure).c_str());
      break;
    case What::Refused:
      std::fflush(stdout);
      effects::PrintFailure(stderr, PROGRAM, failure);
      break;
    case What::Lock:
      // The lock's wait has said why already.
      if (failure.error == ETIMEDOUT) break;
      std::fflush(stdout);
      std::fprintf(stderr, "%s: cannot lock the card in this directory: %s\n", PROGRAM,
                   effects::Reason(failure).c_str());
      break;
  }
  return 1;
}

int MainController() {
  effects::PosixEffects fx;
  return ReportFailure(fx, MainController(fx));
}

}  // namespace terminal
