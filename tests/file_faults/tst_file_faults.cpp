#include "app/main_window.h"
#include "db/backends/database_backend.h"
#include "db/csv/csv_export.h"
#include "profiles/connection_dialog.h"
#include "profiles/store/connection_file.h"
#include "profiles/store/credential_keys.h"
#include "profiles/store/saved_profiles.h"
#include "support/file_access.h"
#include "support/file_size_limit.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_keyring.h"
#include "support/test_main.h"
#include "support/test_profiles.h"
#include "support/window_probes.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

const QString FILE_NAME = QString::fromLatin1(connection_file::FILE_NAME);

// Set in the environment of the child that save_stopped_before_commit starts from this same
// executable: the home whose connections file the child saves.
constexpr char CHILD_HOME_VARIABLE[] = "QUARNVEIL_FILE_FAULTS_CHILD_HOME";
// ... and how many profiles it saves.
constexpr char CHILD_COUNT_VARIABLE[] = "QUARNVEIL_FILE_FAULTS_CHILD_COUNT";
// The child prints this right before it saves, so that its death is known to come from the
// save.
constexpr char CHILD_SAVING[] = "saving the connections file";
// Set in the environment of the child that connections_path_of_no_list starts: the home whose
// connections path it reads and saves. It prints what it found and what it was told.
constexpr char READER_HOME_VARIABLE[] = "QUARNVEIL_FILE_FAULTS_READER_HOME";
// Set in the environment of the child that killed_save_leaves_no_entry_behind starts: the home
// in which it adds a server profile of this host, with this password, and is killed while its
// save writes the file.
constexpr char ADDER_HOME_VARIABLE[] = "QUARNVEIL_FILE_FAULTS_ADDER_HOME";
constexpr char ADDER_HOST_VARIABLE[] = "QUARNVEIL_FILE_FAULTS_ADDER_HOST";
constexpr char ADDER_PASSWORD_VARIABLE[] = "QUARNVEIL_FILE_FAULTS_ADDER_PASSWORD";

// Writes past this size fail: the temporary file of a save gets this many bytes and no more.
constexpr long SIZE_LIMIT = 1024;

// Everything under `dir`, hidden entries included: each file's relative path with its bytes,
// each folder's with a mark. Equal trees mean nothing was added, removed or changed.
QMap<QString, QByteArray> tree(const QString &dir)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(dir).relativeFilePath(path);
        entries.insert(name, it.fileInfo().isDir() ? QByteArray("<folder>") : read_file(path));
    }
    return entries;
}

QString describe_tree(const QMap<QString, QByteArray> &entries)
{
    QStringList lines;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        lines << QStringLiteral("%1 (%2 bytes)").arg(it.key()).arg(it.value().size());
    return lines.join(QStringLiteral(", "));
}

std::vector<ConnectionProfile> old_list()
{
    return {sqlite_profile(QStringLiteral("Shop"), QStringLiteral("shop.db")),
            sqlite_profile(QStringLiteral("Stock"), QStringLiteral("stock.db"))};
}

// A list whose file is several times SIZE_LIMIT: with 40 profiles it still fits in one of the
// write buffers of Qt's files (16 KiB), with 400 it does not.
[[maybe_unused]] std::vector<ConnectionProfile> large_list(int count)
{
    std::vector<ConnectionProfile> list;
    for (int i = 0; i < count; ++i)
        list.push_back(sqlite_profile(QStringLiteral("Profile %1").arg(i),
                                      QStringLiteral("/data/profile-%1.db").arg(i)));
    return list;
}

QStringList names(const std::vector<ConnectionProfile> &list)
{
    QStringList out;
    for (const ConnectionProfile &profile : list)
        out << profile.text("name").value_or(QStringLiteral("<no name>"));
    return out;
}

// The headers and cells of a grid, row by row.
QStringList grid_lines(const QTableWidget *grid)
{
    QStringList texts {header_texts(grid).join(QLatin1Char('|'))};
    for (const QStringList &row : grid_texts(grid))
        texts << row.join(QLatin1Char('|'));
    return texts;
}

// What the user sees of the window and its connection.
QStringList window_state(const SQLManagerWindow &window)
{
    QStringList state;
    state << QStringLiteral("status: ") + window.status_label->text()
          << QStringLiteral("connect enabled: %1").arg(window.connect_btn->isEnabled())
          << QStringLiteral("disconnect enabled: %1").arg(window.disconnect_btn->isEnabled())
          << QStringLiteral("tab: %1").arg(window.tabs->currentIndex())
          << QStringLiteral("query: ") + window.query_edit->toPlainText()
          << QStringLiteral("selector: ") + window.connection_combo->currentText();
    state << QStringLiteral("tables:") << grid_lines(window.table_list);
    state << QStringLiteral("results:") << grid_lines(window.results_table);
    state << QStringLiteral("browser:") << grid_lines(window.browser_table);
    return state;
}

