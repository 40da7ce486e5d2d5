// The layouts of the reconciliation. Each reads the same tallies through the
// FIGURES table: a figure's key, heading and value are written once, below.
#include "report/Format.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "report/Html.h"
#include "report/Output.h"
#include "report/Times.h"

namespace report {

namespace {

// Derived on demand, as the tally keeps the two companies' credits apart. The figures credited and
// credited_minus_paid and the station chart all go through here, so they can't disagree. The
// result can be negative, since either part can be.
int64_t Credited(const TerminalTally& t) {
  return Add(t.creditedSubway, t.creditedBus);
}

// One figure of a terminal, in every layout.
struct Figure {
  const char* key;      // CSV column, JSON key, HTML data-key
  const char* heading;  // the HTML table's column
  // A plain function pointer keeps the table constexpr: the lambdas below capture nothing and so
  // convert to it, and a named function such as Credited fits as well.
  int64_t (*value)(const TerminalTally&);
  bool summed;  // the network's is the sum of the terminals'; false: it has none
  bool amount;  // in won
};
// The order here is the order of the CSV columns and of the JSON keys, so a new entry in the
// middle shifts the CSV columns after it. The count in the type has to grow with the entries: one
// too high compiles, but leaves a last entry whose key and value are null, which the loops over
// FIGURES would then use.
constexpr std::array<Figure, 14> FIGURES = {{
    {"records", "records", [](const TerminalTally& t) { return t.records; }, true, false},
    {"stopped_at_line", "line that is not a record",
     [](const TerminalTally& t) { return t.stoppedAtLine; }, false, false},
    {"lines_after", "lines left unread", [](const TerminalTally& t) { return t.linesAfter; }, true,
     false},
    {"get_ons", "get-ons", [](const TerminalTally& t) { return t.getOns; }, true, false},
    {"get_offs", "get-offs", [](const TerminalTally& t) { return t.getOffs; }, true, false},
    {"transfers", "transfer get-ons", [](const TerminalTally& t) { return t.transfers; }, true,
     false},
    {"penalty_600", "records with nonAdFee 600",
     [](const TerminalTally& t) { return t.penalties[0]; }, true, false},
    {"penalty_700", "records with nonAdFee 700",
     [](const TerminalTally& t) { return t.penalties[1]; }, true, false},
    {"penalty_200", "records with nonAdFee 200",
     [](const TerminalTally& t) { return t.penalties[2]; }, true, false},
    {"paid", "paid", [](const TerminalTally& t) { return t.paid; }, true, true},
    {"credited_subway", "credited to the subway",
     [](const TerminalTally& t) { return t.creditedSubway; }, true, true},
    {"credited_bus", "credited to the bus", [](const TerminalTally& t) { return t.creditedBus; },
     true, true},
    {"credited", "credited", Credited, true, true},
    {"credited_minus_paid", "credited minus paid",
     [](const TerminalTally& t) { return Sub(Credited(t), t.paid); }, true, true},
}};
// The penalty entries read penalties[0], [1] and [2] but spell out 600, 700 and 200 in their keys
// and headings. If PENALTIES were reordered, counts would appear under the wrong amount; this
// stops the build instead.
static_assert(PENALTIES[0] == 600 && PENALTIES[1] == 700 && PENALTIES[2] == 200);

// Compares through string_view because it has to run at compile time, where strcmp can't be used.
// FigureOf is its counterpart at run time.
constexpr bool IsFigure(const char* key) {
  for (const Figure& f : FIGURES) {
    if (std::string_view(f.key) == key) return true;
  }
  return false;
}

// The tables below name figures by key: each must be one (or the end).
template <std::size_t N>
constexpr bool AreFigures(const std::array<const char*, N>& keys) {
  for (const char* key : keys) {
    // A null key is an unused slot of a fixed-size array, not a mistake. The loop goes on past it,
    // so a wrong key after a null is still found.
    if (key != nullptr && !IsFigure(key)) return false;
  }
  return true;
}

// Returns a reference into FIGURES, valid for the whole run. The keys of the text and HTML tables
// are checked by the static_asserts below, so the fallback is for a key from elsewhere: with
// NDEBUG the assert is gone and the caller gets the first figure, records.
const Figure& FigureOf(const char* key) {
  for (const Figure& f : FIGURES) {
    if (std::strcmp(f.key, key) == 0) return f;
  }
  assert(false && "a figure of FIGURES");
  return FIGURES[0];
}

// The network's value of a figure that has one.
int64_t NetworkValue(const Reconciliation& day, const Figure& f) {
  // Doesn't look at f.summed; that is up to the caller. The HTML and CSV test it first and leave
  // the cell empty, while the text tables don't test it and name only summed figures.
  int64_t sum = 0;
  for (const TerminalTally& t : day.terminals) sum = Add(sum, f.value(t));
  return sum;
}

// The network's totals, as the JSON has always named them.
struct NetworkItem {
  const char* key;
  const char* label;
  // A pointer to member, read as n.*item.field. The dot binds tighter than the .* operator, so
  // item.field is taken first and then applied to n.
  int64_t Network::*field;
};
// One list for three layouts: the text prints the label, the JSON the key, and the HTML both, the
// key as the cell's data-key. Renaming a key changes what readers of the JSON and of the HTML
// attributes look up.
constexpr std::array<NetworkItem, 5> NETWORK = {{
    {"paid", "paid by the riders", &Network::paid},
    {"credited_subway", "credited to the subway", &Network::creditedSubway},
    {"credited_bus", "credited to the bus", &Network::creditedBus},
    {"overall", "overall (fareclear's Overall Fee)", &Network::overall},
    {"difference", "credited minus paid", &Network::difference},
}};

// Stands where a terminal's id would in the CSV's first column and in the HTML row's
// data-terminal, so a reader has to expect this word among the numbers there.
constexpr const char* ALL_KEY = "all";
constexpr const char* ALL_LABEL = "all stations";

// "1111 Subway - Konkuk University"
std::string StationLabel(std::size_t i) {
  // This form is for people: the text rows, the charts and the HTML tables. The CSV and JSON write
  // the id and the name as separate fields.
  return std::to_string(records::TERMINAL_IDS[i]) + " " + records::TERMINAL_NAMES[i];
}

// Runs at compile time over each character of each name. A comma would split a name into two
// fields, and a quote or a newline would upset the row, so FormatCsv can write names bare as long
// as this holds.
constexpr bool HasNoCsvQuoting() {
  for (const char* name : records::TERMINAL_NAMES) {
    for (const char* c = name; *c != '\0'; ++c) {
      if (*c == ',' || *c == '"' || *c == '\n') return false;
    }
  }
  return true;
}
static_assert(HasNoCsvQuoting(), "station names go into CSV fields as they are");

// A time in the forms of Times.h.
LocalTime When(int64_t time) {
  LocalTimes times;
  return times.Of(static_cast<std::time_t>(time));
}

// The quotes come from JsonString, so null stands bare, as JSON needs. Callers pass whether there
// was a record at all; when there was none, time isn't looked at.
std::string JsonTime(int64_t time, bool any) {
  return any ? JsonString(When(time).iso) : "null";
}

}  // namespace

// One pass over the input, so the ampersands it adds aren't escaped again. The characters it
// replaces are ASCII, so the bytes of a UTF-8 sequence pass through unchanged. The single quote is
// left alone, which suits attributes written in double quotes, as they are here.
std::string HtmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

// ------------------------------------------------------------ text

constexpr int TEXT_LABEL_WIDTH = 31;  // "1111 Subway - Konkuk University"

// One table of the text: terminals as rows, some figures as columns.
struct TextTable {
  const char* title;
  int width;  // of each column
  // Paired with headings by position. Unused slots are null and are skipped in each list
  // separately, so both need the same number of real entries in the same order, or headings stand
  // over the wrong columns.
  std::array<const char*, 4> keys;
  // Given here and not taken from FIGURES, because the columns are narrow: credited_minus_paid is
  // headed just "difference", and the penalties by their amount.
  std::array<const char*, 4> headings;
  std::array<const char*, 3> notes;  // lines under the table, what it counts
};
// A new key should be one whose figure is summed: the last row of each table prints a sum over the
// stations without asking whether the figure has one.
constexpr std::array<TextTable, 4> TEXT_TABLES = {{
    {"Records by station",
     12,
     {"records", "get_ons", "get_offs", "transfers"},
     {"records", "get-ons", "get-offs", "transfers"},
     {"records: lines read as records; get-ons and get-offs: records with",
      "InOutFlag I and O; transfers: the get-ons among them with TransferFlag T.", nullptr}},
    {"Penalties by station",
     12,
     {"penalty_600", "penalty_700", "penalty_200", nullptr},
     {"600 won", "700 won", "200 won", nullptr},
     {"Records whose nonAdFee is that penalty, get-on or get-off alike, as the",
      "settlement credits them; the terminal charges one only on an in-in get-on.", nullptr}},
    {"Paid and credited, won",
     16,
     {"paid", "credited", "credited_minus_paid", nullptr},
     {"paid", "credited", "difference", nullptr},
     {"difference: credited minus paid, told by kind of journey below.", nullptr, nullptr}},
    {"Credited by company, won",
     16,
     {"credited_subway", "credited_bus", nullptr, nullptr},
     {"to the subway", "to the bus", nullptr, nullptr},
     {"Negative credit: a transfer's get-off subtracts what the first leg was credited.", nullptr,
      nullptr}},
}};

// Turns a misspelled key into a failed build through the static_assert below, before it could
// reach FigureOf's fallback and print the wrong column.
constexpr bool TextTablesNameFigures() {
  for (const TextTable& t : TEXT_TABLES) {
    if (!AreFigures(t.keys)) return false;
  }
  return true;
}
static_assert(TextTablesNameFigures());

void TextTableOf(std::string& out, const Reconciliation& day, const TextTable& table) {
  Put(out, "%-*s", TEXT_LABEL_WIDTH, table.title);
  for (const char* h : table.headings) {
    if (h != nullptr) Put(out, "%*s", table.width, h);
  }
  out += '\n';
  // The generic parameter lets one row printer serve both cases: a station's row passes a lambda
  // reading that terminal's tally, and the last row one that adds up all terminals.
  auto row = [&](const std::string& label, auto value) {
    Put(out, "%-*s", TEXT_LABEL_WIDTH, label.c_str());
    for (const char* key : table.keys) {
      if (key != nullptr) Put(out, "%*s", table.width, Grouped(value(FigureOf(key))).c_str());
    }
    out += '\n';
  };
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    row(StationLabel(i), [&](const Figure& f) { return f.value(day.terminals[i]); });
  }
  row(ALL_LABEL, [&](const Figure& f) { return NetworkValue(day, f); });
  for (const char* note : table.notes) {
    if (note != nullptr) Put(out, "%s\n", note);
  }
  out += '\n';
}

