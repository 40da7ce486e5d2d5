// farereport: the operator's reconciliation of the six terminal databases,
// one rider's statement, the TIDES export and the ledgers' history. Reads
// only; writes no file but the two new files of a TIDES export.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/programs.h"
#include "effects/Posix.h"
#include "report/Format.h"
#include "report/LedgerHistory.h"
#include "report/ReadDay.h"
#include "report/Rider.h"
#include "report/Sales.h"
#include "report/Tides.h"

namespace {

constexpr int STATUS_FAILED = 1;

constexpr cli::Program FAREREPORT{
    "farereport",
    "usage: farereport [--format text|csv|csv-kinds|json|html|tides] [--archive]\n"
    "                  [--threads N]"
    " [--rider ID | --ledgers] [--output-dir OUT] [DIR]",
    "\n"
    "Reconciles the six terminal databases 1111.txt to 6666.txt of DIR (the\n"
    "current directory by default) as fareclear settles them: per terminal the\n"
    "records, the lines left unread, get-ons, get-offs, transfers, in-in\n"
    "penalties, what was paid and what the rules credit each company; for the\n"
    "network the totals and the difference between credited and paid, by kind\n"
    "of journey; and from the kiosk's sales log KioskSales.txt of DIR the money\n"
    "in (text and json), beside what was paid, and the card balances they\n"
    "imply. Amounts in won. Writes no file.\n"
    "\n"
    "  -f, --format FMT   text (default) for a person, 80 columns; csv, a row per\n"
    "                     terminal and one for the network; csv-kinds, a row per\n"
    "                     kind of journey; json; html, one page with charts; or\n"
    "                     tides (the records as a TIDES fare_transactions table,\n"
    "                     with --output-dir). --rider: all but tides;\n"
    "                     --ledgers: text, csv or json\n"
    "  -a, --archive      read the archives 1111.archive.txt to 6666.archive.txt,\n"
    "                     what restarts of the terminals set aside; a terminal\n"
    "                     without an archive has nothing set aside\n"
    "      --threads N    share the reading out as for N cores (1 to 1024; every\n"
    "                     core the process may run on without it); 1: all on one\n"
    "                     thread; fewer when the system will not start them\n"
    "                     (said on standard error). Every count reports the same\n"
    "  -r, --rider ID     one rider's statement: every record of user ID, the\n"
    "                     journeys, what each is credited, the rider's kinds\n"
    "  -l, --ledgers      the ledgers' history: every run's entries and sums,\n"
    "                     and the runs that credited the same records again\n"
    "  -o, --output-dir OUT  with --format tides: writes OUT/fare_transactions.csv\n"
    "                     and OUT/datapackage.json, both new (never overwritten)\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "\n"
    "Exit status: 0 reported; 1 a file could not be read, the report did not fit\n"
    "in memory or could not be written (one line on standard error names the\n"
    "file and the cause); 2 wrong usage; 3 reported, but a file has a line that\n"
    "is not a record (or sale) and the lines after it were left unread (named\n"
    "on standard error with the line), a ledger has a line that is not an\n"
    "entry, or a record with no fare action was left out of a TIDES export.\n"};

constexpr const char* STOPPED =
    "farereport: %s:%" PRId64 ": not a record; %" PRId64 " lines after it left unread\n";

constexpr const char* STOPPED_SALES =
    "farereport: %s:%" PRId64 ": not a sale; %" PRId64 " lines after it left unread\n";
constexpr const char* THREADS_SHORT =
    "%s: %u threads asked for, %u could be started; the report is read on those\n";

struct CommandLine {
  const report::DayFormat* format = &report::DAY_FORMATS[0];
  bool archive = false;
  std::string dir;
  unsigned threads = 0;  // every core the process may use
  // The rider statement, the ledgers' history and the TIDES export.
  std::optional<int32_t> rider;
  bool ledgers = false;
  std::optional<std::string> outputDir;
};

constexpr int FORMAT_KEY = 'f';
constexpr int ARCHIVE_KEY = 'a';
constexpr int RIDER_KEY = 'r';
constexpr int LEDGERS_KEY = 'l';
constexpr int OUTPUT_DIR_KEY = 'o';
constexpr cli::Option OPTIONS[] = {{"format", true, FORMAT_KEY},
                                   {"archive", false, ARCHIVE_KEY},
                                   cli::THREADS_OPTION,
                                   {"rider", true, RIDER_KEY},
                                   {"ledgers", false, LEDGERS_KEY},
                                   {"output-dir", true, OUTPUT_DIR_KEY}};

// The one format that writes files of its own, not standard output.
bool IsTides(const report::DayFormat* format) {
  return format->write == nullptr;
}

// Why the options asked for cannot go together, if they cannot.
cli::Refusal CheckTogether(const CommandLine& line) {
  bool tides = IsTides(line.format);
  if (line.rider && line.ledgers) return "--rider and --ledgers cannot go together";
  if (tides && !line.outputDir) return "--format tides needs --output-dir OUT";
  if (!tides && line.outputDir) return "--output-dir goes with --format tides only";
  if (tides && (line.rider || line.ledgers))
    return "--format tides exports the whole day: not with --rider or --ledgers";
  if (line.ledgers && line.archive) return "--ledgers reads no archive";
  if (line.ledgers && !line.format->ledgers)
    return std::string("--format ") + line.format->name +
           " is of the day's report: --ledgers goes with text, csv or json";
  return std::nullopt;
}

// The options; an exit status when the program must end at once.
std::optional<int> ReadCommandLine(effects::Effects& fx, int argc, char** argv, CommandLine& line) {
  cli::Operands dir{1, {}};
  std::optional<int> status = cli::ReadCommandLine(
      fx, FAREREPORT, argc, argv, OPTIONS,
      [&](int key, const char* value) -> cli::Refusal {
        if (key == cli::THREADS_OPTION.key) {
          return cli::ReadThreadCount(value, line.threads);
        } else if (key == ARCHIVE_KEY) {
          line.archive = true;
        } else if (key == RIDER_KEY) {
          int32_t id = 0;
          cli::Refusal refused = report::ReadRiderID(value, id);
          if (!refused) line.rider = id;
          return refused;
        } else if (key == LEDGERS_KEY) {
          line.ledgers = true;
        } else if (key == OUTPUT_DIR_KEY) {
          line.outputDir = value;
        } else if (const report::DayFormat* format = report::FindFormat(value)) {
          line.format = format;
        } else {
          return std::string("unknown format '") + value + "': " + report::FormatNames();
        }
        return std::nullopt;
      },
      &dir);
  if (!dir.given.empty()) line.dir = dir.given.front();
  if (status) return status;
  if (cli::Refusal refused = CheckTogether(line)) return cli::Refuse(fx, FAREREPORT, *refused);
  return std::nullopt;
}

int Failed(effects::Effects& fx, const effects::Status& failure) {
  if (failure.error == reader::DB_EMPTIED) {
    effects::SayError(fx, reader::DB_EMPTIED_LINE, FAREREPORT.name, failure.file);
  } else {
    effects::PrintFailure(fx, FAREREPORT.name, failure);
  }
  return STATUS_FAILED;
}

// The lines each file that stopped before its end adds on stderr; true if any.
bool TellStopped(effects::Effects& fx, const report::Sources& names,
                 const report::WalkedFiles& files) {
  bool stopped = false;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    const reader::LineStop& r = files[i].stop;
    if (r.line == 0) continue;
    effects::SayError(fx, STOPPED, names[i].c_str(), r.line, r.linesAfter);
    stopped = true;
  }
  return stopped;
}

