// The rider statement: the rider's records picked out of one walk of the day,
// followed by the reconciliation's own accounting, and its three layouts.
#include "report/Rider.h"

#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstring>

#include "report/Html.h"
#include "report/Times.h"

namespace report {

namespace {

using records::TerminalData;

// What one step of the reconciliation put into a kind: which and how much.
struct Settled {
  // KIND_COUNT, one past the last kind, stands for no kind settled, so test for it before using
  // this as an index.
  std::size_t kind = KIND_COUNT;
  int64_t amount = 0;
};

// Finds what one AddRecord or EndOfDay call settled by comparing the tallies copied before it with
// those after it. A kind is noticed by its count, so an amount that moved without its count would
// go unseen. A kind at count 2 and amount 300 before, then count 3 and amount 250 after, gives
// that kind with -50. If no count moved, the result keeps KIND_COUNT and amount 0.
Settled Difference(const std::array<KindTally, KIND_COUNT>& before,
                   const std::array<KindTally, KIND_COUNT>& after) {
  Settled settled;
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    if (after[k].count == before[k].count) continue;
    // One step may settle at most one kind, and only once: the first half fails if an earlier kind
    // in the loop has already changed, the second if this count moved by anything but one. A
    // single Settled could not hold more, as a later kind would overwrite the earlier one.
    assert(settled.kind == KIND_COUNT && after[k].count == before[k].count + 1);
    settled = {k, Sub(after[k].amount, before[k].amount)};
  }
  return settled;
}

// Adds one share of money to a journey. The paid amount and the credit are added in every case,
// the kind's tally only when a step settled one; callers pass zeros or an empty Settled for what
// does not apply.
void Take(RiderJourney& journey, int64_t paid, Credit credit, Settled settled) {
  journey.paid = Add(journey.paid, paid);
  journey.credit = {Add(journey.credit.subway, credit.subway), Add(journey.credit.bus, credit.bus)};
  // KIND_COUNT is no kind, so the tallies below must not be indexed with it.
  if (settled.kind == KIND_COUNT) return;
  ++journey.kinds[settled.kind].count;
  journey.kinds[settled.kind].amount = Add(journey.kinds[settled.kind].amount, settled.amount);
}

bool IsGetOff(const TerminalData& r) {
  return r.InOutFlag == 'O';
}

}  // namespace

// Adds the rider's next record to the reconciliation and to the statement. Records must come in
// the order of the walk and belong to this rider alone, because whatever AddRecord settles is put
// down to this record and to the journey open at that point. A get-on that is no transfer starts a
// new journey; a transfer or a get-off continues the current one.
void AddRiderRecord(RiderStatement& st, Reconciliation& day, const PlacedRecord& placed) {
  const TerminalData& r = placed.record;
  assert(r.userID == st.userID);
  RiderRecord line{placed, Paid(r), Credited(r)};
  // A copy, taken before AddRecord: that call changes day.kinds in place, and Difference needs the
  // old tallies.
  std::array<KindTally, KIND_COUNT> before = day.kinds;
  AddRecord(day, placed.file, r);
  Settled settled = Difference(before, day.kinds);
  line.kind = settled.kind;
  line.kindAmount = settled.amount;

  // The index this record will get. It is pushed only at the very end, so until then
  // st.records.back() is still the record before it.
  std::size_t at = st.records.size();
  // The very first record opens a journey whatever its flags say, so records and journeys are both
  // empty or both filled, and the back() calls below have something to return.
  bool begins = st.records.empty() || (r.InOutFlag == 'I' && r.TransferFlag == 'F');
  if (begins && !st.journeys.empty()) {
    // What the get-on pays beyond its base fare, and its credit, settle the
    // journey it leaves.
    RiderJourney& left = st.journeys.back();
    // Judged by the record before this get-on, which is the last one of the journey being left.
    left.ending = IsGetOff(st.records.back().placed.record) ? Ending::GotOff : Ending::LeftByGetOn;
    // Example: a get-on that pays 1500 with a basicFee of 1200 gives 300 to the journey it leaves
    // and 1200 to the one it starts. Its credit and its settled kind go wholly to the journey it
    // leaves.
    Take(left, Sub(line.paid, r.basicFee), line.credit, settled);
    // Must follow the last use of `left`: push_back may move the journeys in memory and leave that
    // reference dangling.
    st.journeys.push_back(RiderJourney{at, at});
    Take(st.journeys.back(), r.basicFee, Credit{0, 0}, Settled{});
  } else {
    // In this branch `begins` is true only for the first record. There is no journey to leave
    // then, so the whole paid amount goes to the new one.
    if (begins) st.journeys.push_back(RiderJourney{at, at});
    Take(st.journeys.back(), line.paid, line.credit, settled);
  }
  // Moves on with each record, so a journey is the unbroken run of records from first to last,
  // both included.
  st.journeys.back().last = at;
  line.journey = st.journeys.size() - 1;
  st.records.push_back(line);
}

