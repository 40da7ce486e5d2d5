// What farereport's HTML pages share: one style sheet, escaping, figures
// grouped for people, cells that keep the exact value for tools, and the
// parts of the inline SVG charts (each titled and described for screen
// readers). A page has no script and asks for nothing but itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "report/Output.h"
#include "report/Reconcile.h"

namespace report {

std::string HtmlEscaped(const std::string& s);

inline constexpr const char* HTML_STYLE = R"(
body{font:15px/1.45 system-ui,sans-serif;color:#1b1b1b;background:#fff;margin:1.5em auto;max-width:62em;padding:0 1em}
h1{font-size:1.6em;margin:0 0 .2em}h2{font-size:1.2em;margin:1.6em 0 .4em}
p.period{margin:.2em 0;color:#333}
.scroll{overflow-x:auto}
table{border-collapse:collapse;margin:.4em 0 1em;font-variant-numeric:tabular-nums}
th,td{border:1px solid #c8c8c8;padding:.2em .45em}
th{background:#f0f0f0;text-align:left;font-weight:600}
tbody th{white-space:nowrap}
#hours thead th{font-size:.85em;vertical-align:bottom}
td.n{text-align:right;white-space:nowrap}
tr.all td,tr.all th{font-weight:700;background:#f7f7f7}
svg{display:block;max-width:100%;height:auto;font:12px system-ui,sans-serif}
svg text{fill:#1b1b1b}
.paid{fill:#7a7a7a}.subway{fill:#1f5fa8}.bus{fill:#d9822b}.up{fill:#2e8540}.down{fill:#b8312f}.total{fill:#444}
.legend span{display:inline-block;width:.9em;height:.9em;margin:0 .3em 0 1em;vertical-align:-.1em}
.note{color:#444;font-size:.92em}
#records{font-size:.9em}td.t{white-space:nowrap}
)";

// The page's start, to its <body>: the style inline, an icon of its own so
// that the browser asks for none.
void HtmlHead(std::string& out, const std::string& title);

// A figure's cell: `key` its JSON key, `v` exact, shown grouped for people;
// `more` further attributes.
std::string NumberCell(const char* key, int64_t v, const std::string& more = "");

// The rows of a table of kinds: name, key, journeys, amount; each row
// data-kind, its cells data-key count and amount.
void KindRows(std::string& out, const std::array<KindTally, KIND_COUNT>& kinds);

struct Svg {
  std::string id;  // the chart's, for its title and description
  int width;
  int height;
};

void SvgOpen(std::string& out, const Svg& svg, const std::string& title, const std::string& desc);

// x of a value on a scale from lo to hi over [left, left + width].
struct Scale {
  double lo;
  double hi;
  double left;
  double width;
  double X(int64_t v) const { return left + (static_cast<double>(v) - lo) / (hi - lo) * width; }
};

// From the least of 0 and `values` to the greatest.
Scale ScaleOf(const std::vector<int64_t>& values, double left, double width);

// A bar from 0 (or `from`) to `to`, with its value written beside it.
void Bar(std::string& out, const Scale& s, int64_t from, int64_t to, double y, double h,
         const char* cls, const std::string& label);

void ZeroLine(std::string& out, const Scale& s, double top, double bottom);

constexpr int CHART_WIDTH = 900;
constexpr int CHART_LABEL_WIDTH = 230;
constexpr int CHART_VALUE_ROOM = 120;  // on each side of the bars, for their values

}  // namespace report