// Queues the answer to the connection dialog that the next New or Edit opens: the name typed
// and OK.
void accept_dialog_named(ModalAnswerer &modals, const QString &name)
{
    modals.handle_dialog([name](QDialog *shown) {
        auto *dialog = qobject_cast<ConnectionDialog *>(shown);
        if (dialog == nullptr) {
            shown->reject();
            return;
        }
        dialog->conn_name->setText(name);
        dialog->accept();
    });
}

#ifdef Q_OS_UNIX
// The child's whole run: it reads the connections file of the home it is given, then saves a
// list larger than the file size limit, and the system ends it while it writes. It never
// returns; a save that comes back ends the child with status 3, which the parent reports.
[[noreturn]] void save_as_child()
{
    qputenv("HOME", qgetenv(CHILD_HOME_VARIABLE));
    const int count = qEnvironmentVariableIntValue(CHILD_COUNT_VARIABLE);
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    ModalAnswerer modals;
    SQLManagerWindow window;
    const FileSizeLimit limit(SIZE_LIMIT, true);
    if (!limit.is_set())
        std::_Exit(4);
    std::printf("%s\n", CHILD_SAVING);
    std::fflush(stdout);
    window.save_connections(ProfileChange::add(large_list(count)));
    std::_Exit(3);
}
#endif

// The reading child's whole run: the window is made from the home's connections path, and the
// list it found is saved back. On Linux the heap may grow by a bounded amount only, so that a
// read without bounds ends in a failed allocation and not in the whole machine's memory.
[[noreturn]] void read_as_child()
{
    // In place of the home of its own that the child has made, as TempHome sets it.
    qputenv("HOME", qgetenv(READER_HOME_VARIABLE));
    qputenv("USERPROFILE", qgetenv(READER_HOME_VARIABLE));
#ifdef Q_OS_UNIX
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#endif
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmData:")) {
                const rlim_t data = rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong())
                    << 10;
                const rlimit limit = {data + (rlim_t(512) << 20), RLIM_INFINITY};
                setrlimit(RLIMIT_DATA, &limit);
            }
        }
    }
#endif
    ModalAnswerer modals;
    SQLManagerWindow window;
    std::printf("profiles: %s\n", qPrintable(names(window.connections).join(QLatin1Char(','))));
    save_as(window, window.connections);
    std::printf("boxes: %d\n", int(modals.boxes().size()));
    std::fflush(stdout);
    std::_Exit(0);
}

#ifdef Q_OS_UNIX
// A server profile of the adder's host.
ConnectionProfile added_profile(const QString &host, const QString &password)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("PostgreSQL"));
    profile.set_text("name", QStringLiteral("Added"));
    profile.set_text("host", host);
    profile.set_integer("port", 5432);
    profile.set_text("database", QStringLiteral("shop"));
    profile.set_text("username", QStringLiteral("app"));
    profile.set_text("password", password);
    return profile;
}

// The adding child's whole run: New of a server profile, whose save the system ends while it
// writes the file, after the entry for the new key was written.
[[noreturn]] void add_as_child()
{
    qputenv("HOME", qgetenv(ADDER_HOME_VARIABLE));
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const ConnectionProfile profile = added_profile(qEnvironmentVariable(ADDER_HOST_VARIABLE),
                                                    qEnvironmentVariable(ADDER_PASSWORD_VARIABLE));
    ModalAnswerer modals;
    SQLManagerWindow window;
    modals.handle_dialog([profile](QDialog *shown) {
        auto *dialog = qobject_cast<ConnectionDialog *>(shown);
        dialog->db_type->setCurrentText(QStringLiteral("PostgreSQL"));
        dialog->conn_name->setText(*profile.text("name"));
        dialog->host->setText(*profile.text("host"));
        dialog->database->setText(*profile.text("database"));
        dialog->username->setText(*profile.text("username"));
        dialog->password->setText(*profile.text("password"));
        dialog->accept();
    });
    const FileSizeLimit limit(SIZE_LIMIT, true);
    if (!limit.is_set())
        std::_Exit(4);
    std::printf("%s\n", CHILD_SAVING);
    std::fflush(stdout);
    window.new_connection();
    std::_Exit(3);
}
#endif

} // namespace