// Closes the statement and has to run once, after the last AddRiderRecord. What EndOfDay settles
// is added to the last journey and also kept apart in endOfDayKind, since no record caused it. If
// it settles nothing, endOfDayKind is KIND_COUNT, which the layouts test before they print it.
void EndRiderDay(RiderStatement& st, Reconciliation& day) {
  std::array<KindTally, KIND_COUNT> before = day.kinds;
  EndOfDay(day);
  Settled settled = Difference(before, day.kinds);
  st.endOfDayKind = settled.kind;
  st.endOfDayAmount = settled.amount;
  if (!st.journeys.empty()) {
    RiderJourney& last = st.journeys.back();
    // Without a get-off the journey is open at the end here, not left by a get-on, because no
    // further record follows.
    last.ending = IsGetOff(st.records.back().placed.record) ? Ending::GotOff : Ending::OpenAtEnd;
    Take(last, 0, Credit{0, 0}, settled);
  }
  // Copied after EndOfDay, so that the statement's tallies include what the end of the day
  // settled.
  st.kinds = day.kinds;
}

// Walks the day once and passes on only the records of userID, so `day` reconciles this rider
// alone. The statement is reset first and its old content is lost even if the walk fails. After a
// failed walk EndRiderDay has not run, and the statement may hold a part of the records. A rider
// without records is no failure: the status is Ok and the statement has no records and no
// journeys.
effects::Status ReadRider(effects::Effects& fx, const Sources& names, bool missingIsEmpty,
                          bool threads, int32_t userID, RiderStatement& statement,
                          WalkedFiles& files) {
  statement = RiderStatement{};
  statement.userID = userID;
  Reconciliation day;
  DayVisitor visit;
  // Holds references to locals and parameters of this call, so the visitor must not be kept beyond
  // it.
  visit.record = [&](const PlacedRecord& placed) {
    if (placed.record.userID == userID) AddRiderRecord(statement, day, placed);
    return effects::Ok();
  };
  if (effects::Status read = WalkDay(fx, names, missingIsEmpty, threads, visit, files); !read.ok())
    return read;
  EndRiderDay(statement, day);
  return effects::Ok();
}

// Returns no refusal when the whole of `value` is one number that fits an int32_t. from_chars
// skips no blanks and takes no plus sign, so " 7" and "+7" are refused, while "-7" passes. `value`
// must not be null. After a refusal userID is not to be used: "12x" has already stored 12 in it.
cli::Refusal ReadRiderID(const char* value, int32_t& userID) {
  const char* end = value + std::strlen(value);
  auto [next, ec] = std::from_chars(value, end, userID);
  // ec catches text that is no number, the empty string included, and numbers out of range; next
  // != end catches anything left over after the digits.
  if (ec != std::errc{} || next != end || next == value)
    return std::string("--rider wants a user ID (a whole number), not '") + value + "'";
  return std::nullopt;
}

// ------------------------------------------------------------ the layouts

