#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

// Points HOME (and USERPROFILE on Windows) at a fresh temporary directory for its lifetime,
// then back to what it was. Tests make one per test function, so nothing reaches the real
// home and no test sees another's files.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
    QByteArray old_profile_;
};
