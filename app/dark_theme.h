#pragma once

// The application's dark look: a Qt style sheet that the main window sets on itself once every
// control exists, so that its children, dialogs and message boxes inherit it.
extern const char *const DARK_THEME;
