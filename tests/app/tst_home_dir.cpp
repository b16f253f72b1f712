#include "app/home_dir.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

// Where the connections file's home comes from on each platform.
class TestHomeDir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void follows_the_environment();
    void profile_that_is_no_folder_data();
    void profile_that_is_no_folder();
};

// A home given in the environment is the one used: HOME on Unix, USERPROFILE on Windows (where
// Qt's own home is the account's profile folder whatever the environment says).
void TestHomeDir::follows_the_environment()
{
    TempHome home;
    QCOMPARE(QDir(user_home_dir()), QDir(home.path()));
    QCOMPARE(user_home_dir(), QDir::cleanPath(user_home_dir()));
}

void TestHomeDir::profile_that_is_no_folder_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("missing") << QStringLiteral("%dir/missing");
    QTest::newRow("a file") << QStringLiteral("%dir/file");
    QTest::newRow("empty") << QString();
}

// On Windows a USERPROFILE that names no folder is passed over for Qt's home; elsewhere it
// plays no part.
void TestHomeDir::profile_that_is_no_folder()
{
    QFETCH(QString, profile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    TempHome home;
    qputenv("USERPROFILE",
            QString(profile).replace(QStringLiteral("%dir"), dir.path()).toLocal8Bit());
#ifdef Q_OS_WIN
    QCOMPARE(QDir(user_home_dir()), QDir(QDir::homePath()));
#else
    QCOMPARE(QDir(user_home_dir()), QDir(home.path()));
#endif
}

QUARNVEIL_TEST_MAIN(TestHomeDir)
#include "tst_home_dir.moc"
