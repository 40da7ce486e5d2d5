// Child processes for end-to-end tests: posix_spawn with pipes, poll for the
// output, SIGKILL on time-out so that a hanging program fails its test.
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts programs as child processes, feeds and reads them through pipes or files, and reports how
// they ended as one number. Run does a whole run in one call. A Session keeps its child alive
// between calls, so that a test can alternate WaitFor and Write, and ends with Finish or the
// destructor. Start leaves the child running, and its caller must pass the pid to Wait. The rest
// makes, reads and removes temporary directories and files, including a small tmpfs that FillUp
// can fill.
extern char** environ;

namespace testsupport {

namespace {

// A program of this build, or of the copy of it that TESTSUPPORT_BUILD_COPY
// names (scripts/unprivileged.sh runs tests as a user who cannot reach the
// build itself from a copy in a place that user can).
std::string Located(const std::string& program) {
  // The closing slash keeps a sibling directory whose name merely begins like the build's from
  // matching. With the build in /b and the copy in /c, /b/bin/x becomes /c/bin/x.
  const std::string built = TESTSUPPORT_BUILD_DIR "/";
  const char* copy = std::getenv("TESTSUPPORT_BUILD_COPY");
  if (copy == nullptr || !program.starts_with(built)) return program;
  return std::string(copy) + "/" + program.substr(built.size());
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Builds the child's environment in layers, each able to overwrite the one before: the inherited
// variables, the clock settings, then the caller's own.
std::vector<std::string> ChildEnvironment(const RunOptions& o) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // Splits at the first '=' only, so a value may itself contain '='; an entry without one is
    // dropped.
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // An inherited fake clock must not leak into a run that asked for the real one.
  env.erase("FAKETIME");
  env.erase("LD_PRELOAD");
  if (!o.fakeTime.empty()) {
    std::string lib = FakeTimeLibrary();
    if (lib.empty()) throw std::runtime_error("libfaketime is not installed");
    env["LD_PRELOAD"] = lib;
    env["FAKETIME"] = o.fakeTime;
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    env["FAKETIME_NO_CACHE"] = "1";
    // Sanitizer builds refuse a preloaded library unless told it is expected.
    std::string& asan = env["ASAN_OPTIONS"];
    // Options already inherited are kept, and the new one is joined on with a colon.
    if (!asan.empty()) asan += ':';
    asan += "verify_asan_link_order=0";
  }
  // Applied last, so the caller's value wins even over LD_PRELOAD or ASAN_OPTIONS set above.
  for (const auto& [k, v] : o.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// The TRANSIT_ macros must be string literals, since they are joined to their neighbours at
// compile time.
std::string VersionText(const std::string& program) {
  return program + " (" TRANSIT_PACKAGE ") " TRANSIT_VERSION "\n"
         "Copyright (C) " TRANSIT_COPYRIGHT_HOLDER ".\n"
         "License MIT: the MIT License <https://opensource.org/license/mit>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Returns the first readable candidate; ChildEnvironment turns the empty result into an exception
// when a test asks for a fake time.
std::string FakeTimeLibrary() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                        "/usr/lib/faketime/libfaketime.so.1"}) {
    if (access(p, R_OK) == 0) return p;
  }
  return {};
}

// Prepares pipes, arguments and environment, starts the child by one of two routes, then serves
// its three streams from a single poll loop, so that neither side can block the other on a full
// pipe. Throws if the child cannot be created; a program that starts and fails is reported through
// the result's status.
RunResult Run(const std::string& builtProgram, const std::vector<std::string>& args,
              const RunOptions& options) {
  const std::string program = Located(builtProgram);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  // Comes after the pipe was put on descriptor 1 and replaces it, so result.out stays empty. It
  // also comes before the change of directory, so a relative path counts from the test's
  // directory, not options.cwd. Without O_TRUNC an existing file keeps whatever the program does
  // not overwrite.
  if (!options.stdoutPath.empty())
    posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(), O_WRONLY | O_CREAT,
                                     0644);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // argv and envp hold pointers into these strings, so the vectors must stay unchanged until the
  // child has started.
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // Holds an error number, since posix_spawn returns its error rather than setting errno. On the
  // fork route only a failed fork sets it; later failures show up as exit status 125, 126 or 127.
  int rc = 0;
  if (options.limits.empty() && options.user < 0) {
    rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  } else {
    // Limits and a user of its own are set in the child, before the exec.
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The child must drop its copy of in[1] above all: while it held that write end, its own
      // standard input could not reach end of file.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (!options.stdoutPath.empty()) {
        int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        close(fd);
      }
      if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
      for (const auto& [resource, value] : options.limits) {
        // Soft and hard limit are the same, so an unprivileged program cannot raise its limit
        // again. This precedes the change of user because raising a hard limit needs privilege.
        rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0) _exit(126);
      }
      if (options.user >= 0) {
        auto id = static_cast<uid_t>(options.user);
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
      }
      execve(program.c_str(), argv.data(), envp.data());
      // Reached only if execve failed. EAGAIN becomes 125, the value of START_REFUSED, so a test
      // can tell a process limit from a program that could not be run, 127.
      _exit(errno == EAGAIN ? 125 : 127);
    }
    if (pid < 0) rc = errno;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. If it kept out[1] or err[1], the reads below would not
  // see end of file after the child had ended.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }

  // A write to a program that has stopped reading then returns EPIPE instead of killing the test
  // process. The setting lasts beyond this call.
  signal(SIGPIPE, SIG_IGN);
  SetNonBlocking(in[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);

  RunResult result;
  std::size_t written = 0;
  int inFd = in[1];
  // With nothing to send, the child sees end of file on its first read.
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long>(options.timeoutSeconds * 1000));
  bool outOpen = true, errOpen = true, killed = false;
  // Runs until both output streams are at their end, not until the input is used up: a program may
  // finish without reading all of it.
  while (outOpen || errOpen) {
    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The time left is worked out anew each round, so steady output cannot extend the deadline. A
    // child ended by this SIGKILL gives status 128 + 9 = 137.
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds.data(), n, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      // Acts on any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read of
      // 0 bytes that follows is what marks the stream as ended.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Any error but a full pipe, such as EPIPE, counts the input as sent, so that the next
        // lines close it and it is no longer polled.
        if (w < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
        (fds[i].fd == out[0] ? outOpen : errOpen) = false;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  if (killed) result.err += "\n[killed after time-out]\n";
  return result;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "transit-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's own buffer, and tmpl holds the
  // real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec and are dropped, because a destructor must not throw.
  std::error_code ec;
  // A test may have taken write permission away; give it back so removal works.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file; use Exists to
// tell them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

Session::Session(const std::string& builtProgram, const std::vector<std::string>& args,
                 const std::string& cwd, const std::vector<std::string>& environment) {
  const std::string program = Located(builtProgram);
  // Input written after the program ended fails instead of ending the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Both streams share one pipe, so output_ holds them in the order the program wrote them.
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This is the child's whole environment, as NAME=value strings; unlike in Run, nothing is
  // inherited.
  std::vector<std::string> envStrings = environment;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // The destructor does not run when a constructor throws, so the pipe ends are closed here.
  if (rc != 0) {
    close(in_);
    close(out_);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
}

Session::~Session() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  // After Finish pid_ is -1, so a process already waited for is not signalled again under a number
  // that may have been reused.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// A time-out also returns true, as does an interrupted poll, so callers must check their own
// deadline.
bool Session::ReadSome(int timeoutMs) {
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return true;
  char buf[4096];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) return false;
  output_.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Counts from the start of the output on every round, so `count` includes what earlier calls
// already saw. Matches may overlap: "aa" occurs twice in "aaa". The output is checked before the
// clock, so text already read succeeds even with a time-out of 0.
bool Session::WaitFor(const std::string& text, std::size_t count, double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    std::size_t seen = 0;
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1))
      ++seen;
    if (seen >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!ReadSome(50)) return false;
  }
}

