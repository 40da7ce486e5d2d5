// The settlement run's first stage: the six terminal databases read in ID
// order into the run's record array, each record counted by its rule fields;
// then the chain. Its top level, and how the end of a run is shown.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli/programs.h"
#include "settlement/AdjustmentHDR.h"

namespace settlement {

namespace {

using effects::Fail;
using effects::Ok;
using effects::What;

constexpr const char* DB_MISSING = "Cannot find DB!";
constexpr const char* OUT_OF_MEMORY = "Not enough memory for the DB records.\n";
constexpr const char* LEDGER_OPEN_FAILED = "Cannot open %s for appending.\n";
constexpr const char* LEDGER_WRITE_FAILED = "Cannot write the entry to %s.\n";
constexpr const char* STOPPED_LINE =
    "%s: %s:%" PRId64 ": not a record; %" PRId64 " lines after it left unsettled\n";
constexpr const char* DB_RECORDS = "the DB records";
constexpr const char* SETTLED_BEFORE_LINE =
    "%s: the records settled were all settled before, by the run of %s\n";

uint64_t Hash(const reader::RuleFields& r) {
  uint64_t h = static_cast<uint32_t>(r.TerminalID) ^ uint64_t { static_cast<uint32_t>(r.nonAdFee) }
                                                         << 32;
  h = (h ^ static_cast<uint32_t>(r.addFee)) * 0x9E3779B97F4A7C15u;
  h = (h ^ uint64_t{static_cast<uint32_t>(r.accureMoney)} << 16 ^
       uint64_t{static_cast<uint8_t>(r.TransferFlag)} << 48 ^
       uint64_t{static_cast<uint8_t>(r.InOutFlag)} << 56) *
      0xC2B2AE3D27D4EB4Fu;
  return h ^ (h >> 29);
}

// The slot of `fields` in a table of `slots.size()` (a power of two).
std::size_t Slot(const DayRecords& Data, const reader::RuleFields& fields) {
  std::size_t mask = Data.slots.size() - 1;
  std::size_t s = static_cast<std::size_t>(Hash(fields)) & mask;
  while (Data.slots[s] != 0 && !(Data.forms[Data.slots[s] - 1].fields == fields)) {
    s = (s + 1) & mask;
  }
  return s;
}

void Grow(DayRecords& Data) {
  std::size_t size = std::max<std::size_t>(Data.slots.size() * 2, 1024);
  Data.slots.assign(size, 0);
  for (std::size_t i = 0; i < Data.forms.size(); ++i) {
    Data.slots[Slot(Data, Data.forms[i].fields)] = static_cast<uint32_t>(i + 1);
  }
}

}  // namespace

void AddForm(DayRecords& Data, const reader::CountedForm& form) {
  if ((Data.forms.size() + 1) * 2 > Data.slots.size()) Grow(Data);
  std::size_t s = Slot(Data, form.fields);
  if (Data.slots[s] == 0) {
    Data.forms.push_back(reader::CountedForm{form.fields, 0});
    Data.slots[s] = static_cast<uint32_t>(Data.forms.size());
  }
  Data.forms[Data.slots[s] - 1].count += form.count;
  Data.count += static_cast<std::size_t>(form.count);
}

namespace {

// A chunk's forms and the digest of the bytes its scan went over.
struct DigestedForms : reader::FormPiece {
  reader::Digest digest;
  reader::ScanOutcome Scan(reader::ScanInput& in) override {
    return reader::CountForms(in, forms, digest);
  }
};

// Every file in order into the array; the first failure ends it.
Status ReadAll(reader::Day& day, DayRecords& Data) {
  std::unique_ptr<reader::Piece> piece;
  for (std::size_t f = 0; f < reader::DB_COUNT; ++f) {
    for (;;) {
      if (Status next = day.Next(f, piece); !next.ok()) return next;
      if (piece == nullptr) break;
      const auto& chunk = static_cast<DigestedForms&>(*piece);
      for (const reader::CountedForm& form : chunk.forms) AddForm(Data, form);
      Data.reads[f].size += chunk.digest.size();
      Data.reads[f].digest = reader::FoldDigest(Data.reads[f].digest, chunk.digest.Value());
    }
  }
  return Ok();
}

Status Read(Effects& fx, unsigned threads, DayRecords& Data, Stops& stops) {
  reader::Options options;
  options.threads = threads;
  options.chunkBytes = SETTLE_CHUNK_BYTES;
  reader::Day day(fx, options, [](std::size_t) { return std::make_unique<DigestedForms>(); });
  Status read = day.Open(records::DB_FILE_NAMES);
  if (read.ok()) read = day.Start();
  if (read.ok()) read = ReadAll(day, Data);
  read = day.Close(read);
  for (std::size_t f = 0; f < reader::DB_COUNT; ++f) stops[f] = day.End(f);
  // Whichever piece did not fit, it is the records that do not.
  if (read.what == What::Memory) return Fail(What::Memory, DB_RECORDS, ENOMEM);
  return read;
}

bool IsLedger(const char* file) {
  return std::strcmp(file, SUBWAY_LEDGER) == 0 || std::strcmp(file, BUS_LEDGER) == 0;
}

}  // namespace

Status DBRead(Effects& fx, unsigned threads, Stops& stops, RunNotes* notes) {
  DayRecords Data;
  try {
    // A terminal's restart that empties a database while it is read moves
    // its records into the archive: they are no longer this run's, so the
    // day is read again as it now is. A restart takes far less than a read,
    // so a few reads suffice unless restarts never stop.
    Status read;
    for (int reads = 0; reads < reader::READS_PAST_A_RESTART; ++reads) {
      Data = DayRecords{};
      stops = Stops{};
      read = Read(fx, std::max(threads, 1u), Data, stops);
      if (read.error != reader::DB_EMPTIED) break;
    }
    if (!read.ok()) return read;
    Data.notes = notes;
  } catch (const std::bad_alloc&) {
    return Fail(What::Memory, DB_RECORDS, ENOMEM);
  }
  effects::SayLine(fx, "DB Read Complete.");
  effects::SayLine(fx, "Non_Ad_Calculator called by DBRead");
  return Non_Ad_Calculator(fx, Data, Data.count);
}

// A run interrupted in its ledger stage is rolled back first, even by a run
// that then finds a database missing.
Status MainController(Effects& fx, unsigned threads, Stops& stops, RunNotes& notes) {
  if (Status recovered = RecoverLedgers(fx); !recovered.ok()) return recovered;
  return DBRead(fx, threads, stops, &notes);
}

Status MainController(Effects& fx, unsigned threads, Stops& stops) {
  RunNotes notes;
  return MainController(fx, threads, stops, notes);
}

Status MainController(Effects& fx, unsigned threads) {
  Stops stops;
  return MainController(fx, threads, stops);
}

// A failure: its own text first, then the line naming the file and the cause.
// A run that settled: a line for each file a line that is not a record
// stopped.
int ReportRun(Effects& fx, const Status& failure, const Stops& stops, const RunNotes& notes) {
  if (notes.repeats) {
    char date[32] = "";
    if (ctime_r(&*notes.repeats, date) == nullptr) date[0] = '\0';
    date[std::strcspn(date, "\n")] = '\0';
    effects::SayError(fx, SETTLED_BEFORE_LINE, cli::FARECLEAR.name, date);
  }
  return ReportRun(fx, failure, stops);
}

int ReportRun(Effects& fx, const Status& failure, const Stops& stops) {
  switch (failure.what) {
    case What::None: {
      int status = 0;
      for (const reader::FileEnd& end : stops) {
        if (end.stop.line == 0) continue;
        effects::SayError(fx, STOPPED_LINE, cli::FARECLEAR.name,
                          records::DB_FILE_NAMES[static_cast<std::size_t>(&end - stops.data())],
                          end.stop.line, end.stop.linesAfter);
        status = cli::STATUS_STOPPED;
      }
      return status;
    }
    case What::Read:
      effects::SayLine(fx, DB_MISSING);
      if (failure.error == reader::DB_EMPTIED) {
        effects::SayError(fx, reader::DB_EMPTIED_LINE, cli::FARECLEAR.name, failure.file);
        return 1;
      }
      break;
    case What::Memory:
      effects::SayError(fx, "%s", OUT_OF_MEMORY);
      break;
    case What::Lock:
      // The lock's wait has said why already.
      if (failure.error == ETIMEDOUT) return 1;
      break;
    case What::Open:
      if (IsLedger(failure.file)) effects::SayError(fx, LEDGER_OPEN_FAILED, failure.file);
      break;
    default:
      if (IsLedger(failure.file)) effects::SayError(fx, LEDGER_WRITE_FAILED, failure.file);
      break;
  }
  effects::PrintFailure(fx, cli::FARECLEAR.name, failure);
  return 1;
}

int MainController(unsigned threads) {
  effects::PosixEffects fx;
  Stops stops;
  RunNotes notes;
  Status run = MainController(fx, threads == 0 ? cli::UsableCores() : threads, stops, notes);
  return ReportRun(fx, run, stops, notes);
}

}  // namespace settlement