// Failing file systems under the two files the program writes: the connections file keeps
// its old bytes whatever goes wrong and the user is told, and a failed CSV export is reported
// and leaves the window as it was.
class TestFileFaults : public QObject
{
    Q_OBJECT

public:
    enum Fault { DirectoryAtPath, ReadOnlyFile, ReadOnlyHome, FullDisk };
    Q_ENUM(Fault)
    enum AtPath { PastTheBound, Fifo, LinkToDevZero, LinkToFile };
    Q_ENUM(AtPath)

private Q_SLOTS:
    void initTestCase();
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup();

    void connections_file_faults_data();
    void connections_file_faults();
    void save_stopped_before_commit_data();
    void save_stopped_before_commit();
    void connections_path_of_no_list_data();
    void connections_path_of_no_list();
    void killed_save_leaves_no_entry_behind();
    void files_the_program_makes_data();
    void files_the_program_makes();
    void csv_export_faults_data();
    void csv_export_faults();

private:
    // Makes the path writable again in cleanup(), also when a check failed first.
    void unlock_later(const QString &path) { locked_ << path; }
    // Sets `folder` to the full disk's folder of the test services; leaves it empty after a
    // QSKIP, or a QFAIL with CI=true, when there is none.
    static void find_full_disk(QString &folder);

    std::unique_ptr<TempHome> home_;
    QStringList locked_;
};

void TestFileFaults::initTestCase()
{
#ifdef Q_OS_UNIX
    if (qEnvironmentVariableIsSet(CHILD_HOME_VARIABLE))
        save_as_child();
#endif
    if (qEnvironmentVariableIsSet(READER_HOME_VARIABLE))
        read_as_child();
#ifdef Q_OS_UNIX
    if (qEnvironmentVariableIsSet(ADDER_HOME_VARIABLE))
        add_as_child();
#endif
}

void TestFileFaults::cleanup()
{
    for (const QString &path : std::as_const(locked_)) {
        QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    locked_.clear();
    home_.reset();
}

void TestFileFaults::find_full_disk(QString &folder)
{
    folder = qEnvironmentVariable("QUARNVEIL_FULL_DIR");
    if (!folder.isEmpty())
        return;
    if (qEnvironmentVariable("CI") == QLatin1String("true"))
        QFAIL("no full disk (QUARNVEIL_FULL_DIR) with CI=true");
    QSKIP("no full disk (QUARNVEIL_FULL_DIR); run under scripts/with-services");
}

void TestFileFaults::connections_file_faults_data()
{
    QTest::addColumn<Fault>("fault");
    // The system's text after "Failed to save connections:"; %path is the file's path.
    QTest::addColumn<QString>("reason");

    QTest::newRow("directory at the path")
        << DirectoryAtPath << QStringLiteral("Filename refers to a directory");
    QTest::newRow("read-only file")
        << ReadOnlyFile << QStringLiteral("Existing file %path is not writable");
#ifdef Q_OS_UNIX
    // The lock of the save cannot be made there either.
    QTest::newRow("read-only home") << ReadOnlyHome
                                    << QStringLiteral("Could not lock the connections file "
                                                      "(%path.lock): Permission denied");
    // Not even the lock of the save fits on the disk.
    QTest::newRow("full disk") << FullDisk
                               << QStringLiteral("Could not lock the connections file "
                                                 "(%path.lock): No space left on device");
#endif
}

// New, Edit and Delete through the window's buttons, each of whose saves fails: each shows the
// warning with the system's text, and nothing under the home changes, neither the old file
// nor a temporary file left behind. The list in memory keeps every change.
void TestFileFaults::connections_file_faults()
{
    QFETCH(Fault, fault);
    QFETCH(QString, reason);
    if ((fault == ReadOnlyFile || fault == ReadOnlyHome) && running_as_root())
        QSKIP("root writes everywhere; the suite runs this as an unprivileged user");

    QString home = home_->path();
    std::optional<QTemporaryDir> full_home;
    if (fault == FullDisk) {
        QString full;
        find_full_disk(full);
        if (full.isEmpty())
            return;
        full_home.emplace(full + QStringLiteral("/home-XXXXXX"));
        QVERIFY2(full_home->isValid(), qPrintable(full_home->errorString()));
        home = full_home->path();
        qputenv("HOME", home.toLocal8Bit()); // cleanup()'s TempHome puts the old one back
    }
    const QString path = QDir(home).filePath(FILE_NAME);
    reason.replace(QStringLiteral("%path"), path);

    const QByteArray old_bytes = connection_file::encode(old_list());
    QStringList expected_names;
    switch (fault) {
    case DirectoryAtPath:
        QVERIFY(QDir(home).mkdir(FILE_NAME));
        QVERIFY(write_file(path + QStringLiteral("/inside.json"), old_bytes));
        break;
    case ReadOnlyFile:
        QVERIFY(write_file(path, old_bytes));
        unlock_later(path);
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser));
        expected_names = names(old_list());
        break;
    case ReadOnlyHome:
        QVERIFY(write_file(path, old_bytes));
        unlock_later(home);
        QVERIFY(QFile::setPermissions(home,
                                      QFileDevice::ReadOwner | QFileDevice::ReadUser
                                          | QFileDevice::ExeOwner | QFileDevice::ExeUser));
        expected_names = names(old_list());
        break;
    case FullDisk:
        // Not one byte fits on the disk, so there can be no old file: the save is of a new
        // one, and it must leave nothing behind, not even an empty file.
        break;
    }
    const QMap<QString, QByteArray> before = tree(home);

    ModalAnswerer modals;
    SQLManagerWindow window;
    QCOMPARE(names(window.connections), expected_names);
    VERIFY_NO_BOX(modals);

    // The failed save's box, after the question of a Delete.
    const auto check_told_and_intact = [&](const char *command, QList<ExpectedBox> boxes) {
        boxes.append({QMessageBox::Warning, "Error",
                      QStringLiteral("Failed to save connections:\n") + reason, BoxText::Whole,
                      &window});
        const QString mismatch = boxes_mismatch(modals.boxes(), boxes);
        QVERIFY2(mismatch.isEmpty(),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(command), mismatch)));
        const QMap<QString, QByteArray> after = tree(home);
        QVERIFY2(after == before,
                 qPrintable(QStringLiteral("%1: before: %2; after: %3")
                                .arg(QLatin1String(command), describe_tree(before),
                                     describe_tree(after))));
        modals.clear();
    };

    accept_dialog_named(modals, QStringLiteral("Added"));
    click(window, "new_btn");
    check_told_and_intact("New", {});
    if (QTest::currentTestFailed())
        return;
    expected_names << QStringLiteral("Added");
    QCOMPARE(combo_items(window.connection_combo), expected_names);

    accept_dialog_named(modals, QStringLiteral("Renamed"));
    click(window, "edit_btn"); // the new profile is current
    check_told_and_intact("Edit", {});
    if (QTest::currentTestFailed())
        return;
    expected_names.last() = QStringLiteral("Renamed");
    QCOMPARE(combo_items(window.connection_combo), expected_names);

    modals.press(QMessageBox::Yes);
    click(window, "delete_btn"); // the rebuild after Edit made the first profile current
    check_told_and_intact(
        "Delete",
        {{QMessageBox::Question, "Confirm Delete",
          QStringLiteral("Delete connection '%1'?").arg(expected_names.first())}});
    if (QTest::currentTestFailed())
        return;
    expected_names.removeFirst();
    QCOMPARE(combo_items(window.connection_combo), expected_names);
    QCOMPARE(names(window.connections), expected_names);
}

