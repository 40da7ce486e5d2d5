// fareclear: settles the six terminal databases of the working directory
// between the subway and the bus company.
#include "cli/programs.h"
#include "records/Posix.h"
#include "settlement/AdjustmentHDR.h"

int main(int argc, char** argv) {
  posix::IgnoreFileSizeSignal();
  cli::WatchStandardOutput(cli::FARECLEAR.name);
  if (auto status = cli::ReadCommandLine(cli::FARECLEAR, argc, argv)) return *status;
  return settlement::MainController();
}
