// A new card, and a card put into words for `cardkiosk show`.
#include <ctime>

#include "kiosk.h"

namespace kiosk {

namespace {

std::string Direction(char inOutFlag) {
  switch (inOutFlag) {
    case 'I':
      return "on";
    case 'O':
      return "off";
    default:
      return "unknown (" + std::string(1, inOutFlag) + ")";
  }
}

std::string Station(int32_t terminalID) {
  const char* name = records::TerminalName(terminalID);
  return name != nullptr ? name : "unknown terminal " + std::to_string(terminalID);
}

std::string TripState(char transferFlag) {
  switch (transferFlag) {
    case 'F':
      return "ordinary";
    case 'T':
      return "transfer";
    default:
      return "unknown (" + std::string(1, transferFlag) + ")";
  }
}

// The card keeps only the low 32 bits of the time, as a signed number.
std::string LocalTime(int64_t tagTime) {
  std::time_t t = records::Low32(tagTime);
  std::tm tm{};
  char buf[64];
  if (localtime_r(&t, &tm) == nullptr ||
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm) == 0)
    return std::to_string(t) + " seconds since 1970";
  return buf;
}

}  // namespace

records::CardData NewCard(int32_t userID, int32_t balance, int64_t now) {
  records::CardData card{};
  card.userID = userID;
  // Tagged off just outside the transfer window: a get-on right after the
  // card is issued is no transfer.
  card.TagTime = now - (records::TRANSFER_WINDOW_SECONDS + 1);
  card.TagTerminal = records::TerminalKind(records::KUSubway_ID);
  card.InOutFlag = 'O';
  card.TagMoney = {0, 0, 0, 'O'};
  card.TerminalID = records::KUSubway_ID;
  card.TransferFlag = 'F';
  card.balance = balance;
  card.accreMoney = 0;
  card.accureTerm = 'S';
  return card;
}

std::string DescribeCard(const records::CardData& card) {
  return "User     : " + std::to_string(card.userID) + "\n" +
         "Balance  : " + std::to_string(card.balance) + " won\n" +
         "Last tag : " + Direction(card.InOutFlag) + " at " + Station(card.TerminalID) + "\n" +
         "Tagged   : " + LocalTime(card.TagTime) + "\n" +
         "Trip     : " + TripState(card.TransferFlag) + "\n";
}

}  // namespace kiosk
