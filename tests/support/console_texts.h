// Whole console texts and ledger entries that several end-to-end tests expect,
// written out once as a user would see them.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// tagterm's start, its menu, and the trace of an ordinary get-on up to pricing.
inline const std::string kSelect =
    "Select Terminal\n1.Subway - Konkuk University\n2.Subway - Wangsimni\n3.Subway - Hapjeong\n"
    "4.Subway - Sillim\n5.Subway - Gangnam\n6.Bus Station\n>> ";
inline const std::string kInit = "Terminal DB is initialized.\n";
inline const std::string kMenu = "1.Get on\n2.Get off\n>> ";
inline const std::string kOnStart =
    "OnSensorController called by Main Controller.\n"
    "InputDistributor2 called by OnSensorHandler\n"
    "CheckLIO called by InputDistributor2\n";
inline const std::string kGeneral =
    "TransferController called by CheckLIO.\n"
    "GeneralGetOnInterface called by TransferController.\n"
    "InputDistributor3 called by GeneralGetOnInterface.\n"
    "AdditionalFee called by InputDistributor3.\n";

// Lines joined, each with its line end.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The three totals fareclear ends its console with.
inline std::string SettlementTotals(long long subway, long long bus) {
  return "Overall Fee : " + std::to_string(subway + bus) + "\nSubway Fee : " +
         std::to_string(subway) + "\nBus Fee : " + std::to_string(bus) + "\n";
}

// fareclear's console of a complete run.
inline std::string SettlementRun(long long subway, long long bus) {
  return "DB Read Complete.\n"
         "Non_Ad_Calculator called by DBRead\n"
         "TransferCalculator called by Non_Ad_Calculator.\n"
         "GeneralCalculator called by TransferCalculator.\n"
         "OuputHandler called by GeneralCalculator.\n" +
         SettlementTotals(subway, bus);
}

// One ledger entry; `date` is the ctime text with its line end.
inline std::string SubwayEntry(const std::string& date, long long income) {
  return "Date : " + date + "Subway Income : " + std::to_string(income) + " Won\n";
}
inline std::string BusEntry(const std::string& date, long long income) {
  return "Date : " + date + "Bus Income : " + std::to_string(income) + " Won\n";
}

}  // namespace testsupport