// The pipe is blocking, so this waits while the program is slow to read. After CloseInput it
// throws.
void Session::Write(const std::string& input) {
  std::size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(in_, input.data() + done, input.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write to the program");
    done += static_cast<std::size_t>(n);
  }
}

void Session::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Closing the input first lets a program that reads to end of file finish by itself. Since both
// streams share a pipe, err stays empty.
RunResult Session::Finish(double timeoutSeconds) {
  CloseInput();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline && ReadSome(50)) {
  }
  RunResult r;
  r.out = output_;
  if (std::chrono::steady_clock::now() >= deadline) kill(pid_, SIGKILL);
  r.status = Wait(pid_);
  pid_ = -1;
  return r;
}

pid_t Start(const std::string& builtProgram, const std::string& cwd, const std::string& inPath,
            const std::string& outPath, const std::string& errPath,
            const std::vector<std::string>& args) {
  const std::string program = Located(builtProgram);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The three files are opened before the change of directory, so relative paths count from the
  // caller's directory, not `cwd`.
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
    // A signal only restarts the wait; any other error, such as a child already waited for, gives
    // -1.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool Ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child to be collected by Wait. si_pid stays 0 from the initialiser while
  // the child runs; an error from waitid counts as ended.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

Tmpfs::Tmpfs(std::size_t bytes) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "transit-tmpfs-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = tmpl;
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // A refused mount is not an error here: path is then an ordinary directory, and the caller must
  // look at `mounted`.
  mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
  // Must come before the removal, as a mount point cannot be removed; MNT_DETACH works even while
  // files there are open.
  if (mounted) umount2(path.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Writes until the file system refuses more, then gives back freePages blocks by shortening the
// file. If 10 pages went in and 3 are wanted free, 7 stay and 28672 is returned.
off_t FillUp(const std::string& path, std::size_t freePages) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  static const std::string block(4096, 'f');
  off_t size = 0;
  for (;;) {
    ssize_t n = write(fd, block.data(), block.size());
    if (n <= 0) break;
    size += n;
  }
  // The pages the filler holds, less those wanted free.
  off_t pages = (size + 4095) / 4096 - static_cast<off_t>(freePages);
  // A filler smaller than the space wanted free is cut to nothing.
  off_t keep = pages > 0 ? pages * 4096 : 0;
  if (ftruncate(fd, keep) != 0) throw std::runtime_error("cannot truncate " + path);
  close(fd);
  return keep;
}

}  // namespace testsupport
