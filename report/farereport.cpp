// farereport: the operator's reconciliation of the six terminal databases.
// Reads only; never writes a file.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/programs.h"
#include "records/Posix.h"
#include "report/Format.h"
#include "report/ReadDay.h"

namespace {

constexpr int STATUS_FAILED = 1;

constexpr cli::Program FAREREPORT{
    "farereport", "usage: farereport [--format text|csv|json] [--archive] [--threads N] [DIR]",
    "\n"
    "Reconciles the six terminal databases 1111.txt to 6666.txt of DIR (the\n"
    "current directory by default) as fareclear settles them: per terminal the\n"
    "records, the lines left unread, get-ons, get-offs, transfers, in-in\n"
    "penalties, what was paid and what the rules credit each company; for the\n"
    "network the totals and the difference between credited and paid, by kind\n"
    "of journey. Writes no file.\n"
    "\n"
    "  -f, --format FMT   text (default), csv or json\n"
    "  -a, --archive      read the archives 1111.archive.txt to 6666.archive.txt,\n"
    "                     what restarts of the terminals set aside; a terminal\n"
    "                     without an archive has nothing set aside\n"
    "      --threads N    share the reading out as for N cores (1 to 1024; every\n"
    "                     core the process may run on without it); 1: all on one\n"
    "                     thread; fewer when the system will not start them\n"
    "                     (said on standard error). Every count reports the same\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "\n"
    "Exit status: 0 reported; 1 a file could not be read, the report did not fit\n"
    "in memory or could not be written (one line on standard error names the\n"
    "file and the cause); 2 wrong\n"
    "usage; 3 reported, but a file has a line that is not a record and the lines\n"
    "after it were left unread (named on standard error with the line).\n"};

constexpr const char* STOPPED =
    "farereport: %s:%" PRId64 ": not a record; %" PRId64 " lines after it left unread\n";

constexpr const char* THREADS_SHORT =
    "%s: %u threads asked for, %u could be started; the report is read on those\n";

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
          return cli::ReadThreadCount(value, line.threads);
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

// The report of the command line's day; its exit status.
int Report(const CommandLine& line) {
  const auto& files = line.archive ? terminal::ARCHIVE_FILE_NAMES : terminal::DB_FILE_NAMES;
  report::Sources names;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    const std::string& d = line.dir;
    names[i] = d.empty() ? files[i] : d + (d.back() == '/' ? "" : "/") + files[i];
  }

  effects::PosixEffects fx(nullptr);
  report::Reconciliation day;
  report::ReadOptions options{line.archive, line.threads != 1, line.threads};
  report::ReadThreads used;
  effects::Status read = report::ReadDay(fx, names, options, day, used);
  if (used.got < used.asked)
    std::fprintf(stderr, THREADS_SHORT, FAREREPORT.name, used.asked, used.got);
  if (!read.ok()) {
    if (read.error == reader::DB_EMPTIED) {
      std::fprintf(stderr, reader::DB_EMPTIED_LINE, FAREREPORT.name, read.file);
    } else {
      effects::PrintFailure(stderr, FAREREPORT.name, read);
    }
    return STATUS_FAILED;
  }
  std::string out = line.format == Format::Json  ? report::FormatJson(day, names)
                    : line.format == Format::Csv ? report::FormatCsv(day)
                                                 : report::FormatText(day, names);
  std::fwrite(out.data(), 1, out.size(), stdout);
  bool stopped = false;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    const report::TerminalTally& t = day.terminals[i];
    if (t.stoppedAtLine == 0) continue;
    std::fprintf(stderr, STOPPED, names[i].c_str(), t.stoppedAtLine, t.linesAfter);
    stopped = true;
  }
  return stopped ? cli::STATUS_STOPPED : 0;
}

}  // namespace

int main(int argc, char** argv) {
  cli::WatchStandardOutput(FAREREPORT.name);
  posix::IgnoreFileSizeSignal();
  CommandLine line;
  if (std::optional<int> status = ReadCommandLine(argc, argv, line)) return *status;
  try {
    return Report(line);
  } catch (const std::bad_alloc&) {
    effects::PrintFailure(stderr, FAREREPORT.name,
                          effects::Fail(effects::What::Memory, "the report", ENOMEM));
    return STATUS_FAILED;
  }
}
