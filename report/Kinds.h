// The kinds of journey whose settlement differs from what their riders paid.
//
// The day generator counts them from what its riders did; farereport finds
// them again in the records. Both take the names from here.
#pragma once

#include <array>
#include <cstdint>

#include "records/Records.h"

namespace report {

enum class Kind : uint8_t {
  OpenAtEnd,           // an ordinary leg's base fare paid, never credited by a get-off
  BusLegLeftByInIn,    // the in-in get-on is priced as ordinary: no penalty rule credits the leg
  RepeatedGetOff,      // the general rule credits a base fare that no get-on paid
  GetOffWithoutGetOn,  // the rider's first record of the day is an ordinary get-off
  Other,               // whatever none of the above explains
};
constexpr std::size_t KIND_COUNT = 5;

constexpr std::array<const char*, KIND_COUNT> KIND_NAMES = {
    "ordinary leg still open at the end of the day",
    "bus leg without transfer left by an in-in get-on",
    "get-off repeated after an ordinary leg's get-off",
    "ordinary get-off without an earlier record of the rider",
    "other",
};

// Short names for tools: the csv and json keys.
constexpr std::array<const char*, KIND_COUNT> KIND_KEYS = {
    "open_at_end", "bus_leg_left_by_in_in", "repeated_get_off", "get_off_without_get_on", "other",
};

// What one journey of each kind comes to, credited minus paid. A journey that
// ends as a kind's do but comes to another amount (a record the terminal
// never writes, such as a get-off that paid a base fare) is not of the kind:
// it goes to Other, and there only when it is not 0. Other has no amount of
// its own.
constexpr std::array<int64_t, KIND_COUNT> KIND_AMOUNT_EACH = {
    -records::BASIC_FEE, -records::BASIC_FEE, records::BASIC_FEE, records::BASIC_FEE, 0};

constexpr const char* KindName(Kind k) {
  return KIND_NAMES[static_cast<std::size_t>(k)];
}

}  // namespace report
