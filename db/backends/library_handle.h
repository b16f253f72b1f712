#pragma once

#include <memory>

// An owning pointer to an object of a client library, released with the library's own function
// (PQclear, mysql_free_result, ...), so that no exit path has to release it by hand.
template<auto Release> struct ReleaseWith
{
    template<typename T> void operator()(T *object) const noexcept { Release(object); }
};
template<typename T, auto Release> using LibraryHandle = std::unique_ptr<T, ReleaseWith<Release>>;
