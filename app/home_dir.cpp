/*
 * Finds the home directory, on Windows from USERPROFILE if that names an existing folder, and
 * otherwise from Qt.
 */
#include "app/home_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QtGlobal>

QString user_home_dir()
{
#ifdef Q_OS_WIN
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty() && QFileInfo(profile).isDir())
        return QDir::cleanPath(QDir::fromNativeSeparators(profile));
#endif
    return QDir::homePath();
}
