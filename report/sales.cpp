// The sales log read line by line, and its section of the reports.
#include "report/Sales.h"

#include <cassert>
#include <cinttypes>
#include <new>
#include <string_view>

#include "report/Output.h"
#include "report/Times.h"

namespace report {

using effects::Fail;
using effects::FileInfo;
using effects::FileOf;
using effects::Flaw;
using effects::Ok;
using effects::Status;
using effects::What;

namespace {

// The size of a buffer on ReadSales' stack. Lines may cross its end, as the reader carries an
// unfinished line over to the next read.
constexpr std::size_t READ_BUFFER_BYTES = 65536;
// Longer than any line FormatSale writes: past it, no sale.
constexpr std::size_t MAX_SALE_LINE_BYTES = 128;

// Adds one line (its line end included) to the totals and gives its sale to
// `each`; false if it is no sale.
bool Count(std::string_view line, int64_t number, SalesTotals& t, const SaleVisitor& each,
           Status& visited) {
  // The length is tested first, so an overlong line, which the reader hands over cut short, is
  // never parsed.
  std::optional<records::Sale> sale =
      line.size() <= MAX_SALE_LINE_BYTES ? records::ParseSale(line) : std::nullopt;
  if (!sale) return false;
  // The visitor runs before the totals change. If it fails, the sale is still counted and the
  // result is still true: the failure travels in `visited`, because false is kept for a line that
  // is no sale.
  if (each) visited = each(*sale, number);
  if (sale->kind == records::SaleKind::Issue) {
    ++t.issues;
    // Example: an issue of 10000 with a balanceBefore of 700 adds 1 to issues, 700 to replaced and
    // 10000 to moneyIn.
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

// As the network's lines: a label and a figure, 80 columns.
constexpr int LABEL_WIDTH = 48;
// With the indent, 2 + 48 + 30 gives the 80 columns.
constexpr int FIGURE_WIDTH = 30;

void Line(std::string& out, const char* label, int64_t won) {
  Put(out, "  %-*s%*s\n", LABEL_WIDTH, label, FIGURE_WIDTH, Grouped(won).c_str());
}

}  // namespace

// Reads the log from start to end and gives each sale to `each`. A missing log is Ok with
// `present` false. A line that is no sale is Ok too: reading goes on only to count the lines after
// it, so callers must look at stoppedAtLine before they take the totals as complete. After any
// other status the totals may cover a part of the log.
Status ReadSales(effects::Effects& fx, const char* name, SalesTotals& t, const SaleVisitor& each) {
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
  // Set only after the checks above, so a log that was refused or could not be locked in time does
  // not count as present.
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
        // Stops growing at 129 bytes, one more than the limit: enough for Count to refuse the
        // line, however long it really is. After the stop nothing is stored at all.
        if (t.stoppedAtLine == 0 && line.size() <= MAX_SALE_LINE_BYTES) line += c;
        open = c != '\n';
        if (open) continue;
        // Counted from 1, so that 0 in stoppedAtLine can mean that no line stopped the reading.
        ++lineNumber;
        if (t.stoppedAtLine != 0) {
          ++t.linesAfter;
        } else if (Status visited = Ok(); !Count(line, lineNumber, t, each, visited)) {
          t.stoppedAtLine = lineNumber;
        } else if (!visited.ok()) {
          return visited;
        }
        line.clear();
      }
    }
  } catch (const std::bad_alloc&) {
    return Fail(What::Memory, name, ENOMEM);
  }
  // A line still open: a log no sale of ours left so.
  if (open && t.stoppedAtLine == 0) return effects::Refused(name, Flaw::NoLineEnd);
  // Reached only after a stop: the unended last line counts as one more line left unread.
  if (open) ++t.linesAfter;
  return Ok();
}

std::string FormatSalesText(const SalesTotals& t, const std::string& name, int64_t paid) {
  // A directory without a kiosk, a generated day: nothing to set beside.
  if (!t.present) return "";
  std::string out;
  Put(out, "\nKiosk sales, won (%s)\n", name.c_str());
  if (t.stoppedAtLine != 0) {
    Put(out, "%s: line %" PRId64 " is not a sale; %" PRId64 " lines after it left unread\n",
        name.c_str(), t.stoppedAtLine, t.linesAfter);
  }
  Put(out, "  issues %" PRId64 ", top-ups %" PRId64 ", users %zu\n", t.issues, t.topUps,
      t.users.size());
  Line(out, "money in (the sales)", t.moneyIn);
  Line(out, "less what the cards an issue replaced held", t.replaced);
  Line(out, "less money out (paid by the riders)", paid);
  Line(out, "the card balances they imply", ImpliedBalance(t, paid));
  return out;
}

