#pragma once

// The names of the product, fixed when the program is built.
inline constexpr char APP_NAME[] = "Quarnveil";
inline constexpr char ORG_NAME[] = "Tormelind";
inline constexpr char VERSION[] = "1.0.0";
