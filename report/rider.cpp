// The rider statement: the rider's records picked out of one walk of the day,
// followed by the reconciliation's own accounting, and its three layouts.
#include "report/Rider.h"

#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstring>

#include "report/Times.h"

namespace report {

namespace {

using terminal::TerminalData;

// What one step of the reconciliation put into a kind: which and how much.
struct Settled {
  std::size_t kind = KIND_COUNT;
  int64_t amount = 0;
};

Settled Difference(const std::array<KindTally, KIND_COUNT>& before,
                   const std::array<KindTally, KIND_COUNT>& after) {
  Settled settled;
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    if (after[k].count == before[k].count) continue;
    assert(settled.kind == KIND_COUNT && after[k].count == before[k].count + 1);
    settled = {k, Sub(after[k].amount, before[k].amount)};
  }
  return settled;
}

void Take(RiderJourney& journey, int64_t paid, Credit credit, Settled settled) {
  journey.paid = Add(journey.paid, paid);
  journey.credit = {Add(journey.credit.subway, credit.subway), Add(journey.credit.bus, credit.bus)};
  if (settled.kind == KIND_COUNT) return;
  ++journey.kinds[settled.kind].count;
  journey.kinds[settled.kind].amount = Add(journey.kinds[settled.kind].amount, settled.amount);
}

bool IsGetOff(const TerminalData& r) {
  return r.InOutFlag == 'O';
}

}  // namespace

void AddRiderRecord(RiderStatement& st, Reconciliation& day, const PlacedRecord& placed) {
  const TerminalData& r = placed.record;
  assert(r.userID == st.userID);
  RiderRecord line{placed, Paid(r), Credited(r)};
  std::array<KindTally, KIND_COUNT> before = day.kinds;
  AddRecord(day, placed.file, r);
  Settled settled = Difference(before, day.kinds);
  line.kind = settled.kind;
  line.kindAmount = settled.amount;

  std::size_t at = st.records.size();
  bool begins = st.records.empty() || (r.InOutFlag == 'I' && r.TransferFlag == 'F');
  if (begins && !st.journeys.empty()) {
    // What the get-on pays beyond its base fare, and its credit, settle the
    // journey it leaves.
    RiderJourney& left = st.journeys.back();
    left.ending = IsGetOff(st.records.back().placed.record) ? Ending::GotOff : Ending::LeftByGetOn;
    Take(left, Sub(line.paid, r.basicFee), line.credit, settled);
    st.journeys.push_back(RiderJourney{at, at});
    Take(st.journeys.back(), r.basicFee, Credit{0, 0}, Settled{});
  } else {
    if (begins) st.journeys.push_back(RiderJourney{at, at});
    Take(st.journeys.back(), line.paid, line.credit, settled);
  }
  st.journeys.back().last = at;
  line.journey = st.journeys.size() - 1;
  st.records.push_back(line);
}

void EndRiderDay(RiderStatement& st, Reconciliation& day) {
  std::array<KindTally, KIND_COUNT> before = day.kinds;
  EndOfDay(day);
  Settled settled = Difference(before, day.kinds);
  st.endOfDayKind = settled.kind;
  st.endOfDayAmount = settled.amount;
  if (!st.journeys.empty()) {
    RiderJourney& last = st.journeys.back();
    last.ending = IsGetOff(st.records.back().placed.record) ? Ending::GotOff : Ending::OpenAtEnd;
    Take(last, 0, Credit{0, 0}, settled);
  }
  st.kinds = day.kinds;
}

effects::Status ReadRider(effects::Effects& fx, const Sources& names, bool missingIsEmpty,
                          bool threads, int32_t userID, RiderStatement& statement, WalkedFiles& files) {
  statement = RiderStatement{};
  statement.userID = userID;
  Reconciliation day;
  DayVisitor visit;
  visit.record = [&](const PlacedRecord& placed) {
    if (placed.record.userID == userID) AddRiderRecord(statement, day, placed);
    return effects::Ok();
  };
  if (effects::Status read = WalkDay(fx, names, missingIsEmpty, threads, visit, files); !read.ok())
    return read;
  EndRiderDay(statement, day);
  return effects::Ok();
}

std::string ReadRiderID(const char* value, int32_t& userID) {
  const char* end = value + std::strlen(value);
  auto [next, ec] = std::from_chars(value, end, userID);
  if (ec != std::errc{} || next != end || next == value)
    return std::string("--rider wants a user ID (a whole number), not '") + value + "'";
  return "";
}

// ------------------------------------------------------------ the layouts

