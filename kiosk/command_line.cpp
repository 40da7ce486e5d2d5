// The kiosk's command line: strict parsing, help, version and usage errors.
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cli/options.h"
#include "kiosk.h"

namespace kiosk {

namespace {

constexpr int USAGE_ERROR = 2;
constexpr int CHANGED_UNREPORTED = 3;
constexpr int32_t MAX_NUMBER = std::numeric_limits<int32_t>::max();

constexpr const char* USAGE_ANY = "usage: cardkiosk issue|topup|show ... (see cardkiosk --help)";
constexpr const char* USAGE_ISSUE = "usage: cardkiosk issue --user N --balance WON [--force]";
constexpr const char* USAGE_TOPUP = "usage: cardkiosk topup WON";
constexpr const char* USAGE_SHOW = "usage: cardkiosk show";

constexpr const char* HELP =
    "usage: cardkiosk issue --user N --balance WON [--force]\n"
    "       cardkiosk topup WON\n"
    "       cardkiosk show\n"
    "       cardkiosk --help | --version\n"
    "\n"
    "Issues, tops up and shows the transport card in usercard.txt in the current\n"
    "directory, the card that tagterm reads and writes.\n"
    "\n"
    "  issue   write a new card for user N holding WON won (0 or more), last\n"
    "          tagged off at Subway - Konkuk University; an existing card is\n"
    "          replaced only with --force\n"
    "  topup   add WON won (1 or more) to the balance\n"
    "  show    print the card: user, balance, last tag, trip state\n"
    "\n"
    "Exit status: 0 done, 1 failed and the card is as it was (one line on\n"
    "standard error says why), 2 wrong usage, 3 the change stands but its report\n"
    "could not be written to standard output.\n";

int UsageError(std::FILE* err, const std::string& what, const char* usage) {
  std::fprintf(err, "cardkiosk: %s\n%s\n", what.c_str(), usage);
  return USAGE_ERROR;
}

// A whole number from `low` to INT32_MAX, or a usage error naming `what`.
std::optional<int32_t> Number(std::FILE* err, const char* what, std::string_view text, int32_t low,
                              const char* unit, const char* usage) {
  ParsedNumber n = ParseInt32(text);
  std::string shown = "'" + std::string(text) + "'";
  if (n.error == NumberError::NotANumber) {
    UsageError(err, std::string(what) + " " + shown + " is not a whole number", usage);
    return std::nullopt;
  }
  if (n.error == NumberError::OutOfRange || n.value < low) {
    UsageError(err,
               std::string(what) + " must be from " + std::to_string(low) + " to " +
                   std::to_string(MAX_NUMBER) + unit + ", not " + shown,
               usage);
    return std::nullopt;
  }
  return n.value;
}

// "--name value" or "--name=value"; advances i past what it used.
std::optional<std::string_view> OptionValue(int argc, const char* const* argv, int& i,
                                            std::string_view name) {
  std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) return std::nullopt;
    return argv[++i];
  }
  return arg.substr(name.size() + 1);
}

int IssueCommand(effects::Effects& fx, int argc, const char* const* argv, std::FILE* out,
                 std::FILE* err) {
  std::optional<std::string_view> userText, balanceText;
  bool force = false;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view>* slot = nullptr;
    std::string_view name;
    if (arg == "--force") {
      if (force) return UsageError(err, "--force given twice", USAGE_ISSUE);
      force = true;
      continue;
    }
    if (arg == "--user" || arg.starts_with("--user=")) {
      slot = &userText;
      name = "--user";
    } else if (arg == "--balance" || arg.starts_with("--balance=")) {
      slot = &balanceText;
      name = "--balance";
    } else {
      return UsageError(err, "unknown argument '" + std::string(arg) + "' for issue", USAGE_ISSUE);
    }
    if (*slot) return UsageError(err, std::string(name) + " given twice", USAGE_ISSUE);
    *slot = OptionValue(argc, argv, i, name);
    if (!*slot) return UsageError(err, std::string(name) + " needs a value", USAGE_ISSUE);
  }
  if (!userText) return UsageError(err, "issue needs --user", USAGE_ISSUE);
  if (!balanceText) return UsageError(err, "issue needs --balance", USAGE_ISSUE);
  auto user = Number(err, "user", *userText, std::numeric_limits<int32_t>::min(), "", USAGE_ISSUE);
  if (!user) return USAGE_ERROR;
  auto balance = Number(err, "balance", *balanceText, 0, " won", USAGE_ISSUE);
  if (!balance) return USAGE_ERROR;
  return Issue(fx, *user, *balance, force, out, err);
}

int TopUpCommand(effects::Effects& fx, int argc, const char* const* argv, std::FILE* out,
                 std::FILE* err) {
  if (argc != 3) return UsageError(err, "topup needs exactly one amount", USAGE_TOPUP);
  auto amount = Number(err, "amount", argv[2], 1, " won", USAGE_TOPUP);
  if (!amount) return USAGE_ERROR;
  return TopUp(fx, *amount, out, err);
}

// A result line that never reached its reader: the change the command made
// stands all the same and says so with its own status. Reported here, so
// the exit-time check of standard output neither says it again nor turns
// the status into 1.
int Reported(int status, std::FILE* out, std::FILE* err) {
  if (status != 0) return status;
  errno = 0;
  bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
  if (!failed) return 0;
  int error = errno;
  std::fprintf(err, "cardkiosk: standard output: %s; the change to the card stands\n",
               error != 0 ? std::strerror(error) : "write error");
  __fpurge(out);
  std::clearerr(out);
  return CHANGED_UNREPORTED;
}

}  // namespace

int KioskMain(int argc, const char* const* givenArgv, std::FILE* out, std::FILE* err) {
  // "--" ends the options: help is not looked for after it, and it is dropped.
  std::vector<const char*> args(givenArgv, givenArgv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--") == 0) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
    if (std::strcmp(args[i], "--help") == 0 || std::strcmp(args[i], "-h") == 0) {
      std::fputs(HELP, out);
      return 0;
    }
  }
  argc = static_cast<int>(args.size());
  const char* const* argv = args.data();
  if (argc < 2) return UsageError(err, "no command given", USAGE_ANY);
  std::string_view command = argv[1];
  if (command == "--version") {
    if (argc != 2) return UsageError(err, "--version takes no arguments", USAGE_ANY);
    cli::PrintVersion(out, "cardkiosk");
    return 0;
  }
  effects::PosixEffects fx(out, stdin, err);
  if (command == "issue") return Reported(IssueCommand(fx, argc, argv, out, err), out, err);
  if (command == "topup") return Reported(TopUpCommand(fx, argc, argv, out, err), out, err);
  if (command == "show") {
    if (argc != 2) return UsageError(err, "show takes no arguments", USAGE_SHOW);
    return Show(fx, out, err);
  }
  return UsageError(err, "unknown command '" + std::string(command) + "'", USAGE_ANY);
}

}  // namespace kiosk
