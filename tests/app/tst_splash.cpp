/*
 * Checks the splash picture down to the pixel, the window around it, the start-up messages and the
 * closing. The picture tests put different splash.png files into a temporary folder, let
 * build_splash_pixmap read it, and compare the result with a picture painted here from the
 * expected positions. The message tests start from a pixmap of one plain colour, so each pixel
 * that differs from it is message ink. Pauses are passed in as callbacks, which lets a test record
 * them instead of waiting.
 */
#include "app/constants.h"
#include "app/splash.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QWidget>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// The two colours differ, so the background of a result tells whether the image file was used or
// the plain field.
const QColor FIELD(20, 20, 20);
const QColor IMAGE_COLOUR(30, 60, 110);

// The bounding box of the pixels in rows [top, bottom] that differ from the background.
QRect ink_box(const QImage &image, int top, int bottom, QColor background)
{
    // rgb() gives an opaque value, so the loop sets each pixel's alpha to 255 as well and only the
    // colour decides.
    const QRgb bg = background.rgb();
    // Uniting an empty rectangle with a pixel gives that pixel, so the box stays empty when no ink
    // is found; callers test for that with isEmpty().
    QRect box;
    // The rows are clamped to the image, so a band may reach past its edges.
    for (int y = qMax(top, 0); y <= qMin(bottom, image.height() - 1); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) | 0xff000000) != bg)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Smoothed glyph edges are mixed shades, so one pixel of full white proves the pen colour. The
// area is not clamped and must lie inside the image; an empty one gives false.
bool has_pure_white(const QImage &image, const QRect &area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((image.pixel(x, y) | 0xff000000) == qRgb(255, 255, 255))
                return true;
    return false;
}

void verify_centred_across(const QRect &box, int width)
{
    // In a centred box left and right add up to width - 1: ink from 300 to 499 across 800 pixels
    // gives 799. The tolerance of 2 applies to the sum, so the centre may be off by one pixel. A
    // failure returns from this helper only.
    QVERIFY2(qAbs(box.left() + box.right() - (width - 1)) <= 2,
             qPrintable(QStringLiteral("ink from %1 to %2 across %3 pixels")
                            .arg(box.left())
                            .arg(box.right())
                            .arg(width)));
}

// The picture as it should be, painted here from the expected bands and points.
QImage expected_picture(QSize size, QColor background, int footer_top, int footer_bottom,
                        bool skull)
{
    // QImage's comparison takes the format into account, so this must be the format that
    // picture_variants converts to.
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(QColor(255, 255, 255));
    painter.setFont(QFont(QStringLiteral("Courier"), 38, QFont::Bold));
    // A rectangle made from two corner points includes both, so the title is centred in rows 40 to
    // 100.
    painter.drawText(QRect(QPoint(0, 40), QPoint(size.width() - 1, 100)), Qt::AlignCenter,
                     QString::fromLatin1(APP_NAME));
    if (skull) {
        const char *lines[] = {
            "        ___________      ", "       /           \\    ", "      |  O       O  |   ",
            "      |      ^      |   ",  "      |   \\_____/   |   ", "       \\_         _/    ",
            "         |_______|      ",
        };
        painter.setFont(QFont(QStringLiteral("Courier"), 14));
        // The point gives the baseline of a line, not its top: i = 0 is at y = 250 and i = 6 at y
        // = 400.
        for (int i = 0; i < 7; ++i)
            painter.drawText(QPoint(250, 250 + 25 * i), QString::fromLatin1(lines[i]));
    }
    painter.setFont(QFont(QStringLiteral("Courier"), 14, QFont::Bold));
    // For the drawn variant the band is 550 to 600, one row beyond the last row, 599. The full
    // band still decides the vertical centring.
    painter.drawText(QRect(QPoint(0, footer_top), QPoint(size.width() - 1, footer_bottom)),
                     Qt::AlignCenter, QString::fromLatin1(ORG_NAME));
    return image;
}

QPixmap plain_pixmap()
{
    QPixmap pixmap(800, 600);
    pixmap.fill(FIELD);
    return pixmap;
}

// What the splash looked like during one pause. It is copied inside the callback, because the next
// message changes the splash.
struct Pause
{
    QString message;
    std::chrono::milliseconds duration;
    bool visible;
    QImage shown;
};

} // namespace

class TestSplash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row, so no row sees the home of the one
    // before.
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void picture_variants_data();
    void picture_variants();
    void splash_window_around_the_picture();
    void failure_gives_no_splash_and_one_line_data();
    void failure_gives_no_splash_and_one_line();
    void messages_in_order_with_pauses();
    void without_a_splash_nothing_pauses();
    void finish_closes_the_splash_on_the_window();

