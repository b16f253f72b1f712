#include "app/main_window.h"
#include "profiles/connection_dialog.h"
#include "profiles/store/connection_file.h"
#include "support/database_fixture.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_keyring.h"
#include "support/test_main.h"
#include "support/test_profiles.h"
#include "support/window_probes.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTemporaryFile>
#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

#include <cstdio>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Markup of the kinds a label or box would render: bold, an image that would be fetched, a
// link. Short enough to be a database or table name on every server.
const QString MARKUP = QStringLiteral("<b>b</b><img src=i.png><a href=h>a</a>");

QString quote_char(DatabaseKind kind)
{
    return kind == DatabaseKind::MySQL ? QStringLiteral("`") : QStringLiteral("\"");
}

// A name with its control characters made visible, for failure messages.
QString visible(const QString &text)
{
    QString out;
    for (const QChar c : text.left(200)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return text.size() > 200 ? out + QStringLiteral("...") : out;
}

// A password that nothing else in the run holds.
QString fresh_password()
{
    return QStringLiteral("qv-secret-") + QUuid::createUuid().toString(QUuid::Id128);
}

QString text_type(DatabaseKind kind)
{
    return kind == DatabaseKind::MySQL ? QStringLiteral("LONGTEXT") : QStringLiteral("TEXT");
}

int listed_row(const QTableWidget *list, const QString &name)
{
    return int(list_names(list).indexOf(name));
}

QString listed_names(const QTableWidget *list)
{
    QStringList names;
    for (const QString &name : list_names(list))
        names.append(visible(name));
    return names.join(QStringLiteral(" | "));
}

// A double-click on the row's name, as the user browses a table.
void double_click(QTableWidget *list, int row)
{
    QTableWidgetItem *item = list->item(row, 0);
    list->scrollToItem(item);
    const QPoint centre = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
}

// Whether anything but the background was painted: the text of a cell, say.
bool has_drawing(const QImage &image)
{
    if (image.isNull())
        return false;
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background)
                return true;
        }
    }
    return false;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifdef Q_OS_WIN
constexpr auto dup_fd = &_dup;
constexpr auto dup2_fd = &_dup2;
constexpr auto close_fd = &_close;
#else
constexpr auto dup_fd = &::dup;
constexpr auto dup2_fd = &::dup2;
constexpr auto close_fd = &::close;
#endif

// Sends this process's standard output and standard error to a temporary file (outside HOME)
// from construction until finish(), which gives what was written; the captured bytes then go
// on to the real standard output, so that the test log stays whole. Only here does the test
// reach below Qt.
class OutputCapture
{
public:
    OutputCapture()
    {
        if (!file_.open() || file_.handle() < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup_fd(1);
        saved_err_ = dup_fd(2);
        dup2_fd(file_.handle(), 1);
        dup2_fd(file_.handle(), 2);
    }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;
    ~OutputCapture() { finish(); }

    bool active() const { return saved_out_ >= 0 && saved_err_ >= 0; }

    QByteArray finish()
    {
        if (saved_out_ < 0)
            return captured_;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2_fd(saved_out_, 1);
        dup2_fd(saved_err_, 2);
        close_fd(saved_out_);
        close_fd(saved_err_);
        saved_out_ = saved_err_ = -1;
        file_.seek(0);
        captured_ = file_.readAll();
        std::fwrite(captured_.constData(), 1, std::size_t(captured_.size()), stdout);
        std::fflush(stdout);
        return captured_;
    }

private:
    QTemporaryFile file_;
    int saved_out_ = -1;
    int saved_err_ = -1;
    QByteArray captured_;
};

// The folders that a run of the program may write to: the test's HOME, the process's own
// (where XDG_CONFIG_HOME points) and, under the throwaway services, their data folder. The
// keyring's own files there are skipped: they are the one place a password belongs.
QStringList writable_places()
{
    QStringList places {QDir::homePath()};
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty())
        places << QFileInfo(config).absolutePath();
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.isEmpty() && !qEnvironmentVariableIsEmpty("QUARNVEIL_TEST_KEYRING"))
        places << data;
    return places;
}

