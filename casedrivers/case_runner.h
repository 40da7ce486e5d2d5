// The main sequence that both case drivers share: one CUnit suite holding a
// table of cases, run by the verbose console runner and then by the XML
// runner, followed by the XML listing.
#pragma once

#include <CUnit/CUnit.h>

#include <span>

#include "cli/options.h"

namespace casedrivers {

// One row of a driver's case table: the case is registered under `name`.
struct Case {
  const char* name;
  CU_TestFunc function;
};

// A table row for the case function `fn`, registered under its own name.
#define CASEDRIVERS_CASE(fn) (casedrivers::Case{#fn, fn})

constexpr const char* SUITE_NAME = "testing a suite";
// CUnit's default report root followed by its two suffixes.
constexpr const char* RESULTS_FILE = "CUnitAutomated-Results.xml";
constexpr const char* LISTING_FILE = "CUnitAutomated-Listing.xml";

// Registers the cases in table order and runs them twice (console report,
// then "CUnitAutomated-Results.xml"), writes "CUnitAutomated-Listing.xml" and
// frees the registry. Returns the program's exit status: CUnit's error code
// when the registry, the suite or a case could not be registered (no case
// runs), 1 when any case failed or a report file could not be written (one
// line "program: FILE: reason" on stderr each), 0 only when every case passed.
int RunCases(const char* program, std::span<const Case> cases);

// A case driver's main: its command line first, then RunCases; standard
// output is checked at exit.
int CaseDriverMain(const cli::Program& program, int argc, char** argv, std::span<const Case> cases);

}  // namespace casedrivers
