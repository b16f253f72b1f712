/*
 * Makes the splash picture, puts it in a splash window and steps that through start-up.
 * create_splash passes the picture's making to make_splash as a function, so that an exception in
 * it becomes a printed line and a null pointer. The later steps accept null, and the program then
 * starts without a splash. The calls run in the order create, show messages, finish, and need a
 * QApplication, because pixmaps do.
 */
#include "app/splash.h"

#include "app/constants.h"
#include "app/data_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <exception>
#include <iostream>
#include <stdexcept>

namespace {

constexpr int SPLASH_WIDTH = 800;
constexpr int SPLASH_HEIGHT = 600;
// QColor is a plain value and may be built before the QApplication exists. A QPixmap may not, so
// the pictures are made inside functions.
const QColor FIELD_COLOUR(20, 20, 20);
const QColor TEXT_COLOUR(255, 255, 255);

// A doubled backslash is drawn as one character, so rows that hold one look wider here than on the
// splash. The columns line up only in a fixed-width font.
constexpr const char *SKULL[] = {
    "        ___________      ", //
    "       /           \\    ", //
    "      |  O       O  |   ", //
    "      |      ^      |   ", //
    "      |   \\_____/   |   ", //
    "       \\_         _/    ", //
    "         |_______|      ", //
};

QFont courier(int point_size, bool bold)
{
    return bold ? QFont(QStringLiteral("Courier"), point_size, QFont::Bold)
                : QFont(QStringLiteral("Courier"), point_size);
}

QPixmap plain_field()
{
    QPixmap pixmap(SPLASH_WIDTH, SPLASH_HEIGHT);
    if (pixmap.isNull())
        throw std::runtime_error("cannot create an 800 x 600 picture");
    pixmap.fill(FIELD_COLOUR);
    return pixmap;
}

// Text centred across the picture's width and down within the rows top to bottom.
void draw_band(QPainter &painter, const QPixmap &pixmap, int top, int bottom, const char *text)
{
    // QRect counts both edges as inside: top 40 and bottom 100 give a band 61 rows high.
    QRect band = pixmap.rect();
    band.setTop(top);
    band.setBottom(bottom);
    painter.drawText(band, Qt::AlignCenter | Qt::AlignVCenter, QString::fromUtf8(text));
}

// Starting the painter by hand lets a failure be seen and thrown. The pen is set after begin,
// which resets the painter's settings. Callers declare the painter after the pixmap, so an
// exception destroys the painter first.
void begin_painting(QPainter &painter, QPixmap &pixmap)
{
    if (!painter.begin(&pixmap))
        throw std::runtime_error("cannot paint on the splash picture");
    painter.setPen(TEXT_COLOUR);
}

QPixmap picture_from_file(const QString &path)
{
    QPixmap pixmap(path);
    if (pixmap.isNull())
        pixmap = plain_field();
    // A 1600 x 900 picture becomes 800 x 450, and a 400 x 400 one grows to 600 x 600. The plain
    // field already has the right size and skips this.
    if (pixmap.width() != SPLASH_WIDTH || pixmap.height() != SPLASH_HEIGHT)
        pixmap = pixmap.scaled(SPLASH_WIDTH, SPLASH_HEIGHT, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
    if (pixmap.isNull())
        throw std::runtime_error("cannot scale the splash picture");

    // Read after scaling, so the lower name follows the real height: at 450 its band runs from 350
    // to 400.
    const int h = pixmap.height();
    QPainter painter;
    begin_painting(painter, pixmap);
    painter.setFont(courier(38, true));
    draw_band(painter, pixmap, 40, 100, APP_NAME);
    painter.setFont(courier(14, true));
    draw_band(painter, pixmap, h - 100, h - 50, ORG_NAME);
    // Painting must end here, because the return value is made before the local painter is
    // destroyed.
    painter.end();
    return pixmap;
}

QPixmap drawn_picture()
{
    QPixmap pixmap = plain_field();
    QPainter painter;
    begin_painting(painter, pixmap);
    painter.setFont(courier(38, true));
    draw_band(painter, pixmap, 40, 100, APP_NAME);
    painter.setFont(courier(14, false));
    // The point is the left end of a row's baseline: the seven rows stand at 250, 275 and so on
    // down to 400, between the two names.
    for (int i = 0; i < int(std::size(SKULL)); ++i)
        painter.drawText(QPoint(250, 250 + 25 * i), QString::fromLatin1(SKULL[i]));
    painter.setFont(courier(14, true));
    draw_band(painter, pixmap, 550, 600, ORG_NAME);
    painter.end();
    return pixmap;
}

} // namespace

QPixmap build_splash_pixmap(const QString &data_dir)
{
    const QString path = QDir(data_dir).filePath(QStringLiteral("splash.png"));
    if (QFileInfo::exists(path))
        return picture_from_file(path);
    return drawn_picture();
}

std::unique_ptr<QSplashScreen> make_splash(const std::function<QPixmap()> &build_picture,
                                           std::ostream &out)
{
    try {
        // An empty picture is turned into an exception below, so it is reported in the same way as
        // a failure to build one.
        const QPixmap picture = build_picture();
        if (picture.isNull())
            throw std::runtime_error("the splash picture is empty");
        return std::make_unique<QSplashScreen>(picture, Qt::WindowStaysOnTopHint);
    } catch (const std::exception &error) {
        out << "Splash error: " << error.what() << '\n' << std::flush;
        return nullptr;
    }
}

std::unique_ptr<QSplashScreen> create_splash()
{
    return make_splash([] { return build_splash_pixmap(program_data_dir()); }, std::cout);
}

void sleep_gui_thread(std::chrono::milliseconds duration)
{
    // The duration must not be negative: the cast to an unsigned type would turn it into a very
    // long sleep.
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

void show_splash_messages(QSplashScreen *splash, const SplashPause &pause)
{
    if (!splash)
        return;
    splash->show();
    // The event loop starts only at the end of main, so pending show and paint events are handled
    // by hand, here and before each pause.
    QApplication::processEvents();
    for (const char *message : SPLASH_MESSAGES) {
        splash->showMessage(QString(7, u'\n') + QString::fromUtf8(message),
                            Qt::AlignBottom | Qt::AlignCenter, TEXT_COLOUR);
        QApplication::processEvents();
        // Three messages at 300 ms each add about 0.9 s to the start with the default pause.
        pause(std::chrono::milliseconds(300));
    }
}

// The window must already have been shown, as main does, because QSplashScreen::finish waits for
// it to appear before closing the splash.
void finish_splash(QSplashScreen *splash, QWidget *window)
{
    if (splash)
        splash->finish(window);
}
