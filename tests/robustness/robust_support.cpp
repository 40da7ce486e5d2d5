// Background programs and strict readers for the robustness tests.
#include "robust_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>

// Strict readers and small helpers for checking what programs leave behind, plus one launcher. The
// readers walk text line by line, parse a line and accept it only if it passes their check, so
// damage is reported instead of being skipped over. The stderr filters use the same walk but drop
// matching lines and keep the rest. The launcher forks a child under a file size limit and gathers
// its standard error through a pipe.
extern char** environ;

namespace robustness {

// TagInput(1, {1, 2}) gives "1\n1\n2\n".
std::string TagInput(int terminalChoice, const std::vector<int>& choices) {
  std::string in = std::to_string(terminalChoice) + "\n";
  for (int c : choices) in += std::to_string(c) + "\n";
  return in;
}

DbFile ParseDb(const std::string& text) {
  DbFile db;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // The line keeps its '\n', so the comparison below covers the line end as well; a last line
    // without one runs to the end of the text.
    std::string line = text.substr(pos, end == std::string::npos ? end : end + 1 - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    records::TerminalData r{};
    long tagTime = 0;
    int used = 0;
    int n = std::sscanf(line.c_str(), "%d %d %d %d %d %c %d %c %c %ld%n", &r.TerminalID,
                        &r.basicFee, &r.nonAdFee, &r.addFee, &r.userID, &r.TransferFlag,
                        &r.accureMoney, &r.accureTerm, &r.InOutFlag, &tagTime, &used);
    r.TagTime = tagTime;
    // sscanf tolerates extra blanks, leading zeros and trailing text, so ten fields alone prove
    // little. Formatting the record again and comparing catches all of these. Records read before
    // the torn line stay in the result.
    if (n != 10 || records::FormatRecord(r) != line) {
      db.torn = line;
      break;
    }
    db.records.push_back(r);
  }
  return db;
}

SalesLog ParseSales(const std::string& text) {
  SalesLog log;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? end : end + 1 - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    std::optional<records::Sale> sale = records::ParseSale(line);
    if (!sale) {
      log.torn = line;
      break;
    }
    log.sales.push_back(*sale);
  }
  return log;
}

int64_t SalesIn(const std::vector<records::Sale>& sales) {
  int64_t in = 0;
  for (const records::Sale& s : sales) in += records::BalanceChange(s);
  return in;
}

int64_t Fare(const records::TerminalData& r) {
  // Widening the first operand makes both additions 64-bit, so large fees cannot overflow an int.
  return int64_t{r.basicFee} + r.nonAdFee + r.addFee;
}

int64_t Fares(const std::vector<records::TerminalData>& records) {
  int64_t sum = 0;
  for (const auto& r : records) sum += Fare(r);
  return sum;
}

std::optional<records::CardData> ExactCard(const std::string& text) {
  auto card = records::ParseCard(text);
  // Text that parses but is spelled differently from the formatted card is refused too.
  if (!card || records::FormatCard(*card) != text) return std::nullopt;
  return card;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string WithoutLockWaits(const std::string& err) {
  static const std::string waiting = ": waiting for a lock held by another program\n";
  std::string rest;
  std::size_t pos = 0;
  for (std::size_t end; (end = err.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string line = err.substr(pos, end + 1 - pos);
    // The size check comes first because the unsigned subtraction below would wrap on a shorter
    // line.
    bool wait = line.size() >= waiting.size() &&
                line.compare(line.size() - waiting.size(), waiting.size(), waiting) == 0;
    if (!wait) rest += line;
  }
  // Text after the last '\n' is kept unfiltered.
  return rest + err.substr(pos);
}

std::string WithoutLinesBeginning(const std::string& err, const std::string& prefix) {
  std::string rest;
  std::size_t pos = 0;
  for (std::size_t end; (end = err.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string line = err.substr(pos, end + 1 - pos);
    if (!line.starts_with(prefix)) rest += line;
  }
  return rest + err.substr(pos);
}

std::string WholeEntries(const std::string& ledger, const std::string& incomeLine,
                         std::size_t& entries) {
  static const std::regex date(R"(Date : [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] )"
                               R"([0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n)");
  entries = 0;
  std::size_t pos = 0;
  while (pos < ledger.size()) {
    std::size_t dateEnd = ledger.find('\n', pos);
    if (dateEnd == std::string::npos) return "torn entry at " + std::to_string(pos);
    std::string dateLine = ledger.substr(pos, dateEnd + 1 - pos);
    if (!std::regex_match(dateLine, date)) return "no date line at " + std::to_string(pos);
    // A ledger that ends early compares unequal here. `incomeLine` must include its own '\n',
    // since the next entry is taken to start right after it.
    if (ledger.compare(dateEnd + 1, incomeLine.size(), incomeLine) != 0)
      return "no income line at " + std::to_string(dateEnd + 1);
    pos = dateEnd + 1 + incomeLine.size();
    ++entries;
  }
  return "";
}

int RunWithSizeLimit(const std::string& program, const std::string& cwd, const std::string& inPath,
                     rlim_t bytes, std::string& err) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{bytes, bytes};
    // Opened before chdir, so a relative `inPath` refers to the caller's directory, while a
    // relative `program` is resolved in `cwd`.
    int input = open(inPath.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || chdir(cwd.c_str()) != 0 || input < 0 || out < 0)
      _exit(120);
    dup2(input, 0);
    dup2(out, 1);
    dup2(pipeEnds[1], 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; 120 marks a failed setup instead.
    _exit(121);
  }
  // While the parent held this write end open, the read loop would never see end of file.
  close(pipeEnds[1]);
  err.clear();
  char buf[512];
  // The pipe is drained before Wait, as a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipeEnds[0], buf, sizeof buf)) > 0;)
    err.append(buf, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  return Wait(pid);
}

}  // namespace robustness
