// The TIDES export: one fare_transactions row per record, in journey order,
// written a buffer at a time as the day is walked.
#include "report/Tides.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "report/Output.h"
#include "report/Reconcile.h"
#include "report/Times.h"
#include "cli/options.h"
#include "settlement/AdjustmentHDR.h"

namespace report {

namespace {

using effects::Fail;
using effects::Ok;
using effects::Status;
using effects::What;
using records::TerminalData;

// TIDES fare_transactions, every field in the standard's order, with its
// table schema type. The export fills the required ones and those this
// system knows; the others stay empty.
struct Field {
  const char* name;
  const char* type;
  bool required;
};
constexpr std::array<Field, 20> FIELDS = {{
    {"transaction_id", "string", true},
    {"service_date", "date", true},
    {"event_timestamp", "datetime", true},
    {"location_ping_id", "string", false},
    {"amount", "number", true},
    {"currency_type", "string", false},
    {"fare_action", "string", true},
    {"trip_id_performed", "string", false},
    {"trip_stop_sequence", "integer", false},
    {"scheduled_stop_sequence", "integer", false},
    {"vehicle_id", "string", false},
    {"device_id", "string", false},
    {"fare_id", "string", false},
    {"stop_id", "string", false},
    {"num_riders", "integer", false},
    {"fare_media_id", "string", false},
    {"rider_category", "string", false},
    {"fare_product_id", "string", false},
    {"fare_period_id", "string", false},
    {"fare_capped", "boolean", true},
}};

constexpr std::size_t Column(std::string_view name) {
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    if (name == FIELDS[i].name) return i;
  }
  throw "not a fare_transactions field";  // a compile-time error where it is used
}
constexpr std::size_t TRANSACTION_ID = Column("transaction_id");
constexpr std::size_t SERVICE_DATE = Column("service_date");
constexpr std::size_t EVENT_TIMESTAMP = Column("event_timestamp");
constexpr std::size_t AMOUNT = Column("amount");
constexpr std::size_t CURRENCY_TYPE = Column("currency_type");
constexpr std::size_t FARE_ACTION = Column("fare_action");
constexpr std::size_t DEVICE_ID = Column("device_id");
constexpr std::size_t STOP_ID = Column("stop_id");
constexpr std::size_t FARE_MEDIA_ID = Column("fare_media_id");
constexpr std::size_t FARE_CAPPED = Column("fare_capped");

// The fare actions this system's records are: a get-on, a transfer get-on,
// a get-off; the kiosk's sales are "Purchase" (an issue) and "Add" (a
// top-up), their rows after the day's in ExportTides.
constexpr const char* ENTER = "Enter";
constexpr const char* TRANSFER_ENTRANCE = "Transfer entrance";
constexpr const char* EXIT = "Exit";
constexpr const char* PURCHASE = "Purchase";
constexpr const char* ADD = "Add";
constexpr std::array<const char*, 5> FARE_ACTIONS = {ENTER, TRANSFER_ENTRANCE, EXIT, PURCHASE, ADD};
constexpr const char* CURRENCY = "KRW";

// The fare action of a record; null for one that is neither on nor off.
const char* FareAction(const TerminalData& r) {
  if (r.InOutFlag == 'I') return r.TransferFlag == 'T' ? TRANSFER_ENTRANCE : ENTER;
  if (r.InOutFlag == 'O') return EXIT;
  return nullptr;
}

std::string Header() {
  std::string out;
  for (const Field& f : FIELDS) out += std::string(out.empty() ? "" : ",") + f.name;
  return out + "\n";
}

std::string Package() {
  std::string fields;
  for (const Field& f : FIELDS) {
    std::string constraints;
    if (f.required) constraints = "\"required\": true";
    if (std::string_view(f.name) == "transaction_id") constraints += ", \"unique\": true";
    if (std::string_view(f.name) == "fare_action") {
      constraints += ", \"enum\": [";
      for (std::size_t i = 0; i < FARE_ACTIONS.size(); ++i) {
        constraints += std::string(i == 0 ? "" : ", ") + "\"" + FARE_ACTIONS[i] + "\"";
      }
      constraints += "]";
    }
    Put(fields, "%s\n          {\"name\": \"%s\", \"type\": \"%s\"%s%s%s}",
        fields.empty() ? "" : ",", f.name, f.type,
        constraints.empty() ? "" : ", \"constraints\": {", constraints.c_str(),
        constraints.empty() ? "" : "}");
  }
  std::string out;
  Put(out,
      "{\n"
      "  \"name\": \"transit-fares-day\",\n"
      "  \"title\": \"The tags of the six terminal databases as TIDES fare transactions\",\n"
      "  \"profile\": \"tabular-data-package\",\n"
      "  \"resources\": [\n"
      "    {\n"
      "      \"name\": \"fare_transactions\",\n"
      "      \"path\": %s,\n"
      "      \"profile\": \"tabular-data-resource\",\n"
      "      \"format\": \"csv\",\n"
      "      \"mediatype\": \"text/csv\",\n"
      "      \"encoding\": \"utf-8\",\n"
      "      \"schema\": {\n"
      "        \"fields\": [%s\n"
      "        ],\n"
      "        \"primaryKey\": [\"transaction_id\"]\n"
      "      }\n"
      "    }\n"
      "  ]\n"
      "}\n",
      JsonString(TIDES_TABLE_FILE).c_str(), fields.c_str());
  return out;
}

// A file of the export, created new, written a buffer at a time.
struct NewFile {
  static constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 20;
  static constexpr off_t START_SYNC_BYTES = off_t{32} << 20;
  effects::FileOf file;
  off_t written = 0;
  off_t syncing = 0;  // bytes before it asked to go to the disk
  const char* name = nullptr;
  bool created = false;
  std::string buffer;