// Words of `text` in lines of at most `width`.
std::vector<std::string> Wrapped(const std::string& text, std::size_t width) {
  // Starts with one empty line, so the result has at least one element even for empty text;
  // KindLine relies on that when it takes lines[0].
  std::vector<std::string> lines(1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    // The 1 is the space that would join the word on. With a width of 48, a line of 43 takes a
    // word of 4 (43 + 1 + 4 = 48), while a line of 44 doesn't. An empty line takes a word of any
    // length, so an overlong word gets its own line uncut.
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width)
      lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    lines.back() += word;
    // Steps over the space. After the last word, end is text.size(), so at passes the end and the
    // loop stops.
    at = end + 1;
  }
  return lines;
}

// These three and the indent of 2 make lines of 2 + 48 + 12 + 18 = 80 characters. FormatText uses
// them for the network's lines and the heading too, so the right edges stay in line when a width
// changes.
constexpr int KIND_NAME_WIDTH = 48;
constexpr int KIND_COUNT_WIDTH = 12;
constexpr int KIND_AMOUNT_WIDTH = 18;

void KindLine(std::string& out, const std::string& name, const std::string& count,
              const std::string& amount) {
  // The count and amount go on the name's first line; the rest of a wrapped name follows below,
  // indented by 4 and not 2, so that it doesn't look like another kind.
  std::vector<std::string> lines = Wrapped(name, KIND_NAME_WIDTH);
  Put(out, "  %-*s%*s%*s\n", KIND_NAME_WIDTH, lines[0].c_str(), KIND_COUNT_WIDTH, count.c_str(),
      KIND_AMOUNT_WIDTH, amount.c_str());
  for (std::size_t i = 1; i < lines.size(); ++i) Put(out, "    %s\n", lines[i].c_str());
}

