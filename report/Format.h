// The reconciliation laid out: as text for a person, as CSV for a
// spreadsheet, as JSON for tools and as one HTML page to look at. The CSV and
// JSON layouts are a promise to the operators' tools (farereport(1)
// describes them): columns and keys are only ever added, at the end.
//
// CSV (--format csv): the header of FIGURE columns, then one row per terminal
// in ID order and one, terminal "all", for the network. The kinds
// (--format csv-kinds): the header "kind,name,count,amount", one row per kind.
// JSON: one object, {"terminals": [...], "network": {...}, "kinds": [...]},
// with the same keys. Amounts are whole won; times local, ISO 8601 with the
// offset.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/Reconcile.h"

namespace report {

// What was read for each terminal: its DB or its archive.
using Sources = std::array<std::string, TERMINALS>;

std::string FormatText(const Reconciliation& day, const Sources& sources);
std::string FormatCsv(const Reconciliation& day, const Sources& sources);
std::string FormatCsvKinds(const Reconciliation& day, const Sources& sources);
std::string FormatJson(const Reconciliation& day, const Sources& sources);
std::string FormatHtml(const Reconciliation& day, const Sources& sources);

// The layouts --format names. A new one is a function of this shape and a
// row here; the command line, its help and its refusals read this table.
struct Layout {
  const char* name;
  std::string (*write)(const Reconciliation& day, const Sources& sources);
};
inline constexpr std::array<Layout, 5> LAYOUTS = {{
    {"text", FormatText},
    {"csv", FormatCsv},
    {"csv-kinds", FormatCsvKinds},
    {"json", FormatJson},
    {"html", FormatHtml},
}};

// The layout of that name, or nullptr.
const Layout* FindLayout(std::string_view name);

// "text, csv, ... or html", for a refusal.
std::string LayoutNames();

// A time as the report shows it: "2026-01-09 13:00:00 KST (UTC+09:00)", in
// the local time zone; ISO 8601 "2026-01-09T13:00:00+09:00" for tools.
std::string LocalTimeText(int64_t time);
std::string LocalTimeIso(int64_t time);

}  // namespace report
