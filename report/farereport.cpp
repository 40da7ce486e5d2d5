// farereport: the operator's reconciliation of the six terminal databases.
// Reads only; never writes a file.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/programs.h"
#include "records/Posix.h"
#include "report/Format.h"
#include "report/ReadDay.h"
#include "report/Sales.h"

namespace {

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_STOPPED = 3;  // reported, but a file stopped before its end

constexpr cli::Program FAREREPORT{
    "farereport", "usage: farereport [--format text|csv|json] [--archive] [--threads N] [DIR]",
    "\n"
    "Reconciles the six terminal databases 1111.txt to 6666.txt of DIR (the\n"
    "current directory by default) as fareclear settles them: per terminal the\n"
    "records, the lines left unread, get-ons, get-offs, transfers, in-in\n"
    "penalties, what was paid and what the rules credit each company; for the\n"
    "network the totals and the difference between credited and paid, by kind\n"
    "of journey; and from the kiosk's sales log KioskSales.txt of DIR the money\n"
    "in (text and json), beside what was paid, and the card balances they\n"
    "imply. Writes no file.\n"
    "\n"
    "  -f, --format FMT   text (default), csv or json\n"
    "  -a, --archive      read the archives 1111.archive.txt to 6666.archive.txt,\n"
    "                     what restarts of the terminals set aside; a terminal\n"
    "                     without an archive has nothing set aside\n"
    "      --threads N    share the reading out as for N cores (1 to 1024; every\n"
    "                     core the process may run on without it); 1: all on one\n"
    "                     thread. Every count reports the same\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "\n"
    "Exit status: 0 reported; 1 a file could not be read or the report not\n"
    "written (one line on standard error names the file and the cause); 2 wrong\n"
    "usage; 3 reported, but a file has a line that is not a record (or sale) and\n"
    "the lines after it were left unread (named on standard error with the line).\n"};

constexpr const char* STOPPED =
    "farereport: %s:%" PRId64 ": not a record; %" PRId64 " lines after it left unread\n";

constexpr const char* STOPPED_SALES =
    "farereport: %s:%" PRId64 ": not a sale; %" PRId64 " lines after it left unread\n";

enum class Format { Text, Csv, Json };

struct CommandLine {
  Format format = Format::Text;
  bool archive = false;
  std::string dir;
  unsigned threads = 0;  // every core the process may use
};

constexpr int FORMAT_KEY = 'f';
constexpr int ARCHIVE_KEY = 'a';
constexpr cli::Option OPTIONS[] = {
    {"format", true, FORMAT_KEY}, {"archive", false, ARCHIVE_KEY}, cli::THREADS_OPTION};

// The options; an exit status when the program must end at once.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine& line) {
  cli::Operands dir{1, {}};
  std::optional<int> status = cli::ReadCommandLine(
      FAREREPORT, argc, argv, OPTIONS,
      [&](int key, const char* value) -> std::string {
        if (key == cli::THREADS_OPTION.key) {
          return settlement::ReadThreadCount(value, line.threads);
        } else if (key == ARCHIVE_KEY) {
          line.archive = true;
        } else if (std::strcmp(value, "text") == 0) {
          line.format = Format::Text;
        } else if (std::strcmp(value, "csv") == 0) {
          line.format = Format::Csv;
        } else if (std::strcmp(value, "json") == 0) {
          line.format = Format::Json;
        } else {
          return std::string("unknown format '") + value + "': text, csv or json";
        }
        return "";
      },
      &dir);
  if (!dir.given.empty()) line.dir = dir.given.front();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  cli::WatchStandardOutput(FAREREPORT.name);
  posix::IgnoreFileSizeSignal();
  CommandLine line;
  if (std::optional<int> status = ReadCommandLine(argc, argv, line)) return *status;

  const auto& files = line.archive ? terminal::ARCHIVE_FILE_NAMES : terminal::DB_FILE_NAMES;
  auto inDir = [&d = line.dir](const char* file) {
    return d.empty() ? std::string(file) : d + (d.back() == '/' ? "" : "/") + file;
  };
  report::Sources names;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) names[i] = inDir(files[i]);
  const std::string salesName = inDir(terminal::SALES_FILE_NAME);

  effects::PosixEffects fx(nullptr);
  report::Reconciliation day;
  report::ReadOptions options{line.archive, line.threads != 1, line.threads};
  if (effects::Status read = report::ReadDay(fx, names, options, day); !read.ok()) {
    if (read.error == settlement::DB_EMPTIED) {
      std::fprintf(stderr, settlement::DB_EMPTIED_LINE, FAREREPORT.name, read.file);
    } else {
      effects::PrintFailure(stderr, FAREREPORT.name, read);
    }
    return STATUS_FAILED;
  }
  // The money in, beside the fares counted as going out.
  report::SalesTotals sales;
  if (effects::Status read = report::ReadSales(fx, salesName.c_str(), sales); !read.ok()) {
    effects::PrintFailure(stderr, FAREREPORT.name, read);
    return STATUS_FAILED;
  }
  const int64_t paid = report::NetworkTotals(day).paid;
  std::string out =
      line.format == Format::Json
          ? report::WithSalesJson(report::FormatJson(day, names), sales, paid)
      : line.format == Format::Csv
          ? report::FormatCsv(day)
          : report::FormatText(day, names) + report::FormatSalesText(sales, salesName, paid);
  std::fwrite(out.data(), 1, out.size(), stdout);
  bool stopped = false;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    const report::TerminalTally& t = day.terminals[i];
    if (t.stoppedAtLine == 0) continue;
    std::fprintf(stderr, STOPPED, names[i].c_str(), t.stoppedAtLine, t.linesAfter);
    stopped = true;
  }
  if (sales.stoppedAtLine != 0) {
    std::fprintf(stderr, STOPPED_SALES, salesName.c_str(), sales.stoppedAtLine, sales.linesAfter);
    stopped = true;
  }
  return stopped ? STATUS_STOPPED : 0;
}
