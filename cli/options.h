// The command line of every program: a run without arguments is untouched;
// --help and --version explain, and anything else is refused before any file
// is opened. Also the check that standard output really reached its reader.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/Effects.h"

namespace cli {

constexpr int USAGE_ERROR = 2;
constexpr int OUTPUT_FAILED = 1;
// fareclear and farereport: done, but a line that is not a record stopped
// the reading of a file.
constexpr int STATUS_STOPPED = 3;

// What --help, --version and a refusal say about one program.
struct Program {
  const char* name;         // as in "tagterm: unknown option '--x'"
  const char* usage;        // one line without line end, "usage: tagterm [--help | --version]"
  const char* description;  // printed by --help after the usage line
  const char* synopsis = nullptr;  // --help's usage lines instead of `usage`, when given
};

// An option of the program's own, besides --help/-h and --version. A key that
// is a letter or digit is also the short option of that letter.
struct Option {
  const char* name;  // long name without the dashes
  bool takesValue;
  int key;
};

// Why an option's value, or options together, are refused; none: taken.
using Refusal = std::optional<std::string>;

// Receives a program option's key and value (null when it takes none), and
// takes it or refuses it.
using OptionHandler = std::function<Refusal(int key, const char* value)>;

// The operands a program takes after its options (farereport's directory).
struct Operands {
  std::size_t most = 0;
  std::vector<std::string> given;  // filled by ReadCommandLine
};

// Reads the arguments after argv[0]. Returns the exit status when the program
// must end at once: 0 after --help or --version, USAGE_ERROR after an unknown
// option, a missing value, a refused value or an operand beyond
// `operands->most` (none without `operands`) (a reason and the usage line on
// the standard error of `fx`). std::nullopt: run as without arguments, or
// with the operands given.
std::optional<int> ReadCommandLine(effects::Effects& fx, const Program& program, int argc,
                                   char** argv, std::span<const Option> own = {},
                                   const OptionHandler& handle = {}, Operands* operands = nullptr);

// A refusal of the command line as ReadCommandLine makes one: the reason and
// the usage line on the standard error of `fx`. Returns USAGE_ERROR.
int Refuse(effects::Effects& fx, const Program& program, const std::string& reason);

// --threads: the number of threads, 1 to MAX_THREADS.
constexpr unsigned MAX_THREADS = 1024;
Refusal ReadThreadCount(const char* value, unsigned& threads);
// The cores this process may run on (at least 1).
unsigned UsableCores();

// "tagterm (transit-fares) 1.0.0", then the copyright, the licence and
// the warranty, GNU-style.
void PrintVersion(std::FILE* out, const char* name);

// Call first in main. Gives a closed standard stream a harmless descriptor
// (so that no data file is opened in its place; writes to a closed standard
// output still fail), makes a closed pipe an EPIPE instead of a signal, and
// at exit flushes standard output: if any of it could not be written, prints
// "name: standard output: reason" on stderr and ends with OUTPUT_FAILED.
void WatchStandardOutput(const char* name);

}  // namespace cli