  Status Create(effects::Effects& fx, const char* path) {
    name = path;
    int fd = fx.Open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return Fail(What::Open, path, -fd);
    file = effects::FileOf(fx, fd);
    created = true;
    return Ok();
  }
  Status Write(std::string_view bytes) {
    if (int rc = file.fx->Write(file.fd, bytes.data(), bytes.size()); rc != 0)
      return Fail(What::Write, name, -rc);
    written += static_cast<off_t>(bytes.size());
    // The disk kept busy while the rest is made: the Sync at the end then
    // waits for the last bytes only. A failure here is the Sync's to tell.
    if (written - syncing >= START_SYNC_BYTES) {
      [[maybe_unused]] int started = file.fx->StartSync(file.fd, syncing, written - syncing);
      syncing = written;
    }
    return Ok();
  }
  Status Flush() {
    Status wrote = Write(buffer);
    buffer.clear();
    return wrote;
  }
  Status Add(std::string_view text) {
    // A text as large as the buffer goes as it is, not copied first.
    if (text.size() >= BUFFER_BYTES) {
      Status flushed = Flush();
      return flushed.ok() ? Write(text) : flushed;
    }
    buffer.append(text);
    return buffer.size() >= BUFFER_BYTES ? Flush() : Ok();
  }
  // Everything written, durable and closed.
  Status Finish() {
    if (Status flushed = Flush(); !flushed.ok()) return flushed;
    if (int rc = file.fx->Sync(file.fd); rc != 0) return Fail(What::Write, name, -rc);
    if (int rc = file.Close(); rc != 0) return Fail(What::Write, name, -rc);
    return Ok();
  }
};

// The file name a transaction ID begins with: the source without its directory.
std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A number's decimal text in a buffer of its own.
struct Decimal {
  char text[24];
  std::size_t size = 0;
  explicit Decimal(int64_t value) {
    size = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, value).ptr - text);
  }
  std::string_view view() const { return {text, size}; }
};

// Rows of records, each record's row its own: written into `out`.
struct Rows {
  const std::array<std::string, TERMINALS>& files;
  LocalTimes times;

  // Every value is a view: a day has millions of rows.
  void Row(const PlacedRecord& p, const char* action, std::string& out) {
    const TerminalData& r = p.record;
    const LocalTime& at = times.Of(r.TagTime);
    Decimal number(p.number), amount(Paid(r)), terminal(r.TerminalID), user(r.userID);
    std::array<std::string_view, FIELDS.size()> v{};
    v[SERVICE_DATE] = at.date;
    v[EVENT_TIMESTAMP] = at.iso;
    v[AMOUNT] = amount.view();
    v[FARE_ACTION] = action;
    v[DEVICE_ID] = terminal.view();
    if (records::IsTerminalID(r.TerminalID)) v[STOP_ID] = terminal.view();
    v[FARE_MEDIA_ID] = user.view();
    Compose(v, files[p.file], number.view(), out);
  }