private:
    std::unique_ptr<TempHome> home_;
};

void TestSplash::picture_variants_data()
{
    QTest::addColumn<QSize>("file_size"); // invalid: no file; empty: a file that is no image
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<int>("footer_top");
    QTest::addColumn<int>("footer_bottom");
    QTest::addColumn<bool>("skull");

    // The drawn variant has its footer in the last 50 rows. With a file the footer lies 100 to 50
    // rows above the bottom edge: 500 to 550 at height 600, 350 to 400 at height 450.
    QTest::newRow("no file: drawn") << QSize() << QSize(800, 600) << FIELD << 550 << 600 << true;
    QTest::newRow("800x600 used as it is")
        << QSize(800, 600) << QSize(800, 600) << IMAGE_COLOUR << 500 << 550 << false;
    QTest::newRow("1600x900 made smaller")
        << QSize(1600, 900) << QSize(800, 450) << IMAGE_COLOUR << 350 << 400 << false;
    QTest::newRow("400x300 made larger")
        << QSize(400, 300) << QSize(800, 600) << IMAGE_COLOUR << 500 << 550 << false;
    // Pictures are fitted into 800x600 with their proportions kept. Here the height is the limit,
    // so the result is 600 wide, not 800.
    QTest::newRow("1000x1000 kept square")
        << QSize(1000, 1000) << QSize(600, 600) << IMAGE_COLOUR << 500 << 550 << false;
    QTest::newRow("not an image: plain field")
        << QSize(0, 0) << QSize(800, 600) << FIELD << 500 << 550 << false;
}

void TestSplash::picture_variants()
{
    QFETCH(QSize, file_size);
    QFETCH(QSize, size);
    QFETCH(QColor, background);
    QFETCH(int, footer_top);
    QFETCH(int, footer_bottom);
    QFETCH(bool, skull);

    QTemporaryDir data_dir;
    const QString path = QDir(data_dir.path()).filePath(QStringLiteral("splash.png"));
    // QSize(0, 0) is valid but empty and leads to the text file; QSize() is invalid and passes
    // both branches, so no file is made.
    if (file_size.isEmpty() && file_size.isValid()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed at the end of this block, which writes the text out before
        // build_splash_pixmap looks for it.
        file.write("this is not a picture\n");
    } else if (file_size.isValid()) {
        QImage image(file_size, QImage::Format_RGB32);
        // An image of a single colour keeps that colour when scaled, so the background can be
        // compared exactly.
        image.fill(IMAGE_COLOUR);
        QVERIFY(image.save(path, "PNG"));
    }

    const QImage picture
        = build_splash_pixmap(data_dir.path()).toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), size);
    const int w = size.width();
    const int h = size.height();

    // Title: white ink only in its band, centred across the picture.
    const QRect title = ink_box(picture, 0, 160, background);
    // The search runs to row 160, well past the band, so that ink below the band is found and not
    // overlooked.
    QVERIFY(!title.isEmpty());
    QVERIFY2(title.top() >= 40 && title.bottom() <= 100, qPrintable(QString::number(title.top())));
    verify_centred_across(title, w);
    QVERIFY(has_pure_white(picture, title));

    // Footer: in its band, centred.
    const QRect footer = ink_box(picture, footer_top - 20, h - 1, background);
    QVERIFY(!footer.isEmpty());
    QVERIFY2(footer.top() >= footer_top && footer.bottom() <= footer_bottom,
             qPrintable(QStringLiteral("%1..%2").arg(footer.top()).arg(footer.bottom())));
    verify_centred_across(footer, w);

    // The skull, drawn variant only, starting at x = 250 with baselines 250 to 400.
    const QRect middle = ink_box(picture, 161, footer_top - 21, background);
    // The three searches cover rows 0 to 160, 161 to footer_top - 21, and footer_top - 20 to the
    // end. No row is left out, so stray ink fails one of them.
    QCOMPARE(!middle.isEmpty(), skull);
    if (skull) {
        QVERIFY(middle.left() >= 250);
        // Glyphs rise above the first baseline at 250 and may drop a little below the last one at
        // 400.
        QVERIFY(middle.top() >= 225 && middle.bottom() <= 410);
    }

    // The checks above tell which part is misplaced; this one compares every pixel.
    QCOMPARE(picture, expected_picture(size, background, footer_top, footer_bottom, skull));
}

