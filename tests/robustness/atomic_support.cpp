// The money rule over a directory, listings, driven programs and tmpfs.
#include "atomic_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include "process.h"
#include "records/Records.h"
#include "robust_support.h"

namespace robustness {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The count stops at the first file that is not whole, so when problem is set the other fields
// hold only a partial sum and must not be used.
MoneyCount CountMoney(const std::string& dir) {
  // regex_match needs the whole name to fit: 1111.txt and 1111.archive.txt count, while
  // usercard.txt and 1111.txt.bak are passed over.
  static const std::regex recordFile(R"([1-6]{4}(\.archive)?\.txt)");
  MoneyCount count;
  std::string cardText = testsupport::ReadFile(dir + "/usercard.txt");
  auto card = ExactCard(cardText);
  if (!card) {
    count.problem = "usercard.txt is not a whole card: '" + cardText.substr(0, 100) + "'";
    return count;
  }
  count.balance = card->balance;
  for (const std::string& name : Entries(dir)) {
    if (!std::regex_match(name, recordFile)) continue;
    DbFile db = ParseDb(testsupport::ReadFile(dir + "/" + name));
    if (!db.torn.empty()) {
      count.problem =
          name + " holds a line that is no whole record: '" + db.torn.substr(0, 100) + "'";
      return count;
    }
    count.recorded += Fares(db.records);
    count.records += db.records.size();
  }
  return count;
}

// The checks run in order and the first that fails gives the answer. Journals are looked for
// before the sum, so a tag or restart still under way is not reported as lost money.
std::string MoneyRule(const std::string& dir, int64_t initial) {
  MoneyCount count = CountMoney(dir);
  if (!count.problem.empty()) return count.problem;
  if (testsupport::Exists(dir + "/.tag-journal")) return "a tag is still in flight (.tag-journal)";
  for (const char* journal : records::RESTART_JOURNAL_NAMES) {
    if (testsupport::Exists(dir + "/" + journal))
      return std::string("a restart is still in flight (") + journal + ")";
  }
  // With initial 10000, a card of 8950 and one fare of 1050 recorded, lost is 0. Without that
  // record it is 1050. A negative value, more recorded than was taken, breaks the rule too.
  int64_t lost = initial - count.balance - count.recorded;
  if (lost == 0) return "";
  char text[256];
  std::snprintf(text, sizeof text,
                "money not accounted for: %lld won taken from the card and never recorded "
                "(initial %lld, card %lld, recorded %lld in %zu records)",
                static_cast<long long>(lost), static_cast<long long>(initial),
                static_cast<long long>(count.balance), static_cast<long long>(count.recorded),
                count.records);
  return text;
}

Listing ListDirectory(const std::string& dir) {
  Listing files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // symlink_status does not follow links, so a link is listed as a link whatever it points to.
    // Sorting by type before reading matters because opening a FIFO that has no writer would
    // block.
    fs::file_status st = e.symlink_status();
    if (fs::is_symlink(st))
      files[name] = "<symlink to " + fs::read_symlink(e.path()).string() + ">";
    else if (fs::is_directory(st))
      files[name] = "<directory>";
    else if (fs::is_fifo(st))
      files[name] = "<fifo>";
    else if (fs::is_regular_file(st))
      files[name] = testsupport::ReadFile(e.path().string());
    else
      files[name] = "<other>";
  }
  return files;
}

// The first pass finds names that are gone or changed, the second those that appeared. Contents
// are compared in full but quoted to 80 characters, so two quotations can look alike when the
// difference lies further on.
std::string Differences(const Listing& before, const Listing& after) {
  std::string diff;
  for (const auto& [name, content] : before) {
    auto it = after.find(name);
    if (it == after.end())
      diff += name + " is gone; ";
    else if (it->second != content)
      diff +=
          name + " was '" + content.substr(0, 80) + "', now '" + it->second.substr(0, 80) + "'; ";
  }
  for (const auto& [name, content] : after) {
    if (before.count(name) == 0) diff += name + " appeared ('" + content.substr(0, 80) + "'); ";
  }
  return diff;
}

// "a\n\nb\n" gives "a", "" and "b": inner empty lines are kept, a final newline adds none, and a
// last line without one still counts.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : SplitLines(text))
    if (l == line) return true;
  return false;
}

bool HasLineNaming(const std::string& text, const std::string& prefix, const std::string& word) {
  // rfind with position 0 tests only the start of the line. The word may lie anywhere in it, the
  // prefix included.
  for (const std::string& l : SplitLines(text))
    if (l.rfind(prefix, 0) == 0 && l.find(word) != std::string::npos) return true;
  return false;
}

int WaitAtMost(pid_t pid, double seconds) {
  auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  // The end is tested before the deadline, so a program that has already ended gives its own
  // status even when time is up.
  while (!Ended(pid)) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      Wait(pid);
      return -2;
    }
    std::this_thread::yield();
  }
  return Wait(pid);
}

Driven::Driven(const std::string& program, const std::string& cwd, const std::string& ioDir,
               const std::string& name, const std::vector<std::string>& args)
    : outPath(ioDir + "/" + name + ".out"), errPath(ioDir + "/" + name + ".err") {
  std::string fifo = ioDir + "/" + name + ".in";
  if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
  // Opened for reading and writing, so that the child's open does not wait.
  input = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (input < 0) throw std::runtime_error("open " + fifo);
  // The FIFO must exist and be open here before the child starts. O_CLOEXEC keeps this descriptor
  // out of the child, which would otherwise hold a writer to its own input and never see its end.
  pid = Start(program, cwd, fifo, outPath, errPath, args);
}

Driven::~Driven() {
  // Closing first lets a program that reads to the end of its input finish by itself. After Finish
  // both members are -1 and nothing is done here.
  if (input >= 0) close(input);
  if (pid > 0 && WaitAtMost(pid, 10) == -2) std::fprintf(stderr, "driven program killed\n");
}

void Driven::Send(const std::string& text) const {
  // A short write counts as a failure. As input is also a reader of the FIFO, writing after the
  // child has ended raises no SIGPIPE.
  if (write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to a driven program");
}

bool Driven::WaitForOutput(const std::string& what, std::size_t times) const {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Count(Out(), what) < times) {
    // Counted once more, since the last output may have come between the loop's count and the
    // program's end.
    if (Ended(pid) || Clock::now() > deadline) return Count(Out(), what) >= times;
    std::this_thread::yield();
  }
  return true;
}

// Resetting input and pid keeps the destructor from closing or waiting a second time. Call it
// once, and send nothing afterwards.
int Driven::Finish(double seconds) {
  close(input);
  input = -1;
  int status = WaitAtMost(pid, seconds);
  pid = -1;
  return status;
}

std::string Driven::Out() const {
  return testsupport::ReadFile(outPath);
}
std::string Driven::Err() const {
  return testsupport::ReadFile(errPath);
}

}  // namespace robustness
