// Local times with their UTC offset, from localtime_r and tm_gmtoff.
#include "report/Times.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace report {

namespace {

LocalTime Forms(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) {
    // Beyond the years a struct tm holds: seconds since 1970, still a number.
    std::string s = std::to_string(static_cast<long long>(t));
    return {s, s, s, s + " seconds since 1970 UTC"};
  }
  // Whole minutes only. The sign is kept apart from the size so that an offset of less than an
  // hour keeps its minus: -1800 s gives -30, then "-00:30".
  long offsetMinutes = tm.tm_gmtoff / 60;
  char sign = offsetMinutes < 0 ? '-' : '+';
  long away = std::labs(offsetMinutes);
  char date[64];
  char clock[48];
  char zone[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, away / 60, away % 60);
  char name[64];
  // On 0 the buffer's contents are unspecified, so it is emptied and the last form leaves the name
  // out.
  if (std::strftime(name, sizeof name, "%Z", &tm) == 0) name[0] = '\0';
  std::string day = std::string(date) + " " + clock;
  return {date, std::string(date) + "T" + clock + zone, day + " " + zone,
          day + (name[0] != '\0' ? std::string(" ") + name : "") + " (UTC" + zone + ")"};
}

}  // namespace

// The result refers to the one kept set of forms: a call with another time overwrites it, along
// with any views into it.
const LocalTime& LocalTimes::Of(std::time_t t) {
  // Needs known_ because every value of t, 0 included, is a possible time.
  if (!known_ || t != t_) {
    forms_ = Forms(t);
    t_ = t;
    known_ = true;
  }
  return forms_;
}

}  // namespace report
