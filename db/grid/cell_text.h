#pragma once

#include "db/backends/database_backend.h"

#include <QtCore/QString>

#include <cstddef>
#include <cstdint>

// The text that a grid shows for one value, the same for every backend: NULL is "None", text
// is unchanged, whole numbers are plain decimal, floats are the shortest text that reads back
// as the same double, booleans are "true"/"false", bytes are "\x" and lowercase hex, and
// decimals, dates and times and other values keep the database's own text.
QString cell_text(const Value &value);

// The texts of numbers, written as ASCII into `out` (at least NUMBER_TEXT_CAPACITY chars);
// give the length. cell_text uses these, and so do the grid's fast paths, so both agree.
inline constexpr std::size_t NUMBER_TEXT_CAPACITY = 32;
std::size_t integer_text(std::int64_t value, char *out);
std::size_t float_text(double value, char *out);
