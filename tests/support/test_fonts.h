#pragma once

// Font family substitutes from QUARNVEIL_TEST_FONT_SUBSTITUTES ("Family=Font;Family=Font"),
// to be called before the application object exists. The Wine run sets it: Qt's offscreen
// platform on Windows reads the fonts of one folder and knows no aliases, so without it every
// family the program names ("Courier", the default "Sans Serif") falls to the folder's first
// font; with it they are the fonts that fontconfig gives the Linux runs.
void apply_test_font_substitutes();
