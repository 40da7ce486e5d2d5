// The riders of a simulated day and their tags through the terminal's chain.
//
// Every rider has a card in memory and one pending action (get on or get off
// at a terminal, at a time). Actions run in time order from one event heap;
// each runs the terminal's sensor handler over effects in memory that hold the
// current rider's card and the simulated clock, so routing, pricing, the
// balance check and the card and DB bytes are the terminal's own.
#include "DayGen.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "effects/MemoryEffects.h"
#include "report/Kinds.h"
#include "terminal/TerminalHDR.h"

namespace daygen {

namespace {

using records::BusTerm_ID;
using records::CardData;
using records::TerminalData;

// How riders behave, in permille.
constexpr int64_t BUS_TRIP = 300;       // a journey starts at the bus station
constexpr int64_t FORGET_GET_OFF = 30;  // a leg is never tagged off
constexpr int64_t REPEAT_GET_OFF = 15;  // the get-off is tagged a second time
constexpr int64_t TRANSFER = 250;       // the journey goes on at the other kind
constexpr int64_t MISS_WINDOW = 100;    // of those, too late for a transfer
constexpr int64_t TOP_UP_AFTER_REFUSAL = 700;
constexpr int64_t TOP_UP_WHEN_LOW = 500;
constexpr int32_t LOW_BALANCE = 3000;

// How long things take, in seconds: [min, max].
struct Span {
  int64_t min;
  int64_t max;
};
constexpr Span FIRST_TAG = {0, 3 * 3600};
constexpr Span IDLE = {10 * 60, 150 * 60};
constexpr Span SUBWAY_RIDE = {120, 2400};
constexpr Span BUS_RIDE = {0, 300};  // covers every bus ride fee, 0 to the cap
constexpr Span TRANSFER_GAP = {0, records::TRANSFER_WINDOW_SECONDS};
constexpr Span LATE_GAP = {records::TRANSFER_WINDOW_SECONDS + 1, 40};
constexpr Span REPEAT_GAP = {1, 10};
constexpr Span RETRY_GAP = {30, 120};

// splitmix64: small, fast and the same everywhere.
uint64_t Next(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
int64_t Below(uint64_t& state, int64_t n) {
  assert(n > 0);
  return static_cast<int64_t>(Next(state) % static_cast<uint64_t>(n));
}
bool Chance(uint64_t& state, int64_t permille) {
  return Below(state, 1000) < permille;
}
int64_t In(uint64_t& state, Span s) {
  return s.min + Below(state, s.max - s.min + 1);
}

enum class Act : uint8_t { GetOn, GetOff };

struct Rider {
  CardData card;
  // The generator's own view of the journey, from accepted tags only.
  int64_t lastTagTime;
  bool lastTagAtBus;
  bool onBoard = false;
  bool legByTransfer = false;
  bool legOnBus = false;
  // The pending action.
  Act next = Act::GetOn;
  int32_t at = 0;
};

struct Event {
  int64_t time;
  int32_t rider;
};
// Earliest first; ties in rider order, so a seed always gives the same day.
bool Later(const Event& a, const Event& b) {
  return a.time != b.time ? a.time > b.time : a.rider > b.rider;
}

// Where the day's tags run: effects in memory, the console not kept, and
// what each accepted tag leaves for the sink.
struct Day {
  effects::MemoryEffects fx;
  const RecordSink& sink;
  DaySummary& summary;
};

// Runs one tag through the terminal; true when it was accepted, that is when
// it appended its record.
bool Tag(Day& day, Rider& r, int64_t now, Act act) {
  day.fx.now = now;
  day.fx.PutFile(records::CARD_FILE_NAME, records::FormatCard(r.card));
  const char* dbName = records::DBFileName(r.at);
  day.fx.PutFile(dbName, "");
  terminal::WhatTerm = r.at;
  terminal::Tag tag{day.fx};
  [[maybe_unused]] effects::Status s =
      act == Act::GetOn ? terminal::OnSensorHandler(tag) : terminal::OffSensorHandler(tag);
  assert(s.ok());  // nothing fails in memory

  int32_t before = r.card.balance;
  r.card = *records::ParseCard(*day.fx.File(records::CARD_FILE_NAME));
  day.summary.paid += before - r.card.balance;
  std::optional<TerminalData> record = records::ParseRecord(*day.fx.File(dbName));
  if (!record) {
    ++day.summary.refused;
    return false;
  }
  ++day.summary.records;
  ++day.summary.perTerminal[records::TerminalIndex(r.at)];
  day.sink(*record);
  return true;
}

int32_t SubwayStation(uint64_t& rng) {
  return records::TERMINAL_IDS[static_cast<std::size_t>(Below(rng, 5))];
}
int32_t AnyStation(uint64_t& rng) {
  return Chance(rng, BUS_TRIP) ? BusTerm_ID : SubwayStation(rng);
}

void TopUp(Rider& r, uint64_t& rng, DaySummary& summary) {
  int32_t amount = static_cast<int32_t>(In(rng, {1, 6})) * 5000;
  r.card.balance += amount;
  summary.toppedUp += amount;
}

void Plan(Rider& r, Act act, int32_t at) {
  r.next = act;
  r.at = at;
}

// The rider tags on at r.at; returns the time of the rider's next action.
int64_t GetOn(Day& day, Rider& r, int64_t now, uint64_t& rng) {
  DaySummary& summary = day.summary;
  bool atBus = r.at == BusTerm_ID;
  bool inIn = r.onBoard;
  bool transfer =
      !inIn && r.lastTagAtBus != atBus && now - r.lastTagTime <= records::TRANSFER_WINDOW_SECONDS;
  if (!Tag(day, r, now, Act::GetOn)) {
    if (Chance(rng, TOP_UP_AFTER_REFUSAL)) {
      TopUp(r, rng, summary);
      return now + In(rng, RETRY_GAP);
    }
    Plan(r, Act::GetOn, AnyStation(rng));
    return now + In(rng, IDLE);
  }
  if (inIn) {
    ++summary.inIns;
    if (r.legOnBus && !r.legByTransfer) ++summary.busLegsLeftByInIn;
  }
  if (transfer) ++summary.transfers;
  r.onBoard = true;
  r.legByTransfer = transfer;
  r.legOnBus = atBus;
  r.lastTagTime = now;
  r.lastTagAtBus = atBus;
  if (Chance(rng, FORGET_GET_OFF)) {
    Plan(r, Act::GetOn, AnyStation(rng));
    return now + In(rng, IDLE);
  }
  Plan(r, Act::GetOff, atBus ? BusTerm_ID : SubwayStation(rng));
  return now + In(rng, atBus ? BUS_RIDE : SUBWAY_RIDE);
}

// The rider tags off at r.at; returns the time of the rider's next action.
int64_t GetOff(Day& day, Rider& r, int64_t now, uint64_t& rng) {
  DaySummary& summary = day.summary;
  bool repeated = !r.onBoard;
  if (!Tag(day, r, now, Act::GetOff)) {
    if (Chance(rng, TOP_UP_AFTER_REFUSAL)) {
      TopUp(r, rng, summary);
      return now + In(rng, RETRY_GAP);
    }
    Plan(r, Act::GetOn, AnyStation(rng));  // the leg stays open
    return now + In(rng, IDLE);
  }
  if (repeated && !r.legByTransfer) ++summary.repeatedGetOffs;
  bool atBus = r.at == BusTerm_ID;
  r.onBoard = false;
  r.lastTagTime = now;
  r.lastTagAtBus = atBus;
  if (r.card.balance < LOW_BALANCE && Chance(rng, TOP_UP_WHEN_LOW)) TopUp(r, rng, summary);

  int64_t roll = Below(rng, 1000);
  if (roll < REPEAT_GET_OFF) return now + In(rng, REPEAT_GAP);  // same act, same terminal
  if (roll < REPEAT_GET_OFF + TRANSFER) {
    Plan(r, Act::GetOn, atBus ? SubwayStation(rng) : BusTerm_ID);
    return now + In(rng, Chance(rng, MISS_WINDOW) ? LATE_GAP : TRANSFER_GAP);
  }
  Plan(r, Act::GetOn, AnyStation(rng));
  return now + In(rng, IDLE);
}

// A card as the rider brings it from yesterday: tagged off long ago.
Rider NewRider(int32_t userID, int64_t start, uint64_t& rng) {
  Rider r{};
  bool bus = Chance(rng, BUS_TRIP);
  r.card.userID = userID;
  r.card.TagTime = start - 12 * 3600 + Below(rng, 3600);
  r.card.TagTerminal = bus ? 'B' : 'S';
  r.card.InOutFlag = 'O';
  r.card.TagMoney = {0, 0, 0, 'O'};
  r.card.TerminalID = bus ? BusTerm_ID : SubwayStation(rng);
  r.card.TransferFlag = 'F';
  r.card.balance = static_cast<int32_t>(Below(rng, 40)) * 500;
  r.card.accreMoney = 0;
  r.card.accureTerm = r.card.TagTerminal;
  r.lastTagTime = r.card.TagTime;
  r.lastTagAtBus = bus;
  Plan(r, Act::GetOn, AnyStation(rng));
  return r;
}

}  // namespace

std::array<Unbalanced, 3> UnbalancedKinds(const DaySummary& s) {
  return {{
      {report::KindName(report::Kind::OpenAtEnd), s.openAtEnd, -BASE_FARE},
      {report::KindName(report::Kind::BusLegLeftByInIn), s.busLegsLeftByInIn, -BASE_FARE},
      {report::KindName(report::Kind::RepeatedGetOff), s.repeatedGetOffs, BASE_FARE},
  }};
}

int64_t ExpectedSettled(const DaySummary& s) {
  int64_t settled = s.paid;
  for (const Unbalanced& u : UnbalancedKinds(s)) settled += u.journeys * u.perJourney;
  return settled;
}

DaySummary SimulateDay(const DayOptions& options, const RecordSink& sink) {
  DaySummary summary;
  uint64_t rng = options.seed;
  int64_t riderCount = options.riders > 0
                           ? options.riders
                           : std::max<int64_t>(1, options.records / RECORDS_PER_RIDER);
  summary.riders = static_cast<int32_t>(std::min<int64_t>(riderCount, INT32_MAX - 1));

  std::vector<Rider> riders;
  std::vector<Event> events;
  riders.reserve(static_cast<std::size_t>(summary.riders));
  events.reserve(static_cast<std::size_t>(summary.riders));
  for (int32_t i = 0; i < summary.riders; ++i) {
    riders.push_back(NewRider(i + 1, options.start, rng));
    events.push_back({options.start + In(rng, FIRST_TAG), i});
  }
  std::make_heap(events.begin(), events.end(), Later);

  // WhatTerm is the terminal's identity; the day borrows it for each tag.
  struct PutBack {
    int32_t saved = terminal::WhatTerm;
    ~PutBack() { terminal::WhatTerm = saved; }
  } putBack;
  Day day{{}, sink, summary};
  day.fx.quiet = true;

  while (summary.records < options.records) {
    std::pop_heap(events.begin(), events.end(), Later);
    Event& e = events.back();
    Rider& r = riders[static_cast<std::size_t>(e.rider)];
    e.time = r.next == Act::GetOn ? GetOn(day, r, e.time, rng) : GetOff(day, r, e.time, rng);
    std::push_heap(events.begin(), events.end(), Later);
  }

  for (const Rider& r : riders) {
    if (r.onBoard && !r.legByTransfer) ++summary.openAtEnd;
  }
  return summary;
}

}  // namespace daygen
