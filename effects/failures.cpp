// How a failure that came back as a value reads on standard error.
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "effects/Effects.h"

namespace effects {

std::string Reason(const Status& failure) {
  const std::string field = failure.field != nullptr ? failure.field : "a field";
  switch (failure.flaw) {
    case Flaw::None:
      break;
    case Flaw::Empty:
      return "is empty";
    case Flaw::Missing:
      return field + " is missing";
    case Flaw::NotANumber:
      return field + " is not a number";
    case Flaw::OutOfRange:
      return field + " is out of range";
    case Flaw::TooLarge:
      return "larger than any card";
    case Flaw::Foreign:
      return "not a regular file of this user's or root's, or writable by others; nothing was changed "
             "(see who wrote it, then move it away)";
    case Flaw::Unmatched:
      return "does not match the files it names; nothing was changed (compare it with them, "
             "then move it away)";
    case Flaw::Incomplete:
      return "written incomplete";
    case Flaw::NoLineEnd:
      return "does not end with a line end; nothing was changed (end its last line, or move it "
             "away, and start again)";
  }
  // A file that is not what it claims, in words of its own.
  if (failure.error == ELOOP) return "is a symbolic link";
  if (failure.error == NOT_REGULAR) return "not a regular file";
  // A failure without an errno still says something true.
  return std::strerror(failure.error != 0 ? failure.error : EIO);
}

void PrintFailure(Effects& fx, const char* program, const Status& failure) {
  // Every failure names what failed.
  assert(failure.file != nullptr);
  PrintFailure(fx, program, failure.file != nullptr ? failure.file : "", failure);
}

std::string CannotWrite(const Status& failure) {
  return std::string("cannot write ") + failure.file;
}

void PrintFailure(Effects& fx, const char* program, std::string_view subject, const Status& failure,
                  std::string_view tail) {
  std::string line = std::string(subject) + ": " + Reason(failure) + std::string(tail);
  SayError(fx, "%s: %s\n", program, line.c_str());
}

}  // namespace effects
