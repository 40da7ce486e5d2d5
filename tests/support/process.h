// Running the real programs from tests, the way a user would: in a temporary
// working directory, with standard input from a string and, where time
// matters, the clock held by libfaketime.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string cwd;                         // working directory
  std::string input;                       // standard input
  std::map<std::string, std::string> env;  // added to the environment
  std::string fakeTime;                    // libfaketime FAKETIME value; empty: real clock
  std::string stdoutPath;      // standard output to this file (e.g. /dev/full); empty: captured
  double timeoutSeconds = 60;  // killed with SIGKILL after this
  // setrlimit(resource, {value, value}) in the child before it starts the
  // program, and the user it runs as (-1: this one; root only).
  std::vector<std::pair<int, rlim_t>> limits;
  long user = -1;
};

// Built with the address sanitizer: its programs reserve terabytes of address
// space and start threads of their own, so limits on either do not apply.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The child could not start the program as `user` under its limits
// (EAGAIN: the user has more processes than RLIMIT_NPROC allows).
constexpr int START_REFUSED = 125;

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options);

// A program run as a person at a console would: its input written a piece
// at a time, each once the output so far shows what it waits for.
// Standard output and error come through one pipe, as on a console.
class Session {
 public:
  Session(const std::string& program, const std::vector<std::string>& args,
          const std::string& cwd, const std::vector<std::string>& environment);
  ~Session();  // kills the program if it still runs
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Reads until the output holds `count` times `text`; false if the program
  // ended or `timeoutSeconds` passed first.
  bool WaitFor(const std::string& text, std::size_t count, double timeoutSeconds);
  void Write(const std::string& input);
  void CloseInput();
  // Reads to the end and waits for the program (killed after the timeout).
  RunResult Finish(double timeoutSeconds);
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(int timeoutMs);  // false at the end of the output
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string output_;
};

// Starts `program` in `cwd` with standard input read from `inPath` and
// standard output and error written to `outPath` and `errPath`.
pid_t Start(const std::string& program, const std::string& cwd, const std::string& inPath,
            const std::string& outPath, const std::string& errPath = "/dev/null",
            const std::vector<std::string>& args = {});
// Waits for the program: its exit status, or 128 + the signal that ended it.
int Wait(pid_t pid);
// True once the program has ended; it is still there for Wait.
bool Ended(pid_t pid);

// What `program --version` prints: the program, package and version, then
// the copyright, licence and warranty lines.
std::string VersionText(const std::string& program);

// libfaketime's preload library, found at run time; empty if not installed.
std::string FakeTimeLibrary();

// A fresh directory under the system's temporary directory, removed with its contents.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path + "/" + name; }
};

std::string ReadFile(const std::string& path);  // empty if missing
void WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> Entries(const std::string& dir);

// A tmpfs of `bytes` mounted on a fresh directory; `mounted` false where
// mounting is not allowed.
struct Tmpfs {
  std::string path;
  bool mounted = false;
  explicit Tmpfs(std::size_t bytes);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// Fills the file system holding `path` until no more than `freePages`
// blocks are free; returns the filler's size.
off_t FillUp(const std::string& path, std::size_t freePages);

}  // namespace testsupport
