// The TIDES export: one fare_transactions row per record, in journey order,
// written a buffer at a time as the day is walked.
#include "report/Tides.h"

#include <array>
#include <charconv>
#include <cinttypes>
#include <string_view>

#include "report/Output.h"
#include "report/Reconcile.h"
#include "report/Times.h"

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
  effects::FileOf file;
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
  Status Flush() {
    if (int rc = file.fx->Write(file.fd, buffer.data(), buffer.size()); rc != 0)
      return Fail(What::Write, name, -rc);
    buffer.clear();
    return Ok();
  }
  Status Add(std::string_view text) {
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

struct Rows {
  std::array<std::string, TERMINALS> files;
  LocalTimes times;
  std::string row;
  TidesExport& exported;

  // One record's row, or false for a record with no fare action. Every
  // value is a view: a day has millions of rows.
  bool Row(const PlacedRecord& p) {
    const TerminalData& r = p.record;
    const char* action = FareAction(r);
    if (action == nullptr) return false;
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
    Compose(v, files[p.file], number.view());
    return true;
  }

  // A kiosk sale's row: a Purchase for an issue, an Add for a top-up, at no
  // terminal and no stop.
  void Sold(const records::Sale& s, int64_t line) {
    const LocalTime& at = times.Of(static_cast<std::time_t>(s.time));
    Decimal number(line), amount(s.amount), user(s.userID);
    std::array<std::string_view, FIELDS.size()> v{};
    v[SERVICE_DATE] = at.date;
    v[EVENT_TIMESTAMP] = at.iso;
    v[AMOUNT] = amount.view();
    v[FARE_ACTION] = s.kind == records::SaleKind::Issue ? PURCHASE : ADD;
    v[FARE_MEDIA_ID] = user.view();
    Compose(v, records::SALES_FILE_NAME, number.view());
  }

  // The row of `v`, its ID the file and line, in the currency and uncapped.
  void Compose(std::array<std::string_view, FIELDS.size()>& v, std::string_view file,
               std::string_view number) {
    v[CURRENCY_TYPE] = CURRENCY;
    v[FARE_CAPPED] = "false";
    row.clear();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i != 0) row += ',';
      if (i == TRANSACTION_ID) {
        row += file;
        row += ':';
        row += number;
      }
      row += v[i];
    }
    row += '\n';
  }
};

}  // namespace

TidesOutput TidesFiles(const std::string& dir) {
  std::string d = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  return {d + TIDES_TABLE_FILE, d + TIDES_PACKAGE_FILE};
}

Status ExportTides(effects::Effects& fx, const Sources& names, bool missingIsEmpty,
                   const std::string& sales, const TidesOutput& out, TidesExport& exported,
                   WalkedFiles& files) {
  exported = TidesExport{};
  NewFile table;
  NewFile package;
  Rows rows{{}, {}, {}, exported};
  for (std::size_t i = 0; i < TERMINALS; ++i) rows.files[i] = BaseName(names[i]);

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
    if (!rows.Row(p)) {
      if (exported.leftOut++ == 0) {
        exported.firstLeftOutFile = p.file;
        exported.firstLeftOutNumber = p.number;
      }
      return Ok();
    }
    ++exported.rows;
    return table.Add(rows.row);
  };
  Status done = WalkDay(fx, names, missingIsEmpty, visit, files);
  if (done.ok()) {
    done = ReadSales(fx, sales.c_str(), exported.sold,
                     [&](const records::Sale& sale, int64_t line) -> Status {
                       rows.Sold(sale, line);
                       ++exported.rows;
                       return table.Add(rows.row);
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
