// How fareclear ends a run, as fareclear(1) and its --help promise: each
// failure's own console line and the line on standard error naming the file
// and the cause, and a settled run whose files a line that is not a record
// stopped; with the exit status of each.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "effects/MemoryEffects.h"
#include "settlement/AdjustmentHDR.h"

namespace {

using effects::Fail;
using effects::What;

struct EndCase {
  const char* name;
  effects::Status failure;
  int stoppedFile;  // a file a line stopped, or -1
  const char* console;
  const char* err;
  int status;
};

TEST(ReportRun, EachEndHasItsLinesAndStatus) {
  const EndCase cases[] = {
      {"settled", effects::Ok(), -1, "", "", 0},
      {"a line stopped 3333.txt", effects::Ok(), 2, "",
       "fareclear: 3333.txt:5: not a record; 7 lines after it left unsettled\n", 3},
      {"a database missing", Fail(What::Read, "4444.txt", ENOENT), -1, "Cannot find DB!\n",
       "fareclear: 4444.txt: No such file or directory\n", 1},
      {"a database emptied while read", Fail(What::Read, "1111.txt", reader::DB_EMPTIED), -1,
       "Cannot find DB!\n",
       "fareclear: 1111.txt: emptied by a terminal's restart while it was read\n", 1},
      {"memory", Fail(What::Memory, "the DB records", ENOMEM), -1, "",
       "Not enough memory for the DB records.\nfareclear: the DB records: Cannot allocate memory\n",
       1},
      {"a ledger that cannot be opened", Fail(What::Open, settlement::BUS_LEDGER, EACCES), -1, "",
       "Cannot open BusCompany.txt for appending.\nfareclear: BusCompany.txt: Permission denied\n",
       1},
      {"a ledger that cannot be written", Fail(What::Write, settlement::SUBWAY_LEDGER, ENOSPC), -1,
       "",
       "Cannot write the entry to SubwayCompany.txt.\n"
       "fareclear: SubwayCompany.txt: No space left on device\n",
       1},
      // The wait has said which lock it gave up on.
      {"a lock held too long", Fail(What::Lock, settlement::SUBWAY_LEDGER, ETIMEDOUT), -1, "", "",
       1},
      // A failure wins over a stopped file: nothing was settled.
      {"a failure after a stop", Fail(What::Read, "6666.txt", EIO), 0, "Cannot find DB!\n",
       "fareclear: 6666.txt: Input/output error\n", 1},
  };
  for (const EndCase& c : cases) {
    effects::MemoryEffects fx;
    settlement::Stops stops;
    if (c.stoppedFile >= 0) stops[static_cast<std::size_t>(c.stoppedFile)].stop = {5, 7};
    int status = settlement::ReportRun(fx, c.failure, stops);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(fx.console, c.console) << c.name;
    EXPECT_EQ(fx.errors, c.err) << c.name;
  }
}

}  // namespace
