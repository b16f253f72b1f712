#pragma once

#include "common/connection_profile.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <vector>

// The connections file's bytes and the profile list, both ways. Nothing here touches the disk.
namespace connection_file {

// The file's name, directly in the user's home directory (app/home_dir.h).
inline constexpr char FILE_NAME[] = ".sql_manager_connections.json";

// The most bytes that are read from the connections file: far beyond any list a person keeps
// (ten thousand profiles take a few MiB), and above a profile of a 10 MB name.
inline constexpr qint64 MAX_FILE_SIZE = qint64(64) << 20;

// The connections file of a home directory.
QString path_in(const QString &directory);

enum class LineEnd { LF, CRLF };
// CR LF on Windows, LF elsewhere.
LineEnd platform_line_end();

// The list as a JSON array: two-space indentation, keys in record order, ASCII only with
// \uXXXX escapes (surrogate pairs above U+FFFF), the given line terminator between lines and
// none after the last; an empty list is exactly "[]". No object is ever written with its
// "password" key when it is of one of the three kinds: server passwords live in the
// credential store. A profile of no kind the program knows keeps its object as it stands.
QByteArray encode(const std::vector<ConnectionProfile> &profiles,
                  LineEnd line_end = platform_line_end());

struct Content
{
    std::vector<ConnectionProfile> profiles;
    // False when part of the bytes could not be taken into the list as it stands (bytes that
    // are no JSON, a top-level value that is no array, skipped elements, a key given twice, a
    // number too large to keep): writing the list back would lose that part.
    bool used_whole = true;
    // Why not, in a few words for the user; empty when used whole.
    QString why;
};

// Reads the bytes as UTF-8 text, or in the locale's encoding where they are no UTF-8, and
// parses them as one JSON array. An element that is no object or has no text "name" is
// skipped, since nothing can show it. A server profile's "password" that is no text is
// dropped, so that the credential store's entry serves. Everything else of each object is
// kept as it stands, in the file's order. Never throws: anything unusable gives an empty
// list.
Content decode(const QByteArray &bytes);

} // namespace connection_file
