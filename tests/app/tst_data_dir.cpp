#include "app/data_dir.h"
#include "support/test_main.h"

#include <QtCore/QSet>
#include <QtTest/QTest>

// Where the program looks for "splash.png" and "icon.ico", for each layout it is shipped in.
class TestDataDir : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void data_dir_of_each_layout_data();
    void data_dir_of_each_layout();
};

void TestDataDir::data_dir_of_each_layout_data()
{
    QTest::addColumn<QString>("exe_dir");
    QTest::addColumn<QString>("layout"); // the data directory below the prefix, or "."
    QTest::addColumn<QStringList>("dirs"); // the directories that exist
    QTest::addColumn<QString>("expected");

    QTest::newRow("Linux, installed")
        << "/usr/bin"
        << "share/quarnveil"
        << QStringList {"/usr", "/usr/bin", "/usr/share", "/usr/share/quarnveil"}
        << "/usr/share/quarnveil";
    QTest::newRow("Linux, installed under a prefix of its own")
        << "/opt/quarnveil/bin/"
        << "share/quarnveil"
        << QStringList {"/opt/quarnveil", "/opt/quarnveil/bin", "/opt/quarnveil/share/quarnveil"}
        << "/opt/quarnveil/share/quarnveil";
    // The build copies the data files beside the executable.
    QTest::newRow("Linux, build tree")
        << "/home/u/quarnveil/build/dev"
        << "share/quarnveil"
        << QStringList {"/home/u/quarnveil/build", "/home/u/quarnveil/build/dev"}
        << "/home/u/quarnveil/build/dev";
    // splash.png and icon.ico beside the .exe; the folder around it always exists.
    QTest::newRow("Windows, portable folder")
        << "C:/Users/u/Desktop/Quarnveil"
        << "." << QStringList {"C:/Users/u/Desktop", "C:/Users/u/Desktop/Quarnveil"}
        << "C:/Users/u/Desktop/Quarnveil";
    QTest::newRow("Windows, program files")
        << "C:/Program Files/Quarnveil"
        << "." << QStringList {"C:/Program Files", "C:/Program Files/Quarnveil"}
        << "C:/Program Files/Quarnveil";
}

void TestDataDir::data_dir_of_each_layout()
{
    QFETCH(QString, exe_dir);
    QFETCH(QString, layout);
    QFETCH(QStringList, dirs);
    QFETCH(QString, expected);
    const QSet<QString> existing(dirs.cbegin(), dirs.cend());
    QCOMPARE(
        data_dir_for(exe_dir, layout, [&](const QString &dir) { return existing.contains(dir); }),
        expected);
}

QUARNVEIL_TEST_MAIN(TestDataDir)
#include "tst_data_dir.moc"