// The line a sales log that stopped before its end adds on stderr; true if so.
bool TellSalesStopped(effects::Effects& fx, const std::string& name,
                      const report::SalesTotals& sales) {
  if (sales.stoppedAtLine == 0) return false;
  effects::SayError(fx, STOPPED_SALES, name.c_str(), sales.stoppedAtLine, sales.linesAfter);
  return true;
}

constexpr const char* LEDGER_STOPPED =
    "farereport: %s:%" PRId64 ": not a ledger entry; %" PRId64 " lines after it left unread\n";
constexpr const char* LOG_DOUBTED = "farereport: %s: not believed: %s; runs not told apart\n";
constexpr const char* LEFT_OUT =
    "farereport: %s:%" PRId64 ": neither a get-on nor a get-off; %" PRId64
    " such records left out of %s\n";

int ShowLedgers(effects::Effects& fx, const CommandLine& line) {
  report::LedgerNames names = report::LedgerFiles(line.dir);
  report::LedgerHistory history;
  if (effects::Status read = report::ReadLedgerHistory(fx, names, history); !read.ok())
    return Failed(fx, read);
  std::string out = report::FormatLedgerHistory(history, names, *line.format->ledgers);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (history.log == report::RunLog::NotBelieved)
    effects::SayError(fx, LOG_DOUBTED, names.log.c_str(), history.doubt.c_str());
  bool stopped = false;
  for (const auto& [ledger, name] :
       {std::pair{&history.subway, &names.subway}, std::pair{&history.bus, &names.bus}}) {
    if (ledger->stoppedAtLine == 0) continue;
    effects::SayError(fx, LEDGER_STOPPED, name->c_str(), ledger->stoppedAtLine, ledger->linesAfter);
    stopped = true;
  }
  return stopped ? cli::STATUS_STOPPED : 0;
}

