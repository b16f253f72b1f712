#include "app/constants.h"
#include "app/main_window.h"
#include "profiles/connection_dialog.h"
#include "profiles/store/credential_keys.h"
#include "profiles/store/keychain_credential_store.h"
#include "profiles/store/saved_profiles.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/test_profiles.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUuid>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusReply>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include <memory>

// The Secret Service's own prompts, which the throwaway gnome-keyring cannot show (it has no
// screen): a small Secret Service of the test's own (tests/support/fake_secret_service.py) on a
// session bus of its own shows them, answers them after a while or dismisses them, or answers
// nothing at all.

namespace {

const QString CONTROL_INTERFACE = QStringLiteral("org.quarnveil.FakeSecretService");

struct Setup
{
    bool locked = false;
    bool has_default = true;
    int prompt_after_ms = 0;
    bool prompt_dismisses = false;
    bool silent = false;
};

QDBusMessage control(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                         QStringLiteral("/control"), CONTROL_INTERFACE, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

ConnectionProfile fresh_profile(const QString &name)
{
    ConnectionProfile profile;
    profile.set_text("type", QStringLiteral("PostgreSQL"));
    profile.set_text("name", name);
    profile.set_text(
        "host",
        QStringLiteral("db-%1.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(12)));
    profile.set_integer("port", 5432);
    profile.set_text("database", QStringLiteral("shop"));
    profile.set_text("username", QStringLiteral("app"));
    profile.set_text("password", QUuid::createUuid().toString(QUuid::Id128));
    return profile;
}

// New, through the dialog.
void add(SQLManagerWindow &window, ModalAnswerer &modals, const ConnectionProfile &profile)
{
    modals.handle_dialog([profile](QDialog *shown) {
        auto *dialog = qobject_cast<ConnectionDialog *>(shown);
        dialog->db_type->setCurrentText(QStringLiteral("PostgreSQL"));
        dialog->conn_name->setText(*profile.text("name"));
        dialog->host->setText(*profile.text("host"));
        dialog->database->setText(*profile.text("database"));
        dialog->username->setText(*profile.text("username"));
        dialog->password->setText(*profile.text("password"));
        dialog->button_box->button(QDialogButtonBox::Ok)->click();
    });
    window.new_connection();
}

} // namespace

class TestKeyringPrompts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void unlock_prompt_answered_later_is_waited_for();
    void dismissed_prompt_leaves_the_store_locked();
    void service_that_answers_nothing_is_given_up();
    void new_default_keyring_through_its_prompt();

private:
    void configure(const Setup &setup)
    {
        const QDBusMessage reply = control(QStringLiteral("Configure"),
                                           {setup.locked, setup.has_default, setup.prompt_after_ms,
                                            setup.prompt_dismisses, setup.silent});
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
    }
    QString secret_of(const QString &key)
    {
        const QDBusMessage reply = control(QStringLiteral("Secrets"));
        const auto secrets = qdbus_cast<QMap<QString, QString>>(reply.arguments().value(0));
        return secrets.value(key, QStringLiteral("<no entry>"));
    }
    int prompts() { return control(QStringLiteral("Prompts")).arguments().value(0).toInt(); }

    std::unique_ptr<TempHome> home_;
    QProcess bus_;
    QProcess service_;
};

void TestKeyringPrompts::initTestCase()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
        ? QStringLiteral("/usr/bin/python3")
        : QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (daemon.isEmpty() || python.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("no dbus-daemon or python3 (CI=true)");
        QSKIP("no dbus-daemon or python3 for the fake Secret Service");
    }
    // A bus of the test's own, before anything in the process reaches one.
    bus_.start(daemon,
               {QStringLiteral("--session"), QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
    QVERIFY(bus_.waitForReadyRead(10000));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(address));
    service_.setProcessEnvironment(environment);
    service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service_.start(python, {QStringLiteral(QUARNVEIL_FAKE_SECRET_SERVICE)});
    QByteArray said;
    while (!said.contains("ready") && service_.waitForReadyRead(20000))
        said += service_.readAllStandardOutput();
    QVERIFY2(said.contains("ready"), "the fake Secret Service did not start (python3-dbus?)");
}

void TestKeyringPrompts::cleanupTestCase()
{
    service_.kill();
    service_.waitForFinished();
    bus_.kill();
    bus_.waitForFinished();
}

// An unlock prompt that the user answers after more than the store's time limit for a
// request: the save waits while it is on screen and stores the password.
void TestKeyringPrompts::unlock_prompt_answered_later_is_waited_for()
{
    configure({true, true, 11000, false, false});
    ModalAnswerer modals;
    SQLManagerWindow window;
    const ConnectionProfile profile = fresh_profile(QStringLiteral("Later"));
    add(window, modals, profile);
    VERIFY_NO_BOX(modals);
    QCOMPARE(secret_of(*credential_keys({profile}).at(0)), profile.text("password"));
    QCOMPARE(prompts(), 1);
}

// A dismissed prompt is acted on at once: the file is saved, the password is not, and the box
// says so.
void TestKeyringPrompts::dismissed_prompt_leaves_the_store_locked()
{
    configure({true, true, 200, true, false});
    const int before = prompts();
    ModalAnswerer modals;
    SQLManagerWindow window;
    const ConnectionProfile profile = fresh_profile(QStringLiteral("Dismissed"));
    add(window, modals, profile);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Saved the connections, but:\nCould not store the password of \"Dismissed\": the "
               "keyring is locked");
    QCOMPARE(secret_of(*credential_keys({profile}).at(0)), QStringLiteral("<no entry>"));
    QCOMPARE(window.connections.at(0).text("password"), profile.text("password"));
    QCOMPARE(prompts(), before + 1);
}

// A service that shows nothing and does not answer is given up after the time limit of a
// request, and not asked again in the run.
void TestKeyringPrompts::service_that_answers_nothing_is_given_up()
{
    configure({true, true, 0, false, true});
    ModalAnswerer modals;
    SQLManagerWindow window(
        std::make_unique<SavedProfiles>(make_platform_credential_store(QString::fromUtf8(APP_NAME)),
                                        home_->path(), std::chrono::milliseconds(1000)));
    const ConnectionProfile profile = fresh_profile(QStringLiteral("Silent"));
    add(window, modals, profile);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "the credential store did not answer within 1 second", BoxText::Pattern);
    configure({false, true, 0, false, false});
}

// On a desktop's first use there is no default keyring: the save has it made through the
// service's prompt (which asks for its password) and stores the password in it.
void TestKeyringPrompts::new_default_keyring_through_its_prompt()
{
    configure({false, false, 1500, false, false});
    const int before = prompts();
    ModalAnswerer modals;
    SQLManagerWindow window;
    const ConnectionProfile profile = fresh_profile(QStringLiteral("First"));
    add(window, modals, profile);
    VERIFY_NO_BOX(modals);
    QCOMPARE(secret_of(*credential_keys({profile}).at(0)), profile.text("password"));
    QCOMPARE(prompts(), before + 1);
}

QUARNVEIL_TEST_MAIN(TestKeyringPrompts)
#include "tst_keyring_prompts.moc"
