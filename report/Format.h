// The reconciliation as text for a person, CSV and JSON for tools. The CSV
// and JSON layouts are a promise to the operators' tools (farereport(1)
// describes them): rows and keys are only ever added, at the end.
//
// CSV: the header "section,terminal,item,count,amount", then one row per
// figure: section "terminal" (terminal set; items present, records,
// stopped_at_line, lines_after, get_ons, get_offs, transfers, penalty_600,
// penalty_700, penalty_200 with a count; paid, credited_subway, credited_bus
// with an amount), section "network" (items paid, credited_subway,
// credited_bus, overall, difference with an amount) and section "kind" (item
// the kind's key, with count and amount). An empty field is a value the row
// does not have.
// JSON: one object, {"terminals": [...], "network": {...}, "kinds": [...]},
// with the same keys. Amounts are whole won.
#pragma once

#include <array>
#include <string>

#include "report/Reconcile.h"

namespace report {

// What was read for each terminal: its DB or its archive.
using Sources = std::array<std::string, TERMINALS>;

std::string FormatText(const Reconciliation& day, const Sources& sources);
std::string FormatCsv(const Reconciliation& day);
std::string FormatJson(const Reconciliation& day, const Sources& sources);

}  // namespace report