// ------------------------------------------------------------ HTML

}  // namespace

// Leaves the body element open: the caller adds the content and the closing tags, as FormatHtml
// does. The title is escaped here, so pass it plain; the style sheet goes in as it is.
void HtmlHead(std::string& out, const std::string& title) {
  // The icon link with an empty data URL keeps browsers from asking for a favicon, so the page
  // stays a single file.
  out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n";
  Put(out, "<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n", HtmlEscaped(title).c_str(),
      HTML_STYLE);
}

// Leaves the svg element open for the caller to draw in and close. The ids of the title and
// description are built from svg.id and referred to by aria-labelledby, so svg.id must be unique
// within the page. The viewBox equals the size, which makes one drawing unit one pixel unless the
// style scales it. Title and desc are escaped here.
void SvgOpen(std::string& out, const Svg& svg, const std::string& title, const std::string& desc) {
  Put(out,
      "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" viewBox=\"0 0 %d %d\" width=\"%d\" "
      "height=\"%d\" aria-labelledby=\"%s-title %s-desc\">\n<title id=\"%s-title\">%s</title>\n"
      "<desc id=\"%s-desc\">%s</desc>\n",
      svg.width, svg.height, svg.width, svg.height, svg.id.c_str(), svg.id.c_str(), svg.id.c_str(),
      HtmlEscaped(title).c_str(), svg.id.c_str(), HtmlEscaped(desc).c_str());
}

Scale ScaleOf(const std::vector<int64_t>& values, double left, double width) {
  // Both ends start at 0, so zero lies within the scale whatever the values are, as bars from 0
  // and ZeroLine need. Values 300 and 500 give 0 to 500; -200 and 500 give -200 to 500.
  double lo = 0;
  double hi = 0;
  for (int64_t v : values) {
    lo = std::min(lo, static_cast<double>(v));
    hi = std::max(hi, static_cast<double>(v));
  }
  // Happens when there are no values or all are zero. A range of 0 to 1 keeps the scale from
  // having no extent.
  if (hi == lo) hi = lo + 1;
  return {lo, hi, left, width};
}

void Bar(std::string& out, const Scale& s, int64_t from, int64_t to, double y, double h,
         const char* cls, const std::string& label) {
  double a = s.X(from);
  double b = s.X(to);
  double x = std::min(a, b);
  // At least one unit wide, so a zero or a tiny amount still shows as a sliver beside its label.
  double w = std::max(std::abs(b - a), 1.0);
  Put(out, "<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", cls, x, y,
      w, h);
  // The label goes at the end the bar points to: after it when it runs right, and before it with
  // the text anchored at its end when it runs left. A bar from 0 to 0 counts as running right.
  bool right = to >= from;
  Put(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%s</text>\n", right ? x + w + 4 : x - 4,
      y + h - 2, right ? "start" : "end", HtmlEscaped(label).c_str());
}

