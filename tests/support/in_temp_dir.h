// A fixture that runs each test inside a fresh temporary working directory,
// where the programs' files live.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "process.h"

namespace testsupport {

class InTempDir : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::filesystem::path previous = std::filesystem::current_path();

  void SetUp() override { std::filesystem::current_path(dir.path); }
  void TearDown() override { std::filesystem::current_path(previous); }

  std::vector<std::string> Names() const { return testsupport::Entries(dir.path); }
};

}  // namespace testsupport
