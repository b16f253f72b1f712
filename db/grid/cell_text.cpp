/*
 * Turns a value into the text of a grid cell, choosing the conversion by the type the variant
 * holds. Numbers are formatted into a caller's buffer with no terminating null, so the returned
 * length marks where the text ends.
 */
#include "db/grid/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

std::size_t copy_text(const char *text, char *out)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return length;
}

// Joins the lambdas into one callable, letting std::visit choose among them by argument type.
template<class... F> struct overloaded : F...
{
    using F::operator()...;
};
template<class... F> overloaded(F...) -> overloaded<F...>;

} // namespace

// Needs NUMBER_TEXT_CAPACITY characters at out; -42 writes three and returns 3.
std::size_t integer_text(std::int64_t value, char *out)
{
    return std::size_t(std::to_chars(out, out + NUMBER_TEXT_CAPACITY, value).ptr - out);
}

std::size_t float_text(double value, char *out)
{
    // The spellings that PostgreSQL uses; to_chars would give "nan" and "inf".
    if (std::isnan(value))
        return copy_text("NaN", out);
    if (std::isinf(value))
        return copy_text(value < 0 ? "-Infinity" : "Infinity", out);
    // Without a format argument to_chars gives the shortest text that reads back exactly.
    return std::size_t(std::to_chars(out, out + NUMBER_TEXT_CAPACITY, value).ptr - out);
}

QString cell_text(const Value &value)
{
    // Shared by both number cases; fromLatin1 copies the characters before the buffer goes away.
    char buffer[NUMBER_TEXT_CAPACITY];
    return std::visit(
        overloaded {
            [](const Null &) { return QStringLiteral("None"); },
            [&](std::int64_t v) { return QString::fromLatin1(buffer, integer_text(v, buffer)); },
            [&](double v) { return QString::fromLatin1(buffer, float_text(v, buffer)); },
            [](const Decimal &v) { return v.text; },
            [](const QString &v) { return v; },
            [](const QByteArray &v) {
                // Bytes 0x01 0xAB give \x01ab; an empty array gives \x alone.
                return QStringLiteral("\\x") + QString::fromLatin1(v.toHex());
            },
            [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); },
            [](const Temporal &v) { return v.text; },
            [](const OtherText &v) { return v.text; },
        },
        value);
}
