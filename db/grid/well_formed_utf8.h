#pragma once

#include <string_view>

// Whether the bytes are well-formed UTF-8 (the Unicode standard's table 3-7: no overlong form,
// no surrogate, nothing past U+10FFFF, no sequence cut short): exactly the bytes in which
// QString::fromUtf8 puts no replacement character. Long texts are checked sixteen bytes at a
// time where the processor can.
bool is_well_formed_utf8(std::string_view bytes);
