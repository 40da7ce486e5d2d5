// Background programs and strict readers for the robustness tests.
#include "robust_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace robustness {

pid_t Start(const std::string& program, const std::string& cwd, const std::string& inPath,
            const std::string& outPath, const std::string& errPath,
            const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> strings{program};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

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
    std::string line = text.substr(pos, end == std::string::npos ? end : end + 1 - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    terminal::TerminalData r{};
    long tagTime = 0;
    int used = 0;
    int n = std::sscanf(line.c_str(), "%d %d %d %d %d %c %d %c %c %ld%n", &r.TerminalID,
                        &r.basicFee, &r.nonAdFee, &r.addFee, &r.userID, &r.TransferFlag,
                        &r.accureMoney, &r.accureTerm, &r.InOutFlag, &tagTime, &used);
    r.TagTime = tagTime;
    if (n != 10 || terminal::FormatRecord(r) != line) {
      db.torn = line;
      break;
    }
    db.records.push_back(r);
  }
  return db;
}

int64_t Fare(const terminal::TerminalData& r) {
  return int64_t{r.basicFee} + r.nonAdFee + r.addFee;
}

int64_t Fares(const std::vector<terminal::TerminalData>& records) {
  int64_t sum = 0;
  for (const auto& r : records) sum += Fare(r);
  return sum;
}

std::optional<terminal::CardData> ExactCard(const std::string& text) {
  auto card = terminal::ParseCard(text);
  if (!card || terminal::FormatCard(*card) != text) return std::nullopt;
  return card;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace robustness
