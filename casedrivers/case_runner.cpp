// The case drivers' main sequence on CUnit.
#include "case_runner.h"

#include <CUnit/Automated.h>
#include <CUnit/Basic.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "effects/Effects.h"

namespace casedrivers {

namespace {

// Freeing the registry resets CUnit's error code, so it is read first.
int CleanUpWithError() {
  const int status = CU_get_error();
  CU_cleanup_registry();
  return status;
}

// Whether `file` ends with `last`: CUnit does not notice a report cut short
// by a full device, so the report's closing tag is looked for.
bool EndsWith(const char* file, std::string_view last) {
  std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(file, "rb"), &std::fclose);
  if (!f || std::fseek(f.get(), -static_cast<long>(last.size()), SEEK_END) != 0) return false;
  std::string tail(last.size(), '\0');
  return std::fread(tail.data(), 1, tail.size(), f.get()) == tail.size() && tail == last;
}

// One line "program: FILE: reason" unless CUnit wrote the whole report: the
// errno of CUnit's failed call when there is one, else CUnit's own words.
bool ReportWritten(effects::Effects& fx, const char* program, const char* file,
                   std::string_view last) {
  const int error = errno;
  if (CU_get_error() != CUE_SUCCESS && error == 0) {
    effects::SayError(fx, "%s: %s: %s\n", program, file, CU_get_error_msg());
    return false;
  }
  if (CU_get_error() != CUE_SUCCESS) {
    effects::PrintFailure(fx, program, effects::Fail(effects::What::Write, file, error));
    return false;
  }
  if (EndsWith(file, last)) return true;
  effects::PrintFailure(fx, program, effects::Malformed(file, nullptr, effects::Flaw::Incomplete));
  return false;
}

}  // namespace

int RunCases(const char* program, std::span<const Case> cases) {
  if (CU_initialize_registry() != CUE_SUCCESS) return CU_get_error();

  CU_pSuite pSuite = CU_add_suite(SUITE_NAME, nullptr, nullptr);
  if (pSuite == nullptr) return CleanUpWithError();
  for (const Case& c : cases) {
    if (CU_add_test(pSuite, c.name, c.function) == nullptr) return CleanUpWithError();
  }

  effects::PosixEffects fx;
  CU_basic_set_mode(CU_BRM_VERBOSE);
  CU_basic_run_tests();
  // Each run replaces the previous run's summary.
  bool failed = CU_get_number_of_failures() != 0;
  errno = 0;
  CU_automated_run_tests();
  // CUnit's message about a result file it could not create has no line end.
  if (CU_get_error() != CUE_SUCCESS) effects::SayError(fx, "\n");
  failed = failed || CU_get_number_of_failures() != 0;
  failed = !ReportWritten(fx, program, RESULTS_FILE, "</CUNIT_TEST_RUN_REPORT>") || failed;
  errno = 0;
  CU_list_tests_to_file();
  failed = !ReportWritten(fx, program, LISTING_FILE, "</CUNIT_TEST_LIST_REPORT>") || failed;

  CU_cleanup_registry();
  return failed ? 1 : 0;
}

int CaseDriverMain(const cli::Program& program, int argc, char** argv,
                   std::span<const Case> cases) {
  cli::WatchStandardOutput(program.name);
  // No registry, no report file before the arguments are known to be none.
  effects::PosixEffects fx;
  if (auto status = cli::ReadCommandLine(fx, program, argc, argv)) return *status;
  return RunCases(program.name, cases);
}

}  // namespace casedrivers