// SVG paints in document order, so the charts call this after their bars to have the line lie on
// top of them.
void ZeroLine(std::string& out, const Scale& s, double top, double bottom) {
  Put(out, "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#333\"/>\n", s.X(0),
      s.X(0), top, bottom);
}

// A figure's cell: `key` its JSON key, `v` exact, shown grouped for people.
std::string NumberCell(const char* key, int64_t v, const std::string& more) {
  std::string out;
  // more goes into the tag as written, so it has to be finished attributes with a leading space,
  // as HourTable builds it. The exact number is in data-value for programs, since the shown text
  // is grouped.
  Put(out, "<td class=\"n\"%s data-key=\"%s\" data-value=\"%" PRId64 "\">%s</td>", more.c_str(),
      key, v, Grouped(v).c_str());
  return out;
}

// Writes the body rows alone; the table around them and any total row are the caller's. Columns
// are name, key, count and amount, which the heading in KindTable has to match.
void KindRows(std::string& out, const std::array<KindTally, KIND_COUNT>& kinds) {
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out, "<tr data-kind=\"%s\"><th scope=\"row\">%s</th><td><code>%s</code></td>%s%s</tr>\n",
        KIND_KEYS[k], HtmlEscaped(KIND_NAMES[k]).c_str(), KIND_KEYS[k],
        NumberCell("count", kinds[k].count).c_str(), NumberCell("amount", kinds[k].amount).c_str());
  }
}

namespace {

void PaidCreditedChart(std::string& out, const Reconciliation& day) {
  constexpr int BAR = 13;
  // Four bars and a gap of 14: 4 * 13 + 14 = 66 for each station.
  constexpr int ROW = 4 * BAR + 14;
  constexpr int TOP = 8;
  // One scale for all stations and all four amounts, so bars can be compared across rows. It is
  // worked out before anything is drawn.
  std::vector<int64_t> values;
  for (const TerminalTally& t : day.terminals) {
    values.insert(values.end(), {t.paid, Credited(t), t.creditedSubway, t.creditedBus});
  }
  // Keeps CHART_VALUE_ROOM free on both sides of the bars, because a negative bar has its label on
  // the left. That is why the room is taken from the width twice.
  Scale s = ScaleOf(values, CHART_LABEL_WIDTH + CHART_VALUE_ROOM,
                    CHART_WIDTH - CHART_LABEL_WIDTH - 2 * CHART_VALUE_ROOM);
  int height = TOP + ROW * static_cast<int>(TERMINALS) + 4;
  SvgOpen(out, {"paid-credited", CHART_WIDTH, height}, "Paid and credited by station, in won",
          "For each of the six stations four bars: what its riders paid, what the rules credit "
          "for its records, and of that what they credit to the subway company and to the bus "
          "company. Bars to the left of the zero line are negative credits. The figures are in "
          "the table Paid and credited by station below.");
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    double y = TOP + ROW * static_cast<double>(i);
    // The text's y is its baseline, so 2 * 13 - 2 sets the station's name beside the second of the
    // four bars, near the middle of the group.
    Put(out, "<text x=\"0\" y=\"%.1f\">%s</text>\n", y + 2 * BAR - 2,
        HtmlEscaped(StationLabel(i)).c_str());
    Bar(out, s, 0, t.paid, y, BAR - 1, "paid", "paid " + Grouped(t.paid));
    Bar(out, s, 0, Credited(t), y + BAR, BAR - 1, "total", "credited " + Grouped(Credited(t)));
    Bar(out, s, 0, t.creditedSubway, y + 2 * BAR, BAR - 1, "subway",
        "subway " + Grouped(t.creditedSubway));
    Bar(out, s, 0, t.creditedBus, y + 3 * BAR, BAR - 1, "bus", "bus " + Grouped(t.creditedBus));
  }
  ZeroLine(out, s, TOP - 4, height - 2);
  out += "</svg>\n";
}

void HourChart(std::string& out, const Reconciliation& day) {
  constexpr int CELL_W = 26;
  constexpr int CELL_H = 22;
  constexpr int TOP = 18;
  // The busiest hour of any station, which gets the full shade; the grid thus compares stations
  // with each other as well as hours.
  int64_t most = 0;
  for (const TerminalTally& t : day.terminals) {
    for (int64_t n : t.tagsByHour) most = std::max(most, n);
  }
  int width = CHART_LABEL_WIDTH + CELL_W * static_cast<int>(HOURS_PER_DAY) + 4;
  int height = TOP + CELL_H * static_cast<int>(TERMINALS) + 4;
  SvgOpen(out, {"hours", width, height}, "Tags per hour at each station",
          "A grid of the six stations by the 24 hours of the day, local time; the darker a "
          "cell, the more records its station has in that hour. The counts are in the table "
          "Tags per hour below.");
  // A heading for every third hour only, as the cells are narrow; each cell still tells its own
  // hour in its title.
  for (std::size_t h = 0; h < HOURS_PER_DAY; h += 3) {
    Put(out, "<text x=\"%d\" y=\"12\">%02zu</text>\n",
        CHART_LABEL_WIDTH + CELL_W * static_cast<int>(h) + 3, h);
  }
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    int y = TOP + CELL_H * static_cast<int>(i);
    Put(out, "<text x=\"0\" y=\"%d\">%s</text>\n", y + CELL_H - 7,
        HtmlEscaped(StationLabel(i)).c_str());
    for (std::size_t h = 0; h < HOURS_PER_DAY; ++h) {
      int64_t n = day.terminals[i].tagsByHour[h];
      // Starts at 0.08 so that a single record can be told from the background. With a peak of 50,
      // an hour of 25 gets 0.08 + 0.92 * 0.5 = 0.54 and the peak gets 1. The test for 0 avoids
      // dividing by zero on a day without records.
      double shade =
          most == 0 ? 0 : 0.08 + 0.92 * static_cast<double>(n) / static_cast<double>(most);
      Put(out,
          "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" fill-opacity=\"%.3f\" "
          "stroke=\"#fff\"><title>%s, %02zu:00 to %02zu:00: %s records</title></rect>\n",
          CHART_LABEL_WIDTH + CELL_W * static_cast<int>(h), y, CELL_W, CELL_H,
          n == 0 ? "#e6e6e6" : "#1f5fa8", n == 0 ? 1.0 : shade,
          HtmlEscaped(StationLabel(i)).c_str(), h, h + 1, Grouped(n).c_str());
    }
  }
  out += "</svg>\n";
}

