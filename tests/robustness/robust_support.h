// Helpers for the robustness tests: programs started in the background (so
// that several run at once or one can be killed mid-run), and strict readers
// of the card and the database files that accept only whole, well-formed
// contents.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/TerminalHDR.h"

namespace robustness {

// Starts `program` in `cwd` with standard input read from `inPath` and
// standard output and error written to `outPath` and `errPath`.
pid_t Start(const std::string& program, const std::string& cwd, const std::string& inPath,
            const std::string& outPath, const std::string& errPath = "/dev/null",
            const std::vector<std::string>& args = {});
// Waits for the program: its exit status, or 128 + the signal that ended it.
int Wait(pid_t pid);
// True once the program has ended; it is still there for Wait.
bool Ended(pid_t pid);

// The menu input of one terminal: its selection, then each menu choice on a line.
std::string TagInput(int terminalChoice, const std::vector<int>& choices);

struct DbFile {
  std::vector<terminal::TerminalData> records;
  std::string torn;  // the first line that is not a whole record; empty if none
};
// Every line must be exactly what the terminal writes for some record.
DbFile ParseDb(const std::string& text);
int64_t Fare(const terminal::TerminalData& record);
int64_t Fares(const std::vector<terminal::TerminalData>& records);

// The card, only if the text is exactly what the terminal writes for it.
std::optional<terminal::CardData> ExactCard(const std::string& text);

std::size_t Count(const std::string& text, const std::string& what);
// Names in a directory, sorted.
std::vector<std::string> Entries(const std::string& dir);

}  // namespace robustness
