// Helpers for the all-or-nothing tests: the money rule checked over a whole
// working directory, a listing of a directory that never opens a planted
// special file, programs driven line by line through a pipe, and a small
// tmpfs to fill up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace robustness {

// The card and every record file of a directory, read strictly.
struct MoneyCount {
  std::string problem;   // empty if the card and every record file are whole
  int64_t balance = 0;   // on the card
  int64_t recorded = 0;  // fares of every record in NNNN.txt and NNNN.archive.txt
  std::size_t records = 0;
};
MoneyCount CountMoney(const std::string& dir);

// Empty if the directory keeps the rule after an interruption and the
// recovery that followed: a whole card, whole records only, no tag left in
// flight, and `initial` == card balance + fares recorded. Otherwise what is
// wrong, in words.
std::string MoneyRule(const std::string& dir, int64_t initial);

// name -> regular file content, or "<directory>", "<fifo>", "<symlink to X>",
// "<other>"; nothing is opened but regular files.
using Listing = std::map<std::string, std::string>;
Listing ListDirectory(const std::string& dir);
// Empty if equal; else the names that differ and how.
std::string Differences(const Listing& before, const Listing& after);

std::vector<std::string> SplitLines(const std::string& text);
bool HasLine(const std::string& text, const std::string& line);
// True if some line starts with `prefix` and contains `word`.
bool HasLineNaming(const std::string& text, const std::string& prefix, const std::string& word);

// Waits at most `seconds` for the program; on time-out kills it with SIGKILL
// and returns -2.
int WaitAtMost(pid_t pid, double seconds);

// A program whose standard input is a pipe the test writes to line by line.
struct Driven {
  pid_t pid = -1;
  int input = -1;
  std::string outPath, errPath;
  Driven(const std::string& program, const std::string& cwd, const std::string& ioDir,
         const std::string& name, const std::vector<std::string>& args = {});
  ~Driven();
  Driven(const Driven&) = delete;
  Driven& operator=(const Driven&) = delete;
  void Send(const std::string& text) const;
  // Polls its standard output until `what` appears `times` times; false if
  // the program ends first or 20 seconds pass.
  bool WaitForOutput(const std::string& what, std::size_t times = 1) const;
  // Ends its input and waits for it (at most `seconds`).
  int Finish(double seconds = 30);
  std::string Out() const;
  std::string Err() const;
};

}  // namespace robustness
