#pragma once

#include <QtCore/QString>

// The directory from which the program takes its optional data files ("icon.ico",
// "splash.png"): the installed data directory beside bin/ when there is one, otherwise the
// directory of the executable (the build tree, or a portable Windows layout).
QString program_data_dir();

// The path of one data file in program_data_dir(); the file need not exist.
QString program_data_file(const QString &name);
