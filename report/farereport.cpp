// farereport: the operator's reconciliation of the six terminal databases.
// Reads only; never writes a file.
#include <getopt.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "records/Posix.h"
#include "report/Format.h"
#include "report/ReadDay.h"

#ifndef TRANSIT_VERSION
#error "TRANSIT_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* PROGRAM = "farereport";
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_STOPPED = 3;  // reported, but a file stopped before its end

constexpr const char* USAGE = "usage: farereport [--format text|csv|json] [--archive] [DIR]\n";

constexpr const char* DESCRIPTION =
    "\n"
    "Reconciles the six terminal databases 1111.txt .. 6666.txt of DIR (the\n"
    "current directory by default) as fareclear settles them: per terminal the\n"
    "records, the lines left unread, get-ons, get-offs, transfers, in-in\n"
    "penalties, what was paid and what the rules credit each company; for the\n"
    "network the totals and the difference between credited and paid, by kind\n"
    "of journey. Writes no file.\n"
    "\n"
    "  -f, --format FMT   text (default), csv or json\n"
    "  -a, --archive      read the archives 1111.archive.txt .. 6666.archive.txt,\n"
    "                     what restarts of the terminals set aside; a terminal\n"
    "                     without an archive has nothing set aside\n"
    "  -h, --help         this text\n"
    "      --version      the version\n"
    "\n"
    "Exit status: 0 reported; 1 a file could not be read or the report not\n"
    "written (told on standard error); 2 wrong usage; 3 reported, but a file\n"
    "has a line that is not a record and the lines after it were left unread.\n";

constexpr const char* STOPPED =
    "%s: %s:%" PRId64 ": not a record; %" PRId64 " lines after it left unread\n";

enum class Format { Text, Csv, Json };

int Refuse(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
  std::fputs(USAGE, stderr);
  return STATUS_USAGE;
}

struct CommandLine {
  Format format = Format::Text;
  bool archive = false;
  std::string dir;
};

// The options; an exit status when the program must end at once.
int ReadCommandLine(int argc, char** argv, CommandLine& line) {
  static const option OPTIONS[] = {
      {"format", required_argument, nullptr, 'f'},
      {"archive", no_argument, nullptr, 'a'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":f:ah", OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'f':
        if (std::strcmp(optarg, "text") == 0) {
          line.format = Format::Text;
        } else if (std::strcmp(optarg, "csv") == 0) {
          line.format = Format::Csv;
        } else if (std::strcmp(optarg, "json") == 0) {
          line.format = Format::Json;
        } else {
          return Refuse(std::string("unknown format '") + optarg + "': text, csv or json");
        }
        break;
      case 'a':
        line.archive = true;
        break;
      case 'h':
        std::fputs(USAGE, stdout);
        std::fputs(DESCRIPTION, stdout);
        return 0;
      case 'V':
        std::printf("%s (transit_fares) %s\n", PROGRAM, TRANSIT_VERSION);
        return 0;
      case ':':
        return Refuse(std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        return Refuse(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (argc - optind > 1)
    return Refuse(std::string("unexpected operand '") + argv[optind + 1] + "'");
  if (optind < argc) line.dir = argv[optind];
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  posix::IgnoreFileSizeSignal();
  CommandLine line;
  if (int status = ReadCommandLine(argc, argv, line); status >= 0) return status;

  const auto& files = line.archive ? terminal::ARCHIVE_FILE_NAMES : terminal::DB_FILE_NAMES;
  report::Sources names;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    const std::string& d = line.dir;
    names[i] = d.empty() ? files[i] : d + (d.back() == '/' ? "" : "/") + files[i];
  }

  effects::PosixEffects fx(nullptr);
  report::Reconciliation day;
  report::ReadOptions options{line.archive, true};
  if (effects::Status read = report::ReadDay(fx, names, options, day); !read.ok()) {
    std::fprintf(
        stderr, "%s: %s: %s\n", PROGRAM, read.file,
        read.what == effects::What::Memory ? "not enough memory" : std::strerror(read.error));
    return STATUS_FAILED;
  }
  std::string out = line.format == Format::Json  ? report::FormatJson(day, names)
                    : line.format == Format::Csv ? report::FormatCsv(day)
                                                 : report::FormatText(day, names);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: standard output: %s\n", PROGRAM, std::strerror(errno));
    return STATUS_FAILED;
  }
  bool stopped = false;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) {
    const report::TerminalTally& t = day.terminals[i];
    if (t.stoppedAtLine == 0) continue;
    std::fprintf(stderr, STOPPED, PROGRAM, names[i].c_str(), t.stoppedAtLine, t.linesAfter);
    stopped = true;
  }
  return stopped ? STATUS_STOPPED : 0;
}
