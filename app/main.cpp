#include "app/constants.h"
#include "app/main_window.h"

#include <QtWidgets/QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setOrganizationName(QString::fromUtf8(ORG_NAME));

    SQLManagerWindow window;
    window.show();
    return QApplication::exec();
}