// Each "file: secret" where a file in those places holds one of the secrets in UTF-8.
QStringList files_holding(const QStringList &secrets)
{
    QStringList found;
    for (const QString &place : writable_places()) {
        QDirIterator it(place, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QStringLiteral("/keyrings/")))
                continue;
            const QByteArray bytes = read_file(path);
            for (const QString &secret : secrets) {
                if (bytes.contains(secret.toUtf8()))
                    found << path + QStringLiteral(": ") + secret;
            }
        }
    }
    return found;
}

QStringList boxes_holding(const QList<ModalAnswerer::Box> &boxes, const QStringList &secrets)
{
    QStringList found;
    for (const auto &box : boxes) {
        for (const QString &secret : secrets) {
            if (box.title.contains(secret) || box.text.contains(secret))
                found << box.title + QStringLiteral(": ") + box.text;
        }
    }
    return found;
}

// What is wrong with how the boxes show outside text: each must be plain text, and the ones
// that report it must hold the markup as its characters.
QString markup_problem(const QList<ModalAnswerer::Box> &boxes)
{
    QStringList problems;
    for (const auto &box : boxes) {
        if (box.format != Qt::PlainText)
            problems << QStringLiteral("not plain text: ") + box.text;
        if (!box.text.contains(MARKUP))
            problems << QStringLiteral("markup not kept: ") + box.text;
    }
    return problems.join(QLatin1Char('\n'));
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        dirs_ = std::make_unique<TestDirs>();
        QVERIFY(dirs_->is_valid());
    }
    void cleanup() { dirs_.reset(); }

    void table_names_are_never_sql_data() { add_kind_rows(); }
    void table_names_are_never_sql();
    void markup_is_shown_as_text_data() { add_kind_rows(); }
    void markup_is_shown_as_text();
    void passwords_stay_in_the_keyring_data();
    void passwords_stay_in_the_keyring();
    void long_query_data();
    void long_query();
    void long_cell_data() { add_kind_rows(); }
    void long_cell();
    void long_table_name_data() { add_kind_rows(); }
    void long_table_name();
    void long_profile_name();

private:
    QString db_file() const { return dirs_->file(QStringLiteral("hostile.db")); }

    // A window connected to the target through a profile of the given name; shown when its
    // list is to take clicks. Qt lays out a text in full to show it, so the tests of very long
    // texts keep the window hidden and show what they must once.
    std::unique_ptr<SQLManagerWindow>
    connected_window(const Target &target, const QString &profile_name, bool shown = true)
    {
        auto window = std::make_unique<SQLManagerWindow>();
        set_profiles(*window, {profile_for(target, profile_name)});
        if (shown) {
            window->show();
            if (!QTest::qWaitForWindowExposed(window.get()))
                return nullptr;
        }
        window->connect_btn->click();
        if (!window->current_connection)
            return nullptr;
        return window;
    }

    std::unique_ptr<TestDirs> dirs_;
};

