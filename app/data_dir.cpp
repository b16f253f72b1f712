#include "app/data_dir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

QString program_data_dir()
{
    const QDir exe_dir(QCoreApplication::applicationDirPath());
    const QString installed =
        QDir::cleanPath(exe_dir.filePath(QStringLiteral("../" QUARNVEIL_DATA_SUBDIR)));
    if (QFileInfo(installed).isDir() && installed != QDir::cleanPath(exe_dir.path()))
        return installed;
    return exe_dir.path();
}

QString program_data_file(const QString &name)
{
    return QDir(program_data_dir()).filePath(name);
}
