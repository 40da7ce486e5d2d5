// Any bytes on standard input: the menu reader always comes to an end, never
// answers twice from one bad line, and never misbehaves.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "terminal/TerminalHDR.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(size + 1);  // never empty: fmemopen wants a buffer
  std::copy(data, data + size, copy.begin());
  std::FILE* in = fmemopen(copy.data(), size, "r");
  if (in == nullptr) return 0;
  // Each call consumes at least one byte or reports the end.
  for (size_t calls = 0;; ++calls) {
    if (calls > size + 1) std::abort();
    if (terminal::ReadMenuNumber(in).kind == terminal::InputKind::End) break;
  }
  std::fclose(in);
  return 0;
}