  // A kiosk sale's row: a Purchase for an issue, an Add for a top-up, at no
  // station.
  void Sold(const records::Sale& s, int64_t line, std::string& out) {
    const LocalTime& at = times.Of(static_cast<std::time_t>(s.time));
    Decimal number(line), amount(s.amount), user(s.userID);
    std::array<std::string_view, FIELDS.size()> v{};
    v[SERVICE_DATE] = at.date;
    v[EVENT_TIMESTAMP] = at.iso;
    v[AMOUNT] = amount.view();
    v[FARE_ACTION] = s.kind == records::SaleKind::Issue ? PURCHASE : ADD;
    v[FARE_MEDIA_ID] = user.view();
    Compose(v, records::SALES_FILE_NAME, number.view(), out);
  }

  // The row of `v`, its ID the file and line, in the currency and uncapped.
  static void Compose(std::array<std::string_view, FIELDS.size()>& v, std::string_view file,
                      std::string_view number, std::string& out) {
    v[CURRENCY_TYPE] = CURRENCY;
    v[FARE_CAPPED] = "false";
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) out += ',';
      if (i == TRANSACTION_ID) {
        out += file;
        out += ':';
        out += number;
      }
      out += v[i];
    }
    out += '\n';
  }

  void Batch(const std::vector<PlacedRecord>& records, std::string& out) {
    out.clear();
    for (const PlacedRecord& p : records) Row(p, FareAction(p.record), out);
  }
};

constexpr unsigned MAX_ROW_WORKERS = 6;

// Records of the walk a batch at a time, their rows made on worker threads
// side by side and written in the walk's order by a writer thread, a few
// batches in flight; with no worker, each batch made and written in turn on
// the caller's thread. The writer calls only Write on the table.
class RowPipeline {
 public:
  static constexpr std::size_t RECORDS_PER_BATCH = std::size_t{1} << 15;

  RowPipeline(const std::array<std::string, TERMINALS>& files, NewFile& table, unsigned workers)
      : files_(files), table_(table), slots_(workers == 0 ? 1 : 2 * std::size_t{workers}) {
    for (Slot& s : slots_) s.records.reserve(RECORDS_PER_BATCH);
    if (workers == 0) return;
    try {
      threads_.emplace_back([this] { WriteInOrder(); });
      for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // A thread the system will not start: fewer workers.
    }
    if (threads_.size() < 2) Stop();  // no worker: all on the caller's thread
  }
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;
  ~RowPipeline() { Stop(); }

  // One record with a fare action, in the walk's order.
  Status Add(const PlacedRecord& p) {
    Slot& s = slots_[filled_ % slots_.size()];
    s.records.push_back(p);
    return s.records.size() == RECORDS_PER_BATCH ? Hand() : Ok();
  }

  // Every row written (or the first failure to write one).
  Status Finish() {
    if (Status last = Hand(); !last.ok()) return last;
    Stop();
    return written_;
  }

 private:
  enum class State { Filling, Filled, Making, Made };
  struct Slot {
    std::vector<PlacedRecord> records;
    std::string text;
    State state = State::Filling;
  };

  // The batch being filled to be made and written; the next slot is waited for.
  Status Hand() {
    Slot& s = slots_[filled_ % slots_.size()];
    if (s.records.empty()) return Ok();
    if (threads_.empty()) {
      Rows{files_, {}}.Batch(s.records, s.text);
      s.records.clear();
      if (written_.ok()) written_ = table_.Add(s.text);
      return written_;
    }
    std::unique_lock lock(mutex_);
    s.state = State::Filled;
    ++filled_;
    toMake_.notify_one();
    Slot& next = slots_[filled_ % slots_.size()];
    free_.wait(lock, [&] { return next.state == State::Filling; });
    return written_;
  }

  void Work() {
    Rows rows{files_, {}};
    std::unique_lock lock(mutex_);
    for (;;) {
      toMake_.wait(lock,
                   [&] { return stop_ || slots_[taken_ % slots_.size()].state == State::Filled; });
      Slot& s = slots_[taken_ % slots_.size()];
      if (s.state != State::Filled) return;  // stopped with nothing left to make
      s.state = State::Making;
      ++taken_;
      lock.unlock();
      rows.Batch(s.records, s.text);
      s.records.clear();
      lock.lock();
      s.state = State::Made;
      made_.notify_one();
    }
  }

