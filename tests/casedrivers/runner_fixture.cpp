// A case driver with small tables of its own, for showing what the shared
// main sequence does when a case fails or a case cannot be registered.
// The table is chosen by the first argument: "failing" or "unregistrable".
#include <CUnit/CUnit.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "case_runner.h"

namespace {

void passes_first() {
  int check = 2;
  CU_ASSERT_EQUAL(check, 2);
}

void fails_on_purpose() {
  int check = 2;
  CU_ASSERT_EQUAL(check, 3);
}

void passes_after() {
  int check = 3;
  CU_ASSERT_EQUAL(check, 3);
}

constexpr std::array FAILING = {
    CASEDRIVERS_CASE(passes_first),
    CASEDRIVERS_CASE(fails_on_purpose),
    CASEDRIVERS_CASE(passes_after),
};

// CUnit refuses a case without a function.
constexpr std::array UNREGISTRABLE = {
    CASEDRIVERS_CASE(passes_first),
    casedrivers::Case{"no_function", nullptr},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view table = argc > 1 ? argv[1] : "";
  if (table == "failing") return casedrivers::RunCases("runner_fixture", FAILING);
  if (table == "unregistrable") return casedrivers::RunCases("runner_fixture", UNREGISTRABLE);
  std::fprintf(stderr, "usage: runner_fixture failing|unregistrable\n");
  return 2;
}
