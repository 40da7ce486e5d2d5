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
#include <optional>
#include <string>
#include <string_view>

#include "report/Output.h"
#include "report/Reconcile.h"

namespace report {

// What was read for each terminal: its DB or its archive.
using Sources = std::array<std::string, TERMINALS>;

std::string FormatText(const Reconciliation& day, const Sources& sources);
std::string FormatCsv(const Reconciliation& day, const Sources& sources);
std::string FormatCsvKinds(const Reconciliation& day, const Sources& sources);
// The kinds' table of FormatCsvKinds, of any kinds (a rider's).
std::string FormatKindsCsv(const std::array<KindTally, KIND_COUNT>& kinds);
std::string FormatJson(const Reconciliation& day, const Sources& sources);
std::string FormatHtml(const Reconciliation& day, const Sources& sources);

// The formats --format names. A new one is a row here: the command line, its
// refusals and the tests of every format read this table (the usage and help
// lines name them by hand).
struct DayFormat {
  const char* name;
  // The day's report in this format on standard output; nullptr for tides,
  // the export that writes files of its own.
  std::string (*write)(const Reconciliation& day, const Sources& sources);
  // The layout of a rider's statement in this format, and of the ledgers'
  // history; none: they have no such layout.
  std::optional<Layout> rider;
  std::optional<Layout> ledgers;
};
inline constexpr std::array<DayFormat, 6> DAY_FORMATS = {{
    {"text", FormatText, Layout::Text, Layout::Text},
    {"csv", FormatCsv, Layout::Csv, Layout::Csv},
    {"csv-kinds", FormatCsvKinds, Layout::CsvKinds, std::nullopt},
    {"json", FormatJson, Layout::Json, Layout::Json},
    {"html", FormatHtml, Layout::Html, std::nullopt},
    {"tides", nullptr, std::nullopt, std::nullopt},
}};

// The format of that name, or nullptr.
const DayFormat* FindFormat(std::string_view name);

// "text, csv, ... or tides", for a refusal.
std::string FormatNames();

}  // namespace report
