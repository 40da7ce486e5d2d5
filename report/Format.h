// The reconciliation as text for a person, CSV and JSON for tools.
//
// CSV: the header "section,terminal,item,count,amount", then one row per line
// item: section "terminal" (terminal set; items records, stopped_at_line,
// lines_left, get_ons, get_offs, transfers, penalty_600, penalty_700,
// penalty_200 with a count; paid, credited_subway, credited_bus with an
// amount), section "network" (items paid, credited_subway, credited_bus,
// overall, difference with an amount) and section "kind" (item the kind's key,
// with count and amount). An empty field is a value the row does not have.
// JSON: one object, {"terminals": [...], "network": {...}, "kinds": [...]}.
// Amounts are whole won.
#pragma once

#include <array>
#include <string>

#include "report/Reconcile.h"

namespace report {

// What was read for each terminal: its DB or the file given in its place.
using Sources = std::array<std::string, TERMINALS>;

std::string FormatText(const Reconciliation& day, const Sources& sources);
std::string FormatCsv(const Reconciliation& day);
std::string FormatJson(const Reconciliation& day, const Sources& sources);

}  // namespace report