// A waterfall: each kind's bar starts where the one before it ended. Paid 1000 with kinds of +200
// and -50 gives bars from 0 to 1000, 1000 to 1200 and 1200 to 1150, then the credited bar from 0.
void ReconciliationChart(std::string& out, const Reconciliation& day) {
  constexpr int BAR = 18;
  constexpr int ROW = BAR + 8;
  constexpr int TOP = 6;
  Network n = NetworkTotals(day);
  std::vector<int64_t> values = {n.paid, n.overall};
  // A first walk through the running totals, for the scale alone. An intermediate total can lie
  // beyond both paid and overall, and its bar would run out of the chart if only those two were
  // counted.
  int64_t running = n.paid;
  for (const KindTally& k : day.kinds) {
    running = Add(running, k.amount);
    values.push_back(running);
  }
  Scale s = ScaleOf(values, CHART_LABEL_WIDTH + CHART_VALUE_ROOM,
                    CHART_WIDTH - CHART_LABEL_WIDTH - 2 * CHART_VALUE_ROOM);
  // One row for each kind, plus the paid bar above and the credited bar below.
  int rows = static_cast<int>(KIND_COUNT) + 2;
  int height = TOP + ROW * rows + 4;
  SvgOpen(out, {"reconciliation", CHART_WIDTH, height},
          "From paid to credited, by kind of journey, in won",
          "The first bar is what the riders paid; each kind of journey then adds what the rules "
          "credit for it beyond what was paid (to the right) or takes away what they do not "
          "credit (to the left); the last bar is what is credited to both companies. The figures "
          "are in the table Kinds of journey below.");
  double y = TOP;
  // Holds y by reference, so y has to be moved to the next row before label is called; the loop
  // below does it in that order.
  auto label = [&](const char* text) {
    Put(out, "<text x=\"0\" y=\"%.1f\">%s</text>\n", y + BAR - 5, HtmlEscaped(text).c_str());
  };
  label("paid by the riders");
  Bar(out, s, 0, n.paid, y, BAR, "total", Grouped(n.paid));
  // Started again from paid, since the walk for the scale left it at the last total.
  running = n.paid;
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    y += ROW;
    int64_t next = Add(running, day.kinds[k].amount);
    label(KIND_KEYS[k]);
    // A positive amount gets an explicit plus sign, to read as a step and not as a total. An
    // amount of zero is drawn as "up", without a sign.
    Bar(out, s, running, next, y, BAR, day.kinds[k].amount < 0 ? "down" : "up",
        (day.kinds[k].amount > 0 ? "+" : "") + Grouped(day.kinds[k].amount));
    running = next;
  }
  y += ROW;
  label("credited");
  Bar(out, s, 0, n.overall, y, BAR, "total", Grouped(n.overall));
  ZeroLine(out, s, TOP - 4, height - 2);
  out += "</svg>\n";
}

// The HTML's tables of the stations, each some figures as columns.
struct HtmlTable {
  const char* caption;
  bool files;  // with the file each terminal's figures were read from
  std::array<const char*, 6> keys;
};
constexpr std::array<HtmlTable, 3> HTML_TABLES = {{
    {"Records by station",
     true,
     {"records", "stopped_at_line", "lines_after", "get_ons", "get_offs", "transfers"}},
    {"Penalties by station: records whose nonAdFee is the penalty, get-on or get-off",
     false,
     {"penalty_600", "penalty_700", "penalty_200", nullptr, nullptr, nullptr}},
    {"Paid and credited by station, won",
     false,
     {"paid", "credited_subway", "credited_bus", "credited", "credited_minus_paid", nullptr}},
}};

// The same guard as for the text tables: StationTable takes both heading and value through
// FigureOf, so a misspelled key would otherwise fill a whole column with another figure.
constexpr bool HtmlTablesNameFigures() {
  for (const HtmlTable& t : HTML_TABLES) {
    if (!AreFigures(t.keys)) return false;
  }
  return true;
}
static_assert(HtmlTablesNameFigures());

