// tagterm: one tagging terminal.
#include "records/Posix.h"
#include "terminal/TerminalHDR.h"

int main() {
  posix::IgnoreFileSizeSignal();
  return terminal::MainController();
}
