// What every layout of farereport writes with: printf-formatted text
// appended to a string, a figure grouped for people, a JSON string, and the
// layouts a figure is asked for.
#pragma once

#include <cstdint>
#include <string>

namespace report {

enum class Layout { Text, Csv, CsvKinds, Json, Html };

// Appends printf-formatted text.
[[gnu::format(printf, 2, 3)]] void Put(std::string& out, const char* format, ...);

// 1234567 as "1,234,567", for people.
std::string Grouped(int64_t v);

// `s` as a JSON string, quotes included.
std::string JsonString(const std::string& s);

}  // namespace report
