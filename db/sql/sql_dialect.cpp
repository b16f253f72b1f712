#include "db/sql/sql_dialect.h"

QString quote_identifier(DatabaseKind kind, const QString &name)
{
    const QChar quote = kind == DatabaseKind::MySQL ? QLatin1Char('`') : QLatin1Char('"');
    QString quoted;
    quoted.reserve(name.size() + 2);
    quoted += quote;
    for (const QChar c : name) {
        quoted += c;
        if (c == quote)
            quoted += quote;
    }
    quoted += quote;
    return quoted;
}

QString table_list_statement(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::SQLite:
        return QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'");
    case DatabaseKind::MySQL:
        return QStringLiteral("SHOW TABLES");
    case DatabaseKind::PostgreSQL:
        return QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname='public'");
    }
    return {};
}

QString browse_statement(DatabaseKind kind, const QString &name)
{
    QString table = quote_identifier(kind, name);
    // An unqualified name would follow the search path, which may find a same-named table
    // in another schema first.
    if (kind == DatabaseKind::PostgreSQL)
        table.prepend(QStringLiteral("\"public\"."));
    // Plain concatenation: chained arg() would substitute a "%1" inside the name.
    return QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" LIMIT ")
        + QString::number(BROWSE_ROW_LIMIT);
}
