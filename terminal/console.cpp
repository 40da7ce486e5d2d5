// Console output through the ports, and the terminal's fatal exits.
#include "terminal/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "terminal/TerminalHDR.h"

namespace terminal {

// The console port is looked up on each call, so a port set by SetPorts takes effect from the next
// line.
void Say(const char* format, ...) {
  std::FILE* out = Ports().console;
  if (out == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
}

void SayLine(const char* text) {
  // Passing the text through "%s" prints a percent sign in it literally.
  Say("%s\n", text);
}

void FatalLine(const char* text) {
  SayLine(text);
  std::exit(1);
}

void FatalWrite(const char* fileName, int error) {
  // Buffered console text is flushed first, so it comes out before the error on stderr.
  std::fflush(stdout);
  std::fprintf(stderr, "tagterm: cannot write %s: %s\n", fileName,
               std::strerror(error != 0 ? error : EIO));
  std::exit(1);
}

void FatalLock(int error) {
  std::fflush(stdout);
  std::fprintf(stderr, "tagterm: cannot lock the card in this directory: %s\n",
               std::strerror(error != 0 ? error : EIO));
  std::exit(1);
}

}  // namespace terminal