void TestFileFaults::save_stopped_before_commit_data()
{
    QTest::addColumn<bool>("killed");
    QTest::addColumn<int>("count"); // profiles saved
    QTest::newRow("process killed while writing") << true << 40;
    QTest::newRow("process killed while writing, beyond one buffer") << true << 400;
    QTest::newRow("write cut short") << false << 40;
    QTest::newRow("write cut short, beyond one buffer") << false << 400;
}

// A save that stops part-way through writing its temporary file, before the rename that would
// commit it. The file size limit makes the stop happen at a known byte: the system either ends
// the process there (in a child started from this executable) or fails the write with "File
// too large" after a short one. Either way the old file keeps its bytes and is read again.
void TestFileFaults::save_stopped_before_commit()
{
#ifndef Q_OS_UNIX
    QSKIP("the file size limit is a POSIX resource limit");
#else
    QFETCH(bool, killed);
    QFETCH(int, count);
    const QString path = home_->file(FILE_NAME);
    const QByteArray old_bytes = connection_file::encode(old_list());
    QVERIFY(write_file(path, old_bytes));
    std::vector<ConnectionProfile> new_list = old_list();
    for (ConnectionProfile &profile : large_list(count))
        new_list.push_back(std::move(profile));
    const QByteArray new_bytes = connection_file::encode(new_list);
    QVERIFY(new_bytes.size() > 2 * SIZE_LIMIT);

    if (killed) {
        // The child's own process home goes here, so that what its death leaves is removed.
        QTemporaryDir child_temp;
        QVERIFY(child_temp.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(CHILD_HOME_VARIABLE), home_->path());
        environment.insert(QString::fromLatin1(CHILD_COUNT_VARIABLE), QString::number(count));
        environment.insert(QStringLiteral("TMPDIR"), child_temp.path());
        QProcess child;
        child.setProcessEnvironment(environment);
        // initTestCase() runs first and turns the child into the saver.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY2(child.waitForFinished(300000), "the child did not finish");
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput())
            + QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(output.contains(QLatin1String(CHILD_SAVING)), qPrintable(output));
        // Ended by the size limit, that is inside a write; on Unix Qt gives the number of the
        // signal that ended a process as its exit code.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGXFSZ,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(child.exitCode()).arg(output)));

        // The temporary file is unnamed where the system allows, and then gone with the
        // process; a named one holds the bytes up to the limit. The save's lock is left too,
        // and the next save takes it over.
        QStringList entries = QDir(home_->path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY(entries.removeOne(FILE_NAME));
        QVERIFY(entries.removeOne(FILE_NAME + QStringLiteral(".lock")));
        QVERIFY2(entries.size() <= 1, qPrintable(entries.join(QLatin1Char(' '))));
        if (!entries.isEmpty()) {
            QVERIFY2(entries[0].startsWith(FILE_NAME), qPrintable(entries[0]));
            QCOMPARE(read_file(home_->file(entries[0])), new_bytes.left(SIZE_LIMIT));
        }
    } else {
        ModalAnswerer modals;
        SQLManagerWindow window;
        {
            const FileSizeLimit limit(SIZE_LIMIT, false);
            QVERIFY(limit.is_set());
            window.save_connections(ProfileChange::add(large_list(count)));
        }
        VERIFY_BOX(modals, QMessageBox::Warning, "Error",
                   "Failed to save connections:\nFile too large");
        QCOMPARE(QDir(home_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList {FILE_NAME});
        // The change stays in memory, after the two profiles of the file.
        QCOMPARE(window.connections.size(), std::size_t(count) + old_list().size());
    }

    QCOMPARE(read_file(path), old_bytes);
    if (killed) {
        // A temporary file that the killed save left beside the file is one no save writes now.
        QVERIFY(write_file(home_->file(FILE_NAME + QStringLiteral(".Ab12Cd")),
                           new_bytes.left(SIZE_LIMIT)));
    }
    ModalAnswerer modals;
    SQLManagerWindow next_run;
    QCOMPARE(names(next_run.connections), names(old_list()));
    // The file is the list's own: the next save replaces it without a copy or a box.
    save_as(next_run,
            std::vector<ConnectionProfile>(next_run.connections.begin(),
                                           next_run.connections.end() - 1));
    VERIFY_NO_BOX(modals);
    QCOMPARE(read_file(path), connection_file::encode(next_run.connections));
    // Nothing of the stopped save is left: no temporary file, no lock.
    QCOMPARE(QDir(home_->path()).entryList(QDir::Files | QDir::Hidden), QStringList {FILE_NAME});
#endif
}

void TestFileFaults::connections_path_of_no_list_data()
{
    QTest::addColumn<AtPath>("at_path");
    QTest::newRow("a list one byte past the bound") << PastTheBound;
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO") << Fifo;
    QTest::newRow("link to a file, as dotfile set-ups make") << LinkToFile;
#endif
#ifdef Q_OS_LINUX
    QTest::newRow("link to /dev/zero") << LinkToDevZero;
#endif
}

// Only a regular file, or a link to one, of at most connection_file::MAX_FILE_SIZE bytes is
// read. Anything else gives an empty list at once, and the save that follows puts it aside
// whole (renamed: a FIFO or a device cannot be copied) and writes a new file. A window in a
// child process reads it, so that a read that never ends is seen as such.
void TestFileFaults::connections_path_of_no_list()
{
    QFETCH(AtPath, at_path);
    const QString path = home_->file(FILE_NAME);
    const QString aside = path + QStringLiteral(".bak");
    const QString target = home_->file(QStringLiteral("dotfiles/connections.json"));
    const QByteArray listed = connection_file::encode(old_list());
    QByteArray big;
    switch (at_path) {
    case PastTheBound:
        // A list that would read well, but for its size.
        big = listed + QByteArray(connection_file::MAX_FILE_SIZE + 1 - listed.size(), ' ');
        QVERIFY(write_file(path, big));
        break;
    case Fifo:
#ifdef Q_OS_UNIX
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
#else
        QFAIL("no FIFOs on this system");
#endif
    case LinkToDevZero:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case LinkToFile:
        QVERIFY(QDir(home_->path()).mkdir(QStringLiteral("dotfiles")));
        QVERIFY(write_file(target, listed));
        QVERIFY(QFile::link(target, path));
        break;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(READER_HOME_VARIABLE), home_->path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    // Long past what any read and save take; a read that blocks or never ends gets here.
    const bool finished = child.waitForFinished(120000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    // Standard output is in text mode, which ends lines with CR LF on Windows.
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput())
                               .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QVERIFY2(finished, "the window never finished reading the connections path");
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QStringLiteral("exit code %1: %2%3")
                            .arg(child.exitCode())
                            .arg(output, QString::fromLocal8Bit(child.readAllStandardError()))));

    if (at_path == LinkToFile) {
        QVERIFY2(output.contains(QStringLiteral("profiles: Shop,Stock\nboxes: 0\n")),
                 qPrintable(output));
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(read_file(target), listed);
        QVERIFY(!QFileInfo::exists(aside));
        return;
    }
    // At the save, the box names where the file was put.
    QVERIFY2(output.contains(QStringLiteral("profiles: \n"))
                 && output.contains(QStringLiteral("boxes: 1\n")),
             qPrintable(output));
    QCOMPARE(read_file(path), QByteArray("[]"));
    const QFileInfo put_aside(aside);
    switch (at_path) {
    case PastTheBound:
        QCOMPARE(put_aside.size(), big.size());
        break;
    case Fifo:
        QVERIFY(put_aside.exists() && !put_aside.isFile() && !put_aside.isSymLink());
        break;
    case LinkToDevZero:
        QCOMPARE(put_aside.symLinkTarget(), QStringLiteral("/dev/zero"));
        break;
    case LinkToFile:
        break;
    }
}