namespace {

// The tag in words, and as a key for tools.
const char* TagWords(const TerminalData& r) {
  // Any flag but 'T' counts as no transfer, and a record that is neither on nor off drops the
  // transfer flag altogether.
  bool transfer = r.TransferFlag == 'T';
  if (r.InOutFlag == 'I') return transfer ? "on, transfer" : "on";
  if (r.InOutFlag == 'O') return transfer ? "off, transfer" : "off";
  return "neither";
}
// Has to branch just as TagWords does, because the page puts this key into data-value next to the
// words.
const char* TagKey(const TerminalData& r) {
  bool transfer = r.TransferFlag == 'T';
  if (r.InOutFlag == 'I') return transfer ? "on_transfer" : "on";
  if (r.InOutFlag == 'O') return transfer ? "off_transfer" : "off";
  return "neither";
}

// Indexed by the numeric value of Ending, so the order here must follow the order of its
// enumerators.
constexpr std::array<const char*, 3> ENDING_WORDS = {"got off", "left open by the next get-on",
                                                     "still open at the end of the day"};
// Same order as ENDING_WORDS; the JSON prints these and the page uses them as data-value.
constexpr std::array<const char*, 3> ENDING_KEYS = {"got_off", "left_by_get_on", "open_at_end"};

// Turns a null name into an empty string, since the result goes to %s and into std::string,
// neither of which may be given a null pointer.
const char* Station(int32_t id) {
  const char* name = records::TerminalName(id);
  return name != nullptr ? name : "";
}

struct Totals {
  int64_t paid = 0;
  Credit credit{0, 0};
  int64_t difference = 0;
};

// Sums over the records, not the journeys. Both ways agree, because the two parts into which
// AddRiderRecord splits a get-on add up to its paid amount again. With 2500 paid, 1200 credited to
// the subway and 900 to the bus, the difference is -400.
Totals TotalsOf(const RiderStatement& st) {
  Totals t;
  for (const RiderRecord& r : st.records) {
    t.paid = Add(t.paid, r.paid);
    t.credit = {Add(t.credit.subway, r.credit.subway), Add(t.credit.bus, r.credit.bus)};
  }
  t.difference = Sub(Add(t.credit.subway, t.credit.bus), t.paid);
  return t;
}

// Builds the layout for people, section by section. Records and journeys are stored from 0 and
// shown from 1, hence the + 1 wherever an index is printed. The sources must not be empty, as
// their first and last names are printed.
std::string Text(const RiderStatement& st, const Sources& sources) {
  std::string out;
  LocalTimes times;
  Put(out, "Statement of rider %" PRId32 ": %zu records, %zu journeys. Amounts in won.\n",
      st.userID, st.records.size(), st.journeys.size());
  Put(out, "Read: %s ... %s\n", sources.front().c_str(), sources.back().c_str());
  // A rider without records gets just the two heading lines, with no empty tables or zero totals.
  if (st.records.empty()) return out;

  Put(out, "\nRecords\n  %3s  %-26s %4s  %-13s %5s %6s %5s %6s\n", "#", "time, local", "term",
      "tag", "basic", "non-ad", "add", "accum");
  for (std::size_t i = 0; i < st.records.size(); ++i) {
    const TerminalData& r = st.records[i].placed.record;
    Put(out,
        "  %3zu  %-26s %4" PRId32 "  %-13s %5" PRId32 " %6" PRId32 " %5" PRId32 " %6" PRId32 "\n",
        i + 1, times.Of(r.TagTime).readable.c_str(), r.TerminalID, TagWords(r), r.basicFee,
        r.nonAdFee, r.addFee, r.accureMoney);
  }
  Put(out, "\nTerminals\n");
  std::array<bool, TERMINALS> used{};
  // The file index of a record also selects its terminal in TERMINAL_IDS. Marking first and
  // printing afterwards lists each terminal once, in the order of that table and not in the order
  // of the visits.
  for (const RiderRecord& r : st.records) used[r.placed.file] = true;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    if (used[i])
      Put(out, "  %" PRId32 "  %s\n", records::TERMINAL_IDS[i], Station(records::TERMINAL_IDS[i]));
  }

  Put(out, "\nWhat each record paid and is credited\n  %3s  %7s %9s %9s %9s  %s\n", "#", "journey",
      "paid", "subway", "bus", "settled into a kind");
  for (std::size_t i = 0; i < st.records.size(); ++i) {
    const RiderRecord& r = st.records[i];
    // Stays empty for a record that settled nothing; the separating blanks are then left out too,
    // so the line has no trailing spaces.
    std::string kind;
    if (r.kind < KIND_COUNT) Put(kind, "%s %" PRId64, KIND_KEYS[r.kind], r.kindAmount);
    Put(out, "  %3zu  %7zu %9" PRId64 " %9" PRId64 " %9" PRId64 "%s%s\n", i + 1, r.journey + 1,
        r.paid, r.credit.subway, r.credit.bus, kind.empty() ? "" : "  ", kind.c_str());
  }
  // Shown on a line of its own, as this amount belongs to none of the numbered records.
  if (st.endOfDayKind < KIND_COUNT) {
    Put(out, "  end of the day: %s %" PRId64 "\n", KIND_KEYS[st.endOfDayKind], st.endOfDayAmount);
  }

