/*
 * Reads and writes whole files for tests, and picks the system error texts and the root check by
 * platform at compile time.
 */
#include "support/test_files.h"

#include <QtCore/QFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read ") + path.toUtf8() + '>';
    return file.readAll();
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Opening truncates, so the old content is lost even when the write then fails; a short count
    // also gives false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

bool running_as_root()
{
#ifdef Q_OS_UNIX
    // The effective user, since file permissions are checked against it.
    return geteuid() == 0;
#else
    return false;
#endif
}

QString no_such_folder_text()
{
#ifdef Q_OS_WIN
    return qt_error_string(ERROR_PATH_NOT_FOUND);
#else
    return QStringLiteral("No such file or directory");
#endif
}

QString disk_full_text()
{
#ifdef Q_OS_WIN
    return qt_error_string(ERROR_DISK_FULL);
#else
    return QStringLiteral("No space left on device");
#endif
}
