// A tag's time as people and tools read it: the local time of the process's
// time zone (TZ), with its offset from UTC.
#pragma once

#include <ctime>
#include <string>

namespace report {

// One time in the forms the statement and the export show.
struct LocalTime {
  std::string date;      // "2026-01-09"
  std::string iso;       // ISO 8601: "2026-01-09T14:00:00+09:00"
  std::string readable;  // "2026-01-09 14:00:00 +09:00"
  std::string named;     // "2026-01-09 14:00:00 KST (UTC+09:00)", with the zone's name
};

// The forms of `t`; the last one asked for is kept, as the records of a day
// come many to a second.
class LocalTimes {
 public:
  const LocalTime& Of(std::time_t t);

 private:
  bool known_ = false;
  std::time_t t_ = 0;
  LocalTime forms_;
};

}  // namespace report