// Cuts the closing brace off a finished JSON object, adds a "sales" member and closes it again.
// The object must already have a member, as the addition starts with a comma. An absent log is
// written as well, with `present` false.
std::string WithSalesJson(std::string json, const SalesTotals& t, int64_t paid) {
  constexpr std::string_view END = "\n}\n";
  assert(json.ends_with(END));
  json.resize(json.size() - END.size());
  Put(json,
      ",\n  \"sales\": {\"present\": %s, \"issues\": %" PRId64 ", \"top_ups\": %" PRId64
      ", \"money_in\": %" PRId64 ", \"replaced\": %" PRId64 ", \"money_out\": %" PRId64
      ", \"implied_balance\": %" PRId64 ", \"stopped_at_line\": %" PRId64
      ", \"lines_after\": %" PRId64 ", \"users\": [",
      t.present ? "true" : "false", t.issues, t.topUps, t.moneyIn, t.replaced, paid,
      ImpliedBalance(t, paid), t.stoppedAtLine, t.linesAfter);
  const char* comma = "";
  for (const auto& [user, sales] : t.users) {
    Put(json, "%s\n    {\"user\": %" PRId32 ", \"sales\": %" PRId64 ", \"amount\": %" PRId64 "}",
        comma, user, sales.sales, sales.amount);
    comma = ",";
  }
  json += t.users.empty() ? "]}" : "\n  ]}";
  json += END;
  return json;
}

// Keeps the rider's own sales with their line numbers, while rider.log still totals the sales of
// all users, because ReadSales counts each sale whatever the visitor does with it.
Status ReadRiderSales(effects::Effects& fx, const char* name, int32_t userID, RiderSales& rider) {
  rider.sales.clear();
  return ReadSales(fx, name, rider.log, [&](const records::Sale& sale, int64_t line) -> Status {
    if (sale.userID != userID) return Ok();
    try {
      rider.sales.push_back({sale, line});
    } catch (const std::bad_alloc&) {
      return Fail(What::Memory, name, ENOMEM);
    }
    return Ok();
  });
}

std::string FormatRiderSalesText(const RiderSales& rider, const std::string& name) {
  if (!rider.log.present) return "";
  std::string out;
  Put(out, "\nKiosk sales (%s)\n", name.c_str());
  // A log that is there but holds no sale of this rider says so, unlike a missing log, which gives
  // no section at all.
  if (rider.sales.empty()) return out + "  none\n";
  Put(out, "  %6s  %-26s %-6s %9s %11s %11s\n", "line", "time, local", "sale", "amount", "before",
      "after");
  LocalTimes times;
  for (const RiderSale& r : rider.sales) {
    const records::Sale& s = r.sale;
    Put(out, "  %6" PRId64 "  %-26s %-6s %9" PRId32 " %11" PRId32 " %11" PRId32 "\n", r.line,
        times.Of(static_cast<std::time_t>(s.time)).readable.c_str(), records::SaleKindName(s.kind),
        s.amount, s.balanceBefore, s.balanceAfter);
  }
  return out;
}

// Works as WithSalesJson does, but its "sales" member is a list of the rider's sales. Both
// functions use that key, so a JSON text can take only one of them.
std::string WithRiderSalesJson(std::string json, const RiderSales& rider) {
  constexpr std::string_view END = "\n}\n";
  assert(json.ends_with(END));
  json.resize(json.size() - END.size());
  Put(json, ",\n  \"sales_log\": %s,\n  \"sales\": [", rider.log.present ? "true" : "false");
  LocalTimes times;
  const char* comma = "";
  for (const RiderSale& r : rider.sales) {
    const records::Sale& s = r.sale;
    Put(json,
        "%s\n    {\"line\": %" PRId64 ", \"time\": %" PRId64
        ", \"local_time\": \"%s\", "
        "\"sale\": \"%s\", \"amount\": %" PRId32 ", \"balance_before\": %" PRId32
        ", \"balance_after\": %" PRId32 "}",
        comma, r.line, s.time, times.Of(static_cast<std::time_t>(s.time)).iso.c_str(),
        records::SaleKindName(s.kind), s.amount, s.balanceBefore, s.balanceAfter);
    comma = ",";
  }
  json += rider.sales.empty() ? "]" : "\n  ]";
  json += END;
  return json;
}

}  // namespace report
