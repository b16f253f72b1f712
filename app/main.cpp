#include "app/constants.h"
#include "app/main_window.h"
#include "app/splash.h"

#include <QtWidgets/QApplication>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setOrganizationName(QString::fromUtf8(ORG_NAME));

    // The splash outlives the window's construction; it is closed once the window is up.
    const std::unique_ptr<QSplashScreen> splash = create_splash();
    show_splash_messages(splash.get());

    SQLManagerWindow window;
    window.show();
    finish_splash(splash.get(), &window);
    // After the splash has gone, which stays on top, and with the window to stand on.
    window.report_start_up();
    return QApplication::exec();
}