  Put(out, "\nJourneys\n");
  for (std::size_t j = 0; j < st.journeys.size(); ++j) {
    const RiderJourney& jr = st.journeys[j];
    // first and last are indexes into st.records, so the journey's start time and both terminals
    // are looked up there.
    const TerminalData& a = st.records[jr.first].placed.record;
    const TerminalData& b = st.records[jr.last].placed.record;
    Put(out, "  %3zu  %s, %" PRId32 " to %" PRId32 ", records %zu to %zu\n", j + 1,
        times.Of(a.TagTime).readable.c_str(), a.TerminalID, b.TerminalID, jr.first + 1,
        jr.last + 1);
    // The same sum as Totals::difference, for one journey: negative when the rider paid more than
    // was credited.
    Put(out, "       %s; paid %" PRId64 ", credited minus paid %" PRId64 "\n",
        ENDING_WORDS[static_cast<std::size_t>(jr.ending)], jr.paid,
        Sub(Add(jr.credit.subway, jr.credit.bus), jr.paid));
    Put(out, "       credited to the subway %" PRId64 ", to the bus %" PRId64 "\n",
        jr.credit.subway, jr.credit.bus);
  }

  Totals t = TotalsOf(st);
  // The widths line up with the rows below: this title has 39 characters and 26 more reach column
  // 65, just as 2 + 56 + 1 + 6 do in a row.
  Put(out, "\nCredited minus paid, by kind of journey%26s %13s\n", "count", "amount");
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    // Kinds with a count of 0 are printed as well, so the table has the same rows for every rider.
    Put(out, "  %-56s %6" PRId64 " %13" PRId64 "\n", KIND_NAMES[k], st.kinds[k].count,
        st.kinds[k].amount);
  }
  // Taken from the records through TotalsOf, not summed from the rows above, so it can be held
  // against them.
  Put(out, "  %-56s %6s %13" PRId64 "\n", "total", "", t.difference);
  // The width of 20 spans the count and amount columns with the blank between them, 6 + 1 + 13,
  // which keeps the figures flush right.
  Put(out, "\n  %-56s %20" PRId64 "\n", "paid by the rider", t.paid);
  Put(out, "  %-56s %20" PRId64 "\n", "credited to the subway", t.credit.subway);
  Put(out, "  %-56s %20" PRId64 "\n", "credited to the bus", t.credit.bus);
  return out;
}

// The records' columns, in the CSV's order.
constexpr const char* CSV_HEADER =
    "record,file,number_in_file,time,local_time,terminal,station,tag,basic_fee,non_ad_fee,"
    "add_fee,accumulated_fare,paid,credited_subway,credited_bus,journey,kind,kind_amount\n";

// Writes one row per record, with fields in the order of CSV_HEADER; a column added or moved there
// has to change in the format, its arguments and the end row below too. Without records the header
// stands alone, unless the end of the day settled a kind.
std::string Csv(const RiderStatement& st, const Sources& sources) {
  std::string out = CSV_HEADER;
  LocalTimes times;
  for (std::size_t i = 0; i < st.records.size(); ++i) {
    const RiderRecord& line = st.records[i];
    const TerminalData& r = line.placed.record;
    Put(out,
        "%zu,%s,%" PRId64 ",%lld,%s,%" PRId32 ",%s,%s,%" PRId32 ",%" PRId32 ",%" PRId32 ",%" PRId32
        ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%zu,",
        i + 1, sources[line.placed.file].c_str(), line.placed.number,
        static_cast<long long>(r.TagTime), times.Of(r.TagTime).iso.c_str(), r.TerminalID,
        Station(r.TerminalID), TagKey(r), r.basicFee, r.nonAdFee, r.addFee, r.accureMoney,
        line.paid, line.credit.subway, line.credit.bus, line.journey + 1);
    if (line.kind < KIND_COUNT) {
      Put(out, "%s,%" PRId64 "\n", KIND_KEYS[line.kind], line.kindAmount);
    } else {
      // The row so far ends in a comma, so this one more comma leaves both kind and kind_amount
      // empty.
      Put(out, ",\n");
    }
  }
  if (st.endOfDayKind < KIND_COUNT) {
    // A row for the end of the day, with "end" in place of a record number. The run of commas
    // leaves the columns up to journey empty, and the number of journeys is also the number of the
    // last one, to which the amount was added.
    Put(out, "end,,,,,,,,,,,,,,,%zu,%s,%" PRId64 "\n", st.journeys.size(),
        KIND_KEYS[st.endOfDayKind], st.endOfDayAmount);
  }
  return out;
}

