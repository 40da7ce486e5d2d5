// fareclear: settles the six terminal databases of the working directory
// between the subway and the bus company.
#include "cli/programs.h"
#include "effects/Posix.h"
#include "settlement/AdjustmentHDR.h"

namespace {
constexpr cli::Option OPTIONS[] = {cli::THREADS_OPTION};
}  // namespace

int main(int argc, char** argv) {
  effects::posix::IgnoreFileSizeSignal();
  cli::WatchStandardOutput(cli::FARECLEAR.name);
  unsigned threads = 0;  // every core the process may use
  auto readThreads = [&](int, const char* value) {
    return cli::ReadThreadCount(value, threads);
  };
  effects::PosixEffects fx;
  if (auto status = cli::ReadCommandLine(fx, cli::FARECLEAR, argc, argv, OPTIONS, readThreads))
    return *status;
  return settlement::MainController(threads);
}
