#pragma once

#include "common/database_kind.h"

#include <QtCore/QString>

// The statements that the program itself sends: the table list and the table browser. A
// table's name only ever enters SQL through quote_identifier, so no name can change what a
// statement does.

// The name as a quoted identifier of the kind's dialect: "name" for SQLite and PostgreSQL,
// `name` for MySQL, the quote character doubled inside. Nothing else is changed.
QString quote_identifier(DatabaseKind kind, const QString &name);

// The statement whose rows' first values are the connected database's table names.
QString table_list_statement(DatabaseKind kind);

// Up to BROWSE_ROW_LIMIT rows of the named table, all columns. On PostgreSQL the name is
// qualified with the public schema, the only schema the table list shows.
QString browse_statement(DatabaseKind kind, const QString &name);

inline constexpr int BROWSE_ROW_LIMIT = 1000;
