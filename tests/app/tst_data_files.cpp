#include "app/data_dir.h"
#include "app/main_window.h"
#include "app/splash.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtTest/QTest>

#include <memory>

// "icon.ico" and "splash.png" as the program finds them in its own data directory: the
// directory of this executable, which the build gives it alone (on Windows a portable folder
// keeps both beside the .exe; a Linux build tree has them beside the executable too).
namespace {

const QColor FIELD(20, 20, 20);
const QColor ICON_COLOUR(200, 30, 40);
const QColor IMAGE_COLOUR(30, 60, 110);

// One data file for the lifetime of the guard, removed again afterwards.
class DataFile
{
public:
    explicit DataFile(const QString &name) : path_(program_data_file(name)) { }
    ~DataFile() { QFile::remove(path_); }
    DataFile(const DataFile &) = delete;
    DataFile &operator=(const DataFile &) = delete;

    bool write_image(QSize size, QColor colour, const char *format) const
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        return image.save(path_, format);
    }
    bool write_bytes(const QByteArray &bytes) const
    {
        QFile file(path_);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

private:
    QString path_;
};

} // namespace

class TestDataFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void window_icon_from_the_data_dir_data();
    void window_icon_from_the_data_dir();
    void splash_picture_from_the_data_dir();

private:
    std::unique_ptr<TempHome> home_;
};

void TestDataFiles::initTestCase()
{
    QCOMPARE(QDir(program_data_dir()).canonicalPath(),
             QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    // The files this test places must be its own.
    QVERIFY(!QFile::exists(program_data_file(QStringLiteral("icon.ico"))));
    QVERIFY(!QFile::exists(program_data_file(QStringLiteral("splash.png"))));
}

void TestDataFiles::window_icon_from_the_data_dir_data()
{
    QTest::addColumn<QByteArray>("content"); // "ico": a 32 x 32 icon; empty: no file
    QTest::addColumn<bool>("icon_set");

    QTest::newRow("no icon.ico: the platform's icon") << QByteArray() << false;
    QTest::newRow("icon.ico") << QByteArray("ico") << true;
    QTest::newRow("icon.ico that holds no image") << QByteArray("no picture\n") << false;
}

void TestDataFiles::window_icon_from_the_data_dir()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, icon_set);

    DataFile file(QStringLiteral("icon.ico"));
    if (content == "ico")
        QVERIFY(file.write_image(QSize(32, 32), ICON_COLOUR, "ICO"));
    else if (!content.isEmpty())
        QVERIFY(file.write_bytes(content));

    SQLManagerWindow window;
    QCOMPARE(window.testAttribute(Qt::WA_SetWindowIcon), icon_set);
    if (icon_set) {
        const QImage shown = window.windowIcon().pixmap(QSize(32, 32)).toImage();
        QCOMPARE(shown.size(), QSize(32, 32));
        QCOMPARE(shown.pixelColor(16, 16), ICON_COLOUR);
    }
}

void TestDataFiles::splash_picture_from_the_data_dir()
{
    {
        const std::unique_ptr<QSplashScreen> drawn = create_splash();
        QVERIFY(drawn);
        QCOMPARE(drawn->pixmap().toImage().pixelColor(5, 300), FIELD);
    }
    DataFile file(QStringLiteral("splash.png"));
    QVERIFY(file.write_image(QSize(800, 600), IMAGE_COLOUR, "PNG"));
    const std::unique_ptr<QSplashScreen> splash = create_splash();
    QVERIFY(splash);
    const QImage shown = splash->pixmap().toImage();
    QCOMPARE(shown.size(), QSize(800, 600));
    QCOMPARE(shown.pixelColor(5, 300), IMAGE_COLOUR);
}

QUARNVEIL_TEST_MAIN(TestDataFiles)
#include "tst_data_files.moc"
