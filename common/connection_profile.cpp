#include "common/connection_profile.h"

ConnectionProfile::ConnectionProfile() : data_(Json::object()) { }

ConnectionProfile::ConnectionProfile(Json object)
    : data_(object.is_object() ? std::move(object) : Json::object())
{ }

bool ConnectionProfile::has(const char *key) const
{
    return data_.contains(key);
}

std::optional<QString> ConnectionProfile::text(const char *key) const
{
    const auto it = data_.find(key);
    if (it == data_.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}

std::optional<int> ConnectionProfile::integer(const char *key) const
{
    const auto it = data_.find(key);
    if (it == data_.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(value);
    } else if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return static_cast<int>(value);
    }
    return std::nullopt;
}

void ConnectionProfile::set_text(const char *key, const QString &value)
{
    data_[key] = value.toStdString();
}

void ConnectionProfile::set_integer(const char *key, int value)
{
    data_[key] = value;
}

void ConnectionProfile::remove(const char *key)
{
    data_.erase(key);
}
