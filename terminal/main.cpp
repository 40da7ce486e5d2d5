// tagterm: one tagging terminal.
#include "cli/programs.h"
#include "effects/Posix.h"
#include "terminal/TerminalHDR.h"

int main(int argc, char** argv) {
  effects::posix::IgnoreFileSizeSignal();
  cli::WatchStandardOutput(cli::TAGTERM.name);
  effects::PosixEffects fx;
  // A returned status ends the program before the terminal starts; otherwise MainController's
  // result is the exit status.
  if (auto status = cli::ReadCommandLine(fx, cli::TAGTERM, argc, argv)) return *status;
  return terminal::MainController();
}
