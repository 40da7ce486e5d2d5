// Tests' view of a day's records: every record whole, as the day's reader
// hands them out, and the three rules applied to them one record at a time,
// as the calculators' passes over an array of whole records would.
#pragma once

#include <memory>
#include <vector>

#include "reader/Reader.h"
#include "settlement/AdjustmentHDR.h"

namespace testsupport {

using records::TerminalData;

// Every record of "1111.txt" to "6666.txt" of fx, in that order, appended
// to `records`; read as `options` says.
[[nodiscard]] inline effects::Status ReadDatabases(effects::Effects& fx,
                                                   std::vector<TerminalData>& records,
                                                   const reader::Options& options = {}) {
  reader::Day day(fx, options, [](std::size_t) { return std::make_unique<reader::RecordPiece>(); });
  effects::Status read = day.Open(records::DB_FILE_NAMES);
  if (read.ok()) read = day.Start();
  std::unique_ptr<reader::Piece> piece;
  for (std::size_t f = 0; read.ok() && f < reader::DB_COUNT; ++f) {
    for (;;) {
      read = day.Next(f, piece);
      if (!read.ok() || piece == nullptr) break;
      const auto& got = static_cast<reader::RecordPiece&>(*piece).records;
      records.insert(records.end(), got.begin(), got.end());
    }
  }
  return day.Close(read);
}

template <class Rule>
settlement::AdFee ApplyEach(const std::vector<TerminalData>& records, settlement::AdFee FeeData,
                            Rule rule) {
  for (const TerminalData& r : records) FeeData = settlement::AddShares(FeeData, rule(r));
  return FeeData;
}

inline settlement::AdFee ApplyPenaltyRule(const std::vector<TerminalData>& records,
                                          settlement::AdFee FeeData) {
  return ApplyEach(records, FeeData,
                   [](const TerminalData& r) { return settlement::PenaltyShares(r); });
}
inline settlement::AdFee ApplyTransferRule(const std::vector<TerminalData>& records,
                                           settlement::AdFee FeeData) {
  return ApplyEach(records, FeeData,
                   [](const TerminalData& r) { return settlement::TransferShares(r); });
}
inline settlement::AdFee ApplyGeneralRule(const std::vector<TerminalData>& records,
                                          settlement::AdFee FeeData) {
  return ApplyEach(records, FeeData,
                   [](const TerminalData& r) { return settlement::GeneralShares(r); });
}

// The three rules in the chain's order.
inline settlement::AdFee Settle(const std::vector<TerminalData>& records) {
  settlement::AdFee totals{0, 0, 0};
  totals = ApplyPenaltyRule(records, totals);
  totals = ApplyTransferRule(records, totals);
  return ApplyGeneralRule(records, totals);
}

}  // namespace testsupport
