// The sales log read line by line, and its section of the reports.
#include "report/Sales.h"

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string_view>

namespace report {

using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Flaw;
using effects::Ok;
using effects::Status;
using effects::What;

namespace {

constexpr std::size_t READ_BUFFER_BYTES = 65536;
// Longer than any line FormatSale writes: past it, no sale.
constexpr std::size_t MAX_SALE_LINE_BYTES = 128;

// Adds one line (its line end included) to the totals; false if it is no sale.
bool Count(std::string_view line, SalesTotals& t) {
  std::optional<terminal::Sale> sale =
      line.size() <= MAX_SALE_LINE_BYTES ? terminal::ParseSale(line) : std::nullopt;
  if (!sale) return false;
  if (sale->kind == terminal::SaleKind::Issue) {
    ++t.issues;
    t.replaced += sale->balanceBefore;
  } else {
    ++t.topUps;
  }
  t.moneyIn += sale->amount;
  UserSales& user = t.users[sale->userID];
  ++user.sales;
  user.amount += sale->amount;
  return true;
}

std::string Line(const char* label, int64_t won) {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "  %-62s %13" PRId64 "\n", label, won);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

Status ReadSales(effects::Effects& fx, const char* name, SalesTotals& t) {
  t = SalesTotals{};
  int fd = fx.Open(name, O_RDONLY, 0);
  if (fd == -ENOENT) return Ok();
  if (fd < 0) return Fail(What::Read, name, -fd);
  FileOf file(fx, fd);
  FileInfo info;
  if (int rc = fx.Stat(fd, info); rc != 0) return Fail(What::Read, name, -rc);
  if (!effects::Trusted(info, fx.User())) return effects::Refused(name, Flaw::Foreign);
  // A file system without locks is read all the same.
  if (int rc = fx.Lock(fd, effects::LockMode::Shared); rc == -ETIMEDOUT)
    return Fail(What::Read, name, ETIMEDOUT);
  t.present = true;
  std::string line;
  bool open = false;  // a line begun and not yet ended
  int64_t lineNumber = 0;
  char buffer[READ_BUFFER_BYTES];
  try {
    for (;;) {
      ssize_t n = fx.Read(fd, buffer, sizeof buffer);
      if (n < 0) return Fail(What::Read, name, static_cast<int>(-n));
      if (n == 0) break;
      for (char c : std::string_view(buffer, static_cast<std::size_t>(n))) {
        if (t.stoppedAtLine == 0 && line.size() <= MAX_SALE_LINE_BYTES) line += c;
        open = c != '\n';
        if (open) continue;
        ++lineNumber;
        if (t.stoppedAtLine != 0) {
          ++t.linesAfter;
        } else if (!Count(line, t)) {
          t.stoppedAtLine = lineNumber;
        }
        line.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    return Fail(What::Memory, name, ENOMEM);
  }
  // A line still open: a log no sale of ours left so.
  if (open && t.stoppedAtLine == 0) return effects::Refused(name, Flaw::NoLineEnd);
  if (open) ++t.linesAfter;
  return Ok();
}

std::string FormatSalesText(const SalesTotals& t, const std::string& name, int64_t paid) {
  std::string out = "\nkiosk sales, " + name + " (won)\n";
  if (!t.present) out += name + " is not there: nothing sold\n";
  if (t.stoppedAtLine != 0) {
    out += name + ": line " + std::to_string(t.stoppedAtLine) + " is not a sale; " +
           std::to_string(t.linesAfter) + " lines after it left unread\n";
  }
  out += "  issues " + std::to_string(t.issues) + ", top-ups " + std::to_string(t.topUps) +
         ", users " + std::to_string(t.users.size()) + "\n";
  out += Line("money in (the sales)", t.moneyIn);
  out += Line("less what the cards an issue replaced held", t.replaced);
  out += Line("less money out (paid by the riders, above)", paid);
  out += Line("the card balances they imply", ImpliedBalance(t, paid));
  return out;
}

std::string WithSalesJson(std::string json, const SalesTotals& t, int64_t paid) {
  constexpr std::string_view END = "\n}\n";
  assert(json.size() >= END.size() && json.ends_with(END));
  json.resize(json.size() - END.size());
  char buf[512];
  int n = std::snprintf(buf, sizeof buf,
                        ",\n  \"sales\": {\"present\": %s, \"issues\": %" PRId64
                        ", \"top_ups\": %" PRId64 ", \"money_in\": %" PRId64
                        ", \"replaced\": %" PRId64 ", \"money_out\": %" PRId64
                        ", \"implied_balance\": %" PRId64 ", \"stopped_at_line\": %" PRId64
                        ", \"lines_after\": %" PRId64 ", \"users\": [",
                        t.present ? "true" : "false", t.issues, t.topUps, t.moneyIn, t.replaced,
                        paid, ImpliedBalance(t, paid), t.stoppedAtLine, t.linesAfter);
  json.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  bool first = true;
  for (const auto& [user, sales] : t.users) {
    n = std::snprintf(buf, sizeof buf,
                      "%s\n    {\"user\": %" PRId32 ", \"sales\": %" PRId64 ", \"amount\": %" PRId64
                      "}",
                      first ? "" : ",", user, sales.sales, sales.amount);
    json.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    first = false;
  }
  json += first ? "]}" : "\n  ]}";
  json += END;
  return json;
}

}  // namespace report
