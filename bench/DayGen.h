// A simulated day of the network: many riders tagging their cards at the six
// terminals, every tag run through the terminal's own chain in process, so the
// records are exactly what the terminals would have written.
//
// Besides the records, the generator keeps its own view of each rider's
// journey (on board or not, current leg begun by a transfer or not, on the bus
// or not), built from what each rider did and whether the tag was accepted.
// That view names the journeys that the settlement rules credit other than
// what was paid.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "records/Records.h"

namespace daygen {

struct DayOptions {
  uint64_t seed = 1;
  int64_t records = 1000000;   // accepted tags to make
  int32_t riders = 0;          // 0: one rider per RECORDS_PER_RIDER records
  int64_t start = 1767934800;  // 2026-01-09 05:00:00 UTC, the first trains
};

constexpr int64_t RECORDS_PER_RIDER = 25;
// The base fare the named kinds leave uncredited or unpaid.
constexpr int32_t BASE_FARE = records::BASIC_FEE;

struct DaySummary {
  int64_t records = 0;
  std::array<int64_t, 6> perTerminal{};  // in the order of records::TERMINAL_IDS
  int32_t riders = 0;
  int64_t paid = 0;       // what the cards lost to fares, in won
  int64_t toppedUp = 0;   // what the riders loaded on their cards, in won
  int64_t refused = 0;    // tags refused for low balance
  int64_t transfers = 0;  // accepted transfer get-ons
  int64_t inIns = 0;      // accepted get-ons while still on board

  // Journeys that the settlement credits other than what was paid, by kind.
  // Ordinary legs (not begun by a transfer) still on board at the end of the day:
  // their base fare was paid and no get-off ever credits it.
  int64_t openAtEnd = 0;
  // Bus legs without transfer left by an in-in get-on: the terminal prices that
  // get-on as an ordinary one, so no penalty rule credits the open leg's base fare.
  int64_t busLegsLeftByInIn = 0;
  // Get-offs again after the get-off of an ordinary leg: the general rule credits
  // a base fare that no get-on paid.
  int64_t repeatedGetOffs = 0;
};

// One kind of journey whose settlement differs from what was paid.
struct Unbalanced {
  const char* kind;
  int64_t journeys;
  int64_t perJourney;  // settled minus paid, in won
};
std::array<Unbalanced, 3> UnbalancedKinds(const DaySummary& summary);

// What the generator knows the settlement must come to: what was paid, and
// the difference of every unbalanced kind.
int64_t ExpectedSettled(const DaySummary& summary);

// Called with every accepted tag's record, in the order of acceptance.
using RecordSink = std::function<void(const records::TerminalData&)>;

// Runs the day until options.records tags were accepted. Each tag runs over
// effects in memory of its own; WhatTerm, the terminal's identity, is set for
// each tag and put back at the end.
DaySummary SimulateDay(const DayOptions& options, const RecordSink& sink);

// ------------------------------------------------------------ the six files

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The six terminal databases of a day, filled in memory and written in big blocks.
struct DayFiles {
  std::array<FilePtr, 6> files;
  std::array<std::string, 6> pending;
  bool failed = false;
};

constexpr std::size_t DAY_FILE_BLOCK = std::size_t{1} << 20;

// Creates (empties) "1111.txt" .. "6666.txt" in dir; false if one cannot be.
bool OpenDayFiles(DayFiles& files, const std::string& dir);
// Appends the record's line to its terminal's file.
void AddRecord(DayFiles& files, const records::TerminalData& record);
// Writes what is pending and closes the six files; false on any write error.
bool CloseDayFiles(DayFiles& files);

}  // namespace daygen
