// The main sequence that both case drivers share: one CUnit suite holding a
// table of cases, run by the verbose console runner and then by the XML
// runner, followed by the XML listing.
#pragma once

#include <CUnit/CUnit.h>

#include <span>

namespace casedrivers {

// One row of a driver's case table: the case is registered under `name`.
struct Case {
  const char* name;
  CU_TestFunc function;
};

// A table row for the case function `fn`, registered under its own name.
#define CASEDRIVERS_CASE(fn) (casedrivers::Case{#fn, fn})

constexpr const char* SUITE_NAME = "testing a suite";

// Registers the cases in table order and runs them twice (console report,
// then "CUnitAutomated-Results.xml"), writes "CUnitAutomated-Listing.xml" and
// frees the registry. Returns the program's exit status: CUnit's error code
// when the registry, the suite or a case could not be registered (no case
// runs), 1 when any case failed, 0 only when every case passed.
int RunCases(std::span<const Case> cases);

}  // namespace casedrivers
