#pragma once

#include <QtCore/QString>

#include <optional>

// The three kinds of database, by the names a profile's "type" holds.
enum class DatabaseKind { SQLite, MySQL, PostgreSQL };

// The kind named exactly (case-sensitive) by a profile's "type", or nothing.
std::optional<DatabaseKind> kind_from_name(const QString &name);
QString kind_name(DatabaseKind kind);
// 3306 for MySQL, 5432 for PostgreSQL; SQLite has none and gives 0.
int default_port(DatabaseKind kind);
