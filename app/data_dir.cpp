/*
 * Works out both candidate directories as path text and asks is_dir only about the installed one,
 * so the choice itself needs no real file system.
 */
#include "app/data_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

QString data_dir_for(const QString &exe_dir, const QString &installed_subdir,
                     const std::function<bool(const QString &)> &is_dir)
{
    const QString beside = QDir::cleanPath(exe_dir);
    if (installed_subdir.isEmpty() || QDir::cleanPath(installed_subdir) == QLatin1String("."))
        return beside;
    // "/usr/bin" with "share/quarnveil" becomes "/usr/bin/../share/quarnveil", which cleans to
    // "/usr/share/quarnveil". Both paths are cleaned, so the comparison below is one of plain
    // text.
    const QString installed = QDir::cleanPath(beside + QStringLiteral("/../") + installed_subdir);
    if (installed != beside && is_dir(installed))
        return installed;
    return beside;
}

QString program_data_dir()
{
    return data_dir_for(QCoreApplication::applicationDirPath(),
                        QStringLiteral(QUARNVEIL_DATA_SUBDIR),
                        [](const QString &dir) { return QFileInfo(dir).isDir(); });
}

QString program_data_file(const QString &name)
{
    return QDir(program_data_dir()).filePath(name);
}