// Names made to break out of the quoting of each dialect: its quote character alone, doubled
// and last, statements after it, semicolons, comment markers, control characters, other
// dialects' quotes and a name that is itself a statement. Each is browsed from the list and
// shows its own row; a canary table that any injected statement would drop or empty stays.
void TestHostile::table_names_are_never_sql()
{
    QFETCH(DatabaseKind, kind);
    REQUIRE_TARGET(kind, db_file(), target);
    const QString q = quote_char(kind);
    const QString other_q
        = kind == DatabaseKind::MySQL ? QStringLiteral("\"") : QStringLiteral("`");
    const QString prefix = QStringLiteral("qvh%1 ").arg(QCoreApplication::applicationPid());
    const QString canary = QStringLiteral("qvh_canary_%1").arg(QCoreApplication::applicationPid());
    // The first ones start with the canary's own name, so that a quoting that lets them out
    // runs a valid statement and then the injected one.
    const QStringList tails {
        q + QStringLiteral("; DROP TABLE ") + canary + QStringLiteral("; --"),
        q + QStringLiteral(" ; DELETE FROM ") + canary + QStringLiteral(" /*"),
        q + QStringLiteral(" UNION SELECT 'injected' --"),
        q + q + QStringLiteral("; DROP TABLE ") + canary + QStringLiteral("; --"),
    };
    const QStringList names_alone {
        QStringLiteral("a") + q + QStringLiteral("b"),
        q + q,
        QStringLiteral("tail") + q,
        QStringLiteral("; DROP TABLE ") + canary,
        QStringLiteral("dash -- comment"),
        QStringLiteral("open /* comment"),
        QStringLiteral("close */ comment"),
        QStringLiteral("tab\there"),
        QStringLiteral("line\nbreak\r\nend"),
        QStringLiteral("bell\aesc\x1b[31mred"),
        QStringLiteral("\x01\x02\x1f\x7f"),
        QStringLiteral("DROP TABLE ") + canary,
        QStringLiteral("SELECT 1; DELETE FROM ") + canary,
        QStringLiteral("single'quote' '"),
        QStringLiteral("other ") + other_q + QStringLiteral(" quote"),
        QStringLiteral("[bracket]"),
        QStringLiteral("back\\slash\\"),
        QStringLiteral("%1 %2"),
    };
    QStringList names;
    for (const QString &tail : tails)
        names << canary + tail;
    for (const QString &name : names_alone)
        names << prefix + name;

    TestTables tables(target);
    try {
        tables.create(canary, QStringLiteral("marker VARCHAR(20)"), {QStringLiteral("'alive'")});
        for (int i = 0; i < names.size(); ++i) {
            tables.create(names[i], QStringLiteral("marker VARCHAR(20)"),
                          {QStringLiteral("'own %1'").arg(i)});
        }
    } catch (const DatabaseError &error) {
        QFAIL(qPrintable(QStringLiteral("could not make the tables: ") + error.message()));
    }

    ModalAnswerer modals;
    const auto window = connected_window(target, QStringLiteral("Hostile"));
    QVERIFY2(window, qPrintable(describe(modals.boxes())));
    for (int i = 0; i < names.size(); ++i) {
        const int row = listed_row(window->table_list, names[i]);
        QVERIFY2(row >= 0,
                 qPrintable(visible(names[i]) + QStringLiteral(" not in: ")
                            + listed_names(window->table_list)));
        window->tabs->setCurrentIndex(0);
        window->browser_table->setRowCount(0);
        double_click(window->table_list, row);
        VERIFY_NO_BOX(modals);
        QCOMPARE(window->tabs->currentIndex(), 2);
        QVERIFY2(window->browser_table->columnCount() == 1
                     && window->browser_table->horizontalHeaderItem(0)->text().toLower()
                         == QLatin1String("marker"),
                 qPrintable(visible(names[i])));
        QVERIFY2(grid_texts(window->browser_table)
                     == QList<QStringList> {{QStringLiteral("own %1").arg(i)}},
                 qPrintable(visible(names[i])));
    }

    // Seen through the window's own connection, whose transaction an injected statement would
    // have run in.
    Result canary_rows;
    DB_TRY(canary_rows
           = run(*window->current_connection, QStringLiteral("SELECT marker FROM ") + canary));
    COMPARE_ROWS(canary_rows.rows, Rows {Row {QStringLiteral("alive")}});
    window->refresh_tables();
    for (const QString &name : names)
        QVERIFY2(listed_row(window->table_list, name) >= 0, qPrintable(visible(name)));
    VERIFY_NO_BOX(modals);
}

