#pragma once

#include <nlohmann/json.hpp>

#include <QtCore/QString>

#include <limits>
#include <optional>

// One saved connection: string keys with JSON values, in the order in which they were read or
// set. Keys that the program never reads are kept as they are, nested values included.
class ConnectionProfile
{
public:
    using Json = nlohmann::ordered_json;

    ConnectionProfile();
    // Takes a JSON object; anything else gives an empty record.
    explicit ConnectionProfile(Json object);

    const Json &json() const { return data_; }

    bool has(const char *key) const;
    // The key's string value; nothing when the key is missing or holds no string.
    std::optional<QString> text(const char *key) const;
    // The key's value when it is a whole number that fits an int; nothing otherwise.
    std::optional<int> integer(const char *key) const;

    // Sets the key's value; a new key goes to the end, an existing one keeps its place.
    void set_text(const char *key, const QString &value);
    void set_integer(const char *key, int value);
    void remove(const char *key);

    bool operator==(const ConnectionProfile &other) const = default;

private:
    Json data_;
};
