// The three layouts of the reconciliation. Each reads the same tallies; the
// JSON and CSV names of the items are written once, below.
#include "report/Format.h"

#include <cinttypes>
#include <cstdio>

#include "report/Output.h"

namespace report {

namespace {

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

// The rows of the text's terminal table, in their order.
struct TextRow {
  const char* label;
  int64_t (*value)(const TerminalTally&);
};
constexpr std::array<TextRow, 12> TEXT_ROWS = {{
    {"records", [](const TerminalTally& t) { return t.records; }},
    {"lines left unread", [](const TerminalTally& t) { return t.linesAfter; }},
    {"get-ons", [](const TerminalTally& t) { return t.getOns; }},
    {"get-offs", [](const TerminalTally& t) { return t.getOffs; }},
    {"transfer get-ons", [](const TerminalTally& t) { return t.transfers; }},
    {"in-in, 600 penalty", [](const TerminalTally& t) { return t.penalties[0]; }},
    {"in-in, 700 penalty", [](const TerminalTally& t) { return t.penalties[1]; }},
    {"in-in, 200 penalty", [](const TerminalTally& t) { return t.penalties[2]; }},
    {"paid", [](const TerminalTally& t) { return t.paid; }},
    {"credited to subway", [](const TerminalTally& t) { return t.creditedSubway; }},
    {"credited to bus", [](const TerminalTally& t) { return t.creditedBus; }},
    {"credited minus paid",
     [](const TerminalTally& t) { return Sub(Add(t.creditedSubway, t.creditedBus), t.paid); }},
}};
static_assert(PENALTIES[0] == 600 && PENALTIES[1] == 700 && PENALTIES[2] == 200);

}  // namespace

std::string FormatText(const Reconciliation& day, const Sources& sources) {
  std::string out;
  Network n = NetworkTotals(day);
  Put(out, "%-20s", "terminal");
  for (int32_t id : terminal::TERMINAL_IDS) Put(out, " %12" PRId32, id);
  Put(out, " %13s\n", "all");
  for (const TextRow& row : TEXT_ROWS) {
    Put(out, "%-20s", row.label);
    int64_t all = 0;
    for (const TerminalTally& t : day.terminals) {
      Put(out, " %12" PRId64, row.value(t));
      all = Add(all, row.value(t));
    }
    Put(out, " %13" PRId64 "\n", all);
  }
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    if (!t.present) Put(out, "%s is not there: nothing set aside\n", sources[i].c_str());
    if (t.stoppedAtLine == 0) continue;
    Put(out, "%s: line %" PRId64 " is not a record; %" PRId64 " lines after it left unread\n",
        sources[i].c_str(), t.stoppedAtLine, t.linesAfter);
  }
  Put(out, "\nnetwork\n");
  for (const NetworkItem& item : NETWORK) {
    Put(out, "  %-63s %13" PRId64 "\n", item.label, n.*item.field);
  }
  Put(out, "\ncredited minus paid, by kind of journey%26s %13s\n", "count", "amount");
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out, "  %-56s %6" PRId64 " %13" PRId64 "\n", KIND_NAMES[k], day.kinds[k].count,
        day.kinds[k].amount);
  }
  Put(out, "  %-56s %6s %13" PRId64 "\n", "total", "", n.difference);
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