// Writes the object by hand, with the comma put before each element but the first. File and
// station names go through JsonString, which supplies their quotes; the tag, ending and kind keys
// are quoted in the format itself.
std::string Json(const RiderStatement& st, const Sources& sources) {
  std::string out;
  LocalTimes times;
  Put(out, "{\n  \"rider\": %" PRId32 ",\n  \"records\": [", st.userID);
  for (std::size_t i = 0; i < st.records.size(); ++i) {
    const RiderRecord& line = st.records[i];
    const TerminalData& r = line.placed.record;
    Put(out,
        "%s\n    {\"record\": %zu, \"file\": %s, \"number_in_file\": %" PRId64
        ", \"time\": %lld, \"local_time\": \"%s\", \"terminal\": %" PRId32
        ", \"station\": %s, \"tag\": \"%s\", \"basic_fee\": %" PRId32 ", \"non_ad_fee\": %" PRId32
        ", \"add_fee\": %" PRId32 ", \"accumulated_fare\": %" PRId32 ", \"paid\": %" PRId64
        ", \"credited_subway\": %" PRId64 ", \"credited_bus\": %" PRId64 ", \"journey\": %zu, ",
        i == 0 ? "" : ",", i + 1, JsonString(sources[line.placed.file]).c_str(), line.placed.number,
        static_cast<long long>(r.TagTime), times.Of(r.TagTime).iso.c_str(), r.TerminalID,
        JsonString(Station(r.TerminalID)).c_str(), TagKey(r), r.basicFee, r.nonAdFee, r.addFee,
        r.accureMoney, line.paid, line.credit.subway, line.credit.bus, line.journey + 1);
    // Both members are written either way, so each record has the same keys: a record that settled
    // nothing has a null kind and the amount 0.
    if (line.kind < KIND_COUNT) {
      Put(out, "\"kind\": \"%s\", \"kind_amount\": %" PRId64 "}", KIND_KEYS[line.kind],
          line.kindAmount);
    } else {
      Put(out, "\"kind\": null, \"kind_amount\": 0}");
    }
  }
  // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
  // own.
  Put(out, "%s],\n  \"end_of_day\": ", st.records.empty() ? "" : "\n  ");
  if (st.endOfDayKind < KIND_COUNT) {
    Put(out, "{\"kind\": \"%s\", \"kind_amount\": %" PRId64 "},\n", KIND_KEYS[st.endOfDayKind],
        st.endOfDayAmount);
  } else {
    Put(out, "null,\n");
  }
  Put(out, "  \"journeys\": [");
  for (std::size_t j = 0; j < st.journeys.size(); ++j) {
    const RiderJourney& jr = st.journeys[j];
    const TerminalData& a = st.records[jr.first].placed.record;
    const TerminalData& b = st.records[jr.last].placed.record;
    Put(out,
        "%s\n    {\"journey\": %zu, \"first_record\": %zu, \"last_record\": %zu, \"from\": %" PRId32
        ", \"to\": %" PRId32 ", \"ending\": \"%s\", \"paid\": %" PRId64
        ", \"credited_subway\": %" PRId64 ", \"credited_bus\": %" PRId64 ", \"kinds\": {",
        j == 0 ? "" : ",", j + 1, jr.first + 1, jr.last + 1, a.TerminalID, b.TerminalID,
        ENDING_KEYS[static_cast<std::size_t>(jr.ending)], jr.paid, jr.credit.subway, jr.credit.bus);
    // The loop index cannot decide about the comma here, because kinds with a count of 0 are
    // skipped and the first one printed may have any k.
    bool first = true;
    for (std::size_t k = 0; k < KIND_COUNT; ++k) {
      if (jr.kinds[k].count == 0) continue;
      Put(out, "%s\"%s\": {\"count\": %" PRId64 ", \"amount\": %" PRId64 "}", first ? "" : ", ",
          KIND_KEYS[k], jr.kinds[k].count, jr.kinds[k].amount);
      first = false;
    }
    Put(out, "}}");
  }
  Totals t = TotalsOf(st);
  Put(out, "%s],\n  \"kinds\": [\n", st.journeys.empty() ? "" : "\n  ");
  // Unlike the kinds inside a journey, this list names every kind, even with a count of 0, so the
  // last index is known and decides about the comma.
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out,
        "    {\"kind\": \"%s\", \"name\": %s, \"count\": %" PRId64 ", \"amount\": %" PRId64 "}%s\n",
        KIND_KEYS[k], JsonString(KIND_NAMES[k]).c_str(), st.kinds[k].count, st.kinds[k].amount,
        k + 1 < KIND_COUNT ? "," : "");
  }
  // The text has to end in a newline, a closing brace and a newline: WithRiderSalesJson asserts
  // that ending and cuts it off to add its own members.
  Put(out,
      "  ],\n  \"totals\": {\"paid\": %" PRId64 ", \"credited_subway\": %" PRId64
      ", \"credited_bus\": %" PRId64 ", \"difference\": %" PRId64 "}\n}\n",
      t.paid, t.credit.subway, t.credit.bus, t.difference);
  return out;
}

