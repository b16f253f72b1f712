#pragma once

#include "common/connection_profile.h"
#include "profiles/store/connection_file.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <vector>

using Json = ConnectionProfile::Json;

// A list given as JSON text: each element becomes a record, in order.
inline std::vector<ConnectionProfile> parse_list(const QByteArray &json)
{
    std::vector<ConnectionProfile> list;
    for (Json &element : Json::parse(json.toStdString()))
        list.emplace_back(std::move(element));
    return list;
}

inline Json as_json(const std::vector<ConnectionProfile> &list)
{
    Json array = Json::array();
    for (const ConnectionProfile &profile : list)
        array.push_back(profile.json());
    return array;
}

// The list as compact JSON text, for comparisons that show what differs.
inline QString dump_list(const std::vector<ConnectionProfile> &list)
{
    return QString::fromStdString(as_json(list).dump());
}

// Two profiles, one SQLite and one MySQL, as a save writes them with LF line ends: 247 bytes.
inline const QByteArray EXAMPLE_LF = R"([
  {
    "type": "SQLite",
    "name": "SQLite Connection",
    "file": "C:/data/shop.db"
  },
  {
    "type": "MySQL",
    "name": "MySQL Connection",
    "host": "localhost",
    "port": 3306,
    "database": "shop",
    "username": "app"
  }
])";

inline QByteArray with_line_end(QByteArray bytes, connection_file::LineEnd line_end)
{
    if (line_end == connection_file::LineEnd::CRLF)
        bytes.replace("\n", "\r\n");
    return bytes;
}
