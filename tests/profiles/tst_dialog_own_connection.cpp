// Test Connection opens a connection of its own and closes it again at once: nothing of it
// stays open, neither in this process nor at the server.

#include "db/backends/open_connection.h"
#include "db/grid/cell_text.h"
#include "profiles/connection_dialog.h"
#include "support/database_fixture.h"
#include "support/modal_answerer.h"
#include "support/open_handles.h"
#include "support/tcp_proxy.h"
#include "support/test_main.h"

#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include <memory>
#include <optional>

namespace {

// How many sessions the server has for connections from these client ports, as the server
// itself lists them; -1, with a warning, when it could not be asked.
int server_sessions(const Target &target, const QList<quint16> &ports)
{
    if (ports.isEmpty())
        return 0;
    QStringList listed;
    for (const quint16 port : ports)
        listed << QStringLiteral("'%1'").arg(port);
    const QString sql = target.kind == DatabaseKind::PostgreSQL
        ? QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE client_port::text IN (%1)")
        : QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                         "WHERE SUBSTRING_INDEX(HOST, ':', -1) IN (%1)");
    try {
        // A connection of the test's own, straight to the server.
        auto connection = open_target(target);
        const Result result = run(*connection, sql.arg(listed.join(QLatin1Char(','))));
        connection->close();
        return cell_text(result.rows.at(0).at(0)).toInt();
    } catch (const DatabaseError &error) {
        qWarning("could not count the server's sessions: %s", qPrintable(error.message()));
        return -1;
    }
}

} // namespace

class TestDialogOwnConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        dirs_ = std::make_unique<TestDirs>();
        QVERIFY(dirs_->is_valid());
    }
    void cleanup() { dirs_.reset(); }

    void test_connection_leaves_nothing_open_data() { add_kind_rows(); }
    void test_connection_leaves_nothing_open();

private:
    std::unique_ptr<TestDirs> dirs_;
};

// A SQLite connection holds its database file open; a server connection is a session at the
// server, reached here through a relay of the test's own, so that the relay's count and the
// server's list of sessions are this connection's alone whatever the other tests run. Each
// count is checked to see a connection that stays open, too.
void TestDialogOwnConnection::test_connection_leaves_nothing_open()
{
    QFETCH(DatabaseKind, kind);
    const QString file = dirs_->file(QStringLiteral("own.db"));
    REQUIRE_TARGET(kind, file, target);

    ConnectionDialog dialog;
    dialog.db_type->setCurrentText(kind_name(kind));
    std::optional<TcpProxy> proxy;
    if (kind == DatabaseKind::SQLite) {
        dialog.db_file->setText(file);
    } else {
        proxy.emplace(target.server.host, quint16(target.server.port));
        QVERIFY(proxy->port() != 0);
        dialog.host->setText(QStringLiteral("127.0.0.1"));
        dialog.port->setValue(proxy->port());
        dialog.database->setText(target.server.database);
        dialog.username->setText(target.server.user);
        dialog.password->setText(target.server.password);
    }
    const auto file_handles = [&file] { return open_handles::on_file(file).value_or(-1); };
    if (kind == DatabaseKind::SQLite) {
        int before = 0;
        REQUIRE_HANDLE_COUNT(before, open_handles::on_file(file));
        QCOMPARE(before, 0);
    }

    ModalAnswerer modals;
    dialog.findChild<QPushButton *>(QStringLiteral("test_btn"))->click();
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Connection successful!",
               BoxText::Whole, &dialog);
    modals.clear();

    if (kind == DatabaseKind::SQLite) {
        QVERIFY(QFileInfo::exists(file)); // the test did open it
        QCOMPARE(file_handles(), 0);
    } else {
        QVERIFY(proxy->connections_made() >= 1); // the test did go through the relay
        QTRY_COMPARE(proxy->open_connections(), 0);
        QTRY_COMPARE(server_sessions(target, proxy->server_side_ports()), 0);
    }

    // The same counts see the form's connection while it is open, as Connect opens it.
    std::unique_ptr<Connection> kept;
    DB_TRY(kept = open_connection(dialog.get_connection_data()));
    if (kind == DatabaseKind::SQLite) {
        QCOMPARE(file_handles(), 1);
    } else {
        QCOMPARE(proxy->open_connections(), 1);
        QTRY_COMPARE(server_sessions(target, proxy->server_side_ports()), 1);
    }
    DB_TRY(kept->close());
    if (kind == DatabaseKind::SQLite) {
        QCOMPARE(file_handles(), 0);
    } else {
        QTRY_COMPARE(proxy->open_connections(), 0);
        QTRY_COMPARE(server_sessions(target, proxy->server_side_ports()), 0);
    }
}

QUARNVEIL_TEST_MAIN(TestDialogOwnConnection)
#include "tst_dialog_own_connection.moc"