// A save killed after it wrote the entry for a new profile's key and before its file replaced
// the old one: the next save takes the entry back, so that a profile of that server written
// in later by hand does not load with the killed save's password.
void TestFileFaults::killed_save_leaves_no_entry_behind()
{
#ifndef Q_OS_UNIX
    QSKIP("the file size limit is a POSIX resource limit");
#else
    REQUIRE_TEST_KEYRING();
    const QString path = home_->file(FILE_NAME);
    const QByteArray old_bytes = connection_file::encode(large_list(40));
    QVERIFY(write_file(path, old_bytes));
    const QString host
        = QStringLiteral("killed-%1.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    const QString key = *credential_keys({added_profile(host, password)}).at(0);

    QTemporaryDir child_temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ADDER_HOME_VARIABLE), home_->path());
    environment.insert(QString::fromLatin1(ADDER_HOST_VARIABLE), host);
    environment.insert(QString::fromLatin1(ADDER_PASSWORD_VARIABLE), password);
    environment.insert(QStringLiteral("TMPDIR"), child_temp.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY2(child.waitForFinished(300000), "the child did not finish");
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGXFSZ,
             qPrintable(QStringLiteral("exit code %1: %2").arg(child.exitCode()).arg(output)));
    QCOMPARE(read_file(path), old_bytes);
    QCOMPARE(keyring_entry(key), password); // left by the killed save

    {
        ModalAnswerer modals;
        SQLManagerWindow next_run;
        accept_dialog_named(modals, QStringLiteral("Renamed"));
        click(next_run, "edit_btn");
        VERIFY_NO_BOX(modals);
    }
    QCOMPARE(keyring_entry(key), NO_ENTRY);

    // Written in by hand, the profile has no password yet.
    std::vector<ConnectionProfile> by_hand = connection_file::decode(read_file(path)).profiles;
    ConnectionProfile later = added_profile(host, QString());
    later.remove("password");
    by_hand.push_back(later);
    QVERIFY(write_file(path, connection_file::encode(by_hand)));
    SQLManagerWindow reader;
    QCOMPARE(reader.connections.back().text("password"), QString());