// A profile named with markup, a table named with it and the servers' error messages that
// repeat it: every label, list and box shows the characters.
void TestHostile::markup_is_shown_as_text()
{
    QFETCH(DatabaseKind, kind);
    REQUIRE_TARGET(kind, db_file(), target);
    const QString table = QStringLiteral("qvh%1 ").arg(QCoreApplication::applicationPid()) + MARKUP;
    TestTables tables(target);
    DB_TRY(tables.create(table, QStringLiteral("v VARCHAR(20)"), {QStringLiteral("'seen'")}));

    ModalAnswerer modals;
    const auto window = connected_window(target, MARKUP);
    QVERIFY2(window, qPrintable(describe(modals.boxes())));
    VERIFY_NO_BOX(modals);

    QCOMPARE(window->status_label->text(), QStringLiteral("Connected to ") + MARKUP);
    int labels_with_markup = 0;
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text().contains(MARKUP)) {
            ++labels_with_markup;
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
        }
    }
    QVERIFY(labels_with_markup >= 1);
    QCOMPARE(window->connection_combo->itemText(0), MARKUP);
    QCOMPARE(window->connection_combo->itemData(0, Qt::DisplayRole).toString(), MARKUP);
    const int row = listed_row(window->table_list, table);
    QVERIFY2(row >= 0, qPrintable(listed_names(window->table_list)));
    QCOMPARE(window->table_list->item(row, 0)->data(Qt::DisplayRole).toString(), table);
    double_click(window->table_list, row);
    VERIFY_NO_BOX(modals);
    QCOMPARE(grid_texts(window->browser_table), QList<QStringList> {{QStringLiteral("seen")}});

    // The libraries' messages for a missing table repeat its name.
    const QString missing = QStringLiteral("qvh_missing ") + MARKUP;
    window->browse_table(missing);
    const ExpectedBox browse_failed {QMessageBox::Warning, "Error", "Failed to browse table:\n",
                                     BoxText::Prefix};
    VERIFY_BOX(modals, browse_failed);
    // A failed statement leaves a PostgreSQL transaction refusing every other one.
    if (kind == DatabaseKind::PostgreSQL)
        DB_TRY(run(*window->current_connection, QStringLiteral("ROLLBACK")));
    window->query_edit->setPlainText(QStringLiteral("SELECT * FROM ") + quoted(kind, missing));
    click(*window, "execute_btn");
    VERIFY_BOXES(
        modals, browse_failed,
        {QMessageBox::Critical, "Query Error", "Failed to execute query:\n", BoxText::Prefix});
    QString problem = markup_problem(modals.boxes());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    modals.clear();

    // Failing to connect: a type that names no kind on SQLite; on a server a database of that
    // name, which the server's refusal repeats, from Connect and from the dialog's test.
    ConnectionProfile failing = profile_for(target, MARKUP);
    if (kind == DatabaseKind::SQLite)
        failing.set_text("type", MARKUP);
    else
        failing.set_text("database", MARKUP);
    window->connections.push_back(failing);
    window->update_connection_combo();
    window->connection_combo->setCurrentIndex(1);
    window->connect_btn->click();
    const ExpectedBox connect_failed {QMessageBox::Critical, "Connection Error",
                                      "Failed to connect:\n", BoxText::Prefix};
    VERIFY_BOX(modals, connect_failed);
    if (kind != DatabaseKind::SQLite) {
        modals.handle_dialog([](QDialog *shown) {
            auto *dialog = static_cast<ConnectionDialog *>(shown);
            dialog->findChild<QPushButton *>(QStringLiteral("test_btn"))->click();
            dialog->reject();
        });
        window->edit_connection();
        VERIFY_BOXES(modals, connect_failed, connect_failed);
    }
    problem = markup_problem(modals.boxes());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    modals.clear();

    window->connection_combo->setCurrentIndex(0);
    modals.press(QMessageBox::No);
    window->delete_connection();
    VERIFY_BOX(modals, QMessageBox::Question, "Confirm Delete",
               QStringLiteral("Delete connection '%1'?").arg(MARKUP));
    QCOMPARE(modals.last().format, Qt::PlainText);
    QCOMPARE(window->connections.size(), std::size_t(2));
}

void TestHostile::passwords_stay_in_the_keyring_data()
{
    add_kind_rows(SERVER_KINDS);
}

