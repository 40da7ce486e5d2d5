// getopt_long behind the shared command line, and the exit-time check of
// standard output.
#include "cli/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef TRANSIT_VERSION
#error "TRANSIT_VERSION must be defined by the build"
#endif
#ifndef TRANSIT_COPYRIGHT_HOLDER
#error "TRANSIT_COPYRIGHT_HOLDER must be defined by the build"
#endif

namespace cli {

namespace {

// Keys of the shared options: --help is also -h, --version has no short
// form and a key outside the range of any.
constexpr int HELP_KEY = 'h';
constexpr int VERSION_KEY = 0x100;

// The option getopt_long stopped at, as the user wrote it.
std::string Offending(char** argv) {
  std::string arg = argv[optind - 1];
  if (arg.starts_with("--")) return arg.substr(0, arg.find('='));
  return std::string("-") + static_cast<char>(optopt);
}

const char* outputName = "";

// stdio drops what it could not write, so after a failed write the reason
// is asked of the descriptor itself without writing a byte: a write of
// nothing fails on a closed or full one, and a pipe shows POLLERR once its
// reader is gone. 0 when it cannot be told.
int WriteError() {
  if (write(STDOUT_FILENO, "", 0) < 0) return errno;
  struct stat st {};
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode) && poll(&p, 1, 0) == 1 &&
      (p.revents & POLLERR) != 0)
    return EPIPE;
  return 0;
}

// Runs at exit, after main has returned or std::exit was called.
void CheckOutput() {
  errno = 0;
  bool failed = std::fflush(stdout) != 0;
  if (!failed && std::ferror(stdout)) {
    // An earlier write failed; whatever it left is tried once more for the reason.
    std::clearerr(stdout);
    failed = true;
    if (std::fflush(stdout) == 0) errno = 0;
  }
  if (!failed) return;
  if (errno == 0) errno = WriteError();
  const int error = errno;
  // Standard output is what failed: nothing of it goes first.
  effects::PosixEffects fx(nullptr);
  effects::SayError(fx, "%s: standard output: %s\n", outputName,
                    error != 0 ? std::strerror(error) : "write error");
  _exit(OUTPUT_FAILED);
}

}  // namespace

int Refuse(effects::Effects& fx, const Program& program, const std::string& reason) {
  effects::SayError(fx, "%s: %s\n%s\n", program.name, reason.c_str(), program.usage);
  return USAGE_ERROR;
}

std::optional<int> ReadCommandLine(effects::Effects& fx, const Program& program, int argc,
                                   char** argv, std::span<const Option> own,
                                   const OptionHandler& handle, Operands* operands) {
  // ':' first: a missing value comes back as ':'; '+': the first operand ends the options.
  std::string shorts = "+:h";
  std::vector<option> longs{{"help", no_argument, nullptr, HELP_KEY},
                            {"version", no_argument, nullptr, VERSION_KEY}};
  for (const Option& o : own) {
    longs.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, o.key});
    if (o.key < 0x80 && std::isalnum(o.key)) {
      shorts += static_cast<char>(o.key);
      if (o.takesValue) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;
  optind = 1;
  for (;;) {
    int key = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (key == -1) break;
    if (key == HELP_KEY) {
      std::printf("%s\n%s", program.synopsis != nullptr ? program.synopsis : program.usage,
                  program.description);
      return 0;
    }
    if (key == VERSION_KEY) {
      PrintVersion(stdout, program.name);
      return 0;
    }
    if (key == '?') return Refuse(fx, program, "unknown option '" + Offending(argv) + "'");
    if (key == ':') return Refuse(fx, program, "option '" + Offending(argv) + "' needs a value");
    Refusal refused = handle ? handle(key, optarg) : Refusal("unexpected option");
    if (refused) return Refuse(fx, program, *refused);
  }
  int most = operands == nullptr ? 0 : static_cast<int>(operands->most);
  if (argc - optind > most)
    return Refuse(fx, program, std::string("unexpected argument '") + argv[optind + most] + "'");
  for (int i = optind; operands != nullptr && i < argc; ++i) operands->given.emplace_back(argv[i]);
  return std::nullopt;
}

void PrintVersion(std::FILE* out, const char* name) {
  std::fprintf(out,
               "%s (" TRANSIT_NAME ") " TRANSIT_VERSION
               "\n"
               "Copyright (C) " TRANSIT_COPYRIGHT_HOLDER
               ".\n"
               "License MIT: the MIT License <https://opensource.org/license/mit>.\n"
               "This is free software: you are free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n",
               name);
}

void WatchStandardOutput(const char* name) {
  // open() takes the lowest free descriptor, so these fill 0, 1 and 2 in turn.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only on 1 and 2 keeps every write to them failing, as on a closed stream.
    if (open("/dev/null", O_RDONLY) != fd) std::abort();
  }
  std::signal(SIGPIPE, SIG_IGN);
  outputName = name;
  std::atexit(CheckOutput);
}

Refusal ReadThreadCount(const char* value, unsigned& threads) {
  unsigned long n = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9' && n <= MAX_THREADS; ++p)
    n = n * 10 + static_cast<unsigned>(*p - '0');
  if (p == value || *p != '\0' || n < 1 || n > MAX_THREADS) {
    return std::string("--threads wants a number from 1 to ") + std::to_string(MAX_THREADS) +
           ", not '" + value + "'";
  }
  threads = static_cast<unsigned>(n);
  return std::nullopt;
}

unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace cli