namespace {

// The tag in words, and as a key for tools.
const char* TagWords(const TerminalData& r) {
  bool transfer = r.TransferFlag == 'T';
  if (r.InOutFlag == 'I') return transfer ? "on, transfer" : "on";
  if (r.InOutFlag == 'O') return transfer ? "off, transfer" : "off";
  return "neither";
}
const char* TagKey(const TerminalData& r) {
  bool transfer = r.TransferFlag == 'T';
  if (r.InOutFlag == 'I') return transfer ? "on_transfer" : "on";
  if (r.InOutFlag == 'O') return transfer ? "off_transfer" : "off";
  return "neither";
}

constexpr std::array<const char*, 3> ENDING_WORDS = {"got off", "left open by the next get-on",
                                                     "still open at the end of the day"};
constexpr std::array<const char*, 3> ENDING_KEYS = {"got_off", "left_by_get_on", "open_at_end"};

const char* Station(int32_t id) {
  const char* name = terminal::TerminalName(id);
  return name != nullptr ? name : "";
}

struct Totals {
  int64_t paid = 0;
  Credit credit{0, 0};
  int64_t difference = 0;
};

Totals TotalsOf(const RiderStatement& st) {
  Totals t;
  for (const RiderRecord& r : st.records) {
    t.paid = Add(t.paid, r.paid);
    t.credit = {Add(t.credit.subway, r.credit.subway), Add(t.credit.bus, r.credit.bus)};
  }
  t.difference = Sub(Add(t.credit.subway, t.credit.bus), t.paid);
  return t;
}

std::string Text(const RiderStatement& st, const Sources& sources) {
  std::string out;
  LocalTimes times;
  Put(out, "Statement of rider %" PRId32 ": %zu records, %zu journeys. Amounts in won.\n",
      st.userID, st.records.size(), st.journeys.size());
  Put(out, "Read: %s ... %s\n", sources.front().c_str(), sources.back().c_str());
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
  for (const RiderRecord& r : st.records) used[r.placed.file] = true;
  for (std::size_t i = 0; i < TERMINALS; ++i) {
    if (used[i])
      Put(out, "  %" PRId32 "  %s\n", terminal::TERMINAL_IDS[i],
          Station(terminal::TERMINAL_IDS[i]));
  }

  Put(out, "\nWhat each record paid and is credited\n  %3s  %7s %9s %9s %9s  %s\n", "#", "journey",
      "paid", "subway", "bus", "settled into a kind");
  for (std::size_t i = 0; i < st.records.size(); ++i) {
    const RiderRecord& r = st.records[i];
    std::string kind;
    if (r.kind < KIND_COUNT) Put(kind, "%s %" PRId64, KIND_KEYS[r.kind], r.kindAmount);
    Put(out, "  %3zu  %7zu %9" PRId64 " %9" PRId64 " %9" PRId64 "%s%s\n", i + 1, r.journey + 1,
        r.paid, r.credit.subway, r.credit.bus, kind.empty() ? "" : "  ", kind.c_str());
  }
  if (st.endOfDayKind < KIND_COUNT) {
    Put(out, "  end of the day: %s %" PRId64 "\n", KIND_KEYS[st.endOfDayKind], st.endOfDayAmount);
  }

  Put(out, "\nJourneys\n");
  for (std::size_t j = 0; j < st.journeys.size(); ++j) {
    const RiderJourney& jr = st.journeys[j];
    const TerminalData& a = st.records[jr.first].placed.record;
    const TerminalData& b = st.records[jr.last].placed.record;
    Put(out, "  %3zu  %s, %" PRId32 " to %" PRId32 ", records %zu to %zu\n", j + 1,
        times.Of(a.TagTime).readable.c_str(), a.TerminalID, b.TerminalID, jr.first + 1,
        jr.last + 1);
    Put(out, "       %s; paid %" PRId64 ", credited minus paid %" PRId64 "\n",
        ENDING_WORDS[static_cast<std::size_t>(jr.ending)], jr.paid,
        Sub(Add(jr.credit.subway, jr.credit.bus), jr.paid));
    Put(out, "       credited to the subway %" PRId64 ", to the bus %" PRId64 "\n",
        jr.credit.subway, jr.credit.bus);
  }

  Totals t = TotalsOf(st);
  Put(out, "\nCredited minus paid, by kind of journey%26s %13s\n", "count", "amount");
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out, "  %-56s %6" PRId64 " %13" PRId64 "\n", KIND_NAMES[k], st.kinds[k].count,
        st.kinds[k].amount);
  }
  Put(out, "  %-56s %6s %13" PRId64 "\n", "total", "", t.difference);
  Put(out, "\n  %-56s %20" PRId64 "\n", "paid by the rider", t.paid);
  Put(out, "  %-56s %20" PRId64 "\n", "credited to the subway", t.credit.subway);
  Put(out, "  %-56s %20" PRId64 "\n", "credited to the bus", t.credit.bus);
  return out;
}

// The records' columns, in the CSV's order.
constexpr const char* CSV_HEADER =
    "record,file,number_in_file,time,local_time,terminal,station,tag,basic_fee,non_ad_fee,"
    "add_fee,accumulated_fare,paid,credited_subway,credited_bus,journey,kind,kind_amount\n";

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
      Put(out, ",\n");
    }
  }
  if (st.endOfDayKind < KIND_COUNT) {
    Put(out, "end,,,,,,,,,,,,,,,%zu,%s,%" PRId64 "\n", st.journeys.size(),
        KIND_KEYS[st.endOfDayKind], st.endOfDayAmount);
  }
  return out;
}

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
    if (line.kind < KIND_COUNT) {
      Put(out, "\"kind\": \"%s\", \"kind_amount\": %" PRId64 "}", KIND_KEYS[line.kind],
          line.kindAmount);
    } else {
      Put(out, "\"kind\": null, \"kind_amount\": 0}");
    }
  }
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
  for (std::size_t k = 0; k < KIND_COUNT; ++k) {
    Put(out,
        "    {\"kind\": \"%s\", \"name\": %s, \"count\": %" PRId64 ", \"amount\": %" PRId64 "}%s\n",
        KIND_KEYS[k], JsonString(KIND_NAMES[k]).c_str(), st.kinds[k].count, st.kinds[k].amount,
        k + 1 < KIND_COUNT ? "," : "");
  }
  Put(out,
      "  ],\n  \"totals\": {\"paid\": %" PRId64 ", \"credited_subway\": %" PRId64
      ", \"credited_bus\": %" PRId64 ", \"difference\": %" PRId64 "}\n}\n",
      t.paid, t.credit.subway, t.credit.bus, t.difference);
  return out;
}

}  // namespace

std::string FormatRider(const RiderStatement& statement, const Sources& sources, Layout layout) {
  switch (layout) {
    case Layout::Csv:
      return Csv(statement, sources);
    case Layout::Json:
      return Json(statement, sources);
    case Layout::Text:
      break;
  }
  return Text(statement, sources);
}

}  // namespace report