// A whole session with a server profile: a hand-written file that still holds a password, a
// new profile with a wrong password tested and connected, an edit to the right one, an edit to
// a closed port, and the delete. No password is in a file, a box or the program's output.
void TestHostile::passwords_stay_in_the_keyring()
{
    QFETCH(DatabaseKind, kind);
    REQUIRE_TEST_KEYRING();
    ServerParams server;
    REQUIRE_SERVER(kind, server);
    const QString legacy = fresh_password();
    const QString wrong = fresh_password();
    const QString closed = fresh_password();
    const QStringList secrets {legacy, wrong, closed, server.password};
    const QString path = connections_file_path();
    // After each save: the connections file, and every file under HOME holding a password.
    QByteArrayList file_versions;
    QStringList files_with_secrets;
    const auto after_save = [&] {
        file_versions << read_file(path);
        files_with_secrets << files_holding(secrets);
    };

    // A file from before passwords moved to the keyring.
    ConnectionProfile old_profile;
    old_profile.set_text("type", kind_name(kind));
    old_profile.set_text("name", QStringLiteral("Legacy"));
    old_profile.set_text("host", QStringLiteral("127.0.0.1"));
    old_profile.set_integer("port", 1);
    old_profile.set_text("database", QStringLiteral("old"));
    old_profile.set_text("username", QStringLiteral("old"));
    old_profile.set_text("password", legacy);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[" + QByteArray::fromStdString(old_profile.json().dump()) + "]");
    }

    ModalAnswerer modals;
    QStringList shown_passwords;
    QByteArray output;
    {
        OutputCapture capture;
        QVERIFY(capture.active());
        SQLManagerWindow window;
        QCOMPARE(window.connections.size(), std::size_t(1));

        modals.handle_dialog([&](QDialog *shown) {
            auto *dialog = static_cast<ConnectionDialog *>(shown);
            dialog->db_type->setCurrentText(kind_name(kind));
            dialog->conn_name->setText(QStringLiteral("Secret"));
            dialog->host->setText(server.host);
            dialog->port->setValue(server.port);
            dialog->database->setText(server.database);
            dialog->username->setText(server.user);
            dialog->password->setText(wrong);
            dialog->findChild<QPushButton *>(QStringLiteral("test_btn"))->click();
            dialog->button_box->button(QDialogButtonBox::Ok)->click();
        });
        window.new_connection();
        after_save();
        QCOMPARE(window.connection_combo->currentText(), QStringLiteral("Secret"));
        window.connect_btn->click();
        QVERIFY(!window.current_connection);

        const auto edit = [&](const QString &host, int port, const QString &password) {
            modals.handle_dialog([&, host, port, password](QDialog *shown) {
                auto *dialog = static_cast<ConnectionDialog *>(shown);
                shown_passwords << dialog->password->text();
                dialog->host->setText(host);
                dialog->port->setValue(port);
                dialog->password->setText(password);
                dialog->findChild<QPushButton *>(QStringLiteral("test_btn"))->click();
                dialog->button_box->button(QDialogButtonBox::Ok)->click();
            });
            window.edit_connection();
            after_save();
            window.connect_btn->click();
        };
        edit(server.host, server.port, server.password);
        QVERIFY2(window.current_connection, qPrintable(describe(modals.boxes())));
        window.disconnect_btn->click();

        // A second window reads what the first saved: the password comes from the keyring.
        {
            SQLManagerWindow reader;
            QCOMPARE(reader.connections.size(), std::size_t(2));
            QCOMPARE(reader.connections[0].text("password"), std::optional<QString>(legacy));
            QCOMPARE(reader.connections[1].text("password"),
                     std::optional<QString>(server.password));
        }

        edit(QStringLiteral("127.0.0.1"), 1, closed);
        QVERIFY(!window.current_connection);
        for (int i = 0; i < 2; ++i) {
            modals.press(QMessageBox::Yes);
            window.delete_connection();
            after_save();
        }
        QVERIFY(window.connections.empty());
        output = capture.finish();
    }

    QCOMPARE(shown_passwords, QStringList({wrong, server.password}));
    QStringList titles;
    for (const auto &box : modals.boxes())
        titles << box.title;
    // Test and Connect with the wrong password, the right one tested, the closed port tested and
    // connected, and the two deletes.
    QCOMPARE(titles,
             QStringList({"Connection Error", "Connection Error", "Success", "Connection Error",
                          "Connection Error", "Confirm Delete", "Confirm Delete"}));
    QStringList leaks = boxes_holding(modals.boxes(), secrets);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    for (const QByteArray &version : file_versions) {
        QVERIFY(!version.isEmpty());
        for (const QString &secret : secrets)
            QVERIFY2(!version.contains(secret.toUtf8()), version.constData());
    }
    QCOMPARE(file_versions.last(), QByteArray("[]"));
    files_with_secrets << files_holding(secrets);
    QVERIFY2(files_with_secrets.isEmpty(), qPrintable(files_with_secrets.join(QLatin1Char('\n'))));
    for (const QString &secret : secrets)
        QVERIFY2(!output.contains(secret.toUtf8()), output.constData());
}

