// Reading the ledgers back entry by entry, each checked against the very
// format fareclear writes it with, and the run log line by line.
#include <algorithm>
#include <cassert>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>

#include "report/LedgerHistory.h"
#include "settlement/AdjustmentHDR.h"

namespace report {

namespace {

using effects::Fail;
using effects::Ok;
using effects::Status;
using effects::What;

// The whole of a file, at most `limit` bytes. ENOENT when it is not there.
int ReadWhole(effects::Effects& fx, const char* name, off_t limit, std::string& text,
              effects::FileInfo& info) {
  int fd = fx.Open(name, O_RDONLY, 0);
  if (fd < 0) return fd;
  effects::FileOf file(fx, fd);
  // Asked of the open descriptor rather than the name, so the owner and mode that Doubt judges
  // belong to the very file whose text is read.
  if (int rc = fx.Stat(fd, info); rc != 0) return rc;
  if (info.size > limit) return -EFBIG;
  text.clear();
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = fx.Read(fd, buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after Stat, so the limit is held against the bytes really read as well.
    if (static_cast<off_t>(text.size()) > limit) return -EFBIG;
  }
}

// The line at `at` with its line end, or what is left of the text.
std::string_view LineAt(std::string_view text, std::size_t at) {
  // With `at` at the text's end this gives an empty view, which is how ReadLedger meets a missing
  // second line; `at` past the end would make substr throw.
  std::size_t end = text.find('\n', at);
  return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at + 1);
}

// A last line without its newline counts too: "a\nb" is 2 lines, "a\n" is 1, an empty text 0.
int64_t Lines(std::string_view text) {
  auto n = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'));
  return n + (!text.empty() && text.back() != '\n');
}

// The text fareclear writes for an entry (its Entry format), or nothing
// when `date` could be no ctime text.
std::string EntryText(const char* format, const std::string& date, long long income) {
  char text[160];
  int n = std::snprintf(text, sizeof text, format, (date + "\n").c_str(), income);
  // snprintf returns the length it wanted, so 160 or more means the text was cut. The empty string
  // given then equals no entry, and ParseEntry refuses it.
  return n > 0 && static_cast<std::size_t>(n) < sizeof text
             ? std::string(text, static_cast<std::size_t>(n))
             : "";
}

// An entry: its two lines, exactly as the format writes them.
std::optional<LedgerEntry> ParseEntry(const char* format, std::string_view first,
                                      std::string_view second) {
  // The format has to hold %s for the date and, after it, %lld for the income; the fixed text
  // around them is taken from it, not repeated here.
  std::string_view f = format;
  std::string_view prefix = f.substr(0, f.find("%s"));
  // An entry torn at the file's end lacks a newline on one of its lines, or has an empty `second`,
  // and is refused here.
  if (!first.starts_with(prefix) || !first.ends_with('\n') || !second.ends_with('\n'))
    return std::nullopt;
  std::string date(first.substr(prefix.size(), first.size() - prefix.size() - 1));
  // The income's own line: the format after the date, read with its number.
  std::string_view rest = f.substr(f.find("%s") + 2);
  std::size_t number = rest.find("%lld");
  std::string_view before = rest.substr(0, number);
  if (!second.starts_with(before)) return std::nullopt;
  long long income = 0;
  const char* from = second.data() + before.size();
  auto [next, ec] = std::from_chars(from, second.data() + second.size(), income);
  if (ec != std::errc{}) return std::nullopt;
  // Printing the entry again and comparing the bytes catches what the steps above let pass, such
  // as text after the number, or an income written 007, which parses but prints as 7.
  if (EntryText(format, date, income) != std::string(first) + std::string(second))
    return std::nullopt;
  return LedgerEntry{date, income};
}

// A ledger that is not there is no failure: it stays empty with `present` false. Nor is a bad
// entry: those before it are kept and its place is noted, but nothing after it is tried, since
// only the end of one entry tells where the next begins.
Status ReadLedger(effects::Effects& fx, const std::string& name, const char* format,
                  LedgerRead& ledger) {
  ledger = LedgerRead{};
  std::string text;
  effects::FileInfo info;
  int rc = ReadWhole(fx, name.c_str(), MAX_LEDGER_BYTES, text, info);
  if (rc == -ENOENT) return Ok();
  if (rc != 0) return Fail(What::Read, name.c_str(), -rc);
  ledger.present = true;
  std::string_view all = text;
  // Counted from 1, so a stoppedAtLine of 0 can mean that the ledger was read to its end.
  int64_t line = 1;
  for (std::size_t at = 0; at < all.size();) {
    std::string_view first = LineAt(all, at);
    std::string_view second = LineAt(all, at + first.size());
    std::optional<LedgerEntry> entry = ParseEntry(format, first, second);
    if (!entry) {
      ledger.stoppedAtLine = line;
      // The bad entry's first line is not counted: if the third entry of a 7-line ledger fails,
      // stoppedAtLine is 5, three lines are left from there, and linesAfter is 2.
      ledger.linesAfter = Lines(all.substr(at)) - 1;
      break;
    }
    ledger.entries.push_back(*entry);
    at += first.size() + second.size();
    line += 2;
  }
  return Ok();
}

using settlement::LoggedRun;

// The text is in the process's local time zone and loses its newline, so that it can equal a
// ledger date as ParseEntry keeps it. In another zone than the ledger was written in, the two
// would differ.
std::string CtimeText(int64_t adDay) {
  auto t = static_cast<std::time_t>(adDay);
  char date[32] = "";
  if (ctime_r(&t, date) == nullptr) return "";
  std::string text = date;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Why a log may not be believed; empty when it may.
std::string Doubt(const effects::FileInfo& info, uid_t user) {
  if (info.owner != user) return "owned by another user";
  // The write bits of group and others: mode 0644 passes, 0664 and 0646 do not.
  if ((info.mode & 022) != 0) return "writable by others than its owner";
  return "";
}

// Needs history.runs filled already, as it marks those runs. It returns no failure: a log that
// cannot be read only becomes a doubt, and the ledgers' figures can still be shown.
void ReadLog(effects::Effects& fx, const std::string& name, LedgerHistory& history) {
  std::string text;
  effects::FileInfo info;
  int rc = ReadWhole(fx, name.c_str(), MAX_LEDGER_BYTES, text, info);
  if (rc == -ENOENT) return;
  if (rc == 0) history.doubt = Doubt(info, fx.User());
  if (rc != 0) history.doubt = effects::Reason(Fail(What::Read, name.c_str(), -rc));
  if (!history.doubt.empty()) {
    history.log = RunLog::NotBelieved;
    return;
  }
  history.log = RunLog::Believed;

  std::vector<LoggedRun> logged;
  std::string_view all = text;
  for (std::size_t at = 0; at < all.size();) {
    std::string_view line = LineAt(all, at);
    at += line.size();
    std::optional<LoggedRun> run;
    // A line without its newline may have been cut inside a figure and still parse, so it is not
    // tried.
    if (line.ends_with('\n')) run = settlement::ParseRunLogLine(line.substr(0, line.size() - 1));
    if (!run) {
      ++history.logLinesIgnored;  // torn, or not a run
      continue;
    }
    logged.push_back(*run);
  }
  history.logLines = static_cast<int64_t>(logged.size());

  // Each run takes the first log line of its date not taken yet.
  std::map<std::string, std::deque<std::size_t>> byDate;
  // Lines are queued in log order, so two ledger runs dated the same second take that second's
  // first and second line, and no line serves two runs.
  for (std::size_t i = 0; i < logged.size(); ++i) byDate[CtimeText(logged[i].adDay)].push_back(i);
  std::vector<std::optional<std::size_t>> runOfLine(logged.size());
  std::vector<std::optional<std::size_t>> lineOfRun(history.runs.size());
  for (std::size_t r = 0; r < history.runs.size(); ++r) {
    const HistoryRun& run = history.runs[r];
    // One side is set in every run, see ReadLedgerHistory. Where both are, the subway's date alone
    // is looked up, even if the bus ledger has another.
    const std::string& date = run.subway ? run.subway->date : run.bus->date;
    auto it = byDate.find(date);
    if (it == byDate.end() || it->second.empty()) continue;
    lineOfRun[r] = it->second.front();
    runOfLine[it->second.front()] = r;
    it->second.pop_front();
    history.runs[r].logged = true;
  }
  for (std::size_t r = 0; r < history.runs.size(); ++r) {
    if (!lineOfRun[r]) continue;
    const LoggedRun& mine = logged[*lineOfRun[r]];
    // Without this, runs that had no records would be told as repeats of one another whenever
    // their `reads` compare equal.
    if (!mine.anyRecords()) continue;
    for (std::size_t e = 0; e < *lineOfRun[r]; ++e) {
      if (logged[e].reads != mine.reads) continue;
      if (runOfLine[e]) {
        history.runs[r].repeats = *runOfLine[e];
      } else {
        history.runs[r].repeatsOf = CtimeText(logged[e].adDay);
      }
      break;
    }
  }
}

}  // namespace

// An empty `dir` leaves the bare names, relative to the working directory; "out" and "out/" give
// the same paths.
LedgerNames LedgerFiles(const std::string& dir) {
  std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  return {d + settlement::SUBWAY_LEDGER, d + settlement::BUS_LEDGER, d + settlement::RUN_LOG};
}

Status ReadLedgerHistory(effects::Effects& fx, const LedgerNames& names, LedgerHistory& history) {
  history = LedgerHistory{};
  if (Status s = ReadLedger(fx, names.subway, settlement::SUBWAY_ENTRY_FORMAT, history.subway);
      !s.ok())
    return s;
  if (Status s = ReadLedger(fx, names.bus, settlement::BUS_ENTRY_FORMAT, history.bus); !s.ok())
    return s;
  // Entries are paired by their position, not their date. With 3 subway and 2 bus entries the
  // third run has a subway side only; as the longer ledger sets the count, no run is without both
  // sides.
  std::size_t runs = std::max(history.subway.entries.size(), history.bus.entries.size());
  for (std::size_t i = 0; i < runs; ++i) {
    HistoryRun run;
    if (i < history.subway.entries.size()) run.subway = history.subway.entries[i];
    if (i < history.bus.entries.size()) run.bus = history.bus.entries[i];
    history.runs.push_back(run);
  }
  // Last, because the log's lines are matched against the runs just built.
  ReadLog(fx, names.log, history);
  return Ok();
}

// ------------------------------------------------------------ the layouts

namespace {

struct Sums {
  int64_t subway = 0;
  int64_t bus = 0;
  int64_t overall() const { return Add(subway, bus); }
};

// A missing side adds nothing, so the overall of a run with only a bus entry is its bus income.
void Count(Sums& sums, const HistoryRun& run) {
  if (run.subway) sums.subway = Add(sums.subway, run.subway->income);
  if (run.bus) sums.bus = Add(sums.bus, run.bus->income);
}

bool Repeats(const HistoryRun& run) {
  return run.repeats || run.repeatsOf;
}

// Also false when a side is missing, so Text checks for both sides itself before it prints the bus
// ledger's date.
bool DatesAgree(const HistoryRun& run) {
  return run.subway && run.bus && run.subway->date == run.bus->date;
}

// Reads the bus entry when there is no subway one, so the run must have a side. The reference is
// into `run` and lives no longer than it.
const std::string& DateOf(const HistoryRun& run) {
  return run.subway ? run.subway->date : run.bus->date;
}

// Json indexes this by the numeric value of RunLog, so the order must follow the enum's.
constexpr std::array<const char*, 3> LOG_KEYS = {"absent", "believed", "not_believed"};

std::string Amount(const std::optional<LedgerEntry>& entry) {
  return entry ? std::to_string(entry->income) : "";
}

std::string Text(const LedgerHistory& h, const LedgerNames& names) {
  std::string out;
  Sums all;
  // A part of `all`, not an addition to it: a run of 100 and its repeat of 100 make a total of
  // 200, of it 100 by repeats.
  Sums again;
  Put(out, "Ledger history: %zu runs in %s and %s. Amounts in won.\n", h.runs.size(),
      names.subway.c_str(), names.bus.c_str());
  Put(out, "\n  %4s  %-24s  %12s %12s %13s\n", "run", "date", "subway", "bus", "overall");
  for (std::size_t r = 0; r < h.runs.size(); ++r) {
    const HistoryRun& run = h.runs[r];
    Count(all, run);
    Sums one;
    Count(one, run);
    Put(out, "  %4zu  %-24s  %12s %12s %13" PRId64 "\n", r + 1, DateOf(run).c_str(),
        Amount(run.subway).c_str(), Amount(run.bus).c_str(), one.overall());
    if (!run.subway) Put(out, "        no entry of this run in %s\n", names.subway.c_str());
    if (!run.bus) Put(out, "        no entry of this run in %s\n", names.bus.c_str());
    if (run.subway && run.bus && !DatesAgree(run))
      Put(out, "        %s dates it %s\n", names.bus.c_str(), run.bus->date.c_str());
    if (run.repeats) {
      // `repeats` is an index from 0, while runs are shown numbered from 1.
      Put(out, "        repeats run %zu: credited again what run %zu had credited\n",
          *run.repeats + 1, *run.repeats + 1);
    } else if (run.repeatsOf) {
      Put(out, "        repeats the run of %s: credited again what it had credited\n",
          run.repeatsOf->c_str());
    }
    if (Repeats(run)) Count(again, run);
  }
  Put(out, "  %4s  %-24s  %12" PRId64 " %12" PRId64 " %13" PRId64 "\n", "", "total", all.subway,
      all.bus, all.overall());
  Put(out, "  %4s  %-24s  %12" PRId64 " %12" PRId64 " %13" PRId64 "\n", "", "of it by repeats",
      again.subway, again.bus, again.overall());
  switch (h.log) {
    case RunLog::Absent:
      Put(out, "\nNo run log (%s): repeated runs cannot be told.\n", names.log.c_str());
      break;
    case RunLog::NotBelieved:
      Put(out, "\nThe run log %s is not believed (%s): repeated runs not told.\n",
          names.log.c_str(), h.doubt.c_str());
      break;
    case RunLog::Believed:
      Put(out, "\nThe run log %s holds %" PRId64 " runs", names.log.c_str(), h.logLines);
      if (h.logLinesIgnored != 0)
        Put(out, "; lines that are no whole run ignored: %" PRId64, h.logLinesIgnored);
      Put(out, ".\n");
      break;
  }
  for (const auto* ledger : {&h.subway, &h.bus}) {
    const std::string& name = ledger == &h.subway ? names.subway : names.bus;
    if (ledger->stoppedAtLine == 0) continue;
    Put(out, "%s: line %" PRId64 " is not an entry; %" PRId64 " lines after it left unread\n",
        name.c_str(), ledger->stoppedAtLine, ledger->linesAfter);
  }
  return out;
}

// The type tells the cases apart: a number is a run of this history, a string the date of a run
// known only from the log, null no repeat.
std::string RepeatsJson(const HistoryRun& run) {
  if (run.repeats) return std::to_string(*run.repeats + 1);
  if (run.repeatsOf) return JsonString(*run.repeatsOf);
  return "null";
}

std::string JsonAmount(const std::optional<LedgerEntry>& entry) {
  return entry ? std::to_string(entry->income) : "null";
}

std::string Json(const LedgerHistory& h) {
  std::string out = "{\n  \"runs\": [";
  Sums all;
  Sums again;
  for (std::size_t r = 0; r < h.runs.size(); ++r) {
    const HistoryRun& run = h.runs[r];
    Sums one;
    Count(one, run);
    Count(all, run);
    if (Repeats(run)) Count(again, run);
    Put(out,
        "%s\n    {\"run\": %zu, \"date\": %s, \"subway\": %s, \"bus\": %s, \"overall\": %" PRId64
        ", \"dates_agree\": %s, \"logged\": %s, \"repeats\": %s}",
        r == 0 ? "" : ",", r + 1, JsonString(DateOf(run)).c_str(), JsonAmount(run.subway).c_str(),
        JsonAmount(run.bus).c_str(), one.overall(), DatesAgree(run) ? "true" : "false",
        run.logged ? "true" : "false", RepeatsJson(run).c_str());
  }
  // Without runs the array closes at once as [], otherwise on a line of its own.
  Put(out, "%s],\n", h.runs.empty() ? "" : "\n  ");
  Put(out,
      "  \"totals\": {\"subway\": %" PRId64 ", \"bus\": %" PRId64 ", \"overall\": %" PRId64
      "},\n"
      "  \"repeated\": {\"subway\": %" PRId64 ", \"bus\": %" PRId64 ", \"overall\": %" PRId64
      "},\n"
      "  \"log\": \"%s\", \"log_runs\": %" PRId64 ", \"log_lines_ignored\": %" PRId64
      ",\n"
      "  \"stopped\": %s\n}\n",
      all.subway, all.bus, all.overall(), again.subway, again.bus, again.overall(),
      LOG_KEYS[static_cast<std::size_t>(h.log)], h.logLines, h.logLinesIgnored,
      h.subway.stoppedAtLine != 0 || h.bus.stoppedAtLine != 0 ? "true" : "false");
  return out;
}

std::string Csv(const LedgerHistory& h) {
  std::string out = "run,date,subway,bus,overall,dates_agree,logged,repeats\n";
  for (std::size_t r = 0; r < h.runs.size(); ++r) {
    const HistoryRun& run = h.runs[r];
    Sums one;
    Count(one, run);
    // As in RepeatsJson, a run's number or a date, but an empty field where there is no repeat.
    std::string repeats = run.repeats     ? std::to_string(*run.repeats + 1)
                          : run.repeatsOf ? *run.repeatsOf
                                          : "";
    Put(out, "%zu,%s,%s,%s,%" PRId64 ",%d,%d,%s\n", r + 1, DateOf(run).c_str(),
        Amount(run.subway).c_str(), Amount(run.bus).c_str(), one.overall(), DatesAgree(run) ? 1 : 0,
        run.logged ? 1 : 0, repeats.c_str());
  }
  return out;
}

}  // namespace

std::string FormatLedgerHistory(const LedgerHistory& history, const LedgerNames& names,
                                Layout layout) {
  switch (layout) {
    case Layout::Csv:
      return Csv(history);
    case Layout::Json:
      return Json(history);
    case Layout::CsvKinds:
    case Layout::Html:
      // Where asserts are compiled out, these layouts fall through to the text one below.
      assert(false && "not a layout of the history (DAY_FORMATS)");
      break;
    case Layout::Text:
      break;
  }
  return Text(history, names);
}

}  // namespace report