// Every row needs the same cells: when table.files is set, the heading, each station and the last
// row all gain one, empty in the last. sources is indexed like day.terminals, so both must be in
// the same order of stations.
void StationTable(std::string& out, const Reconciliation& day, const Sources& sources,
                  const HtmlTable& table) {
  Put(out,
      "<div class=\"scroll\"><table class=\"stations\">\n<caption>%s</caption>\n<thead><tr>"
      "<th scope=\"col\">station</th>%s",
      HtmlEscaped(table.caption).c_str(), table.files ? "<th scope=\"col\">file</th>" : "");
  for (const char* key : table.keys) {
    if (key != nullptr) Put(out, "<th scope=\"col\">%s</th>", FigureOf(key).heading);
  }
  out += "</tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    Put(out, "<tr data-terminal=\"%" PRId32 "\"><th scope=\"row\">%s</th>",
        records::TERMINAL_IDS[i], HtmlEscaped(StationLabel(i)).c_str());
    if (table.files) {
      Put(out, "<td>%s%s</td>", HtmlEscaped(sources[i]).c_str(), t.present ? "" : " (not there)");
    }
    for (const char* key : table.keys) {
      if (key != nullptr) out += NumberCell(key, FigureOf(key).value(t));
    }
    out += "</tr>\n";
  }
  Put(out, "<tr class=\"all\" data-terminal=\"%s\"><th scope=\"row\">%s</th>%s", ALL_KEY, ALL_LABEL,
      table.files ? "<td></td>" : "");
  for (const char* key : table.keys) {
    if (key == nullptr) continue;
    const Figure& f = FigureOf(key);
    // A figure without a sum, such as stopped_at_line, still gets an empty cell, or the columns to
    // its right would move one to the left.
    out += f.summed ? NumberCell(f.key, NetworkValue(day, f)) : std::string("<td></td>");
  }
  out += "</tr>\n</tbody></table></div>\n";
}

void NetworkTable(std::string& out, const Network& n) {
  out += "<table id=\"network\">\n<caption>The network, won</caption>\n<tbody>\n";
  for (const NetworkItem& item : NETWORK) {
    Put(out, "<tr><th scope=\"row\">%s</th>%s</tr>\n", HtmlEscaped(item.label).c_str(),
        NumberCell(item.key, n.*item.field).c_str());
  }
  out += "</tbody></table>\n";
}

// The total comes from the network's difference and isn't added up from the rows above, so the two
// can be compared on the page.
void KindTable(std::string& out, const Reconciliation& day, const Network& n) {
  out +=
      "<table id=\"kinds\">\n<caption>Kinds of journey: credited minus paid</caption>\n"
      "<thead><tr><th scope=\"col\">kind</th><th scope=\"col\">key</th>"
      "<th scope=\"col\">journeys</th><th scope=\"col\">amount (won)</th></tr></thead>\n"
      "<tbody>\n";
  KindRows(out, day.kinds);
  Put(out, "<tr class=\"all\"><th scope=\"row\">total</th><td></td><td></td>%s</tr>\n",
      NumberCell("difference", n.difference).c_str());
  out += "</tbody></table>\n";
}

// Hours as rows, stations as columns: 24 rows fit a page's width.
void HourTable(std::string& out, const Reconciliation& day) {
  out +=
      "<table id=\"hours\">\n<caption>Tags per hour, local time: records by the hour of their "
      "TagTime</caption>\n<thead><tr><th scope=\"col\">hour</th>";
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    Put(out, "<th scope=\"col\">%s</th>", HtmlEscaped(StationLabel(i)).c_str());
  }
  out += "</tr></thead>\n<tbody>\n";
  for (std::size_t h = 0; h < HOURS_PER_DAY; ++h) {
    Put(out, "<tr><th scope=\"row\">%02zu:00</th>", h);
    std::string key = "h" + std::to_string(h);
    for (std::size_t i = 0; i < TERMINALS; ++i) {
      // In the other tables the row names the terminal, but here a row is an hour. Each cell
      // therefore carries its terminal itself, with the hour as its key: h0 to h23, without a
      // leading zero.
      std::string station = " data-terminal=\"" + std::to_string(records::TERMINAL_IDS[i]) + "\"";
      out += NumberCell(key.c_str(), day.terminals[i].tagsByHour[h], station);
    }
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
}

}  // namespace