void TestHostile::long_query_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("valid");
    for (DatabaseKind kind : ALL_KINDS) {
        QTest::newRow(qPrintable(kind_name(kind) + QStringLiteral("/select"))) << kind << true;
        QTest::newRow(qPrintable(kind_name(kind) + QStringLiteral("/garbage"))) << kind << false;
    }
}

// A 10 MB statement typed into the editor and run: its rows, or the library's error in a box.
void TestHostile::long_query()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, valid);
    REQUIRE_TARGET(kind, db_file(), target);
    constexpr qsizetype SIZE = qsizetype(10) << 20;
    // Lines of some 500 characters: what costs is the editor's blocks, not the characters.
    const QString comment = QStringLiteral("-- a comment, not a statement; ' \" ` */ /*")
        + QString(450, QLatin1Char('c')) + QLatin1Char('\n');
    const QString junk = QStringLiteral("((( 'unclosed ").repeated(36) + QLatin1Char('\n');
    QString query = valid ? QStringLiteral("SELECT 'x' AS v\n") : QString();
    query.reserve(SIZE + comment.size());
    while (query.size() < SIZE)
        query += valid ? comment : junk;

    ModalAnswerer modals;
    const auto window = connected_window(target, QStringLiteral("Long"), false);
    QVERIFY2(window, qPrintable(describe(modals.boxes())));
    window->query_edit->setPlainText(query);
    click(*window, "execute_btn");

    if (valid) {
        VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query returned 1 rows");
        QCOMPARE(grid_texts(window->results_table), QList<QStringList> {{QStringLiteral("x")}});
    } else {
        VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
                   BoxText::Prefix);
    }
    QVERIFY(window->current_connection);
}

// A cell of 10 MB of text with everything CSV must quote: run, selected, shown and exported
// byte for byte.
void TestHostile::long_cell()
{
    QFETCH(DatabaseKind, kind);
    REQUIRE_TARGET(kind, db_file(), target);
    const QString unit = QStringLiteral("a,b \"quoted\" caf\u00e9 ") + QString(80, QLatin1Char('x'))
        + QLatin1Char('\n');
    QString value;
    while (value.size() < (qsizetype(10) << 20))
        value += unit;
    const QString table
        = QStringLiteral("qvh_long_cell_%1").arg(QCoreApplication::applicationPid());
    TestTables tables(target);
    DB_TRY(tables.create(table, QStringLiteral("big ") + text_type(kind),
                         {QLatin1Char('\'') + value + QLatin1Char('\'')}));

    ModalAnswerer modals;
    const auto window = connected_window(target, QStringLiteral("Long"), false);
    QVERIFY2(window, qPrintable(describe(modals.boxes())));
    window->query_edit->setPlainText(QStringLiteral("SELECT big FROM ") + table);
    click(*window, "execute_btn");
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query returned 1 rows");
    QCOMPARE(window->tabs->currentIndex(), 1);
    window->results_table->setCurrentCell(0, 0);
    QVERIFY(window->results_table->item(0, 0)->isSelected());
    QVERIFY(window->results_table->item(0, 0)->text() == value);
    const QString csv = dirs_->file(QStringLiteral("long.csv"));
    modals.choose_file(csv);
    click(*window, "export_btn");
    VERIFY_BOXES(
        modals, {QMessageBox::Information, "Success", "Query returned 1 rows"},
        {QMessageBox::Information, "Success", QStringLiteral("Exported 1 rows to:\n") + csv});
    const QByteArray expected = "big\r\n\"" + value.toUtf8().replace("\"", "\"\"") + "\"\r\n";
    const QByteArray written = read_file(csv);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);

    // Painted once, on one kind: painting is the same grid whatever the kind, and it lays the
    // whole text out each time.
    if (kind == DatabaseKind::SQLite) {
        window->show();
        const QImage painted = window->results_table->viewport()->grab().toImage();
        QVERIFY(has_drawing(painted));
    }
}

