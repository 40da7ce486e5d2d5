// The kiosk's command line: strict parsing, help, version and usage errors.
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/options.h"
#include "kiosk.h"

namespace kiosk {

namespace {

using cli::USAGE_ERROR;
constexpr int CHANGED_UNREPORTED = 3;
constexpr int32_t MAX_NUMBER = std::numeric_limits<int32_t>::max();

constexpr const char* USAGE_ANY = "usage: cardkiosk issue|topup|show ... (see cardkiosk --help)";

// Each command: its usage line, and its lines in the help.
struct Command {
  const char* name;
  const char* usage;
  const char* help;
};
constexpr Command ISSUE{"issue", "usage: cardkiosk issue --user N --balance WON [--force]",
                        "  issue   write a new card for user N holding WON won (0 or more), last\n"
                        "          tagged off at Subway - Konkuk University; an existing card is\n"
                        "          replaced only with --force\n"};
constexpr Command TOPUP{"topup", "usage: cardkiosk topup WON",
                        "  topup   add WON won (1 or more) to the balance\n"};
constexpr Command SHOW{"show", "usage: cardkiosk show",
                       "  show    print the card: user, balance, last tag, trip state\n"};

constexpr const char* SYNOPSIS =
    "usage: cardkiosk issue --user N --balance WON [--force]\n"
    "       cardkiosk topup WON\n"
    "       cardkiosk show\n"
    "       cardkiosk --help | --version";
constexpr const char* ABOUT =
    "\n"
    "Issues, tops up and shows the transport card in usercard.txt in the current\n"
    "directory, the card that tagterm reads and writes. Each issue and top-up\n"
    "appends its line to the sales log KioskSales.txt with the card change, all\n"
    "or nothing.\n"
    "\n";
constexpr const char* EXIT_STATUS =
    "\n"
    "Exit status: 0 done, 1 failed and the card is as it was (one line on\n"
    "standard error says why), 2 wrong usage, 3 the change stands but its report\n"
    "could not be written to standard output.\n";

// `cardkiosk --help`: every command; `cardkiosk COMMAND --help`: that one.
const std::string& Help(const Command* only) {
  static const std::string all =
      std::string(ABOUT) + ISSUE.help + TOPUP.help + SHOW.help + EXIT_STATUS;
  static const std::string issue = std::string(ABOUT) + ISSUE.help + EXIT_STATUS;
  static const std::string topup = std::string(ABOUT) + TOPUP.help + EXIT_STATUS;
  static const std::string show = std::string(ABOUT) + SHOW.help + EXIT_STATUS;
  if (only == &ISSUE) return issue;
  if (only == &TOPUP) return topup;
  if (only == &SHOW) return show;
  return all;
}

// A refusal in the shared command line's form, with this command's usage.
int UsageError(effects::Effects& fx, const std::string& what, const char* usage) {
  return cli::Refuse(fx, cli::Program{"cardkiosk", usage, ""}, what);
}

// A whole number from `low` to INT32_MAX, or a usage error naming `what`.
std::optional<int32_t> Number(effects::Effects& fx, const char* what, std::string_view text,
                              int32_t low, const char* unit, const char* usage) {
  ParsedNumber n = ParseInt32(text);
  std::string shown = "'" + std::string(text) + "'";
  if (n.error == NumberError::NotANumber) {
    UsageError(fx, std::string(what) + " " + shown + " is not a whole number", usage);
    return std::nullopt;
  }
  if (n.error == NumberError::OutOfRange || n.value < low) {
    UsageError(fx,
               std::string(what) + " must be from " + std::to_string(low) + " to " +
                   std::to_string(MAX_NUMBER) + unit + ", not " + shown,
               usage);
    return std::nullopt;
  }
  return n.value;
}

// Any number of operands: the commands count their own.
constexpr std::size_t ANY_OPERANDS = 1024;

// The options and operands after the command (args[0]) through the shared
// command line; std::nullopt to go on, else the exit status.
std::optional<int> ReadCommand(effects::Effects& fx, const Command& command,
                               std::vector<char*>& args, std::span<const cli::Option> own,
                               const cli::OptionHandler& handle, cli::Operands& operands) {
  const cli::Program program{"cardkiosk", command.usage, Help(&command).c_str()};
  // args ends with a null pointer, as argv does.
  return cli::ReadCommandLine(fx, program, static_cast<int>(args.size() - 1), args.data(), own,
                              handle, &operands);
}

int IssueCommand(effects::Effects& fx, std::vector<char*>& args, std::FILE* out) {
  enum Key { USER = 0x200, BALANCE, FORCE };
  constexpr cli::Option OPTIONS[] = {
      {"user", true, USER}, {"balance", true, BALANCE}, {"force", false, FORCE}};
  std::optional<std::string> userText, balanceText;
  bool force = false;
  auto handle = [&](int key, const char* value) -> cli::Refusal {
    if (key == FORCE) {
      if (force) return "--force given twice";
      force = true;
      return std::nullopt;
    }
    std::optional<std::string>& slot = key == USER ? userText : balanceText;
    if (slot) return std::string(key == USER ? "--user" : "--balance") + " given twice";
    slot = value;
    return std::nullopt;
  };
  cli::Operands none;
  if (auto status = ReadCommand(fx, ISSUE, args, OPTIONS, handle, none)) return *status;
  if (!userText) return UsageError(fx, "issue needs --user", ISSUE.usage);
  if (!balanceText) return UsageError(fx, "issue needs --balance", ISSUE.usage);
  auto user = Number(fx, "user", *userText, std::numeric_limits<int32_t>::min(), "", ISSUE.usage);
  if (!user) return USAGE_ERROR;
  auto balance = Number(fx, "balance", *balanceText, 0, " won", ISSUE.usage);
  if (!balance) return USAGE_ERROR;
  return Issue(fx, *user, *balance, force, out);
}

int TopUpCommand(effects::Effects& fx, std::vector<char*>& args, std::FILE* out) {
  cli::Operands amounts{ANY_OPERANDS, {}};
  if (auto status = ReadCommand(fx, TOPUP, args, {}, {}, amounts)) return *status;
  if (amounts.given.size() != 1)
    return UsageError(fx, "topup needs exactly one amount", TOPUP.usage);
  auto amount = Number(fx, "amount", amounts.given[0], 1, " won", TOPUP.usage);
  if (!amount) return USAGE_ERROR;
  return TopUp(fx, *amount, out);
}

int ShowCommand(effects::Effects& fx, std::vector<char*>& args, std::FILE* out) {
  cli::Operands extra{ANY_OPERANDS, {}};
  if (auto status = ReadCommand(fx, SHOW, args, {}, {}, extra)) return *status;
  if (!extra.given.empty()) return UsageError(fx, "show takes no arguments", SHOW.usage);
  return Show(fx, out);
}

// A result line that never reached its reader: the change the command made
// stands all the same and says so with its own status. Reported here, so
// the exit-time check of standard output neither says it again nor turns
// the status into 1.
int Reported(effects::Effects& fx, int status, std::FILE* out) {
  if (status != 0) return status;
  errno = 0;
  bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
  if (!failed) return 0;
  int error = errno;
  __fpurge(out);
  std::clearerr(out);
  effects::SayError(fx, "cardkiosk: standard output: %s; the change to the card stands\n",
                    error != 0 ? std::strerror(error) : "write error");
  return CHANGED_UNREPORTED;
}

}  // namespace

int KioskMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // The program's own options (--help, --version) come before the command;
  // the command and what follows it are operands, read again as the
  // command's own command line.
  effects::PosixEffects fx(out, stdin, err);
  const cli::Program program{"cardkiosk", USAGE_ANY, Help(nullptr).c_str(), SYNOPSIS};
  cli::Operands command{ANY_OPERANDS, {}};
  if (auto status = cli::ReadCommandLine(fx, program, argc, argv, {}, {}, &command)) return *status;
  if (command.given.empty()) return UsageError(fx, "no command given", USAGE_ANY);
  std::vector<char*> args;
  for (std::string& arg : command.given) args.push_back(arg.data());
  args.push_back(nullptr);
  const std::string& name = command.given[0];
  if (name == ISSUE.name) return Reported(fx, IssueCommand(fx, args, out), out);
  if (name == TOPUP.name) return Reported(fx, TopUpCommand(fx, args, out), out);
  if (name == SHOW.name) return ShowCommand(fx, args, out);
  return UsageError(fx, "unknown command '" + name + "'", USAGE_ANY);
}

}  // namespace kiosk
