// fareclear: settles the six terminal databases of the working directory
// between the subway and the bus company.
#include "records/Posix.h"
#include "settlement/AdjustmentHDR.h"

int main() {
  posix::IgnoreFileSizeSignal();
  return settlement::MainController();
}