// A cell of text for people that keeps its value for tools.
std::string TextCell(const char* key, const std::string& value, const std::string& shown) {
  std::string out;
  // The key is written as it stands, so it must hold nothing that needs escaping; value and shown
  // are escaped here, and callers pass them raw.
  Put(out, "<td data-key=\"%s\" data-value=\"%s\">%s</td>", key, HtmlEscaped(value).c_str(),
      HtmlEscaped(shown).c_str());
  return out;
}

// Each journey's paid and credits as bars: a rider's day has a few.
void JourneyChart(std::string& out, const RiderStatement& st) {
  constexpr int BAR = 13;
  // Three bars and a gap of 12, so 51 units for each journey.
  constexpr int ROW = 3 * BAR + 12;
  constexpr int TOP = 8;
  std::vector<int64_t> values;
  // All values of all journeys go into one scale, so that bars can be compared between journeys as
  // well as within one.
  for (const RiderJourney& j : st.journeys) {
    values.insert(values.end(), {j.paid, j.credit.subway, j.credit.bus});
  }
  // Keeps the label column free on the left, and room for a printed value on both sides, since a
  // negative bar extends to the left of zero.
  Scale s = ScaleOf(values, CHART_LABEL_WIDTH + CHART_VALUE_ROOM,
                    CHART_WIDTH - CHART_LABEL_WIDTH - 2 * CHART_VALUE_ROOM);
  // Grows with the number of journeys: two of them need 8 + 2 * 51 + 4 = 114.
  int height = TOP + ROW * static_cast<int>(st.journeys.size()) + 4;
  SvgOpen(out, {"journeys-chart", CHART_WIDTH, height}, "Paid and credited by journey, in won",
          "For each of the rider's journeys three bars: what the rider paid for it, and what "
          "the rules credit for it to the subway company and to the bus company. Bars to the "
          "left of the zero line are negative credits. The figures are in the table Journeys "
          "below.");
  for (std::size_t j = 0; j < st.journeys.size(); ++j) {
    const RiderJourney& jr = st.journeys[j];
    double y = TOP + ROW * static_cast<double>(j);
    // The text's baseline lies 24 below the top of the row, which puts the label beside the middle
    // bar, from 13 to 25.
    Put(out, "<text x=\"0\" y=\"%.1f\">journey %zu, %" PRId32 " to %" PRId32 "</text>\n",
        y + 2 * BAR - 2, j + 1, st.records[jr.first].placed.record.TerminalID,
        st.records[jr.last].placed.record.TerminalID);
    // A bar is one unit lower than its slot of 13, which leaves a thin gap to the next bar.
    Bar(out, s, 0, jr.paid, y, BAR - 1, "paid", "paid " + Grouped(jr.paid));
    Bar(out, s, 0, jr.credit.subway, y + BAR, BAR - 1, "subway",
        "subway " + Grouped(jr.credit.subway));
    Bar(out, s, 0, jr.credit.bus, y + 2 * BAR, BAR - 1, "bus", "bus " + Grouped(jr.credit.bus));
  }
  ZeroLine(out, s, TOP - 4, height - 2);
  out += "</svg>\n";
}