int ShowRider(effects::Effects& fx, const CommandLine& line, const report::Sources& names,
              const std::string& salesName) {
  report::RiderStatement statement;
  report::WalkedFiles files;
  if (effects::Status read = report::ReadRider(fx, names, line.archive, line.threads != 1,
                                               *line.rider, statement, files);
      !read.ok())
    return Failed(fx, read);
  // The money the rider put on the card at the kiosk.
  report::RiderSales sales;
  if (effects::Status read = report::ReadRiderSales(fx, salesName.c_str(), *line.rider, sales);
      !read.ok())
    return Failed(fx, read);
  report::Layout layout = *line.format->rider;
  std::string out = report::FormatRider(statement, names, layout);
  if (layout == report::Layout::Json) {
    out = report::WithRiderSalesJson(std::move(out), sales);
  } else if (layout == report::Layout::Text) {
    out += report::FormatRiderSalesText(sales, salesName);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  bool stopped = TellStopped(fx, names, files);
  return TellSalesStopped(fx, salesName, sales.log) || stopped ? cli::STATUS_STOPPED : 0;
}

int ExportTides(effects::Effects& fx, const CommandLine& line, const report::Sources& names,
                const std::string& salesName) {
  report::TidesOutput out = report::TidesFiles(*line.outputDir);
  report::TidesExport exported;
  report::WalkedFiles files;
  if (effects::Status done = report::ExportTides(fx, names, line.archive, salesName, line.threads,
                                                 out, exported, files);
      !done.ok())
    return Failed(fx, done);
  bool stopped = TellStopped(fx, names, files);
  if (exported.leftOut != 0) {
    effects::SayError(fx, LEFT_OUT, names[exported.firstLeftOutFile].c_str(),
                      exported.firstLeftOutNumber, exported.leftOut, out.table.c_str());
    stopped = true;
  }
  return TellSalesStopped(fx, salesName, exported.sold) || stopped ? cli::STATUS_STOPPED : 0;
}

// The report of the command line's day; its exit status.
int Report(effects::Effects& fx, const CommandLine& line) {
  const auto& files = line.archive ? records::ARCHIVE_FILE_NAMES : records::DB_FILE_NAMES;
  auto inDir = [&d = line.dir](const char* file) {
    return d.empty() ? std::string(file) : d + (d.back() == '/' ? "" : "/") + file;
  };
  report::Sources names;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) names[i] = inDir(files[i]);
  const std::string salesName = inDir(records::SALES_FILE_NAME);

  // The rider statement, the ledgers' history and the TIDES export.
  if (line.ledgers) return ShowLedgers(fx, line);
  if (line.rider) return ShowRider(fx, line, names, salesName);
  if (IsTides(line.format)) return ExportTides(fx, line, names, salesName);

  report::ReadOptions options{line.archive, line.threads != 1, line.threads};
  report::ReadThreads used;
  // A restart that empties a database under the reading moved its records
  // into the archive: the day is read again as it now is.
  report::Reconciliation day;
  effects::Status read;
  for (int reads = 0; reads < reader::READS_PAST_A_RESTART; ++reads) {
    day = report::Reconciliation{};
    read = report::ReadDay(fx, names, options, day, used);
    if (read.error != reader::DB_EMPTIED) break;
  }
  if (used.got < used.asked)
    effects::SayError(fx, THREADS_SHORT, FAREREPORT.name, used.asked, used.got);
  if (!read.ok()) return Failed(fx, read);
  // The money in, beside the fares counted as going out.
  report::SalesTotals sales;
  if (effects::Status sold = report::ReadSales(fx, salesName.c_str(), sales); !sold.ok())
    return Failed(fx, sold);
  const int64_t paid = report::NetworkTotals(day).paid;
  std::string out = line.format->write(day, names);
  if (line.format->write == report::FormatJson) {
    out = report::WithSalesJson(std::move(out), sales, paid);
  } else if (line.format->write == report::FormatText) {
    out += report::FormatSalesText(sales, salesName, paid);
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  bool stopped = false;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    const report::TerminalTally& t = day.terminals[i];
    if (t.stoppedAtLine == 0) continue;
    effects::SayError(fx, STOPPED, names[i].c_str(), t.stoppedAtLine, t.linesAfter);
    stopped = true;
  }
  return TellSalesStopped(fx, salesName, sales) || stopped ? cli::STATUS_STOPPED : 0;
}

}  // namespace

namespace {

// One heap for every thread, grown in large steps: a heap of its own for
// each reading thread grows a page at a time, and each step (as each block
// mapped for itself) holds every other thread's page faults up; at the start
// of a reading on every core they waited some 10 ms each. What is not
// touched of a step is never memory held. Before any thread starts; on one
// thread the heap as it is (it held some 1.5 MB less).
void ShareOneHeap() {
#if defined(__GLIBC__)
  constexpr int HEAP_STEP_BYTES = 64 << 20;
  constexpr int OWN_MAPPING_BYTES = 32 << 20;
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, HEAP_STEP_BYTES);
  mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_BYTES);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  cli::WatchStandardOutput(FAREREPORT.name);
  effects::posix::IgnoreFileSizeSignal();
  // The report goes to standard output whole, not through the console.
  effects::PosixEffects fx(nullptr);
  CommandLine line;
  if (std::optional<int> status = ReadCommandLine(fx, argc, argv, line)) return *status;
  if (line.threads != 1) ShareOneHeap();
  try {
    return Report(fx, line);
  } catch (const std::bad_alloc&) {
    effects::PrintFailure(fx, FAREREPORT.name,
                          effects::Fail(effects::What::Memory, "the report", ENOMEM));
    return STATUS_FAILED;
  }
}
