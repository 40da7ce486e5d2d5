// tagterm: one tagging terminal.
#include "terminal/TerminalHDR.h"

int main() {
  return terminal::MainController();
}
