#pragma once

#include <QtCore/QStringView>

// Whether SQLite's manual-commit rule asks for BEGIN before this statement: its first word,
// after white space and comments ("--" to the end of the line, "/*" to "*/"), is INSERT,
// UPDATE, DELETE or REPLACE in any letter case. Pure; any text is a valid input.
bool needs_begin(QStringView sql);
