#include "db/backends/user_text.h"

#include "db/sql/query_text.h"
#include "db/sql/sql_statements.h"

#include <exception>
#include <memory>
#include <utility>

namespace {

const char LOST_LINE[] = "The connection to the server was lost, and what it had not committed "
                         "is gone: connect again to go on.";
const char ABORTED_LINE[] = "The transaction is aborted: run ROLLBACK to go on";
const char ROLLED_BACK_LINE[]
    = "What the text ran was rolled back: the database is as it was before this Execute.";

// How many look-alike spaces a box names before it only counts the rest.
constexpr std::size_t NAMED_LOOKALIKES = 3;

// Where Execute was when it failed.
enum class Stage { Execute, Commit, Close };

QString lookalike_name(QChar c)
{
    switch (c.unicode()) {
    case 0x00A0:
        return QStringLiteral("a no-break space");
    case 0x2000:
        return QStringLiteral("an en quad");
    case 0x2001:
        return QStringLiteral("an em quad");
    case 0x2002:
        return QStringLiteral("an en space");
    case 0x2003:
        return QStringLiteral("an em space");
    case 0x2004:
        return QStringLiteral("a three-per-em space");
    case 0x2005:
        return QStringLiteral("a four-per-em space");
    case 0x2006:
        return QStringLiteral("a six-per-em space");
    case 0x2007:
        return QStringLiteral("a figure space");
    case 0x2008:
        return QStringLiteral("a punctuation space");
    case 0x2009:
        return QStringLiteral("a thin space");
    case 0x200A:
        return QStringLiteral("a hair space");
    case 0x200B:
        return QStringLiteral("a zero width space");
    case 0x202F:
        return QStringLiteral("a narrow no-break space");
    case 0x3000:
        return QStringLiteral("an ideographic space");
    case 0xFEFF:
        return QStringLiteral("a zero width no-break space");
    default:
        break;
    }
    return QStringLiteral("a character");
}

// A line for each character outside quotes and comments that looks like a space but is none,
// which would explain a syntax error that the text seems not to have.
QString lookalike_lines(DatabaseKind kind, const QueryText &query)
{
    const std::vector<qsizetype> found = lookalike_spaces(kind, query.sql);
    QString lines;
    for (std::size_t k = 0; k < found.size() && k < NAMED_LOOKALIKES; ++k) {
        const QChar c = query.sql[found[k]];
        const TextPosition position = position_in_editor(query, found[k]);
        lines += QStringLiteral("\nLine %1, column %2 holds %3 (U+%4), which looks like a space "
                                "but is not one to the database.")
                     .arg(position.line)
                     .arg(position.column)
                     .arg(lookalike_name(c))
                     .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
    }
    if (found.size() > NAMED_LOOKALIKES)
        lines += QStringLiteral("\n... and %1 more such characters.")
                     .arg(found.size() - NAMED_LOOKALIKES);
    return lines;
}

// The line that names what the database had committed by itself before the failure.
QString kept_line(const QueryText &query, const StatementPlace &committed)
{
    const int last_line = position_in_editor(query, committed.offset).line;
    const QString what = committed.number == 1
        ? QStringLiteral("statement 1 (line %1), which the database had committed at once, as it "
                         "does")
              .arg(last_line)
        : QStringLiteral("statements 1 to %1 (lines %2 to %3), which the database had committed "
                         "at once, as it does")
              .arg(committed.number)
              .arg(query.first_line)
              .arg(last_line);
    return QStringLiteral("\nWhat the text ran was rolled back, except ") + what
        + QStringLiteral(" a statement such as CREATE TABLE.");
}

// Ends what the failed text left open and says what became of it: a line, or nothing.
QString end_transaction(Connection &connection, const Cursor *cursor, Stage stage,
                        const QueryText &query, bool &lost)
{
    if (stage == Stage::Close)
        return {}; // committed already
    try {
        if (connection.transaction_aborted())
            return QLatin1Char('\n') + QLatin1String(ABORTED_LINE);
        const bool open = connection.transaction_open();
        if (open)
            connection.rollback();
        const TextProgress progress = cursor != nullptr ? cursor->progress() : TextProgress {};
        if (progress.committed)
            return kept_line(query, *progress.committed);
        if (stage == Stage::Commit || (open && progress.ran > 0))
            return QLatin1Char('\n') + QLatin1String(ROLLED_BACK_LINE);
    } catch (const std::exception &error) {
        if (failure_cause(error) == FailureCause::ConnectionLost) {
            lost = true;
            return QLatin1Char('\n') + QLatin1String(LOST_LINE);
        }
        return QStringLiteral("\nThe rollback failed too: ") + failure_message(error);
    }
    return {};
}

} // namespace

TextOutcome run_user_text(Connection &connection, std::optional<DatabaseKind> kind,
                          const QueryText &query)
{
    TextOutcome outcome;
    std::unique_ptr<Cursor> cursor;
    Stage stage = Stage::Execute;
    try {
        cursor = connection.cursor();
        cursor->execute(query.sql);
        outcome.columns = cursor->description();
        if (!outcome.columns.isEmpty())
            outcome.rows = cursor->fetch_compact();
        outcome.note = cursor->note();
        // Committed whether or not the text yields rows: a change made by a statement that
        // returns rows (RETURNING, a script that ends in a query) would otherwise be lost at
        // the disconnect, and a server transaction left open keeps its locks and snapshot.
        // The cursor is closed before anything is shown, so that a failing commit or close is
        // never reported after a success.
        stage = Stage::Commit;
        connection.commit();
        stage = Stage::Close;
        cursor->close();
        outcome.succeeded = true;
    } catch (const std::exception &error) {
        outcome.failure = failure_message(error) + failure_place(query, failure_statement(error));
        switch (failure_cause(error)) {
        case FailureCause::ConnectionLost:
            outcome.connection_lost = true;
            outcome.failure += QLatin1Char('\n') + QLatin1String(LOST_LINE);
            return outcome;
        case FailureCause::Syntax:
            if (kind)
                outcome.failure += lookalike_lines(*kind, query);
            break;
        case FailureCause::Other:
            break;
        }
        outcome.failure
            += end_transaction(connection, cursor.get(), stage, query, outcome.connection_lost);
    }
    return outcome;
}

QString connection_lost_line(const std::exception &error)
{
    if (failure_cause(error) != FailureCause::ConnectionLost)
        return {};
    return QLatin1Char('\n') + QLatin1String(LOST_LINE);
}