#endif
}

void TestFileFaults::files_the_program_makes_data()
{
    QTest::addColumn<int>("umask_bits");
#ifdef Q_OS_WIN
    // Windows has no umask: one row, of the files' ACLs.
    QTest::newRow("ACLs") << 0;
#else
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 077") << 077;
    QTest::newRow("umask 002") << 002;
#endif
}

// Whatever the umask: a new connections file, and the copy aside of one that is not all in the
// list, are their owner's only; an existing connections file keeps its mode; a CSV export is
// made as the umask says, like any file the user saves. On Windows the same holds of their
// ACLs: owner-only is an ACL that gives the user alone full control and takes nothing from the
// folder, and any other file takes its folder's.
void TestFileFaults::files_the_program_makes()
{
#ifdef Q_OS_WIN
    const QString path = home_->file(FILE_NAME);
    const QString owner_only = owner_only_acl_text();
    const QString plain = home_->file(QStringLiteral("plain.txt"));
    QVERIFY(write_file(plain, "a file of the user's"));
    // Windows hands the folder's entries down to it; Wine makes them from the Unix mode bits.
    const QString folders = acl_text(plain);
    QVERIFY2(folders != owner_only, qPrintable(folders));
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, old_list());
        QCOMPARE(acl_text(path), owner_only);
        save_as(window, {old_list().at(0)});
        VERIFY_NO_BOX(modals);
    }
    QCOMPARE(acl_text(path), owner_only);

    QVERIFY(QFile::remove(path));
    QVERIFY(write_file(path, connection_file::encode(old_list())));
    QCOMPARE(acl_text(path), folders);
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, {old_list().at(0)});
        VERIFY_NO_BOX(modals);
    }
    QCOMPARE(acl_text(path), folders);

    QVERIFY(write_file(path, R"([{"type":"SQLite","name":"kept","file":"a.db"}, 42])"));
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, window.connections);
        // The save names the copy.
        VERIFY_BOX(modals, QMessageBox::Warning, "Error",
                   QStringLiteral("Saved the connections, but:\nThe connections file as it was, "
                                  "which could not be read whole, is kept in %1.bak")
                       .arg(path));
    }
    QCOMPARE(acl_text(path + QStringLiteral(".bak")), owner_only);
    QCOMPARE(acl_text(path), folders);

    const QString csv = home_->file(QStringLiteral("out.csv"));
    QTableWidget grid(1, 1);
    grid.setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("a")));
    grid.setItem(0, 0, new QTableWidgetItem(QStringLiteral("1")));
    QCOMPARE(write_grid_csv(grid, csv), std::nullopt);
    QCOMPARE(acl_text(csv), folders);