// Matches the whole name exactly, case included. Returns a pointer to the table's own entry, not
// to be freed, or null for an unknown name, which the caller has to test.
const DayFormat* FindFormat(std::string_view name) {
  for (const DayFormat& f : DAY_FORMATS) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// For a message listing the choices: names a, b and c give "a, b or c", two give "a or b", and one
// stands alone. It reads DAY_FORMATS, so a new format shows up without a change here.
std::string FormatNames() {
  std::string out;
  for (std::size_t i = 0; i < DAY_FORMATS.size(); ++i) {
    if (i != 0) out += i + 1 == DAY_FORMATS.size() ? " or " : ", ";
    out += DAY_FORMATS[i].name;
  }
  return out;
}

std::string FormatText(const Reconciliation& day, const Sources& sources) {
  std::string out;
  Network n = NetworkTotals(day);
  out += "Fares paid and credited, in won (KRW)\n";
  // Without a record, the first and last tag don't stand for real times, so the count of records
  // decides and not the times themselves. The other layouts use the same test.
  if (n.records == 0) {
    out += "Period: none, the files hold no record\n\n";
  } else {
    Put(out, "Period: first tag %s\n", When(n.firstTag).named.c_str());
    Put(out, "        last tag  %s\n\n", When(n.lastTag).named.c_str());
  }
  for (const TextTable& table : TEXT_TABLES) TextTableOf(out, day, table);
  bool noted = false;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    if (!t.present) Put(out, "%s is not there: nothing set aside\n", sources[i].c_str());
    // Set before the continue below, so that a file that is absent but has no stopped line still
    // counts for the blank line after the notes.
    noted |= !t.present;
    if (t.stoppedAtLine == 0) continue;
    Put(out, "%s: line %" PRId64 " is not a record; %" PRId64 " lines after it left unread\n",
        sources[i].c_str(), t.stoppedAtLine, t.linesAfter);
    noted = true;
  }
  if (noted) out += '\n';
  out += "Network, won\n";
  for (const NetworkItem& item : NETWORK) {
    // One number column as wide as the count and amount columns together, so these figures end at
    // the same right edge as the amounts further down.
    Put(out, "  %-*s%*s\n", KIND_NAME_WIDTH, item.label, KIND_COUNT_WIDTH + KIND_AMOUNT_WIDTH,
        Grouped(n.*item.field).c_str());
  }
  // The 2 makes up for the indent that KindLine gives its rows and this heading doesn't have.
  Put(out, "\n%-*s%*s%*s\n", KIND_NAME_WIDTH + 2, "Credited minus paid, by kind of journey",
      KIND_COUNT_WIDTH, "journeys", KIND_AMOUNT_WIDTH, "amount, won");
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    KindLine(out, KIND_NAMES[k], Grouped(day.kinds[k].count), Grouped(day.kinds[k].amount));
  }
  // The empty count is padded like any other, which keeps the total under the amounts.
  KindLine(out, "total", "", Grouped(n.difference));
  return out;
}

// The sources go unused, but the parameter keeps the signature in line with the other layouts. The
// heading, the station rows and the last row are written by separate loops and must stay in the
// same order: three leading columns, the figures, two times, then the hours.
std::string FormatCsv(const Reconciliation& day, const Sources&) {
  std::string out = "terminal,station,present";
  for (const Figure& f : FIGURES) Put(out, ",%s", f.key);
  out += ",first_tag,last_tag";
  for (std::size_t h = 0; h < HOURS_PER_DAY; ++h) Put(out, ",tags_%02zu", h);
  out += '\n';
  auto times = [&](int64_t records, int64_t first, int64_t last) {
    if (records != 0) {
      Put(out, ",%s,%s", When(first).iso.c_str(), When(last).iso.c_str());
    } else {
      // Two empty fields for a station without records, so the hour columns stay in place.
      out += ",,";
    }
  };
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    Put(out, "%" PRId32 ",%s,%d", records::TERMINAL_IDS[i], records::TERMINAL_NAMES[i],
        t.present ? 1 : 0);
    for (const Figure& f : FIGURES) Put(out, ",%" PRId64, f.value(t));
    times(t.records, t.firstTag, t.lastTag);
    for (int64_t c : t.tagsByHour) Put(out, ",%" PRId64, c);
    out += '\n';
  }
  Network n = NetworkTotals(day);
  // The trailing comma leaves the "present" field empty, as it means nothing for all stations.
  // Each later value brings its own leading comma.
  Put(out, "%s,%s,", ALL_KEY, ALL_LABEL);
  for (const Figure& f : FIGURES) {
    if (f.summed) {
      Put(out, ",%" PRId64, NetworkValue(day, f));
    } else {
      out += ',';
    }
  }
  times(n.records, n.firstTag, n.lastTag);
  for (std::size_t h = 0; h < HOURS_PER_DAY; ++h) {
    int64_t c = 0;
    for (const TerminalTally& t : day.terminals) c += t.tagsByHour[h];
    Put(out, ",%" PRId64, c);
  }
  out += '\n';
  return out;
}

// Takes just the kinds and not a whole day, so it can serve any array of them; FormatCsvKinds
// below fits it to the signature of a day's layout.
std::string FormatKindsCsv(const std::array<KindTally, KIND_COUNT>& kinds) {
  std::string out = "kind,name,count,amount\n";
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out, "%s,%s,%" PRId64 ",%" PRId64 "\n", KIND_KEYS[k], KIND_NAMES[k], kinds[k].count,
        kinds[k].amount);
  }
  return out;
}

std::string FormatCsvKinds(const Reconciliation& day, const Sources&) {
  return FormatKindsCsv(day.kinds);
}

