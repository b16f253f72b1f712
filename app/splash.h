#pragma once

#include <QtGui/QPixmap>
#include <QtWidgets/QSplashScreen>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>

class QWidget;

// The start-up messages, in the order they are shown.
inline constexpr const char *SPLASH_MESSAGES[]
    = {"Starting...", "Loading modules...", "Initializing database..."};

// The splash picture: "splash.png" from data_dir, scaled into 800 x 600 with its proportions
// kept, with the two names written over it; or, without that file, the drawn field with the
// names and the skull. A file that holds no image gives the plain field with the names.
// Throws std::runtime_error when the picture cannot be made.
QPixmap build_splash_pixmap(const QString &data_dir);

// A splash window (not yet shown) around the picture that build_picture gives, or nothing when
// that throws; the failure is then reported as one "Splash error:" line on out.
std::unique_ptr<QSplashScreen> make_splash(const std::function<QPixmap()> &build_picture,
                                           std::ostream &out);

// The program's splash, from its data directory; reports a failure on standard output.
std::unique_ptr<QSplashScreen> create_splash();

using SplashPause = std::function<void(std::chrono::milliseconds)>;

// Blocks the GUI thread: no events are processed while the splash shows a message.
void sleep_gui_thread(std::chrono::milliseconds duration);

// Shows the splash and steps it through the start-up messages, pausing after each. Does
// nothing at all without a splash.
void show_splash_messages(QSplashScreen *splash, const SplashPause &pause = sleep_gui_thread);

// Closes the splash once the window is on screen; does nothing without a splash.
void finish_splash(QSplashScreen *splash, QWidget *window);
