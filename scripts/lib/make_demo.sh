#!/usr/bin/env bash
# make_demo.sh HOME: a sample SQLite database and a connections file naming it, in HOME.
set -euo pipefail
home=$1
db="$home/demo.db"
sqlite3 "$db" <<'SQL'
CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT, joined DATE);
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id),
                     item TEXT, quantity INTEGER, price REAL, note TEXT);
INSERT INTO customers (name, city, joined) VALUES
  ('Ada Lovelace', 'London', '2024-01-15'), ('Grace Hopper', 'New York', '2024-02-03'),
  ('Alan Turing', 'Manchester', '2024-03-22'), ('Edsger Dijkstra', 'Eindhoven', NULL),
  ('Barbara Liskov', 'Boston', '2024-05-09');
INSERT INTO orders (customer_id, item, quantity, price, note) VALUES
  (1, 'Analytical engine', 1, 1843.5, 'first program'), (2, 'Compiler', 2, 952.0, NULL),
  (3, 'Bombe', 1, 1939.25, 'urgent, "handle with care"'), (4, 'Semaphore', 12, 1.99, NULL),
  (5, 'Abstract data type', 3, 74.0, 'line one
line two');
SQL
python3 - "$home" "$db" <<'PY'
import json, sys
home, db = sys.argv[1], sys.argv[2]
with open(f"{home}/.sql_manager_connections.json", "w", encoding="ascii") as f:
    f.write(json.dumps([{"type": "SQLite", "name": "Demo shop", "file": db}], indent=2))
PY
