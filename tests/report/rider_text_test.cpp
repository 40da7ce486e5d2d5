// The rider statement's text as farereport prints it (the statement, then the
// rider's kiosk sales), built in process at the edge farereport(1) promises
// 80 columns for: every line fits there, and one step past the edge a line
// does not, so the promise is the layout's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "report/Format.h"
#include "report/Rider.h"
#include "report/Sales.h"

namespace {

constexpr std::size_t COLUMNS = 80;

// Noon on the first and the last day a four-digit year holds, a day and a
// half from its ends so that no zone moves them out of it; and past it.
constexpr int64_t YEAR_0_SECONDS = -62'167'219'200 + 129'600;
constexpr int64_t YEAR_9999_SECONDS = 253'402'300'800 - 129'600;
constexpr int64_t YEAR_10000_SECONDS = 253'402'300'800 + 129'600;

// What the promise bounds, at its largest; a case moves one of them past it.
struct Edge {
  std::size_t records = 9'999;  // fewer than 10,000
  int32_t basicFee = -9'999;    // each figure of a record or a journey above -10,000
  int32_t addFee = -9'999;
  int64_t lastSaleLine = 9'999'999;  // fewer than 10 million lines of the log
  int64_t lastSaleTime = YEAR_9999_SECONDS;
};

constexpr int64_t LEAST_WON = -9'999;  // a figure below 0 takes the most room

// A rider of `edge.records` records, each its own journey, every figure at
// the edge, the user ID of the most digits, and each tag, kind and ending in
// turn, so that every column meets its longest words.
report::RiderStatement EdgeRider(const Edge& edge) {
  constexpr std::array<std::array<char, 2>, 4> TAGS = {{{'I', 'F'}, {'I', 'T'}, {'O', 'F'},
                                                        {'O', 'T'}}};
  report::RiderStatement st;
  st.userID = std::numeric_limits<int32_t>::min();
  for (std::size_t i = 0; i < edge.records; ++i) {
    std::size_t file = i % report::TERMINALS;
    const auto& [inOut, transfer] = TAGS[i % TAGS.size()];
    records::TerminalData r{records::TERMINAL_IDS[file],
                            edge.basicFee,
                            LEAST_WON,
                            edge.addFee,
                            st.userID,
                            transfer,
                            LEAST_WON,
                            'S',
                            inOut,
                            i % 2 == 0 ? std::numeric_limits<int32_t>::min()
                                       : std::numeric_limits<int32_t>::max()};
    report::RiderRecord line{{file, static_cast<int64_t>(i + 1), r}, LEAST_WON,
                             {LEAST_WON, LEAST_WON}, i};
    line.kind = i % (report::KIND_COUNT + 1);  // KIND_COUNT: none
    line.kindAmount = LEAST_WON;
    st.records.push_back(line);
    report::RiderJourney journey{i, i, static_cast<report::Ending>(i % 3), LEAST_WON,
                                 {LEAST_WON, LEAST_WON}};  // credited minus paid LEAST_WON too
    st.journeys.push_back(journey);
  }
  auto legs = static_cast<int64_t>(edge.records) + 1;
  for (report::KindTally& k : st.kinds) k = {legs, LEAST_WON * legs};
  st.endOfDayKind = static_cast<std::size_t>(report::Kind::Other);
  st.endOfDayAmount = LEAST_WON;
  return st;
}

report::RiderSales EdgeSales(const Edge& edge) {
  constexpr int32_t LEAST = std::numeric_limits<int32_t>::min();
  report::RiderSales sales;
  sales.log.present = true;
  sales.sales = {
      {{YEAR_0_SECONDS, records::SaleKind::Issue, 0, LEAST, LEAST, LEAST}, 1},
      {{edge.lastSaleTime, records::SaleKind::TopUp, 0, LEAST, LEAST, LEAST}, edge.lastSaleLine},
  };
  return sales;
}

// The statement's text and its sales', as farereport --rider ID prints them.
std::string RiderText(const Edge& edge) {
  report::Sources names;
  for (std::size_t i = 0; i < report::TERMINALS; ++i) names[i] = records::DB_FILE_NAMES[i];
  return report::FormatRider(EdgeRider(edge), names, report::Layout::Text) +
         report::FormatRiderSalesText(EdgeSales(edge), records::SALES_FILE_NAME);
}

std::string WidestLine(const std::string& text) {
  std::istringstream lines(text);
  std::string widest;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > widest.size()) widest = line;
  }
  return widest;
}

struct EdgeCase {
  const char* name;
  Edge edge;
  bool fits;
};
void PrintTo(const EdgeCase& c, std::ostream* os) {
  *os << c.name;
}

const EdgeCase EDGE_CASES[] = {
    {"TheLargestRiderPromised", {}, true},
    {"TenThousandRecords", {.records = 10'000}, false},
    {"ABaseFareOfMinus10000", {.basicFee = -10'000}, false},
    {"AnAddedFareOfMinus10000", {.addFee = -10'000}, false},
    {"TenMillionLinesOfSales", {.lastSaleLine = 10'000'000}, false},
    {"ASaleInTheYear10000", {.lastSaleTime = YEAR_10000_SECONDS}, false},
};

class RiderTextEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(RiderTextEdge, EveryLineFits80ColumnsUpToTheEdgeAndNotPastIt) {
  const std::string text = RiderText(GetParam().edge);
  const std::string widest = WidestLine(text);
  if (GetParam().fits) {
    EXPECT_LE(widest.size(), COLUMNS) << widest;
    // Every part of the statement is there to be measured.
    for (const char* part : {"\nRecords\n", "\nTerminals\n", "\nJourneys\n", "  end of the day: ",
                             "\nCredited minus paid, by kind", "\n  paid by the rider ",
                             "\nKiosk sales (KioskSales.txt)\n"}) {
      EXPECT_NE(text.find(part), std::string::npos) << part;
    }
  } else {
    EXPECT_GT(widest.size(), COLUMNS);
  }
}

INSTANTIATE_TEST_SUITE_P(Riders, RiderTextEdge, testing::ValuesIn(EDGE_CASES),
                         [](const testing::TestParamInfo<EdgeCase>& p) { return p.param.name; });

}  // namespace