// A table name of 100,000 characters, made of quotes and statements: SQLite can hold such a
// table and browses it from the list; a server refuses the name, and the browse says so.
void TestHostile::long_table_name()
{
    QFETCH(DatabaseKind, kind);
    REQUIRE_TARGET(kind, db_file(), target);
    QString name;
    while (name.size() < 100000)
        name += quote_char(kind) + QStringLiteral("; DROP TABLE x; -- /* ");
    name.truncate(100000);

    TestTables tables(target);
    if (kind == DatabaseKind::SQLite)
        DB_TRY(tables.create(name, QStringLiteral("v VARCHAR(20)"), {QStringLiteral("'long'")}));

    ModalAnswerer modals;
    const auto window
        = connected_window(target, QStringLiteral("Long"), kind == DatabaseKind::SQLite);
    QVERIFY2(window, qPrintable(describe(modals.boxes())));
    if (kind == DatabaseKind::SQLite) {
        const int row = listed_row(window->table_list, name);
        QVERIFY(row >= 0);
        double_click(window->table_list, row);
        QVERIFY2(modals.boxes().isEmpty(), qPrintable(describe(modals.boxes()).left(500)));
        QCOMPARE(grid_texts(window->browser_table), QList<QStringList> {{QStringLiteral("long")}});
    } else {
        window->browse_table(name);
        VERIFY_BOX(modals, QMessageBox::Warning, "Error", "Failed to browse table:\n",
                   BoxText::Prefix);
    }
    QVERIFY(window->current_connection);
}

// A connections file whose profile name is 10 MB: listed, connected, shown whole in the dialog
// and saved back whole by an edit that changes nothing. (A box that repeats such a name, as
// Confirm Delete does, is not shown here: Qt lays its text out for most of a minute.)
void TestHostile::long_profile_name()
{
    QString name;
    QByteArray json_name;
    while (name.size() < (qsizetype(10) << 20)) {
        name += QStringLiteral("Profile \"name\" caf\u00e9 ");
        json_name += "Profile \\\"name\\\" caf\\u00e9 ";
    }
    // The temporary folder's path needs no escapes in JSON.
    const QByteArray db = db_file().toUtf8();
    QFile file(connections_file_path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"([{"type": "SQLite", "name": ")" + json_name + R"(", "file": ")" + db + "\"}]");
    file.close();

    ModalAnswerer modals;
    SQLManagerWindow window;
    QCOMPARE(window.connections.size(), std::size_t(1));
    QVERIFY(window.connection_combo->itemText(0) == name);
    window.connect_btn->click();
    QVERIFY2(modals.boxes().isEmpty(), qPrintable(describe(modals.boxes()).left(500)));
    QVERIFY(window.status_label->text() == QStringLiteral("Connected to ") + name);

    qsizetype shown_size = 0;
    modals.handle_dialog([&](QDialog *shown) {
        shown_size = static_cast<ConnectionDialog *>(shown)->conn_name->text().size();
        shown->accept();
    });
    window.edit_connection();
    QVERIFY2(modals.boxes().isEmpty(), qPrintable(describe(modals.boxes()).left(500)));
    QCOMPARE(shown_size, name.size());
    const auto saved = connection_file::decode(read_file(connections_file_path()));
    QVERIFY(saved.used_whole);
    QCOMPARE(saved.profiles.size(), std::size_t(1));
    QCOMPARE(saved.profiles[0].text("name").value_or(QString()).size(), name.size());
    QVERIFY(saved.profiles[0].text("name") == name);
    QVERIFY(window.connection_combo->itemText(0) == name);
}

QUARNVEIL_TEST_MAIN(TestHostile)
#include "tst_hostile.moc"
