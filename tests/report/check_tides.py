"""Checks a TIDES fare_transactions export against the standard's rules as a
data team's loader would: python3 check_tides.py DIR. Prints each fault;
exit status 1 when there is one."""
import csv
import datetime
import json
import sys

# TIDES fare_transactions: the fields in order, their types, the required ones.
FIELDS = [
    ("transaction_id", "string"), ("service_date", "date"), ("event_timestamp", "datetime"),
    ("location_ping_id", "string"), ("amount", "number"), ("currency_type", "string"),
    ("fare_action", "string"), ("trip_id_performed", "string"),
    ("trip_stop_sequence", "integer"), ("scheduled_stop_sequence", "integer"),
    ("vehicle_id", "string"), ("device_id", "string"), ("fare_id", "string"),
    ("stop_id", "string"), ("num_riders", "integer"), ("fare_media_id", "string"),
    ("rider_category", "string"), ("fare_product_id", "string"), ("fare_period_id", "string"),
    ("fare_capped", "boolean"),
]
REQUIRED = {"transaction_id", "service_date", "event_timestamp", "amount", "fare_action",
            "fare_capped"}
# What this system fills besides; a kiosk sale has no device or stop.
FILLED = {"currency_type", "device_id", "stop_id", "fare_media_id"}
SALE_ACTIONS = {"Purchase", "Add"}
FILLED_FOR_A_SALE = {"currency_type", "fare_media_id"}
FARE_ACTIONS = {"Purchase", "Add", "Enter", "Transfer entrance", "Exit"}


def parses(kind, value):
    try:
        if kind == "date":
            datetime.date.fromisoformat(value)
        elif kind == "datetime":
            return datetime.datetime.fromisoformat(value).tzinfo is not None
        elif kind == "number":
            float(value)
        elif kind == "integer":
            int(value)
        elif kind == "boolean":
            return value in ("true", "false")
        return True
    except ValueError:
        return False


def main(out):
    faults = []
    package = json.load(open(out + "/datapackage.json"))
    [resource] = package["resources"]
    if resource["name"] != "fare_transactions" or resource["path"] != "fare_transactions.csv":
        faults.append("the package does not name fare_transactions.csv")
    schema = [(f["name"], f["type"]) for f in resource["schema"]["fields"]]
    if schema != FIELDS:
        faults.append("the package's fields are not TIDES fare_transactions: %r" % schema)
    rows = csv.reader(open(out + "/fare_transactions.csv", newline=""))
    header = next(rows)
    if header != [name for name, _ in FIELDS]:
        faults.append("header %r" % header)
    ids = set()
    count = 0
    amount = 0
    for n, row in enumerate(rows, 2):
        count += 1
        record = dict(zip(header, row))
        if len(row) != len(header):
            faults.append("line %d: %d fields" % (n, len(row)))
            continue
        for name, kind in FIELDS:
            value = record[name]
            if value == "":
                filled = FILLED_FOR_A_SALE if record["fare_action"] in SALE_ACTIONS else FILLED
                if name in REQUIRED or name in filled:
                    faults.append("line %d: %s is empty" % (n, name))
            elif not parses(kind, value):
                faults.append("line %d: %s %r is no %s" % (n, name, value, kind))
        if record["fare_action"] not in FARE_ACTIONS:
            faults.append("line %d: fare_action %r" % (n, record["fare_action"]))
        if record["currency_type"] != "KRW" or record["fare_capped"] != "false":
            faults.append("line %d: currency or fare_capped" % n)
        if record["event_timestamp"][:10] != record["service_date"]:
            faults.append("line %d: service_date is not the event's date" % n)
        if record["transaction_id"] in ids:
            faults.append("line %d: transaction_id %s again" % (n, record["transaction_id"]))
        ids.add(record["transaction_id"])
        amount += int(record["amount"])
    for fault in faults[:20]:
        print(fault)
    print("rows %d amount %d" % (count, amount))
    return 1 if faults else 0


sys.exit(main(sys.argv[1]))
