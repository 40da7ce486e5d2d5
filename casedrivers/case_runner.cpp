// The case drivers' main sequence on CUnit.
#include "case_runner.h"

#include <CUnit/Automated.h>
#include <CUnit/Basic.h>

namespace casedrivers {

namespace {

// Freeing the registry resets CUnit's error code, so it is read first.
int CleanUpWithError() {
  const int status = CU_get_error();
  CU_cleanup_registry();
  return status;
}

}  // namespace

int RunCases(std::span<const Case> cases) {
  if (CU_initialize_registry() != CUE_SUCCESS) return CU_get_error();

  CU_pSuite pSuite = CU_add_suite(SUITE_NAME, nullptr, nullptr);
  if (pSuite == nullptr) return CleanUpWithError();
  for (const Case& c : cases) {
    if (CU_add_test(pSuite, c.name, c.function) == nullptr) return CleanUpWithError();
  }

  CU_basic_set_mode(CU_BRM_VERBOSE);
  CU_basic_run_tests();
  // Each run replaces the previous run's summary.
  bool failed = CU_get_number_of_failures() != 0;
  CU_automated_run_tests();
  failed = failed || CU_get_number_of_failures() != 0;
  CU_list_tests_to_file();

  CU_cleanup_registry();
  return failed ? 1 : 0;
}

}  // namespace casedrivers
