// In-process ports for tests of the tag chain: a card and a DB in memory, a
// fixed clock, and the console captured as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "terminal/TerminalHDR.h"

namespace terminal_test {

struct Memory {
  std::optional<terminal::CardData> card;
  std::vector<terminal::TerminalData> records;
  int64_t now = 0;
  int stores = 0;
};

// The ports are lambdas without captures, so they reach the running test's Memory through this
// pointer. It is null outside SetUp to TearDown, and the ports must not be called then.
inline Memory* memory = nullptr;

class MemoryPorts : public ::testing::Test {
 protected:
  Memory mem;
  // The stream may move this buffer until it is closed; after that the fixture has to free it.
  char* consoleBuffer = nullptr;
  std::size_t consoleSize = 0;
  std::FILE* console = nullptr;

  void SetUp() override {
    memory = &mem;
    console = open_memstream(&consoleBuffer, &consoleSize);
    terminal::TagPorts ports{[] { return memory->now; },
                             [] { return terminal::CardLock{}; },
                             [] { return memory->card; },
                             [](const terminal::CardData& c) {
                               memory->card = c;
                               ++memory->stores;
                               return true;
                             },
                             [](int32_t, const terminal::TerminalData& r) {
                               memory->records.push_back(r);
                               return true;
                             },
                             console};
    terminal::SetPorts(ports);
  }

  // The default ports go in first, so the chain no longer uses the console when it closes. The
  // buffer is freed only after fclose, which still flushes into it.
  void TearDown() override {
    terminal::SetPorts(terminal::DefaultPorts());
    std::fclose(console);
    std::free(consoleBuffer);
    memory = nullptr;
  }

  // The buffer pointer and size are up to date only after a flush; without it, output held by the
  // stream would be missed.
  std::string Console() {
    std::fflush(console);
    return std::string(consoleBuffer, consoleSize);
  }
};

// Lines joined, each with its line end.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace terminal_test
