// cardkiosk: issues, tops up and shows the card in the working directory.
#include <cstdio>

#include "cli/options.h"
#include "effects/Posix.h"
#include "kiosk.h"

int main(int argc, char** argv) {
  effects::posix::IgnoreFileSizeSignal();
  // A result line that never reached its reader is a failure too.
  cli::WatchStandardOutput("cardkiosk");
  return kiosk::KioskMain(argc, argv, stdout, stderr);
}
