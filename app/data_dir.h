#pragma once

#include <QtCore/QString>

#include <functional>

// The directory from which the program takes its optional data files ("icon.ico",
// "splash.png"), given the directory of its executable, the layout it was built for, and a
// way to tell whether a directory exists:
// - installed_subdir, the data directory below the installation prefix (the executable's
//   parent), such as "share/quarnveil" on Linux: that directory when it exists, and otherwise
//   the executable's own (a build tree, where the files are copied beside the executable);
// - "." or empty text, as on Windows: the executable's directory, where a portable folder
//   keeps them beside the .exe.
QString data_dir_for(const QString &exe_dir, const QString &installed_subdir,
                     const std::function<bool(const QString &)> &is_dir);

// data_dir_for this executable and the layout it was built for.
QString program_data_dir();

// The path of one data file in program_data_dir(); the file need not exist.
QString program_data_file(const QString &name);
