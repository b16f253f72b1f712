#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// The whole bytes of a file; a file that cannot be opened gives "<cannot read PATH>", which no
// expected content equals and which names the file in the failure message.
QByteArray read_file(const QString &path);

// Writes the bytes as the file's whole content; false when any of it could not be written.
bool write_file(const QString &path, const QByteArray &bytes);

// The system's own words, as QFile reports them, for a path through a folder that does not
// exist and for a disk without room: the C library's on Unix, the system's messages on Windows
// (which Wine words otherwise again).
QString no_such_folder_text();
QString disk_full_text();

// Root reads and writes files whatever their permissions, so permission tests skip under it.
bool running_as_root();
