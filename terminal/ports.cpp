// The ports a tag works through: the real clock, files and stdout by default,
// replaced by in-process tests and the day generator.
#include <ctime>

#include "terminal/TerminalHDR.h"

namespace terminal {

namespace {

int64_t SystemNow() {
  return static_cast<int64_t>(std::time(nullptr));
}

TagPorts& Current() {
  static TagPorts ports = DefaultPorts();
  return ports;
}

}  // namespace

TagPorts DefaultPorts() {
  return TagPorts{&SystemNow, &LockCard, &LoadCard, &StoreCard, &AppendRecord, stdout};
}

const TagPorts& Ports() {
  return Current();
}

void SetPorts(const TagPorts& ports) {
  Current() = ports;
}

}  // namespace terminal
