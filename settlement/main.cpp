// fareclear: settles the six terminal databases of the working directory
// between the subway and the bus company.
#include "settlement/AdjustmentHDR.h"

int main() {
  return settlement::MainController();
}