// The page: the same figures as the JSON, under the same keys (data-key),
// each exact in its data-value.
std::string Html(const RiderStatement& st, const Sources& sources) {
  LocalTimes times;
  Totals t = TotalsOf(st);
  std::string out;
  HtmlHead(out, "Statement of rider " + std::to_string(st.userID));
  Put(out,
      "<h1>Statement of rider <span id=\"rider\">%" PRId32
      "</span></h1>\n"
      "<p class=\"period\">%zu records, %zu journeys, read from %s ... %s. All amounts are in "
      "won (KRW).</p>\n",
      st.userID, st.records.size(), st.journeys.size(), HtmlEscaped(sources.front()).c_str(),
      HtmlEscaped(sources.back()).c_str());
  // front() and back() need at least one record, and the chart needs a journey, so an empty
  // statement skips both. The tables below are still written, without rows.
  if (!st.records.empty()) {
    // Held by value, so the second call to Of cannot disturb it. `last` may stay a reference, as
    // Of is not called again before it is used.
    const LocalTime first = times.Of(st.records.front().placed.record.TagTime);
    const LocalTime& last = times.Of(st.records.back().placed.record.TagTime);
    Put(out,
        "<p class=\"period\">First record <time datetime=\"%s\">%s</time>, last record "
        "<time datetime=\"%s\">%s</time>.</p>\n",
        first.iso.c_str(), HtmlEscaped(first.named).c_str(), last.iso.c_str(),
        HtmlEscaped(last.named).c_str());
    out +=
        "<h2>Paid and credited by journey</h2>\n<p class=\"legend\" aria-hidden=\"true\">"
        "<span style=\"background:#7a7a7a\"></span>paid"
        "<span style=\"background:#1f5fa8\"></span>credited to the subway"
        "<span style=\"background:#d9822b\"></span>credited to the bus</p>\n";
    JourneyChart(out, st);
    out +=
        "<p class=\"note\">A credit is negative where a transfer's get-off subtracts what the "
        "first leg of the journey was credited.</p>\n";
  }

  out +=
      "<h2>Records</h2>\n<div class=\"scroll\"><table id=\"records\">\n<caption>Every record of "
      "the rider in journey order, what it paid and what it is credited</caption>\n<thead><tr>"
      "<th scope=\"col\">#</th><th scope=\"col\">time, local</th><th scope=\"col\">station</th>"
      "<th scope=\"col\">tag</th><th scope=\"col\">basic fee</th><th scope=\"col\">non-ad fee"
      "</th><th scope=\"col\">add fee</th><th scope=\"col\">accumulated fare</th>"
      "<th scope=\"col\">paid</th><th scope=\"col\">credited to the subway</th>"
      "<th scope=\"col\">credited to the bus</th><th scope=\"col\">journey</th>"
      "<th scope=\"col\">settled into a kind</th><th scope=\"col\">file, line</th></tr></thead>\n"
      "<tbody>\n";
  // Writes 14 cells per row in the order of the head above; a column has to be added in both
  // places.
  for (std::size_t i = 0; i < st.records.size(); ++i) {
    const RiderRecord& line = st.records[i];
    const TerminalData& r = line.placed.record;
    const LocalTime& at = times.Of(r.TagTime);
    Put(out, "<tr data-record=\"%zu\"><th scope=\"row\">%zu</th>", i + 1, i + 1);
    Put(out,
        "<td class=\"t\" data-key=\"local_time\" data-value=\"%s\"><time datetime=\"%s\">%s"
        "</time></td>",
        at.iso.c_str(), at.iso.c_str(), HtmlEscaped(at.readable).c_str());
    // The data-value is the bare terminal number, while the cell shows the number with the station
    // name.
    Put(out, "<td class=\"t\" data-key=\"terminal\" data-value=\"%" PRId32 "\">%s</td>",
        r.TerminalID,
        HtmlEscaped(std::to_string(r.TerminalID) + " " + Station(r.TerminalID)).c_str());
    out += TextCell("tag", TagKey(r), TagWords(r));
    out += NumberCell("basic_fee", r.basicFee);
    out += NumberCell("non_ad_fee", r.nonAdFee);
    out += NumberCell("add_fee", r.addFee);
    out += NumberCell("accumulated_fare", r.accureMoney);
    out += NumberCell("paid", line.paid);
    out += NumberCell("credited_subway", line.credit.subway);
    out += NumberCell("credited_bus", line.credit.bus);
    out += NumberCell("journey", static_cast<int64_t>(line.journey + 1));
    if (line.kind < KIND_COUNT) {
      out += TextCell("kind", KIND_KEYS[line.kind],
                      std::string(KIND_KEYS[line.kind]) + " " + Grouped(line.kindAmount));
    } else {
      // An empty cell rather than none, or the file cell would slide under the heading of the
      // kind.
      out += TextCell("kind", "", "");
    }
    out += TextCell("file", sources[line.placed.file],
                    sources[line.placed.file] + ":" + std::to_string(line.placed.number));
    out += "</tr>\n";
  }
  out += "</tbody></table></div>\n";
  // Stands below the table because no record settled this amount; the paragraph is left out when
  // the end of the day settled nothing.
  if (st.endOfDayKind < KIND_COUNT) {
    Put(out,
        "<p id=\"end-of-day\" data-kind=\"%s\" data-value=\"%" PRId64
        "\">At the end of the "
        "day the open journey settled into <code>%s</code>: %s won.</p>\n",
        KIND_KEYS[st.endOfDayKind], st.endOfDayAmount, KIND_KEYS[st.endOfDayKind],
        Grouped(st.endOfDayAmount).c_str());
  }

  out +=
      "<h2>Journeys</h2>\n<div class=\"scroll\"><table id=\"journeys\">\n<caption>The journeys "
      "rebuilt from the records, and what each is credited to which company</caption>\n"
      "<thead><tr><th scope=\"col\">journey</th><th scope=\"col\">first record</th>"
      "<th scope=\"col\">last record</th><th scope=\"col\">from</th><th scope=\"col\">to</th>"
      "<th scope=\"col\">ending</th><th scope=\"col\">paid</th>"
      "<th scope=\"col\">credited to the subway</th><th scope=\"col\">credited to the bus</th>"
      "</tr></thead>\n<tbody>\n";
  for (std::size_t j = 0; j < st.journeys.size(); ++j) {
    const RiderJourney& jr = st.journeys[j];
    int32_t from = st.records[jr.first].placed.record.TerminalID;
    int32_t to = st.records[jr.last].placed.record.TerminalID;
    // data-journey matches the number in the journey cell of the records table, both counted from
    // 1.
    Put(out, "<tr data-journey=\"%zu\"><th scope=\"row\">%zu</th>", j + 1, j + 1);
    out += NumberCell("first_record", static_cast<int64_t>(jr.first + 1));
    out += NumberCell("last_record", static_cast<int64_t>(jr.last + 1));
    out += TextCell("from", std::to_string(from), std::to_string(from) + " " + Station(from));
    out += TextCell("to", std::to_string(to), std::to_string(to) + " " + Station(to));
    // The key goes to tools and the words to the reader; both arrays are read at the same index.
    out += TextCell("ending", ENDING_KEYS[static_cast<std::size_t>(jr.ending)],
                    ENDING_WORDS[static_cast<std::size_t>(jr.ending)]);
    out += NumberCell("paid", jr.paid);
    out += NumberCell("credited_subway", jr.credit.subway);
    out += NumberCell("credited_bus", jr.credit.bus);
    out += "</tr>\n";
  }
  out += "</tbody></table></div>\n";

  out +=
      "<h2>Kinds of journey</h2>\n<table id=\"kinds\">\n<caption>The rider's kinds of journey: "
      "credited minus paid</caption>\n<thead><tr><th scope=\"col\">kind</th>"
      "<th scope=\"col\">key</th><th scope=\"col\">journeys</th>"
      "<th scope=\"col\">amount (won)</th></tr></thead>\n<tbody>\n";
  KindRows(out, st.kinds);
  out += "</tbody></table>\n";

  out += "<table id=\"totals\">\n<caption>The rider's totals, won</caption>\n<tbody>\n";
  // The keys are those of the totals object in the JSON, and the order must match `labels`,
  // because the loop pairs the two by index.
  const std::array<std::pair<const char*, int64_t>, 4> totals = {{
      {"paid", t.paid},
      {"credited_subway", t.credit.subway},
      {"credited_bus", t.credit.bus},
      {"difference", t.difference},
  }};
  const std::array<const char*, 4> labels = {"paid by the rider", "credited to the subway",
                                             "credited to the bus", "credited minus paid"};
  for (std::size_t i = 0; i < totals.size(); ++i) {
    Put(out, "<tr><th scope=\"row\">%s</th>%s</tr>\n", labels[i],
        NumberCell(totals[i].first, totals[i].second).c_str());
  }
  // Closes the body and the document that HtmlHead began, so nothing may be appended to the page
  // after this.
  out += "</tbody></table>\n</body>\n</html>\n";
  return out;
}

}  // namespace

// Picks the layout for a finished statement: run EndRiderDay first, or the endings, the tallies
// and the end of the day are not filled in. `sources` must be the list that the records' file
// indexes refer to.
std::string FormatRider(const RiderStatement& statement, const Sources& sources, Layout layout) {
  switch (layout) {
    case Layout::Csv:
      return Csv(statement, sources);
    case Layout::CsvKinds:
      return FormatKindsCsv(statement.kinds);
    case Layout::Json:
      return Json(statement, sources);
    case Layout::Html:
      return Html(statement, sources);
    case Layout::Text:
      // Leaves the switch for the return below, which also gives every path through the function a
      // result.
      break;
  }
  return Text(statement, sources);
}

}  // namespace report
