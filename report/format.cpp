// The three layouts of the reconciliation. Each reads the same tallies; the
// JSON and CSV names of the items are written once, below.
#include "report/Format.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace report {

namespace {

// Appends printf-formatted text.
[[gnu::format(printf, 2, 3)]] void Put(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
    out.pop_back();
  }
  va_end(again);
}

// A terminal's counted items, with their keys for CSV and JSON.
struct CountItem {
  const char* key;
  int64_t TerminalTally::*field;
};
constexpr std::array<CountItem, 6> COUNTS = {{
    {"records", &TerminalTally::records},
    {"stopped_at_line", &TerminalTally::stoppedAtLine},
    {"lines_after", &TerminalTally::linesAfter},
    {"get_ons", &TerminalTally::getOns},
    {"get_offs", &TerminalTally::getOffs},
    {"transfers", &TerminalTally::transfers},
}};
constexpr std::array<const char*, 3> PENALTY_KEYS = {"penalty_600", "penalty_700", "penalty_200"};
static_assert(PENALTY_KEYS.size() == PENALTIES.size());
constexpr std::array<CountItem, 3> AMOUNTS = {{
    {"paid", &TerminalTally::paid},
    {"credited_subway", &TerminalTally::creditedSubway},
    {"credited_bus", &TerminalTally::creditedBus},
}};

struct NetworkItem {
  const char* key;
  const char* label;
  int64_t Network::*field;
};
constexpr std::array<NetworkItem, 5> NETWORK = {{
    {"paid", "paid by the riders", &Network::paid},
    {"credited_subway", "credited to the subway", &Network::creditedSubway},
    {"credited_bus", "credited to the bus", &Network::creditedBus},
    {"overall", "overall (fareclear's Overall Fee)", &Network::overall},
    {"difference", "credited minus paid", &Network::difference},
}};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      Put(out, "\\u%04x", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string FormatText(const Reconciliation& day, const Sources& sources) {
  std::string out;
  Network n = NetworkTotals(day);
  Put(out, "%-8s %10s %8s %10s %10s %10s %8s %8s %8s %13s %13s %13s  %s\n", "terminal", "records",
      "unread", "get-ons", "get-offs", "transfers", "in-in600", "in-in700", "in-in200", "paid",
      "to subway", "to bus", "file");
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    Put(out,
        "%-8" PRId32 " %10" PRId64 " %8" PRId64 " %10" PRId64 " %10" PRId64 " %10" PRId64
        " %8" PRId64 " %8" PRId64 " %8" PRId64 " %13" PRId64 " %13" PRId64 " %13" PRId64 "  %s%s\n",
        terminal::TERMINAL_IDS[i], t.records, t.linesAfter, t.getOns, t.getOffs, t.transfers,
        t.penalties[0], t.penalties[1], t.penalties[2], t.paid, t.creditedSubway, t.creditedBus,
        sources[i].c_str(), t.present ? "" : " (absent)");
  }
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    if (t.stoppedAtLine == 0) continue;
    Put(out, "%" PRId32 ": line %" PRId64 " is not a record; %" PRId64 " lines left unread\n",
        terminal::TERMINAL_IDS[i], t.stoppedAtLine, t.linesAfter);
  }
  Put(out, "\nnetwork\n");
  for (const NetworkItem& item : NETWORK) {
    Put(out, "  %-36s %13" PRId64 "\n", item.label, n.*item.field);
  }
  Put(out, "\ncredited minus paid, by kind\n");
  Put(out, "  %-56s %10s %13s\n", "kind", "count", "amount");
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out, "  %-56s %10" PRId64 " %13" PRId64 "\n", KIND_NAMES[k], day.kinds[k].count,
        day.kinds[k].amount);
  }
  Put(out, "  %-56s %10s %13" PRId64 "\n", "total", "", n.difference);
  return out;
}

std::string FormatCsv(const Reconciliation& day) {
  std::string out = "section,terminal,item,count,amount\n";
  Network n = NetworkTotals(day);
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    int32_t id = terminal::TERMINAL_IDS[i];
    Put(out, "terminal,%" PRId32 ",present,%d,\n", id, t.present ? 1 : 0);
    for (const CountItem& item : COUNTS) {
      Put(out, "terminal,%" PRId32 ",%s,%" PRId64 ",\n", id, item.key, t.*item.field);
    }
    for (std::size_t p = 0; p < PENALTIES.size(); ++p) {
      Put(out, "terminal,%" PRId32 ",%s,%" PRId64 ",\n", id, PENALTY_KEYS[p], t.penalties[p]);
    }
    for (const CountItem& item : AMOUNTS) {
      Put(out, "terminal,%" PRId32 ",%s,,%" PRId64 "\n", id, item.key, t.*item.field);
    }
  }
  for (const NetworkItem& item : NETWORK) {
    Put(out, "network,,%s,,%" PRId64 "\n", item.key, n.*item.field);
  }
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out, "kind,,%s,%" PRId64 ",%" PRId64 "\n", KIND_KEYS[k], day.kinds[k].count,
        day.kinds[k].amount);
  }
  return out;
}

std::string FormatJson(const Reconciliation& day, const Sources& sources) {
  std::string out = "{\n  \"terminals\": [\n";
  Network n = NetworkTotals(day);
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    Put(out, "    {\"terminal\": %" PRId32 ", \"file\": %s, \"present\": %s",
        terminal::TERMINAL_IDS[i], JsonString(sources[i]).c_str(), t.present ? "true" : "false");
    for (const CountItem& item : COUNTS) Put(out, ", \"%s\": %" PRId64, item.key, t.*item.field);
    for (std::size_t p = 0; p < PENALTIES.size(); ++p) {
      Put(out, ", \"%s\": %" PRId64, PENALTY_KEYS[p], t.penalties[p]);
    }
    for (const CountItem& item : AMOUNTS) Put(out, ", \"%s\": %" PRId64, item.key, t.*item.field);
    Put(out, "}%s\n", i + 1 < TERMINALS ? "," : "");
  }
  Put(out, "  ],\n  \"network\": {");
  for (std::size_t i = 0; i < NETWORK.size(); ++i) {
    Put(out, "%s\"%s\": %" PRId64, i == 0 ? "" : ", ", NETWORK[i].key, n.*NETWORK[i].field);
  }
  Put(out, ", \"stopped\": %s},\n  \"kinds\": [\n", n.stopped ? "true" : "false");
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out,
        "    {\"kind\": \"%s\", \"name\": %s, \"count\": %" PRId64 ", \"amount\": %" PRId64 "}%s\n",
        KIND_KEYS[k], JsonString(KIND_NAMES[k]).c_str(), day.kinds[k].count, day.kinds[k].amount,
        k + 1 < KIND_COUNT ? "," : "");
  }
  Put(out, "  ]\n}\n");
  return out;
}

}  // namespace report
