// fareclear: settles the six terminal databases of the working directory
// between the subway and the bus company.
#include "cli/programs.h"
#include "records/Posix.h"
#include "settlement/AdjustmentHDR.h"

namespace {
// --threads has no short form: a key outside the range of any.
constexpr int THREADS_KEY = 0x101;
constexpr cli::Option OPTIONS[] = {{"threads", true, THREADS_KEY}};
}  // namespace

int main(int argc, char** argv) {
  posix::IgnoreFileSizeSignal();
  cli::WatchStandardOutput(cli::FARECLEAR.name);
  unsigned threads = 0;  // every core the process may use
  auto readThreads = [&](int, const char* value) {
    return settlement::ReadThreadCount(value, threads);
  };
  if (auto status = cli::ReadCommandLine(cli::FARECLEAR, argc, argv, OPTIONS, readThreads))
    return *status;
  return settlement::MainController(threads);
}