#elif !defined(Q_OS_UNIX)
    QSKIP("this system has neither ACLs nor permission bits of POSIX");
#else
    QFETCH(int, umask_bits);
    const mode_t old_umask = ::umask(mode_t(umask_bits));
    const auto restore = qScopeGuard([&] { ::umask(old_umask); });
    const auto mode = [](const QString &path) -> int {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777)
                                                                       : -1;
    };
    const QString path = home_->file(FILE_NAME);
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, old_list());
    }
    QCOMPARE(mode(path), 0600);

    QVERIFY(QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    {
        SQLManagerWindow window;
        save_as(window,
                std::vector<ConnectionProfile>(window.connections.begin(),
                                               window.connections.end() - 1));
    }
    QCOMPARE(mode(path), 0644);

    QVERIFY(write_file(path, R"([{"type":"SQLite","name":"kept","file":"a.db"}, 42])"));
    QVERIFY(QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    {
        ModalAnswerer modals;
        SQLManagerWindow window;
        save_as(window, window.connections);
        // The save names the copy.
        VERIFY_BOX(modals, QMessageBox::Warning, "Error",
                   QStringLiteral("Saved the connections, but:\nThe connections file as it was, "
                                  "which could not be read whole, is kept in %1.bak")
                       .arg(path));
    }
    QCOMPARE(mode(path + QStringLiteral(".bak")), 0600);
    QCOMPARE(mode(path), 0644);

    const QString csv = home_->file(QStringLiteral("out.csv"));
    QTableWidget grid(1, 1);
    grid.setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("a")));
    grid.setItem(0, 0, new QTableWidgetItem(QStringLiteral("1")));
    QCOMPARE(write_grid_csv(grid, csv), std::nullopt);
    QCOMPARE(mode(csv), 0666 & ~umask_bits);
#endif
}

void TestFileFaults::csv_export_faults_data()
{
    // %work: a folder of the test's own; %full: a fresh folder on the full disk
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("leaves_empty_file");
    QTest::addColumn<int>("size_limit"); // bytes any file may take during the export; 0: none

    QTest::newRow("missing folder")
        << QStringLiteral("%work/no/such/folder/out.csv") << no_such_folder_text() << false << 0;
#ifdef Q_OS_UNIX
    QTest::newRow("folder without permission") << QStringLiteral("%work/locked/out.csv")
                                               << QStringLiteral("Permission denied") << false << 0;
    // The file is made, and the first write finds no room; the file is left as it is.
    QTest::newRow("full disk") << QStringLiteral("%full/out.csv")
                               << QStringLiteral("No space left on device") << true << 0;
    // A write that takes only part of its bytes: the next one names the reason, and what was
    // written stays.
    QTest::newRow("write cut short")
        << QStringLiteral("%work/cut.csv") << QStringLiteral("File too large") << false << 16;
#endif
#ifdef Q_OS_LINUX
    QTest::newRow("device that is always full")
        << QStringLiteral("/dev/full") << QStringLiteral("No space left on device") << false << 0;
#endif
}

