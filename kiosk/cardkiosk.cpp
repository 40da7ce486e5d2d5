// cardkiosk: issues, tops up and shows the card in the working directory.
#include <cstdio>

#include "records/Posix.h"
#include "kiosk.h"

int main(int argc, char** argv) {
  posix::IgnoreFileSizeSignal();
  int status = kiosk::KioskMain(argc, argv, stdout, stderr);
  // A result line that never reached its reader is a failure too.
  if (std::fflush(stdout) != 0 && status == 0) {
    std::fputs("cardkiosk: cannot write to standard output\n", stderr);
    return 1;
  }
  return status;
}