void TestSplash::splash_window_around_the_picture()
{
    std::ostringstream out;
    const QPixmap picture = plain_pixmap();
    const std::unique_ptr<QSplashScreen> splash = make_splash([&] { return picture; }, out);
    QVERIFY(splash);
    QVERIFY(!splash->isVisible());
    // The unique_ptr owns the splash; a parent would be a second owner that could delete it first.
    QVERIFY(splash->parent() == nullptr);
    const Qt::WindowFlags flags = splash->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    // The window type is a value of several bits, so it is masked and compared whole instead of
    // tested as a flag.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::SplashScreen);
    QCOMPARE(splash->pixmap().toImage(), picture.toImage());
    QCOMPARE(out.str(), std::string());
}

void TestSplash::failure_gives_no_splash_and_one_line_data()
{
    QTest::addColumn<bool>("throws");
    QTest::addColumn<QString>("line");

    QTest::newRow("builder throws") << true << QStringLiteral("Splash error: no painter\n");
    QTest::newRow("builder gives a null picture")
        << false << QStringLiteral("Splash error: the splash picture is empty\n");
}

void TestSplash::failure_gives_no_splash_and_one_line()
{
    QFETCH(bool, throws);
    QFETCH(QString, line);

    std::ostringstream out;
    const std::unique_ptr<QSplashScreen> splash = make_splash(
        [&]() -> QPixmap {
            // Both ways to fail must end alike: no exception leaves make_splash, the pointer is
            // null and the stream holds one line.
            if (throws)
                throw std::runtime_error("no painter");
            return QPixmap();
        },
        out);
    QVERIFY(!splash);
    QCOMPARE(QString::fromStdString(out.str()), line);
}

void TestSplash::messages_in_order_with_pauses()
{
    QSplashScreen splash(plain_pixmap(), Qt::WindowStaysOnTopHint);
    std::vector<Pause> pauses;
    show_splash_messages(&splash, [&](std::chrono::milliseconds duration) {
        pauses.push_back({splash.message(), duration, splash.isVisible(),
                          splash.grab().toImage().convertToFormat(QImage::Format_RGB32)});
    });

    const QString feeds(7, u'\n');
    const QStringList expected {feeds + QStringLiteral("Starting..."),
                                feeds + QStringLiteral("Loading modules..."),
                                feeds + QStringLiteral("Initializing database...")};
    // Must come before the loop, which indexes three entries; a failed comparison returns here.
    QCOMPARE(int(pauses.size()), 3);
    int last_width = 0;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(pauses[i].message, expected[i]);
        QCOMPARE(pauses[i].duration, std::chrono::milliseconds(300));
        QVERIFY(pauses[i].visible);

        // The message is drawn in white at the bottom, centred; the line feeds above it are
        // empty, and each message replaces the one before (they grow longer in turn).
        const QImage &shown = pauses[i].shown;
        // Ink is allowed only in the last 60 rows, 540 to 599, and must reach row 580 or lower.
        QVERIFY(ink_box(shown, 0, 539, FIELD).isEmpty());
        const QRect text = ink_box(shown, 540, shown.height() - 1, FIELD);
        QVERIFY(!text.isEmpty());
        QVERIFY(text.bottom() >= shown.height() - 20);
        verify_centred_across(text, shown.width());
        QVERIFY(has_pure_white(shown, text));
        QVERIFY(text.width() > last_width);
        last_width = text.width();
    }
    // The last message stays up for the construction of the main window.
    QCOMPARE(splash.message(), expected[2]);
    QVERIFY(splash.isVisible());
}

void TestSplash::without_a_splash_nothing_pauses()
{
    int pauses = 0;
    // A null splash is allowed: the pause callback is not called, so starting without a picture
    // costs no waiting.
    show_splash_messages(nullptr, [&](std::chrono::milliseconds) { ++pauses; });
    QCOMPARE(pauses, 0);

    QWidget window;
    window.show();
    finish_splash(nullptr, &window);
    QVERIFY(window.isVisible());
}

void TestSplash::finish_closes_the_splash_on_the_window()
{
    QSplashScreen splash(plain_pixmap(), Qt::WindowStaysOnTopHint);
    show_splash_messages(&splash, [](std::chrono::milliseconds) {});
    QVERIFY(splash.isVisible());

    QWidget window;
    window.show();
    finish_splash(&splash, &window);
    // Keeps processing events until the splash is hidden or the time-out ends, so the closing need
    // not be immediate.
    QTRY_VERIFY(!splash.isVisible());
    QVERIFY(window.isVisible());
}

QUARNVEIL_TEST_MAIN(TestSplash)
#include "tst_splash.moc"