  void WriteInOrder() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Slot& s = slots_[written_count_ % slots_.size()];
      made_.wait(lock,
                 [&] { return s.state == State::Made || (stop_ && written_count_ == filled_); });
      if (s.state != State::Made) return;
      lock.unlock();
      Status wrote = written_.ok() ? table_.Add(s.text) : written_;
      lock.lock();
      written_ = wrote;
      s.state = State::Filling;
      ++written_count_;
      free_.notify_one();
    }
  }

  // Every batch handed over made and written, and the threads ended.
  void Stop() {
    if (threads_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    toMake_.notify_all();
    made_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

  const std::array<std::string, TERMINALS>& files_;
  NewFile& table_;
  std::vector<Slot> slots_;
  std::size_t filled_ = 0;         // batches handed over
  std::size_t taken_ = 0;          // of them taken by a worker
  std::size_t written_count_ = 0;  // of them written
  Status written_ = Ok();
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable toMake_;  // a batch handed over, or stop_
  std::condition_variable made_;    // a batch made, or stop_
  std::condition_variable free_;    // a batch written
  std::vector<std::thread> threads_;
};

}  // namespace

TidesOutput TidesFiles(const std::string& dir) {
  std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  return {d + TIDES_TABLE_FILE, d + TIDES_PACKAGE_FILE};
}

Status ExportTides(effects::Effects& fx, const Sources& names, bool missingIsEmpty,
                   const std::string& sales, unsigned threads, const TidesOutput& out,
                   TidesExport& exported,
                   WalkedFiles& files) {
  exported = TidesExport{};
  NewFile table;
  NewFile package;
  std::array<std::string, TERMINALS> bases;
  for (std::size_t i = 0; i < TERMINALS; ++i) bases[i] = BaseName(names[i]);
  unsigned cores = threads == 0 ? cli::UsableCores() : threads;
  // The walk and the writer have threads of their own; a row is cheap, a
  // few workers keep up with the walk.
  std::optional<RowPipeline> rows;
  rows.emplace(bases, table, cores <= 1 ? 0 : std::clamp(cores - 1, 1u, MAX_ROW_WORKERS));

  DayVisitor visit;
  // Both names free before anything is read or created.
  visit.opened = [&]() -> Status {
    effects::FileInfo info;
    if (fx.StatName(out.package.c_str(), info) == 0 || info.present)
      return Fail(What::Open, out.package.c_str(), EEXIST);
    if (Status created = table.Create(fx, out.table.c_str()); !created.ok()) return created;
    return table.Add(Header());
  };
  visit.record = [&](const PlacedRecord& p) -> Status {
    if (FareAction(p.record) == nullptr) {
      if (exported.leftOut++ == 0) {
        exported.firstLeftOutFile = p.file;
        exported.firstLeftOutNumber = p.number;
      }
      return Ok();
    }
    ++exported.rows;
    return rows->Add(p);
  };
  Status done = WalkDay(fx, names, missingIsEmpty, cores > 1, visit, files);
  if (done.ok()) done = rows->Finish();
  rows.reset();  // its threads ended
  if (done.ok()) {
    Rows saleRows{bases, {}};
    std::string row;
    done = ReadSales(fx, sales.c_str(), exported.sold,
                     [&](const records::Sale& sale, int64_t line) -> Status {
                       row.clear();
                       saleRows.Sold(sale, line, row);
                       ++exported.rows;
                       return table.Add(row);
                     });
  }
  if (done.ok()) done = table.Finish();
  if (done.ok()) done = package.Create(fx, out.package.c_str());
  if (done.ok()) done = package.Add(Package());
  if (done.ok()) done = package.Finish();
  if (done.ok()) return done;
  // Nothing half made stays behind.
  for (NewFile* f : {&package, &table}) {
    if (!f->created) continue;
    [[maybe_unused]] int closed = f->file.Close();
    [[maybe_unused]] int gone = fx.Unlink(f->name);
  }
  return done;
}

}  // namespace report