// Written by hand, so the commas are too: within a list they go before every item but the first,
// and between the objects of terminals and kinds after every one but the last. A trailing comma
// would make the JSON invalid. Strings from JsonString come already quoted, hence the bare %s for
// them.
std::string FormatJson(const Reconciliation& day, const Sources& sources) {
  std::string out = "{\n  \"terminals\": [\n";
  Network n = NetworkTotals(day);
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    Put(out, "    {\"terminal\": %" PRId32 ", \"file\": %s, \"present\": %s",
        records::TERMINAL_IDS[i], JsonString(sources[i]).c_str(), t.present ? "true" : "false");
    // All figures appear here, unlike in the HTML tables; stopped_at_line is 0 when reading didn't
    // stop. The figures have no entry for all stations: the network object below has its own,
    // shorter list.
    for (const Figure& f : FIGURES) Put(out, ", \"%s\": %" PRId64, f.key, f.value(t));
    Put(out, ", \"station\": %s, \"first_tag\": %s, \"last_tag\": %s, \"tags_by_hour\": [",
        JsonString(records::TERMINAL_NAMES[i]).c_str(),
        JsonTime(t.firstTag, t.records != 0).c_str(), JsonTime(t.lastTag, t.records != 0).c_str());
    for (std::size_t h = 0; h < HOURS_PER_DAY; ++h) {
      Put(out, "%s%" PRId64, h == 0 ? "" : ", ", t.tagsByHour[h]);
    }
    Put(out, "]}%s\n", i + 1 < TERMINALS ? "," : "");
  }
  Put(out, "  ],\n  \"network\": {");
  for (std::size_t i = 0; i < NETWORK.size(); ++i) {
    Put(out, "%s\"%s\": %" PRId64, i == 0 ? "" : ", ", NETWORK[i].key, n.*NETWORK[i].field);
  }
  Put(out, ", \"stopped\": %s, \"records\": %" PRId64 ", \"first_tag\": %s, \"last_tag\": %s},\n",
      n.stopped ? "true" : "false", n.records, JsonTime(n.firstTag, n.records != 0).c_str(),
      JsonTime(n.lastTag, n.records != 0).c_str());
  out += "  \"kinds\": [\n";
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out,
        "    {\"kind\": \"%s\", \"name\": %s, \"count\": %" PRId64 ", \"amount\": %" PRId64 "}%s\n",
        KIND_KEYS[k], JsonString(KIND_NAMES[k]).c_str(), day.kinds[k].count, day.kinds[k].amount,
        k + 1 < KIND_COUNT ? "," : "");
  }
  Put(out, "  ]\n}\n");
  return out;
}

// The descriptions of the charts refer to tables "below" by their captions, so the tables have to
// come after the charts, and a changed caption in HTML_TABLES, KindTable or HourTable needs the
// same change there. Network totals are computed once and shared by the header, the network table
// and the total of the kinds.
std::string FormatHtml(const Reconciliation& day, const Sources& sources) {
  Network n = NetworkTotals(day);
  // Goes into the page's title: the date of the first tag alone, even if the last tag falls on
  // another day. The paragraph below gives both ends.
  std::string period = n.records == 0 ? std::string("no record") : When(n.firstTag).date;
  std::string out;
  HtmlHead(out, "Fares paid and credited: " + period);
  out += "<h1>Fares paid and credited</h1>\n";
  if (n.records == 0) {
    out += "<p class=\"period\">Period: none, the files hold no record.</p>\n";
  } else {
    Put(out,
        "<p class=\"period\">Period: first tag <time id=\"first-tag\" datetime=\"%s\">%s</time>, "
        "last tag <time id=\"last-tag\" datetime=\"%s\">%s</time>.</p>\n",
        When(n.firstTag).iso.c_str(), HtmlEscaped(When(n.firstTag).named).c_str(),
        When(n.lastTag).iso.c_str(), HtmlEscaped(When(n.lastTag).named).c_str());
  }
  Put(out,
      "<p class=\"period\">All amounts are in won (KRW): %s records paid %s won, and the "
      "settlement's rules credit %s won.</p>\n",
      Grouped(n.records).c_str(), Grouped(n.paid).c_str(), Grouped(n.overall).c_str());
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    const TerminalTally& t = day.terminals[i];
    // Two separate tests, not an else: each note depends on its own field of the tally. File names
    // are escaped here, while the text layout prints them as they are.
    if (!t.present) {
      Put(out, "<p class=\"note\">%s is not there: nothing set aside.</p>\n",
          HtmlEscaped(sources[i]).c_str());
    }
    if (t.stoppedAtLine != 0) {
      Put(out,
          "<p class=\"note\">%s: line %" PRId64 " is not a record; %" PRId64
          " lines after it left unread.</p>\n",
          HtmlEscaped(sources[i]).c_str(), t.stoppedAtLine, t.linesAfter);
    }
  }
  out +=
      "<h2>Paid and credited by station</h2>\n<p class=\"legend\" aria-hidden=\"true\">"
      "<span style=\"background:#7a7a7a\"></span>paid"
      "<span style=\"background:#444\"></span>credited"
      "<span style=\"background:#1f5fa8\"></span>credited to the subway"
      "<span style=\"background:#d9822b\"></span>credited to the bus</p>\n";
  PaidCreditedChart(out, day);
  out +=
      "<p class=\"note\">A credit is negative where a transfer's get-off subtracts what the "
      "first leg of the journey was credited.</p>\n";
  out += "<h2>Tags per hour</h2>\n";
  HourChart(out, day);
  out += "<h2>From paid to credited</h2>\n";
  ReconciliationChart(out, day);
  out += "<h2>Tables</h2>\n";
  for (const HtmlTable& table : HTML_TABLES) StationTable(out, day, sources, table);
  NetworkTable(out, n);
  KindTable(out, day, n);
  HourTable(out, day);
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace report
