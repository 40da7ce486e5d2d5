// The kiosk's sales log read into totals: the money that came in, beside
// the fares the report counts as going out, and the card balances the two
// imply. A section of its own in the text and JSON reports.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "effects/Effects.h"
#include "records/Records.h"

namespace report {

struct UserSales {
  int64_t sales = 0;
  int64_t amount = 0;  // won taken
};

struct SalesTotals {
  bool present = false;  // false: no sales log, nothing sold
  int64_t issues = 0;
  int64_t topUps = 0;
  int64_t moneyIn = 0;   // the sales' amounts
  int64_t replaced = 0;  // the balances of the cards an issue replaced
  // As for a DB: the first line that is not a sale, and how many follow it
  // unread; 0 when every line was one.
  int64_t stoppedAtLine = 0;
  int64_t linesAfter = 0;
  std::map<int32_t, UserSales> users;
};

// What the cards should hold if every won in is either on a card or paid
// out as a fare: money in, less the replaced cards' balances, less `paid`.
constexpr int64_t ImpliedBalance(const SalesTotals& s, int64_t paid) {
  return s.moneyIn - s.replaced - paid;
}

// Each sale as read, with its line number; a failure it returns ends the
// reading with that failure.
using SaleVisitor = std::function<effects::Status(const records::Sale& sale, int64_t line)>;

// Reads the sales log `name` through a fixed buffer, under a shared lock (a
// sale appends its line under an exclusive one). A log that is not there
// is no sales. What::Refused for one that is not a regular file of the
// running user that only it may write (Flaw::Foreign) or whose last line
// has no line end (Flaw::NoLineEnd); What::Read for one that cannot be
// read; What::Memory when the users do not fit.
// Each sale counted is given to `each`, if set, in the log's order.
[[nodiscard]] effects::Status ReadSales(effects::Effects& fx, const char* name, SalesTotals& totals,
                                        const SaleVisitor& each = {});

// The section of the text report: `name` as read, `paid` the fares paid;
// nothing when there is no sales log.
std::string FormatSalesText(const SalesTotals& totals, const std::string& name, int64_t paid);
// The JSON report `json` (one object) with the key "sales" added at its end.
std::string WithSalesJson(std::string json, const SalesTotals& totals, int64_t paid);

// One rider's sales, for the rider's statement: each with its line.
struct RiderSale {
  records::Sale sale;
  int64_t line = 0;
};
struct RiderSales {
  SalesTotals log;  // the whole log's, as read
  std::vector<RiderSale> sales;
};
// The sales of `userID` in the sales log `name`; ReadSales's failures.
[[nodiscard]] effects::Status ReadRiderSales(effects::Effects& fx, const char* name, int32_t userID,
                                             RiderSales& rider);
// The statement's section of the rider's sales: text to append, or the
// JSON statement `json` with the key "sales" added at its end. Nothing in
// text when there is no sales log.
std::string FormatRiderSalesText(const RiderSales& rider, const std::string& name);
std::string WithRiderSalesJson(std::string json, const RiderSales& rider);

}  // namespace report