// A connected window whose grids hold a query's rows and a browsed table exports to a path
// that fails: the critical box names the reason and the path, no success box follows, the
// window and its connection are as they were, and an export to a good path then works.
void TestFileFaults::csv_export_faults()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(bool, leaves_empty_file);
    QFETCH(int, size_limit);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    target.replace(QStringLiteral("%work"), work.path());
    std::optional<QTemporaryDir> full_folder;
    if (target.startsWith(QStringLiteral("%full"))) {
        QString full;
        find_full_disk(full);
        if (full.isEmpty())
            return;
        full_folder.emplace(full + QStringLiteral("/export-XXXXXX"));
        QVERIFY2(full_folder->isValid(), qPrintable(full_folder->errorString()));
        target.replace(QStringLiteral("%full"), full_folder->path());
    }
    if (target.contains(QStringLiteral("/locked/"))) {
        if (running_as_root())
            QSKIP("root writes everywhere; the suite runs this as an unprivileged user");
        const QString locked = work.filePath(QStringLiteral("locked"));
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("locked")));
        unlock_later(locked);
        QVERIFY(QFile::setPermissions(locked,
                                      QFileDevice::ReadOwner | QFileDevice::ReadUser
                                          | QFileDevice::ExeOwner | QFileDevice::ExeUser));
    }

    const QString database = work.filePath(QStringLiteral("shop.db"));
    {
        auto connection = connect_sqlite(database);
        for (const char *sql :
             {"CREATE TABLE items (id INTEGER, name TEXT)",
              "INSERT INTO items VALUES (1, 'bolt'), (2, 'nut, hex'), (3, NULL)"}) {
            auto cursor = connection->cursor();
            cursor->execute(QString::fromLatin1(sql));
            cursor->close();
        }
        connection->commit();
        connection->close();
    }
    QVERIFY(
        write_file(home_->file(FILE_NAME),
                   connection_file::encode({sqlite_profile(QStringLiteral("Shop"), database)})));

    ModalAnswerer modals;
    SQLManagerWindow window;
    click(window, "connect_btn");
    QVERIFY(window.current_connection != nullptr);
    QCOMPARE(window.table_list->rowCount(), 1);
    emit window.table_list->cellDoubleClicked(0, 0);
    QCOMPARE(window.browser_table->rowCount(), 3);
    window.query_edit->setPlainText(QStringLiteral("SELECT id, name FROM items ORDER BY id"));
    click(window, "execute_btn");
    QCOMPARE(window.results_table->rowCount(), 3);
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query returned 3 rows");
    modals.clear();

    const QStringList state = window_state(window);
    const Connection *connection = window.current_connection.get();

    modals.choose_file(target);
    {
#ifdef Q_OS_UNIX
        std::optional<FileSizeLimit> limit;
        if (size_limit > 0) {
            limit.emplace(rlim_t(size_limit), false);
            QVERIFY(limit->is_set());
        }
#endif
        click(window, "export_btn");
    }
    QCOMPARE(modals.file_dialogs().size(), 1);
    VERIFY_BOX(modals, QMessageBox::Critical, "Export Error",
               QStringLiteral("Failed to export:\n%1: %2").arg(reason, target), BoxText::Whole,
               &window);
    QCOMPARE(window_state(window), state);
    QCOMPARE(window.current_connection.get(), connection);
    const QByteArray exported("id,name\r\n1,bolt\r\n2,\"nut, hex\"\r\n3,None\r\n");
    if (leaves_empty_file)
        QCOMPARE(read_file(target), QByteArray());
    else if (size_limit > 0)
        QCOMPARE(read_file(target), exported.left(size_limit));
    else if (target != QLatin1String("/dev/full"))
        QVERIFY(!QFileInfo::exists(target));
    modals.clear();

    const QString good = work.filePath(QStringLiteral("good.csv"));
    modals.choose_file(good);
    click(window, "export_btn");
    VERIFY_BOX(modals, QMessageBox::Information, "Success",
               QStringLiteral("Exported 3 rows to:\n") + good);
    QCOMPARE(read_file(good), exported);
    QCOMPARE(window_state(window), state);
    modals.clear();

    // The connection still serves.
    window.query_edit->setPlainText(QStringLiteral("SELECT count(*) AS n FROM items"));
    click(window, "execute_btn");
    QCOMPARE(grid_lines(window.results_table),
             (QStringList {QStringLiteral("n"), QStringLiteral("3")}));
}

QUARNVEIL_TEST_MAIN(TestFileFaults)
#include "tst_file_faults.moc"
