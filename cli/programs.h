// Usage lines and help texts of the four programs whose only arguments are
// --help and --version, and fareclear's --threads (cardkiosk has commands and
// texts of its own).
#pragma once

#include "cli/options.h"

namespace cli {

// `usage` carries no line end because both --help and a refusal add one when printing it. The
// description starts with an empty line to set it off from the usage line above. `synopsis` is
// left null, so --help falls back on `usage`.
inline constexpr Program TAGTERM{
    "tagterm", "usage: tagterm [--help | --version]",
    "\n"
    "One tagging terminal in the current directory. Asks which of the six\n"
    "terminals it is (1 to 6), empties that terminal's database and then tags the\n"
    "card in usercard.txt on and off, one menu answer read from standard input\n"
    "per tag, until the end of input.\n"
    "\n"
    "Exit status: 0 at the end of input, 1 failed (one line on standard error names\n"
    "the file and the cause), 2 wrong usage.\n"};

// The range 1 to 1024 is typed out here, while ReadThreadCount enforces MAX_THREADS, so a new
// limit has to be entered in both places. Status 2 is USAGE_ERROR and status 3 is STATUS_STOPPED,
// also repeated by hand.
inline constexpr Program FARECLEAR{
    "fareclear", "usage: fareclear [--threads N | --help | --version]",
    "\n"
    "Settles the six terminal databases 1111.txt to 6666.txt of the current\n"
    "directory between the subway and the bus company: appends one dated entry to\n"
    "SubwayCompany.txt and BusCompany.txt and prints the totals.\n"
    "\n"
    "--threads N settles on N threads (1 to 1024), every core the process may run\n"
    "on without it; every count prints and writes the same.\n"
    "\n"
    "Exit status: 0 settled, 1 failed (\"Cannot find DB!\" or a ledger that cannot\n"
    "be written; one line on standard error names the file and the cause), 2 wrong\n"
    "usage, 3 settled, but a DB line that is not a record stopped the reading of\n"
    "its file (named on standard error with the line).\n"};

// --threads N of fareclear and farereport; no short form: a key outside the
// range of any.
inline constexpr Option THREADS_OPTION{"threads", true, 0x101};

// "thirty" is the length of CASES in casedrivers/tagcheck_test.cpp, and nothing in the build ties
// the two together. Status 1 also agrees with OUTPUT_FAILED, the status given at exit when
// standard output could not be written.
inline constexpr Program TAGCHECK{
    "tagcheck", "usage: tagcheck [--help | --version]",
    "\n"
    "Runs the terminal's routing and fare decisions against their fixed table of\n"
    "thirty cases through CUnit: the verbose report on standard output, then\n"
    "CUnitAutomated-Results.xml and CUnitAutomated-Listing.xml in the current\n"
    "directory.\n"
    "\n"
    "Exit status: 0 every case passed, 1 a case failed or a report could not be\n"
    "written, 2 wrong usage; CUnit's error code if the cases could not be\n"
    "registered.\n"};

// Promises the same exit statuses as TAGCHECK, so a change to one text probably concerns the
// other. Both also name the same two report files in the current directory: keeping the reports of
// both programs takes two directories.
inline constexpr Program CLEARCHECK{
    "clearcheck", "usage: clearcheck [--help | --version]",
    "\n"
    "Runs the settlement's three calculators against their fixed table of twenty\n"
    "cases through CUnit: the verbose report on standard output, then\n"
    "CUnitAutomated-Results.xml and CUnitAutomated-Listing.xml in the current\n"
    "directory.\n"
    "\n"
    "Exit status: 0 every case passed, 1 a case failed or a report could not be\n"
    "written, 2 wrong usage; CUnit's error code if the cases could not be\n"
    "registered.\n"};

}  // namespace cli
