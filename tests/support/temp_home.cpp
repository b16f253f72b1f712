/*
 * Keeps the old values of both home variables while the object lives, and writes them back at its
 * end.
 */
#include "support/temp_home.h"

#include <QtCore/QtGlobal>

TempHome::TempHome() : old_home_(qgetenv("HOME")), old_profile_(qgetenv("USERPROFILE"))
{
    Q_ASSERT(dir_.isValid());
    qputenv("HOME", dir_.path().toLocal8Bit());
    qputenv("USERPROFILE", dir_.path().toLocal8Bit());
}

TempHome::~TempHome()
{
    qputenv("HOME", old_home_);
    qputenv("USERPROFILE", old_profile_);
}
