// The terminal's top level: how a failure that ended the chain is shown.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "terminal/TerminalHDR.h"

namespace terminal {

using effects::What;

namespace {

const char* Reason(int error) {
  return std::strerror(error != 0 ? error : EIO);
}

}  // namespace

int ReportFailure(Effects& fx, const Status& failure) {
  switch (failure.what) {
    case What::None:
      return 0;
    case What::Read:
      effects::SayLine(fx, "File Read Error.");
      break;
    case What::Input:
      effects::SayLine(fx, "Wrong Input Error!");
      break;
    case What::Open:
    case What::Write:
    case What::Memory:
      std::fflush(stdout);
      std::fprintf(stderr, "tagterm: cannot write %s: %s\n", failure.file, Reason(failure.error));
      break;
    case What::Lock:
      std::fflush(stdout);
      std::fprintf(stderr, "tagterm: cannot lock the card in this directory: %s\n",
                   Reason(failure.error));
      break;
  }
  return 1;
}

int MainController() {
  effects::PosixEffects fx;
  return ReportFailure(fx, MainController(fx));
}

}  // namespace terminal
